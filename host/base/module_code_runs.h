// How many times module code may have run on the host's threads: bumped by
// the guard as each call into module code begins and ends. What the host
// found out about the process's pages while the count stood still (which
// of a module's pages are readable or writable) holds until it moves: only
// the module's code changes them. (A thread of the module's own can change
// them at any moment; no look ahead of a read stops that.)
#pragma once

#include <stdint.h>

namespace panelhost {

inline volatile uint32_t g_module_code_runs = 0;

inline void note_module_code_runs() { g_module_code_runs = g_module_code_runs + 1; }
inline uint32_t module_code_runs() { return g_module_code_runs; }

}  // namespace panelhost
