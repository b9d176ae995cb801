/*
 * Reads and runs panel scripts, and tells whether a file is one and whether its text is sound. The
 * text is turned into steps in full before the first of them runs, so a bad line near the end
 * stops the script before a gauge is loaded. The engine passes the steps to handlers from the step
 * tables, and these share one panel through PanelRun, which holds it from the `panel` step to
 * finish(). Reading errors travel as a thrown Usage and end in status 2; trouble while running
 * comes back as a step's status.
 */
#include "panel_session.h"

#include <memory>

#include "module_files.h"
#include "panel_script.h"
#include "text.h"

namespace panelhost {

namespace {

// A panel script's context: the panel its first step opens, every gauge of
// it against the panel's one model.
class PanelRun : public ScriptContext {
public:
    PanelRun(std::ostream& out, std::ostream& err) : ScriptContext(out, err) {}
    // Covers a run that ends without finish() having let the panel go: the gauges are still
    // unloaded, but what unload() reports is dropped.
    ~PanelRun() override {
        if (panel_) panel_->unload();
    }
    // The context of a panel script's step (the engine runs a panel row's
    // handler only on a panel run).
    static PanelRun& of(ScriptContext& context) { return static_cast<PanelRun&>(context); }

    Subject subject() const override { return Subject::panel; }
    int prepare(const ScriptStep& step) override {
        // The `panel` row needs nothing, so it passes with no panel open; a second one passes too
        // and is turned away by open(). The members below that dereference panel_ without a test
        // rely on this check.
        if (panel_ || step.row->needs == Needs::nothing) return 0;
        return usage(step, "the panel is not open yet (the script starts with panel <layout>)");
    }
    int finish(const std::vector<ScriptStep>& steps) override {
        if (!panel_) return fail("the script opens no panel");
        int status = 0;
        // Every error from unload() is reported, and one is enough to fail a script whose steps
        // all passed. The reset then leaves the destructor nothing to unload a second time.
        for (const std::string& f : panel_->unload()) status = fail(f);
        panel_.reset();
        if (!status) out() << "panel script: " << steps.size() << " steps ran, every expectation held\n";
        return status;
    }
    SimModel& model() override { return panel_->model(); }
    int frames(const ScriptStep& step, long long count) override {
        // Stops at the first frame that fails. The message counts from one: a failure with i at 11
        // is reported as frame 12.
        for (long long i = 0; i < count; ++i)
            if (HostResult r = panel_->frame(); !r)
                return fail(step.where + ": frame " + std::to_string(i + 1) + ": " + r.error);
        return 0;
    }
    int click(const ScriptStep& step, int32_t x, int32_t y) override {
        ClickOutcome outcome;
        size_t which = 0;
        // The length of the event list before the click marks where the click's own events start:
        // with 5 before and 7 after, events 5 and 6 are printed.
        const size_t events = panel_->model().events().size();
        out() << "click (" << x << ", " << y << "): ";
        if (!panel_->click(x, y, &outcome, &which)) {
            // A click that hits nothing is not an error, so the script goes on.
            out() << "reaches no click box\n";
            return 0;
        }
        out() << panel_->gauges()[which].entry.module << " row " << *outcome.row << ", result " << outcome.result
              << "\n";
        for (size_t i = events; i < panel_->model().events().size(); ++i) {
            const SimModel::Event& e = panel_->model().events()[i];
            out() << "  event " << e.id << (event_name(e.id).empty() ? "" : " (" + event_name(e.id) + ")") << ": "
                  << e.effect << "\n";
        }
        // The status is looked at last, so a failing click still has its row, result and events
        // printed.
        return outcome.status ? 0 : fail(step.where + ": " + outcome.status.error);
    }

    int open(const ScriptStep& step) {
        if (panel_) return usage(step, "the script has one panel step, its first");
        std::vector<std::string> dirs;
        // words[0] is the step's own name, so a folder was given when there are three words. It is
        // listed ahead of the default folder.
        if (step.words.size() > 2) dirs.push_back(step.words[2]);
        dirs.push_back(default_module_dir());
        PanelLayout layout;
        std::string error;
        if (!read_panel_layout(step.words[1], dirs, layout, error)) return fail(error);
        panel_ = Panel::open(layout, &error);
        if (!panel_) return fail(error);
        out() << "panel " << layout.file << ": " << panel_->gauges().size() << " gauges, " << panel_->width()
              << " x " << panel_->height() << "\n";
        return 0;
    }
    Panel& panel() { return *panel_; }
    // The panel's gauge of a module file, named as the layout names it.
    const PanelGauge* gauge(const std::string& module) const {
        // The first match in the panel's list is taken; a second gauge of the same module cannot
        // be reached by this name.
        for (const PanelGauge& g : panel_->gauges())
            if (g.entry.module == module) return &g;
        return nullptr;
    }

private:
    std::unique_ptr<Panel> panel_;
};

// --- Steps of panel scripts --------------------------------------------------------

int panel(ScriptContext& c, const ScriptStep& step) { return PanelRun::of(c).open(step); }
int night(ScriptContext& c, const ScriptStep& step) {
    PanelRun::of(c).panel().set_night(step.args[0].on);
    return 0;
}
int reload(ScriptContext& c, const ScriptStep& step) {
    PanelRun& run = PanelRun::of(c);
    const PanelGauge* g = run.gauge(step.words[1]);
    if (!g) return c.usage(step, "no gauge of the panel is of module '" + step.words[1] + "'");
    int status = 0;
    // The reload goes by file path and can give several outcomes. The loop runs on after a failure
    // so that the rest are reported too, and an unload error fails the step even where the gauge
    // is running again.
    for (const ReloadOutcome& o : run.panel().reload(g->entry.module_path)) {
        c.out() << "reload " << step.words[1] << ": " << (o.error.empty() ? "running again" : "failed") << "\n";
        if (!o.unload_error.empty()) status = c.fail(step.where + ": " + o.unload_error);
        if (!o.error.empty()) status = c.fail(step.where + ": " + o.error);
    }
    return status;
}
int expect_picture(ScriptContext& c, const ScriptStep& step) {
    const PanelGauge* g = PanelRun::of(c).gauge(step.words[1]);
    const long long element = step.args[1].whole, picture = step.args[2].whole;
    if (!g) return c.usage(step, "no gauge of the panel is of module '" + step.words[1] + "'");
    // A gauge shown failed has no instance, so this has to come before its elements are asked for.
    if (!g->gauge) return c.fail(step.where + ": " + step.words[1] + " is shown failed: " + g->failure);
    const ElementState* e = g->gauge->elements().element(size_t(element));
    if (!e || e->kind != kElementIcon)
        return c.fail(step.where + ": " + step.words[1] + " element " + step.words[2] + " is not an icon element");
    if (e->picture != uint64_t(picture))
        return c.fail(step.where + ": expected " + step.words[1] + " element " + step.words[2] + " to show picture " +
                      step.words[3] + ", it shows " + std::to_string(e->picture));
    c.out() << "ok: " << step.words[1] << " element " << element << " shows picture " << picture << "\n";
    return 0;
}

// The steps only a panel script takes; it takes those of both kinds of
// script too (script_step_table()).
const StepRow kPanelSteps[] = {
    {"panel", "<layout> [<modules folder>]", StepFor::panel, Needs::nothing, 1, 2, panel, {}, true},
    {"night", "on|off", StepFor::panel, Needs::subject, 1, 1, night, {&kOnOffArg}},
    {"reload", "<module>", StepFor::panel, Needs::subject, 1, 1, reload, {}},
    {"expect-picture", "<module> <element> <k>", StepFor::panel, Needs::subject, 3, 3, expect_picture,
     {&kWordArg, &kElementArg, &kPictureArg}},
};

// Thrown when a script cannot be read or its steps are wrong; caught in panel_script_error() and
// run_panel_script(), so it does not leave this layer.
struct Usage {
    std::string message;
};

std::vector<ScriptStep> read_steps(const std::string& text, const std::string& file) {
    std::vector<ScriptStep> steps;
    std::string error;
    if (!read_script(text, file, Subject::panel, script_step_tables(), steps, error)) throw Usage{error};
    return steps;
}

}  // namespace

const StepTables& script_step_tables() {
    // Built at the first call and kept, so the reference handed out stays valid.
    static const StepTables tables{script_step_table(), step_table(kPanelSteps)};
    return tables;
}

std::vector<std::string> panel_step_forms() { return step_forms(script_step_tables(), Subject::panel); }

const char* panel_script_usage() {
    // Static because the caller gets a bare pointer into this string.
    static const std::string text =
        "       panelhost --script <file>   (a panel script: its first step is panel <layout>)\n" +
        steps_usage("panel steps:", panel_step_forms());
    return text.c_str();
}

bool is_panel_script(const std::string& file) {
    std::string text, why;
    // An unreadable file counts as no panel script, and the reason is dropped.
    if (!read_text_file(file, text, why)) return false;
    return script_subject(text, file, script_step_tables(), Subject::gauge) == Subject::panel;
}

std::string panel_script_error(const std::string& text, const std::string& file) {
    try {
        read_steps(text, file);
        return {};
    } catch (const Usage& u) {
        return u.message;
    }
}

int run_panel_script(const std::string& file, std::ostream& out, std::ostream& err) {
    try {
        std::string text, why;
        if (!read_text_file(file, text, why)) throw Usage{file + ": cannot read the script: it " + why};
        PanelRun run(out, err);
        return run_script(run, read_steps(text, file));
    } catch (const Usage& u) {
        err << "error: " << u.message << "\n" << panel_script_usage();
        return 2;
    }
}

}  // namespace panelhost
