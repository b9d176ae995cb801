// Why a test program waits for its threads before it ends.
//
// GoogleTest on Windows keeps per-thread values (the trace stack of
// SCOPED_TRACE, the test-result reporter) in a registry that, the first time
// a thread uses one, starts a watcher thread: it waits for that thread to end
// and then frees its values. For the main thread that first use is normally
// inside a test (its first SCOPED_TRACE, failure or skip), so a program that
// runs one short test, as each CTest test does, ends while the watcher may
// still be in its start-up. Wine ends a process by having its server signal
// every other thread to stop; a thread that takes the signal before its
// start-up is done takes the whole process down with SIGSEGV, after
// "[  PASSED  ]" has been printed: 16 runs in 2000 of one test with a
// SCOPED_TRACE, four at a time, and none in 1200 of a test without one,
// which never starts the watcher. Ending the process another way does not
// help: flushing and calling TerminateProcess, which skips the library
// detach sequence, stops the other threads by the same signal (16 in 2000
// again). What helps is not ending while a thread is starting or exiting:
// the watcher is started here before any test, and at the end the program
// waits until every thread the system lists for it has come through its
// start-up and none is in its exit (0 in 2000). A thread's start-up ends
// with the loader's thread-attach notifications, which reach this program's
// TLS callback on that thread; its exit begins with the detach notification.
#include "test_program.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>

namespace gaugetest {
namespace {

// Threads of this process past their start-up and not yet in their exit
// (the main thread not counted: it gets the process notifications instead).
volatile LONG g_running_threads = 0;

void NTAPI on_thread_notification(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_running_threads);
    if (reason == DLL_THREAD_DETACH) InterlockedDecrement(&g_running_threads);
}

// Waits, up to a few seconds, until every listed thread besides the main one
// is running. A thread stuck in its start-up longer than that is reported
// and the program goes on.
void wait_for_threads_to_settle(const char* when) {
    for (int waited_ms = 0; waited_ms < 5000; ++waited_ms) {
        const LONG listed = listed_threads();
        if (listed == 0 || listed - 1 == g_running_threads) return;
        Sleep(1);
    }
    std::fprintf(stderr, "test program: %s, a thread is still starting or exiting after 5 s\n", when);
}

}  // namespace

// Threads of this process the system lists, the main thread among them and
// threads still starting; 0 when the snapshot fails.
LONG listed_threads() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    LONG count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

void start_test_program() {
    // Any use of GoogleTest's trace stack starts the watcher for this thread.
    { testing::ScopedTrace start(__FILE__, __LINE__, "starting the thread watcher"); }
    wait_for_threads_to_settle("before the tests");
}

int end_test_program(int status) {
    wait_for_threads_to_settle("after the tests");
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}

}  // namespace gaugetest

// The loader calls this on every new thread at the end of its start-up and
// on every thread at the start of its exit (the CRT's TLS directory lists
// the callbacks of the sections .CRT$XLB to .CRT$XLY).
extern "C" __attribute__((section(".CRT$XLF"), used)) const PIMAGE_TLS_CALLBACK gauge_test_thread_callback =
    gaugetest::on_thread_notification;
