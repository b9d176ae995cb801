// Address space the host keeps back, so that it can still report a module
// that took all of it and carry on (call_guard.cpp around every outermost
// call). The host's operator new gives the reserve up when it finds no
// memory; with none left it says so and ends the process with status 5.
#pragma once

#include <stdint.h>

namespace panelhost {

// Before an outermost call: takes the reserve again if it was given up and
// there is room for it twice over.
void take_reserve_again();

// After an outermost call: looks whether the process has any address space
// left, when a look is due, and gives up the reserve if it has none.
void probe_address_space();

// How many times the reserve has been given up so far: a call during which
// this changed left the process out of memory.
uint32_t out_of_memory_events();

}  // namespace panelhost
