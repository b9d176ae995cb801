#!/usr/bin/env bash
# The live window's own memory over 65,000 frames (an hour of it at 18 a
# second): panelhost live runs the example panel's window unpaced, the same
# frame, drawing and messages back to back, on a virtual X display of its
# own in a Wine prefix of its own (a prefix started without a display cannot
# open windows). Its private bytes after 1,000, 10,000 and 65,000 frames are
# printed beside the flat limit the checker's run child has: the 1,000th's
# and 1 MiB.
#   bench/live_memory.sh <build dir> [frames]
set -uo pipefail
root=$(dirname "$(realpath "$0")")/..
build=$(realpath "$1")
frames=${2:-65000}
limit_growth=$((1 << 20))
prefix=$build/live-bench-prefix

echo
echo "The live window itself (panelhost live panels/example.panel --frames $frames --unpaced), private bytes"
if ! command -v Xvfb >/dev/null; then
    echo "  unavailable: Xvfb is not installed (tools/setup installs the xvfb package)"
    exit 0
fi
mkdir -p "$build"
exec 9>"$prefix.live-bench.lock"
flock -x 9
source "$root/cmake/xvfb-display"
log=$(mktemp) out=$(mktemp)
xvfb_pid=
finish() {
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null
        wait "$xvfb_pid" 2>/dev/null
    fi
    rm -f "$log" "$out"
}
trap finish EXIT
if ! start_xvfb_display 1600x1000x24 "$log"; then
    echo "  unavailable: Xvfb could not start a display: $(tail -n 3 "$log" | tr '\n' ' ')"
    exit 0
fi
start=$(date +%s.%N)
"$root/cmake/wine-run" "$prefix" "$build/host/panelhost.exe" live "Z:$root/panels/example.panel" \
    --modules "Z:$build/modules" --frames "$frames" --unpaced --snapshot "Z:$build/live-bench.png" \
    </dev/null >"$out" 2>&1 9>&-
status=$?
end=$(date +%s.%N)
if [ "$status" != 0 ] || ! grep -q "^live: memory after $frames frames" "$out"; then
    echo "  unavailable: panelhost live exited with status $status:"
    tail -n 5 "$out" | sed 's/^/    /'
    exit 1
fi
# live: memory after N frames: private bytes B (x MiB), working set W (y MiB)
awk -v growth="$limit_growth" '
    /^live: memory after [0-9]+ frames: private bytes/ {
        frames = $4; bytes = $8; working = $13
        if (first == "") first = bytes
        limit = first + growth
        printf "  %7d frames %8.1f MiB   limit %6.1f MiB %s   (working set %.1f MiB)\n", frames, bytes / 1048576,
               limit / 1048576, (bytes > 0 && bytes <= limit) ? "within" : "OVER", working / 1048576
    }' "$out"
grep "^live: closed after" "$out" | sed 's/^live: /  /'
awk -v a="$start" -v b="$end" 'BEGIN { printf "  %.1f s from start to end, Wine and the window included\n", b - a }'
