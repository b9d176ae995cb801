// The window hotspot driven by the panel host: each click in its box asks
// the host to toggle panel window 40 and hands back the host's result as it
// came; the strips outside the box take no clicks.
#include <gtest/gtest.h>

#include "support/loaded_gauge.h"

using namespace panelhost;
using namespace gaugetest;

namespace {

enum : uint32_t { kWindow = 40 };

struct Hotspot : InstalledGauge {
    Hotspot() : InstalledGauge("window_hotspot.dll", "window_hotspot") {}

    // Clicks and returns what happened; `toggled` gets the windows handed to
    // panel_window_toggle.
    ClickOutcome click(int32_t x, int32_t y, Entries& toggled) {
        gauge->log().clear();
        const ClickOutcome outcome = gauge->click(x, y);
        toggled.clear();
        for (const LogEntry& e : gauge->log().entries()) {
            if (e.kind != LogEntry::Kind::Service) continue;
            EXPECT_EQ(e.entry, 35u) << "a click only toggles a window";
            if (e.entry == 35 && !e.args.empty()) toggled.push_back(e.args[0]);
        }
        return outcome;
    }
};

// Whatever the host's toggle returns is the handler's result, 0 included.
TEST(WindowHotspotClick, ReturnsTheHostsResultUnchanged) {
    const uint32_t results[] = {0, 1, 0x2A, 0xDEADBEEF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    for (const uint32_t r : results) {
        SCOPED_TRACE(testing::Message() << "host result 0x" << std::hex << r);
        Hotspot spot;
        ASSERT_READY(spot);
        spot.model.set_toggle_result(r);
        Entries toggled;
        const ClickOutcome c = spot.click(60, 50, toggled);
        ASSERT_TRUE(c.reached);
        EXPECT_EQ(static_cast<uint32_t>(c.result), r);
        EXPECT_EQ(toggled, Entries{kWindow}) << "got " << list(toggled);
    }
}

// Two clicks, two toggles: the window opens, then closes; nothing merged or
// skipped, and no key events.
TEST(WindowHotspotClick, TwoClicksOpenAndCloseTheWindow) {
    Hotspot spot;
    ASSERT_READY(spot);
    Entries toggled;
    EXPECT_EQ(spot.click(10, 10, toggled).result, 1) << "open";
    EXPECT_EQ(toggled, Entries{kWindow});
    EXPECT_TRUE(spot.model.window_open(kWindow));
    EXPECT_EQ(spot.click(10, 10, toggled).result, 0) << "closed";
    EXPECT_EQ(toggled, Entries{kWindow});
    EXPECT_FALSE(spot.model.window_open(kWindow));
    EXPECT_EQ(spot.model.window_toggles(), 2u);
    EXPECT_TRUE(spot.model.events().empty());
}

struct PointCase {
    int32_t x, y;
    bool reached;
};

// The box is 123 x 110 on a 125 x 112 background: columns 123-124 and rows
// 110-111 lie outside it.
const PointCase kPoints[] = {
    {0, 0, true},      {122, 0, true},     {0, 109, true},     {122, 109, true},
    {61, 55, true},    {123, 0, false},    {124, 55, false},   {0, 110, false},
    {61, 111, false},  {123, 110, false},  {124, 111, false},  {123, 109, false},
    {122, 110, false},
};

TEST(WindowHotspotClick, BoxAndEdgeStrips) {
    Hotspot spot;
    ASSERT_READY(spot);
    uint32_t toggles = 0;
    for (const PointCase& p : kPoints) {
        SCOPED_TRACE(testing::Message() << "click at (" << p.x << ", " << p.y << ")");
        Entries toggled;
        const ClickOutcome c = spot.click(p.x, p.y, toggled);
        EXPECT_EQ(c.reached, p.reached);
        EXPECT_EQ(toggled, p.reached ? Entries{kWindow} : Entries{}) << "got " << list(toggled);
        toggles += p.reached;
    }
    EXPECT_EQ(spot.model.window_toggles(), toggles);
}

}  // namespace
