// The simulator model: variables as doubles, integers and raw bytes; what
// each key event does; panel window toggles and their result.
#include <gtest/gtest.h>

#include <cstring>

#include "sim_model.h"

using namespace panelhost;

namespace {

// Exercises the simulator model alone, with no gauge loaded. Variables are eight raw bytes that
// can be read as a double, an integer or as they are, so many checks compare raw bits, with the
// helper below giving the bits of a double. Key events are run from a table of before and after
// values, then repeated and deferred to show what carries over between them. Panel windows are
// checked apart from the variables, for their open state as well as the result a toggle returns.
uint64_t bytes_of(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}

TEST(SimModel, VariablesKeepTheirEightBytes) {
    SimModel model;
    EXPECT_EQ(model.get_raw(399), 0u) << "an unset variable reads 0";
    model.set_double(350, -0.15625);
    EXPECT_EQ(model.get_raw(350), bytes_of(-0.15625));
    EXPECT_EQ(model.get_double(350), -0.15625);

    model.set_raw(400, 0xDEADBEEF00000001ull);
    model.set_int(400, -2);  // low word written, high word zeroed
    EXPECT_EQ(model.get_raw(400), 0x00000000FFFFFFFEull);
    EXPECT_EQ(model.get_int(400), -2);

    model.set_raw(399, 0x1234567800000001ull);  // low word 1, garbage above
    EXPECT_EQ(model.get_int(399), 1);
    EXPECT_EQ(model.get_raw(399), 0x1234567800000001ull);
}

// The kind follows the last typed write, while set_raw leaves it alone. It decides what value()
// returns: raw 1 in variable 400 reads as 1.0 only because it is taken as an integer, since the
// same bits as a double are a tiny fraction near zero.
TEST(SimModel, ValueReadsAVariableAsItIsKept) {
    SimModel model;
    model.set_raw(400, 1);  // a magneto: an integer variable from the start
    EXPECT_EQ(model.type(400), VarType::Integer);
    EXPECT_EQ(model.value(400), 1.0);
    model.set_double(400, 0.5);  // now kept as a double
    EXPECT_EQ(model.value(400), 0.5);
    model.set_int(61, 3);
    EXPECT_EQ(model.type(61), VarType::Integer);
    EXPECT_EQ(model.value(61), 3.0);
    EXPECT_EQ(model.type(146), VarType::Double);
}

struct EventCase {
    const char* name;
    uint32_t event;
    // Events that concern one variable give var_b as 0; variable 0 is then set to 0 and must still
    // be 0 afterwards.
    uint32_t var_a, var_b;       // what the event is about
    uint64_t start_a, start_b;   // raw bytes before
    uint64_t want_a, want_b;     // raw bytes after
};

// Must stay above the table: bytes_of is not constexpr, so these may be set at start-up, and
// objects in one file are initialised in order of definition.
const uint64_t kOne = bytes_of(1.0), kZero = bytes_of(0.0), kHalf = bytes_of(0.5);

// Magnetos and the fuel selector hold integers, the masters doubles, so "on" is raw 1 for the
// former and the bits of 1.0 for the latter. The fuel position is the event's distance from
// 0x101A3: 0x101A6 gives 3, and 0x101A7 is refused, not taken as 4.
const EventCase kEventCases[] = {
    {"magnetos off from both on", 65927, 399, 400, 1, 1, 0, 0},
    {"right only from both off", 65928, 399, 400, 0, 0, 0, 1},
    {"left only from both on", 65929, 399, 400, 1, 1, 1, 0},
    {"both from right only", 65930, 399, 400, 0, 1, 1, 1},
    {"right only clears garbage above the low word", 65928, 399, 400, 0xFFFF000000000001ull,
     0xFFFF000000000000ull, 0, 1},
    {"shown master 0 -> 1.0", 66241, 364, 363, kZero, kZero, kOne, kZero},
    {"shown master 1.0 -> 0.0", 66241, 364, 363, kOne, kOne, kZero, kOne},
    {"shown master 0.5 counts as on -> 0.0", 66241, 364, 363, kHalf, kZero, kZero, kZero},
    {"second master 0 -> 1.0", 66242, 363, 364, kZero, kOne, kOne, kOne},
    {"second master 1.0 -> 0.0", 66242, 363, 364, kOne, kZero, kZero, kZero},
    {"fuel selector 0", 0x101A3, 307, 0, 3, 0, 0, 0},
    {"fuel selector 1", 0x101A4, 307, 0, 0, 0, 1, 0},
    {"fuel selector 2", 0x101A5, 307, 0, 0xAAAA000000000007ull, 0, 2, 0},
    {"fuel selector 3", 0x101A6, 307, 0, 0, 0, 3, 0},
    {"unknown event changes nothing", 12345, 399, 307, 1, 2, 1, 2},
    {"one past the fuel events is unknown", 0x101A7, 307, 399, 2, 1, 2, 1},
};

TEST(SimModel, EventEffects) {
    for (const EventCase& c : kEventCases) {
        SCOPED_TRACE(c.name);
        SimModel model;
        model.set_raw(c.var_a, c.start_a);
        model.set_raw(c.var_b, c.start_b);
        model.send_event(c.event, 0);
        EXPECT_EQ(model.get_raw(c.var_a), c.want_a) << "variable " << c.var_a;
        EXPECT_EQ(model.get_raw(c.var_b), c.want_b) << "variable " << c.var_b;
        ASSERT_EQ(model.events().size(), 1u);
        EXPECT_EQ(model.events()[0].id, c.event);
        // Unknown events are logged and marked applied as well; only the known flag tells them
        // apart.
        EXPECT_TRUE(model.events()[0].applied);
        EXPECT_EQ(model.events()[0].known, c.event != 12345 && c.event != 0x101A7);
    }
}

TEST(SimModel, FlipsAlternateOverRepeatedEvents) {
    SimModel model;
    const double want[] = {1.0, 0.0, 1.0, 0.0};
    for (double w : want) {
        model.send_event(66242);
        EXPECT_EQ(model.get_double(363), w);
    }
    EXPECT_EQ(model.get_raw(364), 0u) << "the shown master is left alone";
}

TEST(SimModel, DeferredEventsWaitUntilApplied) {
    SimModel model;
    model.set_defer_events(true);
    model.send_event(65928);
    model.send_event(65930);
    EXPECT_EQ(model.get_int(400), 0) << "not carried out yet";
    EXPECT_EQ(model.pending_events(), 2u);
    ASSERT_EQ(model.events().size(), 2u);
    EXPECT_FALSE(model.events()[0].applied);

    EXPECT_EQ(model.apply_pending_events(), 2u);
    // Shows that the events ran in the order sent: right only and then both leaves 399 at 1, while
    // the reverse order would leave it at 0.
    EXPECT_EQ(model.get_int(399), 1);
    EXPECT_EQ(model.get_int(400), 1);
    EXPECT_TRUE(model.events()[0].applied && model.events()[1].applied);
    EXPECT_EQ(model.pending_events(), 0u);
}

TEST(SimModel, WindowToggleOpensClosesAndReturnsTheResult) {
    SimModel model;
    EXPECT_FALSE(model.window_open(40));
    EXPECT_EQ(model.toggle_window(40), 1u) << "default: 1 when the window opens";
    EXPECT_TRUE(model.window_open(40));
    EXPECT_EQ(model.toggle_window(40), 0u) << "default: 0 when it closes";
    EXPECT_FALSE(model.window_open(40));

    // The window starts closed, so the fixed 0 is returned on an opening, where the default would
    // be 1: zero is a result in its own right, not a return to the default.
    for (uint32_t fixed : {0u, 0xCAFEF00Du, 0xFFFFFFFFu}) {
        SCOPED_TRACE(fixed);
        model.set_toggle_result(fixed);
        const bool was_open = model.window_open(40);
        EXPECT_EQ(model.toggle_window(40), fixed);
        EXPECT_NE(model.window_open(40), was_open) << "the window still toggles";
    }
    EXPECT_FALSE(model.window_open(41)) << "other windows are untouched";
    // Two toggles with default results and three with fixed ones.
    EXPECT_EQ(model.window_toggles(), 5u);
}

}  // namespace
