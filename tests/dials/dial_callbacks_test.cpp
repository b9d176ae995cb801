// The value callbacks of the display and dial modules, called the way the
// host calls them: through the callback pointers in the loaded modules'
// records, with the records' own module variables and a test-owned text
// buffer.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "contract/module_image.h"
#include "support/double_bits.h"
#include "support/gauge_cases.h"

using namespace contract;
using gaugetest::bits;
using gaugetest::exact;
using namespace gaugetest;

namespace {

void set_real(uint32_t address, double value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

// Exact comparison that also tells -0.0 from 0.0 and matches NaN to NaN.
#define EXPECT_SAME_DOUBLE(got, expected)                                                  \
    EXPECT_EQ(bits(got), bits(expected)) << "got " << exact(got)          \
                                         << ", expected " << exact(expected)

// The root's children of a loaded one-gauge module.
class Loaded {
public:
    explicit Loaded(const char* file) : image_(file) {
        if (!image_.loaded()) return;
        header_ = gauge_header(image_);
    }
    const ModuleImage& image() const { return image_; }
    uint32_t child(uint32_t i) const { return child_element(header_, i); }

private:
    ModuleImage image_;
    uint32_t header_ = 0;
};

// --- Outside-air-temperature display -------------------------------------------

TEST(TemperatureText, EveryCaseWritesThreeCharactersAndTheTerminator) {
    Loaded lcd("airtemp_lcd.gau");
    ASSERT_TRUE(lcd.image().loaded()) << lcd.image().error();
    const uint32_t string = lcd.child(1);
    const uint32_t sign = lcd.child(2);
    const uint32_t callback = word(string, kStringCallback);
    ASSERT_TRUE(lcd.image().contains(callback, 1));

    for (const TemperatureCase& c : kTemperatureCases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << ", t " << c.celsius);
        // The host's four-byte buffer at buffer + 4, with guard bytes on both
        // sides; the tail is long enough to catch even an eleven-character
        // number without the test's own stack being overrun.
        char buffer[4 + 4 + 16];
        std::memset(buffer, 0x5A, sizeof buffer);
        reinterpret_cast<uint32_t*>(string)[kStringText] = reinterpret_cast<uint32_t>(buffer + 4);
        set_real(string + kStringSecondSource + kVarValue, c.units);
        // The sign's own copy of 335 says the opposite: the number must
        // follow the string's second source.
        set_real(sign + kSourceVar + kVarValue, c.units == 0.0 ? 1.0 : 0.0);

        const double result = call_string_callback(callback, c.celsius / 256.0);

        EXPECT_SAME_DOUBLE(result, c.result);
        EXPECT_EQ(std::string(buffer + 4, 4), std::string(c.text, 4)) << "text and terminator";
        for (size_t i = 0; i < sizeof buffer; ++i) {
            if (i >= 4 && i < 8) continue;  // the text
            EXPECT_EQ(buffer[i], 0x5A) << "guard byte " << i << " overwritten";
        }
    }
}

TEST(UnitSign, FahrenheitOnlyForUnitsZero) {
    Loaded lcd("airtemp_lcd.gau");
    ASSERT_TRUE(lcd.image().loaded()) << lcd.image().error();
    const uint32_t sign = lcd.child(2);
    const uint32_t callback = word(sign, kValueCallback);
    ASSERT_TRUE(lcd.image().contains(callback, 1));
    const uint32_t var = sign + kSourceVar;

    for (const UnitsCase& c : kUnitsCases) {
        SCOPED_TRACE(testing::Message() << "units " << c.units);
        set_real(var + kVarValue, c.units);
        EXPECT_SAME_DOUBLE(call_value_callback(callback, var), c.picture);
    }
}

// --- Needle callbacks ----------------------------------------------------------

void run_needle_cases(const char* file, uint32_t var_id, const std::vector<NeedleCase>& cases) {
    Loaded dial(file);
    ASSERT_TRUE(dial.image().loaded()) << dial.image().error();
    const uint32_t needle = dial.child(0);
    const uint32_t callback = word(needle, kValueCallback);
    ASSERT_TRUE(dial.image().contains(callback, 1));
    const uint32_t var = needle + kSourceVar;
    ASSERT_EQ(word(var, 0), var_id);

    for (const NeedleCase& c : cases) {
        SCOPED_TRACE(testing::Message() << file << ", value " << c.value);
        set_real(var + kVarValue, c.value);
        uint8_t before[kVarBytes];
        std::memcpy(before, reinterpret_cast<const void*>(var), kVarBytes);

        EXPECT_SAME_DOUBLE(call_value_callback(callback, var), c.result);

        EXPECT_SAME_DOUBLE(real(var + kVarValue), c.variable);
        // Nothing but the value field may change.
        EXPECT_EQ(std::memcmp(before, reinterpret_cast<const void*>(var), kVarValue), 0);
        EXPECT_EQ(std::memcmp(before + kVarValue + 8, reinterpret_cast<const uint8_t*>(var) + kVarValue + 8,
                              kVarBytes - kVarValue - 8),
                  0);
    }
}

TEST(AirspeedNeedle, StopsAt81KnotsAndWritesTheStopBack) { run_needle_cases("speed_dial.gau", 61, kAirspeedCases); }

TEST(HeadTemperatureNeedle, HeldBetweenTheTableEndsWithoutWriting) {
    run_needle_cases("headtemp_dial.gau", 146, kHeadTemperatureCases);
}

}  // namespace
