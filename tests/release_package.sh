#!/usr/bin/env bash
# The release archive, packed from this build as the package target packs
# it (cpack, in a scratch folder), twice:
#   - the two packings give the same bytes: the preview sheet and the
#     checker's report are made afresh each time, and the staging files'
#     times differ between the two;
#   - it holds exactly the pack's module files (as the gauge data beside
#     them names them), the face of each needle gauge the host draws, and
#     four more, in name order, under one folder;
#   - the modules are the build's, byte for byte; the designers' text is the
#     one the build made from the gauge data with each needle face's text
#     the host writes after its gauge's layout line, the licence the
#     repository's, and the licence is MIT;
#   - the designers' text covers every module, and its layout lines, put
#     together, make a panel the panel host runs;
#   - the preview sheet and the needle faces are the ones the host draws;
#     the report is JSON,
#     names every module and carries no path of the build;
#   - the host's --version and the report's host version are the archive's.
#   release_package.sh <cpack> <build dir> <source dir> <module dir>
#       <cmake/wine-run> <Wine prefix> <panelhost.exe>
set -euo pipefail
cpack=$1 build_dir=$2 source_dir=$3 module_dir=$4 wine_run=$5 prefix=$6 panelhost=$7
scratch=$(mktemp -d /tmp/gauge-release.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
top=gauge-pack-$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build_dir/CPackConfig.cmake")-win32
mapfile -t modules < <(sed -n 's/^[ \t]*module[ \t]\+\([^ \t#]*\).*/\1/p' "$module_dir/gauges.txt")
[ ${#modules[@]} -gt 0 ] || { echo "the gauge data $module_dir/gauges.txt names no module"; exit 1; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The preview sheet and the needle faces as the host draws them now.
"$wine_run" "$prefix" "$panelhost" sheet --out "Z:$scratch/sheet.png" --needle-faces "Z:$scratch/faces" \
    >"$scratch/sheet.log" 2>&1 || { cat "$scratch/sheet.log"; fail "the panel host could not draw the sheet"; }
mapfile -t faces < <(cd "$scratch/faces" 2>/dev/null && ls -- *-face.png 2>/dev/null)
[ ${#faces[@]} -gt 0 ] || fail "the host drew no needle face for the pack"
echo "needle faces: ${faces[*]}"
files=$((${#modules[@]} + ${#faces[@]} + 4))

pack() {
    if ! RELEASE_WINE_PREFIX=$prefix "$cpack" --config "$build_dir/CPackConfig.cmake" -B "$scratch/$1" \
        >"$scratch/$1.log" 2>&1; then
        cat "$scratch/$1.log"
        echo "packing $1 failed"
        exit 1
    fi
    echo "packed $1: $(stat -c %s "$scratch/$1/$top.zip") bytes"
}
host_built=$(stat -c %Y "$panelhost")
pack one
sleep 1  # the second packing's files get other times
pack two
# Packing builds nothing: other tests run the host meanwhile.
[ "$(stat -c %Y "$panelhost")" = "$host_built" ] || fail "packing relinked $panelhost"
archive=$scratch/one/$top.zip
cmp "$archive" "$scratch/two/$top.zip" || fail "two packings of one build differ"

# Exactly these entries, in this order (byte order of their names).
expected=$(printf '%s\n' LICENSE.txt README.txt "${modules[@]}" "${faces[@]}" check-report.json preview.png |
    LC_ALL=C sort | sed "s|^|$top/|")
listed=$(cmake -E tar tf "$archive")
if [ "$listed" != "$expected" ]; then
    fail "the archive's entries are not the expected ones"
    diff <(echo "$expected") <(echo "$listed") || true
fi
echo "$listed"
# Every entry is dated the release date and has the same permissions.
stamped=$(TZ=UTC0 cmake -E tar tvf "$archive" | grep -c '^-rw-r--r-- .* 1 Jan  2026 ' || true)
[ "$stamped" -eq "$files" ] || fail "$stamped of $files entries are -rw-r--r-- and dated 1 January 2026"

(cd "$scratch" && cmake -E tar xf "$archive")
unpacked=$scratch/$top
for module in "${modules[@]}"; do
    cmp -s "$unpacked/$module" "$module_dir/$module" || fail "$module is not the build's module"
done
# The build's text, each face's text after its gauge's layout line.
while IFS= read -r line; do
    printf '%s\n' "$line"
    if [[ $line =~ ^"Layout line: gauge "([^. ]+)\. ]] && [ -f "$scratch/faces/${BASH_REMATCH[1]}-face.txt" ]; then
        cat "$scratch/faces/${BASH_REMATCH[1]}-face.txt"
    fi
done <"$build_dir/release/README.txt" >"$scratch/readme.expected"
cmp -s "$unpacked/README.txt" "$scratch/readme.expected" ||
    fail "README.txt is not the build's release/README.txt with the needle faces' texts after their layout lines"
for face in "${faces[@]}"; do
    grep -q "^Face: *$face, " "$unpacked/README.txt" || fail "README.txt does not name $face"
    cmp -s "$unpacked/$face" "$scratch/faces/$face" || fail "$face is not the host's needle face"
done
cmp -s "$unpacked/LICENSE.txt" "$source_dir/LICENSE" || fail "LICENSE.txt is not LICENSE"
grep -q '^MIT License$' "$unpacked/LICENSE.txt" || fail "the licence is not MIT"

# The designers' text: a section and a layout line for every module; the
# layout lines together are a panel the host loads and runs.
layout=$scratch/readme.panel
echo "panel 1000 600" >"$layout"
sed -n 's/^Layout line: *//p' "$unpacked/README.txt" >>"$layout"
for module in "${modules[@]}"; do
    grep -q "^$module -- " "$unpacked/README.txt" || fail "README.txt has no section for $module"
    grep -q "^gauge $module " "$layout" || fail "README.txt has no layout line for $module"
done
[ "$(grep -c '^gauge ' "$layout")" -eq ${#modules[@]} ] || fail "README.txt has not one layout line per module"
"$wine_run" "$prefix" "$panelhost" panel "Z:$layout" --out "Z:$scratch/readme-panel.png" \
    >"$scratch/panel.log" 2>&1 || { cat "$scratch/panel.log"; fail "the panel host refuses README.txt's layout lines"; }

# The preview sheet is the host's, as it draws it now.
cmp -s "$unpacked/preview.png" "$scratch/sheet.png" || fail "preview.png is not the host's preview sheet"

# The checker's report: JSON (CMake's own reader) naming every module,
# without the build's folder or a Windows path in it.
cat >"$scratch/json.cmake" <<'EOF'
file(READ "${REPORT}" text)
string(JSON type ERROR_VARIABLE error TYPE "${text}")
if(error OR NOT type MATCHES "^(OBJECT|ARRAY)$")
    message(FATAL_ERROR "not a JSON object or array: ${error}")
endif()
EOF
cmake -DREPORT="$unpacked/check-report.json" -P "$scratch/json.cmake" || fail "check-report.json is not JSON"
for module in "${modules[@]}"; do
    grep -q -F "$module" "$unpacked/check-report.json" || fail "check-report.json does not name $module"
done
if grep -q -F -e "$build_dir" -e "$source_dir" -e 'Z:' "$unpacked/check-report.json"; then
    fail "check-report.json carries a path of the build"
fi

# The version the archive is named by is the one the host says, and the
# one its report names.
version=${top#gauge-pack-}
version=${version%-win32}
said=$("$wine_run" "$prefix" "$panelhost" --version </dev/null 2>&1 | tr -d '\r') || fail "panelhost --version failed"
if [ "$said" != "panelhost $version" ]; then
    fail "panelhost --version says '$said', the archive is version $version"
elif ! grep -q -F "\"host\": {\"name\": \"panelhost\", \"version\": \"$version\"" "$unpacked/check-report.json"; then
    fail "check-report.json does not name host version $version"
else
    echo "version: $said, as the archive $top.zip and its report"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "release archive: $files files (${#faces[@]} needle faces), the same bytes from two packings"
