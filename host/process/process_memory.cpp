/*
 * Asks Windows for the current process's counters and copies three of them into a ProcessMemory;
 * if the call fails, known stays false and the sizes zero.
 */
#include "process_memory.h"

#include <windows.h>

#include <psapi.h>

namespace panelhost {

ProcessMemory own_process_memory() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    ProcessMemory m;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) return m;
    m.known = true;
    m.private_bytes = counters.PagefileUsage;
    m.peak_private_bytes = counters.PeakPagefileUsage;
    m.working_set = counters.WorkingSetSize;
    return m;
}

}  // namespace panelhost
