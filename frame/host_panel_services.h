// The host's panel-service table, as gauge modules call it.
//
// The host writes the table's address into the module's import entry 0x0F
// before it calls any gauge function. Entries are four-byte function
// pointers counted from 0; the ones gauges use are named here at their entry
// numbers, the rest are reserved slots a gauge never calls.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "gauge_records.h"

extern "C" {

struct PanelServices {
    void* reserved_0_23[24];
    void(HOST_CALL* element_list_query)(ElementHeader* root);                        // 24
    void(HOST_CALL* element_list_install)(ElementHeader* root, void* resources);     // 25
    void(HOST_CALL* element_list_initialize)(ElementHeader* root);                   // 26
    void(HOST_CALL* element_list_update)(ElementHeader* root);                       // 27
    void(HOST_CALL* element_list_generate)(ElementHeader* root, uint32_t phase);     // 28
    void(HOST_CALL* element_list_plot)(ElementHeader* root);                         // 29
    void* reserved_30;
    void(HOST_CALL* element_list_kill)(ElementHeader* root);                         // 31
    void(HOST_CALL* mouse_list_install)(MouseRect* list, GaugeHeader* gauge,
                                        const HostImageSize* size);                  // 32
    void(HOST_CALL* mouse_list_register)(MouseRect* list, GaugeHeader* gauge);       // 33
    void(HOST_CALL* mouse_list_unregister)(MouseRect* list, GaugeHeader* gauge);     // 34
    uint32_t(HOST_CALL* panel_window_toggle)(uint32_t window);                       // 35
    void(HOST_CALL* trigger_key_event)(uint32_t event, uint32_t value);              // 36
    void* reserved_37;
    void(HOST_CALL* initialize_var)(ModuleVar* var);                                 // 38
    void* reserved_39;
    void(HOST_CALL* lookup_var)(ModuleVar* var);                                     // 40
};

}  // extern "C"

// The number of entries up to the last one a gauge calls.
enum : uint32_t { kPanelServiceEntries = 41 };

#define SERVICE_ENTRY(field, entry) \
    static_assert(offsetof(PanelServices, field) == (entry) * 4, #field)
SERVICE_ENTRY(element_list_query, 24);
SERVICE_ENTRY(element_list_install, 25);
SERVICE_ENTRY(element_list_initialize, 26);
SERVICE_ENTRY(element_list_update, 27);
SERVICE_ENTRY(element_list_generate, 28);
SERVICE_ENTRY(element_list_plot, 29);
SERVICE_ENTRY(element_list_kill, 31);
SERVICE_ENTRY(mouse_list_install, 32);
SERVICE_ENTRY(mouse_list_register, 33);
SERVICE_ENTRY(mouse_list_unregister, 34);
SERVICE_ENTRY(panel_window_toggle, 35);
SERVICE_ENTRY(trigger_key_event, 36);
SERVICE_ENTRY(initialize_var, 38);
SERVICE_ENTRY(lookup_var, 40);
#undef SERVICE_ENTRY
static_assert(sizeof(PanelServices) == kPanelServiceEntries * 4, "service table");
