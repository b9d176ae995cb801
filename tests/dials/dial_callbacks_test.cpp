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

using namespace contract;
using gaugetest::bits;
using gaugetest::exact;

namespace {

// Word and byte offsets inside the records, as the panel system lays them
// out.
enum : uint32_t {
    kChildList = 10,             // element header word
    kSourceVar = 15 * 4,         // icon and needle: the source variable
    kVarValue = 12,              // byte offset of a variable's value field
    kVarBytes = 28,
    kStringUnitsVar = 15 * 4 + 28,  // the string element's second source
    kStringCallback = 45,        // string element words
    kStringText = 46,
    kValueCallback = 22,         // icon and needle word
};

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
        children_ = word(root_element(gauge_header(image_)), kChildList);
    }
    const ModuleImage& image() const { return image_; }
    uint32_t child(uint32_t i) const { return word(children_, i); }

private:
    ModuleImage image_;
    uint32_t children_ = 0;
};

// --- Outside-air-temperature display -------------------------------------------

struct TemperatureCase {
    double units;        // value of variable 335
    double celsius;      // 256 x the callback's argument
    const char* text;    // three characters
    double result;
};

const double kNaN = std::numeric_limits<double>::quiet_NaN();

const TemperatureCase kTemperatures[] = {
    // Scaled by 256 first, then converted when the units value is 0.
    {0.0, 15.0, " 59", 59.0},
    {1.0, 15.0, " 15", 15.0},
    {0.0, -40.0, "-40", -40.0},
    // Multiply, divide, add, in double precision: 10.3 x 1.8 + 32 would
    // give 50.540000000000006, 36.6 / 5 x 9 + 32 would give 97.88.
    {0.0, 10.3, " 50", 50.54},
    {0.0, 36.6, " 97", 97.88000000000001},
    // Bounds apply to the value in the unit shown.
    {0.0, 540.0, "999", 999.0},
    {1.0, 540.0, "540", 540.0},
    {0.0, -80.0, "-99", -99.0},
    {1.0, -80.0, "-80", -80.0},
    {1.0, 999.0, "999", 999.0},
    {1.0, 999.5, "999", 999.0},
    {1.0, -99.0, "-99", -99.0},
    {1.0, -99.5, "-99", -99.0},
    // The result is the clamped value before truncation toward zero.
    {1.0, 5.7, "  5", 5.7},
    {1.0, -5.7, " -5", -5.7},
    {1.0, -0.9, "  0", -0.9},
    // Not a number falls to the lower bound, in either unit.
    {1.0, kNaN, "-99", -99.0},
    {0.0, kNaN, "-99", -99.0},
    // Only exactly 0 means Fahrenheit; -0.0 compares equal to it.
    {2.0, 15.0, " 15", 15.0},
    {-1.0, 15.0, " 15", 15.0},
    {0.5, 15.0, " 15", 15.0},
    {-0.0, 15.0, " 59", 59.0},
};

TEST(TemperatureText, EveryCaseWritesThreeCharactersAndTheTerminator) {
    Loaded lcd("airtemp_lcd.gau");
    ASSERT_TRUE(lcd.image().loaded()) << lcd.image().error();
    const uint32_t string = lcd.child(1);
    const uint32_t sign = lcd.child(2);
    const uint32_t callback = word(string, kStringCallback);
    ASSERT_TRUE(lcd.image().contains(callback, 1));

    for (const TemperatureCase& c : kTemperatures) {
        SCOPED_TRACE(testing::Message() << "units " << c.units << ", t " << c.celsius);
        // The host's four-byte buffer at buffer + 4, with guard bytes on both
        // sides; the tail is long enough to catch even an eleven-character
        // number without the test's own stack being overrun.
        char buffer[4 + 4 + 16];
        std::memset(buffer, 0x5A, sizeof buffer);
        reinterpret_cast<uint32_t*>(string)[kStringText] = reinterpret_cast<uint32_t>(buffer + 4);
        set_real(string + kStringUnitsVar + kVarValue, c.units);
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

struct UnitsCase {
    double units;
    double picture;  // 0: degrees F (8192), 1: degrees C (8195)
};

TEST(UnitSign, FahrenheitOnlyForUnitsZero) {
    Loaded lcd("airtemp_lcd.gau");
    ASSERT_TRUE(lcd.image().loaded()) << lcd.image().error();
    const uint32_t sign = lcd.child(2);
    const uint32_t callback = word(sign, kValueCallback);
    ASSERT_TRUE(lcd.image().contains(callback, 1));
    const uint32_t var = sign + kSourceVar;

    for (const UnitsCase& c : {UnitsCase{0.0, 0.0}, UnitsCase{1.0, 1.0}, UnitsCase{2.0, 1.0},
                               UnitsCase{-1.0, 1.0}, UnitsCase{0.5, 1.0}}) {
        SCOPED_TRACE(testing::Message() << "units " << c.units);
        set_real(var + kVarValue, c.units);
        EXPECT_SAME_DOUBLE(call_value_callback(callback, var), c.picture);
    }
}

// --- Needle callbacks ----------------------------------------------------------

struct NeedleCase {
    double value;     // what the host put in the variable
    double result;
    double variable;  // the variable's value afterwards
};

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

// Strictly above 81.0 the stop is written back into the variable; there is
// no lower limit.
TEST(AirspeedNeedle, StopsAt81KnotsAndWritesTheStopBack) {
    const double inf = std::numeric_limits<double>::infinity();
    run_needle_cases("speed_dial.gau", 61,
                     {
                         {40.0, 40.0, 40.0},
                         {81.0, 81.0, 81.0},
                         {81.5, 81.0, 81.0},
                         {inf, 81.0, 81.0},
                         {-3.0, -3.0, -3.0},
                     });
}

// Held to 0..572 on a copy: the variable keeps what the host put there.
TEST(HeadTemperatureNeedle, HeldBetweenTheTableEndsWithoutWriting) {
    run_needle_cases("headtemp_dial.gau", 146,
                     {
                         {350.0, 350.0, 350.0},
                         {572.0, 572.0, 572.0},
                         {0.0, 0.0, 0.0},
                         {600.0, 572.0, 600.0},
                         {std::nextafter(572.0, 1e9), 572.0, std::nextafter(572.0, 1e9)},
                         {-20.0, 0.0, -20.0},
                     });
}

}  // namespace
