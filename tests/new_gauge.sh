#!/usr/bin/env bash
# tools/new-gauge of each of the five shapes, in a scratch copy of the
# source tree: each gauge it makes builds with no other file edited, passes
# the checker, shows on the preview sheet in each of its states and holds
# its own test cases; what it prints says what to edit next; deleting a
# folder takes its module out of the build's modules folder and gauge data;
# and the source tree itself is left as it was.
#   new_gauge.sh <source dir> <wine-run> <prefix> <panelhost.exe> <draw_art.exe> <scratch dir>
set -euo pipefail
source_dir=$1 wine_run=$2 prefix=$3 panelhost=$4 painter=$5 scratch=$6
sheet_states=$source_dir/tests/gauge_data/sheet_states.sh
shapes=(switch needle lcd hotspot selector)

fail() {
    echo "$*"
    exit 1
}

status_before=$(git -C "$source_dir" status --porcelain 2>/dev/null || true)
rm -rf "$scratch"
mkdir -p "$scratch/src"
# The tree as it stands, without any build of it.
(cd "$source_dir" && git ls-files -z -co --exclude-standard | xargs -0 -r ls -d 2>/dev/null | tar -cf - -T -) |
    tar -C "$scratch/src" -xf -
tree=$scratch/src
[ -x "$tree/tools/new-gauge" ] || fail "the copy of the tree has no tools/new-gauge"

# The new gauges' names: made_<shape>, or made<n>_<shape> where the tree
# already has a folder of that name (a developer's own new gauge).
n=""
while :; do
    clash=0
    for shape in "${shapes[@]}"; do [ ! -e "$tree/gauges/made${n}_$shape" ] || clash=1; done
    [ "$clash" -eq 1 ] || break
    n=$((${n:-1} + 1))
done
targets=("${shapes[@]/#/made${n}_}")

export NEW_GAUGE_WINE_PREFIX=$prefix
for shape in "${shapes[@]}"; do
    name=made${n}_$shape
    out=$("$tree/tools/new-gauge" "$name" --like "$shape" --painter "$painter" 2>&1) ||
        fail "new-gauge $name --like $shape failed: $out"
    for says in "made gauges/$name/, a $shape gauge" "edit next:" "gauges/$name/$name.cpp" "gauges/$name/art/" \
                "gauges/$name/gauge.txt" "gauges/$name/$name.cases" "tools/build" \
                "check --strict build/modules/$name.gau"; do
        grep -qF -- "$says" <<<"$out" || fail "new-gauge $name --like $shape does not say \"$says\": $out"
    done
    [ -f "$tree/gauges/$name/art/4096.bmp" ] || fail "$name has no background picture in its art/"
done
again=$("$tree/tools/new-gauge" "${targets[0]}" --like needle --painter "$painter" 2>&1) &&
    fail "a second ${targets[0]} was made: $again"
grep -q "is taken" <<<"$again" || fail "a second ${targets[0]} is refused without saying why: $again"

# Only the new modules are built: the build has a target for each.
(cd "$tree" && cmake --preset mingw-i686 >"$scratch/configure.log" 2>&1) ||
    fail "the copy does not configure: $(tail -5 "$scratch/configure.log")"
cmake --build "$tree/build" -j2 --target "${targets[@]}" >"$scratch/build.log" 2>&1 ||
    fail "the new gauges do not build: $(grep -m5 -E 'error|Error' "$scratch/build.log")"
modules=$tree/build/modules
# The suite has each new gauge's tests, as it has the pack's, drawn from its folder.
listed=$(cd "$tree/build" && ctest -N -R '^gauge\.made' 2>&1)
for name in "${targets[@]}"; do
    for test in check sheet cases; do
        grep -q " gauge\.$name\.$test\$" <<<"$listed" || fail "the suite has no gauge.$name.$test: $listed"
    done
done

files=()
for name in "${targets[@]}"; do files+=("Z:$modules/$name.gau"); done
checked=$("$wine_run" "$prefix" "$panelhost" check --strict "${files[@]}" </dev/null 2>&1) ||
    fail "the checker fails a new gauge: $(grep -E '^FAIL' <<<"$checked" | head -5)"
grep -q "^total: all 5 modules passed" <<<"$checked" || fail "the checker's total is not all 5: $(tail -1 <<<"$checked")"

for name in "${targets[@]}"; do
    shown=$(bash "$sheet_states" "$wine_run" "$prefix" "$panelhost" "$modules" "$tree/gauges/$name/gauge.txt" \
        "$scratch/sheet") || fail "$name on the sheet: $shown"
    held=$("$wine_run" "$prefix" "$panelhost" run "Z:$modules/$name.gau" "$name" \
        --script "Z:$tree/gauges/$name/$name.cases" </dev/null 2>&1) || fail "$name's cases: $(tail -2 <<<"$held")"
    [ "$(tail -1 <<<"$held")" = "$name: every case held" ] ||
        fail "$name's cases did not run to their end; the run's last lines: $(tail -3 <<<"$held")"
done

# Deleting a folder takes the gauge out when the build next configures.
gone=made${n}_hotspot kept=made${n}_needle
rm -r "$tree/gauges/$gone"
cmake "$tree/build" >>"$scratch/configure.log" 2>&1 || fail "the copy does not configure without $gone"
[ ! -e "$modules/$gone.gau" ] || fail "$gone.gau is still in the modules folder"
! grep -q "$gone" "$modules/gauges.txt" || fail "the gauge data still names $gone"
grep -q "^module $kept.gau" "$modules/gauges.txt" || fail "the gauge data lost $kept"

[ "$(git -C "$source_dir" status --porcelain 2>/dev/null || true)" = "$status_before" ] ||
    fail "the source tree changed: $(git -C "$source_dir" status --porcelain | head -5)"
rm -rf "$scratch"
echo "new gauges: ${#shapes[@]} shapes made, built, checked, on the sheet with their cases held; one deleted is gone"
