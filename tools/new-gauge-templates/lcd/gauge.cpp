// @TITLE@ (gauge "@NAME@"): a small display showing one variable as a whole
// number of up to four characters. It only displays: no click region, no
// events.
#include "gauge_frame.h"

#include <windows.h>  // wsprintfA, from USER32

namespace {

enum : uint32_t {
    kShownVar = 1003,  // put the variable your display shows here
};

// The text stays four characters.
constexpr double kHighestShown = 9999.0;
constexpr double kLowestShown = -999.0;

// --- Functions, in the order the host calls them ----------------------------

// Called by the host inside element_list_update, after it has refreshed the
// string's source variable, with its value. Writes the text buffer of the
// string element the callback is named by (its template argument) and
// returns the number shown, clamped but not yet truncated.
template <StringElement& display>
double HOST_CALL @NAME@_text_cb(double shown) {
    double v = shown;
    // Written so that a value that is not a number also ends at the lower bound.
    if (v > kHighestShown) {
        v = kHighestShown;
    } else if (!(v >= kLowestShown)) {
        v = kLowestShown;
    }
    wsprintfA(display.text, "%4d", static_cast<int32_t>(v));
    return v;
}

// --- Records ---------------------------------------------------------------

const FailureRecord display_failures[] = {
    {.key = kFailureElectrical, .action = kFailActionFlag},
    {.key = kFailureListEnd},
};

StringElement @NAME@_string = {
    .header = {
        .kind = kElementString,
        .resource = kBitmapNone,
        .x = 10,
        .y = 8,
        .gauge = &gauge_header,
        .failures = display_failures,
        .image_flags = kImageRestoreBackground | kImageNightBright,
    },
    .sources = {{.id = kShownVar}, {.id = 0}, {.id = 0}},
    .callback = @NAME@_text_cb<@NAME@_string>,
    .text = nullptr,  // host field
    .box_width = 100,
    .box_height = 34,
    .fore_colour = 0x00202020,  // dark grey digits
    .back_colour = 0x005E746B,  // the face's green
    .highlight_colour = 0x00363636,
    .font_face = "Courier New",
    .font_weight = FW_NORMAL,
    .charset = DEFAULT_CHARSET,
    .drawtext_flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE,
    .char_count = 4,
};

ElementHeader* const background_children[] = {&@NAME@_string.header, nullptr};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,  // the 120 x 50 display
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

// No child row: the display takes no clicks.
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
    .width_mm = 40,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
