// The gauges' documented behaviour as tables of literal cases: what each
// value callback returns for a value, which event each click sends from
// each state. The callback and click tests run every case; the hostile-value
// tests draw from them, vary what must not matter, and expect the same
// result. The results are worked out by hand, never computed by the tests.
#pragma once

#include <stdint.h>

#include <limits>
#include <vector>

namespace gaugetest {

inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kDenormMin = std::numeric_limits<double>::denorm_min();

// --- Outside-air-temperature display -------------------------------------------

struct TemperatureCase {
    double units;      // value of variable 335
    double celsius;    // 256 x the callback's argument
    const char* text;  // three characters
    double result;
};

inline const std::vector<TemperatureCase> kTemperatureCases = {
    // Scaled by 256 first, then converted when the units value is 0.
    {0.0, 15.0, " 59", 59.0},
    {1.0, 15.0, " 15", 15.0},
    {0.0, -40.0, "-40", -40.0},
    {0.0, 100.0, "212", 212.0},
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
    {1.0, 0x1.f37ffffffffffp+9, "998", 0x1.f37ffffffffffp+9},  // just below 999
    {1.0, -99.0, "-99", -99.0},
    {1.0, -99.5, "-99", -99.0},
    {1.0, -0x1.8bfffffffffffp+6, "-98", -0x1.8bfffffffffffp+6},  // just above -99
    // The result is the clamped value before truncation toward zero.
    {1.0, 5.7, "  5", 5.7},
    {1.0, -5.7, " -5", -5.7},
    {1.0, -0.9, "  0", -0.9},
    // Zero of either sign, the smallest denormal, the infinities and
    // magnitudes past them.
    {1.0, -0.0, "  0", -0.0},
    {0.0, -0.0, " 32", 32.0},
    {1.0, kDenormMin * 256.0, "  0", kDenormMin * 256.0},
    {1.0, kInf, "999", 999.0},
    {0.0, kInf, "999", 999.0},
    {1.0, -kInf, "-99", -99.0},
    {0.0, -kInf, "-99", -99.0},
    {1.0, 1e300, "999", 999.0},
    {0.0, -1e300, "-99", -99.0},
    // Not a number falls to the lower bound, in either unit.
    {1.0, kNaN, "-99", -99.0},
    {0.0, kNaN, "-99", -99.0},
    // Only exactly 0 means Fahrenheit; -0.0 compares equal to it.
    {2.0, 15.0, " 15", 15.0},
    {-1.0, 15.0, " 15", 15.0},
    {0.5, 15.0, " 15", 15.0},
    {-0.0, 15.0, " 59", 59.0},
    {kNaN, 15.0, " 15", 15.0},
};

struct UnitsCase {
    double units;
    double picture;  // 0: degrees F (8192), 1: degrees C (8195)
};

// Only a units value of exactly zero (either sign) shows degrees F.
inline const std::vector<UnitsCase> kUnitsCases = {
    {0.0, 0.0},  {-0.0, 0.0}, {1.0, 1.0},  {2.0, 1.0},        {-1.0, 1.0},         {0.5, 1.0},
    {kNaN, 1.0}, {kInf, 1.0}, {-kInf, 1.0}, {kDenormMin, 1.0}, {-kDenormMin, 1.0},
};

// --- Needles ---------------------------------------------------------------------

struct NeedleCase {
    double value;     // what the host put in the variable
    double result;
    double variable;  // the variable's value afterwards
};

// Strictly above 81.0 the stop is written back into the variable; there is
// no lower limit, and not a number passes as it is.
inline const std::vector<NeedleCase> kAirspeedCases = {
    {40.0, 40.0, 40.0},
    {81.0, 81.0, 81.0},
    {0x1.4400000000001p+6, 81.0, 81.0},  // just above 81
    {0x1.43fffffffffffp+6, 0x1.43fffffffffffp+6, 0x1.43fffffffffffp+6},  // just below
    {81.5, 81.0, 81.0},
    {150.0, 81.0, 81.0},
    {kInf, 81.0, 81.0},
    {-3.0, -3.0, -3.0},
    {-kInf, -kInf, -kInf},
    {0.0, 0.0, 0.0},
    {-0.0, -0.0, -0.0},
    {kDenormMin, kDenormMin, kDenormMin},
    {kNaN, kNaN, kNaN},
};

// Held to 0..572 on a copy: the variable keeps what the host put there.
inline const std::vector<NeedleCase> kHeadTemperatureCases = {
    {350.0, 350.0, 350.0},
    {572.0, 572.0, 572.0},
    {0.0, 0.0, 0.0},
    {-0.0, -0.0, -0.0},
    {600.0, 572.0, 600.0},
    {0x1.1e00000000001p+9, 572.0, 0x1.1e00000000001p+9},  // just above 572
    {kInf, 572.0, kInf},
    {-20.0, 0.0, -20.0},
    {-kDenormMin, 0.0, -kDenormMin},
    {-kInf, 0.0, -kInf},
    {kDenormMin, kDenormMin, kDenormMin},
    {kNaN, kNaN, kNaN},
};

// --- Magneto switches ------------------------------------------------------------

using EventList = std::vector<uint32_t>;

// The four magneto positions and the event that sets each.
struct MagnetoPosition {
    uint32_t event;
    int32_t left, right;  // 399 and 400 afterwards
};
inline const std::vector<MagnetoPosition> kMagnetoPositions = {
    {65927, 0, 0},  // off
    {65928, 0, 1},  // right only
    {65929, 1, 0},  // left only
    {65930, 1, 1},  // both
};

struct MagnetoClickCase {
    uint64_t right, left;  // reported at the update before the click
    EventList starboard, port;
};

// The event each switch sends from each magneto combination.
inline const std::vector<MagnetoClickCase> kMagnetoClicks = {
    {0, 0, {65928}, {65929}},
    {1, 0, {65927}, {65930}},
    {0, 1, {65930}, {65927}},
    {1, 1, {65929}, {65928}},
    // A variable reading 2 is neither on nor off: with the other off no
    // case matches; with the other on, that one decides.
    {2, 0, {}, {}},
    {0, 2, {}, {}},
    {2, 1, {65930}, {65927}},
    {1, 2, {65927}, {65930}},
    {2, 2, {}, {}},
    // Only the first four bytes count: garbage above a 1 is still on.
    {0xDEADBEEF00000001ull, 0, {65927}, {65930}},
    {0xFFFFFFFF00000000ull, 1, {65930}, {65927}},
};

// --- Master key ------------------------------------------------------------------

struct MasterKeyCase {
    double shown, second;  // 364 and 363 at the update
    EventList update;      // what the update sends
};

// The update flips the second master while the two disagree; anything but
// exactly zero is on, not a number included. A click always flips the shown
// master (66241).
inline const std::vector<MasterKeyCase> kMasterKeyCases = {
    {0.0, 0.0, {}},        {1.0, 0.0, {66242}},   {0.0, 1.0, {66242}},  {1.0, 1.0, {}},
    {-0.0, 0.0, {}},       {kNaN, 0.0, {66242}},  {0.0, -kInf, {66242}}, {0.5, kDenormMin, {}},
};
inline constexpr uint32_t kMasterKeyClickEvent = 66241;

// --- Tank valve --------------------------------------------------------------------

// The click regions in mouse-list row order: the selector position each sets
// and the event that sets it, 0x101A3 + position.
struct ValveRegion {
    const char* name;
    int32_t position;
    uint32_t event;
};
inline const std::vector<ValveRegion> kValveRegions = {
    {"bottom centre", 0, 0x101A3},
    {"left", 2, 0x101A5},
    {"right", 3, 0x101A6},
    {"top centre", 1, 0x101A4},
};

// The lever's picture for each selector position 0..3; out of range keeps
// the last picture shown (0 before any).
inline const double kValvePictureOfPosition[4] = {0.0, 3.0, 1.0, 2.0};

}  // namespace gaugetest
