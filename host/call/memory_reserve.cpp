#include "memory_reserve.h"

#include <windows.h>
#include <x86intrin.h>

#include <cstdio>
#include <new>

#include "call_guard.h"
#include "call_site.h"
#include "module_threads.h"

namespace panelhost {

namespace {

// Address space kept back for the host: released when the host's operator
// new finds no memory or a module call leaves the process without any, so
// that the host can still report it and carry on; taken again once there is
// room.
constexpr SIZE_T kReserveBytes = 32u << 20;
void* volatile g_reserve = nullptr;
volatile LONG g_out_of_memory_events = 0;  // times the reserve had to be given up
constexpr SIZE_T kProbeBytes = 64u << 10;  // the allocation granularity
// The probe costs two system calls (about 10 us under Wine, as much as the
// rest of a frame's calls together), so it runs after a call that took long
// enough to have taken much memory, and otherwise at most every few
// milliseconds: a module that takes the address space in one quick call is
// then found by the next probe, a frame or so later. One read of the time
// stamp counter at each call's end tells both: a call that ran long is
// inside a long gap since the previous call ended. (A gap the host spent
// between calls counts too: a panel's first call of a frame is probed.)
constexpr uint64_t kProbeAfterCycles = 1000000;    // about half a millisecond at 2 GHz
constexpr uint64_t kProbeEveryCycles = 16000000;  // about 8 ms at 2 GHz
uint64_t g_last_call_end = 0, g_last_probe = 0;

bool probe_due() {
    const uint64_t now = __rdtsc();
    const bool due = now - g_last_call_end >= kProbeAfterCycles || now - g_last_probe >= kProbeEveryCycles;
    g_last_call_end = now;
    if (due) g_last_probe = now;
    return due;
}

void take_reserve() {
    if (!g_reserve) g_reserve = VirtualAlloc(nullptr, kReserveBytes, MEM_RESERVE, PAGE_NOACCESS);
}

}  // namespace

// After the reserve was given up, it is taken again only once there is
// room for it twice over: the rest stays for the host (and for Wine's own
// thread and process exit, which need address space too).
void take_reserve_again() {
    if (g_reserve) return;
    void* room = VirtualAlloc(nullptr, 2 * kReserveBytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!room) return;
    VirtualFree(room, 0, MEM_RELEASE);
    take_reserve();
}

namespace {

bool release_reserve() {
    void* reserve = InterlockedExchangePointer(const_cast<void**>(&g_reserve), nullptr);
    if (!reserve) return false;
    VirtualFree(reserve, 0, MEM_RELEASE);
    InterlockedIncrement(&g_out_of_memory_events);
    return true;
}

// The host's new-handler: give up the reserve and let operator new try
// again; with no reserve left, say so and end the process (an uncaught
// std::bad_alloc thrown through module code would end it without words).
void out_of_memory() {
    if (release_reserve()) return;
    CallSite* site = current_call_site();
    std::fprintf(stderr, "panel host: the process ran out of memory%s%s\n",
                 site ? " while running module code of " : "", site ? site->module_name().c_str() : "");
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 5);
}

// Under Wine the end of a thread loads the Linux run time's unwinder the
// first time a thread ends. Once a module has taken all the address space
// there is no room left to load it (address space Windows code frees stays
// Wine's), and the process then fails on its way out, slowly. One thread
// started and ended here has it loaded beforehand.
DWORD WINAPI end_at_once(void*) { return 0; }

struct MemoryGuardSetup {
    MemoryGuardSetup() {
        take_reserve();
        std::set_new_handler(out_of_memory);
        DWORD id = 0;
        if (HANDLE thread = CreateThread(nullptr, 0, end_at_once, nullptr, 0, &id)) {
            note_host_thread(id);
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
    }
} g_memory_guard_setup;

}  // namespace

void probe_address_space() {
    // A module that takes address space until none is left may still
    // return normally; the host finds out here, not in its next
    // allocation. (A heap probe would not do: the heap keeps free
    // blocks after the address space has run out.)
    if (!probe_due()) return;
    if (void* probe = VirtualAlloc(nullptr, kProbeBytes, MEM_RESERVE, PAGE_NOACCESS))
        VirtualFree(probe, 0, MEM_RELEASE);
    else
        release_reserve();
}

uint32_t out_of_memory_events() { return uint32_t(g_out_of_memory_events); }

}  // namespace panelhost
