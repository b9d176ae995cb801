// Master power key switch (gauge "ignition_port" of the mainpower_key
// module): a two-position key that works the battery and generator masters
// together.
//
// The key picture shows one master, the shown one; a click flips it. The
// second master follows at the next update: while the two disagree, every
// update sends the event that flips the second, until the host reports them
// in step. The gauge keeps no state of its own.
#include "gauge_frame.h"
#include "mainpower_key_bitmaps.h"

namespace {

enum : uint32_t {
    kShownMasterVar = 364,
    kSecondMasterVar = 363,
    kShownMasterToggleEvent = 66241,
    kSecondMasterToggleEvent = 66242,
    kMasterKeyHelp = 0xAB4B,
};

// Stand-alone variables the update looks up, in this order. They are never
// passed to initialize_var.
ModuleVar shown_master_var = {.id = kShownMasterVar};
ModuleVar second_master_var = {.id = kSecondMasterVar};

// --- Functions, in the order the host calls them ----------------------------

// Runs in update after element_list_update. The states are doubles over the
// whole value field; anything non-zero (0.5 too) is on. At most one event.
void keep_masters_in_step() {
    panel_services()->lookup_var(&shown_master_var);
    panel_services()->lookup_var(&second_master_var);
    const bool shown_on = shown_master_var.value.number != 0.0;
    const bool second_on = second_master_var.value.number != 0.0;
    if (shown_on != second_on) panel_services()->trigger_key_event(kSecondMasterToggleEvent, 0);
}

// Every click flips the shown master, whatever the two states are.
int32_t HOST_CALL master_key_click(MousePoint*, uint32_t) {
    panel_services()->trigger_key_event(kShownMasterToggleEvent, 0);
    return 0;
}

// --- Records ---------------------------------------------------------------

const FailureRecord key_failures[] = {
    {.key = kFailureElectrical, .action = kFailActionHold},
    {.key = kFailureListEnd},
};

IconElement key = {
    .header = {
        .kind = kElementIcon,
        .resource = kBitmapFirstPicture,  // 0 off, 1 on (8195)
        .gauge = &gauge_header,
        .failures = key_failures,
        .image_flags = kImageTransparent | kImageRestoreBackground,
    },
    .source = {.id = kShownMasterVar},
    .callback = nullptr,  // the shown master's state is the picture index
    .picture_count = MASTER_KEY_PICTURES,
};

ElementHeader* const background_children[] = {&key.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone, .help_id = kMasterKeyHelp},
    {.kind = kMouseChild, .width = 42, .height = 44, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = master_key_click},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "ignition_port",  // the panel layouts' name; the module tells it apart
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 42,
};

// The standard routines but for the masters kept in step after each update.
const GaugeFrame gauge_frame = {.after_update = keep_masters_in_step};
