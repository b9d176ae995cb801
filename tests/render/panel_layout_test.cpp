// Panel layouts: what a bad line is told, and a panel of real modules that
// share one simulator model, with scaled click boxes.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <set>
#include <sstream>

#include "panel_layout.h"
#include "gauge_data.h"
#include "element_failure.h"
#include "commands.h"
#include "module_table.h"

using namespace panelhost;

namespace {

// The one folder passed to the parser as its list of places to look for modules.
// gaugetest::kModules, used further down, is a different thing: the table of module files the
// tests expect.
const std::vector<std::string> kModules{GAUGE_MODULE_DIR};

// Takes the two steps a layout needs, parsing and then opening. A function that returns a value
// cannot use ASSERT, so a failure at either step is recorded here and a null pointer goes back;
// callers stop on it with their own ASSERT_TRUE(panel).
std::unique_ptr<Panel> open_panel(const std::string& text) {
    PanelLayout layout;
    std::string error;
    if (!parse_panel_layout(text, "test.panel", kModules, layout, error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    // Parsing has settled what the text alone can tell. Panel::open can still refuse the layout,
    // for instance when a gauge's real size does not fit its window.
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    if (!panel) ADD_FAILURE() << error;
    return panel;
}

// `gauge` counts the gauge lines of the layout from 0, those inside windows included. The result
// is dereferenced unchecked, so the gauge asked for must have an icon element.
const ElementState& icon_of(const Panel& p, size_t gauge) {
    return *p.gauges()[gauge].gauge->elements().first_of_kind(kElementIcon);
}

}  // namespace

// --- Bad lines ---------------------------------------------------------------

struct BadLayout {
    // Names the case in the test output, through PrintTo below.
    const char* what;
    const char* text;
    const char* message;  // expected in the error, after "test.panel:<line>: "
    int line;
};

// gtest finds this by argument lookup. Without it a failing case would be shown as the raw bytes
// of the struct.
void PrintTo(const BadLayout& c, std::ostream* os) { *os << c.what; }

class BadLine : public testing::TestWithParam<BadLayout> {};

// The place is checked strictly and the wording loosely: the error must begin with the file and
// line, while the message may stand anywhere after that, so the table can hold just the telling
// part of it.
TEST_P(BadLine, FailsNamingTheFileAndLine) {
    const BadLayout& c = GetParam();
    PanelLayout layout;
    std::string error;
    EXPECT_FALSE(parse_panel_layout(c.text, "test.panel", kModules, layout, error));
    const std::string prefix = "test.panel:" + std::to_string(c.line) + ": ";
    // rfind from position 0 can match nowhere but at the start, which makes it a starts-with test.
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << "got: " << error << "\nexpected it to start with: " << prefix;
    EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error << "\nexpected it to say: " << c.message;
}

const char kGood[] = "gauge ignition_port.gau \"ignition_port\" at 0 0\n";

// The window cases rest on the frame: 2 pixels on each side and 20 for the title bar. A 100 x 100
// window is therefore 96 x 76 inside, its last column is 95 and its last row 75, and a gauge at x
// 96 or a label at y 76 is the first position refused. The window off the panel ends at 150 + 100
// = 250, past 200. In the bad position '1O' the second character is a letter.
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
                  "expected: fail <key>, one of the host's failure keys (1 temperature probes", 2},
        // Panel windows.
        BadLayout{"window without its size", "window 40 \"Fuel\" at 0 0\n", "expected: window <id>", 1},
        BadLayout{"unquoted window title with blanks", "window 40 Fuel panel at 0 0 size 100 100\n",
                  "quote a title with blanks", 1},
        BadLayout{"window declared twice", "gauge ignition_port.gau \"ignition_port\" at 0 0\n"
                                           "window 40 \"a\" at 0 0 size 100 100\nwindow 40 \"b\" at 0 0 size 100 100\n",
                  "window 40 is already declared on line 2", 3},
        BadLayout{"window off the panel", "panel 200 200\ngauge ignition_port.gau \"ignition_port\" at 0 0\n"
                                          "window 40 \"a\" at 150 0 size 100 100\n",
                  "window 40 at 150 0 size 100 100 reaches past the panel's 200 x 200 pixels", 3},
        BadLayout{"window above the panel's top", "window 40 \"a\" at 0 -10 size 100 100\n",
                  "window position '0 -10'", 1},
        BadLayout{"window too small for its title bar", "window 40 \"a\" at 0 0 size 100 20\n",
                  "window size '100 20' is not two whole numbers of pixels from 40", 1},
        BadLayout{"gauge outside its window", "window 40 \"a\" at 0 0 size 100 100\n"
                                              "gauge ignition_port.gau \"ignition_port\" at 96 0\n",
                  "a gauge at 96 0 lies outside window 40, whose inside is 96 x 76 pixels", 2},
        BadLayout{"label outside its window", "window 40 \"a\" at 0 0 size 100 100\nlabel 0 76 LOW\n",
                  "a label at 0 76 lies outside window 40", 2},
        BadLayout{"panel line after a window", "gauge ignition_port.gau \"ignition_port\" at 0 0\n"
                                               "window 40 \"a\" at 0 0 size 100 100\npanel 300 300\n",
                  "the panel line comes before the first window line", 3},
        BadLayout{"unknown word after the window size", "window 40 \"a\" at 0 0 size 100 100 shut\n",
                  "unexpected 'shut'", 1},
        BadLayout{"bad window colour", "window 40 \"a\" at 0 0 size 100 100 colour 0x1234\n",
                  "colour '0x1234' is not six hex digits", 1}));

// Covers what the parser drops or rewrites: quotes, comments after a line's content, runs of
// blanks in a label, and a name given as a prefix with a star.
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
    // A gauge on the panel may start above its top edge, unlike a window, whose negative position
    // is refused in the table above.
    EXPECT_EQ(layout.gauges[0].y, -5);
    EXPECT_EQ(layout.gauges[0].width, 142);
    // The part before the star is 11 characters with its blank; the next check asks for a name
    // that goes on beyond it.
    EXPECT_EQ(layout.gauges[1].name.rfind("tank_valve ", 0), 0u) << layout.gauges[1].name;
    EXPECT_GT(layout.gauges[1].name.size(), 11u);
    ASSERT_EQ(layout.labels.size(), 1u);
    // The three blanks of the layout line come back as one.
    EXPECT_EQ(layout.labels[0].text, "FUEL SELECTOR");
}

// A window line changes the owner of what follows: gauge and label lines belong to the panel until
// the first window line, then to the latest one. The indent in the text is for the reader, as the
// unindented last label shows.
TEST(Layout, WindowLinesOwnTheGaugeAndLabelLinesAfterThem) {
    PanelLayout layout;
    std::string error;
    // The words after the size can come in either order: here `open` precedes the colour, in
    // kWindows below it follows.
    ASSERT_TRUE(parse_panel_layout("panel 640 480\n"
                                   "gauge ignition_port.gau \"ignition_port\" at 0 0\n"
                                   "label 5 60 MAIN\n"
                                   "window 40 \"Fuel selector\" at 300 100 size 320 200 open colour 0A0B0C\n"
                                   "  gauge tank_valve.gau \"tank_valve *\" at 10 20\n"
                                   "  label 10 150 FUEL\n"
                                   "window 7 Placard at 0 300 size 200 100   # no gauges, starts closed\n"
                                   "label 4 4 NO SMOKING\n",
                                   "test.panel", kModules, layout, error))
        << error;
    ASSERT_EQ(layout.windows.size(), 2u);
    const LayoutWindow& fuel = layout.windows[0];
    EXPECT_EQ(fuel.line, 4);
    EXPECT_EQ(fuel.id, 40u);
    EXPECT_EQ(fuel.title, "Fuel selector");
    EXPECT_EQ(fuel.x, 300);
    EXPECT_EQ(fuel.y, 100);
    EXPECT_EQ(fuel.w, 320);
    EXPECT_EQ(fuel.h, 200);
    EXPECT_EQ(fuel.colour, 0x0A0B0Cu);
    EXPECT_TRUE(fuel.open);
    EXPECT_EQ(layout.windows[1].id, 7u);
    EXPECT_EQ(layout.windows[1].title, "Placard");
    // A window without the word `open` starts closed.
    EXPECT_FALSE(layout.windows[1].open);
    ASSERT_EQ(layout.gauges.size(), 2u);
    // `window` is an index into layout.windows, with -1 for the panel itself, and not the id from
    // the layout line: the gauge in window 40 has 0, and the label in window 7 has 1.
    EXPECT_EQ(layout.gauges[0].window, -1);
    EXPECT_EQ(layout.gauges[1].window, 0);
    ASSERT_EQ(layout.labels.size(), 3u);
    EXPECT_EQ(layout.labels[0].window, -1);
    EXPECT_EQ(layout.labels[1].window, 0);
    EXPECT_EQ(layout.labels[2].window, 1);
    EXPECT_EQ(layout.labels[2].text, "NO SMOKING");
}

TEST(Layout, AGaugeReachingPastItsWindowsInsideIsRefusedWhenThePanelOpens) {
    // Its position lies inside the window's 56 x 36 inside; its 42 x 44
    // pixels do not.
    PanelLayout layout;
    std::string error;
    ASSERT_TRUE(parse_panel_layout("window 40 \"a\" at 0 0 size 60 60\n"
                                   "gauge ignition_port.gau \"ignition_port\" at 30 10\n",
                                   "test.panel", kModules, layout, error))
        << error;
    // The parser let the line through, so the refusal has to come from here. The gauge would end
    // at 30 + 42 = 72 across and 10 + 44 = 54 down, against 56 and 36. The error still carries the
    // layout line, which must therefore survive parsing.
    EXPECT_FALSE(Panel::open(layout, &error));
    EXPECT_EQ(error.rfind("test.panel:2: ignition_port.gau: its 42 x 44 pixels at 30 10 reach past the inside of "
                          "window 40, 56 x 36 pixels", 0),
              0u)
        << error;
}

// Runs the panel command in this process, with string streams in place of the console, to see that
// a parse error reaches both the exit status and the error text.
TEST(Layout, CommandLineExitsNonZeroNamingTheLine) {
    char dir[MAX_PATH];
    // The call returns 0 on failure. The path it gives ends in a backslash, so a file name can be
    // joined straight on.
    ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
    const std::string path = std::string(dir) + "bad_line_test.panel";
    {
        // The block closes the stream, and so flushes the file, before the command reads it.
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
    // The switches are 42 pixels wide, so they cover x 0..41 and 60..101; panel x 80 is 20 pixels
    // into the starboard one.
    auto panel = open_panel(
        "gauge ignition_port.gau \"ignition_port\" at 0 0\n"
        "gauge ignition_starboard.gau \"ignition_starboard\" at 60 0\n");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->frame().ok);
    // Starboard from both off: right only. Port then sees the right magneto
    // on and sends "both"; with its own cache alone it would send "left only".
    ASSERT_TRUE(panel->click(80, 20));
    // This frame comes between the clicks so that the port switch has run with the right magneto
    // on before it is clicked. Its choice of event depends on that.
    ASSERT_TRUE(panel->frame().ok);
    ASSERT_TRUE(panel->click(20, 20));
    ASSERT_TRUE(panel->frame().ok);
    const auto& events = panel->model().events();
    // Exactly two, one for each click, in the order sent.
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
    // The layout line gives the width alone and the height follows at the same scale: a 102 x 68
    // gauge at 204 / 102 = 2 becomes 136 high.
    EXPECT_EQ(panel->gauges()[0].rect.w, 204);
    EXPECT_EQ(panel->gauges()[0].rect.h, 136);

    ClickOutcome outcome;
    // The last pixel of the region both ways: (139 - 100) / 2 = 19.5 is below 20, and (139 - 50) /
    // 2 = 44.5 is below 45. One pixel further right, x 140 gives exactly 20, which is outside.
    ASSERT_TRUE(panel->click(139, 139, &outcome)) << "inside the scaled left region";
    ASSERT_EQ(panel->model().events().size(), 1u);
    EXPECT_EQ(panel->model().events()[0].id, uint32_t(kEventFuelSelectorFirst + 2));
    EXPECT_FALSE(panel->click(140, 110)) << "the gap right of the scaled left region";
    EXPECT_FALSE(panel->click(200, 110)) << "between the regions, (50, 30) on the gauge";
    ASSERT_TRUE(panel->frame().ok);
    EXPECT_EQ(icon_of(*panel, 0).picture, 1u) << "selector 2 shows picture 1";

    Surface picture;
    panel->render(picture, {});
    // This point is (50, 60) on the gauge, well inside its rectangle, so the panel colour there
    // comes from transparency and not from missing the gauge. The layout colour has no alpha,
    // hence opaque() before comparing it with a drawn pixel.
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
    // Checked before the first frame runs, so it is opening the panel that passes the fail line to
    // the model.
    EXPECT_TRUE(panel->model().failed(3));
    ASSERT_TRUE(panel->frame().ok);
    const ElementState* airspeed = panel->gauges()[0].gauge->elements().first_of_kind(kElementNeedle);
    const ElementState* head = panel->gauges()[1].gauge->elements().first_of_kind(kElementNeedle);
    // The failure is looked at twice: as the effect worked out for the element, and below as the
    // area the renderer gives it, which must be empty for the blanked needle. The second needle
    // shows that the key does not blank needles in general.
    EXPECT_FALSE(failure_effect(*airspeed).drawn);
    EXPECT_TRUE(failure_effect(*head).drawn);
    EXPECT_TRUE(panel->gauges()[0].renderer->footprint(airspeed->index).empty());
    EXPECT_FALSE(panel->gauges()[1].renderer->footprint(head->index).empty());
}

// The example panel places every gauge of the pack the tests' table
// describes, each once, all of them in the gauge data, and runs them all. A
// gauge made since is not placed: deleting its folder leaves the panel whole.
TEST(PanelRun, ExampleLayoutLoadsEveryGaugeOfThePack) {
    std::vector<GaugeData> pack;
    std::string error;
    ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, pack, error)) << error;
    PanelLayout layout;
    ASSERT_TRUE(read_panel_layout(std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel", kModules, layout, error))
        << error;
    // A multiset keeps duplicates, so a module placed twice would differ from the table; a plain
    // set would hide it. The gauge data needs just a membership test.
    std::multiset<std::string> placed, tabled;
    std::set<std::string> packed;
    for (const LayoutGauge& g : layout.gauges) placed.insert(g.module);
    for (const gaugetest::ModuleFacts& m : gaugetest::kModules) tabled.insert(m.file);
    for (const GaugeData& g : pack) packed.insert(g.module);
    EXPECT_EQ(placed, tabled);
    for (const std::string& m : placed) EXPECT_EQ(packed.count(m), 1u) << m << " is in no gauge data";
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    ASSERT_TRUE(panel) << error;
    // Opening must neither drop nor add a gauge.
    EXPECT_EQ(panel->gauges().size(), tabled.size());
    // Each dial face counts in the units its gauge data gives.
    for (const PanelGauge& g : panel->gauges())
        for (const GaugeData& d : pack)
            if (d.module == g.entry.module) {
                // A gauge without an entry in the data would slip through this loop unseen; the
                // packed check above rules that out.
                EXPECT_EQ(g.numerals, d.numerals) << d.module;
            }
    HostResult r = panel->frame();
    EXPECT_TRUE(r.ok) << r.error;
}

// --- Panel windows --------------------------------------------------------------

// A port magneto switch on the panel and the window hotspot beside it;
// window 40 (closed) over the switch with the starboard switch in it,
// window 41 (open) over part of window 40 with the master key, and window 42
// (open) with only a label.
constexpr char kWindows[] =
    "panel 300 200 colour 204060\n"
    "gauge ignition_port.gau \"ignition_port\" at 10 10\n"                    // 10..51 x 10..53
    "gauge window_hotspot.dll \"window_hotspot\" at 160 10\n"                 // 160..284 x 10..121
    "window 40 \"Upper\" at 0 0 size 120 100 colour 303030\n"                  // inside 2..117 x 22..97
    "gauge ignition_starboard.gau \"ignition_starboard\" at 10 10\n"          // 12..53 x 32..75
    "window 41 \"Lower\" at 40 60 size 120 100 colour 505050 open\n"           // inside 42..157 x 82..157
    "gauge mainpower_key.gau \"ignition_port\" at 0 0\n"                       // 42..83 x 82..125
    "window 42 \"Placard\" at 170 130 size 120 60 colour 101010 open\n"        // inside 172..287 x 152..187
    "label 4 4 NO GAUGES\n";

// The module whose click box a panel point reaches, or "" for none.
std::string reaches(Panel& p, int32_t x, int32_t y) {
    // A hit also runs a frame, so what the click changed is in effect for the next call. The calls
    // of a test therefore build on each other and cannot be reordered freely. The empty result
    // covers both a point with nothing under it and a window that takes the click itself.
    size_t which = 0;
    if (!p.click(x, y, nullptr, &which)) return "";
    EXPECT_TRUE(p.frame().ok);
    return p.gauges()[which].entry.module;
}

TEST(PanelWindows, AClickReachesTheTopOpenWindowUnderThePointFirst) {
    auto panel = open_panel(kWindows);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->frame().ok);
    // Panel::window_open takes the window's place in the layout: 0 is window 40, 1 is window 41.
    // The model's function of the same name, used further down, takes the id.
    EXPECT_FALSE(panel->window_open(0));
    EXPECT_TRUE(panel->window_open(1)) << "window 41 is declared open";
    // The window's corner, its border and the layout position add up: 0 + 2 + 10 = 12 across, and
    // 0 + 22 + 10 = 32 down, where 22 is the border and the title bar.
    EXPECT_EQ(panel->gauges()[2].rect.x, 12);
    EXPECT_EQ(panel->gauges()[2].rect.y, 32) << "placed from the window's inside";

    // The point (30, 40) lies on the port switch and also on window 40's switch, so the same click
    // tells which of them is on top as the window opens and closes.
    EXPECT_EQ(reaches(*panel, 30, 40), "ignition_port.gau") << "window 40 closed: the panel's switch";
    EXPECT_EQ(reaches(*panel, 200, 50), "window_hotspot.dll");
    ASSERT_TRUE(panel->window_open(0)) << "the hotspot opened window 40";
    EXPECT_EQ(reaches(*panel, 30, 40), "ignition_starboard.gau") << "window 40's switch over the panel's";
    // Row 15 is above the window's inside, which starts at 22, yet on the port switch, which
    // covers 10..53. A title bar must stop the click and not let it fall through.
    EXPECT_EQ(reaches(*panel, 30, 15), "") << "window 40's title bar over the panel's switch takes the click";
    // Window 40's switch covers (45, 65), but window 41 starts at (40, 60) and its inside not
    // until row 82.
    EXPECT_EQ(reaches(*panel, 45, 65), "") << "window 41's title bar over window 40's switch";
    EXPECT_EQ(reaches(*panel, 50, 90), "mainpower_key.gau") << "window 41 lies over window 40";
    // The hotspot toggles: its second click closes what the first opened.
    EXPECT_EQ(reaches(*panel, 200, 50), "window_hotspot.dll");
    EXPECT_FALSE(panel->window_open(0)) << "the hotspot closed window 40";
    EXPECT_EQ(reaches(*panel, 30, 40), "ignition_port.gau");
    EXPECT_EQ(panel->window_notices(), std::vector<std::string>{}) << "window 40 is declared";
}

TEST(PanelWindows, OpenWindowsAreDrawnOverThePanelInLayoutOrder) {
    auto panel = open_panel(kWindows);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->frame().ok);
    Surface closed, open;
    panel->render(closed, {});
    EXPECT_EQ(closed.at(100, 30), opaque(0x204060)) << "window 40 is closed";
    EXPECT_EQ(closed.at(100, 10), opaque(0x204060));
    EXPECT_EQ(closed.at(100, 90), opaque(0x505050)) << "window 41's inside";
    EXPECT_EQ(closed.at(100, 120), opaque(0x505050)) << "window 41's inside, right of the key";
    EXPECT_EQ(closed.at(280, 180), opaque(0x101010)) << "window 42, which holds no gauge";
    // The label at 4 4 starts at (176, 156), since the inside of window 42 begins at (172, 152).
    // Counting the pixels that differ from the background avoids depending on the shape of the
    // letters.
    int lettered = 0;
    for (int32_t y = 156; y < 172; ++y)
        for (int32_t x = 176; x < 260; ++x) lettered += closed.at(x, y) != opaque(0x101010);
    EXPECT_GT(lettered, 50) << "window 42's label";
    EXPECT_NE(closed.at(30, 30), opaque(0x204060)) << "the panel's switch";

    // Both pictures come from the same panel, before and after this click, so the differences
    // between them are due to it and the frame that follows.
    ASSERT_TRUE(panel->click(200, 50));  // the hotspot
    ASSERT_TRUE(panel->frame().ok);
    panel->render(open, {});
    EXPECT_EQ(open.at(100, 30), opaque(0x303030)) << "window 40's inside";
    // Column 11 is on the panel's switch, which starts at 10, but left of window 40's switch,
    // which starts at 12. A switch showing through would be seen here.
    EXPECT_EQ(open.at(11, 40), opaque(0x303030)) << "window 40 hides the panel's switch";
    EXPECT_NE(open.at(100, 10), opaque(0x204060)) << "window 40's title bar";
    EXPECT_NE(open.at(100, 10), opaque(0x303030));
    EXPECT_EQ(open.at(100, 90), opaque(0x505050)) << "window 41, declared later, lies over window 40";
    // Counts over 28 x 28 = 784 pixels. The area stops short of column 40 and row 60, where window
    // 41 begins and would add pixels of its own.
    int switch_pixels = 0;
    for (int32_t y = 32; y < 60; ++y)
        for (int32_t x = 12; x < 40; ++x) switch_pixels += open.at(x, y) != opaque(0x303030);
    EXPECT_GT(switch_pixels, 100) << "window 40's switch";
    // Window 40 ends at column 119 and window 41 at 159, so from 160 on there are the hotspot,
    // window 42 and bare panel, none of which may change.
    for (int32_t y = 0; y < 200; ++y)
        for (int32_t x = 160; x < 300; ++x)
            if (closed.at(x, y) != open.at(x, y)) {
                ADD_FAILURE() << "window 40's opening changed (" << x << ", " << y << ") outside it";
                // One report is enough; a wholly changed area would give 28,000.
                return;
            }
}

TEST(PanelWindows, GaugesInAClosedWindowStillRun) {
    auto panel = open_panel(kWindows);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->frame().ok);
    // Copied out, because icon_of returns a reference to the element's own state and the
    // comparison needs the value from before the change.
    const uint32_t before = icon_of(*panel, 2).picture;
    // Set straight in the model, since a click could not reach a switch in a closed window.
    panel->model().set_int(kVarRightMagneto, 1);
    ASSERT_TRUE(panel->frame().ok);
    EXPECT_FALSE(panel->window_open(0));
    EXPECT_NE(icon_of(*panel, 2).picture, before) << "window 40's switch followed the model while closed";
}

TEST(PanelWindows, AWindowTheLayoutDoesNotDeclareKeepsItsStateAndIsSaidOnce) {
    auto panel = open_panel(
        "panel 300 200\n"
        "gauge window_hotspot.dll \"window_hotspot\" at 0 0\n"
        "window 41 \"Other\" at 150 0 size 100 100\n");
    ASSERT_TRUE(panel);
    ASSERT_TRUE(panel->frame().ok);
    Surface before, after;
    panel->render(before, {});
    // Reading the notices also uses them up: the one found after the first click is gone at the
    // next call.
    EXPECT_EQ(panel->window_notices(), std::vector<std::string>{});
    ASSERT_TRUE(panel->click(20, 20));
    ASSERT_TRUE(panel->frame().ok);
    // The model keeps the state by id, also for an id the layout does not have.
    EXPECT_TRUE(panel->model().window_open(40));
    EXPECT_EQ(panel->window_notices(),
              std::vector<std::string>{"window 40 is not in the layout: its state is kept, nothing is shown"});
    ASSERT_TRUE(panel->click(20, 20));
    ASSERT_TRUE(panel->frame().ok);
    EXPECT_FALSE(panel->model().window_open(40));
    EXPECT_EQ(panel->window_notices(), std::vector<std::string>{}) << "said once";
    ASSERT_TRUE(panel->click(20, 20));
    ASSERT_TRUE(panel->frame().ok);
    // The third click opens window 40 again, and still nothing is said: the notice is given once
    // for the window, not once for each opening.
    EXPECT_EQ(panel->window_notices(), std::vector<std::string>{}) << "said once";
    // Drawn while the model holds window 40 open, after open, close and open. With an even number
    // of clicks the comparison would prove nothing.
    panel->render(after, {});
    // Compared inside EXPECT_TRUE so that a failure prints the message and not the pixels of both
    // pictures.
    EXPECT_TRUE(before.pixels == after.pixels) << "nothing is shown for window 40";
    EXPECT_FALSE(panel->window_open(0)) << "window 41 is left alone";
}

TEST(PanelWindows, ThePanelCommandShowsTheExampleWindowAfterAClickOnTheHotspot) {
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
    const std::string png = std::string(dir) + "panel_windows_test.png";
    const std::string layout = std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel";
    std::ostringstream out, err;
    // The clicks run in the order given and the second needs the first: (60, 380) opens window 40,
    // and (700, 400) lies inside the 360 x 230 pixels it covers from (620, 330).
    ASSERT_EQ(run_command_line({"panel", layout, "--modules", GAUGE_MODULE_DIR, "--out", png, "--click", "60", "380",
                                "--click", "700", "400"},
                               out, err),
              0)
        << err.str();
    EXPECT_NE(out.str().find("click (60, 380): window_hotspot.dll \"window_hotspot\" row 1, result 1"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("click (700, 400): tank_valve.gau"), std::string::npos)
        << "the fuel selector in the open window:\n" << out.str();
    EXPECT_NE(out.str().find(": window 40 \"Fuel selector (window 40)\" at (620, 330) 360 x 230, open"),
              std::string::npos)
        << out.str();
    // The example declares window 40, so the notice about an undeclared window must not appear.
    EXPECT_EQ(out.str().find("is not in the layout"), std::string::npos) << out.str();
    DeleteFileA(png.c_str());
}

TEST(PanelWindows, ThePanelCommandSaysOnceThatAWindowIsNotInTheLayout) {
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
    const std::string path = std::string(dir) + "panel_windows_test.panel";
    {
        // Closed at the end of the block, before the command opens it. The layout has no panel
        // line and no window line, so window 40 is unknown to it.
        std::ofstream file(path);
        file << "gauge window_hotspot.dll \"window_hotspot\" at 0 0\n";
    }
    std::ostringstream out, err;
    // Three clicks open, close and reopen window 40, which gives the command two openings at which
    // it could repeat the notice.
    ASSERT_EQ(run_command_line({"panel", path, "--modules", GAUGE_MODULE_DIR, "--out", path + ".png", "--click", "20",
                                "20", "--click", "20", "20", "--click", "20", "20"},
                               out, err),
              0)
        << err.str();
    const std::string line = "window 40 is not in the layout: its state is kept, nothing is shown\n";
    const size_t first = out.str().find(line);
    ASSERT_NE(first, std::string::npos) << out.str();
    // Searching from one past the first match finds a second copy if there is one.
    EXPECT_EQ(out.str().find(line, first + 1), std::string::npos) << "said more than once:\n" << out.str();
    DeleteFileA(path.c_str());
    DeleteFileA((path + ".png").c_str());
}
