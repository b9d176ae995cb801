// Panel layouts: what a bad line is told, and a panel of real modules that
// share one simulator model, with scaled click boxes.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "panel_layout.h"
#include "commands.h"

using namespace panelhost;

namespace {

const std::vector<std::string> kModules{GAUGE_MODULE_DIR};

std::unique_ptr<Panel> open_panel(const std::string& text) {
    PanelLayout layout;
    std::string error;
    if (!parse_panel_layout(text, "test.panel", kModules, layout, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    if (!panel) ADD_FAILURE() << error;
    return panel;
}

const ElementState& icon_of(const Panel& p, size_t gauge) {
    return *p.gauges()[gauge].gauge->first_of_kind(kElementIcon);
}

}  // namespace

// --- Bad lines ---------------------------------------------------------------

struct BadLayout {
    const char* what;
    const char* text;
    const char* message;  // expected in the error, after "test.panel:<line>: "
    int line;
};

void PrintTo(const BadLayout& c, std::ostream* os) { *os << c.what; }

class BadLine : public testing::TestWithParam<BadLayout> {};

TEST_P(BadLine, FailsNamingTheFileAndLine) {
    const BadLayout& c = GetParam();
    PanelLayout layout;
    std::string error;
    EXPECT_FALSE(parse_panel_layout(c.text, "test.panel", kModules, layout, error));
    const std::string prefix = "test.panel:" + std::to_string(c.line) + ": ";
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << "got: " << error << "\nexpected it to start with: " << prefix;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error << "\nexpected it to say: " << c.message;
}

const char kGood[] = "gauge ignition_port.gau \"ignition_port\" at 0 0\n";

INSTANTIATE_TEST_SUITE_P(
    Layouts, BadLine,
    testing::Values(
        BadLayout{"unknown module", "# panel\ngauge no_such.gau \"x\" at 1 2\n", "unknown module 'no_such.gau'", 2},
        BadLayout{"unknown keyword", "gauge ignition_port.gau ignition_port at 0 0\ngauges a b at 1 2\n",
                  "unknown keyword 'gauges'", 2},
        BadLayout{"name not in the module", "gauge speed_dial.gau \"speed_dial\" at 0 0\n",
                  "no gauge named \"speed_dial\" (the module holds \"speed_dial.kmh\")", 1},
        BadLayout{"unquoted name with blanks", "gauge tank_valve.gau tank_valve Gauge at 0 0\n",
                  "quote a gauge name with blanks", 1},
        BadLayout{"prefix matching nothing", "gauge tank_valve.gau \"valve*\" at 0 0\n", "no gauge named \"valve*\"", 1},
        BadLayout{"unterminated quote", "\n\ngauge tank_valve.gau \"tank_valve at 0 0\n", "unterminated quote", 3},
        BadLayout{"position not a number", "gauge ignition_port.gau \"ignition_port\" at 1O 0\n",
                  "x '1O' is not a whole number", 1},
        BadLayout{"missing at", "gauge ignition_port.gau \"ignition_port\" on 0 0\n", "expected 'at'", 1},
        BadLayout{"zero width", "gauge ignition_port.gau \"ignition_port\" at 0 0 width 0\n", "width '0'", 1},
        BadLayout{"module placed twice", "gauge ignition_port.gau \"ignition_port\" at 0 0\n\n"
                                         "gauge ignition_port.gau \"ignition_port\" at 50 0\n",
                  "already placed on line 1", 3},
        BadLayout{"bad colour", "panel 100 100 colour 12345G\n", "colour '12345G'", 1},
        BadLayout{"missing panel size", "panel 100\n", "expected: panel <width> <height>", 1},
        BadLayout{"unknown failure key", "gauge ignition_port.gau \"ignition_port\" at 0 0\nfail 4\n",
                  "expected: fail <key>, one of the host's failure keys (1 temperature probes", 2}));

TEST(Layout, QuotedNamesPrefixesAndTrailingCommentsAreRead) {
    PanelLayout layout;
    std::string error;
    ASSERT_TRUE(parse_panel_layout("panel 640 480 colour 102030   # size\n"
                                   "gauge speed_dial.gau \"speed_dial.kmh\" at 10 -5 width 142  # half size\n"
                                   "gauge tank_valve.gau \"tank_valve *\" at 300 20\n"
                                   "label 5 6 FUEL   SELECTOR\n",
                                   "test.panel", kModules, layout, error))
        << error;
    ASSERT_EQ(layout.gauges.size(), 2u);
    EXPECT_EQ(layout.width, 640);
    EXPECT_EQ(layout.colour, 0x102030u);
    EXPECT_EQ(layout.gauges[0].name, "speed_dial.kmh");
    EXPECT_EQ(layout.gauges[0].y, -5);
    EXPECT_EQ(layout.gauges[0].width, 142);
    EXPECT_EQ(layout.gauges[1].name.rfind("tank_valve ", 0), 0u) << layout.gauges[1].name;
    EXPECT_GT(layout.gauges[1].name.size(), 11u);
    ASSERT_EQ(layout.labels.size(), 1u);
    EXPECT_EQ(layout.labels[0].text, "FUEL SELECTOR");
}

TEST(Layout, CommandLineExitsNonZeroNamingTheLine) {
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
    const std::string path = std::string(dir) + "bad_line_test.panel";
    {
        std::ofstream file(path);
        file << kGood << "gauge nowhere.gau \"x\" at 10 10\n";
    }
    std::ostringstream out, err;
    const int status = run_command_line({"panel", path, "--modules", GAUGE_MODULE_DIR, "--out", path + ".png"}, out, err);
    EXPECT_EQ(status, 1) << err.str();
    EXPECT_NE(err.str().find(path + ":2: unknown module 'nowhere.gau'"), std::string::npos) << err.str();
    DeleteFileA(path.c_str());
}

// --- One panel, one simulator model --------------------------------------------

TEST(PanelRun, MagnetoSwitchesSeeEachOthersMagnetoThroughTheSharedModel) {
    auto panel = open_panel(
        "gauge ignition_port.gau \"ignition_port\" at 0 0\n"
        "gauge ignition_starboard.gau \"ignition_starboard\" at 60 0\n");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->frame().ok);
    // Starboard from both off: right only. Port then sees the right magneto
    // on and sends "both"; with its own cache alone it would send "left only".
    ASSERT_TRUE(panel->click(80, 20));
    ASSERT_TRUE(panel->frame().ok);
    ASSERT_TRUE(panel->click(20, 20));
    ASSERT_TRUE(panel->frame().ok);
    const auto& events = panel->model().events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, uint32_t(kEventRightMagnetoOnly));
    EXPECT_EQ(events[1].id, uint32_t(kEventBothMagnetos));
    EXPECT_EQ(panel->model().get_int(kVarLeftMagneto), 1);
    EXPECT_EQ(panel->model().get_int(kVarRightMagneto), 1);
    EXPECT_EQ(icon_of(*panel, 0).picture, 1u);
    EXPECT_EQ(icon_of(*panel, 1).picture, 1u);
}

TEST(PanelRun, ClickBoxesScaleWithTheGaugeAndTransparentAreasShowThePanel) {
    // The fuel selector at twice its size: its left region (0, 15, 20, 30)
    // covers panel x 100..139, y 80..139.
    auto panel = open_panel(
        "panel 400 300 colour 204060\n"
        "gauge tank_valve.gau \"tank_valve *\" at 100 50 width 204\n");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->frame().ok);
    EXPECT_EQ(panel->gauges()[0].rect.w, 204);
    EXPECT_EQ(panel->gauges()[0].rect.h, 136);

    ClickOutcome outcome;
    ASSERT_TRUE(panel->click(139, 139, &outcome)) << "inside the scaled left region";
    ASSERT_EQ(panel->model().events().size(), 1u);
    EXPECT_EQ(panel->model().events()[0].id, uint32_t(kEventFuelSelectorFirst + 2));
    EXPECT_FALSE(panel->click(140, 110)) << "the gap right of the scaled left region";
    EXPECT_FALSE(panel->click(200, 110)) << "between the regions, (50, 30) on the gauge";
    ASSERT_TRUE(panel->frame().ok);
    EXPECT_EQ(icon_of(*panel, 0).picture, 1u) << "selector 2 shows picture 1";

    Surface picture;
    panel->render(picture, {});
    EXPECT_EQ(picture.at(200, 170), opaque(0x204060)) << "below the handles the gauge is transparent";
    EXPECT_EQ(picture.at(10, 10), opaque(0x204060));
    EXPECT_NE(picture.at(150, 90), opaque(0x204060)) << "the left handle's top end";
}

// A layout's fail line fails its key from the first frame: the airspeed
// needle, which lists key 3, is blanked; the head-temperature needle, which
// does not, is drawn.
TEST(PanelRun, AFailLineFailsItsKeyForEveryGaugeThatListsIt) {
    auto panel = open_panel(
        "gauge speed_dial.gau \"speed_dial.kmh\" at 0 0\n"
        "gauge headtemp_dial.gau \"headtemp_dial\" at 300 0\n"
        "fail 3\n");
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->model().failed(3));
    ASSERT_TRUE(panel->frame().ok);
    const ElementState* airspeed = panel->gauges()[0].gauge->first_of_kind(kElementNeedle);
    const ElementState* head = panel->gauges()[1].gauge->first_of_kind(kElementNeedle);
    EXPECT_TRUE(airspeed->blanked);
    EXPECT_FALSE(head->blanked);
    EXPECT_TRUE(panel->gauges()[0].renderer->footprint(airspeed->index).empty());
    EXPECT_FALSE(panel->gauges()[1].renderer->footprint(head->index).empty());
}

TEST(PanelRun, ExampleLayoutLoadsAllEightGauges) {
    PanelLayout layout;
    std::string error;
    ASSERT_TRUE(read_panel_layout(std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel", kModules, layout, error))
        << error;
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    ASSERT_TRUE(panel) << error;
    EXPECT_EQ(panel->gauges().size(), 8u);
    HostResult r = panel->frame();
    EXPECT_TRUE(r.ok) << r.error;
}
