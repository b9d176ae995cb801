// @TITLE@ (gauge "@NAME@"): an invisible click area that opens and closes a
// panel window. Its background is all black, the transparent colour, so the
// panel art beneath shows through; the window's open or closed state lives
// in the host.
#include "gauge_frame.h"

namespace {

enum : uint32_t {
    kToggledWindow = 41,  // put the panel window your hotspot toggles here
};

// --- Functions, in the order the host calls them ----------------------------

// The host's toggle result goes back to the host as it came.
int32_t HOST_CALL @NAME@_click(MousePoint*, uint32_t) {
    return static_cast<int32_t>(panel_services()->panel_window_toggle(kToggledWindow));
}

// --- Records ---------------------------------------------------------------

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // 100 x 60, all black
        .gauge = &gauge_header,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .width = 100, .height = 60, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = @NAME@_click},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "@NAME@",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 30,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
