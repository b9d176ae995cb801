/*
 * Sorts Windows exception codes into faults and others, and turns a code with its addresses into
 * one line of text. The three functions share no state and do not call each other: a code need not
 * pass is_fault to be described, and one that passes may still have no name here and be shown by
 * number. The wording exists twice, once per describing function, so a change to one has to be
 * made in the other by hand.
 */
#include "fault_words.h"

#include <windows.h>

#include <cstdio>

namespace panelhost {

bool is_fault(uint32_t code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_BREAKPOINT:
    case EXCEPTION_SINGLE_STEP:
    case EXCEPTION_STACK_OVERFLOW:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_NONCONTINUABLE_EXCEPTION:
    case EXCEPTION_INVALID_DISPOSITION:
        return true;
    // Codes not listed land here, such as those software raises for its own use, a thrown C++
    // exception among them.
    default:
        return false;
    }
}

std::string describe_fault(uint32_t code, uint32_t address, uint32_t data) {
    char text[160];
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
        // Only this case uses `data`. The longest text is this one, 62 characters, so `text` has
        // ample room. The casts match %X, which takes an unsigned int, whatever type uint32_t is.
        std::snprintf(text, sizeof text, "access violation at 0x%08X (reading or writing 0x%08X)",
                      unsigned(address), unsigned(data));
        break;
    case EXCEPTION_BREAKPOINT:
        std::snprintf(text, sizeof text, "breakpoint at 0x%08X", unsigned(address));
        break;
    case EXCEPTION_SINGLE_STEP:
        std::snprintf(text, sizeof text, "single-step trap at 0x%08X", unsigned(address));
        break;
    case EXCEPTION_STACK_OVERFLOW:
        std::snprintf(text, sizeof text, "stack overflow at 0x%08X", unsigned(address));
        break;
    default:
        // An integer division by zero at 0x10001234 reads "exception 0xC0000094 at 0x10001234".
        std::snprintf(text, sizeof text, "exception 0x%08X at 0x%08X", unsigned(code), unsigned(address));
        break;
    }
    return text;
}

// The same words, without allocating, for the fault handler of a thread
// that may have no stack or heap left to spare.
void describe_fault_into(char* text, size_t size, uint32_t code, uint32_t address, uint32_t data) {
    // Points at a literal, so naming the fault needs no storage; null marks a code without a name.
    const char* what = code == EXCEPTION_ACCESS_VIOLATION ? "access violation"
                       : code == EXCEPTION_BREAKPOINT     ? "breakpoint"
                       : code == EXCEPTION_SINGLE_STEP    ? "single-step trap"
                       : code == EXCEPTION_STACK_OVERFLOW ? "stack overflow"
                                                          : nullptr;
    // Tested first, since the last branch hands `what` to %s. Text longer than `size` is cut
    // short; the access violation's needs 100 bytes with its terminator.
    if (!what)
        std::snprintf(text, size, "a thread the module started faulted: exception 0x%08X at 0x%08X",
                      unsigned(code), unsigned(address));
    else if (code == EXCEPTION_ACCESS_VIOLATION)
        std::snprintf(text, size,
                      "a thread the module started faulted: access violation at 0x%08X (reading or "
                      "writing 0x%08X)",
                      unsigned(address), unsigned(data));
    else
        std::snprintf(text, size, "a thread the module started faulted: %s at 0x%08X", what,
                      unsigned(address));
}

}  // namespace panelhost
