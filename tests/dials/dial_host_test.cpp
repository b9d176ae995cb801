// The display and dial modules driven by the panel host, as the simulator
// would drive them: the LCD's text and unit sign from the host's variables,
// where the needles land on their calibration tables, how fast they turn,
// and the host calls each gauge routine makes.
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "support/double_bits.h"
#include "support/loaded_gauge.h"

using namespace panelhost;
using namespace gaugetest;

namespace {

// One gauge loaded into the host with a model of its own.
struct Panel : LoadedGauge {
    using LoadedGauge::LoadedGauge;
    // One update, with the gauge installed first if it is not yet.
    void update() {
        ASSERT_TRUE(gauge->ensure_installed()) << gauge->ensure_installed().error;
        const HostResult result = gauge->update();
        ASSERT_TRUE(result) << result.error;
    }
};

// --- Outside-air-temperature display -----------------------------------------------

struct LcdCase {
    double units;    // variable 335
    double celsius;  // 256 x variable 350
    const char* text;
    double result;
    uint32_t picture;  // 0 degrees F, 1 degrees C
};

const LcdCase kLcdCases[] = {
    {0.0, 15.0, " 59", 59.0, 0},
    {1.0, 15.0, " 15", 15.0, 1},
    {0.0, 540.0, "999", 999.0, 0},
    {1.0, 540.0, "540", 540.0, 1},
    {0.0, -80.0, "-99", -99.0, 0},
    {1.0, -5.7, " -5", -5.7, 1},
    {2.0, 15.0, " 15", 15.0, 1},
    {1.0, std::numeric_limits<double>::quiet_NaN(), "-99", -99.0, 1},
};

// The host refreshes both copies of variable 335 (the string's second
// source and the sign's own), so number and sign agree.
TEST(LcdThroughTheHost, TextAndUnitSignFollowTheVariables) {
    Panel panel("airtemp_lcd.gau", "SDK.Temperature");
    ASSERT_LOADED(panel);
    for (const LcdCase& c : kLcdCases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << ", t " << c.celsius);
        panel.model.set_double(350, c.celsius / 256.0);
        panel.model.set_double(335, c.units);
        panel.update();
        const ElementState* string = panel.gauge->elements().first_of_kind(kElementString);
        const ElementState* sign = panel.gauge->elements().first_of_kind(kElementIcon);
        ASSERT_NE(string, nullptr);
        ASSERT_NE(sign, nullptr);
        EXPECT_EQ(string->text, c.text);
        EXPECT_EQ(string->string_result, c.result)
            << "got " << exact(string->string_result) << ", expected " << exact(c.result);
        EXPECT_EQ(sign->picture, c.picture);
    }
}

// --- Needles on their tables -------------------------------------------------------

struct NeedleCase {
    const char* file;
    const char* gauge_name;
    uint32_t var;
    double value;  // what the host holds in the variable
    double x, y;   // where the needle points
};

void PrintTo(const NeedleCase& c, std::ostream* out) {
    *out << c.file << " at " << exact(c.value);
}

const NeedleCase kNeedleCases[] = {
    // Airspeed: the table's ends, a mark, half way between the first two
    // rows, and the stop.
    {"speed_dial.gau", "speed_dial.kmh", 61, 0.0, 140, 42},
    {"speed_dial.gau", "speed_dial.kmh", 61, 43.19654428, 153, 241},        // 80 km/h
    {"speed_dial.gau", "speed_dial.kmh", 61, 5.399568035 / 2, 147.5, 42.5},  // 5 km/h
    {"speed_dial.gau", "speed_dial.kmh", 61, 80.99352052, 107, 48},         // 150 km/h
    {"speed_dial.gau", "speed_dial.kmh", 61, 81.0, 108, 48},                // the stop
    {"speed_dial.gau", "speed_dial.kmh", 61, 81.5, 108, 48},
    {"speed_dial.gau", "speed_dial.kmh", 61, 150.0, 108, 48},
    // Head temperature: the ends, a row, and both limits.
    {"headtemp_dial.gau", "headtemp_dial", 146, 0.0, 56, 110},
    {"headtemp_dial.gau", "headtemp_dial", 146, 300.0, 151, 85},
    {"headtemp_dial.gau", "headtemp_dial", 146, 572.0, 246, 112},
    {"headtemp_dial.gau", "headtemp_dial", 146, 600.0, 246, 112},
    {"headtemp_dial.gau", "headtemp_dial", 146, -20.0, 56, 110},
};

class NeedleThroughTheHost : public testing::TestWithParam<NeedleCase> {};

TEST_P(NeedleThroughTheHost, LandsOnItsCalibrationPoint) {
    const NeedleCase& c = GetParam();
    Panel panel(c.file, c.gauge_name);
    ASSERT_LOADED(panel);
    panel.model.set_double(c.var, c.value);
    panel.update();
    const ElementState* needle = panel.gauge->elements().first_of_kind(kElementNeedle);
    ASSERT_NE(needle, nullptr);
    EXPECT_EQ(needle->placement.x, c.x) << "got " << exact(needle->placement.x);
    EXPECT_EQ(needle->placement.y, c.y) << "got " << exact(needle->placement.y);
    // The host's own value is never changed by the gauge.
    EXPECT_EQ(panel.model.get_double(c.var), c.value);
}

INSTANTIATE_TEST_SUITE_P(TableEndsRowsAndLimits, NeedleThroughTheHost, testing::ValuesIn(kNeedleCases));

// The airspeed stop is written into the needle's own variable; the head
// temperature limit is not.
TEST(NeedleVariableAfterTheUpdate, AirspeedStopWrittenBackHeadTemperatureLeftAlone) {
    struct Case {
        const char* file;
        const char* gauge_name;
        uint32_t var;
        double value;   // what the host holds
        double stored;  // the needle's own variable afterwards
        double needle;  // the callback's result
    };
    const Case cases[] = {
        {"speed_dial.gau", "speed_dial.kmh", 61, 81.5, 81.0, 81.0},
        {"headtemp_dial.gau", "headtemp_dial", 146, 600.0, 600.0, 572.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Panel panel(c.file, c.gauge_name);
        ASSERT_LOADED(panel);
        panel.model.set_double(c.var, c.value);
        panel.update();
        const ElementState* needle = panel.gauge->elements().first_of_kind(kElementNeedle);
        EXPECT_EQ(reinterpret_cast<const NeedleElement*>(needle->element)->source.value.number, c.stored);
        EXPECT_EQ(needle->needle_value, c.needle);
    }
}

// Settled at one end, then the value jumps to the other: the number of
// updates the needle takes to arrive. The airspeed needle has no per-tick
// limit; the head-temperature needle turns 6 degrees a tick over an arc of
// about 79.6 degrees, so it needs 14.
struct SweepCase {
    const char* file;
    const char* gauge_name;
    uint32_t var;
    double from, to;
    int updates;
};

TEST(NeedleSweep, UpdatesToCrossTheScale) {
    const SweepCase cases[] = {
        {"speed_dial.gau", "speed_dial.kmh", 61, 0.0, 81.0, 1},
        {"headtemp_dial.gau", "headtemp_dial", 146, 0.0, 572.0, 14},
        {"headtemp_dial.gau", "headtemp_dial", 146, 572.0, 0.0, 14},
    };
    for (const SweepCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.file << " from " << c.from << " to " << c.to);
        Panel panel(c.file, c.gauge_name);
        ASSERT_LOADED(panel);
        panel.model.set_double(c.var, c.from);
        for (int i = 0; i < 100; ++i) panel.update();
        const ElementState* needle = panel.gauge->elements().first_of_kind(kElementNeedle);
        ASSERT_EQ(needle->sweep, needle->target_sweep) << "settled at the start";

        panel.model.set_double(c.var, c.to);
        int updates = 0;
        while (updates < 100 && (updates == 0 || needle->sweep != needle->target_sweep)) {
            panel.update();
            ++updates;
        }
        EXPECT_EQ(updates, c.updates);
    }
}

}  // namespace
