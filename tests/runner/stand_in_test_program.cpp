// A stand-in test program for the test runner's own test (test_run_test.sh):
// each test ends in one of the ways a real test program can. STAND_IN in the
// environment makes it end before any test runs instead:
//   STAND_IN=silent        exit 0 without a word
//   STAND_IN=fake-summary  print a summary of two passed tests, run none
// STAND_IN_READY (a file name) is made when the server-wait test is waiting.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const bool ended_early = [] {
    const char* how = std::getenv("STAND_IN");
    if (!how) return false;
    if (std::strcmp(how, "fake-summary") == 0) {
        std::printf("[==========] 2 tests from 1 test suite ran. (1 ms total)\n[  PASSED  ] 2 tests.\n");
        std::fflush(stdout);
    }
    ExitProcess(0);
    return true;
}();

TEST(StandIn, Passes) { SUCCEED(); }

TEST(StandIn, Fails) { ADD_FAILURE() << "the stand-in's deliberate failure"; }

TEST(StandIn, Skips) { GTEST_SKIP() << "the stand-in's deliberate skip"; }

// As a program does whose Wine server has died under it: gone with status 0.
TEST(StandIn, EndsMidTest) {
    std::printf("ending the process in the middle of the test\n");
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
}

TEST(StandIn, Hangs) { Sleep(INFINITE); }

TEST(StandIn, WaitsForItsServerToBeEnded) {
    if (const char* ready = std::getenv("STAND_IN_READY")) {
        if (FILE* f = std::fopen(ready, "w")) std::fclose(f);
    }
    Sleep(INFINITE);
}

}  // namespace
