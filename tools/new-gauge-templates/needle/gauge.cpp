// @TITLE@ (gauge "@NAME@"): a needle over a dial face with five marks,
// driven by one variable from 0 to 100. The marks' points are the rows of
// the needle's table, so the needle points at the mark of each row's value
// and between marks moves as the table says.
#include "gauge_frame.h"

namespace {

enum : uint32_t {
    kNeedleVar = 1002,  // put the variable your needle shows here
};

// The needle is held between the table's first and last values.
constexpr double kLowestShown = 0.0;
constexpr double kHighestShown = 100.0;

// --- Functions, in the order the host calls them ----------------------------

// Called by the host inside element_list_update, after it has refreshed the
// variable. Limits a copy; the variable keeps what the host put there.
double HOST_CALL @NAME@_needle_cb(ModuleVar* shown) {
    const double v = shown->value.number;
    if (v > kHighestShown) return kHighestShown;
    if (v < kLowestShown) return kLowestShown;
    return v;
}

// --- Records ---------------------------------------------------------------

const FailureRecord dial_failures[] = {
    {.key = kFailureElectrical, .action = kFailActionBlank},
    {.key = kFailureListEnd},
};

// The face's five marks, clockwise from the lower left, 80 pixels from the
// needle's position at the face's centre.
const NonlinearityRow @NAME@_table[] = {
    {.x = 43, .y = 157, .value = kLowestShown, .degrees = 0.0},
    {.x = 26, .y = 69, .value = 25.0, .degrees = 0.0},
    {.x = 100, .y = 20, .value = 50.0, .degrees = 0.0},
    {.x = 174, .y = 69, .value = 75.0, .degrees = 0.0},
    {.x = 157, .y = 157, .value = kHighestShown, .degrees = 0.0},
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
    .source = {.id = kNeedleVar},
    .callback = @NAME@_needle_cb,
    .second_x = 0,
    .second_y = 0,
    .table = @NAME@_table,
    .table_rows = count_of(@NAME@_table),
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
    .name = "@NAME@",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 57,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
