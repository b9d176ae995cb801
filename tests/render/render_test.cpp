// The panel host's drawing of real gauge modules: what element_list_plot
// leaves in a gauge's surface, checked pixel by pixel where a fault shows.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>

#include "gauge_instance.h"
#include "render.h"
#include "sim_model.h"

using namespace panelhost;

namespace {

// One module loaded and installed, drawn by a renderer set as its painter.
struct Drawn {
    // Tests change variables here and then run frames. It is declared before the gauge that is
    // loaded with it, so it is built first and destroyed last.
    SimModel model;
    std::unique_ptr<GaugeInstance> gauge;
    GaugeRenderer renderer;

    // Reports a failed load and leaves gauge null, which is why the tests assert on d.gauge before
    // using anything else. A constructor cannot use the ASSERT macros, as they return from the
    // function with a value-less return meant for void functions.
    Drawn(const std::string& module, const std::string& name, RenderOptions options = {}) {
        std::string error;
        gauge = GaugeInstance::load(std::string(GAUGE_MODULE_DIR) + "/" + module, name, model, &error);
        if (!gauge) {
            ADD_FAILURE() << error;
            return;
        }
        // The painter and its options are set before installation, so anything drawn while
        // installing already goes through this renderer with these options.
        gauge->elements().set_painter(&renderer);
        renderer.set_options(options);
        HostResult r = gauge->ensure_installed();
        EXPECT_TRUE(r.ok) << r.error;
    }
    // Frames until every needle has reached its value.
    void settle() {
        // Runs at least two frames, because the return needs i > 0, and at most 400. Elements
        // other than needles count as settled at once.
        for (int i = 0; i < 400; ++i) {
            HostResult r = gauge->frame();
            ASSERT_TRUE(r.ok) << r.error;
            bool settled = true;
            for (const ElementState& e : gauge->elements())
                settled = settled && (e.kind != kElementNeedle || e.sweep == e.target_sweep);
            if (settled && i > 0) return;
        }
    }
    // Refers to the renderer's live surface, which later frames redraw. A test that compares
    // before and after has to copy it.
    const Surface& surface() const { return renderer.surface(); }
    // Dereferences the result directly, so the module under test must contain an element of this
    // kind.
    const ElementState& first(uint32_t kind) const { return *gauge->elements().first_of_kind(kind); }
};

const char kValveName[] = "tank_valve Gauge pack fuel selector, built by the gauge pack maintainers";

// Alpha comes first, then red, green and blue: opaque 0x405060 reads FF405060 in a failure
// message.
std::string hex(uint32_t p) {
    char text[16];
    snprintf(text, sizeof text, "%08X", unsigned(p));
    return text;
}

}  // namespace

// --- Switches: the lever follows the variable after a click and an update ----

struct SwitchCase {
    const char* module;
    const char* name;
};

// GoogleTest finds this by overload and prints the module's name for a failed case instead of the
// raw bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* os) { *os << c.module; }

class SwitchLever : public testing::TestWithParam<SwitchCase> {};

// Checks the lever in three states: settled on picture 0, clicked but not yet updated, and settled
// again on picture 1. The last is compared with the bitmap itself, so remains of picture 0 are
// caught as well as missing parts of picture 1.
TEST_P(SwitchLever, PixelsChangeAfterClickAndUpdateToExactlyTheOnPicture) {
    Drawn d(GetParam().module, GetParam().name);
    ASSERT_TRUE(d.gauge);
    d.settle();
    // A copy, since the frames run after the click change the surface behind the reference.
    const Surface before = d.surface();
    // Stays a reference on purpose: icon.picture is read again after the click and must then show
    // the new value.
    const ElementState& icon = d.first(kElementIcon);
    ASSERT_EQ(icon.picture, 0u);

    const ClickOutcome click = d.gauge->click(21, 22);
    ASSERT_TRUE(click.reached);
    // The click may change the simulated variable, but the pixels have to wait for the next frame.
    EXPECT_EQ(d.surface().pixels, before.pixels) << "the picture changed before any update";

    d.settle();
    ASSERT_EQ(icon.picture, 1u);
    // Every pixel now shows picture 1: its colour where the art is not black,
    // and nothing (the background restored) where it is.
    const Bitmap& on = *icon.bitmap(1);
    const Surface& after = d.surface();
    ASSERT_EQ(after.width, on.width);
    int changed = 0, wrong = 0;
    for (int32_t y = 0; y < on.height; ++y) {
        for (int32_t x = 0; x < on.width; ++x) {
            const uint32_t c = on.colour_at(x, y) & 0xFFFFFF;
            const uint32_t want = c ? opaque(c) : 0u;
            // wrong++ is reached for each mismatch, so the total is complete while the messages
            // stop after five.
            if (after.at(x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): got " << hex(after.at(x, y)) << ", expected "
                              << hex(want);
            changed += after.at(x, y) != before.at(x, y);
        }
    }
    EXPECT_EQ(wrong, 0);
    // Guards against two pictures so alike that the comparison would say nothing about the switch.
    EXPECT_GT(changed, 100) << "the lever hardly changed";
}

// Case names may hold only letters, digits and underscores, so the prefix is cut before the dot of
// the file name. The index keeps them distinct: ignition_0, ignition_1, mainpower2.
INSTANTIATE_TEST_SUITE_P(Switches, SwitchLever,
                         testing::Values(SwitchCase{"ignition_starboard.gau", "ignition_starboard"},
                                         SwitchCase{"ignition_port.gau", "ignition_port"},
                                         SwitchCase{"mainpower_key.gau", "ignition_port"}),
                         [](const auto& info) { return std::string(info.param.module).substr(0, 9) + std::to_string(info.index); });

// --- Transparency: what the gauge does not draw shows the panel beneath -------

TEST(Transparency, PanelShowsThroughBlackAndWhereAPictureNoLongerReaches) {
    Drawn d("tank_valve.gau", kValveName);
    ASSERT_TRUE(d.gauge);
    const uint32_t panel = opaque(0x405060);
    // Lays the gauge's current surface over a plain panel colour. Where the gauge drew nothing,
    // alpha is 0 and the result equals the panel exactly, which the checks below rely on. Each
    // call returns a surface of its own.
    auto over_panel = [&] {
        Surface s;
        s.resize(d.surface().width, d.surface().height, panel);
        composite(s, d.surface(), 0, 0);
        return s;
    };
    d.model.set_int(kVarFuelSelector, 0);  // both handles horizontal
    d.settle();
    Surface both_horizontal = over_panel();
    // Between the handles and below them the art is black.
    for (auto [x, y] : {std::pair{50, 40}, {50, 62}, {5, 60}, {100, 5}})
        EXPECT_EQ(both_horizontal.at(x, y), panel) << "(" << x << ", " << y << ") " << hex(both_horizontal.at(x, y));
    // The outer end of the left handle, horizontal.
    EXPECT_NE(both_horizontal.at(6, 22), panel);

    d.model.set_int(kVarFuelSelector, 1);  // both vertical
    d.settle();
    // The same pixel (6, 22) that the left handle covered before must now be panel again; (34, 50)
    // shows that the handle was redrawn and not merely erased.
    Surface both_vertical = over_panel();
    EXPECT_EQ(both_vertical.at(6, 22), panel) << "the horizontal handle was left behind: "
                                              << hex(both_vertical.at(6, 22));
    EXPECT_NE(both_vertical.at(34, 50), panel) << "the vertical handle is missing";
}

TEST(Transparency, AMovedNeedleLeavesNoTrail) {
    Drawn d("speed_dial.gau", "speed_dial.kmh");
    ASSERT_TRUE(d.gauge);
    d.model.set_double(kVarAirspeedKnots, 0.0);
    d.settle();
    // Copied, because the frames that move the needle redraw the surface.
    const Surface at_zero = d.surface();
    d.model.set_double(kVarAirspeedKnots, 40.0);
    d.settle();
    const Surface& moved = d.surface();
    // The rectangle the needle occupies after the move. Pixels inside it may rightly be drawn, so
    // they are left out of the search for a trail.
    const PixelRect now = d.renderer.footprint(d.first(kElementNeedle).index);
    int drawn_before = 0, trail = 0;
    for (int32_t y = 0; y < moved.height; ++y) {
        for (int32_t x = 0; x < moved.width; ++x) {
            // What remains are pixels that were drawn at zero and that the needle no longer
            // reaches; any alpha left there counts as trail.
            if (alpha_of(at_zero.at(x, y)) == 0 || now.contains(x, y)) continue;
            ++drawn_before;
            trail += alpha_of(moved.at(x, y)) != 0;
        }
    }
    // Makes sure enough pixels were examined for a trail of 0 to mean something.
    EXPECT_GT(drawn_before, 200);
    EXPECT_EQ(trail, 0) << "pixels of the needle at 0 kt still drawn after it moved";
}

// --- Needles: the tip points at the interpolated table point ----------------

struct NeedleCase {
    const char* module;
    const char* name;
    uint32_t variable;
    double value;
    double scale;
    double tip_radius;  // from the art: rotation point to tip, gauge pixels
};

void PrintTo(const NeedleCase& c, std::ostream* os) {
    *os << c.module << ", variable " << c.variable << " = " << c.value << ", scale " << c.scale;
}

class NeedleTip : public testing::TestWithParam<NeedleCase> {};

// Works out the direction twice, from the needle's table and from the drawn pixels, and compares
// the two. The needle angle the host computed appears in the failure message but plays no part in
// the expectation.
TEST_P(NeedleTip, LiesWithinTwoPixelsOfTheDirectionOfTheTablePoint) {
    const NeedleCase& c = GetParam();
    Drawn d(c.module, c.name, {c.scale, false});
    ASSERT_TRUE(d.gauge);
    d.model.set_double(c.variable, c.value);
    d.settle();
    const ElementState& needle = d.first(kElementNeedle);
    const auto* record = reinterpret_cast<const NeedleElement*>(needle.element);

    // The table point for the value the callback handed the host, by linear
    // interpolation between neighbouring rows, held at the ends.
    const NonlinearityRow* rows = record->table;
    const uint32_t n = record->table_rows;
    const double v = needle.needle_value;
    // Starting at row 0 is what holds values below the table at its first point, since no interval
    // in the loop matches them.
    double px = rows[0].x, py = rows[0].y;
    if (v >= rows[n - 1].value) {
        px = rows[n - 1].x, py = rows[n - 1].y;
    } else {
        for (uint32_t i = 0; i + 1 < n; ++i) {
            if (v >= rows[i].value && v <= rows[i + 1].value) {
                // For v = 25 between rows at 20 and 30, t is 0.5 and the point lies halfway. A
                // value exactly on an inner row is taken by the interval that ends there, with t =
                // 1, which gives the same point.
                const double t = (v - rows[i].value) / (rows[i + 1].value - rows[i].value);
                px = rows[i].x + t * (rows[i + 1].x - rows[i].x);
                py = rows[i].y + t * (rows[i + 1].y - rows[i].y);
                break;
            }
        }
    }
    // Pixel centres, in surface pixels.
    const double cx = (record->header.x + 0.5) * c.scale, cy = (record->header.y + 0.5) * c.scale;
    double dx = (px + 0.5) * c.scale - cx, dy = (py + 0.5) * c.scale - cy;
    // Normalised so that the products below come out in pixels. The table point must differ from
    // the needle's position, or the length would be 0.
    const double len = std::hypot(dx, dy);
    dx /= len, dy /= len;

    // The tip: the drawn pixels farthest from the needle's position.
    const Surface& s = d.surface();
    // The first pass finds the greatest distance, the second averages the pixels within 2.5 of it,
    // so one stray edge pixel does not decide where the tip is. Alpha below 128 is left out in
    // both, as the smoothed edge is fainter there.
    double far = 0;
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            if (alpha_of(s.at(x, y)) >= 128) far = std::max(far, std::hypot(x + 0.5 - cx, y + 0.5 - cy));
    double tx = 0, ty = 0;
    int count = 0;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            if (alpha_of(s.at(x, y)) < 128 || std::hypot(x + 0.5 - cx, y + 0.5 - cy) < far - 2.5) continue;
            tx += x + 0.5 - cx, ty += y + 0.5 - cy, ++count;
        }
    }
    // Also protects the division by count just below.
    ASSERT_GT(count, 0) << "no needle drawn";
    tx /= count, ty /= count;
    // The dot and cross products with the unit direction. For direction (1, 0) and a tip at (100,
    // 1.5), along is 100 and across is 1.5. A needle pointing the opposite way would pass on
    // across, but along would be negative and fail.
    const double along = tx * dx + ty * dy, across = std::abs(ty * dx - tx * dy);
    EXPECT_LE(across, 2.0) << "value " << v << ": tip at (" << tx << ", " << ty << ") from the centre, direction ("
                           << dx << ", " << dy << "), angle " << needle.angle;
    // The radius scales with the gauge while the tolerance stays in surface pixels: 102 at scale
    // 0.6 is expected at 61.2, give or take 3.
    EXPECT_NEAR(along, c.tip_radius * c.scale, 3.0) << "value " << v << ": tip at the wrong distance";
}

INSTANTIATE_TEST_SUITE_P(
    Dials, NeedleTip,
    testing::Values(
        // Airspeed in knots: 0, 10, 40, 70, 100, 150 km/h, past the stop, below zero.
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 0.0, 1.0, 102},
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 10 / 1.852, 1.0, 102},
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 40 / 1.852, 1.0, 102},
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 70 / 1.852, 1.0, 102},
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 100 / 1.852, 1.0, 102},
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 150 / 1.852, 1.0, 102},
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 95.0, 1.0, 102},
        NeedleCase{"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 33.3, 0.6, 102},
        // Head temperature across its range and past both ends.
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 0.0, 1.0, 129},
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 60.0, 1.0, 129},
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 256.0, 1.0, 129},
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 435.0, 1.0, 129},
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 572.0, 1.0, 129},
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 700.0, 1.0, 129},
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, -40.0, 1.0, 129},
        NeedleCase{"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 345.0, 1.5, 129}),
    [](const auto& info) { return std::string(info.param.module).substr(0, 5) + std::to_string(info.index); });

// --- The LCD string: GDI text in the fore colour on the back colour, in its box

TEST(LcdText, TextPixelsLieInsideTheBoxInTheForeColourOnTheBackColour) {
    Drawn d("airtemp_lcd.gau", "SDK.Temperature");
    ASSERT_TRUE(d.gauge);
    const ElementState& string = d.first(kElementString);
    const auto* record = reinterpret_cast<const StringElement*>(string.element);
    // A COLORREF keeps red in its lowest byte, whereas surface pixels keep blue there, so the
    // record's colours are converted before they are compared.
    const uint32_t fore = opaque(from_colorref(record->fore_colour));
    const uint32_t back = opaque(from_colorref(record->back_colour));
    const PixelRect box{record->header.x, record->header.y, record->box_width, record->box_height};
    // The unit sign is drawn in the same dark grey; its box is excluded.
    const ElementState& sign = d.first(kElementIcon);
    const PixelRect sign_box{sign.element->x, sign.element->y, sign.bitmap()->width, sign.bitmap()->height};

    // Empty at first, so the check for a changed box passes on the first temperature and compares
    // neighbouring temperatures after that.
    std::vector<uint32_t> previous;
    for (const double celsius : {15.0, -40.0, 540.0}) {
        SCOPED_TRACE("OAT " + std::to_string(celsius) + " C, units 0");
        // The model is given Celsius divided by 256, so 15 degrees is set as 0.05859375.
        d.model.set_double(kVarOutsideAirTemperature, celsius / 256.0);
        d.model.set_double(kVarUnitsOfMeasure, 0.0);
        d.settle();
        const Surface& s = d.surface();
        int in_fore = 0, other = 0, fore_outside = 0;
        std::vector<uint32_t> box_pixels;
        for (int32_t y = 0; y < s.height; ++y) {
            for (int32_t x = 0; x < s.width; ++x) {
                const uint32_t p = s.at(x, y);
                if (box.contains(x, y)) {
                    box_pixels.push_back(p);
                    in_fore += p == fore;
                    // Counts blended shades too, so an antialiased letter edge would fail the
                    // test: the text must consist of exactly two colours.
                    other += p != fore && p != back;
                } else if (p == fore && !sign_box.contains(x, y)) {
                    ++fore_outside;
                }
            }
        }
        EXPECT_GT(in_fore, 150) << "text \"" << string.text << "\": too few text pixels";
        EXPECT_EQ(other, 0) << "pixels in the box neither fore nor back colour";
        EXPECT_EQ(fore_outside, 0) << "text pixels outside the box";
        EXPECT_NE(box_pixels, previous) << "the box did not change with the text";
        previous = box_pixels;
    }
    // Checked once, after the last temperature. The upper bound is the box itself, as a taller
    // cell would not fit.
    const int32_t height = d.renderer.font_height(string.index);
    EXPECT_GE(height, 30);
    EXPECT_LE(height, record->box_height);
}

// --- Night: everything dims but the elements flagged 0x4 ---------------------

TEST(Night, DimsUnflaggedElementsOnly) {
    struct Probe {
        const char* module;
        const char* name;
        int x, y;
        bool dims;
    };
    // Going by the flags noted beside them, 0x5 and 0x6 contain the bit 0x4 and stay bright, while
    // 0x3 and 0x4003 lack it and must dim.
    const Probe probes[] = {
        {"airtemp_lcd.gau", "SDK.Temperature", 140, 30, false},   // LCD face, 0x5
        {"airtemp_lcd.gau", "SDK.Temperature", 40, 40, false},    // temperature string box, 0x6
        {"airtemp_lcd.gau", "SDK.Temperature", 116, 54, false},   // unit sign, 0x5
        {"ignition_starboard.gau", "ignition_starboard", 21, 22, true},  // lever, 0x3
        {"tank_valve.gau", kValveName, 6, 22, true},              // handles, 0x4003
    };
    for (const Probe& p : probes) {
        SCOPED_TRACE(std::string(p.module) + " at (" + std::to_string(p.x) + ", " + std::to_string(p.y) + ")");
        Drawn d(p.module, p.name);
        ASSERT_TRUE(d.gauge);
        d.model.set_double(kVarOutsideAirTemperature, 15.0 / 256.0);
        d.settle();
        // Taken by value, since switching to night redraws the surface.
        const uint32_t day = d.surface().at(p.x, p.y);
        // On an opaque pixel the stored channels are the art's own colours, so the night value can
        // be worked out from the day value alone.
        ASSERT_EQ(alpha_of(day), 255u) << "probe on a transparent pixel";
        // Changes night alone and keeps scale 1, so the probe coordinates still hit the same art.
        d.renderer.set_options({1.0, true});
        d.settle();
        const uint32_t night = d.surface().at(p.x, p.y);
        if (!p.dims) {
            EXPECT_EQ(night, day) << "got " << hex(night) << ", expected " << hex(day);
        } else {
            // Each colour channel is scaled and rounded to nearest separately, which has to match
            // the renderer to the last unit.
            for (auto channel : {red_of, green_of, blue_of})
                EXPECT_EQ(channel(night), uint32_t(std::lround(channel(day) * kNightLevel)))
                    << "day " << hex(day) << ", night " << hex(night);
        }
    }
}

// --- Scaling: whole pixels, smoothed only with the host option 0x4000 --------

TEST(Scaling, RepeatsWholePixelsUnlessTheElementAsksForSmoothing) {
    struct Case {
        const char* module;
        const char* name;
        bool smoothed;
    };
    for (const Case& c : {Case{"ignition_starboard.gau", "ignition_starboard", false},
                          Case{"tank_valve.gau", kValveName, true}}) {
        SCOPED_TRACE(c.module);
        Drawn d(c.module, c.name, {2.0, false});
        ASSERT_TRUE(d.gauge);
        d.settle();
        const ElementState& icon = d.first(kElementIcon);
        const Bitmap& art = *icon.bitmap(icon.picture);
        const Surface& s = d.surface();
        // The icon's art must span the gauge's full width, so the surface is exactly twice as wide
        // at scale 2.
        ASSERT_EQ(s.width, art.width * 2);
        // The art's colours in the form the surface stores them. Repeating pixels can produce
        // nothing else but alpha 0, while smoothing mixes neighbours into shades outside this set.
        std::set<uint32_t> palette;
        for (uint32_t colour : art.palette) palette.insert(opaque(colour));
        int off_palette = 0;
        for (uint32_t p : s.pixels) off_palette += alpha_of(p) != 0 && !palette.count(p);
        if (c.smoothed) {
            EXPECT_GT(off_palette, 50) << "no blended pixels at twice the size";
        } else {
            EXPECT_EQ(off_palette, 0);
            // Clearing the lowest bit of x and y gives the top left pixel of each 2 x 2 block: (7,
            // 4) is compared with (6, 4). A palette check alone would miss a block that was
            // shifted or split.
            for (int32_t y = 0; y < s.height; ++y)
                for (int32_t x = 0; x < s.width; ++x)
                    ASSERT_EQ(s.at(x, y), s.at(x & ~1, y & ~1)) << "(" << x << ", " << y << ") is not a whole pixel";
        }
    }
}
