// The live window as a panel designer works with it: a module file rebuilt
// while the window shows it is loaded again in place, and a session clicked
// and keyed through the window system is recorded as a panel script that
// replays to the same end, and fails where a module's click does something
// else. Run on a virtual display by run_with_xvfb.sh.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "png_picture.h"
#include "panel_layout.h"
#include "temp_folder.h"

using namespace panelhost;
using gaugetest::Folder;

namespace {

using Shot = gaugetest::PngPicture;

std::vector<uint32_t> region(const Shot& s, const PixelRect& r) {
    std::vector<uint32_t> pixels;
    for (int y = r.y; y < r.y + r.h && y < s.height; ++y)
        for (int x = r.x; x < r.x + r.w && x < s.width; ++x) pixels.push_back(s.rgb[size_t(y) * s.width + x]);
    return pixels;
}

// The panel host's own picture of a layout's region, as the window shows it.
std::vector<uint32_t> rendered(Folder& dir, const std::string& layout_text, const PixelRect& r) {
    dir.put_text("alone.panel", layout_text);
    PanelLayout layout;
    std::string error;
    EXPECT_TRUE(read_panel_layout(dir.file("alone.panel"), {}, layout, error)) << error;
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    EXPECT_TRUE(panel) << error;
    if (!panel) return {};
    for (int i = 0; i < 3; ++i) panel->frame();
    Surface s;
    panel->render(s, {});
    std::vector<uint32_t> pixels;
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) pixels.push_back(s.pixels[size_t(y) * s.width + x] & 0xFFFFFF);
    return pixels;
}

const char kLayout[] =
    "panel 420 200\n"
    "gauge ignition_port.gau \"ignition_port\" at 10 10\n"
    "gauge ignition_starboard.gau \"ignition_starboard\" at 110 10\n"
    "gauge speed_dial.gau \"speed_dial.kmh\" at 210 10 width 180\n";

class LiveSession : public testing::Test {
protected:
    void SetUp() override {
        if (const char* why = std::getenv("LIVE_WINDOW_UNAVAILABLE")) GTEST_SKIP() << why;
        if (!std::getenv("DISPLAY"))
            GTEST_SKIP() << "no X display: this test runs through tests/render/run_with_xvfb.sh";
        for (const char* module : {"ignition_port.gau", "ignition_starboard.gau", "speed_dial.gau"})
            dir_.put_module(module, module);
        // The gauge data beside them gives the live window its keys (A: airspeed).
        dir_.put_module("gauges.txt", "gauges.txt");
        dir_.put_text("test.panel", kLayout);
        PanelLayout layout;
        std::string error;
        ASSERT_TRUE(read_panel_layout(dir_.file("test.panel"), {}, layout, error)) << error;
        std::unique_ptr<Panel> panel = Panel::open(layout, &error);
        ASSERT_TRUE(panel) << error;
        for (const PanelGauge& g : panel->gauges()) {
            boxes_.push_back(g.rect);
            for (const MouseRect& r : g.gauge->mouse().rows)
                if (r.kind == kMouseChild) {
                    clicks_.push_back({g.rect.x + LONG((r.x + r.width / 2) * g.scale),
                                       g.rect.y + LONG((r.y + r.height / 2) * g.scale)});
                    break;
                }
        }
        ASSERT_EQ(clicks_.size(), 2u);  // the two switches; the airspeed dial takes no clicks
        snapshot_ = dir_.file("live.png");
    }

    void open(std::vector<std::string> more, const std::string& layout = "test.panel") {
        std::vector<std::string> args{"live", dir_.file(layout), "--snapshot", snapshot_, "--quit-after", "100"};
        args.insert(args.end(), more.begin(), more.end());
        ASSERT_TRUE(panelhost_.start(PANELHOST_EXE, args, {.merge_output = true, .console_window = true}))
            << panelhost_.why();
        for (int i = 0; i < 300 && !window_; ++i) {
            if (panelhost_.wait(100)) break;
            window_ = FindWindowA("PanelHostLive", nullptr);
        }
        ASSERT_TRUE(window_) << "no live window appeared; panelhost said:\n" << panelhost_.out();
    }

    // Closes the window and says how panelhost ended.
    gaugetest::ChildRun close() {
        if (window_) PostMessageA(window_, WM_CLOSE, 0, 0);
        window_ = nullptr;
        if (!panelhost_.wait(20000)) ADD_FAILURE() << "the live window did not close";
        const gaugetest::ChildRun run = panelhost_.finish();
        std::cout << run.out;
        return run;
    }
    void TearDown() override {
        if (window_) close();
    }

    Shot snapshot() {
        Shot shot;
        DeleteFileA(snapshot_.c_str());
        PostMessageA(window_, WM_KEYDOWN, 'S', 0);
        for (int i = 0; i < 100; ++i) {
            Sleep(100);
            if (GetFileAttributesA(snapshot_.c_str()) == INVALID_FILE_ATTRIBUTES || !gaugetest::read_png(snapshot_, shot)) continue;
            // LIVE_SNAPSHOT_DIR keeps every snapshot for a person to look at.
            if (const char* keep = std::getenv("LIVE_SNAPSHOT_DIR"))
                CopyFileA(snapshot_.c_str(),
                          (std::string(keep) + "\\" +
                           testing::UnitTest::GetInstance()->current_test_info()->name() + "_" +
                           std::to_string(++shots_) + ".png").c_str(), FALSE);
            return shot;
        }
        ADD_FAILURE() << "no snapshot written; panelhost said:\n" << panelhost_.out();
        return shot;
    }

    // The count-th time panelhost has said `text`, waited for.
    bool said(const std::string& text, int count = 1) {
        for (int i = 0; i < 100; ++i) {
            const std::string out = panelhost_.out();
            int n = 0;
            for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
            if (n >= count) return true;
            Sleep(100);
        }
        return false;
    }

    // A real click, through the window system's input.
    void click(POINT at) {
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

    gaugetest::ChildRun replay(const std::string& script) {
        return gaugetest::run_child(PANELHOST_EXE, {"--script", script}, {.merge_output = true, .time_limit_ms = 60000});
    }

    Folder dir_;
    gaugetest::Child panelhost_;
    HWND window_ = nullptr;
    std::string snapshot_;
    int shots_ = 0;
    std::vector<PixelRect> boxes_;
    std::vector<POINT> clicks_;
};

}  // namespace

TEST_F(LiveSession, AModuleFileRebuiltWhileTheWindowRunsIsLoadedAgainInItsPlace) {
    open({});
    const PixelRect port = boxes_[0], speed = boxes_[2];
    for (int i = 0; i < 8; ++i) PostMessageA(window_, WM_KEYDOWN, 'A', 0);  // 40 knots
    Sleep(2500);  // the needle arrives
    const Shot before = snapshot();
    ASSERT_GT(before.width, speed.x + speed.w);
    Folder reference;
    reference.put_module("ignition_port.gau", "ignition_port.gau");
    reference.put_module("mainpower_key.gau", "mainpower_key.gau");
    EXPECT_EQ(region(before, port), rendered(reference, "gauge ignition_port.gau \"ignition_port\" at 10 10\n", port));

    // The master key, whose gauge has the switch's name, built over it.
    dir_.put_module("ignition_port.gau", "mainpower_key.gau");
    ASSERT_TRUE(said("reload: ignition_port.gau \"ignition_port\" running again")) << panelhost_.out();
    const Shot swapped = snapshot();
    EXPECT_EQ(region(swapped, port), rendered(reference, "gauge mainpower_key.gau \"ignition_port\" at 10 10\n", port))
        << "the window does not show the new module's picture";
    EXPECT_EQ(region(swapped, speed), region(before, speed)) << "the airspeed needle lost its 40 knots";

    // A broken build: shown failed with the reason, the rest runs on.
    dir_.put_text("ignition_port.gau", "half a module");
    ASSERT_TRUE(said("reload: ignition_port.gau failed: ")) << panelhost_.out();
    const Shot failed = snapshot();
    EXPECT_NE(region(failed, port), region(before, port));
    EXPECT_NE(region(failed, port), region(swapped, port));
    PostMessageA(window_, WM_KEYDOWN, 'Z', 0);
    Sleep(1500);
    EXPECT_NE(region(snapshot(), speed), region(before, speed)) << "the airspeed needle stopped with the failed gauge";

    // Fixed: the switch again.
    dir_.put_module("ignition_port.gau", "ignition_port.gau");
    ASSERT_TRUE(said("reload: ignition_port.gau \"ignition_port\" running again", 2)) << panelhost_.out();
    EXPECT_EQ(region(snapshot(), port), region(before, port));
    EXPECT_EQ(close().exit_code, 0u);
}

// A stand-in of the supervision tests' put in the folder under `name`.
void put_unruly(Folder& dir, const std::string& name, const std::string& misdeed) {
    const std::string aside = dir.file(name + ".new");
    ASSERT_TRUE(CopyFileA((std::string(UNRULY_MODULE_DIR) + "/unruly_" + misdeed + ".gau").c_str(), aside.c_str(), FALSE))
        << misdeed;
    ASSERT_TRUE(MoveFileExA(aside.c_str(), dir.file(name).c_str(), MOVEFILE_REPLACE_EXISTING)) << GetLastError();
}

// A module rebuilt into one that lets go of its own library in its first
// update: the gauge is lost and said so, the switch beside it still
// clicks, and the file fixed again loads in its place.
TEST_F(LiveSession, AGaugeWhoseModuleLetsGoOfItsLibraryIsLostAndTheOthersGoOn) {
    put_unruly(dir_, "x.gau", "sound");
    dir_.put_text("lost.panel", "panel 420 200\ngauge x.gau \"unruly_gauge\" at 10 10\n"
                                "gauge ignition_starboard.gau \"ignition_starboard\" at 110 10\n");
    open({}, "lost.panel");
    const PixelRect starboard = boxes_[1];
    Sleep(300);
    put_unruly(dir_, "x.gau", "free_library_twice");
    ASSERT_TRUE(said("reload: x.gau \"unruly_gauge\" running again")) << panelhost_.out();
    ASSERT_TRUE(said("x.gau: update routine: the module let go of its own library until the system unloaded it"))
        << panelhost_.out();
    const Shot before = snapshot();
    click(clicks_[1]);
    ASSERT_TRUE(said("event 65928")) << panelhost_.out();  // the right magneto on
    Sleep(300);
    EXPECT_NE(region(snapshot(), starboard), region(before, starboard)) << "the switch beside it did not move";

    put_unruly(dir_, "x.gau", "sound");
    ASSERT_TRUE(said("reload: x.gau \"unruly_gauge\" running again", 2)) << panelhost_.out();
    ASSERT_TRUE(said("error: unloading x.gau: x.gau: library unload: module deinit was not called and the host did "
                     "not free the library"))
        << panelhost_.out();
    const gaugetest::ChildRun run = close();
    EXPECT_EQ(run.exit_code, 1u) << "a gauge failed while the panel ran";
    EXPECT_NE(run.out.find("live: a gauge failed while the panel ran"), std::string::npos) << run.out;
}

TEST_F(LiveSession, ARecordedSessionReplaysToItsEndAndFailsWhereAClickDoesSomethingElse) {
    const std::string script = dir_.file("session.txt");
    open({"--record", script});
    Sleep(300);
    click(clicks_[0]);
    ASSERT_TRUE(said("event 65929")) << panelhost_.out();  // the left magneto on
    for (int i = 0; i < 6; ++i) PostMessageA(window_, WM_KEYDOWN, 'A', 0);
    PostMessageA(window_, WM_KEYDOWN, 'D', 0);
    Sleep(300);
    click(clicks_[1]);
    ASSERT_TRUE(said("event 65930")) << panelhost_.out();  // both magnetos
    Sleep(500);
    const gaugetest::ChildRun live = close();
    ASSERT_EQ(live.exit_code, 0u) << live.out;
    ASSERT_NE(live.out.find("the session is recorded in"), std::string::npos) << live.out;

    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    const std::string recorded = text.str();
    for (const char* line : {"\nclick ", "\nframes ", "\nset 61 30\n", "\nnight on\n", "\nexpect 61 30",
                             "\nexpect-int 399 1", "\nexpect-int 400 1", "\nexpect-picture ignition_port.gau 1 ",
                             "\nexpect-picture ignition_starboard.gau 1 "})
        EXPECT_NE(recorded.find(line), std::string::npos) << "no '" << line + 1 << "' in:\n" << recorded;

    const gaugetest::ChildRun again = replay(script);
    EXPECT_EQ(again.exit_code, 0u) << again.out;
    EXPECT_NE(again.out.find("every expectation held"), std::string::npos) << again.out;

    // The master key in the port switch's place: its click moves no magneto.
    dir_.put_module("ignition_port.gau", "mainpower_key.gau");
    const gaugetest::ChildRun other = replay(script);
    EXPECT_EQ(other.exit_code, 1u) << other.out;
    EXPECT_NE(other.out.find("expected variable 399 = int 1, got 0"), std::string::npos) << other.out;
}

// A session run with failures: the one given with --fail and the ones the F
// key steps through are written as `fail` steps where they happened, so the
// replay makes its pictures under the same failures.
TEST_F(LiveSession, ARecordedSessionKeepsItsFailuresAndReplaysUnderThem) {
    const std::string script = dir_.file("failures.txt");
    open({"--record", script, "--fail", "2"});
    Sleep(300);
    click(clicks_[0]);  // the port switch moves its magneto but, the bus failed, holds its picture
    ASSERT_TRUE(said("event 65929")) << panelhost_.out();
    Sleep(300);
    // F steps through the failures the gauges declare, then none, then round
    // again to the electrical bus.
    for (int pressed = 1;; ++pressed) {
        PostMessageA(window_, WM_KEYDOWN, 'F', 0);
        ASSERT_TRUE(said("key: failed:", pressed)) << panelhost_.out();
        const std::string out = panelhost_.out();
        const size_t last = out.rfind("key: failed:");
        if (out.substr(last, out.find_first_of("\r\n", last) - last) == "key: failed: 2 electrical") break;
        ASSERT_LT(pressed, 6) << "F never came round to the electrical bus:\n" << out;
    }
    Sleep(300);
    click(clicks_[1]);  // the bus failed again: the starboard switch holds its picture
    ASSERT_TRUE(said("event 65930")) << panelhost_.out();
    Sleep(500);
    const gaugetest::ChildRun live = close();
    ASSERT_EQ(live.exit_code, 0u) << live.out;

    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    const std::string recorded = text.str();
    for (const char* line : {"\nfail 2 on   # electrical, given with --fail\n", "\nfail 2 off\n",
                             "\nfail 2 on   # electrical\n", "\nexpect-picture ignition_starboard.gau 1 0\n"})
        EXPECT_NE(recorded.find(line), std::string::npos) << "no '" << line + 1 << "' in:\n" << recorded;
    EXPECT_LT(recorded.find("\nfail 2 on"), recorded.find("\nclick ")) << recorded;
    EXPECT_LT(recorded.find("\nfail 2 off"), recorded.rfind("\nclick ")) << recorded;
    EXPECT_LT(recorded.find("\nfail 2 on   # electrical\n"), recorded.rfind("\nclick ")) << recorded;

    const gaugetest::ChildRun again = replay(script);
    EXPECT_EQ(again.exit_code, 0u) << again.out;
    EXPECT_NE(again.out.find("every expectation held"), std::string::npos) << again.out;

    // Without its fail steps the same session ends with other pictures.
    std::string without;
    std::istringstream lines(recorded);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("fail ", 0) != 0) without += line + "\n";
    std::ofstream(dir_.file("no_failures.txt")) << without;
    const gaugetest::ChildRun bare = replay(dir_.file("no_failures.txt"));
    EXPECT_EQ(bare.exit_code, 1u) << bare.out;
    EXPECT_NE(bare.out.find("ignition_starboard.gau element 1 to show picture 0"), std::string::npos) << bare.out;
}
