// A small stand-in gauge module with one deliberate defect per build, for
// the panel host's tests. It is not one of the product's gauges: it writes
// its records by hand (no shared frame), and each build variant breaks one
// thing the host must notice and report (see tests/CMakeLists.txt):
//   BROKEN_NO_LINKAGE, BROKEN_NO_IMPORT_TABLE   an export missing
//   BROKEN_MODULE_ID, BROKEN_IMPORT_ID,
//   BROKEN_VERSION                              a wrong identifier or version
//   BROKEN_INSTALL_CALLS=<entry>                install calls a service the host does not provide
//   BROKEN_CLICK_CALLS=<entry>                  so does the mouse handler
//   BROKEN_UPDATE_FAULTS                        update writes through a null pointer
//   BROKEN_ROOT_BITMAP=<id>                     the root names a bitmap the module lacks
#include <windows.h>

#include "gauge_records.h"
#include "host_panel_services.h"

#ifndef BROKEN_MODULE_ID
#define BROKEN_MODULE_ID kModuleIdentifier
#endif
#ifndef BROKEN_IMPORT_ID
#define BROKEN_IMPORT_ID kServiceImportId
#endif
#ifndef BROKEN_VERSION
#define BROKEN_VERSION kGaugeHeaderVersion
#endif
#ifndef BROKEN_ROOT_BITMAP
#define BROKEN_ROOT_BITMAP kBitmapBackground
#endif

extern "C" {
extern ImportTableRecord ImportTable;
}

namespace {

void* const* services() { return static_cast<void* const*>(*static_cast<void* volatile*>(&ImportTable.services.table)); }
const PanelServices* panel() { return reinterpret_cast<const PanelServices*>(services()); }

// Calls a table entry the host does not provide, with three argument words.
[[maybe_unused]] void call_missing_service(uint32_t entry) {
    reinterpret_cast<void(HOST_CALL*)(uint32_t, uint32_t, uint32_t)>(services()[entry])(1, 2, 3);
}

extern GaugeHeader header;
extern MouseRect mouse_list[];

StaticImageElement background = {
    .header = {.kind = kElementStaticImage, .resource = BROKEN_ROOT_BITMAP, .gauge = &header},
};
ElementHeader* const elements[] = {&background.header, nullptr};

ElementHeader* root() { return &background.header; }

void HOST_CALL query() { panel()->element_list_query(root()); }
void HOST_CALL install(void* resources) {
#ifdef BROKEN_INSTALL_CALLS
    call_missing_service(BROKEN_INSTALL_CALLS);
#endif
    panel()->element_list_install(root(), resources);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(background.host[0]);
    panel()->mouse_list_install(mouse_list, &header, reinterpret_cast<const HostImageSize*>(image + 1));
    panel()->mouse_list_register(mouse_list, &header);
}
void HOST_CALL initialize() { panel()->element_list_initialize(root()); }
void HOST_CALL update() {
    panel()->element_list_update(root());
#ifdef BROKEN_UPDATE_FAULTS
    *static_cast<volatile int*>(nullptr) = 1;
#endif
}
void HOST_CALL generate(uint32_t phase) { panel()->element_list_generate(root(), phase); }
void HOST_CALL draw() { panel()->element_list_plot(root()); }
void HOST_CALL kill() {
    panel()->mouse_list_unregister(mouse_list, &header);
    panel()->element_list_kill(root());
}

int32_t HOST_CALL click(MousePoint*, uint32_t) {
#ifdef BROKEN_CLICK_CALLS
    call_missing_service(BROKEN_CLICK_CALLS);
#endif
    panel()->trigger_key_event(65928, 0);
    return 7;
}

GaugeHeader header = {
    .version = BROKEN_VERSION,
    .name = "broken",
    .elements = elements,
    .routines = {.query = query, .install = install, .initialize = initialize, .update = update,
                 .generate = generate, .draw = draw, .kill = kill},
    .width_mm = 10,
};

MouseRect mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .width = 20, .height = 20, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = click},
    {.kind = kMouseEndParent, .cursor = kCursorNone},
    {.kind = kMouseEnd, .cursor = kCursorNone},
};

void HOST_CALL module_init() {}
void HOST_CALL module_deinit() {}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

#ifndef BROKEN_NO_IMPORT_TABLE
__declspec(dllexport)
#endif
ImportTableRecord ImportTable = {
    .services = {.id = BROKEN_IMPORT_ID, .table = nullptr},
    .end = {.id = 0, .table = nullptr},
};

#ifndef BROKEN_NO_LINKAGE
__declspec(dllexport)
#endif
ModuleLinkage Linkage = {
    .module_id = BROKEN_MODULE_ID,
    .init = module_init,
    .deinit = module_deinit,
    .reserved = {0, 0, 0},
    .gauges = {&header, nullptr},
};

}  // extern "C"
