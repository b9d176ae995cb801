// Start and end of every test program of the project (tests/support/test_main.cpp
// is the main of all but the lifecycle soak, which calls these from its own).
#pragma once

namespace gaugetest {

// After testing::InitGoogleTest: starts GoogleTest's thread watcher now and
// waits until it has come through its start-up.
void start_test_program();

// After RUN_ALL_TESTS: waits until no thread of the process is in its start-up
// or exit, flushes the output, and returns the status to return from main.
int end_test_program(int status);

// Threads of this process the system lists, the main thread among them and
// threads still starting; 0 when the snapshot fails.
long listed_threads();

}  // namespace gaugetest
