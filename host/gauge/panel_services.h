// The host's panel-service table: the entries the host serves, one table in
// panel_services.cpp naming them by their PanelServices field, made into a
// ServiceSet (service_table.h); every other entry is a trap that reports
// "service N is not provided" and fails the running call.
//
// Every gauge gets a ServiceTable of its own made from it, which its
// module's import entry 0x0F points at.
#pragma once

#include <stdint.h>

#include <vector>

#include "host_panel_services.h"
#include "service_table.h"

namespace panelhost {

// The host's own set (the first kPanelServiceEntries entries lay out as
// PanelServices), the master every gauge's table is made from and checked
// against. Made on first use; the guard names entries by it.
const ServiceSet& host_services();
void* const* service_table();
const PanelServices* panel_services();

// One call of a served entry, as the log records it. Held without the heap:
// it is made for every call, logged or not.
struct ServiceCall {
    enum : uint32_t { kMaxArgs = 4 };
    uint32_t entry;            // its place in the table
    const char* name;          // the PanelServices field's name
    uint32_t args[kMaxArgs];   // the argument words, in order: args[0..count)
    uint32_t count;
    std::vector<uint32_t> arg_words() const { return std::vector<uint32_t>(args, args + count); }
};

// Name of a served entry, or empty for a trap.
const char* service_name(uint32_t entry);
bool service_provided(uint32_t entry);

}  // namespace panelhost
