// The host's panel-service table. It has kServiceTableEntries entries: the
// ones gauges call are served by the host (one table in panel_services.cpp
// names them by their PanelServices field); every other one is a trap that
// reports "service N is not provided" and fails the running call.
//
// Every gauge gets a copy of its own (ServiceTable), which its module's
// import entry 0x0F points at: a module that writes over its table reaches
// neither the host's state nor another gauge's services.
#pragma once

#include <stdint.h>

#include <memory>
#include <vector>

#include "host_panel_services.h"

namespace panelhost {

enum : uint32_t { kServiceTableEntries = 64 };

// The host's own table (kServiceTableEntries pointers; the first
// kPanelServiceEntries lay out as PanelServices), the master every gauge's
// copy is made from and checked against. It lies in a read-only page.
void* const* service_table();
const PanelServices* panel_services();

// One gauge's copy of the table, in a page of its own between two
// no-access pages; the table ends where the page does, so a module writing
// past its end faults at once. Modules may write over the entries
// themselves: restore() finds and undoes that after each call.
class ServiceTable {
public:
    // Null if the pages cannot be had.
    static std::unique_ptr<ServiceTable> create();
    ~ServiceTable();
    ServiceTable(const ServiceTable&) = delete;
    ServiceTable& operator=(const ServiceTable&) = delete;

    void* const* entries() const { return entries_; }

    // Points the module's import entry at this table (at load, and before
    // each call: several gauges of one module share the module's one import
    // entry). `field` is the entry's table word, writable module data.
    void bind(void** field) { field_ = field; rebind(); }
    void rebind() const {
        if (field_ && *field_ != entries_) *field_ = entries_;
    }

    // Puts back every entry that differs from the host's table; the
    // changed entry numbers go to changed[0..n) (at most `capacity` of
    // them), the return value is how many there were.
    uint32_t restore(uint32_t* changed, uint32_t capacity);

    // Whether `address` lies in the no-access pages around the table.
    bool in_guard_pages(uint32_t address) const;

private:
    ServiceTable() = default;
    uint8_t* base_ = nullptr;  // first no-access page
    void** entries_ = nullptr;
    void** field_ = nullptr;
};

// One call of a served entry, as the log records it.
struct ServiceCall {
    uint32_t entry;              // its place in the table
    const char* name;            // the PanelServices field's name
    std::vector<uint32_t> args;  // the argument words, in order
};

// Name of a served entry, or empty for a trap.
const char* service_name(uint32_t entry);
bool service_provided(uint32_t entry);

}  // namespace panelhost
