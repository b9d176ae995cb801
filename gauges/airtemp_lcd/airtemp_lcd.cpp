// Outside-air-temperature display (gauge "SDK.Temperature"): a small LCD
// showing the outside air temperature as three characters, followed by a
// degree sign with F or C after the simulator's units-of-measure setting.
// It only displays: no click region, no events.
#include "gauge_frame.h"
#include "airtemp_lcd_bitmaps.h"

#include <windows.h>  // wsprintfA, from USER32

namespace {

enum : uint32_t {
    kOutsideAirTemperatureVar = 350,  // 256 x value is degrees Celsius
    kUnitsOfMeasureVar = 335,         // 0: non-metric, shown in Fahrenheit
    kHelpId = 0xA00E,
};

constexpr double kTemperatureScale = 256.0;
constexpr double kHighestShown = 999.0;  // the text stays three characters
constexpr double kLowestShown = -99.0;

// --- Functions, in the order the host calls them ----------------------------

// The unit sign and the number test the units value alike, so they always
// agree: Fahrenheit exactly when it is 0.
bool shows_fahrenheit(double units) { return units == 0.0; }

// Called by the host inside element_list_update, after it has refreshed
// both of the string's source variables. Returns the temperature as shown,
// clamped but not yet truncated. The host passes only the first source's
// value: the callback reads the units from its string element's second
// source and writes that element's text buffer. The element, one of the
// records below, names the callback with itself as the template argument.
template <StringElement& display>
double HOST_CALL temperature_text_cb(double outside_air_temperature) {
    double t = outside_air_temperature * kTemperatureScale;
    if (shows_fahrenheit(display.sources[1].value.number)) {
        t = t * 9.0 / 5.0 + 32.0;
    }
    // Written so that a t that is not a number also ends at the lower bound.
    if (t > kHighestShown) {
        t = kHighestShown;
    } else if (!(t >= kLowestShown)) {
        t = kLowestShown;
    }
    wsprintfA(display.text, "%3d", static_cast<int32_t>(t));
    return t;
}

// Called by the host inside element_list_update: the picture index.
double HOST_CALL unit_sign_cb(ModuleVar* units) {
    return shows_fahrenheit(units->value.number) ? UNIT_SIGN_FAHRENHEIT : UNIT_SIGN_CELSIUS;
}

// --- Records ---------------------------------------------------------------

const FailureRecord display_failures[] = {
    {.key = kFailureTemperatureProbes, .action = kFailActionFlag},
    {.key = kFailureListEnd},
};

StaticImageElement lcd_face = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapSecondImage,
        .x = 10,
        .y = 14,
        .gauge = &gauge_header,
        // Lit at full brightness at night; the background beneath follows
        // the host's night lighting.
        .image_flags = kImageTransparent | kImageNightBright,
    },
};

StringElement temperature_string = {
    .header = {
        .kind = kElementString,
        .resource = kBitmapNone,
        .x = 34,
        .y = 33,
        .gauge = &gauge_header,
        .failures = display_failures,
        .image_flags = kImageRestoreBackground | kImageNightBright,
    },
    // The host hands the first variable's value to the callback; the
    // callback reads the second one's value field itself.
    .sources = {{.id = kOutsideAirTemperatureVar}, {.id = kUnitsOfMeasureVar}, {.id = 0}},
    .callback = temperature_text_cb<temperature_string>,
    .text = nullptr,  // host field
    .box_width = 75,
    .box_height = 44,
    .fore_colour = 0x00202020,       // dark grey digits
    .back_colour = 0x005E746B,       // LCD green
    .highlight_colour = 0x00363636,
    .font_face = "Courier New",
    .font_weight = FW_NORMAL,
    .charset = DEFAULT_CHARSET,
    .drawtext_flags = DT_CENTER | DT_VCENTER | DT_SINGLELINE,
    .char_count = 3,
};

IconElement unit_sign = {
    .header = {
        .kind = kElementIcon,
        .resource = kBitmapFirstPicture,  // 0 degrees F, 1 degrees C (8195)
        .x = 112,
        .y = 50,
        .gauge = &gauge_header,
        .failures = display_failures,
        .image_flags = kImageTransparent | kImageNightBright,
    },
    // A record of its own beside the string's second source: the host
    // refreshes both.
    .source = {.id = kUnitsOfMeasureVar},
    .callback = unit_sign_cb,
    .picture_count = UNIT_SIGN_PICTURES,
};

// Drawn in this order over the background.
ElementHeader* const background_children[] = {
    &lcd_face.header,
    &temperature_string.header,
    &unit_sign.header,
    nullptr,
};

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,
        .gauge = &gauge_header,
        .children = background_children,
        .image_flags = kImageTransparent | kImageSmoothWhenScaled,
    },
};

ElementHeader* const gauge_elements[] = {&background.header, nullptr};

}  // namespace

// No child row: the list only gives the gauge its help identifier.
MouseRect gauge_mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone, .help_id = kHelpId},
    kEndOfParentRow,
    kEndOfListRow,
};

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "SDK.Temperature",
    .elements = gauge_elements,
    .routines = GAUGE_ROUTINES,
    .width_mm = 40,
};

const GaugeFrame gauge_frame = kStandardGaugeFrame;
