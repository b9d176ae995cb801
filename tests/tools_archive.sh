#!/usr/bin/env bash
# The tools archive as a gauge developer gets it:
#   - packed again from this build it gives the same bytes;
#   - it holds exactly its four files, in name order, under one folder, each
#     dated the release date;
#   - the panel host in it needs no DLL that a fresh Windows system lacks;
#   - unpacked into an empty folder and run in a fresh Wine prefix of this
#     test's own, it checks a sound module (exit 0, a JUnit report written)
#     and fails a broken one (exit 1).
#   tools_archive.sh <archive> <cmake/wine-run> <sound module> <objdump> <cmake> <pack arguments...>
set -euo pipefail
archive=$1 wine_run=$2 module=$3 objdump=$4 cmake=$5
shift 5
scratch=$(mktemp -d /tmp/gauge-tools.XXXXXX)
prefix=$scratch/prefix
cleanup() {
    # The prefix is this test's alone: its server goes with it.
    [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$scratch"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
top=$(basename "$archive" .zip)

sleep 1  # the second packing's files get other times
mkdir "$scratch/again"
"$cmake" "$@" -DOUT_DIR="$scratch/again" -P "$(dirname "$0")/../release/tools_archive.cmake"
cmp "$archive" "$scratch/again/$top.zip" || fail "two packings of one build differ"

expected=$(printf '%s\n' CHECKING.txt LICENSE.txt check-report.schema.json panelhost.exe | LC_ALL=C sort |
    sed "s|^|$top/|")
listed=$("$cmake" -E tar tf "$archive")
echo "$listed"
[ "$listed" = "$expected" ] || { fail "the archive's entries are not the expected ones"; diff <(echo "$expected") <(echo "$listed") || true; }
stamped=$(TZ=UTC0 "$cmake" -E tar tvf "$archive" | grep -c ' 1 Jan  2026 ' || true)
[ "$stamped" -eq 4 ] || fail "$stamped of 4 entries are dated 1 January 2026"

mkdir "$scratch/empty"
(cd "$scratch/empty" && "$cmake" -E tar xf "$archive")
folder=$scratch/empty/$top
host=$folder/panelhost.exe
[ -f "$host" ] || { fail "no panelhost.exe in the archive"; exit 1; }

# A fresh prefix; every DLL the host imports must be in its system folder.
"$wine_run" "$prefix" cmd /c exit </dev/null >/dev/null 2>&1 || true
system32=$prefix/drive_c/windows/syswow64
[ -d "$system32" ] || system32=$prefix/drive_c/windows/system32
imports=$("$objdump" -p "$host" | sed -n 's/^\s*DLL Name: //p')
[ -n "$imports" ] || fail "objdump lists no imports of panelhost.exe"
for dll in $imports; do
    if [ -z "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
        fail "panelhost.exe needs $dll, which a fresh system does not have"
    fi
done
echo "panelhost.exe imports only system DLLs: $(echo $imports)"

cp "$module" "$folder/"
printf 'not a module at all\n' >"$folder/broken.gau"
name=$(basename "$module")
status=0
(cd "$folder" && "$wine_run" "$prefix" ./panelhost.exe check "$name" --junit report.xml) \
    >"$scratch/check.log" 2>&1 || status=$?
cat "$scratch/check.log"
[ "$status" -eq 0 ] || fail "the archive's host did not pass $name (exit $status)"
grep -q "^PASS " "$scratch/check.log" || fail "no PASS line from the archive's host"
grep -q '<testsuite' "$folder/report.xml" 2>/dev/null || fail "no JUnit report written beside the host"
status=0
(cd "$folder" && "$wine_run" "$prefix" ./panelhost.exe check broken.gau) >"$scratch/broken.log" 2>&1 || status=$?
cat "$scratch/broken.log"
[ "$status" -eq 1 ] || fail "the archive's host did not fail broken.gau with exit 1 (exit $status)"

if [ "$failures" -ne 0 ]; then
    echo "tools archive: $failures failure(s)"
    exit 1
fi
echo "tools archive: 4 files, the same bytes from two packings, a module checked from an empty folder in a fresh prefix"
