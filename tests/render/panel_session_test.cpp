// A panel's module file loaded again in place, and panel scripts: a session
// recorded as one, replayed, and failed where a module's click does
// something else. The module files are copies in a folder of the test's
// own, replaced as a build replaces them: written aside and moved over.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>

#include "commands.h"
#include "panel_layout.h"
#include "panel_session.h"
#include "temp_folder.h"

using namespace panelhost;

namespace {

using gaugetest::Folder;

// The layout in the folder, its modules loaded from copies in it as the
// live window loads them.
std::unique_ptr<Panel> open_layout(Folder& dir, const std::string& text) {
    dir.put_text("test.panel", text);
    PanelLayout layout;
    std::string error;
    if (!read_panel_layout(dir.file("test.panel"), {}, layout, error)) {
        // ASSERT macros only work in functions returning void, so a failure is added by hand and
        // null returned; each caller must check the pointer before using it.
        ADD_FAILURE() << error;
        return nullptr;
    }
    // Set after the layout is read and before the panel opens. Windows refuses to replace a file
    // that is loaded as a module, so the tests can only move a new one over it while the panel
    // runs a copy.
    layout.copies_folder = dir.path();
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    if (!panel) ADD_FAILURE() << error;
    return panel;
}

// Draws the whole panel afresh and copies the rectangle out row by row, so two regions of one size
// compare pixel by pixel. Nothing is clipped: the rectangle must lie inside the surface.
std::vector<uint32_t> region(const Panel& panel, const PixelRect& r) {
    Surface s;
    panel.render(s, {});
    std::vector<uint32_t> pixels;
    for (int32_t y = r.y; y < r.y + r.h; ++y)
        for (int32_t x = r.x; x < r.x + r.w; ++x) pixels.push_back(s.pixels[size_t(y) * s.width + x]);
    return pixels;
}

// A failed ASSERT here leaves only this helper; the calling test goes on. The recorder, if given,
// hears of a frame only after the panel has run it.
void frames(Panel& panel, int n, SessionRecorder* recorder = nullptr) {
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(panel.frame());
        if (recorder) recorder->frame();
    }
}

// The panel point at the middle of a gauge's first click box.
POINT click_point(const PanelGauge& g) {
    // Boxes are in the gauge's own units, so the middle is scaled before the gauge's place is
    // added: a box at x 10, 20 wide, at scale 1.5 in a gauge at x 120 gives 120 + 20 * 1.5 = 150.
    // The gauge must be loaded, as its pointer is followed unchecked.
    for (const MouseRect& r : g.gauge->mouse().rows)
        if (r.kind == kMouseChild)
            return {g.rect.x + LONG((r.x + r.width / 2) * g.scale), g.rect.y + LONG((r.y + r.height / 2) * g.scale)};
    ADD_FAILURE() << g.entry.module << " has no click box";
    return {};
}

// The order matters: the tests take gauge 0 to be the switch and gauge 1 the dial.
const char kTwoGauges[] =
    "gauge ignition_port.gau \"ignition_port\" at 0 0\n"
    "gauge speed_dial.gau \"speed_dial.kmh\" at 120 0\n";

}  // namespace

// One panel goes through three reloads of the same file: another module, a broken file, then the
// first module again. The pictures taken at the start are what the later stages are compared with.
TEST(PanelReload, AFileReplacedOnDiskIsLoadedInItsPlaceKeepingTheModelAndTheOtherGauges) {
    Folder dir;
    dir.put_module("ignition_port.gau", "ignition_port.gau");
    dir.put_module("speed_dial.gau", "speed_dial.gau");
    std::unique_ptr<Panel> panel = open_layout(dir, kTwoGauges);
    ASSERT_TRUE(panel);
    panel->model().set_double(kVarAirspeedKnots, 100.0);
    // The needle must have come to rest by the last of these frames, since its picture is expected
    // unchanged after two more.
    frames(*panel, 60);
    const PixelRect port = panel->gauges()[0].rect, speed = panel->gauges()[1].rect;
    const std::vector<uint32_t> switch_picture = region(*panel, port), needle_picture = region(*panel, speed);
    // Kept only to compare addresses; it is never followed.
    const GaugeInstance* speed_gauge = panel->gauges()[1].gauge.get();

    // The master key lists a gauge of the same name: it takes the switch's place.
    dir.put_module("ignition_port.gau", "mainpower_key.gau");
    const std::vector<ReloadOutcome> swapped = panel->reload(panel->gauges()[0].entry.module_path);
    // One gauge uses the file, so one outcome is due; it is asserted because the next lines index
    // it.
    ASSERT_EQ(swapped.size(), 1u);
    EXPECT_EQ(swapped[0].error, "");
    EXPECT_EQ(swapped[0].unload_error, "");
    frames(*panel, 2);
    // A folder of its own, because open_layout writes test.panel and would overwrite the first
    // panel's layout. This gauge also stands at 0 0, so the same rectangle fits both panels.
    Folder key_dir;
    key_dir.put_module("mainpower_key.gau", "mainpower_key.gau");
    std::unique_ptr<Panel> key_alone = open_layout(key_dir, "gauge mainpower_key.gau \"ignition_port\" at 0 0\n");
    ASSERT_TRUE(key_alone);
    frames(*key_alone, 2);
    EXPECT_NE(region(*panel, port), switch_picture);
    EXPECT_EQ(region(*panel, port), region(*key_alone, port)) << "the reloaded gauge does not show the new module";
    EXPECT_EQ(panel->gauges()[1].gauge.get(), speed_gauge) << "the other gauge was loaded again";
    EXPECT_EQ(panel->model().get_double(kVarAirspeedKnots), 100.0);
    EXPECT_EQ(region(*panel, speed), needle_picture);
    // Its clicks are the new module's: the master key's toggles.
    const POINT at = click_point(panel->gauges()[0]);
    ASSERT_TRUE(panel->click(at.x, at.y));
    bool master = false;
    for (const SimModel::Event& e : panel->model().events()) master = master || e.id == kEventShownMasterToggle;
    EXPECT_TRUE(master) << "the click did not reach the master key";

    // A file that is no module: shown failed in its place, the rest runs on.
    dir.put_text("ignition_port.gau", "not a module at all");
    const std::vector<ReloadOutcome> broken = panel->reload(panel->gauges()[0].entry.module_path);
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_NE(broken[0].error.find("ignition_port.gau"), std::string::npos) << broken[0].error;
    // The gauge is gone but its entry stays at index 0 with the failure's text, so the path for
    // the next reload can still be read from it.
    EXPECT_FALSE(panel->gauges()[0].gauge);
    EXPECT_EQ(panel->gauges()[0].failure, broken[0].error);
    panel->model().set_double(kVarAirspeedKnots, 40.0);
    frames(*panel, 60);
    EXPECT_NE(region(*panel, speed), needle_picture) << "the other gauge stopped with the failed one";
    const std::vector<uint32_t> failed_picture = region(*panel, port);
    EXPECT_NE(failed_picture, switch_picture);
    EXPECT_NE(failed_picture, region(*key_alone, port));
    // The point found before the file broke is used again, since there is no gauge left to ask.
    // The click is refused, yet the hit still names gauge 0, with no click row under it.
    EXPECT_FALSE(panel->click(at.x, at.y));
    const std::optional<PanelHit> hit = panel->hit(at.x, at.y);
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->gauge, 0u);
    EXPECT_FALSE(hit->row.row);

    // Fixed again: the switch is back as it was.
    dir.put_module("ignition_port.gau", "ignition_port.gau");
    const std::vector<ReloadOutcome> fixed = panel->reload(panel->gauges()[0].entry.module_path);
    ASSERT_EQ(fixed.size(), 1u);
    EXPECT_EQ(fixed[0].error, "");
    frames(*panel, 2);
    // The first picture was taken at 100 knots and the model now holds 40, so this also needs the
    // switch's picture not to depend on airspeed.
    EXPECT_EQ(region(*panel, port), switch_picture);
    EXPECT_TRUE(panel->unload().empty());
}

TEST(PanelScript, ARecordedSessionReplaysAndFailsWhereTheClickDoesSomethingElse) {
    Folder dir;
    dir.put_module("ignition_port.gau", "ignition_port.gau");
    dir.put_module("speed_dial.gau", "speed_dial.gau");
    std::unique_ptr<Panel> panel = open_layout(dir, kTwoGauges);
    ASSERT_TRUE(panel);
    SessionRecorder recorder;
    // Set before recording begins, yet expected in the script as a set step, so a replay starts
    // from the same value. 15 / 256 is exactly 0.05859375, which makes the text predictable.
    panel->model().set_double(kVarOutsideAirTemperature, 15.0 / 256.0);
    recorder.begin(*panel, dir.file("test.panel"), "");
    frames(*panel, 5, &recorder);
    const POINT at = click_point(panel->gauges()[0]);
    ASSERT_TRUE(panel->click(at.x, at.y));
    // The recorder is told of each act separately, in the order the panel saw them; this call is
    // what puts the click between the two runs of frames.
    recorder.click(at.x, at.y);
    frames(*panel, 3, &recorder);
    panel->model().set_double(kVarAirspeedKnots, 45.0);
    // Only the variable is named, not its value, so the model must already hold 45.
    recorder.variable(*panel, kVarAirspeedKnots);
    frames(*panel, 7, &recorder);
    const std::string script = dir.file("session.txt");
    std::string why;
    // Takes the live panel, so it comes before the unload.
    ASSERT_TRUE(recorder.finish(*panel, script, why)) << why;
    EXPECT_TRUE(panel->unload().empty());

    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    in.close();
    const std::string recorded = text.str();
    const std::string click = "click " + std::to_string(at.x) + " " + std::to_string(at.y) + "\n";
    // Steps joined in one string must follow each other directly, which checks their order as well
    // as that single frames are gathered into one count.
    for (const std::string& line : {std::string("set 350 0.05859375"), std::string("frames 5\n") + click + "frames 3\n",
                                    std::string("set 61 45\nframes 7\n"), std::string("expect 61 45"),
                                    std::string("expect-int 399 1"), std::string("expect-picture ignition_port.gau 1 ")})
        EXPECT_NE(recorded.find(line), std::string::npos) << "no '" << line << "' in:\n" << recorded;
    EXPECT_EQ(recorded.find("expect 350"), std::string::npos) << "the air temperature did not change:\n" << recorded;

    std::ostringstream out, err;
    EXPECT_EQ(run_command_line({"--script", script}, out, err), 0) << out.str() << err.str();
    EXPECT_NE(out.str().find("every expectation held"), std::string::npos) << out.str();

    // The master key in the switch's place: its click moves no magneto.
    dir.put_module("ignition_port.gau", "mainpower_key.gau");
    std::ostringstream out2, err2;
    // Only the module file differs from the run that passed. Status 1 stands for an expectation
    // that failed.
    EXPECT_EQ(run_command_line({"--script", script}, out2, err2), 1) << out2.str();
    EXPECT_NE(err2.str().find("expected variable 399 = int 1, got 0"), std::string::npos) << err2.str();
}

TEST(PanelScript, BadStepsAreToldWithTheirLine) {
    Folder dir;
    dir.put_module("ignition_port.gau", "ignition_port.gau");
    dir.put_text("test.panel", "gauge ignition_port.gau \"ignition_port\" at 0 0\n");
    const std::string panel_line = "panel \"" + dir.file("test.panel") + "\"\n";
    // Status 2 is for a step that cannot be read or carried out, 1 for an expectation that does
    // not hold. The error is a part of the output, not the whole.
    struct Case {
        const char* script;
        int status;
        const char* error;
    } cases[] = {
        {"panel\n", 2, "s.txt:1: step 'panel' takes <layout> [<modules folder>], got 0"},
        {"#\n%sframes 1\nclick 1\n", 2, "s.txt:4: step 'click' takes <x> <y>, got 1"},
        {"%sfly 3\n", 2, "s.txt:2: unknown panel step 'fly'"},
        {"%spanel x.panel\n", 2, "s.txt:2: panel: the script has one panel step"},
        {"%sexpect-int 399 1\n", 1, "s.txt:2: expected variable 399 = int 1, got 0"},
        {"%sexpect-picture speed_dial.gau 1 0\n", 2, "no gauge of the panel is of module 'speed_dial.gau'"},
        {"%snight dusk\n", 2, "s.txt:2: night: say 'on' or 'off'"},
        {"%sframes -1\n", 2, "s.txt:2: frames: '-1' is not a frame count"},
        {"%sexpect-picture \"ignition_port.gau 1 0\n", 2, "s.txt:2: unterminated quote"},
    };
    for (const Case& c : cases) {
        std::string text = c.script;
        if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, panel_line);
        SCOPED_TRACE(text);
        dir.put_text("s.txt", text);
        std::ostringstream out, err;
        const int status = run_command_line({"--script", dir.file("s.txt")}, out, err);
        EXPECT_EQ(status, c.status) << err.str();
        EXPECT_NE(err.str().find(c.error), std::string::npos) << err.str();
    }
}
