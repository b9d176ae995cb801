// A small gauge built many times over, each build with one deliberate defect
// for the panel host and the module checker to find (the compile definition
// names it, tests/defective/CMakeLists.txt lists them), and once with none.
// The gauge: a background, a two-picture icon and a needle with a three-row
// table, two click regions side by side; the left one sends the right
// magneto's event and returns 0, the right one sends the left magneto's and
// returns 7.
//
// Not a gauge of ours: it carries its own exports and routines instead of
// the frame's, so that each defect can be built in. The defects:
//   DEFECT_NO_LINKAGE_EXPORT, DEFECT_NO_IMPORT_TABLE_EXPORT   an export missing
//   DEFECT_DECORATED_LINKAGE         Linkage exported under its decorated name
//   DEFECT_MODULE_ID=<id>, DEFECT_IMPORT_ID=<id>, DEFECT_VERSION=<n>
//                                    one wrong identifier or version
//   DEFECT_WRONG_IDENTIFIERS         all three wrong at once
//   DEFECT_UNTERMINATED_ELEMENT_LIST, DEFECT_ELEMENT_CYCLE, DEFECT_POINTER_OUTSIDE,
//   DEFECT_UNTERMINATED_MOUSE_LIST   a record the host must not follow
//   DEFECT_MISSING_BITMAP, DEFECT_BITMAP_FORMAT   the icon's picture 1 (the .rc)
//   DEFECT_INSTALL_CALLS=<entry>     install calls a service the host does not provide
//   DEFECT_CLICK_CALLS=<entry>       so does the left click region's handler
//   DEFECT_UPDATE_FAULTS             update writes through a null pointer
//   DEFECT_VAR_OWN_PAGE              (sound) update looks up a variable in a page of its own
//   DEFECT_CRASH_IN_UPDATE           update recurses until the stack runs out
//   DEFECT_HANG_IN_CLICK             the left click region's handler never returns
//   DEFECT_STARTUP_FAULTS, DEFECT_STARTUP_REFUSES   the library's start-up
//   DEFECT_EQUAL_TABLE_VALUES        the needle table's last two rows hold the same value
//   DEFECT_NO_PICTURES               the icon's picture count is 0
//   DEFECT_LAST_HOST_WORD            the gauge header's last host field (word 22) is set
//   DEFECT_IMPORT_END_POINTER        the import table's closing entry has a pointer
//   DEFECT_CLICK_BOXES_PAST          each click box 1 px past the 42 x 44 background:
//                                    the left one at the bottom, the right one at the right
//   DEFECT_NAME_LINE_BREAK, DEFECT_NAME_CONTROL_BYTE   a byte in the gauge's name
//                                    that is no printable text
//   DEFECT_NAME_TOO_LONG             a name of 300 characters, with its zero byte
//   DEFECT_NAME_UNTERMINATED         a name whose last byte is its section's last
//   DEFECT_FORGED_NAME               (sound) a gauge name with line breaks and the
//                                    checker's old report lines in it
#include <windows.h>

#include "gauge_records.h"
#include "host_panel_services.h"

extern "C" {

#if defined(DEFECT_STARTUP_FAULTS)
// The library's start-up writes to address 0x10 as it is loaded.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        volatile int* volatile nowhere = reinterpret_cast<volatile int*>(0x10);
        *nowhere = 1;
    }
    return TRUE;
}
#elif defined(DEFECT_STARTUP_REFUSES)
// The library's start-up refuses to load.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_PROCESS_ATTACH; }
#elif defined(DEFECT_THREAD_ATTACH_REFUSES)
// The library loads, but refuses a new thread.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_THREAD_ATTACH; }
#elif defined(DEFECT_THREAD_DETACH_REFUSES)
// The library loads, but refuses a thread that goes.
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) { return reason != DLL_THREAD_DETACH; }
#else
BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }
#endif

}  // extern "C"

namespace {

#if defined(DEFECT_WRONG_IDENTIFIERS)
#define DEFECT_MODULE_ID 0x12
#define DEFECT_IMPORT_ID 0x10
#define DEFECT_VERSION 600
#endif
#if defined(DEFECT_MODULE_ID)
constexpr uint32_t kModuleId = DEFECT_MODULE_ID;
#else
constexpr uint32_t kModuleId = kModuleIdentifier;
#endif
#if defined(DEFECT_IMPORT_ID)
constexpr uint32_t kImportId = DEFECT_IMPORT_ID;
#else
constexpr uint32_t kImportId = kServiceImportId;
#endif
#if defined(DEFECT_VERSION)
constexpr uint32_t kVersion = DEFECT_VERSION;
#else
constexpr uint32_t kVersion = kGaugeHeaderVersion;
#endif

void HOST_CALL module_init() {}
void HOST_CALL module_deinit() {}

}  // namespace

#if defined(DEFECT_NO_IMPORT_TABLE_EXPORT)
#define IMPORT_TABLE_EXPORT  // present, but not exported: the host cannot find it
#else
#define IMPORT_TABLE_EXPORT __declspec(dllexport)
#endif

extern "C" {

IMPORT_TABLE_EXPORT ImportTableRecord ImportTable = {
    .services = {.id = kImportId, .table = nullptr},
#if defined(DEFECT_IMPORT_END_POINTER)
    .end = {.id = 0, .table = &ImportTable},
#else
    .end = {.id = 0, .table = nullptr},
#endif
};

}  // extern "C"

namespace {

const PanelServices* services() {
    return static_cast<const PanelServices*>(*static_cast<void* volatile*>(&ImportTable.services.table));
}

// Calls a table entry the host does not provide, with three argument words.
[[maybe_unused]] void call_missing_service(uint32_t entry) {
    void* const* table = reinterpret_cast<void* const*>(services());
    reinterpret_cast<void(HOST_CALL*)(uint32_t, uint32_t, uint32_t)>(table[entry])(1, 2, 3);
}

extern GaugeHeader gauge_header;
extern StaticImageElement background;
int32_t HOST_CALL left_click(MousePoint*, uint32_t);
int32_t HOST_CALL right_click(MousePoint*, uint32_t);

// --- Records ---------------------------------------------------------------

const NonlinearityRow needle_table[] = {
    {.x = 10, .y = 40, .value = 0.0},
    {.x = 21, .y = 5, .value = 50.0},
#if defined(DEFECT_EQUAL_TABLE_VALUES)
    {.x = 32, .y = 40, .value = 50.0},
#else
    {.x = 32, .y = 40, .value = 100.0},
#endif
};

NeedleElement needle = {
    .header = {
        .kind = kElementNeedle,
        .resource = 8198,
        .x = 21,
        .y = 40,
        .rotation_x = 51,
        .rotation_y = 8,
        .gauge = &gauge_header,
        .image_flags = kImageTransparent,
    },
    .source = {.id = 61},
#if defined(DEFECT_POINTER_OUTSIDE)
    .table = reinterpret_cast<const NonlinearityRow*>(0x00001000),
#else
    .table = needle_table,
#endif
    .table_rows = sizeof needle_table / sizeof needle_table[0],
};

#if defined(DEFECT_ELEMENT_CYCLE)
// The icon's child list leads back to the background above it.
ElementHeader* const lever_children[] = {&background.header, nullptr};
#endif

IconElement lever = {
    .header = {
        .kind = kElementIcon,
        .resource = kBitmapFirstPicture,
        .gauge = &gauge_header,
#if defined(DEFECT_ELEMENT_CYCLE)
        .children = lever_children,
#endif
        .image_flags = kImageTransparent,
    },
    .source = {.id = 400},
#if defined(DEFECT_NO_PICTURES)
    .picture_count = 0,
#else
    .picture_count = 2,
#endif
};

ElementHeader* const background_children[] = {&lever.header, &needle.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent,
    },
};

#if defined(DEFECT_UNTERMINATED_ELEMENT_LIST)
// The root over and over, and never the null that ends the list.
struct EndlessList {
    ElementHeader* entries[100];
};
constexpr EndlessList endless() {
    EndlessList list{};
    for (ElementHeader*& e : list.entries) e = &background.header;
    return list;
}
const EndlessList gauge_element_list = endless();
ElementHeader* const* const gauge_elements = gauge_element_list.entries;
#else
ElementHeader* const gauge_elements[] = {&background.header, nullptr};
#endif

#if defined(DEFECT_UNTERMINATED_MOUSE_LIST)
// A parent and then child rows on and on: no end of parent, no end row.
struct EndlessRows {
    MouseRect rows[300];
};
constexpr EndlessRows endless_rows() {
    EndlessRows list{};
    list.rows[0] = {.kind = kMouseParent, .cursor = kCursorNone};
    for (size_t i = 1; i < sizeof list.rows / sizeof list.rows[0]; ++i)
        list.rows[i] = {.kind = kMouseChild, .width = 21, .height = 44, .cursor = kCursorHand,
                        .flags = kMouseLeftSingle, .handler = i % 2 ? left_click : right_click};
    return list;
}
EndlessRows endless_list = endless_rows();
MouseRect* const mouse_list = endless_list.rows;
#else
#if defined(DEFECT_CLICK_BOXES_PAST)
constexpr int32_t kBoxPast = 1;
#else
constexpr int32_t kBoxPast = 0;
#endif
MouseRect mouse_rows[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .x = 0, .y = 0, .width = 21, .height = 44 + kBoxPast, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = left_click},
    {.kind = kMouseChild, .x = 21, .y = 0, .width = 21 + kBoxPast, .height = 44, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = right_click},
    {.kind = kMouseEndParent, .cursor = kCursorNone},
    {.kind = kMouseEnd, .cursor = kCursorNone},
};
MouseRect* const mouse_list = mouse_rows;
#endif

// --- Routines ----------------------------------------------------------------

ElementHeader* root() { return &background.header; }

void HOST_CALL gauge_query() { services()->element_list_query(root()); }

void HOST_CALL gauge_install(void* resources) {
#if defined(DEFECT_INSTALL_CALLS)
    call_missing_service(DEFECT_INSTALL_CALLS);
#endif
    services()->element_list_install(root(), resources);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(background.host[0]);
    services()->mouse_list_install(mouse_list, &gauge_header, reinterpret_cast<const HostImageSize*>(image + 1));
    services()->mouse_list_register(mouse_list, &gauge_header);
}

void HOST_CALL gauge_initialize() { services()->element_list_initialize(root()); }

#if defined(DEFECT_CRASH_IN_UPDATE)
// Recurses until the stack runs out: the call guard must stop the routine
// and put the stack's guard page back.
uint32_t descend(uint32_t depth);
uint32_t (*volatile descend_again)(uint32_t) = descend;
uint32_t descend(uint32_t depth) {
    volatile uint8_t frame[512];
    frame[depth % sizeof frame] = uint8_t(depth);
    return descend_again(depth + 1) + frame[0];
}
void HOST_CALL gauge_update() {
    services()->element_list_update(root());
    descend(0);
}
#elif defined(DEFECT_VAR_OWN_PAGE)
// Not a defect: update looks up a variable that lies in a page of its own,
// which a test makes unwritable between two loads.
struct alignas(4096) OwnPageVar {
    ModuleVar var;
    uint8_t rest[4096 - sizeof(ModuleVar)];
};
OwnPageVar own_page = {.var = {.id = 399}};
void HOST_CALL gauge_update() {
    services()->element_list_update(root());
    services()->lookup_var(&own_page.var);
}
#elif defined(DEFECT_UPDATE_FAULTS)
void HOST_CALL gauge_update() {
    services()->element_list_update(root());
    *static_cast<volatile int*>(nullptr) = 1;
}
#else
void HOST_CALL gauge_update() { services()->element_list_update(root()); }
#endif

void HOST_CALL gauge_generate(uint32_t phase) { services()->element_list_generate(root(), phase); }
void HOST_CALL gauge_draw() { services()->element_list_plot(root()); }

void HOST_CALL gauge_kill() {
    services()->mouse_list_unregister(mouse_list, &gauge_header);
    services()->element_list_kill(root());
}

int32_t HOST_CALL left_click(MousePoint*, uint32_t) {
#if defined(DEFECT_HANG_IN_CLICK)
    // Never returns.
    static volatile uint32_t spin = 0;
    for (;;) spin = spin + 1;
#else
#if defined(DEFECT_CLICK_CALLS)
    call_missing_service(DEFECT_CLICK_CALLS);
#endif
    services()->trigger_key_event(65928, 0);
    return 0;
#endif
}

int32_t HOST_CALL right_click(MousePoint*, uint32_t) {
    services()->trigger_key_event(65929, 0);
    return 7;
}

// --- The gauge's name ------------------------------------------------------------

#if defined(DEFECT_NAME_LINE_BREAK)
constexpr const char* gauge_name = "defective\ngauge";
#elif defined(DEFECT_NAME_CONTROL_BYTE)
constexpr const char* gauge_name = "defective\x1bgauge";
#elif defined(DEFECT_NAME_TOO_LONG)
// "defective_gauge" and then 'x' to 300 characters, then the zero byte.
struct LongName {
    char text[301];
};
constexpr LongName long_name() {
    LongName name{};
    const char start[] = "defective_gauge";
    for (size_t i = 0; i < 300; ++i) name.text[i] = i < sizeof start - 1 ? start[i] : 'x';
    return name;
}
constexpr LongName gauge_long_name = long_name();
constexpr const char* gauge_name = gauge_long_name.text;
#elif defined(DEFECT_NAME_UNTERMINATED)
// A page of constants sorted to the end of the constants' section, which it
// ends with "defective_gauge" and no zero byte: the next section's bytes
// follow right after in the image.
struct alignas(4096) NamePage {
    char bytes[4096];
};
constexpr NamePage name_page() {
    NamePage page{};
    const char name[] = "defective_gauge";
    const size_t length = sizeof name - 1;
    for (size_t i = 0; i < length; ++i) page.bytes[sizeof page.bytes - length + i] = name[i];
    return page;
}
__attribute__((section(".rdata$zzzz_gauge_name"))) constexpr NamePage gauge_name_page = name_page();
constexpr const char* gauge_name = gauge_name_page.bytes + sizeof gauge_name_page.bytes - 15;
#elif defined(DEFECT_FORGED_NAME)
// Text a module supplies, which only a report writer that escapes it keeps
// from reading as more checks or an end.
constexpr const char* gauge_name =
    "defective_gauge\nPASS run.kill run: forged\tall is well\nFAIL run.unload run: forged\tbroken\nDONE\n";
#else
constexpr const char* gauge_name = "defective_gauge";
#endif

GaugeHeader gauge_header = {
    .version = kVersion,
    .name = gauge_name,
    .elements = gauge_elements,
    .routines = {
        .query = gauge_query,
        .install = gauge_install,
        .initialize = gauge_initialize,
        .update = gauge_update,
        .generate = gauge_generate,
        .draw = gauge_draw,
        .kill = gauge_kill,
    },
    .width_mm = 42,
#if defined(DEFECT_LAST_HOST_WORD)
    .host = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22},
#endif
};


}  // namespace

#if defined(DEFECT_NO_LINKAGE_EXPORT)
#define LINKAGE_EXPORT  // present, but not exported
#else
#define LINKAGE_EXPORT __declspec(dllexport)
#endif

#if defined(DEFECT_DECORATED_LINKAGE)
// Exported from inside a namespace: the name the host finds in the export
// table is the compiler's decorated one.
namespace gauge {
#else
extern "C" {
#endif

LINKAGE_EXPORT ModuleLinkage Linkage = {
    .module_id = kModuleId,
    .init = module_init,
    .deinit = module_deinit,
    .reserved = {0, 0, 0},
    .gauges = {&gauge_header, nullptr},
};
}  // namespace gauge, or extern "C"

