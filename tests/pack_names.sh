#!/usr/bin/env bash
# The panel host and the bench know the pack only from its gauge data and
# its modules: no file under host/ or bench/ names a module file of the
# pack, a module's stem or a gauge name (comments and examples included), as
# every gauges/*/gauge.txt gives them. A ninth gauge is a folder, and no
# host source changes with it.
#   pack_names.sh <source dir>
set -euo pipefail
source_dir=$1
names=$(mktemp /tmp/pack-names.XXXXXX)
trap 'rm -f "$names"' EXIT
shopt -s nullglob
data=("$source_dir"/gauges/*/gauge.txt)
[ ${#data[@]} -gt 0 ] || { echo "no gauge data in $source_dir/gauges/*/gauge.txt"; exit 1; }
# "module <file>" and "gauge <name>" lines: the file, its stem and the
# name (quotes, and a trailing " *" of a prefix pick, taken off).
sed -n -e 's/^[ \t]*module[ \t]\+\([^ \t#]*\).*/\1/p' "${data[@]}" | while read -r file; do
    echo "$file"
    echo "${file%.*}"
done >"$names"
sed -n -e 's/^[ \t]*gauge[ \t]\+"\([^"]*\)".*/\1/p' -e 's/^[ \t]*gauge[ \t]\+\([^ \t"#]\+\).*/\1/p' "${data[@]}" |
    sed -e 's/ *\*$//' >>"$names"
sort -u -o "$names" "$names"
[ -s "$names" ] || { echo "the gauge data names no module"; exit 1; }
echo "the pack's names: $(tr '\n' ' ' <"$names")"
if found=$(cd "$source_dir" && grep -rnwF -f "$names" host bench); then
    echo "$found"
    echo "$(echo "$found" | cut -d: -f1 | sort -u | wc -l) host or bench file(s) name a gauge of the pack"
    exit 1
fi
echo "no host or bench source names a gauge of the pack ($(wc -l <"$names") names)"
