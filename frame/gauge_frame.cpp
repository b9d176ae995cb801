// The frame every gauge module carries: library entry, the two exports and
// the seven gauge routines. The routines keep no state; each forwards the
// gauge's root element or mouse list to the host.
#include "gauge_frame.h"

#include <windows.h>

extern "C" {

// The library's entry point itself (cmake/gauge_module.cmake links no C run
// time around it): the gauge needs nothing at load or unload, so every
// reason is answered TRUE and nothing is touched.
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

static void HOST_CALL module_init() {}
static void HOST_CALL module_deinit() {}

// The host writes its service table into the first entry before it calls
// any gauge function.
__declspec(dllexport) ImportTableRecord ImportTable = {
    .services = {.id = kServiceImportId, .table = nullptr},
    .end = {.id = 0, .table = nullptr},
};

__declspec(dllexport) ModuleLinkage Linkage = {
    .module_id = kModuleIdentifier,
    .init = module_init,
    .deinit = module_deinit,
    .reserved = {0, 0, 0},
    .gauges = {&gauge_header, nullptr},
};

}  // extern "C"

const PanelServices* panel_services() {
    // volatile: never cached across calls, the host owns this word.
    return static_cast<const PanelServices*>(
        *static_cast<void* volatile*>(&ImportTable.services.table));
}

// Called by the host to query the gauge.
void HOST_CALL gauge_query() { panel_services()->element_list_query(gauge_root()); }

// Called once before the gauge is shown: the host loads the bitmaps, then
// the mouse list is scaled to the root image's loaded size and registered.
void HOST_CALL gauge_install(void* resource_handle) {
    ElementHeader* root = gauge_root();
    panel_services()->element_list_install(root, resource_handle);
    if (gauge_frame.after_element_install) gauge_frame.after_element_install();
    // The root is a static image element: its first host word is the loaded
    // image record, whose size starts at the record's second word.
    const uint32_t* image =
        reinterpret_cast<const uint32_t*>(reinterpret_cast<StaticImageElement*>(root)->host[0]);
    panel_services()->mouse_list_install(gauge_mouse_list, &gauge_header,
                                         reinterpret_cast<const HostImageSize*>(image + 1));
    panel_services()->mouse_list_register(gauge_mouse_list, &gauge_header);
}

void HOST_CALL gauge_initialize() { panel_services()->element_list_initialize(gauge_root()); }

// Called every frame: the host refreshes the elements' variables and calls
// their value callbacks; then the gauge's own look-ups, if it has any.
void HOST_CALL gauge_update() {
    panel_services()->element_list_update(gauge_root());
    if (gauge_frame.after_update) gauge_frame.after_update();
}

void HOST_CALL gauge_generate(uint32_t phase) {
    panel_services()->element_list_generate(gauge_root(), phase);
}

void HOST_CALL gauge_draw() { panel_services()->element_list_plot(gauge_root()); }

void HOST_CALL gauge_kill() {
    if (gauge_frame.kill_order == KillOrder::ElementsFirst) {
        panel_services()->element_list_kill(gauge_root());
        panel_services()->mouse_list_unregister(gauge_mouse_list, &gauge_header);
    } else {
        panel_services()->mouse_list_unregister(gauge_mouse_list, &gauge_header);
        panel_services()->element_list_kill(gauge_root());
    }
}
