// Simulator failures through the host: a failed key makes every element
// whose failure list names it behave by its action at the next update, and
// leaves every element that does not name it alone. Each action is shown on
// a gauge that uses it, next to an element that does not list the key.
#include <gtest/gtest.h>

#include <string>

#include "element_failure.h"
#include "failures.h"
#include "loaded_gauge.h"
#include "render.h"

using namespace panelhost;

namespace {

// A built gauge, installed and drawn by the host's renderer.
struct Failing : gaugetest::InstalledGauge {
    GaugeRenderer renderer;
    Failing(const char* file, const char* name) : InstalledGauge(file, name) {
        if (gauge) gauge->elements().set_painter(&renderer);
    }
    // Enough frames for a needle limited per tick to arrive.
    void frames(int n = 120) {
        for (int i = 0; i < n; ++i) {
            const HostResult r = gauge->frame();
            ASSERT_TRUE(r.ok) << r.error;
        }
    }
    const ElementState& first(uint32_t kind) const { return *gauge->elements().first_of_kind(kind); }
    const Surface& surface() const { return renderer.surface(); }
};

size_t drawn_pixels(const Surface& s) {
    size_t n = 0;
    for (const uint32_t p : s.pixels) n += alpha_of(p) != 0;
    return n;
}

// --- Hold: the switches keep the picture they showed -------------------------

struct SwitchCase {
    const char* module;
    const char* name;
    void (*set)(SimModel&, int on);
};

void magnetos(SimModel& m, int on) {
    m.set_int(kVarLeftMagneto, on);
    m.set_int(kVarRightMagneto, on);
}
void masters(SimModel& m, int on) {
    m.set_double(kVarShownMaster, on);
    m.set_double(kVarSecondMaster, on);
}

TEST(FailureHold, TheSwitchesKeepTheirPictureWhileElectricalHasFailed) {
    const SwitchCase cases[] = {{"ignition_starboard.gau", "ignition_starboard", magnetos},
                                {"ignition_port.gau", "ignition_port", magnetos},
                                {"mainpower_key.gau", "ignition_port", masters}};
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.module);
        Failing g(c.module, c.name);
        ASSERT_READY(g);
        c.set(g.model, 1);
        g.frames(2);
        const ElementState& lever = g.first(kElementIcon);
        ASSERT_EQ(lever.picture, 1u);
        const Surface on = g.surface();

        ASSERT_TRUE(g.model.set_failed(kFailureElectrical, true));
        c.set(g.model, 0);
        g.frames(2);
        EXPECT_EQ(lever.picture, 1u) << "the lever followed the switch while electrical had failed";
        EXPECT_EQ(lever.failure_key, uint32_t(kFailureElectrical));
        EXPECT_EQ(g.surface().pixels, on.pixels);

        // Put right, the next update shows the switch as it stands.
        g.model.set_failed(kFailureElectrical, false);
        g.frames(1);
        EXPECT_EQ(lever.picture, 0u);
        EXPECT_EQ(lever.failure_key, 0u);

        // A key the lever does not list changes nothing.
        g.model.set_failed(kFailureTemperatureProbes, true);
        c.set(g.model, 1);
        g.frames(1);
        EXPECT_EQ(lever.picture, 1u) << "a key the lever does not list held it";
        EXPECT_EQ(lever.failure_key, 0u);
    }
}

// --- Rest: the airspeed needle falls to its first row -------------------------

TEST(FailureRest, TheAirspeedNeedleFallsToItsFirstRowWhenThePitotIsBlocked) {
    Failing at_zero("speed_dial.gau", "speed_dial.kmh");
    Failing g("speed_dial.gau", "speed_dial.kmh");
    ASSERT_READY(at_zero);
    ASSERT_READY(g);
    at_zero.model.set_double(kVarAirspeedKnots, 0.0);
    at_zero.frames();
    g.model.set_double(kVarAirspeedKnots, 60.0);
    g.frames();
    const ElementState& needle = g.first(kElementNeedle);
    ASSERT_NE(needle.angle, at_zero.first(kElementNeedle).angle);

    g.model.set_failed(kFailurePitotStatic, true);
    g.frames(1);  // this needle moves as far as it likes in one tick
    EXPECT_EQ(needle.needle_value, 0.0) << "the first row of the km/h table is 0 knots";
    EXPECT_EQ(needle.angle, at_zero.first(kElementNeedle).angle);
    EXPECT_EQ(g.surface().pixels, at_zero.surface().pixels) << "the needle at rest is not drawn as at 0 knots";
    // The module's own callback still ran: 81.5 knots is stopped at 81 in the variable.
    g.model.set_double(kVarAirspeedKnots, 81.5);
    g.frames(1);
    EXPECT_EQ(reinterpret_cast<const NeedleElement*>(needle.element)->source.value.number, 81.0);
    EXPECT_EQ(needle.needle_value, 0.0);
}

TEST(FailureRest, TheHeadTemperatureNeedleDoesNotListThePitot) {
    Failing g("headtemp_dial.gau", "headtemp_dial");
    ASSERT_READY(g);
    g.model.set_double(kVarHeadTemperature, 300.0);
    g.frames();
    const ElementState& needle = g.first(kElementNeedle);
    const double angle = needle.angle;
    g.model.set_failed(kFailurePitotStatic, true);
    g.frames();
    EXPECT_EQ(needle.needle_value, 300.0);
    EXPECT_EQ(needle.angle, angle);
    EXPECT_EQ(needle.failure_key, 0u);
}

// --- Blank: nothing is drawn ----------------------------------------------------

TEST(FailureBlank, AFailedKeyTheNeedleListsLeavesNothingDrawnAndOthersDrawIt) {
    const struct {
        const char* module;
        const char* name;
        uint32_t variable;
        double value;
        uint32_t key;
        bool blank;
    } cases[] = {
        {"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 60.0, kFailureAirspeedIndicator, true},
        {"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 300.0, kFailureTemperatureProbes, true},
        {"headtemp_dial.gau", "headtemp_dial", kVarHeadTemperature, 300.0, kFailureAirspeedIndicator, false},
        {"speed_dial.gau", "speed_dial.kmh", kVarAirspeedKnots, 60.0, kFailureTemperatureProbes, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + ", key " + std::to_string(c.key));
        Failing g(c.module, c.name);
        ASSERT_READY(g);
        g.model.set_double(c.variable, c.value);
        g.frames();
        // Both backgrounds are all transparent: what is drawn is the needle.
        const Surface working = g.surface();
        ASSERT_GT(drawn_pixels(working), 200u);
        g.model.set_failed(c.key, true);
        g.frames(1);
        EXPECT_EQ(!failure_effect(g.first(kElementNeedle)).drawn, c.blank);
        if (c.blank)
            EXPECT_EQ(drawn_pixels(g.surface()), 0u) << "the blanked needle was drawn";
        else
            EXPECT_EQ(g.surface().pixels, working.pixels) << "a key the needle does not list changed it";
        // Put right, it is drawn again as it was.
        g.model.set_failed(c.key, false);
        g.frames(1);
        EXPECT_EQ(g.surface().pixels, working.pixels);
    }
}

// --- Flag: a failure flag over the element ---------------------------------------

TEST(FailureFlag, TheLcdTextAndSignAreFlaggedAndTheFaceIsNot) {
    Failing g("airtemp_lcd.gau", "SDK.Temperature");
    ASSERT_READY(g);
    g.model.set_double(kVarOutsideAirTemperature, 15.0 / 256.0);
    g.frames(2);
    const Surface working = g.surface();
    const ElementState& text = g.first(kElementString);
    const ElementState& sign = g.first(kElementIcon);

    // A key the LCD does not list changes nothing.
    g.model.set_failed(kFailureElectrical, true);
    g.frames(2);
    EXPECT_FALSE(failure_effect(text).flagged || failure_effect(sign).flagged);
    EXPECT_EQ(g.surface().pixels, working.pixels);

    g.model.set_failed(kFailureTemperatureProbes, true);
    g.frames(1);
    ASSERT_TRUE(failure_effect(text).flagged && failure_effect(sign).flagged);
    const PixelRect boxes[] = {g.renderer.footprint(text.index), g.renderer.footprint(sign.index)};
    const uint32_t red = opaque(0xD02828), white = opaque(0xF2F2F2), edge = opaque(0x202020);
    size_t reds = 0, others = 0, outside_changed = 0;
    for (int32_t y = 0; y < working.height; ++y) {
        for (int32_t x = 0; x < working.width; ++x) {
            const uint32_t p = g.surface().at(x, y);
            if (boxes[0].contains(x, y) || boxes[1].contains(x, y)) {
                reds += p == red;
                others += p != red && p != white && p != edge;
            } else {
                outside_changed += p != working.at(x, y);
            }
        }
    }
    EXPECT_GT(reds, size_t(boxes[0].w * boxes[0].h) / 3) << "no flag over the text";
    EXPECT_EQ(others, 0u) << "the flag does not cover the flagged elements";
    EXPECT_EQ(outside_changed, 0u) << "the face, which lists no failures, changed";
    // The gauge's own code ran as usual under the flag.
    g.model.set_double(kVarOutsideAirTemperature, -40.0 / 256.0);
    g.frames(1);
    EXPECT_EQ(text.text, "-40");
    // Put right, the LCD is drawn as it was, with nothing of the flag left.
    g.model.set_double(kVarOutsideAirTemperature, 15.0 / 256.0);
    g.model.set_failed(kFailureTemperatureProbes, false);
    g.frames(1);
    EXPECT_FALSE(failure_effect(text).flagged || failure_effect(sign).flagged);
    EXPECT_EQ(g.surface().pixels, working.pixels);
}

// --- Each action on one element, and an action the host does not know --------

// An element that showed picture 2 and "12" and whose own update then made
// picture 1 and "34", while the key of its one record has failed: what each
// action leaves of it. The gauges show each action on one kind of element
// only; this shows all of them on an icon's and a string's state at once.
TEST(FailureActions, EachActionLeavesTheElementAsItSaysAndAnUnknownOneLeavesItAlone) {
    const struct {
        uint32_t action;
        uint32_t picture;
        const char* text;
        bool drawn, flagged;
        const char* said;
    } cases[] = {
        {kFailActionHold, 2, "12", true, false, "failure 2 (electrical): hold"},
        {kFailActionRest, 0, "", true, false, "failure 2 (electrical): rest"},
        {kFailActionBlank, 1, "34", false, false, "failure 2 (electrical): blank"},
        {kFailActionFlag, 1, "34", true, true, "failure 2 (electrical): flag"},
        {7, 1, "34", true, false, "failure 2 (electrical): action 7, unknown to the host: no effect"},
    };
    SimModel model;
    ASSERT_TRUE(model.set_failed(kFailureElectrical, true));
    for (const auto& c : cases) {
        SCOPED_TRACE("action " + std::to_string(c.action));
        ElementState e;
        e.kind = kElementIcon;
        e.picture_count = 3;
        e.failures = {{kFailureElectrical, c.action, 0}};
        e.picture = 2;
        e.text = "12";
        const ElementFailure failure(e, model);
        e.picture = 1;  // the element's own update
        e.text = "34";
        std::string change;
        failure.apply(e, change);
        EXPECT_EQ(e.picture, c.picture);
        EXPECT_EQ(e.text, c.text);
        EXPECT_EQ(failure_effect(e).drawn, c.drawn);
        EXPECT_EQ(failure_effect(e).flagged, c.flagged);
        EXPECT_EQ(change, std::string(c.said) + " in force");

        // Put right, the next update shows it as updated, drawn, unflagged.
        model.set_failed(kFailureElectrical, false);
        const ElementFailure none(e, model);
        e.picture = 1;
        e.text = "34";
        none.apply(e, change);
        EXPECT_EQ(e.picture, 1u);
        EXPECT_EQ(e.text, "34");
        EXPECT_TRUE(failure_effect(e).drawn);
        EXPECT_FALSE(failure_effect(e).flagged);
        EXPECT_EQ(change, "failure 2 put right");
        model.set_failed(kFailureElectrical, true);
    }
}

}  // namespace
