// The panel-service table. Served entries route to the gauge instance whose
// module code is running (the guard around every call into a module names
// it); calls arrive one at a time on the host's thread. Each runs with the
// host's floating-point modes (HostFloatingPoint).
#include "panel_services.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "call_checks.h"
#include "call_guard.h"
#include "gauge_instance.h"
#include "text.h"

namespace panelhost {

namespace {

// Pointers are logged as 32-bit words. The cast compiles only where a pointer fits in uint32_t, so
// this code is tied to a 32-bit build.
template <class T>
uint32_t w(T* pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}

// Null outside a guarded call, so every service below tests it before touching the instance.
GaugeInstance* current() { return current_instance(); }

// The name is looked up from the entry number, so the number passed here must be the slot that
// make_table gives the service.
void log_call(GaugeInstance* g, uint32_t entry, std::vector<uint32_t> args, std::string meaning) {
    g->log().service(entry, service_name(entry), std::move(args), std::move(meaning));
}

// The service itself only logs; the element tree is handed to describe_element for the log text
// and to no other handler.
void HOST_CALL element_list_query(ElementHeader* root) {
    // Declared first and alive until the routine returns, so that the log text, too, is built in
    // the host's modes.
    const HostFloatingPoint host_modes;
    if (GaugeInstance* g = current()) log_call(g, 24, {w(root)}, g->describe_element(w(root)));
}

void HOST_CALL element_list_install(ElementHeader* root, void* resources) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    // Logged before the handler runs, so the call stands in the log ahead of anything the handler
    // adds. The other element and mouse list services that have a handler keep this order.
    log_call(g, 25, {w(root), w(resources)}, "root " + hex(w(root)) + ", resources " + hex(w(resources)));
    g->on_element_list_install(root, resources);
}

void HOST_CALL element_list_initialize(ElementHeader* root) {
    const HostFloatingPoint host_modes;
    if (GaugeInstance* g = current()) log_call(g, 26, {w(root)}, g->describe_element(w(root)));
}

void HOST_CALL element_list_update(ElementHeader* root) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    log_call(g, 27, {w(root)}, g->describe_element(w(root)));
    g->on_element_list_update(root);
}

// Drawing is the instance's painter's, when it has one.
void HOST_CALL element_list_generate(ElementHeader* root, uint32_t phase) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    log_call(g, 28, {w(root), phase}, "phase " + std::to_string(phase));
    g->on_element_list_generate(root, phase);
}

void HOST_CALL element_list_plot(ElementHeader* root) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    log_call(g, 29, {w(root)}, g->describe_element(w(root)));
    g->on_element_list_plot(root);
}

void HOST_CALL element_list_kill(ElementHeader* root) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    log_call(g, 31, {w(root)}, g->describe_element(w(root)));
    g->on_element_list_kill(root);
}

void HOST_CALL mouse_list_install(MouseRect* list, GaugeHeader* gauge, const HostImageSize* size) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    const std::string meaning = "list " + hex(w(list)) + ", " + g->describe_size(size);
    log_call(g, 32, {w(list), w(gauge), w(size)}, meaning);
    g->on_mouse_list_install(list, gauge, size);
}

void HOST_CALL mouse_list_register(MouseRect* list, GaugeHeader* gauge) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    log_call(g, 33, {w(list), w(gauge)}, "clicks on");
    g->on_mouse_list_register(list, gauge, true);
}

// Shares its handler with mouse_list_register; only the last argument, false here, tells them
// apart.
void HOST_CALL mouse_list_unregister(MouseRect* list, GaugeHeader* gauge) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    log_call(g, 34, {w(list), w(gauge)}, "clicks off");
    g->on_mouse_list_register(list, gauge, false);
}

// The toggle comes before the log entry, because the entry reports the result and the window's
// state after the change. With no current instance the module gets 0.
uint32_t HOST_CALL panel_window_toggle(uint32_t window) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return 0;
    const uint32_t result = g->model().toggle_window(window);
    log_call(g, 35, {window},
             "window " + std::to_string(window) + (g->model().window_open(window) ? " opened" : " closed") +
                 ", result " + std::to_string(result) + " (" + hex(result) + ")");
    return result;
}

void HOST_CALL trigger_key_event(uint32_t event, uint32_t value) {
    const HostFloatingPoint host_modes;
    GaugeInstance* g = current();
    if (!g) return;
    SimModel& model = g->model();
    model.send_event(event, value);
    // Read straight after send_event, while the last event in the model's list is the one just
    // sent; its effect ends the log line.
    const SimModel::Event& sent = model.events().back();
    std::string meaning = "event " + std::to_string(event);
    const std::string name = event_name(event);
    if (!name.empty()) meaning += " (" + name + ")";
    // A zero value is left out of the text but still stands among the logged argument words.
    if (value) meaning += " value " + std::to_string(value);
    meaning += ": " + sent.effect;
    log_call(g, 36, {event, value}, meaning);
}

// Not logged here: the variable goes straight to the instance, as in lookup_var.
void HOST_CALL initialize_var(ModuleVar* var) {
    const HostFloatingPoint host_modes;
    if (GaugeInstance* g = current()) g->on_initialize_var(var);
}

void HOST_CALL lookup_var(ModuleVar* var) {
    const HostFloatingPoint host_modes;
    if (GaugeInstance* g = current()) g->on_lookup_var(var);
}

// Entries the host does not provide. A trap cannot return: it does not know
// how many argument words its caller pushed.
template <uint32_t N>
void HOST_CALL trap() {
    // Each entry number has its own instantiation, so the trap knows which service was called
    // without reading anything from the caller's stack.
    trap_unwind(N);
}

// Holds nothing but the pointers, so sizeof(Table) is exactly the bytes module code indexes and
// the memcpy calls below copy.
struct Table {
    void* entries[kServiceTableEntries];
};

// Every slot starts as a trap and the served ones are then overwritten, so a slot not named here,
// such as 30 or 37, still traps with its own number. A service added here also needs its name in
// service_name, which service_provided relies on.
template <uint32_t... N>
Table make_table(std::integer_sequence<uint32_t, N...>) {
    Table table{{reinterpret_cast<void*>(&trap<N>)...}};
    table.entries[24] = reinterpret_cast<void*>(&element_list_query);
    table.entries[25] = reinterpret_cast<void*>(&element_list_install);
    table.entries[26] = reinterpret_cast<void*>(&element_list_initialize);
    table.entries[27] = reinterpret_cast<void*>(&element_list_update);
    table.entries[28] = reinterpret_cast<void*>(&element_list_generate);
    table.entries[29] = reinterpret_cast<void*>(&element_list_plot);
    table.entries[31] = reinterpret_cast<void*>(&element_list_kill);
    table.entries[32] = reinterpret_cast<void*>(&mouse_list_install);
    table.entries[33] = reinterpret_cast<void*>(&mouse_list_register);
    table.entries[34] = reinterpret_cast<void*>(&mouse_list_unregister);
    table.entries[35] = reinterpret_cast<void*>(&panel_window_toggle);
    table.entries[36] = reinterpret_cast<void*>(&trigger_key_event);
    table.entries[38] = reinterpret_cast<void*>(&initialize_var);
    table.entries[40] = reinterpret_cast<void*>(&lookup_var);
    return table;
}

constexpr uint32_t kPage = 4096;
// Both read_only_table and table_in place a whole table within a single page.
static_assert(sizeof(Table) <= kPage);

// A table in a page made read-only once it is filled: module code writing
// through a stale pointer faults instead of changing it.
const Table* read_only_table(const Table& filled) {
    void* page = VirtualAlloc(nullptr, kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    // Without a page of its own the table still works from the heap, but stays writable. Either
    // way it is kept until the process ends.
    if (!page) return new Table(filled);
    const Table* table = new (page) Table(filled);
    DWORD old = 0;
    VirtualProtect(page, kPage, PAGE_READONLY, &old);
    return table;
}

// The host's table.
const Table& table() {
    static const Table* t =
        read_only_table(make_table(std::make_integer_sequence<uint32_t, kServiceTableEntries>()));
    return *t;
}

// Unlike make_table, the served entries trap here too.
template <uint32_t... N>
Table make_trap_table(std::integer_sequence<uint32_t, N...>) {
    return Table{{reinterpret_cast<void*>(&trap<N>)...}};
}

// The flag travels in the trap's number: entry 36 (0x24) reports 0x124, so the guard can tell a
// call through an old table from one to a service that is not provided.
template <uint32_t... N>
Table make_earlier_table(std::integer_sequence<uint32_t, N...>) {
    return Table{{reinterpret_cast<void*>(&trap<N | kEarlierTable>)...}};
}

// Table i of the ring: pages alternate no-access and table, starting and
// ending with no-access.
uint8_t* ring_page(uint8_t* base, uint32_t i) { return base + (1 + 2 * i) * kPage; }
// The table ends exactly at the page's end, so an access just past its last entry lands in the
// no-access page that follows.
void** table_in(uint8_t* page) { return reinterpret_cast<void**>(page + kPage - sizeof(Table)); }
bool open_page(uint8_t* page) {
    DWORD old = 0;
    return VirtualProtect(page, kPage, PAGE_READWRITE, &old) != 0;
}

}  // namespace

void* const* service_table() { return table().entries; }

void* const* trap_table() {
    static const Table* t =
        read_only_table(make_trap_table(std::make_integer_sequence<uint32_t, kServiceTableEntries>()));
    return t->entries;
}

void* const* earlier_table() {
    static const Table* t =
        read_only_table(make_earlier_table(std::make_integer_sequence<uint32_t, kServiceTableEntries>()));
    return t->entries;
}

// Builds the ring: one reservation, all no-access, in which only the table pages are opened. The
// first table gets the host's entries, the rest the earlier-call traps. Returns null if memory or
// a page's protection cannot be had, after releasing the whole range.
std::unique_ptr<ServiceTable> ServiceTable::create() {
    constexpr uint32_t pages = 2 * kTablePages + 1;
    auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    if (!base) return nullptr;
    for (uint32_t i = 0; i < kTablePages; ++i) {
        if (!open_page(ring_page(base, i))) {
            VirtualFree(base, 0, MEM_RELEASE);
            return nullptr;
        }
        std::memcpy(table_in(ring_page(base, i)), i ? earlier_table() : table().entries, sizeof(Table));
    }
    std::unique_ptr<ServiceTable> t(new ServiceTable);
    // From here the object owns the range and its destructor releases it.
    t->base_ = base;
    t->entries_ = table_in(ring_page(base, 0));
    return t;
}

// The module's import entry is left alone: the module may be unloaded by
// now, and another gauge of it rebinds the entry before its next call.
ServiceTable::~ServiceTable() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

// While not serving, the module is given the shared table in which every entry traps, and the ring
// is left as it is.
void* const* ServiceTable::bound() const { return serving_ ? entries_ : trap_table(); }

// The table left is sound (restore() ran after the call that used it); it
// gets the earlier-call traps, the next one the host's entries.
void ServiceTable::move() {
    if (serving_) {
        // A table pointer the module kept from before the move now reaches traps that carry
        // kEarlierTable.
        std::memcpy(entries_, earlier_table(), sizeof(Table));
        // The ring wraps, so a page left now becomes the live table again after kTablePages moves;
        // until then calls through it trap.
        current_ = (current_ + 1) % kTablePages;
        entries_ = table_in(ring_page(base_, current_));
        std::memcpy(entries_, table().entries, sizeof(Table));
    }
    rebind();
}

// Puts the live table back to the host's entries and returns how many differed. The count can
// exceed `capacity`: with entries 24, 30 and 36 overwritten and room for two, `changed` gets 24
// and 30, all three are repaired and 3 is returned.
uint32_t ServiceTable::restore(uint32_t* changed, uint32_t capacity) {
    const Table& host = table();
    // A word-wise difference first: this runs after every module call.
    uint32_t difference = 0;
    // XOR is zero only for equal words and OR keeps any set bit, so one test after the loop covers
    // the whole table.
    for (uint32_t i = 0; i < kServiceTableEntries; ++i)
        difference |= reinterpret_cast<uint32_t>(entries_[i]) ^ reinterpret_cast<uint32_t>(host.entries[i]);
    if (!difference) return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < kServiceTableEntries; ++i) {
        if (entries_[i] == host.entries[i]) continue;
        if (count < capacity) changed[count] = i;
        ++count;
        entries_[i] = host.entries[i];
    }
    return count;
}

// Tells whether an address lies in one of the ring's no-access pages, which have even numbers.
// With the base at 0x10000, 0x11ffc is in page 1, a table, and gives false; 0x12000 starts page 2
// and gives true.
bool ServiceTable::in_guard_pages(uint32_t address) const {
    // An address below the base wraps round to a huge unsigned offset, which the range test then
    // rejects.
    const uint32_t offset = address - reinterpret_cast<uint32_t>(base_);
    return offset < (2 * kTablePages + 1) * kPage && (offset / kPage) % 2 == 0;
}

// The same slots seen as a struct, so the members of PanelServices must match the table's entries
// in order and size.
const PanelServices* panel_services() {
    return reinterpret_cast<const PanelServices*>(table().entries);
}

// Gives an empty string, not null, for an entry without a service, so callers can read its first
// character unchecked.
const char* service_name(uint32_t entry) {
    switch (entry) {
    case 24: return "element_list_query";
    case 25: return "element_list_install";
    case 26: return "element_list_initialize";
    case 27: return "element_list_update";
    case 28: return "element_list_generate";
    case 29: return "element_list_plot";
    case 31: return "element_list_kill";
    case 32: return "mouse_list_install";
    case 33: return "mouse_list_register";
    case 34: return "mouse_list_unregister";
    case 35: return "panel_window_toggle";
    case 36: return "trigger_key_event";
    case 38: return "initialize_var";
    case 40: return "lookup_var";
    default: return "";
    }
}

// Decided by the names, not by the table's pointers: a served slot without a name would count as
// not provided.
bool service_provided(uint32_t entry) { return service_name(entry)[0] != 0; }

}  // namespace panelhost
