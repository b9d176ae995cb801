// This process's memory as Wine counts it: the private commit is in the
// page-file usage (Wine leaves PrivateUsage 0), the working set as Windows
// has it. One reading for the run child's status block, the live window's
// report and the bench.
#pragma once

#include <stdint.h>

namespace panelhost {

struct ProcessMemory {
    bool known = false;  // false: the system would not say (GetLastError tells why)
    uint64_t private_bytes = 0, peak_private_bytes = 0, working_set = 0;
};

ProcessMemory own_process_memory();

}  // namespace panelhost
