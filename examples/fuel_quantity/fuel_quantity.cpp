// Fuel quantity (gauge "fuel_quantity"): the needle of a tank's contents
// gauge, marked E, 1/4, 1/2, 3/4 and F, driven by the tank's quantity in US
// gallons. The tank is 26 gallons, but its float reads the quarters at 4,
// 10 and 17 gallons, not at 6.5, 13 and 19.5: the table's rows put each mark
// at the quantity it really shows, and between marks the needle moves as
// the table says.
#include "gauge_frame.h"

namespace {

enum : uint32_t {
    kTankQuantityVar = 1010,  // the tank's contents, US gallons
};

// The needle is held between empty and full.
constexpr double kEmpty = 0.0;
constexpr double kFull = 26.0;

// --- Functions, in the order the host calls them ----------------------------

// Called by the host inside element_list_update, after it has refreshed the
// variable. Limits a copy; the variable keeps what the host put there.
double HOST_CALL fuel_quantity_needle_cb(ModuleVar* quantity) {
    const double gallons = quantity->value.number;
    if (gallons > kFull) return kFull;
    if (gallons < kEmpty) return kEmpty;
    return gallons;
}

// --- Records ---------------------------------------------------------------

const FailureRecord dial_failures[] = {
    {.key = kFailureElectrical, .action = kFailActionBlank},
    {.key = kFailureListEnd},
};

// The face's five marks, clockwise from E at the lower left, 80 pixels from
// the needle's position at the face's centre, each at the gallons it shows.
const NonlinearityRow fuel_quantity_table[] = {
    {.x = 43, .y = 157, .value = kEmpty, .degrees = 0.0},  // E
    {.x = 26, .y = 69, .value = 4.0, .degrees = 0.0},      // 1/4
    {.x = 100, .y = 20, .value = 10.0, .degrees = 0.0},    // 1/2
    {.x = 174, .y = 69, .value = 17.0, .degrees = 0.0},    // 3/4
    {.x = 157, .y = 157, .value = kFull, .degrees = 0.0},  // F
};

NeedleElement needle = {
    .header = {
        .kind = kElementNeedle,
        .resource = kBitmapFirstPicture,
        .x = 100,  // the face's centre
        .y = 100,
        .rotation_x = 6,  // the round end of the needle picture
        .rotation_y = 6,
        .gauge = &gauge_header,
        .failures = dial_failures,
        .image_flags = kImageTransparent | kImageRestoreBackground,
    },
    .source = {.id = kTankQuantityVar},
    .callback = fuel_quantity_needle_cb,
    .second_x = 0,
    .second_y = 0,
    .table = fuel_quantity_table,
    .table_rows = count_of(fuel_quantity_table),
    .max_degrees_per_tick = 0,
};

ElementHeader* const background_children[] = {&needle.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // the 200 x 200 face
        .gauge = &gauge_header,
        .children = background_children,
        .failures = dial_failures,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

// No child row: the needle takes no clicks.
MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "fuel_quantity",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 57,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
