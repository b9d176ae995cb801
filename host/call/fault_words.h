// What the guard calls an exception in module code, and how it says one:
// "access violation at 0x10001234 (reading or writing 0x00000000)".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace panelhost {

// Whether an exception with this code is a fault of the code that raised it
// (an access violation, a breakpoint, a stack overflow, ...), which the
// guard takes as the end of the call, rather than one the system passes on.
bool is_fault(uint32_t code);

// A fault's words for its call's failure.
std::string describe_fault(uint32_t code, uint32_t address, uint32_t data);

// The same words for a thread the module started, without allocating, for
// the fault handler of a thread that may have no stack or heap left to
// spare.
void describe_fault_into(char* text, size_t size, uint32_t code, uint32_t address, uint32_t data);

}  // namespace panelhost
