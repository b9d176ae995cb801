// The floor of a call into module code: what any host that keeps module
// code from harming it must do around each call, written as plainly as it
// can be, so that the host's own path can be set beside it.
#pragma once

#include <stdint.h>

namespace panelbench {

// One call of `fn` (with the argument word `arg` if `has_arg`) with no more
// around it than the floor: an exception-handler frame on the thread's
// handler chain, the x87 control word and MXCSR saved before and put back
// after, the service table copied to a fresh page and the table it left
// filled (two 256-byte copies), and the table compared with the host's
// after the call (one 256-byte compare). `table` and `fresh` are the two
// 64-entry tables, `host` the host's entries; `stale` what a table left is
// filled with. Returns whether the table came back unchanged.
bool floor_call(void* fn, uint32_t has_arg, uint32_t arg, void** table, void** fresh, void* const* host, void* const* stale);

}  // namespace panelbench
