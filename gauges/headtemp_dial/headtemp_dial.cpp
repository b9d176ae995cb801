// Cylinder-head-temperature dial (gauge "headtemp_dial"): the needle of a
// head-temperature indicator whose scale is an arc of about 80 degrees across
// the top of the dial. The background is all transparent black; the scale
// belongs to the panel behind the gauge.
#include "gauge_frame.h"

namespace {

enum : uint32_t {
    kHeadTemperatureVar = 146,
    kHelpId = 0xA032,
};

// The needle is held between the table's first and last values.
constexpr double kLowestShown = 0.0;
constexpr double kHighestShown = 572.0;

// --- Functions, in the order the host calls them ----------------------------

// Called by the host inside element_list_update, after it has refreshed
// variable 146. Limits a copy; the variable keeps what the host put there.
double HOST_CALL head_temperature_needle_cb(ModuleVar* head_temperature) {
    const double t = head_temperature->value.number;
    if (t > kHighestShown) return kHighestShown;
    if (t < kLowestShown) return kLowestShown;
    return t;
}

// --- Records ---------------------------------------------------------------

const FailureRecord dial_failures[] = {
    {.key = kFailureTemperatureProbes, .action = kFailActionBlank},
    {.key = kFailureListEnd},
};

// Seven points of the arc, clockwise from about 39 degrees left of straight
// up to about 40 right of it, seen from the needle's position.
const NonlinearityRow head_temperature_table[] = {
    {.x = 56, .y = 110, .value = kLowestShown, .degrees = 0.0},
    {.x = 85, .y = 102, .value = 120.0, .degrees = 0.0},
    {.x = 114, .y = 80, .value = 212.0, .degrees = 0.0},
    {.x = 151, .y = 85, .value = 300.0, .degrees = 0.0},
    {.x = 189, .y = 77, .value = 390.0, .degrees = 0.0},
    {.x = 218, .y = 100, .value = 480.0, .degrees = 0.0},
    {.x = 246, .y = 112, .value = kHighestShown, .degrees = 0.0},
};

NeedleElement needle = {
    .header = {
        .kind = kElementNeedle,
        .resource = kBitmapFirstPicture,
        .x = 150,
        .y = 225,
        .rotation_x = 0,  // the needle bitmap's left edge
        .rotation_y = 10,
        .gauge = &gauge_header,
        .failures = dial_failures,
        .image_flags = kImageTransparent | kImageRestoreBackground,
    },
    .source = {.id = kHeadTemperatureVar},
    .callback = head_temperature_needle_cb,
    .second_x = 130,  // on the needle's axis, one column past its tip
    .second_y = 10,
    .table = head_temperature_table,
    .table_rows = count_of(head_temperature_table),
    .max_degrees_per_tick = 6,
};

ElementHeader* const background_children[] = {&needle.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,
        .x = 9,
        .y = 0,
        .gauge = &gauge_header,
        .children = background_children,
        .failures = dial_failures,
        .image_flags = kImageTransparent,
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
    .name = "headtemp_dial",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 57,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
