// The gauge module frame: what every module shares.
//
// frame/gauge_frame.cpp, compiled into every module, holds the library
// entry, the module linkage record and import table (the two exports), and
// the seven gauge routines. Each routine hands the gauge's root element or
// mouse list to the matching panel service. A module supplies only its
// records and the few names below; its differences from the standard
// routines are data in its GaugeFrame record.
#pragma once

#include "gauge_records.h"
#include "host_panel_services.h"

// The order of the kill routine's two host calls.
enum class KillOrder : uint32_t {
    MouseFirst,     // mouse_list_unregister, then element_list_kill
    ElementsFirst,  // element_list_kill, then mouse_list_unregister
};

// A module's differences from the standard routines. A record names only
// its differences: a field left out is the standard one (no hook, and
// KillOrder::MouseFirst, which is zero).
struct GaugeFrame {
    // Runs in update, after element_list_update; null for none.
    void (*after_update)();
    // Runs in install, between element_list_install and mouse_list_install;
    // null for none.
    void (*after_element_install)();
    KillOrder kill_order;
};

// The standard routines: a module that differs in nothing defines
// `const GaugeFrame gauge_frame = kStandardGaugeFrame;`.
constexpr GaugeFrame kStandardGaugeFrame = {
    .after_update = nullptr,
    .after_element_install = nullptr,
    .kill_order = KillOrder::MouseFirst,
};

// The two rows that close a gauge's mouse list: the end of its parent
// region, then the end of the list. Each is empty but for its kind and its
// cursor, none.
constexpr MouseRect kEndOfParentRow = {
    .kind = kMouseEndParent, .x = 0, .y = 0, .width = 0, .height = 0, .cursor = kCursorNone,
    .help_id = 0, .flags = 0, .event_id = 0, .handler = nullptr, .data = 0,
};
constexpr MouseRect kEndOfListRow = {
    .kind = kMouseEnd, .x = 0, .y = 0, .width = 0, .height = 0, .cursor = kCursorNone,
    .help_id = 0, .flags = 0, .event_id = 0, .handler = nullptr, .data = 0,
};

// The number of entries of an array, for the counts a record gives the host
// (table rows and the like): taken from the array, never typed beside it.
template <typename T, size_t N>
constexpr size_t count_of(const T (&)[N]) {
    return N;
}

// What every module defines, once.
extern GaugeHeader gauge_header;
extern MouseRect gauge_mouse_list[];
extern const GaugeFrame gauge_frame;

// The seven gauge routines, in header order. A module's gauge header names
// them with GAUGE_ROUTINES so that the record stays a constant initialiser.
void HOST_CALL gauge_query();
void HOST_CALL gauge_install(void* resource_handle);
void HOST_CALL gauge_initialize();
void HOST_CALL gauge_update();
void HOST_CALL gauge_generate(uint32_t phase);
void HOST_CALL gauge_draw();
void HOST_CALL gauge_kill();

#define GAUGE_ROUTINES                                                   \
    {                                                                    \
        .query = gauge_query, .install = gauge_install,                  \
        .initialize = gauge_initialize, .update = gauge_update,          \
        .generate = gauge_generate, .draw = gauge_draw, .kill = gauge_kill, \
    }

// The host's service table, read afresh from the import table at every
// call: the host may rebind it.
const PanelServices* panel_services();

// The root element: the first entry of the gauge's element list.
inline ElementHeader* gauge_root() { return gauge_header.elements[0]; }
