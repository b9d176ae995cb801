#!/usr/bin/env bash
# A Wine prefix is used only whole: one left half made (no marker, a system
# DLL gone, as a full disk leaves it) is made again, saying so, and the
# program then runs; one that wineboot cannot make fails the command, saying
# why, and runs nothing (Wine would otherwise make a prefix of its own).
#   wine_prefix_test.sh <cmake/wine-run> <scratch dir>
# New prefixes are copies of the suite's template (WINE_PREFIX_TEMPLATE).
set -uo pipefail
wine_run=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
cases=0 wrong=0

# check <case> <what was expected> <test command...>
check() {
    local name=$1 what=$2
    shift 2
    cases=$((cases + 1))
    if "$@"; then
        echo "as expected: $name: $what"
    else
        wrong=$((wrong + 1))
        echo "WRONG: $name: expected $what; status $status, output:"
        sed 's/^/    /' "$scratch/out" "$scratch/err"
    fi
}

run() {  # <prefix> [VAR=value...]: runs a Windows command there, leaving status, out, err
    local prefix=$1
    shift
    env "$@" "$wine_run" "$prefix" cmd /c echo ran-in-the-prefix </dev/null >"$scratch/out" 2>"$scratch/err"
    status=$?
    tr -d '\r' <"$scratch/out" >"$scratch/out.text"
}
ran() { grep -qx 'ran-in-the-prefix' "$scratch/out.text"; }
said() { grep -qF -- "$1" "$scratch/err"; }

# A whole prefix, then as a full disk leaves one.
half=$scratch/half
run "$half"
check "a new prefix" "the command to run and the prefix marked whole" \
    eval '[ "$status" -eq 0 ] && ran && [ -f "$half/.prefix-made-whole" ]'
rm -f "$half/.prefix-made-whole" "$half/drive_c/windows/system32/kernel32.dll" \
    "$half/drive_c/windows/syswow64/kernel32.dll"
run "$half"
check "a prefix left half made" "it made again, saying so, and the command to run" \
    eval '[ "$status" -eq 0 ] && ran && said "was left half made" && [ -f "$half/.prefix-made-whole" ]'

# wineboot failing, as on a full disk (a stand-in of it exits 53, as
# Wine's does then).
mkdir -p "$scratch/bin"
printf '#!/bin/sh\nexit 53\n' >"$scratch/bin/wineboot"
chmod +x "$scratch/bin/wineboot"
run "$scratch/unmade" PATH="$scratch/bin:$PATH" WINE_PREFIX_TEMPLATE=
check "a prefix wineboot cannot make" "a non-zero status, the reason, and nothing run" \
    eval '[ "$status" -ne 0 ] && ! ran && said "wineboot could not make the Wine prefix $scratch/unmade (exit status 53"'

WINEPREFIX=$half wineserver -k >/dev/null 2>&1
if [ "$wrong" -ne 0 ]; then
    echo "wine prefixes: $wrong of $cases cases wrong"
    exit 1
fi
rm -rf "$scratch"
echo "wine prefixes: all $cases cases as expected"
