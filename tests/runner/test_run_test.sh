#!/usr/bin/env bash
# The test runner's verdicts: every way a test program or script can exit
# without having passed is a failure that says why, a skip is a skip, and a
# real pass passes.
#   test_run_test.sh <test-run> <stand-in program> <wine prefix of its own>
set -uo pipefail
test_run=$1 stand_in=$2 prefix=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/test-run-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
cases=0 wrong=0

# check <case> <expected status> <expected text in the verdict> <status> <output file>
check() {
    cases=$((cases + 1))
    local verdict
    verdict=$(tail -n 1 "$5")
    if [ "$4" -eq "$2" ] && [[ $verdict == "test-run: "*"$3"* ]]; then
        echo "as expected: $1: status $4, $verdict"
    else
        wrong=$((wrong + 1))
        echo "WRONG: $1: expected status $2 and a verdict with \"$3\"; got status $4:"
        sed 's/^/    /' "$5"
    fi
}

# stand_in <case> <expected status> <expected text> [VAR=value...] -- <program arguments...>
stand_in() {
    local name=$1 status=$2 text=$3
    shift 3
    local vars=()
    while [ "$1" != -- ]; do vars+=("$1"); shift; done
    shift
    env "${vars[@]}" "$test_run" "$prefix" "$stand_in" "$@" >"$work/out" 2>&1
    check "$name" "$status" "$text" $? "$work/out"
}

# script <case> <expected status> <expected text> <closing line> <bash commands>
script() {
    "$test_run" --script="$4" bash -c "$5" >"$work/out" 2>&1
    check "$1" "$2" "$3" $? "$work/out"
}

stand_in "a test that passes" 0 "PASSED: 1 of 1 test(s) ran and passed" -- --gtest_filter=StandIn.Passes
stand_in "a test that fails" 1 "exited with status 1" -- --gtest_filter=StandIn.Fails
stand_in "a test that skips" 77 "SKIPPED: 1 of 1 test(s) skipped" -- --gtest_filter=StandIn.Skips
stand_in "exit 0 without output" 1 "exited with status 0 without any output" \
    STAND_IN=silent -- --gtest_filter=StandIn.Passes
stand_in "a summary of tests it was not asked to run" 1 "asked to run 1 test(s), the summary says 2 ran" \
    STAND_IN=fake-summary -- --gtest_filter=StandIn.Passes
stand_in "a filter that matches no test" 1 "asked to run 1 test(s), the summary says 0 ran" \
    -- --gtest_filter=StandIn.NoSuchTest
stand_in "two tests asked, one exists" 1 "asked to run 2 test(s), the summary says 1 ran" \
    -- --gtest_filter=StandIn.Passes:StandIn.NoSuchTest
stand_in "a pattern that matches no test" 1 "lists no test for --gtest_filter=StandIn.NoSuch*" \
    -- "--gtest_filter=StandIn.NoSuch*"
stand_in "ended with status 0 in mid-test" 1 "ended before it finished" -- --gtest_filter=StandIn.EndsMidTest
stand_in "a hang" 1 "did not finish within its time limit of 5 s" TEST_TIME_LIMIT=5 -- --gtest_filter=StandIn.Hangs

script "a script that reaches its closing line" 0 "PASSED: the script ran to its closing line" \
    "all done" "echo working; echo 'all done'"
script "a script that stops short of its closing line" 1 "did not end with its closing line" \
    "all done" "echo working"
script "a script that prints nothing" 1 "without any output" "all done" "exit 0"
script "a script that fails after its closing line" 1 "the script exited with status 3" \
    "all done" "echo 'all done'; exit 3"
script "a script killed by a signal" 1 "killed by signal SIGSEGV" "all done" "echo 'all done'; kill -SEGV \$\$"

# Last, as it ends this prefix's Wine server: a program whose server is
# taken down while its test runs.
ready=$work/ready
STAND_IN_READY="Z:$ready" "$test_run" "$prefix" "$stand_in" --gtest_filter=StandIn.WaitsForItsServerToBeEnded \
    >"$work/out" 2>&1 &
runner=$!
for _ in $(seq 600); do
    [ -e "$ready" ] && break
    sleep 0.1
done
if [ -e "$ready" ]; then
    WINEPREFIX=$(realpath -m "$prefix") wineserver -k
    wait "$runner"
    check "its Wine server taken down mid-test" 1 "ended before it finished" $? "$work/out"
else
    kill -KILL "$runner" 2>/dev/null
    wait "$runner"
    cases=$((cases + 1)) wrong=$((wrong + 1))
    echo "WRONG: the server-wait test never started:"
    sed 's/^/    /' "$work/out"
fi

if [ "$wrong" -eq 0 ]; then
    echo "test-run verdicts: all $cases cases as expected"
else
    echo "test-run verdicts: $wrong of $cases cases wrong"
    exit 1
fi
