// Hostile values: every value callback, mouse handler and look-up of the
// eight modules driven with hundreds of thousands of seeded draws - not a
// number, both infinities, negative zero, denormals, huge magnitudes, the
// neighbours of every bound, random bit patterns, and integer reads whose
// upper bytes are anything at all. Each draw is checked against what the
// gauge must do with it: exact results, clamped ranges, texts that stay
// three characters inside a guarded four-byte buffer, picture indices in
// range, and no event beyond the ones the module lists.
//
// The functions are reached through the loaded modules' records and driven
// against the stub service table, as the panel system would call them. A
// failure names the seed and the draw; HOSTILE_VALUES_SEED replays it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "contract/module_image.h"
#include "support/gauge_cases.h"

using namespace contract;
using namespace gaugetest;

namespace {

constexpr int kDraws = 100000;

enum : uint32_t {
    kLookupVar = 40,
    kTriggerKeyEvent = 36,
    kPanelWindowToggle = 35,
};

// --- Seeded draws --------------------------------------------------------------

uint64_t base_seed() {
    static const uint64_t seed = [] {
        const char* text = std::getenv("HOSTILE_VALUES_SEED");
        return text ? std::strtoull(text, nullptr, 0) : uint64_t(0x6A09E667F3BCC908);
    }();
    return seed;
}

std::string seed_note() {
    char text[96];
    std::snprintf(text, sizeof text, "seed 0x%016llX (replay: HOSTILE_VALUES_SEED=0x%016llX)",
                  static_cast<unsigned long long>(base_seed()),
                  static_cast<unsigned long long>(base_seed()));
    return text;
}

uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

double from_bits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

std::string show(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%.17g [0x%016llX]", d, static_cast<unsigned long long>(bits(d)));
    return text;
}

std::string show_raw(uint64_t raw) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%016llX (low word %d)", static_cast<unsigned long long>(raw),
                  int32_t(uint32_t(raw)));
    return text;
}

class Draws {
public:
    // Each test gets its own stream, derived from the one seed.
    explicit Draws(uint64_t salt) : random_(base_seed() ^ (salt * 0x9E3779B97F4A7C15ull)) {}

    uint64_t raw() { return random_(); }
    uint32_t word() { return uint32_t(random_()); }
    bool one_in(uint32_t n) { return random_() % n == 0; }
    template <class T>
    const T& pick(const std::vector<T>& from) { return from[random_() % from.size()]; }

    // A double from a mix: the special values, the neighbours of the given
    // bounds, any bit pattern at all, and ordinary values around the bounds.
    double real(const std::vector<double>& bounds) {
        switch (random_() % 8) {
        case 0: return pick(specials());
        case 1:
        case 2: {
            double d = pick(bounds);
            for (int steps = int(random_() % 4); steps > 0; --steps)
                d = std::nextafter(d, one_in(2) ? HUGE_VAL : -HUGE_VAL);
            return one_in(8) ? -d : d;
        }
        case 3:
        case 4: return from_bits(random_());
        default: {
            // Uniform over a span a few times the bounds' reach.
            const double span = 4.0 * (std::fabs(pick(bounds)) + 1.0);
            return (double(random_() >> 11) * 0x1.0p-53 * 2.0 - 1.0) * span;
        }
        }
    }

    // An 8-byte value field whose low word is the integer read, upper bytes
    // anything.
    uint64_t integer_field(const std::vector<int32_t>& meaningful) {
        int32_t low;
        switch (random_() % 4) {
        case 0: low = int32_t(random_()); break;
        default: low = pick(meaningful); break;
        }
        const uint64_t high = one_in(4) ? 0 : random_() << 32;
        return high | uint32_t(low);
    }

    // A click point pointer and flags: handlers ignore both, so they may be
    // anything, including addresses that cannot be read.
    uint32_t any_pointer() {
        static const std::vector<uint32_t> odd = {0, 1, 0xFFFFFFFF, 0x80000000, 0xDEADBEEF, 0x10};
        return one_in(2) ? pick(odd) : word();
    }

    static const std::vector<double>& specials() {
        static const std::vector<double> values = {
            std::numeric_limits<double>::quiet_NaN(),
            -std::numeric_limits<double>::quiet_NaN(),
            from_bits(0x7FF0000000000001ull),  // signalling, smallest payload
            from_bits(0xFFF7FFFFFFFFFFFFull),  // signalling, largest payload, negative
            from_bits(0x7FF8DEADBEEF0001ull),  // quiet with a payload
            HUGE_VAL,
            -HUGE_VAL,
            0.0,
            -0.0,
            std::numeric_limits<double>::denorm_min(),
            -std::numeric_limits<double>::denorm_min(),
            from_bits(0x000FFFFFFFFFFFFFull),  // largest denormal
            from_bits(0x800FFFFFFFFFFFFFull),
            std::numeric_limits<double>::min(),
            std::numeric_limits<double>::max(),
            -std::numeric_limits<double>::max(),
            1e300,
            -1e300,
            0x1.0p31,
            -0x1.0p31 - 1.0,
            0x1.0p63,
            -0x1.0p64,
        };
        return values;
    }

private:
    std::mt19937_64 random_;
};

// --- Loaded modules --------------------------------------------------------------

void set_real(uint32_t address, double value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

void set_raw(uint32_t address, uint64_t value) {
    std::memcpy(reinterpret_cast<void*>(address), &value, sizeof value);
}

uint64_t get_raw(uint32_t address) {
    uint64_t value;
    std::memcpy(&value, reinterpret_cast<const void*>(address), sizeof value);
    return value;
}

// A loaded one-gauge module bound to the stub, with its root's children and
// the handlers of its mouse list's child rows (install captures the list).
class Gauge {
public:
    Gauge(const char* file, int32_t width, int32_t height) : image_(file) {
        if (!image_.loaded()) return;
        StubServices::instance().reset();
        StubServices::instance().bind(image_);
        header_ = gauge_header(image_);
        handlers_ = mouse_handlers(install_and_capture_mouse_list(image_, width, height));
        StubServices::instance().calls.clear();
    }

    const ModuleImage& image() const { return image_; }
    uint32_t child(uint32_t i) const { return child_element(header_, i); }
    uint32_t routine(uint32_t header_word) const { return word(header_, header_word); }
    const std::vector<uint32_t>& handlers() const { return handlers_; }

private:
    ModuleImage image_;
    uint32_t header_ = 0;
    std::vector<uint32_t> handlers_;
};

StubServices& stub() { return StubServices::instance(); }

// The events the stub was sent since the calls were last cleared; an error
// text for any other service call than the ones allowed, any event not in
// `allowed` and any event value other than 0.
std::string check_calls(const std::set<uint32_t>& services, const std::set<uint32_t>& allowed,
                        std::vector<uint32_t>& events) {
    events.clear();
    for (const Call& c : stub().calls) {
        if (!services.count(c.entry)) return "called service entry " + std::to_string(c.entry);
        if (c.entry != kTriggerKeyEvent) continue;
        if (!allowed.count(c.args[0])) return "sent event " + std::to_string(c.args[0]) + ", not one of its own";
        if (c.args[1] != 0) return "sent event value " + std::to_string(c.args[1]);
        events.push_back(c.args[0]);
    }
    return {};
}

std::string describe_events(const std::vector<uint32_t>& events) {
    std::string out = "{";
    for (uint32_t e : events) out += (out.size() > 1 ? ", " : "") + std::to_string(e);
    return out + "}";
}

#define FAIL_AT(draw, what)                                                                 \
    do {                                                                                    \
        ADD_FAILURE() << seed_note() << ", draw " << (draw) << ": " << what;               \
        return;                                                                             \
    } while (0)

// --- Drawing from the case tables ---------------------------------------------

// Another value that the gauges treat as `d` is treated where only "zero or
// not" counts: zero of either sign for a zero, any other value at all (not a
// number, the infinities, denormals, any bit pattern) for anything else.
double same_zero_class(Draws& draws, double d) {
    if (d == 0.0) return draws.one_in(2) ? 0.0 : -0.0;
    for (;;) {
        const double other = draws.real({1.0, 0.5, 1e300});
        if (other != 0.0) return other;
    }
}

// The class of an integer read's low word in the magneto table: 0, 1, or
// 2 for any other value (neither on nor off).
uint64_t magneto_class(uint64_t field) {
    const int32_t low = int32_t(uint32_t(field));
    return low == 0 ? 0 : low == 1 ? 1 : 2;
}

// --- Outside-air-temperature display ---------------------------------------------

// Half the draws are cases of the table with the units value replaced by
// another of its class; they must give the table's text and result exactly.
// The other half are any values at all: the result lies within the bounds
// and the text shows it truncated toward zero.
TEST(HostileValues, TemperatureTextStaysThreeCharactersInItsBuffer) {
    Gauge lcd("airtemp_lcd.gau", 167, 139);
    ASSERT_TRUE(lcd.image().loaded()) << lcd.image().error();
    const uint32_t string = lcd.child(1);
    const uint32_t callback = word(string, kStringCallback);
    ASSERT_TRUE(lcd.image().contains(callback, 1));

    // Where the bounds lie in the argument's own scale (256 x argument is
    // degrees Celsius): 999 and -99 in either unit.
    const std::vector<double> bounds = {
        0.0, 999.0 / 256.0, -99.0 / 256.0, 535.0 / 256.0, -72.5 / 256.0, 1.0 / 256.0, -1.0 / 256.0, 1e9};
    Draws draws(1);
    // Guard bytes on both sides of the host's four-byte buffer.
    constexpr size_t kGuard = 16;
    unsigned char buffer[kGuard + 4 + kGuard];
    reinterpret_cast<uint32_t*>(string)[kStringText] = reinterpret_cast<uint32_t>(buffer + kGuard);

    for (int i = 0; i < kDraws; ++i) {
        const TemperatureCase* c = draws.one_in(2) ? &draws.pick(kTemperatureCases) : nullptr;
        const double value = c ? c->celsius / 256.0 : draws.real(bounds);
        const double units = c ? same_zero_class(draws, c->units) : draws.real({0.0, 1.0});
        set_real(string + kStringSecondSource + kVarValue, units);
        std::memset(buffer, 0xA5, sizeof buffer);

        const double result = call_string_callback(callback, value);

        const std::string at = "value " + show(value) + ", units " + show(units);
        for (size_t b = 0; b < sizeof buffer; ++b)
            if ((b < kGuard || b >= kGuard + 4) && buffer[b] != 0xA5)
                FAIL_AT(i, at << ": guard byte " << int(b) - int(kGuard) << " from the buffer's start written");
        const std::string text(reinterpret_cast<const char*>(buffer + kGuard), 4);
        if (text[3] != '\0' || std::strlen(text.c_str()) != 3)
            FAIL_AT(i, at << ": text is not three characters and a terminator");
        if (c) {
            if (bits(result) != bits(c->result))
                FAIL_AT(i, at << ": result " << show(result) << ", expected " << show(c->result));
            if (text.compare(0, 3, c->text) != 0)
                FAIL_AT(i, at << ": text \"" << text.c_str() << "\", expected \"" << c->text << "\"");
            continue;
        }
        if (!(result >= -99.0 && result <= 999.0)) FAIL_AT(i, at << ": result " << show(result) << " out of bounds");
        char shown[16];
        std::snprintf(shown, sizeof shown, "%3d", int32_t(result));
        if (text.compare(0, 3, shown) != 0)
            FAIL_AT(i, at << ": text \"" << text.c_str() << "\" does not show result " << show(result));
    }
    EXPECT_TRUE(stub().calls.empty()) << "the callback called the host:\n" << describe(stub().calls);
}

TEST(HostileValues, UnitSignIsPictureZeroOrOne) {
    Gauge lcd("airtemp_lcd.gau", 167, 139);
    ASSERT_TRUE(lcd.image().loaded()) << lcd.image().error();
    const uint32_t sign = lcd.child(2);
    const uint32_t callback = word(sign, kValueCallback);
    ASSERT_TRUE(lcd.image().contains(callback, 1));
    const uint32_t var = sign + kSourceVar;
    Draws draws(2);

    for (int i = 0; i < kDraws; ++i) {
        const UnitsCase& c = draws.pick(kUnitsCases);
        const double units = same_zero_class(draws, c.units);
        set_real(var + kVarValue, units);
        const double picture = call_value_callback(callback, var);
        if (bits(picture) != bits(c.picture))
            FAIL_AT(i, "units " << show(units) << ": picture " << show(picture) << ", expected " << show(c.picture));
        if (get_raw(var + kVarValue) != bits(units)) FAIL_AT(i, "units " << show(units) << ": variable written");
    }
}

// --- Needle callbacks ------------------------------------------------------------

// A needle callback driven through the needle's own source variable, with
// the host's previous-value field holding anything. Half the draws are the
// table's cases, exact; the other half any value, checked by `within`
// (result and value field afterwards).
template <class Within>
void drive_needle(const char* file, int32_t width, uint64_t salt, const std::vector<NeedleCase>& cases,
                  const std::vector<double>& bounds, Within within) {
    Gauge dial(file, width, width);
    ASSERT_TRUE(dial.image().loaded()) << dial.image().error();
    const uint32_t needle = dial.child(0);
    const uint32_t callback = word(needle, kValueCallback);
    ASSERT_TRUE(dial.image().contains(callback, 1));
    const uint32_t var = needle + kSourceVar;
    Draws draws(salt);

    for (int i = 0; i < kDraws; ++i) {
        const NeedleCase* c = draws.one_in(2) ? &draws.pick(cases) : nullptr;
        const double value = c ? c->value : draws.real(bounds);
        set_real(var + kVarValue, value);
        set_raw(var + kVarPrevious, draws.raw());
        uint8_t before[kVarBytes];
        std::memcpy(before, reinterpret_cast<const void*>(var), kVarBytes);

        const double result = call_value_callback(callback, var);

        const double field = from_bits(get_raw(var + kVarValue));
        const std::string at = file + std::string(", value ") + show(value);
        if (c) {
            // A not-a-number result is compared as such: handing a double
            // back through the x87 stack quiets a signalling one.
            const bool same = std::isnan(c->result) ? std::isnan(result) : bits(result) == bits(c->result);
            if (!same) FAIL_AT(i, at << ": result " << show(result) << ", expected " << show(c->result));
            const bool same_field = std::isnan(c->variable) ? std::isnan(field) : bits(field) == bits(c->variable);
            if (!same_field) FAIL_AT(i, at << ": variable holds " << show(field) << ", expected " << show(c->variable));
        } else {
            const std::string problem = within(value, result, field);
            if (!problem.empty()) FAIL_AT(i, at << ": " << problem);
        }
        if (std::memcmp(before, reinterpret_cast<const void*>(var), kVarValue) != 0 ||
            std::memcmp(before + kVarPrevious, reinterpret_cast<const uint8_t*>(var) + kVarPrevious, 8) != 0)
            FAIL_AT(i, at << ": the variable changed outside its value field");
    }
    EXPECT_TRUE(stub().calls.empty()) << "the callback called the host:\n" << describe(stub().calls);
}

TEST(HostileValues, AirspeedNeverAboveTheStopAndTheVariableHoldsIt) {
    drive_needle("speed_dial.gau", 284, 3, kAirspeedCases, {81.0, 80.99352052, 0.0, 150.0, -3.0},
                 [](double value, double result, double field) -> std::string {
                     if (result > 81.0) return "result " + show(result) + " lies above the stop";
                     // Either the value passed untouched, or the stop was
                     // put in its place.
                     if (bits(field) == bits(value) && (bits(result) == bits(value) || std::isnan(value))) return {};
                     if (field == 81.0 && result == 81.0) return {};
                     return "result " + show(result) + ", variable " + show(field) + ": neither the value nor the stop";
                 });
}

TEST(HostileValues, HeadTemperatureWithinItsScaleAndTheVariableUntouched) {
    drive_needle("headtemp_dial.gau", 302, 4, kHeadTemperatureCases, {0.0, 572.0, 120.0, 300.0, -20.0, 600.0},
                 [](double value, double result, double field) -> std::string {
                     if (bits(field) != bits(value)) return "variable written: " + show(field);
                     // Not a number passes through as the copy it is; any
                     // number comes back inside the scale.
                     if (std::isnan(value) ? !std::isnan(result) : !(result >= 0.0 && result <= 572.0))
                         return "result " + show(result) + " lies outside 0..572";
                     return {};
                 });
}

// --- Tank valve lever ------------------------------------------------------------

TEST(HostileValues, LeverPictureInRangeAndClicksSendOnlySelectorEvents) {
    Gauge valve("tank_valve.gau", 102, 68);
    ASSERT_TRUE(valve.image().loaded()) << valve.image().error();
    const uint32_t lever = valve.child(0);
    const uint32_t callback = word(lever, kValueCallback);
    ASSERT_TRUE(valve.image().contains(callback, 1));
    ASSERT_EQ(valve.handlers().size(), kValveRegions.size());
    std::set<uint32_t> selector_events;
    for (const ValveRegion& r : kValveRegions) selector_events.insert(r.event);
    const std::vector<int32_t> meaningful = {0, 1, 2, 3, -1, 4, 7, 256, INT32_MIN, INT32_MAX};
    Draws draws(5);
    double picture = 0.0;  // freshly loaded: picture 0 until a selector in range is seen

    for (int i = 0; i < kDraws; ++i) {
        const uint64_t field = draws.integer_field(meaningful);
        stub().values[307] = field;
        const int32_t selector = int32_t(uint32_t(field));
        stub().calls.clear();
        std::vector<uint32_t> events;
        const std::string at = "selector field " + show_raw(field);

        // The callback ignores its source pointer: hand it anything.
        const double result = call_value_callback(callback, draws.any_pointer());
        if (selector >= 0 && selector <= 3) picture = kValvePictureOfPosition[selector];
        if (bits(result) != bits(picture))
            FAIL_AT(i, at << ": picture " << show(result) << ", expected " << show(picture));
        std::string problem = check_calls({kLookupVar}, {}, events);
        if (!problem.empty()) FAIL_AT(i, at << ", picture choice " << problem);

        // Every region with the same selector value.
        for (size_t region = 0; region < kValveRegions.size(); ++region) {
            const ValveRegion& r = kValveRegions[region];
            stub().calls.clear();
            const int32_t returned = call_mouse_handler(valve.handlers()[region], draws.any_pointer(), draws.word());
            if (returned != 0) FAIL_AT(i, at << ": " << r.name << " returned " << returned);
            problem = check_calls({kLookupVar, kTriggerKeyEvent}, selector_events, events);
            if (!problem.empty()) FAIL_AT(i, at << ": " << r.name << " " << problem);
            const std::vector<uint32_t> expected =
                selector == r.position ? std::vector<uint32_t>{} : std::vector<uint32_t>{r.event};
            if (events != expected)
                FAIL_AT(i, at << ": " << r.name << " sent " << describe_events(events) << ", expected "
                              << describe_events(expected));
        }
    }
}

// --- Magneto switches ------------------------------------------------------------

struct MagnetoModule {
    const char* file;
    bool starboard;  // ignition_starboard works the right magneto
};

void PrintTo(const MagnetoModule& m, std::ostream* out) { *out << m.file; }

class HostileMagneto : public testing::TestWithParam<MagnetoModule> {};

// The event the click table gives for the own and the other magneto's
// classes (0, 1, 2 for neither), and the own magneto's state afterwards: the
// position the event sets, or unchanged when none is sent.
struct MagnetoStep {
    EventList events;
    uint64_t own_after;
};
MagnetoStep magneto_step(bool starboard, uint64_t own, uint64_t other) {
    for (const MagnetoClickCase& c : kMagnetoClicks) {
        if ((starboard ? c.right : c.left) != own || (starboard ? c.left : c.right) != other) continue;
        const EventList& events = starboard ? c.starboard : c.port;
        if (events.empty()) return {events, own};
        for (const MagnetoPosition& p : kMagnetoPositions)
            if (p.event == events[0]) return {events, uint64_t(starboard ? p.right : p.left)};
    }
    ADD_FAILURE() << "no case for own " << own << ", other " << other << " in the click table";
    return {{}, own};
}

// The caches read the low word of each variable at update; a click flips
// the own magneto from them and sends only one of the four magneto events.
TEST_P(HostileMagneto, ClicksSendOnlyMagnetoEventsFromTheCachedStates) {
    const MagnetoModule m = GetParam();
    Gauge magneto(m.file, 42, 44);
    ASSERT_TRUE(magneto.image().loaded()) << magneto.image().error();
    ASSERT_EQ(magneto.handlers().size(), 1u);
    EXPECT_EQ(word(magneto.child(0), kValueCallback), 0u) << "the lever takes its variable's value as the picture";
    const uint32_t update = magneto.routine(kHeaderUpdate);
    const uint32_t click = magneto.handlers()[0];
    std::set<uint32_t> magneto_events;
    for (const MagnetoPosition& p : kMagnetoPositions) magneto_events.insert(p.event);
    const std::vector<int32_t> meaningful = {0, 1, 2, -1};
    Draws draws(m.starboard ? 6 : 7);

    for (int i = 0; i < kDraws; ++i) {
        const uint64_t left = draws.integer_field(meaningful), right = draws.integer_field(meaningful);
        stub().values[399] = left;
        stub().values[400] = right;
        stub().calls.clear();
        std::vector<uint32_t> events;
        const std::string at = "left " + show_raw(left) + ", right " + show_raw(right);

        call_routine(update);
        std::string problem = check_calls({27, kLookupVar}, {}, events);
        if (!problem.empty()) FAIL_AT(i, at << ": update " << problem);

        uint64_t own = magneto_class(m.starboard ? right : left);
        const uint64_t other = magneto_class(m.starboard ? left : right);
        // One to three clicks before the next update: each works from what
        // the one before stored.
        for (int clicks = 1 + int(draws.word() % 3); clicks > 0; --clicks) {
            const MagnetoStep step = magneto_step(m.starboard, own, other);
            own = step.own_after;
            stub().calls.clear();
            const int32_t returned = call_mouse_handler(click, draws.any_pointer(), draws.word());
            if (returned != 0) FAIL_AT(i, at << ": click returned " << returned);
            problem = check_calls({kTriggerKeyEvent}, magneto_events, events);
            if (!problem.empty()) FAIL_AT(i, at << ": click " << problem);
            if (events != step.events)
                FAIL_AT(i, at << ": click sent " << describe_events(events) << ", expected "
                              << describe_events(step.events));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Both, HostileMagneto,
                         testing::Values(MagnetoModule{"ignition_starboard.gau", true},
                                         MagnetoModule{"ignition_port.gau", false}));

// --- Master key switch -----------------------------------------------------------

TEST(HostileValues, MasterKeySendsOnlyItsTwoToggles) {
    Gauge key("mainpower_key.gau", 42, 44);
    ASSERT_TRUE(key.image().loaded()) << key.image().error();
    ASSERT_EQ(key.handlers().size(), 1u);
    EXPECT_EQ(word(key.child(0), kValueCallback), 0u) << "the key takes its variable's value as the picture";
    const uint32_t update = key.routine(kHeaderUpdate);
    const uint32_t click = key.handlers()[0];
    std::set<uint32_t> key_events = {kMasterKeyClickEvent};
    for (const MasterKeyCase& c : kMasterKeyCases) key_events.insert(c.update.begin(), c.update.end());
    Draws draws(8);

    for (int i = 0; i < kDraws; ++i) {
        // A case of the table, each master replaced by another value of its
        // class: only "exactly zero or not" counts.
        const MasterKeyCase& c = draws.pick(kMasterKeyCases);
        const double shown = same_zero_class(draws, c.shown), second = same_zero_class(draws, c.second);
        stub().values[364] = bits(shown);
        stub().values[363] = bits(second);
        stub().calls.clear();
        std::vector<uint32_t> events;
        const std::string at = "shown " + show(shown) + ", second " + show(second);

        call_routine(update);
        std::string problem = check_calls({27, kLookupVar, kTriggerKeyEvent}, key_events, events);
        if (!problem.empty()) FAIL_AT(i, at << ": update " << problem);
        if (events != c.update)
            FAIL_AT(i, at << ": update sent " << describe_events(events) << ", expected " << describe_events(c.update));

        stub().calls.clear();
        const int32_t returned = call_mouse_handler(click, draws.any_pointer(), draws.word());
        if (returned != 0) FAIL_AT(i, at << ": click returned " << returned);
        problem = check_calls({kTriggerKeyEvent}, key_events, events);
        if (!problem.empty()) FAIL_AT(i, at << ": click " << problem);
        if (events != EventList{kMasterKeyClickEvent})
            FAIL_AT(i, at << ": click sent " << describe_events(events) << ", expected {66241}");
    }
}

// --- Window hotspot --------------------------------------------------------------

TEST(HostileValues, HotspotTogglesWindowFortyAndHandsBackTheResult) {
    Gauge hotspot("window_hotspot.dll", 125, 112);
    ASSERT_TRUE(hotspot.image().loaded()) << hotspot.image().error();
    ASSERT_EQ(hotspot.handlers().size(), 1u);
    const uint32_t click = hotspot.handlers()[0];
    Draws draws(9);

    for (int i = 0; i < kDraws; ++i) {
        const uint32_t toggle_result = draws.one_in(4) ? draws.pick(std::vector<uint32_t>{0, 1, 0xFFFFFFFF}) : draws.word();
        stub().window_toggle_result = toggle_result;
        stub().calls.clear();
        const int32_t returned = call_mouse_handler(click, draws.any_pointer(), draws.word());
        if (uint32_t(returned) != toggle_result)
            FAIL_AT(i, "toggle result " << toggle_result << ": handler returned " << uint32_t(returned));
        const std::vector<Call> expected = {{kPanelWindowToggle, {40}}};
        if (stub().calls != expected)
            FAIL_AT(i, "toggle result " << toggle_result << ": calls\n" << describe(stub().calls)
                                        << "expected one toggle of window 40");
    }
}

}  // namespace
