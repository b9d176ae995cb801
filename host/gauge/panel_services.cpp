// The panel-service table, made from one table of the entries the host
// serves (kServices): each row's entry number comes from the field's place in
// PanelServices, its name is the field's, and the row says how the call is
// logged and what the host does. Served entries route to the gauge instance
// whose module code is running (the guard around every call into a module
// makes it the current call site); calls arrive one at a time on the host's thread (one from
// another thread, outside any call, is refused). Each runs with
// the host's floating-point modes (HostFloatingPoint).
#include "panel_services.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>
#include <vector>

#include "call_checks.h"
#include "call_guard.h"
#include "call_site.h"
#include "gauge_instance.h"
#include "text.h"

namespace panelhost {

namespace {

template <class T>
uint32_t word(T* pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}
uint32_t word(uint32_t value) { return value; }

// One call of a served entry as its row's functions see it: the gauge whose
// module called, the call (entry, name, argument words) and, once the host
// has acted, the result word handed back.
struct Served {
    GaugeInstance& g;
    const ServiceCall& call;
    uint32_t result = 0;
    template <class T>
    T* pointer(size_t i) const {
        return reinterpret_cast<T*>(call.args[i]);
    }
    uint32_t arg(size_t i) const { return call.args[i]; }
};

// --- What the log says of each call ---------------------------------------------

std::string root_meaning(const Served& s) { return s.g.elements().describe_element(s.arg(0)); }
std::string install_meaning(const Served& s) { return "root " + hex(s.arg(0)) + ", resources " + hex(s.arg(1)); }
std::string phase_meaning(const Served& s) { return "phase " + std::to_string(s.arg(1)); }
std::string mouse_list_meaning(const Served& s) {
    return "list " + hex(s.arg(0)) + ", " + s.g.elements().describe_size(s.pointer<const HostImageSize>(2));
}
std::string clicks_on_meaning(const Served&) { return "clicks on"; }
std::string clicks_off_meaning(const Served&) { return "clicks off"; }
std::string window_meaning(const Served& s) {
    const uint32_t window = s.arg(0);
    return "window " + std::to_string(window) + (s.g.model().window_open(window) ? " opened" : " closed") +
           ", result " + std::to_string(s.result) + " (" + hex(s.result) + ")";
}
std::string event_meaning(const Served& s) {
    const uint32_t event = s.arg(0), value = s.arg(1);
    std::string meaning = "event " + std::to_string(event);
    const std::string name = event_name(event);
    if (!name.empty()) meaning += " (" + name + ")";
    if (value) meaning += " value " + std::to_string(value);
    return meaning + ": " + s.g.model().events().back().effect;
}

// --- What the host does for each call -------------------------------------------

void install_elements(Served& s) { s.g.elements().install(s.pointer<ElementHeader>(0), s.pointer<void>(1)); }
void update_elements(Served& s) { s.g.elements().update(s.pointer<ElementHeader>(0)); }
// Drawing is the instance's painter's, when it has one.
void generate_elements(Served& s) { s.g.elements().generate(s.pointer<ElementHeader>(0), s.arg(1)); }
void plot_elements(Served& s) { s.g.elements().plot(s.pointer<ElementHeader>(0)); }
void kill_elements(Served& s) { s.g.elements().kill(s.pointer<ElementHeader>(0)); }
void install_mouse_list(Served& s) {
    s.g.mouse().install(s.pointer<MouseRect>(0), s.pointer<GaugeHeader>(1), s.pointer<const HostImageSize>(2));
}
void register_mouse_list(Served& s) {
    s.g.mouse().register_list(s.pointer<MouseRect>(0), s.pointer<GaugeHeader>(1), true);
}
void unregister_mouse_list(Served& s) {
    s.g.mouse().register_list(s.pointer<MouseRect>(0), s.pointer<GaugeHeader>(1), false);
}
void toggle_window(Served& s) { s.result = s.g.model().toggle_window(s.arg(0)); }
void send_event(Served& s) { s.g.model().send_event(s.arg(0), s.arg(1)); }
// The variable's own checks decide what the log says, so these log it.
void prepare_var(Served& s) { s.g.vars().initialize(s.call, s.pointer<ModuleVar>(0)); }
void look_up_var(Served& s) { s.g.vars().look_up(s.call, s.pointer<ModuleVar>(0)); }

// --- The table --------------------------------------------------------------------

enum class Logged { Before, After, ByAction };

struct ServiceRow {
    uint32_t entry;     // the field's place in PanelServices
    const char* name;   // the field's name
    void* function;     // the host's entry point, of the field's type
    std::string (*meaning)(const Served&);  // null: the action logs the call
    void (*action)(Served&);                // null: the call is only logged
    Logged logged;      // Before the action, or After it (the meaning tells its outcome)
};

uint32_t serve(uint32_t entry, const uint32_t* words, size_t count, uint32_t caller);

// The host's entry point for service entry E, of the type of its field:
// its argument words go to the entry's row.
template <uint32_t E, class R, class... A>
R HOST_CALL served_entry(A... args) {
    static_assert(sizeof...(A) <= ServiceCall::kMaxArgs);
    const HostFloatingPoint host_modes;
    const uint32_t words[sizeof...(A) + 1] = {word(args)..., 0};
    const uint32_t result =
        serve(E, words, sizeof...(A), reinterpret_cast<uint32_t>(__builtin_return_address(0)));
    if constexpr (!std::is_void_v<R>) return R(result);
}

template <uint32_t E, class R, class... A>
void* entry_point(R(HOST_CALL*)(A...)) {
    return reinterpret_cast<void*>(&served_entry<E, R, A...>);
}

#define SERVICE_ENTRY_OF(field) uint32_t(offsetof(PanelServices, field) / sizeof(void*))
#define SERVICE(field, meaning, action, logged)                                                               \
    ServiceRow {                                                                                              \
        SERVICE_ENTRY_OF(field), #field,                                                                      \
            entry_point<SERVICE_ENTRY_OF(field)>(decltype(PanelServices::field){}), meaning, action, logged \
    }

// Every entry the host serves; the rest of the table is traps.
const ServiceRow kServices[] = {
    SERVICE(element_list_query, root_meaning, nullptr, Logged::Before),
    SERVICE(element_list_install, install_meaning, install_elements, Logged::Before),
    SERVICE(element_list_initialize, root_meaning, nullptr, Logged::Before),
    SERVICE(element_list_update, root_meaning, update_elements, Logged::Before),
    SERVICE(element_list_generate, phase_meaning, generate_elements, Logged::Before),
    SERVICE(element_list_plot, root_meaning, plot_elements, Logged::Before),
    SERVICE(element_list_kill, root_meaning, kill_elements, Logged::Before),
    SERVICE(mouse_list_install, mouse_list_meaning, install_mouse_list, Logged::Before),
    SERVICE(mouse_list_register, clicks_on_meaning, register_mouse_list, Logged::Before),
    SERVICE(mouse_list_unregister, clicks_off_meaning, unregister_mouse_list, Logged::Before),
    SERVICE(panel_window_toggle, window_meaning, toggle_window, Logged::After),
    SERVICE(trigger_key_event, event_meaning, send_event, Logged::After),
    SERVICE(initialize_var, nullptr, prepare_var, Logged::ByAction),
    SERVICE(lookup_var, nullptr, look_up_var, Logged::ByAction),
};
#undef SERVICE
#undef SERVICE_ENTRY_OF

const ServiceRow* find_service(uint32_t entry) {
    for (const ServiceRow& row : kServices)
        if (row.entry == entry) return &row;
    return nullptr;
}

// The gauge whose module code is running on this thread, or null. Every
// call site whose table is made from the host's set is a gauge: no other
// makes one.
GaugeInstance* running_gauge() {
    CallSite* site = current_call_site();
    if (!site || !site->services() || &site->services()->set() != &host_services()) return nullptr;
    return static_cast<GaugeInstance*>(site);
}

// Served entries route to the gauge whose module code is running on this
// thread; outside any gauge's call they do nothing and return 0, and a
// module that called one from there is told (refuse_service_outside_call).
// The call is decoded for the log only when the gauge's log keeps service
// calls.
uint32_t serve(uint32_t entry, const uint32_t* words, size_t count, uint32_t caller) {
    GaugeInstance* g = running_gauge();
    const ServiceRow* row = find_service(entry);
    if (!g) refuse_service_outside_call(entry, caller);
    if (!g || !row) return 0;
    ServiceCall call{row->entry, row->name, {}, uint32_t(count)};
    std::memcpy(call.args, words, count * sizeof *words);
    Served s{*g, call};
    const bool logged = row->logged != Logged::ByAction && g->log().service_calls();
    auto log = [&] { g->log().service(call.entry, call.name, call.arg_words(), row->meaning(s)); };
    if (logged && row->logged == Logged::Before) log();
    if (row->action) row->action(s);
    if (logged && row->logged == Logged::After) log();
    return s.result;
}

}  // namespace

const ServiceSet& host_services() {
    static const std::vector<ServedEntry> served = [] {
        std::vector<ServedEntry> entries;
        for (const ServiceRow& row : kServices) entries.push_back({row.entry, row.name, row.function});
        return entries;
    }();
    static const ServiceSet* set = [] {
        static const ServiceSet made(served.data(), served.size());
        set_named_services(&made);
        return &made;
    }();
    return *set;
}

void* const* service_table() { return host_services().entries(); }

const PanelServices* panel_services() { return reinterpret_cast<const PanelServices*>(service_table()); }

const char* service_name(uint32_t entry) {
    const ServiceRow* row = find_service(entry);
    return row ? row->name : "";
}

bool service_provided(uint32_t entry) { return service_name(entry)[0] != 0; }

}  // namespace panelhost
