// Tank valve lever: a two-handle fuel selector. The lever picture follows
// the host's selector variable, never the click: a click only asks the host
// to move the selector, and the picture changes once the host reports the
// new value. The background is all black, so only the handles are drawn.
#include "gauge_frame.h"
#include "tank_valve_bitmaps.h"

namespace {

enum : uint32_t {
    kFuelSelectorVar = 307,
    kSelectorEventBase = 0x101A3,  // event for selector value v: base + v
};

// Selector values, by the click region that sets each.
enum : int32_t {
    kSelectorBottom = 0,
    kSelectorTop = 1,
    kSelectorLeft = 2,
    kSelectorRight = 3,
};

// The pictures do not run in selector order; index: selector value.
const uint32_t kPictureOfSelector[] = {
    LEVER_PICTURE_NEITHER,  // 0, bottom
    LEVER_PICTURE_BOTH,     // 1, top
    LEVER_PICTURE_LEFT,     // 2, left
    LEVER_PICTURE_RIGHT,    // 3, right
};
constexpr int32_t kSelectorValues = count_of(kPictureOfSelector);

// Prepared in install, refreshed by each reader before it reads.
ModuleVar fuel_selector_var = {.id = kFuelSelectorVar};

// The picture last chosen. A selector value outside the table keeps it, so
// it lives as long as the module: install and kill leave it alone.
unsigned lever_picture = LEVER_PICTURE_NEITHER;

// --- Functions, in the order the host calls them ----------------------------

// Runs in install, between element_list_install and mouse_list_install.
void prepare_fuel_selector() { panel_services()->initialize_var(&fuel_selector_var); }

int32_t read_selector() {
    panel_services()->lookup_var(&fuel_selector_var);
    return fuel_selector_var.value.integer;
}

// Called by the host from element_list_update; the source is empty.
double HOST_CALL lever_picture_cb(ModuleVar*) {
    const int32_t selector = read_selector();
    if (selector >= 0 && selector < kSelectorValues) lever_picture = kPictureOfSelector[selector];
    return lever_picture;
}

// Compares with the host's position at the moment of the click, not with
// the picture on screen.
void move_selector_to(int32_t target) {
    if (read_selector() != target) panel_services()->trigger_key_event(kSelectorEventBase + target, 0);
}

int32_t HOST_CALL lever_click_bottom(MousePoint*, uint32_t) {
    move_selector_to(kSelectorBottom);
    return 0;
}

int32_t HOST_CALL lever_click_left(MousePoint*, uint32_t) {
    move_selector_to(kSelectorLeft);
    return 0;
}

int32_t HOST_CALL lever_click_right(MousePoint*, uint32_t) {
    move_selector_to(kSelectorRight);
    return 0;
}

int32_t HOST_CALL lever_click_top(MousePoint*, uint32_t) {
    move_selector_to(kSelectorTop);
    return 0;
}

// --- Records ---------------------------------------------------------------

IconElement lever = {
    .header = {
        .kind = kElementIcon,
        .resource = kBitmapFirstPicture,  // pictures 8192, 8195, 8198, 8201
        .gauge = &gauge_header,
        .image_flags = kImageTransparent | kImageRestoreBackground | kImageSmoothWhenScaled,
    },
    .source = {.id = 0},  // empty: the callback looks the selector up itself
    .callback = lever_picture_cb,
    .picture_count = LEVER_PICTURES,
};

ElementHeader* const background_children[] = {&lever.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // 102 x 68, all black
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent | kImageRestoreBackground | kImageSmoothWhenScaled,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

// Four separate regions; the middle between them takes no clicks.
MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .x = 30, .y = 48, .width = 40, .height = 20, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = lever_click_bottom},
    {.kind = kMouseChild, .x = 0, .y = 15, .width = 20, .height = 30, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = lever_click_left},
    {.kind = kMouseChild, .x = 82, .y = 15, .width = 20, .height = 30, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = lever_click_right},
    {.kind = kMouseChild, .x = 30, .y = 0, .width = 40, .height = 20, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = lever_click_top},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "tank_valve Gauge pack fuel selector, built by the gauge pack maintainers",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 102,
};

// The standard routines but for the selector variable prepared in install.
const GaugeFrame gauge_frame = {.after_element_install = prepare_fuel_selector};
