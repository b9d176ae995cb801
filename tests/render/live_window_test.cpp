// The live window, as a person uses it: panelhost live opens the example
// panel, a real mouse click lands on the starboard magneto switch, keys move
// the airspeed, and the window's own saved contents show the changes.
// Run on a virtual display by run_with_xvfb.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "png_picture.h"
#include "panel_layout.h"

using namespace panelhost;

namespace {

using Shot = gaugetest::PngPicture;

int differing(const Shot& a, const Shot& b, const PixelRect& r) {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y)
        for (int x = r.x; x < r.x + r.w; ++x) n += a.at(x, y) != b.at(x, y);
    return n;
}

class LiveWindow : public testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("LIVE_WINDOW_UNAVAILABLE")) GTEST_SKIP() << why;
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display: this test runs through tests/render/run_with_xvfb.sh";
        char dir[MAX_PATH];
        ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
        const std::string stem = std::string(dir) + "live_window_test_" + std::to_string(GetCurrentProcessId());
        snapshot_ = stem + ".png";
        layout_ = std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel";

        // Started as a person starts it, not hidden from the desktop.
        ASSERT_TRUE(panelhost_.start(PANELHOST_EXE,
                                     {"live", layout_, "--modules", GAUGE_MODULE_DIR, "--snapshot", snapshot_,
                                      "--quit-after", "120"},
                                     {.merge_output = true, .console_window = true}))
            << panelhost_.why();
        for (int i = 0; i < 300 && !window_; ++i) {
            if (panelhost_.wait(100)) break;
            window_ = FindWindowA("PanelHostLive", nullptr);
        }
        ASSERT_TRUE(window_) << "no live window appeared; panelhost said:\n" << said();
    }

    void TearDown() override {
        if (window_) PostMessageA(window_, WM_CLOSE, 0, 0);
        if (!panelhost_.wait(20000)) ADD_FAILURE() << "the live window did not close";
        const gaugetest::ChildRun run = panelhost_.finish();  // ends it, by its handle, if it still runs
        if (run.started) {
            EXPECT_EQ(run.exit_code, 0u) << run.out;
        }
        std::cout << run.out;
        DeleteFileA(snapshot_.c_str());
    }

    // What panelhost has said so far.
    std::string said() const { return panelhost_.out(); }
    // What it has said once `text` is among it, or after five seconds: the
    // window writes each line as it happens, and the test reads them through
    // a pipe, so a line may come a moment after what it tells of (an event
    // is written just after the click that sent it).
    std::string said_once(const std::string& text) const {
        for (int i = 0; i < 50 && said().find(text) == std::string::npos; ++i) Sleep(100);
        return said();
    }

    // Asks the window to save its contents (its S key) and reads them back.
    Shot snapshot() {
        Shot shot;
        DeleteFileA(snapshot_.c_str());
        PostMessageA(window_, WM_KEYDOWN, 'S', 0);
        for (int i = 0; i < 100; ++i) {
            Sleep(100);
            if (GetFileAttributesA(snapshot_.c_str()) != INVALID_FILE_ATTRIBUTES && gaugetest::read_png(snapshot_, shot))
                return shot;
        }
        ADD_FAILURE() << "no snapshot written; panelhost said:\n" << said();
        return shot;
    }

    // Snapshots until the region differs from `from` in more than `least`
    // pixels (a few seconds at most): frames run on the window's own clock.
    Shot changed(const Shot& from, const PixelRect& region, int least, int* count) {
        Shot shot;
        for (int i = 0; i < 15; ++i) {
            shot = snapshot();
            if (shot.width != from.width) break;
            *count = differing(from, shot, region);
            if (*count > least) break;
            Sleep(300);
        }
        return shot;
    }

    // A real click at a panel point: the pointer moved there, the left
    // button pressed and released, through the window system's input.
    void click_at(int32_t x, int32_t y) {
        POINT at{x, y};
        ClientToScreen(window_, &at);
        SetForegroundWindow(window_);
        ASSERT_TRUE(SetCursorPos(at.x, at.y));
        Sleep(200);
        INPUT press[2] = {};
        press[0].type = press[1].type = INPUT_MOUSE;
        press[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        press[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        ASSERT_EQ(SendInput(2, press, sizeof(INPUT)), 2u);
    }

    void key(WPARAM vk, int times) {
        for (int i = 0; i < times; ++i) PostMessageA(window_, WM_KEYDOWN, vk, 0);
    }

    gaugetest::Child panelhost_;
    HWND window_ = nullptr;
    std::string snapshot_, layout_;
};

// The example panel's window 40 on the panel.
PixelRect window_box(const std::string& layout_file, uint32_t id) {
    PanelLayout layout;
    std::string error;
    EXPECT_TRUE(read_panel_layout(layout_file, {GAUGE_MODULE_DIR}, layout, error)) << error;
    for (const LayoutWindow& w : layout.windows)
        if (w.id == id) return {w.x, w.y, w.w, w.h};
    ADD_FAILURE() << "window " << id << " is not in the example panel";
    return {};
}

// Where the example panel puts a gauge, as the host lays it out.
PixelRect gauge_box(const std::string& layout_file, const std::string& module) {
    PanelLayout layout;
    std::string error;
    EXPECT_TRUE(read_panel_layout(layout_file, {GAUGE_MODULE_DIR}, layout, error)) << error;
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    EXPECT_TRUE(panel) << error;
    if (panel)
        for (const PanelGauge& g : panel->gauges())
            if (g.entry.module == module) return g.rect;
    ADD_FAILURE() << module << " is not on the example panel";
    return {};
}

}  // namespace

TEST_F(LiveWindow, AClickFlipsTheMagnetoLeverAndKeysMoveTheAirspeedNeedle) {
    const PixelRect starboard = gauge_box(layout_, "ignition_starboard.gau");
    const PixelRect port = gauge_box(layout_, "ignition_port.gau");
    const PixelRect airspeed = gauge_box(layout_, "speed_dial.gau");
    ASSERT_FALSE(starboard.empty());

    Sleep(500);  // a few frames
    const Shot before = snapshot();
    ASSERT_GT(before.width, starboard.x + starboard.w);

    click_at(starboard.x + starboard.w / 2, starboard.y + starboard.h / 2);
    int lever = 0;
    const Shot clicked = changed(before, starboard, 100, &lever);
    EXPECT_GT(lever, 100) << "the starboard lever did not change";
    EXPECT_EQ(differing(before, clicked, port), 0) << "the port lever changed too";
    EXPECT_NE(said_once("event 65928 (right magneto only)").find("event 65928 (right magneto only)"), std::string::npos)
        << said();

    // The hand cursor over a child region, as the window's trace tells it.
    EXPECT_NE(said().find("ignition_starboard\", click row 1, hand cursor"), std::string::npos)
        << "no hand cursor over the switch:\n" << said();

    // Eight presses of A: 40 knots, the needle off the zero mark.
    key('A', 8);
    int needle = 0;
    changed(clicked, airspeed, 200, &needle);
    EXPECT_GT(needle, 200) << "the airspeed needle did not move";

    // F fails the first key the panel's gauges declare, the temperature
    // probes: the LCD is flagged, the switches (which do not list it) stay.
    const PixelRect lcd = gauge_box(layout_, "airtemp_lcd.gau");
    const Shot moved = snapshot();
    key('F', 1);
    int flagged = 0;
    const Shot failed = changed(moved, lcd, 500, &flagged);
    EXPECT_GT(flagged, 500) << "the LCD was not flagged";
    EXPECT_EQ(differing(moved, failed, port), 0) << "a switch changed under a key it does not list";
    EXPECT_NE(said().find("key: failed: 1 temperature probes"), std::string::npos) << said();
}

TEST_F(LiveWindow, TheHotspotOpensAndClosesPanelWindow40) {
    const PixelRect hotspot = gauge_box(layout_, "window_hotspot.dll");
    const PixelRect window = window_box(layout_, 40);
    ASSERT_FALSE(window.empty());

    Sleep(500);
    const Shot closed = snapshot();
    ASSERT_GT(closed.width, window.x + window.w);
    click_at(hotspot.x + hotspot.w / 2, hotspot.y + hotspot.h / 2);
    int shown = 0;
    const Shot open = changed(closed, window, window.w * window.h / 2, &shown);
    EXPECT_GT(shown, window.w * window.h / 2) << "window 40 did not appear over the panel";
    EXPECT_NE(said().find("window 40 \"Fuel selector (window 40)\" opened"), std::string::npos) << said();

    click_at(hotspot.x + hotspot.w / 2, hotspot.y + hotspot.h / 2);
    int gone = 0;
    const Shot again = changed(open, window, window.w * window.h / 2, &gone);
    EXPECT_GT(gone, window.w * window.h / 2) << "window 40 did not go";
    EXPECT_EQ(differing(closed, again, window), 0) << "the panel under window 40 is not as it was";
    EXPECT_NE(said().find("window 40 \"Fuel selector (window 40)\" closed"), std::string::npos) << said();
    EXPECT_EQ(said().find("is not in the layout"), std::string::npos) << said();
}

// On a 1280 x 800 screen (run so by the suite) the example panel's window
// fits the work area, its panel shown smaller; a click on the switch as
// shown still reaches the switch, in the panel's own pixels.
TEST_F(LiveWindow, OnA1280By800ScreenTheWindowFitsAndAClickStillHitsTheSwitch) {
    RECT work{}, frame{};
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    ASSERT_LE(work.right - work.left, 1280) << "not run on a 1280 x 800 screen";
    ASSERT_LE(work.bottom - work.top, 800) << "not run on a 1280 x 800 screen";
    ASSERT_TRUE(GetWindowRect(window_, &frame));
    EXPECT_TRUE(frame.left >= work.left && frame.top >= work.top && frame.right <= work.right &&
                frame.bottom <= work.bottom)
        << "the window (" << frame.left << ", " << frame.top << ") - (" << frame.right << ", " << frame.bottom
        << ") is not inside the work area (" << work.left << ", " << work.top << ") - (" << work.right << ", "
        << work.bottom << ")\n"
        << said();

    // The panel as shown, as the window says it (once it is up).
    said_once(" frames a second");
    int client_w = 0, client_h = 0, panel_w = 0, panel_h = 0, shown_w = 0, shown_h = 0;
    const size_t at = said().find("live: window ");
    ASSERT_NE(at, std::string::npos) << said();
    ASSERT_EQ(std::sscanf(said().c_str() + at, "live: window %d x %d, panel %d x %d at (0, 0) shown %d x %d", &client_w,
                          &client_h, &panel_w, &panel_h, &shown_w, &shown_h),
              6)
        << "the window does not say it shows the panel scaled:\n" << said();
    RECT client{};
    GetClientRect(window_, &client);
    EXPECT_EQ(client.right, client_w);
    EXPECT_EQ(client.bottom, client_h);
    EXPECT_LT(shown_w, panel_w);
    EXPECT_LE(shown_w, client_w);
    EXPECT_LE(shown_h, client_h);

    const PixelRect starboard = gauge_box(layout_, "ignition_starboard.gau");
    ASSERT_FALSE(starboard.empty());
    Sleep(500);
    click_at((starboard.x + starboard.w / 2) * shown_w / panel_w, (starboard.y + starboard.h / 2) * shown_h / panel_h);
    said_once("ignition_starboard.gau row");
    int px = -1, py = -1;
    const size_t click = said().find("click (");
    ASSERT_NE(click, std::string::npos) << "the click reached no gauge:\n" << said();
    ASSERT_EQ(std::sscanf(said().c_str() + click, "click (%d, %d)", &px, &py), 2) << said();
    EXPECT_NE(said().find("ignition_starboard.gau row 1"), std::string::npos) << said();
    // The point the gauge got is the shown point in panel pixels: near the
    // switch's centre, within the scale's rounding.
    EXPECT_NEAR(px, starboard.x + starboard.w / 2, 2) << said();
    EXPECT_NEAR(py, starboard.y + starboard.h / 2, 2) << said();
    EXPECT_NE(said_once("event 65928 (right magneto only)").find("event 65928 (right magneto only)"), std::string::npos)
        << said();
}

// Unpaced for a number of frames, the window runs them back to back, says
// what it holds after the 1,000th and the last, and closes itself.
TEST(LiveWindowUnpaced, RunsItsFramesReportsItsMemoryAndCloses) {
    if (const char* why = std::getenv("LIVE_WINDOW_UNAVAILABLE")) GTEST_SKIP() << why;
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display: this test runs through tests/render/run_with_xvfb.sh";
    char dir[MAX_PATH];
    ASSERT_GT(GetTempPathA(sizeof dir, dir), 0u);
    const std::string snapshot = std::string(dir) + "live_unpaced_" + std::to_string(GetCurrentProcessId()) + ".png";
    gaugetest::Child panelhost;
    ASSERT_TRUE(panelhost.start(PANELHOST_EXE,
                                {"live", std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel", "--modules",
                                 GAUGE_MODULE_DIR, "--frames", "1500", "--unpaced", "--snapshot", snapshot},
                                {.merge_output = true, .console_window = true}))
        << panelhost.why();
    const bool ended = panelhost.wait(40000);
    const gaugetest::ChildRun run = panelhost.finish();
    std::cout << run.out;
    ASSERT_TRUE(ended) << "the window did not close after its frames:\n" << run.out;
    EXPECT_EQ(run.exit_code, 0u) << run.out;
    EXPECT_NE(run.out.find("frames unpaced, closing after 1500 frames"), std::string::npos) << run.out;
    unsigned long long bytes[2] = {};
    for (int i = 0; i < 2; ++i) {
        const std::string line = "live: memory after " + std::string(i ? "1500" : "1000") + " frames: private bytes ";
        const size_t at = run.out.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << run.out;
        bytes[i] = std::strtoull(run.out.c_str() + at + line.size(), nullptr, 10);
        EXPECT_GT(bytes[i], 1u << 20) << run.out;
    }
    EXPECT_EQ(run.out.find("live: memory after 10000"), std::string::npos) << "a mark past the run:\n" << run.out;
    EXPECT_NE(run.out.find("live: closed after 1500 frames"), std::string::npos) << run.out;
}
