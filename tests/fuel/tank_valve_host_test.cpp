// The tank valve lever driven by the panel host: the picture follows the
// selector variable through the lever's translation and keeps the last
// valid picture; each click region moves the selector to its own position
// unless the host already reports it there.
#include <gtest/gtest.h>

#include <vector>

#include "support/loaded_gauge.h"

using namespace panelhost;
using namespace gaugetest;

namespace {

enum : uint32_t { kSelector = 307 };

// The gauge's name carries a maker's notice after "tank_valve "; the host's
// empty name picks the module's one gauge.
const char kFirstGauge[] = "";

struct Point {
    const char* name;
    int32_t x, y;
};
const Point kBottom = {"bottom centre", 50, 58};
const Point kLeft = {"left", 10, 30};
const Point kRight = {"right", 92, 30};
const Point kTop = {"top centre", 50, 10};

// A freshly loaded lever: the module's remembered picture starts at 0.
struct Lever : InstalledGauge {
    Lever() : InstalledGauge("tank_valve.gau", kFirstGauge) {}

    // The host reports these raw 8-byte selector bytes from now on.
    void report(uint64_t raw) { model.set_raw(kSelector, raw); }
    void report_int(int32_t v) { model.set_int(kSelector, v); }

    // One update; returns the lever's picture and checks the callback's
    // double is that picture exactly.
    uint32_t update() {
        const HostResult r = gauge->update();
        EXPECT_TRUE(r) << r.error;
        const ElementState* icon = gauge->elements().first_of_kind(kElementIcon);
        EXPECT_EQ(icon->icon_value, static_cast<double>(icon->picture)) << "callback result";
        EXPECT_TRUE(icon->picture_in_range);
        return icon->picture;
    }
    uint32_t picture() const { return gauge->elements().first_of_kind(kElementIcon)->picture; }

    // Clicks; returns the events sent, `calls` the service entries made.
    Events click(const Point& p, Entries* calls = nullptr) {
        const size_t first = model.events().size();
        gauge->log().clear();
        const ClickOutcome c = gauge->click(p.x, p.y);
        EXPECT_TRUE(c.reached) << p.name << " region takes the click";
        EXPECT_EQ(c.result, 0) << "handler result";
        if (calls) *calls = gauge->log().service_sequence();
        return events_since(model, first);
    }
};

// --- Pictures --------------------------------------------------------------------

struct PictureStep {
    uint64_t raw;  // selector bytes; only the low 32 bits count
    uint32_t picture;
};

constexpr uint64_t low(int32_t v) { return static_cast<uint32_t>(v); }

struct PictureRun {
    const char* name;
    std::vector<PictureStep> steps;
};

const PictureRun kPictureRuns[] = {
    {"each position", {{low(0), 0}, {low(1), 3}, {low(2), 1}, {low(3), 2}, {low(0), 0}}},
    {"out of range keeps the last picture", {{low(2), 1}, {low(7), 1}, {low(-1), 1}, {low(1), 3}}},
    {"first value out of range shows picture 0", {{low(9), 0}, {low(-1), 0}, {low(3), 2}, {low(4), 2}}},
    {"4 and INT32_MIN are out of range", {{low(3), 2}, {low(4), 2}, {low(INT32_MIN), 2}}},
    {"high four bytes ignored", {{0xFFFFFFFF00000002ull, 1}, {0x0000000100000000ull, 0},
                                 {0x4008000000000000ull /* 3.0 as a double */, 0}}},
};

TEST(TankValvePicture, FollowsTheSelectorThroughTheTranslation) {
    for (const PictureRun& run : kPictureRuns) {
        SCOPED_TRACE(run.name);
        Lever lever;
        ASSERT_READY(lever);
        for (size_t i = 0; i < run.steps.size(); ++i) {
            const PictureStep& s = run.steps[i];
            SCOPED_TRACE(testing::Message() << "step " << i + 1 << ", selector bytes 0x" << std::hex << s.raw);
            lever.report(s.raw);
            EXPECT_EQ(lever.update(), s.picture);
        }
    }
}

// The callback refreshes the selector itself: the lever's own source is
// empty, so the look-up names a record of identifier 307.
TEST(TankValvePicture, UpdateLooksTheSelectorUp) {
    Lever lever;
    ASSERT_READY(lever);
    lever.report_int(3);
    lever.gauge->log().clear();
    EXPECT_EQ(lever.update(), 2u);
    const std::vector<LogEntry> lookups = lever.gauge->log().calls(40);
    ASSERT_EQ(lookups.size(), 1u);
    ASSERT_EQ(lever.gauge->vars().prepared().size(), 1u);
    EXPECT_EQ(lookups[0].args.at(0), reinterpret_cast<uint32_t>(lever.gauge->vars().prepared()[0]));
    EXPECT_EQ(lever.gauge->vars().prepared()[0]->id, kSelector);
}

// The remembered picture lives as long as the module: kill and a new
// install leave it.
TEST(TankValvePicture, SurvivesKillAndInstall) {
    Lever lever;
    ASSERT_READY(lever);
    lever.report_int(2);
    EXPECT_EQ(lever.update(), 1u);
    ASSERT_TRUE(lever.gauge->kill());
    ASSERT_TRUE(lever.gauge->install());
    lever.report_int(7);
    EXPECT_EQ(lever.update(), 1u);
}

// --- Clicks ----------------------------------------------------------------------

struct ClickCase {
    int32_t selector;
    const Point* region;
    Events sent;
};

const ClickCase kClicks[] = {
    // Already there: nothing.
    {0, &kBottom, {}},
    {1, &kTop, {}},
    {2, &kLeft, {}},
    {3, &kRight, {}},
    // Elsewhere: the region's own event.
    {0, &kLeft, {0x101A5}},
    {0, &kRight, {0x101A6}},
    {0, &kTop, {0x101A4}},
    {3, &kBottom, {0x101A3}},
    {1, &kLeft, {0x101A5}},
    {2, &kTop, {0x101A4}},
    // Out of range: every region sends.
    {7, &kBottom, {0x101A3}},
    {7, &kTop, {0x101A4}},
    {-1, &kLeft, {0x101A5}},
    {-1, &kRight, {0x101A6}},
    {4, &kBottom, {0x101A3}},
};

TEST(TankValveClick, SendsTheRegionsEventUnlessAlreadyThere) {
    Lever lever;
    ASSERT_READY(lever);
    for (const ClickCase& c : kClicks) {
        SCOPED_TRACE(testing::Message() << "selector " << c.selector << ", " << c.region->name);
        lever.report_int(c.selector);
        Entries calls;
        const Events sent = lever.click(*c.region, &calls);
        EXPECT_EQ(sent, c.sent) << "got " << list(sent) << ", expected " << list(c.sent);
        // The handler looks the selector up before it compares.
        const Entries expected = c.sent.empty() ? Entries{40} : Entries{40, 36};
        EXPECT_EQ(calls, expected) << "got " << list(calls) << ", expected " << list(expected);
    }
}

// A click compares with what the host reports at that moment, not with the
// picture on screen.
TEST(TankValveClick, ComparesWithTheHostNotThePicture) {
    Lever lever;
    ASSERT_READY(lever);
    lever.report_int(0);
    EXPECT_EQ(lever.update(), 0u);
    lever.report_int(2);  // moved elsewhere, not yet shown
    EXPECT_EQ(lever.click(kLeft), Events{});
    EXPECT_EQ(lever.click(kBottom), Events{0x101A3});
}

TEST(TankValveClick, MiddleAndOutsideTheRegionsTakeNoClick) {
    Lever lever;
    ASSERT_READY(lever);
    const Point misses[] = {{"middle", 50, 30}, {"between left and bottom", 25, 55},
                            {"left of top", 29, 5},  {"below left", 10, 45},
                            {"right edge of top", 70, 10}, {"under bottom", 50, 68}};
    for (const Point& p : misses) {
        SCOPED_TRACE(testing::Message() << p.name << " (" << p.x << ", " << p.y << ")");
        lever.gauge->log().clear();
        EXPECT_FALSE(lever.gauge->click(p.x, p.y).reached);
        EXPECT_EQ(lever.gauge->log().service_sequence(), Entries{});
    }
    EXPECT_TRUE(lever.model.events().empty());
}

// --- Whole runs ------------------------------------------------------------------

// Each region clicked in turn: the host moves the selector at once, the
// picture follows one update later.
TEST(TankValveRun, PictureFollowsOneUpdateAfterTheClick) {
    Lever lever;
    ASSERT_READY(lever);
    lever.report_int(0);
    EXPECT_EQ(lever.update(), 0u);
    struct Turn {
        const Point* region;
        uint32_t event;
        int32_t selector;
        uint32_t picture;
    };
    const Turn turns[] = {
        {&kLeft, 0x101A5, 2, 1},
        {&kRight, 0x101A6, 3, 2},
        {&kTop, 0x101A4, 1, 3},
        {&kBottom, 0x101A3, 0, 0},
    };
    for (const Turn& t : turns) {
        SCOPED_TRACE(t.region->name);
        const uint32_t before = lever.picture();
        EXPECT_EQ(lever.click(*t.region), Events{t.event});
        EXPECT_EQ(lever.model.get_int(kSelector), t.selector) << "the host moved the selector";
        EXPECT_EQ(lever.picture(), before) << "no update yet";
        EXPECT_EQ(lever.update(), t.picture);
    }
}

// With the host holding events back, the picture waits for the event to be
// carried out, then for the next update.
TEST(TankValveRun, PictureWaitsForTheHost) {
    Lever lever;
    ASSERT_READY(lever);
    lever.model.set_defer_events(true);
    EXPECT_EQ(lever.update(), 0u);
    EXPECT_EQ(lever.click(kTop), Events{0x101A4});
    EXPECT_EQ(lever.update(), 0u) << "the event is still queued";
    EXPECT_EQ(lever.model.apply_pending_events(), 1u);
    EXPECT_EQ(lever.picture(), 0u);
    EXPECT_EQ(lever.update(), 3u);
}

}  // namespace
