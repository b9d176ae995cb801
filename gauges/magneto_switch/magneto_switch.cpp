// Magneto toggle switch: one source for the right-magneto gauge
// (ignition_starboard) and the left-magneto gauge (ignition_port). The build
// picks a side with MAGNETO_SIDE; nothing else differs between the two.
//
// The host sets both magnetos at once through four events, so a switch sends
// the one event that flips its own magneto and keeps the other as it is. It
// learns the other magneto's state from the host at every update.
#include "gauge_frame.h"
#include "magneto_switch_bitmaps.h"

namespace {

enum : uint32_t {
    kLeftMagnetoVar = 399,
    kRightMagnetoVar = 400,
    kMagnetosOffEvent = 65927,       // both off
    kRightMagnetoOnlyEvent = 65928,  // right on, left off
    kLeftMagnetoOnlyEvent = 65929,   // left on, right off
    kBothMagnetosEvent = 65930,      // both on
};

// Cached magneto states, 1.0 on and 0.0 off: the switch's only state. They
// live as long as the module is loaded; install and kill leave them alone.
double cached_left_magneto = 0.0;
double cached_right_magneto = 0.0;

struct MagnetoSide {
    const char* gauge_name;
    double* own;
    double* other;
    uint32_t own_var;
    uint32_t own_on_alone_event;      // own off, other off -> own on alone
    uint32_t own_off_other_on_event;  // both on -> own off, other stays on
};

constexpr MagnetoSide kStarboard = {
    .gauge_name = "ignition_starboard",
    .own = &cached_right_magneto,
    .other = &cached_left_magneto,
    .own_var = kRightMagnetoVar,
    .own_on_alone_event = kRightMagnetoOnlyEvent,
    .own_off_other_on_event = kLeftMagnetoOnlyEvent,
};

constexpr MagnetoSide kPort = {
    .gauge_name = "ignition_port",
    .own = &cached_left_magneto,
    .other = &cached_right_magneto,
    .own_var = kLeftMagnetoVar,
    .own_on_alone_event = kLeftMagnetoOnlyEvent,
    .own_off_other_on_event = kRightMagnetoOnlyEvent,
};

constexpr const MagnetoSide& kSide = MAGNETO_SIDE;

// Stand-alone variables the update looks up, in this order.
ModuleVar left_magneto_var = {.id = kLeftMagnetoVar};
ModuleVar right_magneto_var = {.id = kRightMagnetoVar};

// --- Functions, in the order the host calls them ----------------------------

// Runs in update after element_list_update.
void cache_magnetos() {
    panel_services()->lookup_var(&left_magneto_var);
    panel_services()->lookup_var(&right_magneto_var);
    cached_left_magneto = left_magneto_var.value.integer;
    cached_right_magneto = right_magneto_var.value.integer;
}

// The mouse handler, called after an update: flip the own magneto, leave
// the other. The stored value is what the event gives the own magneto until
// the next update reports the host's.
int32_t HOST_CALL magneto_switch_click(MousePoint*, uint32_t) {
    double& own = *kSide.own;
    const double other = *kSide.other;
    uint32_t event;
    double stored;
    if (own == 0.0 && other == 0.0) {
        event = kSide.own_on_alone_event, stored = 1.0;
    } else if (own == 1.0 && other == 1.0) {
        event = kSide.own_off_other_on_event, stored = 0.0;
    } else if (own == 1.0) {
        event = kMagnetosOffEvent, stored = 0.0;
    } else if (other == 1.0) {
        event = kBothMagnetosEvent, stored = 1.0;
    } else {
        return 0;  // a state no event fits, e.g. a variable reading 2
    }
    panel_services()->trigger_key_event(event, 0);
    own = stored;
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
        .resource = kBitmapFirstPicture,  // 0 off, 1 on (8195)
        .gauge = &gauge_header,
        .failures = lever_failures,
        .image_flags = kImageTransparent | kImageRestoreBackground,
    },
    .source = {.id = kSide.own_var},
    .callback = nullptr,  // the variable's value is the picture index
    .picture_count = MAGNETO_LEVER_PICTURES,
};

ElementHeader* const background_children[] = {&lever.header, nullptr};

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
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .width = 42, .height = 44, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = magneto_switch_click},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = kSide.gauge_name,
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 42,
};

// The standard routines but for the look-ups after each update.
const GaugeFrame gauge_frame = {.after_update = cache_magnetos};
