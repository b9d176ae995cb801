// A gauge that faults on purpose at known lines of its own source, so that
// a fault's report can be held to the function and the line it names: its
// click region's handler writes through a null pointer in a helper of its
// own, and its needle's value callback reads through one when its variable
// (61) is 1. The lines are marked "faults here" for the test to find.
#include "gauge_frame.h"

namespace {

enum : uint32_t {
    kReadingVar = 61,
};

// Null, where the compiler cannot see it.
int32_t* volatile g_latch = nullptr;
double* volatile g_reading = nullptr;

// Kept a function of its own, so that the fault is in it, not in its caller.
[[gnu::noinline]] void press_latch(int32_t* latch) {
    *latch = 1;  // faults here: the click's write
}

int32_t HOST_CALL latch_click(MousePoint*, uint32_t) {
    press_latch(g_latch);
    return 0;
}

double HOST_CALL reading_cb(ModuleVar* reading) {
    if (reading->value.number == 1.0)
        return *g_reading;  // faults here: the needle's read
    return reading->value.number;
}

const NonlinearityRow reading_table[] = {
    {.x = 20, .y = 60, .value = 0.0, .degrees = 0.0},
    {.x = 100, .y = 60, .value = 10.0, .degrees = 0.0},
};

NeedleElement needle = {
    .header = {
        .kind = kElementNeedle,
        .resource = kBitmapFirstPicture,
        .x = 60,
        .y = 60,
        .rotation_x = 51,
        .rotation_y = 8,
        .gauge = &gauge_header,
        .image_flags = kImageTransparent,
    },
    .source = {.id = kReadingVar},
    .callback = reading_cb,
    .table = reading_table,
    .table_rows = count_of(reading_table),
};

ElementHeader* const background_children[] = {&needle.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // 125 x 112, all black
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .width = 100, .height = 100, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = latch_click},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "faulting_gauge",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 40,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
