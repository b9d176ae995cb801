#!/usr/bin/env bash
# Runs a test program under Wine on a virtual X display of its own, with a
# Wine prefix of its own: a prefix whose desktop was started without a
# display (as the other tests start it) cannot open windows.
#   run_with_xvfb.sh [--screen WxHxD] <wine prefix dir> <test program> [arguments...]
# The screen is 1600x1000x24 unless --screen says otherwise.
# If Xvfb cannot run, the program still runs and is told why in
# LIVE_WINDOW_UNAVAILABLE, so that its test skips visibly with the reason.
# The program runs through cmake/test-run, whose verdict is the last line
# printed here; its exit status is this script's (77 for a skip).
set -uo pipefail
test_run=$(dirname "$(realpath "$0")")/../../cmake/test-run
source "$(dirname "$(realpath "$0")")/../../cmake/xvfb-display"
screen=1600x1000x24
if [ "${1:-}" = --screen ]; then
    screen=$2
    shift 2
fi
prefix=$1
shift

export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEPREFIX="$prefix"
unset DISPLAY
# The prefix is this test's alone: one run at a time, and its Wine server is
# ended when the program is done (it would stay 30 s after its last program).
# cmake/wine-run makes it on the program's first run; its server and desktop
# start then, on this display.
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.live-window.lock"
flock -x 9
log=$(mktemp)
xvfb_pid=
if ! command -v Xvfb >/dev/null; then
    export LIVE_WINDOW_UNAVAILABLE="Xvfb is not installed (tools/setup installs the xvfb package)"
elif ! start_xvfb_display "$screen" "$log"; then
    export LIVE_WINDOW_UNAVAILABLE="Xvfb could not start a display: $(tail -n 3 "$log" | tr '\n' ' ')"
fi

"$test_run" "$prefix" "$@" 9>&-
status=$?

wineserver -k >/dev/null 2>&1
if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
fi
rm -f "$log"
exit "$status"
