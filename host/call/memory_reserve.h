// Address space the host keeps back, so that it can still report a module
// that took all of it and carry on (call_guard.cpp around every outermost
// call). The host's operator new gives the reserve up when it finds no
// memory; with none left it says so and ends the process with status 5.
#pragma once

#include <stdint.h>

namespace panelhost {

// What every outermost call looks at, read in place: the reserve, the times
// it was given up, and when the last call ended and the last probe ran (in
// time-stamp counts). Written by memory_reserve.cpp only.
namespace reserve_state {
inline void* volatile reserve = nullptr;
inline volatile long events = 0;
inline uint64_t last_call_end = 0, last_probe = 0;
// The probe costs two system calls (about 10 us under Wine, as much as the
// rest of a frame's calls together), so it runs after a call that took long
// enough to have taken much memory, and otherwise at most every few
// milliseconds: a module that takes the address space in one quick call is
// then found by the next probe, a frame or so later. One read of the time
// stamp counter at each call's end tells both: a call that ran long is
// inside a long gap since the previous call ended. (A gap the host spent
// between calls counts too: a panel's first call of a frame is probed.)
constexpr uint64_t kProbeAfterCycles = 1000000;   // about half a millisecond at 2 GHz
constexpr uint64_t kProbeEveryCycles = 16000000;  // about 8 ms at 2 GHz
void take_again();
void probe();
}  // namespace reserve_state

// Before an outermost call: takes the reserve again if it was given up and
// there is room for it twice over.
inline void take_reserve_again() {
    if (!reserve_state::reserve) reserve_state::take_again();
}

// After an outermost call that returned at `now` (time-stamp counts): looks
// whether the process has any address space left, when a look is due, and
// gives up the reserve if it has none.
inline void probe_address_space(uint64_t now) {
    using namespace reserve_state;
    const bool due = now - last_call_end >= kProbeAfterCycles || now - last_probe >= kProbeEveryCycles;
    last_call_end = now;
    if (!due) return;
    last_probe = now;
    probe();
}

// How many times the reserve has been given up so far: a call during which
// this changed left the process out of memory.
inline uint32_t out_of_memory_events() { return uint32_t(reserve_state::events); }

}  // namespace panelhost
