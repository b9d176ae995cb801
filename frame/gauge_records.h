// Gauge definition records: the exact layouts the panel system reads from a
// gauge module (gauge interface version 610).
//
// Every word is 32 bits, little-endian; pointers are 32-bit addresses. The
// host reads these records in place and writes only the host fields, so the
// layout is the contract: each record's size and every field's offset are
// pinned below with literal numbers. Module variables carry an 8-byte double
// at byte 12, which natural alignment would move to byte 16, so the records
// are packed to 4 bytes - the host's own word packing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "bitmap_numbering.h"
#include "failure_ids.h"
#include "host_call.h"

static_assert(sizeof(void*) == 4, "gauge modules are 32-bit libraries");

extern "C" {

#pragma pack(push, 4)

// --- Identifiers fixed by the panel system -------------------------------

enum : uint32_t {
    kModuleIdentifier = 0x13,     // first word of every linkage record
    kServiceImportId = 0x0F,      // import entry the host fills with its table
    kGaugeHeaderVersion = 610,
};

enum ElementKind : uint32_t {
    kElementStaticImage = 0,
    kElementNeedle = 1,
    kElementString = 2,
    kElementIcon = 4,
};

// Image flags the host interprets.
enum : uint32_t {
    kImageTransparent = 0x1,        // black pixels are not drawn
    kImageRestoreBackground = 0x2,  // host restores what lay beneath first
    kImageNightBright = 0x4,        // keeps full brightness at night
    kImageSmoothWhenScaled = 0x4000,  // the host's drawing option: smooth when scaled
};

enum MouseRectKind : uint32_t {
    kMouseEnd = 0,
    kMouseParent = 1,
    kMouseChild = 2,
    kMouseEndParent = 3,
};

enum : int32_t {
    kCursorNone = -1,
    kCursorHand = 5,
};

enum : uint32_t {
    kMouseLeftSingle = 0x20000000,
};

// Bitmap resource numbering. Picture k of an icon is its resource + 3k.
enum : int32_t {
    kBitmapBackground = GAUGE_BITMAP_BACKGROUND,
    kBitmapSecondImage = GAUGE_BITMAP_SECOND_IMAGE,
    kBitmapFirstPicture = GAUGE_BITMAP_FIRST_PICTURE,
    kBitmapPictureStride = GAUGE_BITMAP_PICTURE_STRIDE,
    kBitmapNone = -1,  // string elements have no bitmap
};

// --- Gauge functions ---------------------------------------------------------

struct ModuleVar;
struct MousePoint;

using ModuleInitFn = void(HOST_CALL*)();
using GaugeRoutineFn = void(HOST_CALL*)();
using GaugeInstallFn = void(HOST_CALL*)(void* resource_handle);
using GaugeGenerateFn = void(HOST_CALL*)(uint32_t phase);
// Icon and needle callbacks: the element's source variable in, the value
// the host uses out (picture index, or the value to look up in the table).
using ValueCallbackFn = double(HOST_CALL*)(ModuleVar* source);
// String callbacks: the first source variable's value by value; they write
// the element's text buffer.
using StringCallbackFn = double(HOST_CALL*)(double value);
using MouseHandlerFn = int32_t(HOST_CALL*)(MousePoint* point, uint32_t flags);

// --- Records --------------------------------------------------------------

struct MousePoint {
    int32_t x, y;
};

// A simulator variable as the gauge sees it. The value is read either as a
// double from all eight bytes or as a signed 32-bit integer from the first
// four, as each gauge states.
struct ModuleVar {
    uint32_t id;
    uint32_t pointer;  // 0
    uint32_t type;     // 0
    union {
        double number;
        int32_t integer;
        uint8_t bytes[8];
    } value;
    uint8_t previous[8];  // host field
};

struct NonlinearityRow {
    int32_t x, y;    // needle point, gauge pixels
    double value;    // in the needle's value units, rising row by row
    double degrees;  // 0: the host derives the angle from the point
};

struct FailureRecord {
    uint32_t key;     // FailureKey; kFailureListEnd (0) ends the list
    uint32_t action;  // FailureAction
    uint32_t reserved;
};

struct GaugeHeader;
struct ElementHeader;

struct GaugeRoutines {
    GaugeRoutineFn query;
    GaugeInstallFn install;
    GaugeRoutineFn initialize;
    GaugeRoutineFn update;
    GaugeGenerateFn generate;
    GaugeRoutineFn draw;
    GaugeRoutineFn kill;
};

struct GaugeHeader {
    uint32_t version;               // 610
    const char* name;
    ElementHeader* const* elements; // root first, null-terminated
    GaugeRoutines routines;
    uint32_t reserved;
    uint32_t width_mm;
    uint32_t host[10];
};

struct ElementHeader {
    uint32_t kind;       // ElementKind
    int32_t resource;    // bitmap resource, -1 for a string
    int32_t x, y;
    int32_t previous_x, previous_y;  // host fields
    int32_t rotation_x, rotation_y;  // needles only
    GaugeHeader* gauge;
    ElementHeader* previous;
    ElementHeader* const* children;  // null-terminated, or null
    const FailureRecord* failures;   // key-0 terminated, or null
    uint32_t image_flags;
    uint32_t special_flags;
    uint32_t reserved;
};

// The loaded image record the host hangs on a static image element. Its
// size starts at the second word.
struct HostImageSize {
    int32_t width, height;
};

struct StaticImageElement {
    ElementHeader header;
    uint32_t host[5];  // host[0]: the loaded image record
};

struct IconElement {
    ElementHeader header;
    ModuleVar source;
    ValueCallbackFn callback;
    uint32_t zero_a[5];
    uint32_t picture_count;
    uint32_t zero_b[4];
};

struct NeedleElement {
    ElementHeader header;
    ModuleVar source;
    ValueCallbackFn callback;
    uint32_t zero_a[3];
    int32_t second_x, second_y;
    const NonlinearityRow* table;
    uint32_t table_rows;
    int32_t max_degrees_per_tick;
    uint32_t host[25];
};

struct StringElement {
    ElementHeader header;
    ModuleVar sources[3];  // identifier 0: an empty slot
    uint32_t zero_a[9];
    StringCallbackFn callback;
    char* text;            // host field: the host supplies the buffer
    uint32_t zero_b;
    int32_t box_width, box_height;
    uint32_t zero_c[2];
    uint32_t fore_colour, back_colour, highlight_colour;  // 0x00BBGGRR
    uint32_t zero_d[7];
    char font_face[32];
    uint32_t font_weight;
    uint32_t charset;
    uint32_t drawtext_flags;
    uint32_t char_count;
    uint32_t zero_e[4];
};

struct MouseRect {
    uint32_t kind;  // MouseRectKind
    int32_t x, y, width, height;
    int32_t cursor;
    uint32_t help_id;
    uint32_t flags;
    uint32_t event_id;
    MouseHandlerFn handler;
    uint32_t data;
};

struct ImportEntry {
    uint32_t id;
    void* table;
};

struct ImportTableRecord {
    ImportEntry services;  // (0x0F, filled by the host)
    ImportEntry end;       // (0, null)
};

struct ModuleLinkage {
    uint32_t module_id;  // 0x13
    ModuleInitFn init;
    ModuleInitFn deinit;
    uint32_t reserved[3];
    const GaugeHeader* gauges[2];  // one gauge, then null
};

#pragma pack(pop)

}  // extern "C"

// --- The contract, pinned --------------------------------------------------

#define GAUGE_PIN(type, field, offset) \
    static_assert(offsetof(type, field) == (offset), #type "." #field)

static_assert(sizeof(MousePoint) == 8, "MousePoint");
static_assert(sizeof(ModuleVar) == 28, "ModuleVar is 7 words");
GAUGE_PIN(ModuleVar, id, 0);
GAUGE_PIN(ModuleVar, pointer, 4);
GAUGE_PIN(ModuleVar, type, 8);
GAUGE_PIN(ModuleVar, value, 12);
GAUGE_PIN(ModuleVar, previous, 20);

static_assert(sizeof(NonlinearityRow) == 24, "nonlinearity row");
GAUGE_PIN(NonlinearityRow, y, 4);
GAUGE_PIN(NonlinearityRow, value, 8);
GAUGE_PIN(NonlinearityRow, degrees, 16);

static_assert(sizeof(FailureRecord) == 12, "failure record is 3 words");
GAUGE_PIN(FailureRecord, key, 0 * 4);
GAUGE_PIN(FailureRecord, action, 1 * 4);
GAUGE_PIN(FailureRecord, reserved, 2 * 4);

static_assert(sizeof(GaugeHeader) == 22 * 4, "gauge header is 22 words");
GAUGE_PIN(GaugeHeader, version, 0 * 4);
GAUGE_PIN(GaugeHeader, name, 1 * 4);
GAUGE_PIN(GaugeHeader, elements, 2 * 4);
GAUGE_PIN(GaugeHeader, routines.query, 3 * 4);
GAUGE_PIN(GaugeHeader, routines.install, 4 * 4);
GAUGE_PIN(GaugeHeader, routines.initialize, 5 * 4);
GAUGE_PIN(GaugeHeader, routines.update, 6 * 4);
GAUGE_PIN(GaugeHeader, routines.generate, 7 * 4);
GAUGE_PIN(GaugeHeader, routines.draw, 8 * 4);
GAUGE_PIN(GaugeHeader, routines.kill, 9 * 4);
GAUGE_PIN(GaugeHeader, reserved, 10 * 4);
GAUGE_PIN(GaugeHeader, width_mm, 11 * 4);
GAUGE_PIN(GaugeHeader, host, 12 * 4);

static_assert(sizeof(ElementHeader) == 15 * 4, "element header is 15 words");
GAUGE_PIN(ElementHeader, kind, 0 * 4);
GAUGE_PIN(ElementHeader, resource, 1 * 4);
GAUGE_PIN(ElementHeader, x, 2 * 4);
GAUGE_PIN(ElementHeader, y, 3 * 4);
GAUGE_PIN(ElementHeader, previous_x, 4 * 4);
GAUGE_PIN(ElementHeader, previous_y, 5 * 4);
GAUGE_PIN(ElementHeader, rotation_x, 6 * 4);
GAUGE_PIN(ElementHeader, rotation_y, 7 * 4);
GAUGE_PIN(ElementHeader, gauge, 8 * 4);
GAUGE_PIN(ElementHeader, previous, 9 * 4);
GAUGE_PIN(ElementHeader, children, 10 * 4);
GAUGE_PIN(ElementHeader, failures, 11 * 4);
GAUGE_PIN(ElementHeader, image_flags, 12 * 4);
GAUGE_PIN(ElementHeader, special_flags, 13 * 4);
GAUGE_PIN(ElementHeader, reserved, 14 * 4);

static_assert(sizeof(StaticImageElement) == 20 * 4, "static image is 20 words");
GAUGE_PIN(StaticImageElement, host, 15 * 4);

static_assert(sizeof(IconElement) == 33 * 4, "icon is 33 words");
GAUGE_PIN(IconElement, source, 15 * 4);
GAUGE_PIN(IconElement, callback, 22 * 4);
GAUGE_PIN(IconElement, zero_a, 23 * 4);
GAUGE_PIN(IconElement, picture_count, 28 * 4);
GAUGE_PIN(IconElement, zero_b, 29 * 4);

static_assert(sizeof(NeedleElement) == 56 * 4, "needle is 56 words");
GAUGE_PIN(NeedleElement, source, 15 * 4);
GAUGE_PIN(NeedleElement, callback, 22 * 4);
GAUGE_PIN(NeedleElement, zero_a, 23 * 4);
GAUGE_PIN(NeedleElement, second_x, 26 * 4);
GAUGE_PIN(NeedleElement, second_y, 27 * 4);
GAUGE_PIN(NeedleElement, table, 28 * 4);
GAUGE_PIN(NeedleElement, table_rows, 29 * 4);
GAUGE_PIN(NeedleElement, max_degrees_per_tick, 30 * 4);
GAUGE_PIN(NeedleElement, host, 31 * 4);

static_assert(sizeof(StringElement) == 78 * 4, "string is 78 words");
GAUGE_PIN(StringElement, sources, 15 * 4);
GAUGE_PIN(StringElement, zero_a, 36 * 4);
GAUGE_PIN(StringElement, callback, 45 * 4);
GAUGE_PIN(StringElement, text, 46 * 4);
GAUGE_PIN(StringElement, zero_b, 47 * 4);
GAUGE_PIN(StringElement, box_width, 48 * 4);
GAUGE_PIN(StringElement, box_height, 49 * 4);
GAUGE_PIN(StringElement, zero_c, 50 * 4);
GAUGE_PIN(StringElement, fore_colour, 52 * 4);
GAUGE_PIN(StringElement, back_colour, 53 * 4);
GAUGE_PIN(StringElement, highlight_colour, 54 * 4);
GAUGE_PIN(StringElement, zero_d, 55 * 4);
GAUGE_PIN(StringElement, font_face, 62 * 4);
GAUGE_PIN(StringElement, font_weight, 70 * 4);
GAUGE_PIN(StringElement, charset, 71 * 4);
GAUGE_PIN(StringElement, drawtext_flags, 72 * 4);
GAUGE_PIN(StringElement, char_count, 73 * 4);
GAUGE_PIN(StringElement, zero_e, 74 * 4);

static_assert(sizeof(MouseRect) == 11 * 4, "mouse row is 11 words");
GAUGE_PIN(MouseRect, kind, 0 * 4);
GAUGE_PIN(MouseRect, x, 1 * 4);
GAUGE_PIN(MouseRect, y, 2 * 4);
GAUGE_PIN(MouseRect, width, 3 * 4);
GAUGE_PIN(MouseRect, height, 4 * 4);
GAUGE_PIN(MouseRect, cursor, 5 * 4);
GAUGE_PIN(MouseRect, help_id, 6 * 4);
GAUGE_PIN(MouseRect, flags, 7 * 4);
GAUGE_PIN(MouseRect, event_id, 8 * 4);
GAUGE_PIN(MouseRect, handler, 9 * 4);
GAUGE_PIN(MouseRect, data, 10 * 4);

static_assert(sizeof(ImportTableRecord) == 4 * 4, "import table: two entries");
GAUGE_PIN(ImportTableRecord, services.table, 1 * 4);
GAUGE_PIN(ImportTableRecord, end, 2 * 4);

static_assert(sizeof(ModuleLinkage) == 8 * 4, "linkage is 8 words for one gauge");
GAUGE_PIN(ModuleLinkage, init, 1 * 4);
GAUGE_PIN(ModuleLinkage, deinit, 2 * 4);
GAUGE_PIN(ModuleLinkage, reserved, 3 * 4);
GAUGE_PIN(ModuleLinkage, gauges, 6 * 4);

#undef GAUGE_PIN
