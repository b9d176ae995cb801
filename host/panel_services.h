// The host's panel-service table, the one every module's import entry 0x0F
// is pointed at. It has kServiceTableEntries entries: the ones gauges call
// are served by the host; every other one is a trap that reports
// "service N is not provided" and fails the running call.
#pragma once

#include <stdint.h>

#include "host_panel_services.h"

namespace panelhost {

enum : uint32_t { kServiceTableEntries = 64 };

// The table (kServiceTableEntries pointers; the first kPanelServiceEntries
// lay out as PanelServices).
void* const* service_table();
const PanelServices* panel_services();

// Name of a served entry, or empty for a trap.
const char* service_name(uint32_t entry);
bool service_provided(uint32_t entry);

}  // namespace panelhost
