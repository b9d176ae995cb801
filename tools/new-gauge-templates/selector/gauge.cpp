// @TITLE@ (gauge "@NAME@"): a selector with two handles, each across or
// down. Its variable holds both, one bit each: bit 0 the left handle, bit 1
// the right, set when the handle is down. A click on a handle asks the
// simulator for the setting with that handle's bit flipped; the picture
// follows the variable, never the click.
#include "gauge_frame.h"
#include "@NAME@_bitmaps.h"

namespace {

enum : uint32_t {
    kSelectorVar = 1005,           // put the variable your selector shows here
    kSelectorEventBase = 0x11010,  // and the events that set it: base + setting
};

enum : int32_t {
    kLeftHandleDown = 1,
    kRightHandleDown = 2,
};

// The pictures by setting, index: the variable's value.
const uint32_t kPictureOfSetting[] = {
    @MACRO@_ACROSS,      // 0
    @MACRO@_LEFT_DOWN,   // 1
    @MACRO@_RIGHT_DOWN,  // 2
    @MACRO@_BOTH_DOWN,   // 3
};
constexpr int32_t kSettings = count_of(kPictureOfSetting);

// The setting last read in an update, and its picture. A value outside the
// table keeps both, so they live as long as the module: install and kill
// leave them alone.
int32_t setting = 0;
unsigned picture = @MACRO@_ACROSS;

// --- Functions, in the order the host calls them ----------------------------

// Called by the host from element_list_update with the selector variable.
double HOST_CALL @NAME@_picture_cb(ModuleVar* selector) {
    const int32_t value = selector->value.integer;
    if (value >= 0 && value < kSettings) setting = value, picture = kPictureOfSetting[value];
    return picture;
}

void flip(int32_t handle) { panel_services()->trigger_key_event(kSelectorEventBase + (setting ^ handle), 0); }

int32_t HOST_CALL @NAME@_click_left(MousePoint*, uint32_t) {
    flip(kLeftHandleDown);
    return 0;
}

int32_t HOST_CALL @NAME@_click_right(MousePoint*, uint32_t) {
    flip(kRightHandleDown);
    return 0;
}

// --- Records ---------------------------------------------------------------

IconElement handles = {
    .header = {
        .kind = kElementIcon,
        .resource = kBitmapFirstPicture,  // pictures 8192, 8195, 8198, 8201
        .gauge = &gauge_header,
        .image_flags = kImageTransparent | kImageRestoreBackground,
    },
    .source = {.id = kSelectorVar},
    .callback = @NAME@_picture_cb,
    .picture_count = @MACRO@_PICTURES,
};

ElementHeader* const background_children[] = {&handles.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // 100 x 50, all black
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent | kImageRestoreBackground,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

// One region a handle; the middle between them takes no clicks.
MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .x = 0, .y = 0, .width = 44, .height = 50, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = @NAME@_click_left},
    {.kind = kMouseChild, .x = 56, .y = 0, .width = 44, .height = 50, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = @NAME@_click_right},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "@NAME@",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 100,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
