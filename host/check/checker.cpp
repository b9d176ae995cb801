/*
 * Checks a gauge module in two stages: static checks of its file, then, if those found no defect,
 * a live run of each gauge in a child process, normally this same program started with a hidden
 * command. The child walks a fixed table of steps that share one ChildRun, and announces a step
 * before calling into the module, so the last STEP line names what was going on when the process
 * died. The checker parses the lines, adds its own verdict when the child did not reach its end,
 * and starts another child past a click region that ended the last one.
 */
#include "checker.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "bitmap.h"
#include "call_guard.h"
#include "gauge_instance.h"
#include "gauge_records.h"
#include "module_directories.h"
#include "module_files.h"
#include "module_image.h"
#include "module_limits.h"
#include "sim_model.h"
#include "supervisor.h"
#include "text.h"

namespace panelhost {

const char kCheckUsage[] =
    "       panelhost check <module>... [--only-failed] [--timeout <seconds>]\n"
    "         checks a gauge module file against the panel system's contract\n";

namespace {

// The hidden command: the gauge run, in a child process.
const char kChildCommand[] = "--check-run";
// The child sends this before it looks at its arguments, and the checker compares the whole line.
// A program that does not send it is reported as not being the checker's run, so both sides must
// change together.
const char kChildHello[] = "CHECK-RUN 1";

// Limits on what a module's records may ask the checker to walk.
constexpr uint32_t kMaxReportedRunFailures = 8;
// Runs of one gauge, each after a click region that ended the last one.
constexpr int kMaxRunAttempts = 64;

// --- The run, in the child process -------------------------------------------------

// What the child writes, one line each, flushed at once so that the
// checker knows the last step when the child dies:
//   STEP <kind> <row> <text>      kind: load, routine, click, unload
//   PASS <subject>\t<detail>  /  FAIL <subject>\t<detail>
//   DONE
class RunWriter {
public:
    explicit RunWriter(std::ostream& out) : out_(out) {}
    // Must be called before the call into the module that it names: a step announced afterwards
    // would leave the previous one to be blamed for a crash or a hang. Steps are sent even while
    // quiet_ is set, since a repeated run can die too.
    void step(const char* kind, size_t row, const std::string& text) {
        out_ << "STEP " << kind << ' ' << row << ' ' << text << std::endl;
    }
    // The subject must hold no tab, because the checker splits the line at the first one.
    void result(bool passed, const std::string& subject, const std::string& detail) {
        if (quiet_) return;
        out_ << (passed ? "PASS " : "FAIL ") << subject << '\t' << detail << std::endl;
    }
    void done() { out_ << "DONE" << std::endl; }
    // Set while a resumed run repeats steps that an earlier run has already reported, so that the
    // report does not hold their results twice.
    bool quiet_ = false;

private:
    std::ostream& out_;
};

// Hands the gauge values across its variables' likely ranges, and some no
// gauge should ever be given, frame by frame.
const double kFrameValues[] = {0.0, 1.0, 0.5, -1.0, 2.0, 100.0, 1000.0, 1e9, -1e9, NAN, INFINITY, -0.0};

// A point inside row `r`'s box that no earlier child row takes.
bool point_for_row(const std::vector<MouseRect>& rows, size_t r, int32_t& px, int32_t& py) {
    const MouseRect& box = rows[r];
    if (box.width <= 0 || box.height <= 0) return false;
    // Asks hit_test over the whole list, so a point counts when the row it picks is this one, not
    // merely when the point lies in the box.
    auto reaches = [&](int32_t x, int32_t y) {
        const auto hit = hit_test(rows, x, y);
        return hit && *hit == r;
    };
    // The centre is tried first. The sums are done in 64 bits, because a module chooses x and
    // width and their sum could overflow an int32_t.
    px = int32_t(box.x + int64_t(box.width) / 2);
    py = int32_t(box.y + int64_t(box.height) / 2);
    if (reaches(px, py)) return true;
    for (int32_t gy = 0; gy < 16; ++gy)
        for (int32_t gx = 0; gx < 16; ++gx) {
            // Otherwise the middles of a 16 by 16 grid of cells are tried, which can find a part
            // left uncovered when the centre is taken. For a box 64 wide, gx 0 gives an offset of
            // 64 * 1 / 32 = 2 and gx 15 gives 64 * 31 / 32 = 62, so the points stay within the
            // box.
            px = int32_t(box.x + int64_t(box.width) * (2 * gx + 1) / 32);
            py = int32_t(box.y + int64_t(box.height) * (2 * gy + 1) / 32);
            if (reaches(px, py)) return true;
        }
    return false;
}

// One run of a gauge in the child: what its steps share.
struct ChildRun {
    RunWriter& w;
    std::string path, file;
    size_t gauge_index = 0;
    uint32_t frames = 0;
    long resume_after = -1;  // the click row a run before this one ended in
    std::set<size_t> skip;   // click rows not to click again
    // Declared before the gauge, which is loaded with it: members are destroyed in reverse order,
    // so the gauge goes first if a run ends early.
    SimModel model;
    std::unique_ptr<GaugeInstance> gauge;
    // An index into the gauge's list of failures, which grows over the whole run. Failures from
    // here on belong to the call just made.
    size_t mark = 0;  // failures already reported

    // Failures a call added, as result lines (a few at most); true if none.
    bool report_new(const std::string& subject, const std::string& passed_detail) {
        // An empty passed_detail means that success is not reported here. Callers use that when a
        // later check, or the end of a loop, decides whether to write a PASS line.
        const auto& failures = gauge->failure_details();
        if (failures.size() == mark) {
            if (!passed_detail.empty()) w.result(true, subject, passed_detail);
            return true;
        }
        // With mark at 3 and 13 failures, entries 3 to 10 are written, and the line below them
        // counts the other 13 - 3 - 8 = 2.
        for (size_t i = mark; i < failures.size() && i < mark + kMaxReportedRunFailures; ++i)
            w.result(false, subject, failures[i]);
        if (failures.size() > mark + kMaxReportedRunFailures)
            w.result(false, subject, "... and " + std::to_string(failures.size() - mark - kMaxReportedRunFailures) +
                                         " more failures");
        // Moved past all the failures, the merely counted ones too, and also while the writer is
        // quiet. Otherwise the next call's report would be charged with this call's failures.
        mark = failures.size();
        return false;
    }
};

bool load_gauge(ChildRun& run) {
    RunWriter& w = run.w;
    w.step("load", 0, "the library's start-up (DllMain) and module init");
    std::vector<std::string> names;
    std::string why;
    // The index counts from 0, while the message below counts from 1 for the reader. An empty
    // `why` tells an index past the end of the names from a module whose names could not be read.
    if (!read_gauge_names(run.path, names, why) || run.gauge_index >= names.size()) {
        w.result(false, "run: load",
                 why.empty() ? "the module lists no gauge " + std::to_string(run.gauge_index + 1) : why);
        return false;
    }
    std::string error;
    std::string defect;
    run.gauge = GaugeInstance::load(run.path, names[run.gauge_index], run.model, &error, &defect);
    if (!run.gauge) {
        w.result(false, "run: load", defect);
        return false;
    }
    w.result(true, "run: load",
             "library start-up and module init ran; gauge \"" + names[run.gauge_index] + "\" bound");
    return true;
}

// The simulator's threads come and go while a panel runs: the library's
// entry point is called for each, and must return TRUE.
bool call_entry_for_threads(ChildRun& run) {
    RunWriter& w = run.w;
    const char* const subject = "run: library entry (DllMain)";
    uint32_t entry = 0;
    std::string why;
    // An entry point that cannot be read is a failed check but does not end the run, because the
    // gauge itself is loaded and its routines can still be driven.
    if (!read_entry_point(run.gauge->image(), entry, why)) {
        w.result(false, subject, why);
        return true;
    }
    if (!entry) {
        w.result(true, subject, "the library has no entry point");
        return true;
    }
    struct Reason {
        uint32_t value;
        const char* name;
    };
    const Reason reasons[] = {{DLL_THREAD_ATTACH, "DLL_THREAD_ATTACH"}, {DLL_THREAD_DETACH, "DLL_THREAD_DETACH"}};
    bool passed = true;
    for (const Reason& r : reasons) {
        w.step("routine", 0, std::string("the library entry (DllMain) with ") + r.name);
        uint32_t returned = 0;
        const GuardOutcome outcome =
            guarded_library_entry(run.gauge.get(), reinterpret_cast<void*>(entry), run.gauge->module(), r.value, returned);
        // The returned value is looked at only when the call completed. After a call that was cut
        // short it would still be the 0 set above, and would be reported as a returned FALSE.
        if (!outcome.completed || outcome.out_of_memory) {
            w.result(false, subject, std::string("with ") + r.name + ": " + outcome.describe());
            passed = false;
        } else if (!returned) {
            w.result(false, subject, std::string("returned FALSE (0) for ") + r.name + ": it must return TRUE");
            passed = false;
        }
        // report_new stands on the left of && on purpose: with the operands swapped, an earlier
        // failure would skip the call, and the failures this call added would stay unmarked and be
        // reported under a later step.
        passed = run.report_new(subject, "") && passed;
    }
    if (passed) w.result(true, subject, "returned TRUE for DLL_THREAD_ATTACH and DLL_THREAD_DETACH");
    return true;
}

// A routine that has only to return.
bool routine_returns(ChildRun& run, const std::string& name, HostResult (GaugeInstance::*routine)()) {
    // The routine's own result is not used; the verdict comes from the failures recorded while it
    // ran. A failed routine does not end the run, so the later steps are still checked.
    run.w.step("routine", 0, "the " + name + " routine");
    (run.gauge.get()->*routine)();
    run.report_new("run: " + name + " routine", "returned");
    return true;
}

bool run_query(ChildRun& run) { return routine_returns(run, "query", &GaugeInstance::query); }

// Must come before the mouse list check and the click regions, which read what install handed to
// the host.
bool run_install(ChildRun& run) {
    run.w.step("routine", 0, "the install routine");
    run.gauge->install();
    run.report_new("run: install routine",
                   std::to_string(run.gauge->elements().size()) + " element(s) installed, their bitmaps loaded");
    return true;
}

// The mouse list's child boxes against the root image's loaded bitmap.
void check_mouse_boxes(RunWriter& w, const MouseListState& mouse, const Bitmap& background) {
    // A size that differs from the bitmap is a failure of its own. The boxes are then still
    // measured against the loaded bitmap, not against the size the module gave.
    if (mouse.size.width != background.width || mouse.size.height != background.height)
        w.result(false, "mouse list",
                 "install handed mouse_list_install a size of " + std::to_string(mouse.size.width) + " x " +
                     std::to_string(mouse.size.height) + ", not the root image's loaded " +
                     std::to_string(background.width) + " x " + std::to_string(background.height));
    std::vector<std::string> outside;
    size_t children = 0;
    for (size_t i = 0; i < mouse.rows.size(); ++i) {
        const MouseRect& r = mouse.rows[i];
        if (r.kind != kMouseChild) continue;
        ++children;
        // The far edges are added in 64 bits so that a huge x or width cannot wrap round and seem
        // to fit. On a bitmap 200 wide, a box at x 150 with width 60 ends at 210 and is listed as
        // outside, while one with width 50 ends at 200 and is accepted.
        if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || int64_t(r.x) + r.width > background.width ||
            int64_t(r.y) + r.height > background.height)
            outside.push_back("row " + std::to_string(i) + " box (" + std::to_string(r.x) + ", " +
                              std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
                              std::to_string(r.height) + ")");
    }
    const std::string size = std::to_string(background.width) + " x " + std::to_string(background.height);
    for (const std::string& o : outside)
        w.result(false, "mouse list", o + " does not lie inside the gauge's " + size + " background bitmap");
    if (outside.empty())
        w.result(true, "mouse list boxes",
                 children ? "every child box lies inside the " + size + " background bitmap" : "no child boxes");
}

// The mouse list, as install handed it to the host.
bool check_mouse_list(ChildRun& run) {
    RunWriter& w = run.w;
    const MouseListState& mouse = run.gauge->mouse();
    const ElementState* root = run.gauge->element(0);
    // Null when there is no root element or it has no first bitmap. The boxes are then not
    // measured, as there is nothing to measure them against.
    const Bitmap* background = root ? root->bitmap(0) : nullptr;
    // Without an installed list there are no rows worth describing, so one failure stands for the
    // whole check and the run goes on to the next step.
    if (!mouse.installed) {
        w.result(false, "mouse list",
                 "install did not hand the host a mouse list it could read (see the install routine)");
        return true;
    }
    size_t children = 0;
    for (const MouseRect& r : mouse.rows) children += r.kind == kMouseChild;
    w.result(true, "mouse list",
             "parent, " + std::to_string(children) + " child row" + (children == 1 ? "" : "s") +
                 ", end of parent and end: " + std::to_string(mouse.rows.size()) + " rows, every handler in module code");
    if (!mouse.registered) w.result(false, "mouse list", "install did not register it: no click reaches the gauge");
    if (background) check_mouse_boxes(w, mouse, *background);
    return true;
}

bool run_initialize(ChildRun& run) { return routine_returns(run, "initialize", &GaugeInstance::initialize); }

// Rounds of update, generate and draw, the variables the gauge's elements
// read swept through kFrameValues.
bool run_frames(ChildRun& run) {
    RunWriter& w = run.w;
    GaugeInstance& gauge = *run.gauge;
    // A set, because several elements may read the same variable, which then needs one value per
    // frame. A string element can have several sources, the other two kinds have one.
    std::set<uint32_t> ids;
    for (const ElementState& e : gauge.elements()) {
        if (e.kind == kElementIcon) ids.insert(reinterpret_cast<IconElement*>(e.element)->source.id);
        if (e.kind == kElementNeedle) ids.insert(reinterpret_cast<NeedleElement*>(e.element)->source.id);
        if (e.kind == kElementString)
            for (const ModuleVar& v : reinterpret_cast<StringElement*>(e.element)->sources) ids.insert(v.id);
    }
    // Id 0 is left out of the sweep, so no value is set for it.
    ids.erase(0);
    const uint32_t frames = run.frames;
    for (uint32_t f = 1; f <= frames; ++f) {
        for (uint32_t id : ids)
            run.model.set_double(id, kFrameValues[(f + id) % (sizeof kFrameValues / sizeof kFrameValues[0])]);
        const std::string frame = " (frame " + std::to_string(f) + " of " + std::to_string(frames) + ")";
        w.step("routine", 0, "the update routine" + frame);
        gauge.update();
        // The first round with a failure ends the sweep, so that one fault is not repeated for the
        // remaining rounds. Returning true still lets the steps after the frames run, and the
        // summary PASS line is not written.
        if (!run.report_new("run: update routine" + frame, "")) return true;
        w.step("routine", 0, "the generate routine" + frame);
        gauge.generate(0);
        if (!run.report_new("run: generate routine" + frame, "")) return true;
        w.step("routine", 0, "the draw routine" + frame);
        gauge.draw();
        if (!run.report_new("run: draw routine" + frame, "")) return true;
    }
    w.result(true, "run: frames", std::to_string(frames) + " rounds of update, generate and draw" +
                                      (ids.empty() ? std::string() : ", variables swept through odd values"));
    return true;
}

// Every click region, at a point that reaches it, and the frame after it.
bool click_regions(ChildRun& run) {
    RunWriter& w = run.w;
    // A copy, so the loop walks the list as it stood before the first click, whatever the handlers
    // do to the gauge's state.
    const std::vector<MouseRect> rows = run.gauge->mouse().rows;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].kind != kMouseChild || !rows[r].handler) continue;
        // This test must come before the skip test below, which leaves the loop body for this very
        // row. Reporting starts again here, so results for the rows after it are heard.
        if (long(r) == run.resume_after) w.quiet_ = false;
        if (run.skip.count(r) || long(r) <= run.resume_after) continue;
        const MouseRect& box = rows[r];
        const std::string subject = "click row " + std::to_string(r) + " (box " + std::to_string(box.x) + ", " +
                                    std::to_string(box.y) + ", " + std::to_string(box.width) + " x " +
                                    std::to_string(box.height) + ")";
        int32_t px, py;
        // A fully covered region is a failed check, but no handler is called for it, since a click
        // at its box would go to another row.
        if (!point_for_row(rows, r, px, py)) {
            w.result(false, subject, "no point of its box reaches it: earlier rows cover it wholly");
            continue;
        }
        const std::string at = "(" + std::to_string(px) + ", " + std::to_string(py) + ")";
        w.step("click", r, "the handler of mouse row " + std::to_string(r) + ", clicked at " + at);
        const ClickOutcome click = run.gauge->click(px, py);
        // After a failed click the frame is not run for this region; the loop goes on with the
        // next one.
        if (!run.report_new(subject, "")) continue;
        // Announced under the click kind and the same row, so that if the frame after the click
        // kills the process, the checker blames this region and resumes after it, just as for the
        // handler itself.
        w.step("click", r, "the update after the click on mouse row " + std::to_string(r));
        run.gauge->frame();
        if (!run.report_new(subject, "")) continue;
        w.result(true, subject, "clicked at " + at + ": the handler returned " + std::to_string(click.result) +
                                    ", and the frame after it ran");
    }
    // Covers a list in which the resumed row was not met, so that the kill and unload steps are
    // reported in any case.
    w.quiet_ = false;
    return true;
}

bool run_kill(ChildRun& run) {
    RunWriter& w = run.w;
    w.step("routine", 0, "the kill routine");
    run.gauge->kill();
    if (!run.report_new("run: kill routine", "")) return true;
    // Read after the routine has returned without failures: a kill that leaves the list registered
    // is a defect even though the call itself went well.
    if (run.gauge->mouse().registered)
        w.result(false, "run: kill routine", "left the mouse list registered: clicks would still reach the gauge");
    else
        w.result(true, "run: kill routine", "returned, mouse list unregistered");
    return true;
}

bool unload(ChildRun& run) {
    run.w.step("unload", 0, "module deinit and unloading the library");
    run.gauge->unload();
    // The failures are read from the gauge object, so it must outlive the unloading and is
    // released on the next line.
    run.report_new("run: unload", "module deinit ran and the library was freed");
    run.gauge.reset();
    return true;
}

// The child's run, in order. A step returns false to end the run there.
bool (*const kChildSteps[])(ChildRun&) = {
    load_gauge, call_entry_for_threads, run_query, run_install, check_mouse_list, run_initialize,
    run_frames, click_regions, run_kill, unload,
};

// Returns 0 when all the steps ran, 1 when a step ended the run and 2 when arguments are missing.
// DONE is sent in all three cases, because the child stopped by its own decision; its absence
// tells the checker that the process was ended from outside this function.
int run_child(const std::vector<std::string>& args, std::ostream& out) {
    // args: --check-run <module> <gauge index> <frames> <resume after row> [skip rows...]
    // The checker reads this run's lines from the supervisor's report pipe,
    // which the module's own writes to the standard output cannot reach.
    std::ostream* channel = supervised_report_channel();
    std::ostream& report = channel ? *channel : out;
    report << kChildHello << std::endl;
    RunWriter w(report);
    if (args.size() < 5) {
        w.result(false, "run", "the checker's run command was given too few arguments");
        w.done();
        return 2;
    }
    ChildRun run{w, args[1], base_name(args[1])};
    run.gauge_index = std::strtoul(args[2].c_str(), nullptr, 10);
    run.frames = std::strtoul(args[3].c_str(), nullptr, 10);
    run.resume_after = std::strtol(args[4].c_str(), nullptr, 10);
    for (size_t i = 5; i < args.size(); ++i) run.skip.insert(std::strtoul(args[i].c_str(), nullptr, 10));
    // A run that resumes after a row repeats loading, install and the frames to bring the gauge
    // back to where clicks make sense. Their results were sent by the first run, so they are muted
    // until click_regions reaches that row.
    w.quiet_ = run.resume_after >= 0;
    for (bool (*step)(ChildRun&) : kChildSteps) {
        if (!step(run)) {
            w.done();
            return 1;
        }
    }
    w.done();
    return 0;
}

// --- The run, from the checker's side ----------------------------------------------

struct RunOutcome {
    // Both flags start false and are set by what the child sent, so a process that never spoke
    // counts as neither started nor finished.
    bool started = false;   // the child said hello
    bool finished = false;  // ... and DONE, and reached its end
    std::string step_kind, step_text;
    size_t step_row = 0;
    std::vector<CheckLine> lines;
    SuperviseOutcome process;
};

// Module output past this is dropped: it is not the report.
constexpr size_t kModuleOutputCap = 64 * 1024;

RunOutcome run_child_process(const std::string& program, const std::vector<std::string>& args,
                             const CheckOptions& options) {
    RunOutcome outcome;
    bool done = false;
    SuperviseOptions supervision;
    supervision.program = program;
    supervision.args = args;
    // The limit is for one call, not for the whole run: a gauge with many regions may take far
    // longer in total.
    supervision.call_limit_ms = options.step_timeout_ms;
    supervision.output_cap = kModuleOutputCap;
    supervision.out = options.module_output;
    supervision.err = options.module_output;
    supervision.started = options.run_started;
    // The lambda refers to locals of this function, so it may be called only until supervise
    // returns. Lines of no known form are ignored.
    supervision.report_line = [&](const std::string& text) {
        if (text == kChildHello) {
            outcome.started = true;
        } else if (text.compare(0, 5, "STEP ") == 0) {
            // Each STEP overwrites the one before, leaving the last. "STEP click 3 the handler"
            // gives the kind "click", the row 3 and the text "the handler".
            std::istringstream in(text.substr(5));
            in >> outcome.step_kind >> outcome.step_row;
            std::getline(in >> std::ws, outcome.step_text);
        } else if (text.compare(0, 5, "PASS ") == 0 || text.compare(0, 5, "FAIL ") == 0) {
            // In "FAIL run: load\twhy" the tab is at 14, so the subject is the 14 - 5 = 9
            // characters "run: load" and the detail is "why". A line with no tab is all subject.
            const size_t tab = text.find('\t');
            outcome.lines.push_back({text[0] == 'P', text.substr(5, tab == std::string::npos ? std::string::npos : tab - 5),
                                     tab == std::string::npos ? "" : text.substr(tab + 1)});
        } else if (text == "DONE") {
            done = true;
        }
    };
    outcome.process = supervise(supervision);
    // DONE alone is not enough: the library may still crash the process after the last step, while
    // the process exits.
    outcome.finished = done && outcome.process.finished;
    return outcome;
}

std::string own_program() {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    // When the path does not fit, Windows cuts it short and returns the buffer's size, so a length
    // equal to the size is refused. An empty string is returned then and on failure.
    return n && n < sizeof self ? std::string(self, n) : std::string();
}

// Runs gauge `index` in child processes: when the run dies in a click
// handler, once more without that region, so every other region is still
// checked.
void run_gauge(const std::string& path, size_t index, const CheckOptions& options, CheckLines& lines,
               std::vector<CheckLine>& out) {
    const std::string program = options.child_program.empty() ? own_program() : options.child_program;
    std::vector<size_t> skip;
    long resume_after = -1;
    // A further attempt is made only after a death in a click, and starts past that row, so the
    // attempts move down the list. The limit bounds the time spent on a module with a great many
    // fatal regions.
    for (int attempt = 0; attempt < kMaxRunAttempts; ++attempt) {
        std::vector<std::string> args = {kChildCommand, full_path(path), std::to_string(index),
                                         std::to_string(options.frames), std::to_string(resume_after)};
        for (size_t r : skip) args.push_back(std::to_string(r));
        RunOutcome run = run_child_process(program, args, options);
        // Taken over before any verdict, so that what the child managed to report is kept, in
        // order, ahead of the line saying how it ended.
        out.insert(out.end(), run.lines.begin(), run.lines.end());
        const SuperviseOutcome& process = run.process;
        if (process.dropped_out || process.dropped_err)
            lines.fail("run: output", "the module wrote more than " + std::to_string(kModuleOutputCap / 1024) +
                                          " KiB to the standard output and error; " +
                                          std::to_string(process.dropped_out + process.dropped_err) +
                                          " more bytes were dropped");
        if (!process.error.empty()) {
            lines.fail("run", "the gauge could not be run: " + process.error);
            return;
        }
        if (!run.started) {
            lines.fail("run", "the run program " + program + " did not answer as the checker's run (" +
                                  describe_exit_code(process.exit_code) + ")");
            return;
        }
        // The child's own lines already tell what passed and failed, including a load that failed,
        // so nothing is added.
        if (run.finished) return;
        const std::string subject =
            run.step_kind == "click" ? "click row " + std::to_string(run.step_row) : "run";
        std::string what;
        // The causes are tried from the most specific to the least: a process stopped for its time
        // also has an exit code, and would otherwise be described as having ended by itself.
        if (process.timed_out)
            what = "did not return within " + number(options.step_timeout_ms / 1000.0) +
                   " s: the gauge hangs there (the run was stopped)";
        else if (!process.fatal.empty())
            what = "hung the run's process, which the host's guard then ended: " + process.fatal;
        else if (process.crash_code)
            what = "crashed the run's process (" + describe_exit_code(process.crash_code) + " at " +
                   hex(process.crash_address) + "): the host's guard could not contain it";
        else if (process.in_call)
            what = "ended the run's process (" + describe_exit_code(process.exit_code) +
                   "): a module must never end the panel's process";
        else
            what = "ended the run's process (" + describe_exit_code(process.exit_code) +
                   ") outside module code, before the run reached its end";
        // A callback runs inside a routine: name it, the step alone does not.
        if (process.in_call && process.routine.find("callback") != std::string::npos)
            what = "(in its " + process.routine + ") " + what;
        lines.fail(subject, run.step_text + " " + what);
        // A death outside a click would happen again in a new child, since the same steps lead up
        // to it, so the run is given up here.
        if (run.step_kind != "click") {
            lines.fail("run", "the rest of the run (the routines and regions after it) was not done");
            return;
        }
        skip.push_back(run.step_row);
        // If row 3 ended the run, the next child is told to resume after 3 and to skip 3. It
        // repeats the earlier steps quietly, passes over rows up to 3 and reports from the next
        // region on.
        resume_after = long(run.step_row);
    }
    lines.fail("click rows", "the run was ended in " + std::to_string(kMaxRunAttempts) +
                                 " click regions; the regions after row " + std::to_string(resume_after) +
                                 " were not clicked");
}

}  // namespace


CheckReport check_module(const std::string& path, const CheckOptions& options) {
    StaticCheck result = check_statically(path);
    // A reference into `result`, so the lines the run adds follow those of the static checks in
    // one report.
    CheckReport& report = result.report;
    const std::vector<uint32_t>& headers = result.headers;
    if (!result.walked) return report;  // not a module file, or no readable exports  // not a module file, or no readable exports
    CheckLines lines(report.lines);
    // The host loads no module the static checks refuse, so neither does the run.
    if (!result.loadable || report.failures() != 0) {
        lines.fail("run", "not attempted: the host cannot load a module with the defects above");
        return report;
    }
    // One run per header, whose position is the gauge index the child uses to pick a name. A gauge
    // that fails does not keep the next ones from being run.
    for (size_t i = 0; i < headers.size(); ++i) run_gauge(path, i, options, lines, report.lines);
    return report;
}

void print_report(const CheckReport& report, std::ostream& out, bool only_failed) {
    for (const CheckLine& l : report.lines) {
        if (only_failed && l.passed) continue;
        out << (l.passed ? "PASS " : "FAIL ") << l.subject << (l.detail.empty() ? "" : ": ") << l.detail << "\n";
    }
    // Counted over the whole report, also when passed lines are hidden, so the summary does not
    // depend on only_failed.
    const size_t failed = report.failures();
    if (failed)
        out << report.file << ": " << failed << " of " << report.lines.size() << " checks failed\n";
    else
        out << report.file << ": all " << report.lines.size() << " checks passed\n";
}

bool is_check_command(const std::string& word) { return word == "check" || word == kChildCommand; }

int run_check_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // The child branch comes first, as its arguments are positional and must not be read as
    // options or file names.
    if (!args.empty() && args[0] == kChildCommand) return run_child(args, out);
    CheckOptions options;
    bool only_failed = false;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--only-failed") {
            only_failed = true;
        } else if (args[i] == "--timeout") {
            double seconds = 0.0;
            // The index is advanced inside the condition so that the value is not taken for a
            // module file on the next pass. A missing value, text that is no number, and anything
            // outside the range all lead to the usage error.
            if (!(i + 1 < args.size() && parse_double(args[++i], seconds) && seconds > 0.0 && seconds <= 3600.0)) {
                err << "error: --timeout needs a number of seconds (more than 0, at most 3600)\nusage:\n" << kCheckUsage;
                return 2;
            }
            // The upper bound of 3600 keeps this well inside 32 bits: 2.5 gives 2500 ms and the
            // largest value 3600000 ms.
            options.step_timeout_ms = uint32_t(seconds * 1000.0);
        } else if (args[i].compare(0, 2, "--") == 0) {
            err << "error: unknown option '" << args[i] << "'\nusage:\n" << kCheckUsage;
            return 2;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) {
        err << "error: check needs a module file\nusage:\n" << kCheckUsage;
        return 2;
    }
    // Keeps what a module prints out of `out`, where the report goes.
    options.module_output = &err;
    int status = 0;
    for (const std::string& given : files) {
        const std::string found = find_module_file(given, {default_module_dir()});
        // If the search finds nothing, the name is used as it was given, so the failure is
        // reported under the name the user typed.
        const std::string path = found.empty() ? given : found;
        out << "checking " << path << "\n";
        const CheckReport report = check_module(path, options);
        print_report(report, out, only_failed);
        // Once set, the status stays 1, and the remaining files are still checked.
        if (!report.passed()) status = 1;
    }
    return status;
}

}  // namespace panelhost
