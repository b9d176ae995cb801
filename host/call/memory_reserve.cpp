#include "memory_reserve.h"

#include <windows.h>

#include <cstdio>
#include <new>

#include "call_guard.h"
#include "call_site.h"
#include "module_threads.h"

namespace panelhost {

namespace {

// Address space kept back for the host (reserve_state::reserve): released
// when the host's operator new finds no memory or a module call leaves the
// process without any, so that the host can still report it and carry on;
// taken again once there is room.
constexpr SIZE_T kReserveBytes = 32u << 20;
constexpr SIZE_T kProbeBytes = 64u << 10;  // the allocation granularity
using reserve_state::reserve;

void take_reserve() {
    if (!reserve) reserve = VirtualAlloc(nullptr, kReserveBytes, MEM_RESERVE, PAGE_NOACCESS);
}

}  // namespace

// After the reserve was given up, it is taken again only once there is
// room for it twice over: the rest stays for the host (and for Wine's own
// thread and process exit, which need address space too).
void reserve_state::take_again() {
    if (reserve) return;
    void* room = VirtualAlloc(nullptr, 2 * kReserveBytes, MEM_RESERVE, PAGE_NOACCESS);
    if (!room) return;
    VirtualFree(room, 0, MEM_RELEASE);
    take_reserve();
}

namespace {

bool release_reserve() {
    void* given_up = InterlockedExchangePointer(const_cast<void**>(&reserve), nullptr);
    if (!given_up) return false;
    VirtualFree(given_up, 0, MEM_RELEASE);
    InterlockedIncrement(&reserve_state::events);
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

// A module that takes address space until none is left may still return
// normally; the host finds out here, not in its next allocation. (A heap
// probe would not do: the heap keeps free blocks after the address space
// has run out.)
void reserve_state::probe() {
    if (void* probe = VirtualAlloc(nullptr, kProbeBytes, MEM_RESERVE, PAGE_NOACCESS))
        VirtualFree(probe, 0, MEM_RELEASE);
    else
        release_reserve();
}

}  // namespace panelhost
