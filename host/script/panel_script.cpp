/*
 * Turns a command line or script file into a list of steps and runs them on a GaugeRun. The step
 * table ties each step's word to its argument kinds, to what it needs beforehand and to its
 * handler. The whole script is read before its first step runs, so a mistake found while reading
 * ends in the usage text before the script's module is loaded. A handler returns 0 to go on or the
 * exit status that ends the run; those that drive the gauge store their outcome in
 * GaugeRun::result and return 0, leaving the verdict to GaugeRun::complete().
 */
#include "panel_script.h"

#include "failures.h"
#include "gauge_run.h"
#include "module_files.h"
#include "text.h"

namespace panelhost {

namespace {

// For steps whose first argument is a variable id; the table row's argument count makes sure that
// args[0] is there.
uint32_t id_of(const ScriptStep& step) { return uint32_t(step.args[0].whole); }
// Keeps the low 32 bits and reads them as signed, so 4294967295 and -1 both give -1.
int32_t int_of(const ArgValue& arg) { return int32_t(uint32_t(arg.whole)); }

// --- Steps of both kinds of script -----------------------------------------------
// Each takes the context and the step; returns 0 or the exit status it ends
// the run with.

int echo(ScriptContext& c, const ScriptStep& step) {
    // words[0] is the step's own word. The text is optional, and without it an empty line is
    // printed.
    c.out() << (step.words.size() > 1 ? step.words[1] : "") << "\n";
    return 0;
}
int set(ScriptContext& c, const ScriptStep& step) {
    const double d = step.args[1].number;
    c.model().set_double(id_of(step), d);
    c.out() << "set " << id_of(step) << " = " << number_text(d) << "\n";
    return 0;
}
int seti(ScriptContext& c, const ScriptStep& step) {
    const int32_t b = int_of(step.args[1]);
    c.model().set_int(id_of(step), b);
    c.out() << "set " << id_of(step) << " = int " << b << "\n";
    return 0;
}
int expect(ScriptContext& c, const ScriptStep& step) {
    const double d = step.args[1].number, got = c.model().get_double(id_of(step));
    // The comparison is exact, with no tolerance: a variable holding the sum of 0.1 and 0.2 does
    // not match an expected 0.3. A NaN on either side fails the step too.
    if (got != d)
        return c.fail(step.where + ": expected variable " + std::to_string(id_of(step)) + " = " + number_text(d) +
                      ", got " + number_text(got));
    c.out() << "ok: " << id_of(step) << " = " << number_text(d) << "\n";
    return 0;
}
int expect_int(ScriptContext& c, const ScriptStep& step) {
    const int32_t b = int_of(step.args[1]), got = c.model().get_int(id_of(step));
    // Compares the integer reading of the variable, where expect compares its double reading.
    if (got != b)
        return c.fail(step.where + ": expected variable " + std::to_string(id_of(step)) + " = int " +
                      std::to_string(b) + ", got " + std::to_string(got));
    c.out() << "ok: " << id_of(step) << " = int " << b << "\n";
    return 0;
}
int fail(ScriptContext& c, const ScriptStep& step) {
    const uint32_t key = uint32_t(step.args[0].whole);
    const bool on = step.args[1].on;
    // A key the model refuses is a mistake in the script, not a failed run, so the answer lists
    // the known keys. The name lookup further down relies on this check having passed.
    if (!c.model().set_failed(key, on))
        return c.usage(step, "'" + step.words[1] + "' is not a failure key the host knows (" + failure_key_list() + ")");
    c.out() << "failure " << key << " (" << find_failure_key(key)->name << ") " << (on ? "on" : "off")
            << ": elements take it up at the next update\n";
    return 0;
}
// Goes through the context's virtual method, so one table row serves gauge and panel scripts, each
// running frames in its own way.
int frames(ScriptContext& c, const ScriptStep& step) { return c.frames(step, step.args[0].whole); }
int click(ScriptContext& c, const ScriptStep& step) {
    // Like frames, left to the context, which decides what the pixel position refers to.
    return c.click(step, int32_t(step.args[0].whole), int32_t(step.args[1].whole));
}

// --- Steps of gauge scripts ----------------------------------------------------

int load(ScriptContext& c, const ScriptStep& step) { return GaugeRun::of(c).load(step.words[1], step.words[2]); }
int setraw(ScriptContext& c, const ScriptStep& step) {
    c.model().set_raw(id_of(step), step.args[1].bytes);
    // Echoes the bytes as the script spelled them, while the model gets the parsed value.
    c.out() << "set " << id_of(step) << " = bytes " << step.words[2] << "\n";
    return 0;
}
int toggle_result(ScriptContext& c, const ScriptStep& step) {
    c.model().set_toggle_result(uint32_t(step.args[0].whole));
    // The model gets the unsigned word and the message shows the same 32 bits as signed, so a
    // result of 0xFFFFFFFF prints as -1.
    c.out() << "panel window toggles now return " << int_of(step.args[0]) << "\n";
    return 0;
}
int defer(ScriptContext& c, const ScriptStep& step) {
    const bool on = step.args[0].on;
    c.model().set_defer_events(on);
    c.out() << (on ? "events wait for the next frame\n" : "events are carried out at once\n");
    return 0;
}
// Its row asks only for the model, so prepare() takes no snapshot and complete() prints nothing:
// the step compares before and after itself. It also works with no gauge loaded; then just the new
// events are listed.
int apply_events(ScriptContext& c, const ScriptStep&) {
    GaugeRun& run = GaugeRun::of(c);
    const GaugeRun::Snapshot before = run.snapshot();
    const size_t count = run.model().apply_pending_events();
    c.out() << "carried out " << count << " waiting event(s)\n";
    run.print_changes(before);
    return 0;
}
int log(ScriptContext& c, const ScriptStep&) {
    GaugeRun& run = GaugeRun::of(c);
    c.out() << "log:\n";
    run.gauge().log().print(c.out());
    // Emptied once printed, so the next log step shows only what came after this one.
    run.gauge().log().clear();
    return 0;
}
int state(ScriptContext& c, const ScriptStep&) {
    GaugeRun::of(c).print_state();
    return 0;
}
int install(ScriptContext& c, const ScriptStep&) {
    GaugeRun& run = GaugeRun::of(c);
    c.out() << "install\n";
    // This step's row does not drive the gauge, so complete() would not look at `result`; the
    // failure has to be returned here. The same holds for query and kill.
    if (HostResult r = run.gauge().install(); !r) return c.fail(r.error);
    run.print_install();
    return 0;
}
int query(ScriptContext& c, const ScriptStep&) {
    c.out() << "query\n";
    if (HostResult r = GaugeRun::of(c).gauge().query(); !r) return c.fail(r.error);
    return 0;
}
int kill(ScriptContext& c, const ScriptStep& step) {
    GaugeInstance& gauge = GaugeRun::of(c).gauge();
    c.out() << "kill\n";
    // Killing a gauge that is not installed is reported as misuse of the step, and the module is
    // not called.
    if (!gauge.installed()) return c.usage(step, "the gauge is not installed");
    if (HostResult r = gauge.kill(); !r) return c.fail(r.error);
    return 0;
}
int expect_picture(ScriptContext& c, const ScriptStep& step) {
    GaugeRun& run = GaugeRun::of(c);
    const long long a = step.args[0].whole, b = step.args[1].whole;
    // The row only asks for a loaded gauge, so the step installs it itself: before that there are
    // no elements to look up. Whatever the install prints comes before the verdict.
    if (int s = run.ensure_installed()) return s;
    const ElementState* e = run.gauge().elements().element(size_t(a));
    // The null test covers an index with no element and has to come before the kind is read. Both
    // cases are usage errors; only a wrong picture fails the expectation.
    if (!e || e->kind != kElementIcon) return c.usage(step, "element " + step.words[1] + " is not an icon element");
    if (e->picture != uint32_t(b))
        return c.fail(step.where + ": expected element " + step.words[1] + " to show picture " + step.words[2] +
                      ", it shows " + std::to_string(e->picture));
    c.out() << "ok: element " << a << " shows picture " << b << "\n";
    return 0;
}

// Steps that drive the installed gauge: their gauge result is failed after
// what they changed is printed.
int initialize(ScriptContext& c, const ScriptStep&) {
    c.out() << "initialize\n";
    // A failed result still returns 0 here, so that complete() can first print what the routine
    // changed. The update, generate and draw steps do the same.
    GaugeRun::of(c).result = GaugeRun::of(c).gauge().initialize();
    return 0;
}
int update(ScriptContext& c, const ScriptStep&) {
    c.out() << "update\n";
    GaugeRun::of(c).result = GaugeRun::of(c).gauge().update();
    return 0;
}
int generate(ScriptContext& c, const ScriptStep& step) {
    // The phase is optional: a bare "generate" runs phase 0, "generate 2" runs phase 2.
    const long long phase = step.args.empty() ? 0 : step.args[0].whole;
    c.out() << "generate " << phase << "\n";
    GaugeRun::of(c).result = GaugeRun::of(c).gauge().generate(uint32_t(phase));
    return 0;
}
int draw(ScriptContext& c, const ScriptStep&) {
    c.out() << "draw\n";
    GaugeRun::of(c).result = GaugeRun::of(c).gauge().draw();
    return 0;
}

using S = StepFor;
using N = Needs;

// Every step of a gauge script, and those a panel script takes too, in the
// order the usage lists them.
const StepRow kScriptSteps[] = {
    {"load", "<module> <gauge>", S::gauge, N::nothing, 2, 2, load, {}, true, false},
    {"set", "<id> <double>", S::either, N::model, 2, 2, set, {&kVariableArg, &kValueArg}},
    {"seti", "<id> <int>", S::either, N::model, 2, 2, seti, {&kVariableArg, &kInt32Arg}},
    {"setraw", "<id> <hex 8 bytes>", S::gauge, N::model, 2, 2, setraw, {&kVariableArg, &kBytesArg}},
    {"install", "", S::gauge, N::subject, 0, 0, install},
    {"initialize", "", S::gauge, N::drives, 0, 0, initialize},
    {"update", "", S::gauge, N::drives, 0, 0, update},
    {"generate", "[phase]", S::gauge, N::drives, 0, 1, generate, {&kPhaseArg}},
    {"draw", "", S::gauge, N::drives, 0, 0, draw},
    {"query", "", S::gauge, N::subject, 0, 0, query},
    {"frames", "<n>", S::either, N::drives, 1, 1, frames, {&kFrameCountArg}},
    {"kill", "", S::gauge, N::subject, 0, 0, kill},
    {"click", "<x> <y>", S::either, N::drives, 2, 2, click, {&kPixelArg, &kPixelArg}},
    {"state", "", S::gauge, N::subject, 0, 0, state},
    {"log", "", S::gauge, N::subject, 0, 0, log},
    {"toggle-result", "<n>", S::gauge, N::model, 1, 1, toggle_result, {&kInt32Arg}},
    {"defer", "on|off", S::gauge, N::model, 1, 1, defer, {&kOnOffArg}},
    {"apply-events", "", S::gauge, N::model, 0, 0, apply_events},
    {"fail", "<key> on|off", S::either, N::model, 2, 2, fail, {&kFailureKeyArg, &kOnOffArg}},
    {"expect", "<id> <double>", S::either, N::model, 2, 2, expect, {&kVariableArg, &kValueArg}},
    {"expect-int", "<id> <int>", S::either, N::model, 2, 2, expect_int, {&kVariableArg, &kInt32Arg}},
    {"expect-picture", "<element> <k>", S::gauge, N::subject, 2, 2, expect_picture, {&kElementArg, &kPictureArg}},
    {"echo", "<text>", S::either, N::nothing, 0, 1, echo, {}, false, true, true},
};

const StepTables& gauge_tables() {
    // Built on the first call and kept for the life of the process, so the returned reference
    // stays valid.
    static const StepTables tables{step_table(kScriptSteps)};
    return tables;
}

// Carries a command line or script mistake from the reading helpers up to the public functions,
// which catch it; none leaves this namespace block's callers as an exception.
struct UsageError {
    std::string message;
};

// Reads the whole text or throws; a list read only in part is never returned.
std::vector<ScriptStep> steps_from_text(const std::string& text, const std::string& file, const StepTables& tables) {
    std::vector<ScriptStep> steps;
    std::string error;
    if (!read_script(text, file, Subject::gauge, tables, steps, error)) throw UsageError{error};
    return steps;
}

std::vector<ScriptStep> steps_from_script(const std::string& file, const StepTables& tables) {
    std::string text, why;
    // `why` completes the sentence that starts with "it", so its wording has to begin with a verb.
    if (!read_text_file(file, text, why)) throw UsageError{file + ": cannot read the script: it " + why};
    return steps_from_text(text, file, tables);
}

}  // namespace

StepTable script_step_table() { return step_table(kScriptSteps); }

std::vector<std::string> script_step_forms() { return step_forms(gauge_tables(), Subject::gauge); }

const char* script_usage() {
    // Static because the caller gets a pointer into the string. The list of steps comes from the
    // table, so a new row shows up in the usage without an edit here.
    static const std::string text =
        "usage: panelhost run <module> <gauge name> [steps...]\n"
        "       panelhost run <module> <gauge name> --script <file>\n"
        "       panelhost --script <file>   (the script starts with: load <module> <gauge name>)\n"
        "a gauge name of - picks the module's first gauge; one ending in * the one whose name starts with the rest\n"
        "any command may start with --timeout <seconds>: the limit of one call into module code (5 s)\n"
        "and with --symbols <file or folder>: the symbols file that names a fault's function and source line\n"
        "(else <module>.lines beside the module)\n" +
        steps_usage("steps:", script_step_forms());
    return text.c_str();
}

// Only reads the script: no GaugeRun is made and no step runs. An empty string means that no
// mistake was found.
std::string script_text_error(const std::string& text, const std::string& file) {
    try {
        steps_from_text(text, file, gauge_tables());
        return {};
    } catch (const UsageError& e) {
        return e.message;
    }
}

// Checks for the two words run_script_command() tells apart; it reads args[0] without a size
// check, so the list must not be empty.
bool is_script_command(const std::string& word) { return word == "run" || word == "--script"; }

int run_script_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    return run_script_command(args, out, err, gauge_tables());
}

int run_script_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const StepTables& tables) {
    try {
        // Made before the script is read, but it holds no gauge until a load, so a usage error
        // leaves nothing to unload.
        GaugeRun run(out, err);
        if (args[0] == "--script") {
            if (args.size() != 2) throw UsageError{"--script takes one file"};
            // This form loads nothing itself: the script's own load step names the module and the
            // gauge.
            return run_script(run, steps_from_script(args[1], tables));
        }
        if (args.size() < 3) throw UsageError{"run needs a module and a gauge name"};
        std::vector<ScriptStep> steps;
        // The size is tested first, as args[3] exists only when something follows the gauge name.
        // A script file excludes further steps, hence exactly five words: run, module, gauge,
        // --script and the file.
        if (args.size() > 3 && args[3] == "--script") {
            if (args.size() != 5) throw UsageError{"--script takes one file and nothing after it"};
            // Steps start at index 3, after "run", the module and the gauge name: in "run a.gau -
            // update" that is "update".
            steps = steps_from_script(args[4], tables);
        } else if (std::string error; !read_script_words(args, 3, Subject::gauge, tables, steps, error)) {
            throw UsageError{error};
        }
        // Loading waits until the steps have been read, so a misspelt step is reported without
        // running module code. A failed load returns its own status and no step runs.
        if (int status = run.load(args[1], args[2])) return status;
        return run_script(run, steps);
    } catch (const UsageError& e) {
        err << "error: " << e.message << "\n" << script_usage();
        // Usage errors caught here end with status 2, after the message and the full usage text;
        // failures of the load or of a step return their own status instead.
        return 2;
    }
}

}  // namespace panelhost
