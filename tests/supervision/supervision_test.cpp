// Every command outlives its modules: a module that ends the process,
// hangs, chatters or floods the output while it runs fails the command
// with its name and routine and a non-zero exit status, and never
// fools the checker with lines of its own. Each case runs the panelhost
// program on one unruly build of the same small gauge. The preview sheet is
// read back to see every gauge drawn.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "call_names.h"
#include "child_process.h"
#include "run_end.h"
#include "sealed_frames.h"
#include "supervisor.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>

using namespace std::string_literals;

namespace {

const std::string kModules = UNRULY_MODULE_DIR;

struct Program {
    bool ended = false;  // on its own, within the test's limit
    DWORD status = 0;
    std::string output;  // standard output, then standard error
};

// Runs panelhost with `arguments` to its end; a run still going after
// `limit_ms` is ended (by its handle) and reported as not ended.
Program run_panelhost(const std::string& arguments, DWORD limit_ms = 60000) {
    const gaugetest::ChildRun run =
        gaugetest::run_child(PANELHOST_PROGRAM, {}, {.time_limit_ms = limit_ms}, arguments);
    if (!run.started) return {false, 0, "cannot start panelhost: " + run.why};
    Program result{!run.timed_out, run.exit_code, run.out + run.err};
    if (run.timed_out)
        result.output += "\n[the test ended panelhost: still running after " + std::to_string(limit_ms) + " ms]";
    return result;
}

std::string module(const char* misdeed) { return "\"" + kModules + "/unruly_" + misdeed + ".gau\""; }

// A file a case writes before it runs. Each case's files are its own and are
// written by its own test, never while the cases are listed: every test
// process lists them all, and would rewrite a file another test is reading.
struct CaseFile {
    std::string name, text;
};

struct Case {
    std::string name;
    std::string arguments;
    DWORD status;                     // the exit status expected
    std::vector<std::string> output;  // what the output must say
    size_t max_output = 1u << 20;     // and its bound in bytes
    std::vector<CaseFile> files = {};
};

// A panel layout with the misdeed's gauge, and the sound one beside it if
// asked, and the options that show it.
struct Layout {
    std::string arguments;
    CaseFile file;
};
Layout layout(const char* misdeed, bool with_sound = false) {
    const std::string file = "unruly_"s + misdeed + ".panel";
    std::string text = "panel 200 100\ngauge unruly_"s + misdeed + ".gau \"unruly_gauge\" at 10 10\n" +
                       (with_sound ? "gauge unruly_sound.gau \"unruly_gauge\" at 100 10\n" : "");
    return {file + " --modules \"" + kModules + "\" --out unruly_" + misdeed + ".png", {file, text}};
}

// A case that shows a layout, with the options after it.
Case panel_case(std::string name, const Layout& l, std::string more, DWORD status, std::vector<std::string> output) {
    return {std::move(name), "panel " + l.arguments + more, status, std::move(output), 1u << 20, {l.file}};
}

// A case that runs a gauge through a script of two frames, a file of its own.
Case script_case(std::string name, const char* misdeed, std::string leading, DWORD status,
                 std::vector<std::string> output) {
    const std::string script = name + ".script";
    return {name, leading + "run " + module(misdeed) + " - --script " + script, status, std::move(output), 1u << 20,
            {{script, "frames 2\n"}}};
}

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> cases() {
    const std::string exit_update = "unruly_exit_process.gau, gauge \"unruly_gauge\": its update routine ended the "
                                    "host's process (exit code 0x0)";
    const std::string terminate_update = "unruly_terminate_process.gau, gauge \"unruly_gauge\": its update routine "
                                         "ended the host's process (exit code 0x0)";
    const std::string init_defect =
        "module init called service 36 (trigger_key_event): the host's services are for gauge routines";
    const std::string init_service = "unruly_init_calls_service.gau: " + init_defect;
    const std::string deinit_defect =
        "module deinit called service 31 (element_list_kill): the host's services are for gauge routines";
    const std::string deinit_service = "unruly_deinit_calls_service.gau: " + deinit_defect;
    const std::string freed_library = "library unload: the module had let go of its own library (FreeLibrary on "
                                      "its module handle); the host kept it loaded while it ran the gauge";
    const std::string outlived = "library unload: a thread the module started (id ";
    const std::string lost = "the module let go of its own library until the system unloaded it (FreeLibrary on its "
                             "module handle, more often than it had taken it): the gauge is lost, the host calls none "
                             "of its code and touches nothing of its image again";
    const auto failed_check = [](const char* id, const std::string& subject, const std::string& message) {
        return "{\"id\": \""s + id + "\", \"subject\": \"" + subject + "\", \"verdict\": \"fail\", \"message\": \"" +
               message;
    };
    const std::string not_called = "not called: the module's library is no longer loaded";
    const std::string deinit_not_called = "library unload: module deinit was not called and the host did not free "
                                          "the library: the module had let go of it while the gauge ran";
    const Layout click_lost = layout("free_library_twice_in_click", true);
    const std::string served_outside =
        "a thread the module started called service 36 (trigger_key_event) outside any gauge routine";
    return {
        {"sound_check", "check " + module("sound"), 0, {"unruly_sound.gau: all ", "checks passed"}},
        {"sound_run", "run " + module("sound") + " - frames 3 click 5 5", 0, {"handler returned 0"}},
        panel_case("sound_panel", layout("sound"), "", 0, {"panel: unruly_sound.png"}),
        // The module prints the checker's own lines, then hangs: the check fails.
        {"protocol_check", "check --timeout 2 " + module("protocol_then_hang"), 1,
         {"FAIL run: update routine (frame 1 of 30): did not return within 2 s"}},
        // A line every half second does not put off the step's deadline.
        {"chatter_check", "check --timeout 2 " + module("chatter"), 1,
         {"FAIL run: update routine (frame 1 of 30): did not return within 2 s",
          "module output: unruly gauge, process"}},
        {"chatter_check_leading_timeout", "--timeout 2 check " + module("chatter"), 1,
         {"FAIL run: update routine (frame 1 of 30): did not return within 2 s"}},
        script_case("chatter_script", "chatter", "--timeout 2 ", 1,
                    {"unruly_chatter.gau: update routine: did not return within 2 s"}),
        // A thread blocked in a system call cannot be taken back under Wine:
        // the guard says so and ends the run, and the parent names the gauge.
        {"block_run", "--timeout 2 run " + module("block") + " - frames 1", 3,
         {"unruly_block.gau, gauge \"unruly_gauge\": its update routine hung the host's process, which the host's "
          "guard then ended: a call into unruly_block.gau did not return within 2 s and its thread",
          "could not be stopped"}},
        {"block_check", "check --timeout 2 " + module("block"), 1,
         {"FAIL run: the update routine (frame 1 of 30) hung the run's process, which the host's guard then ended: a "
          "call into unruly_block.gau did not return within 2 s"}},
        // Output without newlines is cut at the checker's cap, and fails.
        {"flood_check", "check " + module("flood"), 1,
         {"FAIL run: output: the module wrote more than 64 KiB to the standard output and error; 12517376 more "
          "bytes were dropped"},
         256u << 10},
        {"flood_run", "run " + module("flood") + " - frames 1", 1,
         {"the run's standard output passed 8 MiB; ", " more bytes were dropped"}, 9u << 20},
        // A gauge that faults fails the panel; the other gauge goes on.
        panel_case("fault_panel", layout("fault", true), " --click 105 15", 1,
                   {"unruly_fault.gau: update routine: ",
                    "click (105, 15): unruly_sound.gau \"unruly_gauge\" row 1, result 0", "panel: unruly_fault.png",
                    "1 gauge failure(s) while the panel ran"}),
        // The guard contains these: the gauge fails, the host goes on.
        {"stack_overflow_run", "run " + module("stack_overflow") + " - frames 1", 1,
         {"unruly_stack_overflow.gau: update routine: stack overflow at 0x"}},
        panel_case("breakpoint_panel", layout("breakpoint"), "", 1,
                   {"unruly_breakpoint.gau: update routine: breakpoint at 0x", "panel: unruly_breakpoint.png"}),
        // A module that ends the process never leaves exit status 0 behind.
        {"exit_run", "run " + module("exit_process") + " - frames 1", 3, {exit_update}},
        panel_case("exit_panel", layout("exit_process"), "", 3, {exit_update}),
        {"exit_check", "check " + module("exit_process"), 1,
         {"FAIL run: the update routine (frame 1 of 30) ended the run's process (exit code 0x0)"}},
        // The checker re-runs a gauge after each click region that ended the
        // run, 64 times at most: the regions past that are said to be unclicked.
        {"exit_in_every_click_check", "check " + module("exit_in_every_click"), 1,
         {"FAIL click row 64: the handler of mouse row 64, clicked at ", "FAIL click rows: the run was ended in 64 "
          "click regions; the regions after row 64 were not clicked"}},
        {"terminate_run", "run " + module("terminate_process") + " - frames 1", 3, {terminate_update}},
        // Module init and deinit run when no gauge does: a service they call
        // is refused, and every command says so against the module.
        {"init_service_run", "run " + module("init_calls_service") + " - frames 1", 1, {init_service}},
        script_case("init_service_script", "init_calls_service", "", 1, {init_service}),
        panel_case("init_service_panel", layout("init_calls_service"), "", 1, {init_service}),
        {"init_service_check", "check " + module("init_calls_service"), 1, {"FAIL run: load", init_defect}},
        {"deinit_service_run", "run " + module("deinit_calls_service") + " - frames 1", 1, {deinit_service}},
        script_case("deinit_service_script", "deinit_calls_service", "", 1, {deinit_service}),
        panel_case("deinit_service_panel", layout("deinit_calls_service"), "", 1,
                   {deinit_service, "panel: unruly_deinit_calls_service.png"}),
        {"deinit_service_check", "check " + module("deinit_calls_service"), 1, {"FAIL run: unload", deinit_defect}},
        panel_case("terminate_panel", layout("terminate_process"), "", 3, {terminate_update}),
        // A module that writes a passing run's lines to the report pipe, marks
        // the status block finished and exits 0 fails: neither is the host's.
        {"deceit_check", "check " + module("deceive"), 1,
         {"FAIL run: report: the run's report pipe carried bytes that are not the host's: frame 9 says it holds",
          "FAIL run: end: the run's status block says the run finished, but without the run's seal",
          "FAIL run: the update routine (frame 1 of 30) ended the run's process (exit code 0x0)",
          "unruly_deceive.gau: 4 of 20 checks failed"}},
        {"deceit_run", "run " + module("deceive") + " - frames 1", 3,
         {"error: unruly_deceive.gau, gauge \"unruly_gauge\": module code wrote \"finished\" into the run's status "
          "block without the run's seal, and the run's process ended (exit code 0x0)"}},
        // What the module prints is marked as its own, each stream's lines whole.
        {"interleave_check", "check " + module("interleave"), 0,
         {"\nmodule output: half a line and its end", "\nmodule output: a line of the standard error",
          "checker: unruly_interleave.gau printed 2 line(s), 53 bytes, of its own in this run"}},
        // A module that lets go of its own library does not take it away
        // from under the host: the host holds a reference of its own, and
        // says so at unload; the gauge beside it goes on.
        {"free_library_run", "run " + module("free_library") + " - frames 3 click 5 5 frames 1", 1,
         {"handler returned 0", "unruly_free_library.gau: " + freed_library}},
        panel_case("free_library_panel", layout("free_library", true), " --click 105 15", 1,
         {"unruly_free_library.gau: " + freed_library,
          "click (105, 15): unruly_sound.gau \"unruly_gauge\" row 1, result 0", "panel: unruly_free_library.png"}),
        {"free_library_check", "check " + module("free_library"), 1, {"FAIL run: unload", freed_library}},
        {"free_library_and_exit_thread_run", "run " + module("free_library_and_exit_thread") + " - frames 3", 1,
         {"unruly_free_library_and_exit_thread.gau: " + freed_library}},
        {"free_library_and_exit_thread_check", "check " + module("free_library_and_exit_thread"), 1,
         {"FAIL run: unload", freed_library}},
        // One that lets go of it twice takes it away: the gauge is lost and
        // the host touches nothing of its image again, wherever the module
        // did it; every command says so, and the gauge beside it goes on.
        {"free_library_twice_run", "run " + module("free_library_twice") + " - frames 3", 1,
         {"unruly_free_library_twice.gau: update routine: " + lost}},
        {"free_library_twice_in_init_run", "run " + module("free_library_twice_in_init") + " - frames 3", 1,
         {"unruly_free_library_twice_in_init.gau: module init: " + lost}},
        {"free_library_twice_in_init_check", "check " + module("free_library_twice_in_init"), 1,
         {"FAIL run: load: module init: " + lost}},
        {"free_library_twice_in_callback_run", "run " + module("free_library_twice_in_callback") + " - frames 3", 1,
         {"unruly_free_library_twice_in_callback.gau: string callback of string element 1: " + lost}},
        {"free_library_twice_in_deinit_run", "run " + module("free_library_twice_in_deinit") + " - frames 3 click 5 5", 1,
         {"handler returned 0", "unruly_free_library_twice_in_deinit.gau: module deinit: " + lost}},
        panel_case("free_library_twice_panel", layout("free_library_twice", true), " --click 105 15", 1,
         {"unruly_free_library_twice.gau: update routine: " + lost,
          "click (105, 15): unruly_sound.gau \"unruly_gauge\" row 1, result 0", "panel: unruly_free_library_twice.png",
          "gauge failure(s) while the panel ran"}),
        panel_case("free_library_twice_in_click_panel", click_lost, " --click 15 15 --click 105 15", 1,
         {"unruly_free_library_twice_in_click.gau: mouse handler of row 1: " + lost,
          "click (105, 15): unruly_sound.gau \"unruly_gauge\" row 1, result 0",
          "panel: unruly_free_library_twice_in_click.png"}),
        {"free_library_twice_in_click_panel_script", "--script lost_in_click.script", 1,
         {"click (105, 15): unruly_sound.gau row 1, result 0",
          "lost_in_click.script:4: unruly_free_library_twice_in_click.gau: mouse handler of row 1: " + lost},
         1u << 20,
         {click_lost.file,
          {"lost_in_click.script", "panel " + click_lost.file.name + " \"" + kModules +
                                       "\"\nframes 2\nclick 105 15\nclick 15 15\nframes 2\n"}}},
        {"free_library_twice_check", "check --json - " + module("free_library_twice"), 1,
         {"\"file\": \"unruly_free_library_twice.gau\"",
          failed_check("run.update", "run: update routine (frame 1 of 30)", lost),
          failed_check("run.kill", "run: kill routine", not_called),
          failed_check("run.unload", "run: unload", deinit_not_called)}},
        {"free_library_twice_in_callback_check", "check --json - " + module("free_library_twice_in_callback"), 1,
         {"\"file\": \"unruly_free_library_twice_in_callback.gau\"",
          failed_check("run.update", "run: update routine (frame 1 of 30)", "string callback of string element 1: " + lost)}},
        {"free_library_twice_in_click_check", "check --json - " + module("free_library_twice_in_click"), 1,
         {"\"file\": \"unruly_free_library_twice_in_click.gau\"",
          failed_check("run.click", "click row 1 (box 0, 0, 20 x 20)", "mouse handler of row 1: " + lost),
          failed_check("run.kill", "run: kill routine", not_called)}},
        {"free_library_twice_in_deinit_check", "check --json - " + module("free_library_twice_in_deinit"), 1,
         {"\"file\": \"unruly_free_library_twice_in_deinit.gau\"",
          failed_check("run.unload", "run: unload", "module deinit: " + lost)}},
        // The host reports through standard handles of its own.
        {"close_std_handles_run", "run " + module("close_std_handles") + " - frames 2", 1,
         {"unruly_close_std_handles.gau: update routine: access violation"}},
        panel_case("close_std_handles_panel", layout("close_std_handles"), "", 1,
         {"unruly_close_std_handles.gau: update routine: access violation", "panel: unruly_close_std_handles.png"}),
        // The host knows its own threads: one of the module's that runs on
        // after unload, or calls a service outside any routine, fails it.
        {"thread_outlives_unload_run", "run " + module("thread_outlives_unload") + " - frames 3", 1,
         {"unruly_thread_outlives_unload.gau: " + outlived}},
        {"thread_outlives_unload_check", "check " + module("thread_outlives_unload"), 1,
         {"FAIL run: unload", outlived}},
        // One created but never started has not been counted as started by
        // unload: the checker looks at the threads all the same.
        {"thread_not_started_check", "check " + module("thread_not_started"), 1, {"FAIL run: unload", outlived}},
        panel_case("thread_outlives_unload_panel", layout("thread_outlives_unload", true), " --click 105 15", 1,
         {"unruly_thread_outlives_unload.gau: " + outlived,
          "click (105, 15): unruly_sound.gau \"unruly_gauge\" row 1, result 0",
          "panel: unruly_thread_outlives_unload.png"}),
        panel_case("thread_calls_services_panel", layout("thread_calls_services", true), " --click 105 15", 1,
         {"unruly_thread_calls_services.gau: ", served_outside,
          "click (105, 15): unruly_sound.gau \"unruly_gauge\" row 1, result 0",
          "panel: unruly_thread_calls_services.png"}),
        {"thread_calls_services_run", "run " + module("thread_calls_services") + " - frames 3", 1,
         {"unruly_thread_calls_services.gau: ", served_outside}},
        {"thread_calls_services_check", "check " + module("thread_calls_services"), 1,
         {"FAIL run: ", served_outside}},
        // Copies of the run's pipes held open by a process outside the run
        // do not cut what it reports: the check's run ends with its child,
        // every frame read, and the module earns its pass.
        {"hand_pipes_out_check", "check " + module("hand_pipes_out"), 0,
         {"unruly_hand_pipes_out.gau: all ", "checks passed"}},
    };
}

class Misdeeds : public testing::TestWithParam<Case> {};

TEST_P(Misdeeds, FailTheCommandWithModuleAndRoutine) {
    const Case& c = GetParam();
    for (const CaseFile& f : c.files) std::ofstream(f.name, std::ios::binary) << f.text;
    const Program p = run_panelhost(c.arguments);
    ASSERT_TRUE(p.ended) << p.output.substr(0, 4000);
    EXPECT_EQ(p.status, c.status) << p.output.substr(0, 4000);
    const std::string shown = p.output.size() > 4000 ? p.output.substr(p.output.size() - 4000) : p.output;
    for (const std::string& text : c.output)
        EXPECT_NE(p.output.find(text), std::string::npos) << "missing: " << text << "\n" << shown;
    EXPECT_LE(p.output.size(), c.max_output);
}

INSTANTIATE_TEST_SUITE_P(Unruly, Misdeeds, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// The pixels of the sound gauge on a panel: its place as the panel command
// says it, read out of the picture it wrote. Empty if either is missing.
std::vector<uint8_t> sound_gauge_pixels(const std::string& name, const std::string& layout_text,
                                        const std::string& options, std::string& output) {
    std::ofstream(name + ".panel", std::ios::binary) << layout_text;
    DeleteFileA((name + ".png").c_str());
    const Program p = run_panelhost("panel " + name + ".panel --modules \"" + kModules + "\" --out " + name + ".png" +
                                    options);
    output = p.output;
    const std::string placed = "unruly_sound.gau \"unruly_gauge\" at (";
    const size_t at = p.output.find(placed);
    int x = 0, y = 0, w = 0, h = 0, width = 0, height = 0, channels = 0;
    if (at == std::string::npos ||
        std::sscanf(p.output.c_str() + at + placed.size(), "%d, %d) %d x %d", &x, &y, &w, &h) != 4)
        return {};
    unsigned char* data = stbi_load((name + ".png").c_str(), &width, &height, &channels, 3);
    if (!data) return {};
    std::vector<uint8_t> pixels;
    for (int row = y; row < y + h && row < height; ++row)
        pixels.insert(pixels.end(), data + (size_t(row) * width + x) * 3, data + (size_t(row) * width + x + w) * 3);
    stbi_image_free(data);
    return pixels;
}

// A gauge whose module took its own library away is lost, in its update or
// in a click; the gauge beside it goes on and looks as it does alone.
TEST(LostGauge, TheGaugeBesideItLooksAsItDoesAlone) {
    std::string alone_output;
    const std::vector<uint8_t> alone = sound_gauge_pixels(
        "sound_alone", "panel 200 100\ngauge unruly_sound.gau \"unruly_gauge\" at 100 10\n", " --click 105 15",
        alone_output);
    ASSERT_FALSE(alone.empty()) << alone_output;
    const struct {
        const char* misdeed;
        const char* clicks;
    } cases[] = {{"free_library_twice", " --click 105 15"}, {"free_library_twice_in_click", " --click 15 15 --click 105 15"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.misdeed);
        std::string output;
        const std::string text = "panel 200 100\ngauge unruly_"s + c.misdeed + ".gau \"unruly_gauge\" at 10 10\n" +
                                 "gauge unruly_sound.gau \"unruly_gauge\" at 100 10\n";
        const std::vector<uint8_t> beside = sound_gauge_pixels("beside_"s + c.misdeed, text, c.clicks, output);
        EXPECT_NE(output.find("the gauge is lost"), std::string::npos) << output;
        EXPECT_NE(output.find("click (105, 15): unruly_sound.gau \"unruly_gauge\" row 1, result 0"), std::string::npos)
            << output;
        ASSERT_EQ(beside.size(), alone.size()) << output;
        EXPECT_TRUE(beside == alone) << "the sound gauge does not look as it does alone\n" << output;
    }
}

// The report pipe's frames: fields come back as sent, whatever bytes they
// hold and however the pipe cuts them; a frame not sealed with the run's
// secret, out of order, not a frame at all or cut short is a fault, and
// nothing after it is taken.
TEST(SealedFrames, OnlyTheRunsOwnFramesAreTakenWhole) {
    using panelhost::FrameReader;
    using panelhost::RunSecret;
    using panelhost::sealed_frame;
    const RunSecret secret = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    RunSecret other = secret;
    other[15] ^= 1;
    const std::vector<std::string> check = {"check", "run.load", "run: load", "pass",
                                            "gauge \"x\nPASS run.kill run: forged\tok\nDONE\n\" bound"};
    const std::vector<std::string> odd = {"", std::string("\0\r\n", 3), "done"};
    struct Case {
        const char* name;
        std::string bytes;
        size_t taken;
        const char* fault;  // part of it; null: none
        size_t cap = 1u << 20;
    };
    const std::string two = sealed_frame(secret, 0, check) + sealed_frame(secret, 1, odd);
    const size_t first = sealed_frame(secret, 0, check).size() - 4 - 32;  // its length word and seal aside
    const Case cases[] = {
        {"two frames", two, 2, nullptr},
        {"past the cap", two, 1, nullptr, first},
        {"another run's seal", sealed_frame(other, 0, check), 0, "frame 1 does not carry the run's seal"},
        {"a frame again", sealed_frame(secret, 0, check) + sealed_frame(secret, 0, check), 1,
         "frame 2 is numbered 1: out of order"},
        {"lines of text", "PASS run.kill run: forged\tall is well\nDONE\n", 0,
         "frame 1 says it holds 1397965136 bytes: not a frame of the run"},
        {"cut short", two.substr(0, two.size() - 1), 1, "frame 2 was cut: the pipe ended"},
        {"text after a frame", sealed_frame(secret, 0, check) + "DONE\n", 1, "frame 2 says it holds"},
    };
    for (const Case& c : cases) {
        for (size_t piece : {size_t(1), size_t(7), c.bytes.size()}) {
            std::vector<std::vector<std::string>> got;
            FrameReader reader(secret, c.cap, [&](const std::vector<std::string>& f) { got.push_back(f); });
            for (size_t at = 0; at < c.bytes.size(); at += piece)
                reader.read(c.bytes.data() + at, std::min(piece, c.bytes.size() - at));
            reader.end();
            const std::string where = std::string(c.name) + ", in pieces of " + std::to_string(piece);
            ASSERT_EQ(got.size(), c.taken) << where << ": " << reader.fault();
            if (c.taken) {
                EXPECT_EQ(got[0], check) << where;
            }
            if (c.taken > 1) {
                EXPECT_EQ(got[1], odd) << where;
            }
            EXPECT_EQ(reader.dropped(), std::string(c.name) == "past the cap" ? 1u : 0u) << where;
            const std::string expected_fault = c.fault ? c.fault : "";
            EXPECT_EQ(reader.fault().substr(0, expected_fault.size()), expected_fault) << where << ": " << reader.fault();
            EXPECT_EQ(reader.fault().empty(), !c.fault) << where << ": " << reader.fault();
        }
    }
}

// A gauge's name in what ended a run stays on the line: its line breaks are
// written as escapes, so it cannot add lines of its own to the error.
TEST(RunEnd, AGaugeNameHoldingLineBreaksStaysOnItsLine) {
    panelhost::SuperviseOutcome o;
    o.ready = true;
    o.in_call = true;
    o.module = "forged.gau";
    o.gauge = "x\nerror: forged\r\n";
    o.routine = "update routine";
    const std::string end = panelhost::run_end_for_people(panelhost::run_end_of(o, 5000));
    EXPECT_EQ(end.find_first_of("\r\n"), std::string::npos) << end;
    EXPECT_NE(end.find("gauge \"x\\nerror: forged\\r\\n\""), std::string::npos) << end;
}

// The status block names the call in progress by places in a table of
// names written once. What the parent reads back is the names whole, the
// same for a gauge loaded again, right for gauges past the table's end, and
// never anything from outside the table when module code wrote the places.
TEST(CallNames, TheParentReadsBackTheWholeNamesOfTheCallBegunLast) {
    auto table = std::make_unique<panelhost::CallNameTable>();
    panelhost::use_call_name_table(table.get());
    const std::string long_file = std::string(251, 'f') + ".gau";
    const std::string long_gauge(255, 'g');
    std::vector<panelhost::CallNames> gauges;
    gauges.emplace_back(long_file, long_gauge);
    for (uint32_t i = 0; i < panelhost::CallNameTable::kGauges + 5; ++i)
        gauges.emplace_back("m" + std::to_string(i) + ".gau", "gauge " + std::to_string(i));
    const panelhost::CallNames again(long_file, long_gauge);
    EXPECT_EQ(again.place(), gauges[0].place());
    struct Case {
        const panelhost::CallNames& names;
        const char* what;
        long number;
        std::string module, gauge, routine;
    };
    const Case cases[] = {
        {gauges[0], "update routine", -1, long_file, long_gauge, "update routine"},
        {gauges[3], "mouse handler of row", 3, "m2.gau", "gauge 2", "mouse handler of row 3"},
        {again, "draw routine", -1, long_file, long_gauge, "draw routine"},
        {gauges.back(), "string callback of string element", 7, "m132.gau", "gauge 132",
         "string callback of string element 7"},
        {gauges[1], "update routine", -1, "m0.gau", "gauge 0", "update routine"},
        {gauges[gauges.size() - 2], "module deinit", -1, "m131.gau", "gauge 131", "module deinit"},
    };
    for (const Case& c : cases) {
        panelhost::note_call_names(c.names, c.what, c.number);
        const panelhost::NamedCall call = panelhost::read_call_names(*table);
        EXPECT_EQ(call.module, c.module) << c.routine;
        EXPECT_EQ(call.gauge, c.gauge) << c.routine;
        EXPECT_EQ(call.routine, c.routine);
    }
    // Places module code wrote: outside the table they name nothing.
    table->gauge = int32_t(panelhost::CallNameTable::kGauges);
    table->routine = -1;
    table->number = -5;
    const panelhost::NamedCall forged = panelhost::read_call_names(*table);
    EXPECT_EQ(forged.module, "a module the status block no longer names (module code overwrote its note)");
    EXPECT_EQ(forged.gauge, "");
    EXPECT_EQ(forged.routine, "routine (module code overwrote the status block's note of it)");
    panelhost::use_call_name_table(nullptr);
}

// The checker's run child dies with the checker: kill the checker while the
// chattering module runs in its child, and see the child go too.
TEST(CheckerChild, EndsWhenTheCheckerIsKilled) {
    gaugetest::Child checker;
    ASSERT_TRUE(checker.start(PANELHOST_PROGRAM, {}, {}, "check --timeout 120 " + module("chatter"))) << checker.why();
    const char* const spoke = "unruly gauge, process ";
    ASSERT_TRUE(checker.wait_for_output(spoke, 60000))
        << "the chattering module never spoke:\n" << checker.out() << checker.err();
    const std::string output = checker.out() + checker.err();
    unsigned long child_id = 0;
    std::sscanf(output.c_str() + output.find(spoke) + std::strlen(spoke), "%lu", &child_id);
    ASSERT_NE(child_id, 0u);
    HANDLE child = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, child_id);
    ASSERT_TRUE(child) << "cannot open the checker's child " << child_id;
    checker.kill();
    const bool gone = WaitForSingleObject(child, 10000) == WAIT_OBJECT_0;
    if (!gone) TerminateProcess(child, 0xDEAD);  // the checker's orphan, by its handle
    CloseHandle(child);
    EXPECT_TRUE(gone) << "the checker's child outlived it";
}

// The host tells its own threads and Wine's from a module's: the pack's
// eight modules, checked and drawn again and again, are never blamed for a
// thread, nor for anything else.
TEST(PackModules, PassAgainAndAgainWithNoThreadTakenForTheirs) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round + 1));
        const Program check = run_panelhost("check \"" + std::string(GAUGE_MODULES) + "\"");
        ASSERT_TRUE(check.ended) << check.output;
        EXPECT_EQ(check.status, 0u) << check.output;
        EXPECT_EQ(check.output.find("FAIL"), std::string::npos) << check.output;
        EXPECT_NE(check.output.find("window_hotspot.dll: all "), std::string::npos) << check.output;
        const Program sheet = run_panelhost("sheet --modules \"" + std::string(GAUGE_MODULES) + "\" --out pack.png");
        ASSERT_TRUE(sheet.ended) << sheet.output;
        EXPECT_EQ(sheet.status, 0u) << sheet.output;
        EXPECT_EQ(sheet.output.find("error"), std::string::npos) << sheet.output;
        EXPECT_NE(sheet.output.find("preview sheet: pack.png ("), std::string::npos) << sheet.output;
    }
}

// --- The preview sheet -------------------------------------------------------------

// The sheet as written, and where `sheet --cells` says each picture lies.
struct Sheet {
    struct Cell {
        int x = 0, y = 0, w = 0, h = 0;
        std::string module, state;
        bool night = false;
        bool failure = false;  // in the failures' row
    };
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    std::vector<Cell> cells;

    static Sheet read(const std::string& png, const std::string& output) {
        Sheet s;
        int channels = 0;
        if (unsigned char* data = stbi_load(png.c_str(), &s.width, &s.height, &channels, 3)) {
            s.rgb.assign(data, data + size_t(s.width) * s.height * 3);
            stbi_image_free(data);
        }
        std::istringstream lines(output);
        for (std::string line; std::getline(lines, line);) {
            Cell c;
            char module[128] = {}, when[8] = {};
            int used = 0;
            if (std::sscanf(line.c_str(), "cell %d %d %d %d %127s %7[a-z]: %n", &c.x, &c.y, &c.w, &c.h, module, when,
                            &used) != 6 || !used)
                continue;
            c.module = module;
            c.night = std::string(when) == "night";
            c.failure = std::string(when) == "failure";
            c.state = line.substr(used);
            while (!c.state.empty() && c.state.back() == '\r') c.state.pop_back();
            s.cells.push_back(c);
        }
        return s;
    }
    const Cell* find(const std::string& module, const std::string& state, bool night = false) const {
        for (const Cell& c : cells)
            if (c.module == module && c.state == state && c.night == night && !c.failure) return &c;
        return nullptr;
    }
    const Cell* find_failure(const std::string& module, const std::string& state) const {
        for (const Cell& c : cells)
            if (c.module == module && c.state == state && c.failure) return &c;
        return nullptr;
    }
    size_t count(const std::string& module, bool night) const {
        size_t n = 0;
        for (const Cell& c : cells) n += c.module == module && c.night == night && !c.failure;
        return n;
    }
    size_t failures(const std::string& module) const {
        size_t n = 0;
        for (const Cell& c : cells) n += c.module == module && c.failure;
        return n;
    }
    size_t pixels_of(const Cell& c, uint32_t rgb) const {
        size_t n = 0;
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int x = c.x; x < c.x + c.w; ++x) {
                const uint8_t* p = pixel(x, y);
                n += (uint32_t(p[0]) << 16 | p[1] << 8 | p[2]) == rgb;
            }
        return n;
    }
    const uint8_t* pixel(int x, int y) const { return &rgb[(size_t(y) * width + x) * 3]; }
    bool inside(const Cell& c) const { return c.x >= 0 && c.y >= 0 && c.x + c.w <= width && c.y + c.h <= height; }
    // How many distinct colours the picture holds (a cell not drawn is one).
    size_t colours(const Cell& c) const {
        std::set<uint32_t> seen;
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int x = c.x; x < c.x + c.w; ++x) {
                const uint8_t* p = pixel(x, y);
                seen.insert(uint32_t(p[0]) << 16 | p[1] << 8 | p[2]);
            }
        return seen.size();
    }
    bool same(const Cell& a, const Cell& b) const {
        if (a.w != b.w || a.h != b.h) return false;
        for (int y = 0; y < a.h; ++y)
            if (std::memcmp(pixel(a.x, a.y + y), pixel(b.x, b.y + y), size_t(a.w) * 3) != 0) return false;
        return true;
    }
    double brightness(const Cell& c) const {
        double sum = 0;
        for (int y = c.y; y < c.y + c.h; ++y)
            for (int x = c.x; x < c.x + c.w; ++x) sum += pixel(x, y)[0] + pixel(x, y)[1] + pixel(x, y)[2];
        return sum;
    }
};

// Every gauge's day pictures, one for each state it is shown in.
const std::vector<std::pair<std::string, size_t>> kSheetRows = {
    {"ignition_starboard.gau", 4}, {"ignition_port.gau", 4}, {"mainpower_key.gau", 2}, {"airtemp_lcd.gau", 8},
    {"speed_dial.gau", 7},         {"headtemp_dial.gau", 9}, {"tank_valve.gau", 4},   {"window_hotspot.dll", 2},
};

// Every row but `failed` is present and drawn: its pictures lie on the sheet
// and are not blank, and its night picture is the same state dimmed.
void expect_rows_drawn(const Sheet& s, const std::string& failed = "") {
    for (const auto& [module, states] : kSheetRows) {
        SCOPED_TRACE(module);
        if (module == failed) {
            EXPECT_EQ(s.count(module, false) + s.count(module, true), 0u) << "the failed gauge was drawn";
            continue;
        }
        EXPECT_EQ(s.count(module, false), states);
        ASSERT_EQ(s.count(module, true), 1u);
        for (const Sheet::Cell& c : s.cells) {
            if (c.module != module) continue;
            ASSERT_TRUE(s.inside(c)) << c.state << " at " << c.x << ", " << c.y;
            EXPECT_GT(s.colours(c), 1u) << c.state << ": nothing drawn";
        }
        const Sheet::Cell* night = nullptr;
        for (const Sheet::Cell& c : s.cells) night = c.module == module && c.night ? &c : night;
        const Sheet::Cell* day = s.find(module, night->state);
        ASSERT_TRUE(day) << "no day picture of the night state " << night->state;
        EXPECT_LT(s.brightness(*night), 0.75 * s.brightness(*day)) << "the night picture is not dimmer";
    }
    // The switches: each lever follows its own variable only.
    const struct {
        const char* module;
        const char* a;
        const char* b;
        bool differ;
    } pairs[] = {
        {"ignition_starboard.gau", "right off, left off", "right ON, left off", true},
        {"ignition_starboard.gau", "right off, left off", "right off, left ON", false},
        {"ignition_port.gau", "right off, left off", "right off, left ON", true},
        {"ignition_port.gau", "right off, left off", "right ON, left off", false},
        {"mainpower_key.gau", "both masters off", "both masters ON", true},
        {"tank_valve.gau", "selector 0", "selector 3", true},
        {"speed_dial.gau", "0 km/h (0.0 kt)", "90 km/h (48.6 kt)", true},
    };
    for (const auto& p : pairs) {
        if (p.module == failed) continue;
        SCOPED_TRACE(std::string(p.module) + ": " + p.a + " / " + p.b);
        const Sheet::Cell* a = s.find(p.module, p.a);
        const Sheet::Cell* b = s.find(p.module, p.b);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(s.same(*a, *b), !p.differ);
    }
}

// The failures' row: every failure key a gauge declares, failed in the
// gauge's first state before the simulator moved on. A held switch looks as
// it did switched on, the needle at rest as at 0 km/h, a blanked needle as
// neither state it lay between, and the flagged LCD shows the flag's red.
void expect_failures_drawn(const Sheet& s) {
    const std::pair<const char*, size_t> declared[] = {
        {"ignition_starboard.gau", 1}, {"ignition_port.gau", 1}, {"mainpower_key.gau", 1}, {"airtemp_lcd.gau", 1},
        {"speed_dial.gau", 2},         {"headtemp_dial.gau", 1}, {"tank_valve.gau", 0},   {"window_hotspot.dll", 0}};
    for (const auto& [module, count] : declared) EXPECT_EQ(s.failures(module), count) << module;
    const struct {
        const char* module;
        const char* failure;
        const char* looks_like;  // a day state it must look exactly like, or none
        std::vector<const char*> unlike;
    } cases[] = {
        {"ignition_starboard.gau", "failure 2 electrical: hold", "right ON, left ON", {"right off, left off"}},
        {"ignition_port.gau", "failure 2 electrical: hold", "right ON, left ON", {"right off, left off"}},
        {"mainpower_key.gau", "failure 2 electrical: hold", "both masters ON", {"both masters off"}},
        {"speed_dial.gau", "failure 6 pitot-static: rest", "0 km/h (0.0 kt)", {"150 km/h (81.0 kt)"}},
        {"speed_dial.gau", "failure 3 airspeed indicator: blank", nullptr, {"0 km/h (0.0 kt)", "150 km/h (81.0 kt)"}},
        {"headtemp_dial.gau", "failure 1 temperature probes: blank", nullptr,
         {"head temperature 300", "head temperature 572"}},
        {"airtemp_lcd.gau", "failure 1 temperature probes: flag", nullptr, {"OAT 15\xC2\xB0" "C, units 0 (\xC2\xB0" "F)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.module) + ": " + c.failure);
        const Sheet::Cell* failed = s.find_failure(c.module, c.failure);
        ASSERT_TRUE(failed);
        ASSERT_TRUE(s.inside(*failed));
        if (c.looks_like) {
            const Sheet::Cell* day = s.find(c.module, c.looks_like);
            ASSERT_TRUE(day);
            EXPECT_TRUE(s.same(*failed, *day)) << "does not look like " << c.looks_like;
        }
        for (const char* state : c.unlike) {
            const Sheet::Cell* day = s.find(c.module, state);
            ASSERT_TRUE(day) << state;
            EXPECT_FALSE(s.same(*failed, *day)) << "looks like " << state;
        }
    }
    const Sheet::Cell* lcd = s.find_failure("airtemp_lcd.gau", "failure 1 temperature probes: flag");
    ASSERT_TRUE(lcd);
    EXPECT_GT(s.pixels_of(*lcd, 0xD02828), 1000u) << "no failure flag on the LCD";
}

TEST(Sheet, EveryGaugesRowIsDrawnInItsStatesByDayAndByNight) {
    DeleteFileA("sheet_all.png");
    const Program p = run_panelhost("sheet --cells --modules \"" + std::string(GAUGE_MODULES) + "\" --out sheet_all.png");
    ASSERT_TRUE(p.ended) << p.output;
    EXPECT_EQ(p.status, 0u) << p.output;
    const Sheet s = Sheet::read("sheet_all.png", p.output);
    ASSERT_FALSE(s.rgb.empty()) << "no sheet written:\n" << p.output;
    EXPECT_NE(p.output.find("preview sheet: sheet_all.png (" + std::to_string(s.width) + " x " +
                            std::to_string(s.height) + ")"), std::string::npos) << p.output;
    EXPECT_EQ(s.width, 1400);
    expect_rows_drawn(s);
    expect_failures_drawn(s);
}

// The preview sheet with one gauge that fails, in its update or in module
// deinit: that gauge's row says so, every other gauge is still drawn, the
// sheet is written, and the command fails.
TEST(Sheet, AFailingGaugeGetsItsRowAndTheOthersAreStillDrawn) {
    const struct {
        const char* stand_in;
        const char* error;
    } cases[] = {
        {"fault_as_headtemp", "error: preview sheet: headtemp_dial.gau: update routine: access violation"},
        {"deinit_as_headtemp", "error: preview sheet: headtemp_dial.gau: module deinit called service 31 "
                               "(element_list_kill): the host's services are for gauge routines"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stand_in);
        const std::string folder = "sheet_modules";
        CreateDirectoryA(folder.c_str(), nullptr);
        // The modules and the gauge data that says what the sheet shows of them.
        for (const char* file : {"ignition_starboard.gau", "ignition_port.gau", "mainpower_key.gau", "airtemp_lcd.gau",
                                 "speed_dial.gau", "window_hotspot.dll", "tank_valve.gau", "gauges.txt"})
            ASSERT_TRUE(CopyFileA((std::string(GAUGE_MODULES) + "/" + file).c_str(), (folder + "/" + file).c_str(),
                                  FALSE)) << file;
        ASSERT_TRUE(CopyFileA((kModules + "/unruly_" + c.stand_in + ".gau").c_str(),
                              (folder + "/headtemp_dial.gau").c_str(), FALSE));
        DeleteFileA("sheet.png");
        const Program p = run_panelhost("sheet --cells --modules " + folder + " --out sheet.png");
        ASSERT_TRUE(p.ended) << p.output;
        EXPECT_EQ(p.status, 1u) << p.output;
        EXPECT_NE(p.output.find(c.error), std::string::npos) << p.output;
        EXPECT_NE(p.output.find("preview sheet: sheet.png ("), std::string::npos) << p.output;
        EXPECT_NE(p.output.find("with failed gauges"), std::string::npos) << p.output;
        EXPECT_EQ(p.output.find("speed_dial.gau:"), std::string::npos) << "a sound gauge failed too:\n" << p.output;
        const Sheet s = Sheet::read("sheet.png", p.output);
        ASSERT_FALSE(s.rgb.empty()) << "no sheet written";
        expect_rows_drawn(s, "headtemp_dial.gau");
    }
}

// Usage that used to mislead.
TEST(Usage, SaysWhatIsMissing) {
    std::ofstream("empty.script") << "# nothing but a comment\n\n";
    const struct {
        std::string arguments;
        DWORD status;
        std::string text;
    } usage[] = {
        {"check --timeout", 2, "--timeout needs a number of seconds"},
        {"--timeout", 2, "--timeout needs a number of seconds"},
        // The leading --timeout is read as the checker's: in whole milliseconds,
        // so a limit under one is refused, not taken as none at all.
        {"--timeout 0.0004 run " + module("sound") + " - frames 1", 2,
         "error: --timeout needs a number of seconds from 0.001 to 3600, before the command"},
        {"--timeout 0.0004 check " + module("sound"), 2, "--timeout needs a number of seconds from 0.001 to 3600"},
        {"--script empty.script", 2, "empty.script: the script has no steps"},
        {"run " + module("sound") + " - --script empty.script", 2, "empty.script: the script has no steps"},
    };
    for (const auto& u : usage) {
        const Program p = run_panelhost(u.arguments);
        EXPECT_TRUE(p.ended) << u.arguments;
        EXPECT_EQ(p.status, u.status) << u.arguments << "\n" << p.output;
        EXPECT_NE(p.output.find(u.text), std::string::npos) << u.arguments << "\n" << p.output;
    }
}

}  // namespace
