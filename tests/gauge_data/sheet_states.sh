#!/usr/bin/env bash
# The preview sheet of a modules folder shows every gauge of one gauge
# folder in each of its states, by day, and its night state by night:
#   sheet_states.sh <wine-run> <prefix> <panelhost.exe> <modules folder> <gauge.txt> <scratch folder>
# The states are read from the gauge data itself, so a new gauge folder is
# tested with nothing else written for it.
set -euo pipefail
wine_run=$1 prefix=$2 panelhost=$3 modules=$4 data=$5 scratch=$6
folder=$(basename "$(dirname "$data")")
mkdir -p "$scratch"
out="$scratch/$folder.cells"
status=0
"$wine_run" "$prefix" "$panelhost" sheet --modules "Z:$modules" --cells --out "Z:$scratch/$folder.png" \
    >"$out" 2>"$scratch/$folder.err" </dev/null || status=$?
mapfile -t own < <(sed -n 's/^[ \t]*module[ \t]\+\([^ \t#]*\).*/\1/p' "$data")
# The sheet draws every gauge of the folder and says which failed: another
# folder's gauge failing is that folder's test's to report, not this one's.
if [ "$status" -ne 0 ]; then
    ours=0
    while IFS= read -r line; do
        for module in "${own[@]}"; do [[ "$line" == "error: preview sheet: $module:"* ]] && ours=1; done
        [[ "$line" =~ ^error:\ preview\ sheet:\ [^\ :]+\.(gau|dll): ]] || ours=1
    done <"$scratch/$folder.err"
    if [ "$ours" -ne 0 ] || ! grep -q "with failed gauges" "$out"; then
        echo "the sheet failed (status $status):"
        cat "$scratch/$folder.err"
        exit 1
    fi
fi

# Each module block's states, and its night state (the first state when it
# names none), as "<module>|day|<label>" lines.
expected=$(awk '
    function flush() { if (module != "" && first != "") print module "|night|" (night != "" ? night : first) }
    { sub(/#.*/, "") }
    $1 == "module" { flush(); module = $2; first = ""; night = ""; next }
    $1 == "state" && match($0, /"[^"]*"/) {
        label = substr($0, RSTART + 1, RLENGTH - 2)
        if (first == "") first = label
        print module "|day|" label
    }
    $1 == "night" && match($0, /"[^"]*"/) { night = substr($0, RSTART + 1, RLENGTH - 2) }
    END { flush() }' "$data")
[ -n "$expected" ] || { echo "$data names no state"; exit 1; }

missing=0 count=0 modules_seen=()
while IFS='|' read -r module kind label; do
    count=$((count + 1))
    if ! grep -qxF -- "$module $kind: $label" < <(sed -n 's/^cell [0-9]* [0-9]* [0-9]* [0-9]* //p' "$out"); then
        echo "not on the sheet: $module, $kind: \"$label\""
        missing=$((missing + 1))
    fi
    [[ " ${modules_seen[*]-} " == *" $module "* ]] || modules_seen+=("$module")
done <<<"$expected"
if [ "$missing" -ne 0 ]; then
    echo "$missing of $count cells missing; the sheet's cells were:"
    cat "$out"
    exit 1
fi
echo "sheet: $folder: all $count cells of ${#modules_seen[@]} module(s) shown"
