// The checker's gauge run in the child process: one row per step, in
// order, each a handler on what the run's steps share (ChildRun). A step
// says its checks through RunWriter, as frames of values on the sealed
// report pipe, and notes where it is in the status block before each call
// into module code. A new check of the run is a row of kChildSteps and its
// handler (and its id in check_ids).
#include "check_run.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include "bitmap.h"
#include "call_guard.h"
#include "checker.h"
#include "check_ids.h"
#include "gauge_instance.h"
#include "gauge_records.h"
#include "module_files.h"
#include "seeded_draws.h"
#include "sim_model.h"
#include "step_args.h"
#include "supervisor.h"
#include "text.h"

namespace panelhost {

const char kCheckRunCommand[] = "--check-run";
const char kCheckRunHello[] = "CHECK-RUN 2";

namespace {

// Failures of one call reported as lines; the rest are counted.
constexpr uint32_t kMaxReportedRunFailures = 8;

// --- The run, in the child process -------------------------------------------------

// What the child tells the checker: each check as a frame of values on the
// supervisor's sealed report pipe ("check", its id, subject, verdict
// "pass"/"fail"/"skip", message), sent at once, and a last "done"; never a
// line of text, so no name or message a module supplies can add or end a
// check. The step the run is at goes into the status block instead, written
// over for every routine and frame, so that the checker knows the last one
// when the child dies and a long run sends nothing per frame.
const char* const kStepKindNames[] = {"", "load", "routine", "click", "unload"};

class RunWriter {
public:
    void step(StepKind kind, size_t row, CheckId id, const std::string& text) {
        note_run_step(uint32_t(kind), uint32_t(row), uint32_t(id), text);
    }
    void result(bool passed, CheckId id, const std::string& subject, const std::string& detail) {
        if (!quiet_) send_report_frame({"check", check_id_name(id), subject, passed ? "pass" : "fail", detail});
    }
    void skip(CheckId id, const std::string& subject, const std::string& why) {
        if (!quiet_) send_report_frame({"check", check_id_name(id), subject, "skip", why});
    }
    void done() { send_report_frame({"done"}); }
    bool quiet_ = false;
};

// Hands the gauge values across its variables' likely ranges, and some no
// gauge should ever be given, frame by frame; as many again are drawn from
// the run's seed.
const double kFrameValues[] = {0.0, 1.0, 0.5, -1.0, 2.0, 100.0, 1000.0, 1e9, -1e9, NAN, INFINITY, -0.0};
constexpr size_t kFixedFrameValues = sizeof kFrameValues / sizeof kFrameValues[0];
constexpr size_t kDrawnFrameValues = 12;
// The strict value-callback sweep: draws per gauge, and a bound on its time.
constexpr uint32_t kSweepDraws = 100000;
constexpr uint64_t kSweepTimeBoundMs = 60000;

// One hostile value for a variable's eight bytes: any bit pattern (not a
// number, denormals, infinities), a number in a gauge's likely range, a
// whole number, or one of the fixed odd values.
uint64_t hostile_draw(SeededDraws& draws) {
    const uint64_t kind = draws.next() & 3;
    double value;
    switch (kind) {
    case 0: return draws.next();
    case 1: value = draws.unit() * 20000.0 - 10000.0; break;
    case 2: value = double(int64_t(draws.next() % 2001) - 1000); break;
    default: value = kFrameValues[draws.next() % kFixedFrameValues]; break;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
}

double as_double(uint64_t bits) {
    double value;
    std::memcpy(&value, &bits, 8);
    return value;
}

// A point inside row `r`'s box that no earlier child row takes.
bool point_for_row(const std::vector<MouseRect>& rows, size_t r, int32_t& px, int32_t& py) {
    const MouseRect& box = rows[r];
    if (box.width <= 0 || box.height <= 0) return false;
    auto reaches = [&](int32_t x, int32_t y) {
        const auto hit = hit_test(rows, x, y);
        return hit && *hit == r;
    };
    px = int32_t(box.x + int64_t(box.width) / 2);
    py = int32_t(box.y + int64_t(box.height) / 2);
    if (reaches(px, py)) return true;
    for (int32_t gy = 0; gy < 16; ++gy)
        for (int32_t gx = 0; gx < 16; ++gx) {
            px = int32_t(box.x + int64_t(box.width) * (2 * gx + 1) / 32);
            py = int32_t(box.y + int64_t(box.height) * (2 * gy + 1) / 32);
            if (reaches(px, py)) return true;
        }
    return false;
}

// A gauge's failure names the call it was in ("update routine: stack
// overflow ..."); where the check's subject names that call already ("run:
// update routine (frame 1 of 30)"), the line says it once.
std::string without_subject(const std::string& subject, const std::string& failure) {
    std::string call = subject.compare(0, 5, "run: ") == 0 ? subject.substr(5) : subject;
    if (const size_t paren = call.find(" ("); paren != std::string::npos) call.resize(paren);
    if (call.empty() || failure.compare(0, call.size() + 2, call + ": ") != 0) return failure;
    return failure.substr(call.size() + 2);
}

// One run of a gauge in the child: what its steps share.
struct ChildRun {
    RunWriter& w;
    CheckRunArgs args;  // the run as the checker asked for it
    std::string file;
    SimModel model;
    // The module file as this run read and checked it, once: every load of
    // the run, the reload of the cycle too, is of this.
    ReadModule read;
    std::unique_ptr<GaugeInstance> gauge;
    size_t mark = 0;  // failures already reported

    // Failures a call added, as result lines (a few at most); true if none.
    bool report_new(CheckId id, const std::string& subject, const std::string& passed_detail) {
        const std::vector<GaugeFailure>& failures = gauge->failures();
        if (failures.size() == mark) {
            if (!passed_detail.empty()) w.result(true, id, subject, passed_detail);
            return true;
        }
        for (size_t i = mark; i < failures.size() && i < mark + kMaxReportedRunFailures; ++i)
            w.result(false, id, subject, without_subject(subject, failures[i].detail()));
        if (failures.size() > mark + kMaxReportedRunFailures)
            w.result(false, id, subject, "... and " + std::to_string(failures.size() - mark - kMaxReportedRunFailures) +
                                         " more failures");
        mark = failures.size();
        return false;
    }
};

bool load_gauge(ChildRun& run) {
    RunWriter& w = run.w;
    w.step(StepKind::load, 0, CheckId::run_load, "the library's start-up (DllMain) and module init");
    run.read = check_statically(run.args.path).module;
    const std::vector<std::string>& names = run.read.gauge_names;
    if (!run.read.refusal.empty() || run.args.gauge_index >= names.size()) {
        w.result(false, CheckId::run_load, "run: load",
                 run.read.refusal.empty() ? "the module lists no gauge " + std::to_string(run.args.gauge_index + 1)
                                          : run.read.refusal);
        return false;
    }
    std::string error;
    std::string defect;
    run.gauge = GaugeInstance::load(run.read, names[run.args.gauge_index], run.model, &error, &defect);
    if (!run.gauge) {
        w.result(false, CheckId::run_load, "run: load", defect);
        return false;
    }
    run.gauge->log().set_service_calls(false);  // the run reads failures, not the calls
    w.result(true, CheckId::run_load, "run: load",
             "library start-up and module init ran; gauge \"" + names[run.args.gauge_index] + "\" bound");
    return true;
}

// The simulator's threads come and go while a panel runs: the library's
// entry point is called for each, and must return TRUE.
bool call_entry_for_threads(ChildRun& run) {
    RunWriter& w = run.w;
    const char* const subject = "run: library entry (DllMain)";
    const CheckId kEntry = CheckId::run_library_entry;
    uint32_t entry = 0;
    std::string why;
    if (!read_entry_point(run.gauge->image(), entry, why)) {
        w.result(false, kEntry, subject, why);
        return true;
    }
    if (!entry) {
        w.result(true, kEntry, subject, "the library has no entry point");
        return true;
    }
    struct Reason {
        uint32_t value;
        const char* name;
    };
    const Reason reasons[] = {{DLL_THREAD_ATTACH, "DLL_THREAD_ATTACH"}, {DLL_THREAD_DETACH, "DLL_THREAD_DETACH"}};
    bool passed = true;
    for (const Reason& r : reasons) {
        w.step(StepKind::routine, 0, kEntry, std::string("the library entry (DllMain) with ") + r.name);
        uint32_t returned = 0;
        const GuardOutcome outcome =
            guarded_library_entry(run.gauge.get(), reinterpret_cast<void*>(entry), run.gauge->module(), r.value, returned);
        if (outcome.library_lost && outcome.cause != GuardCause::library_gone) {
            run.gauge->tell_library_loss(std::string("with ") + r.name);
            passed = false;
        } else if (!outcome.completed() || outcome.out_of_memory) {
            w.result(false, kEntry, subject, std::string("with ") + r.name + ": " + run.gauge->describe(outcome));
            passed = false;
        } else if (!returned) {
            w.result(false, kEntry, subject, std::string("returned FALSE (0) for ") + r.name + ": it must return TRUE");
            passed = false;
        }
        passed = run.report_new(kEntry, subject, "") && passed;
    }
    if (passed) w.result(true, kEntry, subject, "returned TRUE for DLL_THREAD_ATTACH and DLL_THREAD_DETACH");
    return true;
}

// A routine that has only to return.
bool routine_returns(ChildRun& run, CheckId id, const std::string& name, HostResult (GaugeInstance::*routine)()) {
    run.w.step(StepKind::routine, 0, id, "the " + name + " routine");
    (run.gauge.get()->*routine)();
    run.report_new(id, "run: " + name + " routine", "returned");
    return true;
}

bool run_query(ChildRun& run) { return routine_returns(run, CheckId::run_query, "query", &GaugeInstance::query); }

bool run_install(ChildRun& run) {
    run.w.step(StepKind::routine, 0, CheckId::run_install, "the install routine");
    run.gauge->install();
    run.report_new(CheckId::run_install, "run: install routine",
                   std::to_string(run.gauge->elements().size()) + " element(s) installed, their bitmaps loaded");
    return true;
}

// The mouse list's child boxes against the root image's loaded bitmap.
void check_mouse_boxes(RunWriter& w, const MouseListState& mouse, const Bitmap& background) {
    if (mouse.size.width != background.width || mouse.size.height != background.height)
        w.result(false, CheckId::mouse_boxes, "mouse list",
                 "install handed mouse_list_install a size of " + std::to_string(mouse.size.width) + " x " +
                     std::to_string(mouse.size.height) + ", not the root image's loaded " +
                     std::to_string(background.width) + " x " + std::to_string(background.height));
    std::vector<std::string> outside;
    size_t children = 0;
    for (size_t i = 0; i < mouse.rows.size(); ++i) {
        const MouseRect& r = mouse.rows[i];
        if (r.kind != kMouseChild) continue;
        ++children;
        if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 || int64_t(r.x) + r.width > background.width ||
            int64_t(r.y) + r.height > background.height)
            outside.push_back("row " + std::to_string(i) + " box (" + std::to_string(r.x) + ", " +
                              std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
                              std::to_string(r.height) + ")");
    }
    const std::string size = std::to_string(background.width) + " x " + std::to_string(background.height);
    for (const std::string& o : outside)
        w.result(false, CheckId::mouse_boxes, "mouse list", o + " does not lie inside the gauge's " + size + " background bitmap");
    if (outside.empty())
        w.result(true, CheckId::mouse_boxes, "mouse list boxes",
                 children ? "every child box lies inside the " + size + " background bitmap" : "no child boxes");
}

// The mouse list, as install handed it to the host.
bool check_mouse_list(ChildRun& run) {
    RunWriter& w = run.w;
    const MouseListState& mouse = run.gauge->mouse();
    const ElementState* root = run.gauge->elements().element(0);
    const Bitmap* background = root ? root->bitmap(0) : nullptr;
    if (!mouse.installed) {
        w.result(false, CheckId::mouse_list, "mouse list",
                 "install did not hand the host a mouse list it could read (see the install routine)");
        return true;
    }
    size_t children = 0;
    for (const MouseRect& r : mouse.rows) children += r.kind == kMouseChild;
    w.result(true, CheckId::mouse_list, "mouse list",
             "parent, " + std::to_string(children) + " child row" + (children == 1 ? "" : "s") +
                 ", end of parent and end: " + std::to_string(mouse.rows.size()) + " rows, every handler in module code");
    if (!mouse.registered) w.result(false, CheckId::mouse_list, "mouse list", "install did not register it: no click reaches the gauge");
    if (background) check_mouse_boxes(w, mouse, *background);
    return true;
}

bool run_initialize(ChildRun& run) {
    return routine_returns(run, CheckId::run_initialize, "initialize", &GaugeInstance::initialize);
}

// The variables the gauge's elements read.
std::set<uint32_t> element_variables(const GaugeInstance& gauge) {
    std::set<uint32_t> ids;
    for (const ElementState& e : gauge.elements()) {
        if (e.kind == kElementIcon) ids.insert(reinterpret_cast<IconElement*>(e.element)->source.id);
        if (e.kind == kElementNeedle) ids.insert(reinterpret_cast<NeedleElement*>(e.element)->source.id);
        if (e.kind == kElementString)
            for (const ModuleVar& v : reinterpret_cast<StringElement*>(e.element)->sources) ids.insert(v.id);
    }
    ids.erase(0);
    return ids;
}

// Rounds of update, generate and draw, the variables the gauge's elements
// read swept through kFrameValues and as many values drawn from the seed.
bool run_frames(ChildRun& run) {
    RunWriter& w = run.w;
    GaugeInstance& gauge = *run.gauge;
    const std::set<uint32_t> ids = element_variables(gauge);
    std::vector<uint64_t> values;
    for (double v : kFrameValues) values.push_back(0), std::memcpy(&values.back(), &v, 8);
    SeededDraws draws(run.args.seed);
    std::string drawn;
    for (size_t i = 0; i < kDrawnFrameValues; ++i) {
        values.push_back(hostile_draw(draws));
        drawn += (i ? ", " : "") + number(as_double(values.back()));
    }
    const uint32_t frames = run.args.frames;
    for (uint32_t f = 1; f <= frames; ++f) {
        for (uint32_t id : ids) run.model.set_raw(id, values[(f + id) % values.size()]);
        const std::string frame = " (frame " + std::to_string(f) + " of " + std::to_string(frames) + ")";
        w.step(StepKind::routine, 0, CheckId::run_update, "the update routine" + frame);
        gauge.update();
        if (!run.report_new(CheckId::run_update, "run: update routine" + frame, "")) return true;
        w.step(StepKind::routine, 0, CheckId::run_generate, "the generate routine" + frame);
        gauge.generate(0);
        if (!run.report_new(CheckId::run_generate, "run: generate routine" + frame, "")) return true;
        w.step(StepKind::routine, 0, CheckId::run_draw, "the draw routine" + frame);
        gauge.draw();
        if (!run.report_new(CheckId::run_draw, "run: draw routine" + frame, "")) return true;
        gauge.log().clear();  // the host's notes of the frame: nothing here reads them
    }
    note_run_memory();  // the frames' cost, the gauge still running
    w.result(true, CheckId::run_frames, "run: frames",
             std::to_string(frames) + " rounds of update, generate and draw" +
                 (ids.empty() ? std::string(", no variables to sweep")
                              : ", variables swept through odd values and, from seed " + std::to_string(run.args.seed) +
                                    ", " + drawn));
    return true;
}

// The element values the host reads from a value callback's result.
struct SweptCallback {
    size_t element;
    const double* result;  // in the element's state
    const char* what;
};

// --strict: each element's value callback, through the host's update of
// the element list, under a long seeded sweep of its variables' bytes: it
// must not fault, trap or hang, and where the host reads its result (an
// icon's picture, a needle's place) a number in must give a number out.
bool sweep_value_callbacks(ChildRun& run) {
    RunWriter& w = run.w;
    const CheckId id = CheckId::run_value_callbacks;
    const char* const subject = "run: value callbacks";
    if (!run.args.strict) {
        w.skip(id, subject, "the long sweep of the value callbacks runs with --strict only");
        return true;
    }
    GaugeInstance& gauge = *run.gauge;
    std::vector<SweptCallback> callbacks;
    size_t strings = 0;
    // A callback's variable that names no simulator variable is handed the
    // draw in its own value field, as the host hands it over.
    std::vector<ModuleVar*> unbound;
    auto own_field = [&](ModuleVar& var) {
        if (var.id == 0 && gauge.image().writable(reinterpret_cast<uint32_t>(&var), sizeof var))
            unbound.push_back(&var);
    };
    for (const ElementState& e : gauge.elements()) {
        if (e.kind == kElementIcon && reinterpret_cast<IconElement*>(e.element)->callback) {
            callbacks.push_back({e.index, &e.icon_value, "icon"});
            own_field(reinterpret_cast<IconElement*>(e.element)->source);
        }
        if (e.kind == kElementNeedle && reinterpret_cast<NeedleElement*>(e.element)->callback) {
            callbacks.push_back({e.index, &e.needle_value, "needle"});
            own_field(reinterpret_cast<NeedleElement*>(e.element)->source);
        }
        if (e.kind == kElementString && reinterpret_cast<StringElement*>(e.element)->callback) {
            ++strings;
            own_field(reinterpret_cast<StringElement*>(e.element)->sources[0]);
        }
    }
    const std::set<uint32_t> ids = element_variables(gauge);
    if (callbacks.empty() && !strings) {
        w.skip(id, subject, "the gauge's elements have no value callbacks");
        return true;
    }
    SeededDraws draws(run.args.seed ^ 0x5EEDull);
    const ULONGLONG start = GetTickCount64();
    uint32_t done = 0;
    for (; done < kSweepDraws; ++done) {
        if (done % 1000 == 0) {
            if (GetTickCount64() - start > kSweepTimeBoundMs) break;
            gauge.log().clear();
            w.step(StepKind::routine, 0, id,
                   "the update routine in the value-callback sweep (draws " + std::to_string(done + 1) + " to " +
                       std::to_string(done + 1000) + " of seed " + std::to_string(run.args.seed) + ")");
        }
        const uint64_t bits = hostile_draw(draws);
        for (uint32_t v : ids) run.model.set_raw(v, bits);
        for (ModuleVar* var : unbound) std::memcpy(var->value.bytes, &bits, 8);
        gauge.update();
        const std::string which = "draw " + std::to_string(done + 1) + " of seed " + std::to_string(run.args.seed) +
                                  " (every variable's bytes " + hex(uint32_t(bits >> 32)) + " " +
                                  hex(uint32_t(bits)) + ", as a double " + number(as_double(bits)) + ")";
        if (!run.report_new(id, subject + std::string(", ") + which, "")) return true;
        if (std::isnan(as_double(bits))) continue;
        for (const SweptCallback& c : callbacks)
            if (std::isnan(*c.result)) {
                w.result(false, id, subject,
                         std::string("the value callback of ") + c.what + " element " + std::to_string(c.element) +
                             " returned a value that is not a number, for " + which + ": the host reads it");
                return true;
            }
    }
    const bool bounded = done < kSweepDraws;
    w.result(true, id, subject,
             std::to_string(done) + " draws from seed " + std::to_string(run.args.seed) + " through " +
                 std::to_string(callbacks.size() + strings) + " value callback" +
                 (callbacks.size() + strings == 1 ? "" : "s") + ": no fault, no hang, numbers back" +
                 (bounded ? " (stopped at the sweep's bound of " + std::to_string(kSweepTimeBoundMs / 1000) + " s)"
                          : ""));
    return true;
}

// Every click region, at a point that reaches it, and the frame after it;
// with --strict twice.
bool click_regions(ChildRun& run) {
    RunWriter& w = run.w;
    const CheckId id = CheckId::run_click;
    const std::vector<MouseRect> rows = run.gauge->mouse().rows;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].kind != kMouseChild || !rows[r].handler) continue;
        if (long(r) == run.args.resume_after) w.quiet_ = false;
        if (std::count(run.args.skip.begin(), run.args.skip.end(), r) || long(r) <= run.args.resume_after) continue;
        const MouseRect& box = rows[r];
        const std::string subject = "click row " + std::to_string(r) + " (box " + std::to_string(box.x) + ", " +
                                    std::to_string(box.y) + ", " + std::to_string(box.width) + " x " +
                                    std::to_string(box.height) + ")";
        int32_t px, py;
        if (!point_for_row(rows, r, px, py)) {
            w.result(false, id, subject, "no point of its box reaches it: earlier rows cover it wholly");
            continue;
        }
        const std::string at = "(" + std::to_string(px) + ", " + std::to_string(py) + ")";
        std::string results;
        bool failed = false;
        for (int round = 0; round < (run.args.strict ? 2 : 1) && !failed; ++round) {
            const std::string again = round ? " again" : "";
            w.step(StepKind::click, r, id, "the handler of mouse row " + std::to_string(r) + ", clicked" + again + " at " + at);
            const ClickOutcome click = run.gauge->click(px, py);
            failed = !run.report_new(id, subject, "");
            if (failed) break;
            w.step(StepKind::click, r, id, "the update after the click" + again + " on mouse row " + std::to_string(r));
            run.gauge->frame();
            failed = !run.report_new(id, subject, "");
            results += (round ? ", then " : "") + std::to_string(click.result);
        }
        if (failed) continue;
        w.result(true, id, subject,
                 run.args.strict ? "clicked twice at " + at + ": the handler returned " + results +
                                  ", and the frame after each click ran"
                            : "clicked at " + at + ": the handler returned " + results + ", and the frame after it ran");
    }
    w.quiet_ = false;
    return true;
}

bool run_kill(ChildRun& run) {
    RunWriter& w = run.w;
    w.step(StepKind::routine, 0, CheckId::run_kill, "the kill routine");
    run.gauge->kill();
    if (!run.report_new(CheckId::run_kill, "run: kill routine", "")) return true;
    if (run.gauge->mouse().registered)
        w.result(false, CheckId::run_kill, "run: kill routine",
                 "left the mouse list registered: clicks would still reach the gauge");
    else
        w.result(true, CheckId::run_kill, "run: kill routine", "returned, mouse list unregistered");
    return true;
}

// Install, initialize, one frame and kill, as a panel that is opened again.
bool cycle_once(ChildRun& run, const std::string& when) {
    const CheckId id = CheckId::run_cycle;
    const std::string subject = "run: cycle";
    const std::pair<const char*, HostResult (GaugeInstance::*)()> routines[] = {
        {"install", &GaugeInstance::install}, {"initialize", &GaugeInstance::initialize},
        {"frame", &GaugeInstance::frame}, {"kill", &GaugeInstance::kill}};
    for (const auto& [name, routine] : routines) {
        run.w.step(StepKind::routine, 0, id, std::string("the ") + name + " routine " + when);
        (run.gauge.get()->*routine)();
        if (!run.report_new(id, subject + " (" + name + " " + when + ")", "")) return false;
    }
    return true;
}

// --strict: the gauge installed again after its kill, then the library
// unloaded, loaded again and the gauge run once more.
bool run_cycle(ChildRun& run) {
    RunWriter& w = run.w;
    const CheckId id = CheckId::run_cycle;
    if (!run.args.strict) {
        w.skip(id, "run: cycle", "the kill, install and reload cycle runs with --strict only");
        return true;
    }
    if (!cycle_once(run, "after kill")) return true;
    w.step(StepKind::unload, 0, id, "module deinit and unloading the library, before loading it again");
    if (!run.gauge->unload().ok || !run.report_new(id, "run: cycle (unload before reloading)", "")) return true;
    run.gauge.reset();
    run.mark = 0;
    std::string error, defect;
    w.step(StepKind::load, 0, id, "the library's start-up and module init, loaded again");
    run.gauge = GaugeInstance::load(run.read, run.read.gauge_names[run.args.gauge_index], run.model, &error, &defect);
    if (!run.gauge) {
        w.result(false, id, "run: cycle (loading again)", defect);
        return true;
    }
    run.gauge->log().set_service_calls(false);
    if (!cycle_once(run, "after loading again")) return true;
    w.result(true, id, "run: cycle",
             "installed, initialized, run and killed again after kill; unloaded, loaded again and run once more");
    return true;
}

bool unload(ChildRun& run) {
    if (!run.gauge) return true;  // a failed reload left none
    run.w.step(StepKind::unload, 0, CheckId::run_unload, "module deinit and unloading the library");
    run.gauge->unload();
    run.report_new(CheckId::run_unload, "run: unload", "module deinit ran and the library was freed");
    run.gauge.reset();
    return true;
}

// The child's run, in order. A step returns false to end the run there.
bool (*const kChildSteps[])(ChildRun&) = {
    load_gauge, call_entry_for_threads, run_query, run_install, check_mouse_list, run_initialize,
    run_frames, sweep_value_callbacks, click_regions, run_kill, run_cycle, unload,
};

}  // namespace

const char* step_kind_name(uint32_t kind) {
    return kind < sizeof kStepKindNames / sizeof *kStepKindNames ? kStepKindNames[kind] : "";
}

namespace {

// The hidden command's words after its name, each read as the host wrote it.
constexpr StepArg kGaugeIndexArg{ArgKind::whole, "a gauge number", 0, 0x7FFFFFFFll};
constexpr StepArg kRoundsArg{ArgKind::whole, "a number of rounds", 1, kMaxCheckRounds};
constexpr StepArg kStrictArg{ArgKind::on_off, "on or off", 0, 0};
constexpr StepArg kResumeArg{ArgKind::whole, "a click row or -1", -1, 0x7FFFFFFFll};
constexpr StepArg kRowArg{ArgKind::whole, "a click row", 0, 0x7FFFFFFFll};
const StepArg* const kRunWordKinds[] = {&kWordArg, &kGaugeIndexArg, &kRoundsArg, &kSeedArg, &kStrictArg, &kResumeArg};
constexpr size_t kRunWords = sizeof kRunWordKinds / sizeof *kRunWordKinds;

}  // namespace

std::vector<std::string> check_run_words(const CheckRunArgs& run) {
    std::vector<std::string> words = {kCheckRunCommand,         run.path,
                                      std::to_string(run.gauge_index), std::to_string(run.frames),
                                      std::to_string(run.seed),  run.strict ? "on" : "off",
                                      std::to_string(run.resume_after)};
    for (size_t r : run.skip) words.push_back(std::to_string(r));
    return words;
}

bool read_check_run_words(const std::vector<std::string>& words, CheckRunArgs& run) {
    if (words.size() < 1 + kRunWords || words[0] != kCheckRunCommand) return false;
    std::vector<const StepArg*> kinds(kRunWordKinds, kRunWordKinds + kRunWords);
    kinds.resize(words.size() - 1, &kRowArg);
    std::vector<ArgValue> v;
    std::string why;
    if (!read_step_args(kinds.data(), kinds.size(), words, v, why)) return false;
    run.path = v[0].text;
    run.gauge_index = size_t(v[1].whole);
    run.frames = uint32_t(v[2].whole);
    run.seed = v[3].whole64;
    run.strict = v[4].on;
    run.resume_after = long(v[5].whole);
    run.skip.clear();
    for (size_t i = kRunWords; i < v.size(); ++i) run.skip.push_back(size_t(v[i].whole));
    return true;
}

int run_check_child(const std::vector<std::string>& args, std::ostream& out) {
    // The checker reads this run's frames from the supervisor's report pipe,
    // which the module's own writes to the standard output cannot reach.
    if (!send_report_frame({kCheckRunHello})) {
        out << "error: " << kCheckRunCommand << " is the checker's own run; use check instead\n";
        return 2;
    }
    RunWriter w;
    CheckRunArgs given;
    if (!read_check_run_words(args, given)) {
        w.result(false, CheckId::run, "run", "the checker's run command was not given a run's arguments");
        w.done();
        return 2;
    }
    ChildRun run{w, given, base_name(given.path)};
    w.quiet_ = run.args.resume_after >= 0;
    for (bool (*step)(ChildRun&) : kChildSteps) {
        if (!step(run)) {
            w.done();
            return 1;
        }
    }
    w.done();
    return 0;
}

}  // namespace panelhost
