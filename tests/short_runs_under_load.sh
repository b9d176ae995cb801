#!/usr/bin/env bash
# A gauge's cases run again and again, many runs at once, on one processor
# kept busy: every run's output must end with its closing line and hold no
# line of Wine's own ("wine client error", "err:"). A process of the host
# that ends while a thread of its is still starting shows up here: a short
# run ends a few milliseconds after its first call, and on a loaded machine
# a new thread can wait longer than that to run. Not one of the suite's
# tests (it keeps a processor busy for a minute or more); run it by hand:
#   short_runs_under_load.sh <wine-run> <prefix> <panelhost.exe> <module> <gauge> <cases file>
#                            [runs at once: 8] [runs each: 40] [busy loops: 2] [processors: 0]
# e.g. from a build folder:
#   bash ../tests/short_runs_under_load.sh ../cmake/wine-run short-runs-prefix host/panelhost.exe \
#       example-modules/fuel_quantity.gau fuel_quantity ../examples/fuel_quantity/fuel_quantity.cases
# Prints each run that failed and "<n> runs: <held> held, <stray> with a stray line, <other> failed
# otherwise"; exits non-zero if any run failed.
set -euo pipefail
[ $# -ge 6 ] || { sed -n '2,/^set /p' "$0" | sed '$d'; exit 2; }
wine_run=$(realpath "$1") prefix=$(realpath -m "$2") panelhost=$(realpath "$3") module=$(realpath "$4")
gauge=$5 cases=$(realpath "$6")
at_once=${7:-8} each=${8:-40} loops=${9:-2} cpus=${10:-0}
# Everything from here on the busy processors, the Wine processes included.
if [ "${SHORT_RUNS_ON:-}" != "$cpus" ]; then
    SHORT_RUNS_ON=$cpus exec taskset -c "$cpus" bash "$0" "$wine_run" "$prefix" "$panelhost" "$module" "$gauge" \
        "$cases" "$at_once" "$each" "$loops" "$cpus"
fi
closing=$(grep -v '^[[:space:]]*#' "$cases" | sed -n 's/^[[:space:]]*echo[[:space:]]\+//p' | tail -1)
[ -n "$closing" ] || { echo "$cases ends with no echo line to read a run's end by"; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/short-runs.XXXXXX")
busy=() runners=()
finish() {
    local pid
    for pid in "${busy[@]}" "${runners[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap finish EXIT
"$wine_run" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1  # the prefix made and its server up first

for ((i = 0; i < loops; i++)); do
    bash -c 'while :; do :; done' &
    busy+=($!)
done
runner() {  # <number>: its runs, one verdict line each
    local i out last
    for ((i = 0; i < each; i++)); do
        out=$("$wine_run" "$prefix" "$panelhost" run "Z:$module" "$gauge" --script "Z:$cases" </dev/null 2>&1) || true
        last=$(tail -1 <<<"$out")
        if grep -qE '^wine client error|^[0-9a-f]{4}:err:|^err:' <<<"$out"; then
            echo "stray: run $1.$i: $(grep -m2 -E '^wine client error|err:' <<<"$out" | tr '\n' ' ')"
        elif [ "$last" != "$closing" ]; then
            echo "failed: run $1.$i: its last lines: $(tail -3 <<<"$out" | tr '\n' ' ')"
        else
            echo "held"
        fi
    done
}
for ((r = 0; r < at_once; r++)); do
    runner "$r" >"$work/runner-$r" &
    runners+=($!)
done
for pid in "${runners[@]}"; do wait "$pid"; done
runners=()
cat "$work"/runner-* >"$work/all"
grep -v '^held$' "$work/all" || true
held=$(grep -c '^held$' "$work/all" || true)
stray=$(grep -c '^stray:' "$work/all" || true)
other=$(grep -c '^failed:' "$work/all" || true)
echo "$((at_once * each)) runs: $held held, $stray with a stray line, $other failed otherwise"
[ "$held" -eq $((at_once * each)) ]
