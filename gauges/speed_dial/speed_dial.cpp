// Airspeed dial (gauge "speed_dial.kmh"): the needle of an airspeed
// indicator marked 0 to 150 km/h, driven by the host's airspeed in knots.
// The conversion lives in the calibration table: every mark's value is its
// km/h figure divided by 1.852. The background is all transparent black; the
// scale belongs to the panel behind the gauge.
#include "gauge_frame.h"

namespace {

enum : uint32_t {
    kAirspeedVar = 61,  // knots
    kHelpId = 0xA409,
};

// Just past the 150 km/h mark (150.012 km/h).
constexpr double kAirspeedStop = 81.0;

// --- Functions, in the order the host calls them ----------------------------

// Called by the host inside element_list_update, after it has refreshed
// variable 61. The stop is written back, so the variable reads the stopped
// value until the host next refreshes it. No lower limit.
double HOST_CALL airspeed_needle_cb(ModuleVar* airspeed) {
    if (airspeed->value.number > kAirspeedStop) airspeed->value.number = kAirspeedStop;
    return airspeed->value.number;
}

// --- Records ---------------------------------------------------------------

const FailureRecord dial_failures[] = {
    {.key = kFailureAirspeedIndicator, .action = kFailActionBlank},
    {.key = kFailurePitotStatic, .action = kFailActionRest},
    {.key = kFailureListEnd},
};

// Marks every 10 km/h in knots, ten significant digits, on a circle of
// about 100 pixels around the needle's position; the last row is the stop,
// one pixel past the 150 mark.
const NonlinearityRow airspeed_table[] = {
    {.x = 140, .y = 42, .value = 0.0, .degrees = 0.0},           //   0 km/h
    {.x = 155, .y = 43, .value = 5.399568035, .degrees = 0.0},   //  10
    {.x = 167, .y = 45, .value = 10.79913607, .degrees = 0.0},   //  20
    {.x = 195, .y = 57, .value = 16.1987041, .degrees = 0.0},    //  30
    {.x = 218, .y = 77, .value = 21.59827214, .degrees = 0.0},   //  40
    {.x = 240, .y = 122, .value = 26.99784017, .degrees = 0.0},  //  50
    {.x = 238, .y = 171, .value = 32.39740821, .degrees = 0.0},  //  60
    {.x = 206, .y = 219, .value = 37.79697624, .degrees = 0.0},  //  70
    {.x = 153, .y = 241, .value = 43.19654428, .degrees = 0.0},  //  80
    {.x = 97, .y = 231, .value = 48.59611231, .degrees = 0.0},   //  90
    {.x = 55, .y = 192, .value = 53.99568035, .degrees = 0.0},   // 100
    {.x = 43, .y = 154, .value = 59.39524838, .degrees = 0.0},   // 110
    {.x = 45, .y = 114, .value = 64.79481641, .degrees = 0.0},   // 120
    {.x = 59, .y = 85, .value = 70.19438445, .degrees = 0.0},    // 130
    {.x = 80, .y = 63, .value = 75.59395248, .degrees = 0.0},    // 140
    {.x = 107, .y = 48, .value = 80.99352052, .degrees = 0.0},   // 150
    {.x = 108, .y = 48, .value = kAirspeedStop, .degrees = 0.0}, // stop
};

NeedleElement needle = {
    .header = {
        .kind = kElementNeedle,
        .resource = kBitmapFirstPicture,
        .x = 140,
        .y = 142,
        .rotation_x = 51,  // on the white part, 17 columns past the tail
        .rotation_y = 8,
        .gauge = &gauge_header,
        .failures = dial_failures,
        .image_flags = kImageTransparent | kImageRestoreBackground | kImageSmoothWhenScaled,
    },
    .source = {.id = kAirspeedVar},
    .callback = airspeed_needle_cb,
    .second_x = 0,
    .second_y = 0,
    .table = airspeed_table,
    .table_rows = count_of(airspeed_table),
    .max_degrees_per_tick = 0,
};

ElementHeader* const background_children[] = {&needle.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,
        .gauge = &gauge_header,
        .children = background_children,
        .failures = dial_failures,
        .image_flags = kImageTransparent | kImageSmoothWhenScaled,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

// No child row: the list only gives the gauge its help identifier.
MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone, .help_id = kHelpId},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "speed_dial.kmh",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 57,
};

// The standard routines but for the kill order: the element list is
// released while the mouse list is still registered.
const GaugeFrame gauge_frame = {.kill_order = KillOrder::ElementsFirst};
