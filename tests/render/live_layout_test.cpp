// The live window's layout as values: the panel scaled to fit the screen
// and clicks mapped back, the side panel's texts wrapped and kept above the
// status bar, and the help lines a panel's own gauges give.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "gauge_data.h"
#include "live_layout.h"
#include "live_window.h"
#include "panel_layout.h"

using namespace panelhost;

namespace {

// Seven pixels a character (eight in bold): the tests' own font.
const TextWidth kMonospace = [](const std::string& s, bool bold) { return int32_t(s.size()) * (bold ? 8 : 7); };

std::string joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += (all.empty() ? "" : " ") + l;
    return all;
}

}  // namespace

TEST(LiveLayout, ThePanelIsScaledDownByOneFactorToFitAndClicksMapBackOntoIt) {
    struct Case {
        int32_t panel_w, panel_h, room_w, room_h;
        bool scaled;
    } cases[] = {
        {1000, 600, 1272, 770, true},   // the example panel on a 1280 x 800 screen
        {400, 300, 1272, 770, false},   // a small panel as it is
        {600, 1200, 1600, 900, true},   // a tall one scaled by its height
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.panel_w) + " x " + std::to_string(c.panel_h));
        const LiveGeometry g = fit_live_window(c.panel_w, c.panel_h, c.room_w, c.room_h);
        EXPECT_LE(g.width, c.room_w);
        EXPECT_LE(g.height, c.room_h);
        EXPECT_EQ(g.scaled(), c.scaled);
        EXPECT_EQ(g.width, g.view_w + kLiveSideWidth);
        // The same factor across and down, to the pixel.
        EXPECT_LE(std::abs(int64_t(g.view_w) * c.panel_h - int64_t(g.view_h) * c.panel_w), c.panel_w + c.panel_h);
        // Every shown pixel maps onto the panel, in order, from edge to edge;
        // outside the view nothing of the panel is hit.
        EXPECT_EQ(g.panel_x(0), 0);
        EXPECT_EQ(g.panel_x(g.view_w - 1), c.panel_w - 1);
        EXPECT_EQ(g.panel_y(g.view_h - 1), c.panel_h - 1);
        EXPECT_EQ(g.panel_x(-1), -1);
        EXPECT_GE(g.panel_x(g.view_w), c.panel_w);
        EXPECT_GE(g.panel_y(g.view_h), c.panel_h);
        for (int32_t x = 1; x < g.view_w; ++x) ASSERT_GE(g.panel_x(x), g.panel_x(x - 1)) << x;
        if (!c.scaled) {
            for (int32_t x = 0; x < g.view_w; ++x) ASSERT_EQ(g.panel_x(x), x);
        }
    }
}

TEST(LiveLayout, AScaledPanelShowsThePixelsAClickThereReaches) {
    // A panel of vertical stripes, each a colour of its own, shown at 3/4:
    // away from a stripe's edges the shown colour is the stripe's that the
    // click maps to.
    const LiveGeometry g = fit_live_window(400, 100, 300 + kLiveSideWidth, 1000);
    ASSERT_EQ(g.view_w, 300);
    Surface panel;
    panel.resize(400, 100);
    for (int32_t y = 0; y < 100; ++y)
        for (int32_t x = 0; x < 400; ++x) panel.pixels[size_t(y) * 400 + x] = 0xFF000000u | uint32_t(x / 8 * 0x050301);
    std::vector<uint32_t> shown(size_t(g.width) * g.height);
    ScaledView(g).draw(panel, shown.data(), g.width);
    for (int32_t x = 0; x < g.view_w; ++x) {
        const int32_t px = g.panel_x(x);
        if (px % 8 == 0 || px % 8 == 7) continue;  // blended with the next stripe
        ASSERT_EQ(shown[size_t(40) * g.width + x], uint32_t(px / 8 * 0x050301)) << x;
    }
    EXPECT_EQ(shown[size_t(40) * g.width + g.view_w], 0u) << "drawn past the panel's view";
}

TEST(LiveLayout, TextsWrapBetweenWordsAndBreakAWordOnlyWhenItAloneIsTooWide) {
    const std::string error =
        "reload: ignition_starboard.gau failed: the module's gauge header names the gauge "
        "\"ignition_starboard\" but its module init returned without installing a mouse list";
    const std::vector<std::string> lines = wrap_text(error, 210, 100, kMonospace);
    EXPECT_GT(lines.size(), 2u);
    for (const std::string& l : lines) {
        EXPECT_LE(kMonospace(l, false), 210) << l;
        EXPECT_EQ(l.find("..."), std::string::npos) << l;
    }
    EXPECT_EQ(joined(lines), error) << "a word was cut or lost";

    // A word wider than the line is broken where the line ends, and only it.
    const std::string word = "C:\\" + std::string(80, 'x') + "\\gauge.gau";  // 93 characters
    const std::vector<std::string> broken = wrap_text("at " + word + " now", 210, 100, kMonospace);
    EXPECT_EQ(broken, (std::vector<std::string>{"at", word.substr(0, 30), word.substr(30, 30), word.substr(60, 30),
                                                "gau now"}));
    // The spaces that line up the keys' help are kept within a line.
    EXPECT_EQ(wrap_text("D   day / night      O   click boxes", 140, 100, kMonospace),
              (std::vector<std::string>{"D   day / night", "O   click boxes"}));
    EXPECT_EQ(wrap_text("A / Z   airspeed", 210, 100, kMonospace), std::vector<std::string>{"A / Z   airspeed"});
    // No more lines than asked for, however long the text.
    EXPECT_EQ(wrap_text(std::string(100000, 'y'), 210, 3, kMonospace).size(), 3u);
}

TEST(LiveLayout, TheSidePanelShowsAFailureWholeAndRecentEventsOnlyAboveTheStatusBar) {
    const std::string failure = "module init of tank_valve.gau raised an access violation reading 0x00000010 "
                                "at tank_valve.cpp:118 (tank_valve_update)";
    const std::vector<SideEntry> entries = {{"Simulator", SideStyle::head},
                                            {"airspeed 0.0 kt (0 km/h)"},
                                            {"FAILED tank_valve.gau", SideStyle::failed_head, 4},
                                            {failure, SideStyle::failed_text},
                                            {"Recent events", SideStyle::head, 8}};
    std::vector<std::string> recent;
    for (int i = 40; i > 0; --i)
        recent.push_back("event " + std::to_string(i) + ": error: reload: airtemp_lcd.gau failed: its file is gone");
    const int32_t bottom = 400;
    const std::vector<SideLine> lines = lay_out_side_panel(entries, recent, 300, 10, bottom, kMonospace);

    std::vector<std::string> failure_lines, events;
    int32_t last_y = 0;
    for (const SideLine& l : lines) {
        EXPECT_LE(l.y + side_line_height(l.style), bottom) << l.text;
        EXPECT_GE(l.y, last_y) << l.text;
        EXPECT_LE(kMonospace(l.text, l.style == SideStyle::head || l.style == SideStyle::failed_head), 300) << l.text;
        last_y = l.y + side_line_height(l.style);
        if (l.style == SideStyle::failed_text) failure_lines.push_back(l.text);
        if (l.text.rfind("event ", 0) == 0) events.push_back(l.text);
    }
    EXPECT_EQ(joined(failure_lines), failure);
    // The newest events, each whole on its two lines, down to the bottom.
    ASSERT_FALSE(events.empty());
    EXPECT_LT(events.size(), recent.size());
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(events[i].rfind("event " + std::to_string(40 - i) + ":", 0), 0u) << events[i];
    EXPECT_EQ(lines.back().text, "failed: its file is gone");
}

// The side panel's help for a layout of one gauge: the keys its gauge data
// gives and the window's own, and the line on clicking only for a gauge
// that takes clicks.
TEST(LiveLayout, APanelsHelpLinesComeFromItsOwnGauges) {
    struct Case {
        std::string gauge_line;
        std::vector<std::string> shown, not_shown;
    } cases[] = {
        {"gauge speed_dial.gau \"speed_dial.kmh\" at 0 0",
         {"A / Z   airspeed +5 / -5 kt", "Esc   close"},
         {"click a gauge's", "magneto"}},
        {"gauge ignition_port.gau \"ignition_port\" at 0 0",
         {"click a gauge's click boxes", "Esc   close"},
         {"A / Z", "airspeed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gauge_line);
        PanelLayout layout;
        std::string error;
        ASSERT_TRUE(parse_panel_layout("panel 300 300\n" + c.gauge_line + "\n", "one.panel", {GAUGE_MODULE_DIR},
                                       layout, error))
            << error;
        std::unique_ptr<Panel> panel = Panel::open(layout, &error);
        ASSERT_TRUE(panel) << error;
        std::vector<GaugeData> data;
        ASSERT_TRUE(gauge_data_of_modules({layout.gauges[0].module_path}, data, error)) << error;
        std::string help;
        for (const std::string& l : live_help_lines(*panel, data)) help += l + "\n";
        for (const std::string& s : c.shown) EXPECT_NE(help.find(s), std::string::npos) << s << " in\n" << help;
        for (const std::string& s : c.not_shown) EXPECT_EQ(help.find(s), std::string::npos) << s << " in\n" << help;
    }
}
