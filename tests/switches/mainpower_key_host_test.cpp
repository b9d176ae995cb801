// The master power key switch driven by the panel host: the picture follows
// the shown master, a click flips it, and each update brings the second
// master into step with one event while the two disagree.
#include <gtest/gtest.h>

#include <vector>

#include "support/double_bits.h"
#include "support/loaded_gauge.h"

using namespace panelhost;
using namespace gaugetest;

namespace {

enum : uint32_t {
    kShown = 364,
    kSecond = 363,
    kFlipShown = 66241,
    kFlipSecond = 66242,
};

// The key switch loaded into the host, installed, with a model of its own.
struct KeySwitch : InstalledGauge {
    KeySwitch() : InstalledGauge("mainpower_key.gau", "ignition_port") {}

    // Runs one step and returns the events it sent; `calls` gets the
    // service entries it made.
    template <class Step>
    Events during(Step step, Entries* calls = nullptr) {
        const size_t first = model.events().size();
        gauge->log().clear();
        step();
        if (calls) *calls = gauge->log().service_sequence();
        return events_since(model, first);
    }
    Events update(Entries* calls = nullptr) {
        return during([&] { EXPECT_TRUE(gauge->update()) << gauge->failure().value_or(""); }, calls);
    }
    Events click(Entries* calls = nullptr) {
        return during(
            [&] {
                const ClickOutcome c = gauge->click(20, 20);
                EXPECT_TRUE(c.reached) << "the key's box takes the click";
                EXPECT_EQ(c.result, 0) << "handler result";
            },
            calls);
    }
    uint32_t picture() const { return gauge->elements().first_of_kind(kElementIcon)->picture; }
};

// --- The update ------------------------------------------------------------------

struct UpdateCase {
    const char* name;
    uint64_t shown, second;  // raw 8-byte values the host reports
    Events sent;
};

// The masters are doubles over all eight bytes: 0.5 and 2.0 have four zero
// low bytes and still count as on; -0.0 compares equal to 0.0 and is off.
const UpdateCase kUpdates[] = {
    {"both off", bits(0.0), bits(0.0), {}},
    {"both on", bits(1.0), bits(1.0), {}},
    {"shown on, second off", bits(1.0), bits(0.0), {kFlipSecond}},
    {"shown off, second on", bits(0.0), bits(1.0), {kFlipSecond}},
    {"shown 0.5 counts as on", bits(0.5), bits(0.0), {kFlipSecond}},
    {"second 0.5 counts as on", bits(0.0), bits(0.5), {kFlipSecond}},
    {"0.5 and 1 are in step", bits(0.5), bits(1.0), {}},
    {"2.0: low word zero, still on", bits(2.0), bits(0.0), {kFlipSecond}},
    {"negative is on", bits(-1.0), bits(1.0), {}},
    {"-0.0 is off", bits(-0.0), bits(0.0), {}},
    {"-0.0 shown, second on", bits(-0.0), bits(1.0), {kFlipSecond}},
};

TEST(MainpowerKeyUpdate, SendsTheSecondMastersEventWhileTheyDisagree) {
    for (const UpdateCase& c : kUpdates) {
        SCOPED_TRACE(c.name);
        KeySwitch key;
        ASSERT_READY(key);
        key.model.set_raw(kShown, c.shown);
        key.model.set_raw(kSecond, c.second);
        Entries calls;
        const Events sent = key.update(&calls);
        EXPECT_EQ(sent, c.sent) << "got " << list(sent) << ", expected " << list(c.sent);
        // element_list_update, the two look-ups, then at most the one event.
        const Entries expected = c.sent.empty() ? Entries{27, 40, 40} : Entries{27, 40, 40, 36};
        EXPECT_EQ(calls, expected) << "got " << list(calls) << ", expected " << list(expected);
    }
}

// The host holds its events back: the masters stay apart, and every update
// sends one 66242 again until the host reports them in step.
TEST(MainpowerKeyUpdate, RepeatsUntilTheHostReportsThemInStep) {
    for (const bool shown_on : {true, false}) {
        SCOPED_TRACE(shown_on ? "shown on, second off" : "shown off, second on");
        KeySwitch key;
        ASSERT_READY(key);
        key.model.set_double(kShown, shown_on ? 1.0 : 0.0);
        key.model.set_double(kSecond, shown_on ? 0.0 : 1.0);
        key.model.set_defer_events(true);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(key.update(), Events{kFlipSecond}) << "update " << i + 1;
        EXPECT_EQ(key.model.apply_pending_events(), 3u);
        // Three flips: the second master now agrees.
        EXPECT_EQ(key.model.get_double(kSecond), shown_on ? 1.0 : 0.0);
        EXPECT_EQ(key.update(), Events{});
    }
}

// The second master switched on from elsewhere while the shown one is off:
// the key switches it off again.
TEST(MainpowerKeyUpdate, SecondMasterSwitchedOnElsewhereGoesOffAgain) {
    KeySwitch key;
    ASSERT_READY(key);
    EXPECT_EQ(key.update(), Events{});
    key.model.set_double(kSecond, 1.0);
    EXPECT_EQ(key.update(), Events{kFlipSecond});
    EXPECT_EQ(key.model.get_double(kSecond), 0.0);
    EXPECT_EQ(key.update(), Events{});
    EXPECT_EQ(key.picture(), 0u);
}

// --- The click -------------------------------------------------------------------

// A click flips the shown master whatever the states, also while they
// disagree, and reads nothing.
TEST(MainpowerKeyClick, AlwaysSendsTheShownMastersEvent) {
    const double states[][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {0.5, 0}};
    for (const auto& s : states) {
        SCOPED_TRACE(testing::Message() << "shown " << s[0] << ", second " << s[1]);
        KeySwitch key;
        ASSERT_READY(key);
        key.model.set_double(kShown, s[0]);
        key.model.set_double(kSecond, s[1]);
        key.update();
        Entries calls;
        EXPECT_EQ(key.click(&calls), Events{kFlipShown});
        EXPECT_EQ(calls, Entries{36}) << "got " << list(calls);
    }
}

TEST(MainpowerKeyClick, HelpOfTheWholeGaugeAndTheKeyBox) {
    KeySwitch key;
    ASSERT_READY(key);
    EXPECT_EQ(key.gauge->mouse().row_under_point(20, 20).help_id, 0xAB4Bu);
    EXPECT_TRUE(key.gauge->click(41, 43).reached) << "last pixel of the key";
    EXPECT_FALSE(key.gauge->click(42, 20).reached) << "right of the key";
    EXPECT_FALSE(key.gauge->click(20, 44).reached) << "below the key";
}

// --- Whole runs ------------------------------------------------------------------

struct Step {
    enum { Click, Update } what;
    Events sent;
    uint32_t picture;   // after the step
    double shown, second;
};

void run(KeySwitch& key, const std::vector<Step>& steps) {
    for (size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i + 1 << (s.what == Step::Click ? ", click" : ", update"));
        const Events sent = s.what == Step::Click ? key.click() : key.update();
        EXPECT_EQ(sent, s.sent) << "got " << list(sent) << ", expected " << list(s.sent);
        EXPECT_EQ(key.picture(), s.picture);
        EXPECT_EQ(key.model.get_double(kShown), s.shown);
        EXPECT_EQ(key.model.get_double(kSecond), s.second);
    }
}

// On from both off, then off again: the click moves the shown master, the
// next update shows it and brings the second along, later updates are quiet.
TEST(MainpowerKeyRun, SwitchOnAndOff) {
    KeySwitch key;
    ASSERT_READY(key);
    run(key, {
                 {Step::Update, {}, 0, 0, 0},
                 {Step::Click, {kFlipShown}, 0, 1, 0},
                 {Step::Update, {kFlipSecond}, 1, 1, 1},
                 {Step::Update, {}, 1, 1, 1},
                 {Step::Update, {}, 1, 1, 1},
                 {Step::Click, {kFlipShown}, 1, 0, 1},
                 {Step::Update, {kFlipSecond}, 0, 0, 0},
                 {Step::Update, {}, 0, 0, 0},
             });
}

}  // namespace
