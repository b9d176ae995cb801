// @TITLE@ (gauge "@NAME@"): a two-position switch. The lever picture is the
// value of its variable; a click asks the simulator to flip the switch with
// one event, and the lever follows when the variable changes.
#include "gauge_frame.h"
#include "@NAME@_bitmaps.h"

namespace {

enum : uint32_t {
    kSwitchVar = 1001,     // 0 off, 1 on: put the variable your switch shows here
    kToggleEvent = 69633,  // and the event that flips it
};

// --- Functions, in the order the host calls them ----------------------------

int32_t HOST_CALL @NAME@_click(MousePoint*, uint32_t) {
    panel_services()->trigger_key_event(kToggleEvent, 0);
    return 0;
}

// --- Records ---------------------------------------------------------------

const FailureRecord lever_failures[] = {
    {.key = kFailureElectrical, .action = kFailActionHold},
    {.key = kFailureListEnd},
};

IconElement lever = {
    .header = {
        .kind = kElementIcon,
        .resource = kBitmapFirstPicture,
        .gauge = &gauge_header,
        .failures = lever_failures,
        .image_flags = kImageTransparent | kImageRestoreBackground,
    },
    .source = {.id = kSwitchVar},
    .callback = nullptr,  // the variable's value is the picture index
    .picture_count = @MACRO@_PICTURES,
};

ElementHeader* const background_children[] = {&lever.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // 42 x 44, all black
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .width = 42, .height = 44, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = @NAME@_click},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "@NAME@",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 42,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
