// The service table module code reaches the host through. It has
// kServiceTableEntries entries: the ones the host serves (a ServiceSet, made
// by the layer that serves them) and traps: an entry the host does not
// serve reports "service N is not provided" and fails the running call
// (call_guard.h).
//
// Every call site gets a copy of its own (ServiceTable), which its module's
// import entry points at: a module that writes over its table reaches
// neither the host's state nor another site's services.
#pragma once

#include <stdint.h>

#include <cstddef>
#include <memory>

namespace panelhost {

enum : uint32_t { kServiceTableEntries = 64 };

// Set in the entry number a trap of a table from an earlier call reports
// (trap_unwind): entry N of such a table reports N | kEarlierTable.
enum : uint32_t { kEarlierTable = 0x100 };

// One entry the host serves: its place in the table, its name (for what the
// host says of a call to it) and the host's entry point.
struct ServedEntry {
    uint32_t entry;
    const char* name;
    void* function;
};

// The host's table: the served entries in their places, traps in the rest,
// in a read-only page. Every call site's table is made from it and checked
// against it. `served` must outlive the set (it is named from there).
class ServiceSet {
public:
    ServiceSet(const ServedEntry* served, size_t count);
    ServiceSet(const ServiceSet&) = delete;
    ServiceSet& operator=(const ServiceSet&) = delete;

    void* const* entries() const { return entries_; }
    // Name of a served entry, or empty for a trap.
    const char* name(uint32_t entry) const;
    bool provided(uint32_t entry) const { return name(entry)[0] != 0; }

private:
    const ServedEntry* served_;
    size_t count_;
    void* const* entries_;
};

// A call site's copy of the table, moved between calls into module code: a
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

    // A table of `set`'s entries (the set outlives it). Null if the pages
    // cannot be had.
    static std::unique_ptr<ServiceTable> create(const ServiceSet& set);
    ~ServiceTable();
    ServiceTable(const ServiceTable&) = delete;
    ServiceTable& operator=(const ServiceTable&) = delete;

    // The table in use now, and the set it is made from.
    void* const* entries() const { return entries_; }
    const ServiceSet& set() const { return *set_; }

    // Points the module's import entry at this table (at load, and before
    // each call: several call sites of one module share the module's one
    // import entry). `field` is the entry's table word, writable module data.
    void bind(void** field) { field_ = field; rebind(); }
    // Before a call nested in another (a callback a service of the outer
    // call made): the table stays where the outer call has it.
    void rebind() const {
        if (field_ && *field_ != bound()) *field_ = const_cast<void**>(bound());
    }
    // Before an outermost call: the table moves to the next page of the ring.
    void move();

    // While the module's own start-up or shut-down runs, nothing is served:
    // the import entry points at a table whose every entry is a trap.
    void serve(bool on) { serving_ = on; }

    // Puts back every entry that differs from the set's; the changed entry
    // numbers go to changed[0..n) (at most `capacity` of them), the return
    // value is how many there were.
    uint32_t restore(uint32_t* changed, uint32_t capacity);
    // Whether every entry is the set's (what restore() would find nothing
    // to put back in).
    bool intact() const;

    // Whether `address` lies in the no-access pages around the tables.
    bool in_guard_pages(uint32_t address) const;

private:
    ServiceTable() = default;
    void* const* bound() const;
    const ServiceSet* set_ = nullptr;
    void* const* earlier_ = nullptr;  // earlier_table(), found once
    uint8_t* base_ = nullptr;  // first no-access page
    uint32_t current_ = 0;     // ring page in use
    void** entries_ = nullptr;
    void** field_ = nullptr;
    bool serving_ = true;
};

// A table whose every entry is a trap, in a read-only page.
void* const* trap_table();
// The same, for a table from an earlier call: its traps report entry N as
// N | kEarlierTable.
void* const* earlier_table();

}  // namespace panelhost
