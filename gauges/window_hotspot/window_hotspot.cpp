// Window hotspot: an invisible click area that opens and closes panel
// window 40. Its background is all black, the transparent colour, so the
// panel art beneath shows through; the gauge holds no state, the window's
// open or closed state lives in the host.
#include "gauge_frame.h"

namespace {

enum : uint32_t {
    kToggledWindow = 40,
};

// --- Functions, in the order the host calls them ----------------------------

// The host's toggle result goes back to the host as it came.
int32_t HOST_CALL hotspot_click(MousePoint*, uint32_t) {
    return static_cast<int32_t>(panel_services()->panel_window_toggle(kToggledWindow));
}

// --- Records ---------------------------------------------------------------

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // 125 x 112, all black
        .gauge = &gauge_header,
        .children = nullptr,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

// The click box leaves two-pixel strips along the background's right and
// bottom edges outside it.
MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .width = 123, .height = 110, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = hotspot_click},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "window_hotspot",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 40,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
