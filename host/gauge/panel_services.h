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

// One gauge's copy of the table, moved between calls into module code: a
// ring of kTablePages tables, each in a page of its own that it ends with,
// between no-access pages (a module writing past its table's end faults at
// once). Before each outermost call the table moves to the next page of the
// ring and the module's import entry is pointed at it; the table left is
// filled with traps that report a call through a table from an earlier
// call, so a module that kept the table's address fails at once. Modules
// may write over the entries themselves: restore() finds and undoes that
// after each call.
class ServiceTable {
public:
    enum : uint32_t { kTablePages = 4 };

    // Null if the pages cannot be had.
    static std::unique_ptr<ServiceTable> create();
    ~ServiceTable();
    ServiceTable(const ServiceTable&) = delete;
    ServiceTable& operator=(const ServiceTable&) = delete;

    // The table in use now.
    void* const* entries() const { return entries_; }

    // Points the module's import entry at this table (at load, and before
    // each call: several gauges of one module share the module's one import
    // entry). `field` is the entry's table word, writable module data.
    void bind(void** field) { field_ = field; rebind(); }
    // Before a call nested in another (a value callback the update routine's
    // element_list_update made): the table stays where the outer call has it.
    void rebind() const {
        if (field_ && *field_ != bound()) *field_ = const_cast<void**>(bound());
    }
    // Before an outermost call: the table moves to the next page of the ring.
    void move();

    // While module init or deinit runs, no gauge is running: the import
    // entry points at a table whose every entry is a trap.
    void serve(bool on) { serving_ = on; }

    // Puts back every entry that differs from the host's table; the
    // changed entry numbers go to changed[0..n) (at most `capacity` of
    // them), the return value is how many there were.
    uint32_t restore(uint32_t* changed, uint32_t capacity);

    // Whether `address` lies in the no-access pages around the tables.
    bool in_guard_pages(uint32_t address) const;

private:
    ServiceTable() = default;
    void* const* bound() const;
    uint8_t* base_ = nullptr;  // first no-access page
    uint32_t current_ = 0;     // ring page in use
    void** entries_ = nullptr;
    void** field_ = nullptr;
    bool serving_ = true;
};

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

// A table whose every entry is a trap, in a read-only page.
void* const* trap_table();
// The same, for a table from an earlier call: its traps report entry N as
// N | kEarlierTable (call_guard.h).
void* const* earlier_table();

// Name of a served entry, or empty for a trap.
const char* service_name(uint32_t entry);
bool service_provided(uint32_t entry);

}  // namespace panelhost
