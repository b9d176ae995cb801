// The threads of the host's process, told apart: the host's own (the
// threads that call module code, the guard's watchdog, the main thread) and
// the ones a module started. A module shares the process and may start
// threads of its own; one that still runs after the module's library has
// been unloaded is that module's defect, as is one that calls the host's
// services outside any routine (call_guard.h).
//
// Under Wine the process also has threads of Wine's own, some started
// while a module runs (for the console, for services). So a thread is the
// module's only on evidence: it was created after the module's load began,
// it is none of the host's, and it started in the module's image or is
// running there.
#pragma once

#include <stdint.h>

#include <vector>

namespace panelhost {

// Records a thread the host itself created or runs module code on. The
// thread that runs the program's start-up is recorded from the start.
void note_host_thread(uint32_t id);
bool is_host_thread(uint32_t id);

// The start address a thread was created with, 0 if unknown. `thread` is a
// HANDLE with query access.
uint32_t thread_start_address(void* thread);

// Where the process's threads stand before a module is loaded: how many
// threads have started so far (every thread's start passes the host's
// thread-attach callback) and the time.
struct ThreadMark {
    uint32_t started = 0;
    uint64_t time = 0;  // 100 ns units since 1601, as thread creation times are
};
ThreadMark thread_mark();

// The threads that are the module's with the image [base, base + size)
// and are still there: started since `mark`, not the host's, started in
// that image or running in it. Waits up to `grace_ms` for them to end first
// (a module's thread told to stop in module deinit may still be on its way
// out). No thread started since the mark: nothing to look at, no snapshot.
std::vector<uint32_t> module_threads_left(uint32_t base, uint32_t size, const ThreadMark& mark, uint32_t grace_ms);

}  // namespace panelhost
