#!/usr/bin/env bash
# Two clean builds give byte-identical modules and symbols files: builds the
# modules again from scratch in a fresh folder at another path, with the
# build tool given (the one the test build did not use), and compares every
# module file, and the symbols file beside it, with the ones the test build
# made.
set -euo pipefail
source_dir=$1 module_dir=$2 generator=$3
scratch=$(mktemp -d /tmp/gauge-rebuild.XXXXXX)
trap 'rm -rf "$scratch"' EXIT

echo "rebuilding the modules with $generator in $scratch/build"
cmake -S "$source_dir" -B "$scratch/build" -G "$generator" \
    -DCMAKE_TOOLCHAIN_FILE="$source_dir/cmake/toolchain-mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >"$scratch/configure.log" 2>&1 ||
    { cat "$scratch/configure.log"; exit 1; }
cmake --build "$scratch/build" --target gauge_modules -j4 >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log"; exit 1; }

# Each module and the symbols file the build keeps beside it (the folder
# also holds the gauges' data, gauges.txt).
status=0 count=0 symbols=0
shopt -s nullglob
for first in "$module_dir"/*.gau "$module_dir"/*.dll "$module_dir"/*.lines; do
    name=$(basename "$first")
    second="$scratch/build/modules/$name"
    case $name in
        *.lines) symbols=$((symbols + 1)) ;;
        *) count=$((count + 1))
           [ -f "$first.lines" ] || { echo "$name: no symbols file $name.lines beside it"; status=1; } ;;
    esac
    if ! cmp -s "$first" "$second"; then
        echo "$name: the two builds differ"
        cmp -l "$first" "$second" | head -5 || true
        status=1
    else
        echo "$name: identical ($(stat -c %s "$first") bytes)"
    fi
done
[ "$count" -gt 0 ] || { echo "no modules found in $module_dir"; exit 1; }
[ "$status" -eq 0 ] && echo "identical: all $count modules and their $symbols symbols files"
exit $status
