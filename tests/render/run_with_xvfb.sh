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
mkdir -p "$(dirname "$prefix")"
exec 9>"$prefix.live-window.lock"
flock -x 9
log=$(mktemp)
xvfb_pid=
if ! command -v Xvfb >/dev/null; then
    export LIVE_WINDOW_UNAVAILABLE="Xvfb is not installed (tools/setup installs the xvfb package)"
else
    # Xvfb picks a free display itself and says which (-displayfd): tests
    # that start at the same moment would otherwise both see one number
    # free, and one would run on the other's display until that one ended.
    number_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$number_file" >"$log" 2>&1 9>&- &
    xvfb_pid=$!
    n=
    for _ in $(seq 100); do
        n=$(head -n 1 "$number_file" 2>/dev/null)
        [ -n "$n" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || break
        sleep 0.1
    done
    rm -f "$number_file"
    if [ -n "$n" ] && [ -e "/tmp/.X11-unix/X${n}" ] && kill -0 "$xvfb_pid" 2>/dev/null; then
        export DISPLAY=":${n}"
    else
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
        xvfb_pid=
    fi
    if [ -z "${DISPLAY:-}" ]; then
        export LIVE_WINDOW_UNAVAILABLE="Xvfb could not start a display: $(tail -n 3 "$log" | tr '\n' ' ')"
    fi
fi

if [ -n "${DISPLAY:-}" ] && [ ! -f "$prefix/system.reg" ]; then
    mkdir -p "$prefix"
    wineboot --init >/dev/null 2>&1 9>&-
    wineserver -w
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
