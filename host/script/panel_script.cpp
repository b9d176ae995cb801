#include "panel_script.h"

#include "module_files.h"

#include <windows.h>

#include <iterator>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "element_failure.h"
#include "failures.h"
#include "gauge_instance.h"
#include "step_args.h"
#include "text.h"
#include "text_lines.h"

namespace panelhost {

namespace {

struct Step {
    std::vector<std::string> words;
    std::string where;          // "argument 4" or "script.txt:3", for messages
    std::vector<ArgValue> args;  // words[1]... as the step's row reads them
};

struct UsageError {
    std::string message;
};

// A bare module name is also looked for in the modules folder next to the
// program's own folder (build/host/panelhost.exe -> build/modules).
std::string resolve_module(const std::string& given) {
    const std::string found = find_module_file(given, {default_module_dir()});
    return found.empty() ? given : found;
}

std::vector<std::string> split_words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

class Runner;

// What a step needs before its own work: nothing, a loaded gauge, or an
// installed one that it drives (the events it sent and the elements it
// changed are printed after it).
enum class Needs { Nothing, Gauge, Drives };

struct StepKind {
    const char* name;
    const char* args;  // as the usage text and the README show them
    int min_args, max_args;
    bool listed;       // in the usage's list of steps (load has a line of its own)
    Needs needs;
    int (Runner::*run)(const Step& step, HostResult& result);
    const StepArg* kinds[2];  // what each argument is; none: a word
};

const StepKind* find_step(const std::string& name);

class Runner {
public:
    Runner(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}

    // 0 ok, 1 a step failed, 2 bad usage
    int run(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            const int status = run_step(step);
            if (status) return status;
        }
        if (gauge_ && gauge_->installed()) {
            if (HostResult r = gauge_->kill(); !r) return fail(r.error);
        }
        return unload();
    }

    int load(const std::string& module, const std::string& gauge_name) {
        if (int status = unload()) return status;
        std::string error;
        // "-" stands for the module's first gauge.
        gauge_ = GaugeInstance::load(resolve_module(module), gauge_name == "-" ? "" : gauge_name,
                                     model_, &error);
        if (!gauge_) return fail(error);
        out_ << "loaded " << gauge_->file() << ": gauge \"" << gauge_->header()->name << "\", "
             << gauge_->header()->width_mm << " mm wide\n";
        log_mark_ = gauge_->log().entries().size();
        return 0;
    }

private:
    // Module deinit and unloading: a failure there is the module's too.
    int unload() {
        if (!gauge_) return 0;
        const HostResult r = gauge_->unload();
        gauge_.reset();
        return r ? 0 : fail(r.error);
    }

    int fail(const std::string& message) {
        err_ << "error: " << message << "\n";
        out_.flush();
        return 1;
    }
    int usage(const Step& step, const std::string& message) {
        err_ << "error: " << step.where << ": " << step.words[0] << ": " << message << "\n";
        return 2;
    }

    bool need_gauge(const Step& step, int& status) {
        if (gauge_) return true;
        status = usage(step, "no module is loaded (use load <module> <gauge> first)");
        return false;
    }

    int ensure_installed() {
        if (gauge_->installed()) return 0;
        out_ << "install (automatic)\n";
        if (HostResult r = gauge_->ensure_installed(); !r) return fail(r.error);
        print_install();
        return 0;
    }

    void print_install() {
        for (const ElementState& e : gauge_->elements()) {
            out_ << "  element " << e.index << ": " << std::string(e.depth * 2, ' ')
                 << element_kind_name(e.kind);
            if (e.kind != kElementString) out_ << " bitmap " << e.element->resource;
            if (const Bitmap* b = e.bitmap()) out_ << " (" << b->width << " x " << b->height << ")";
            if (e.kind == kElementIcon) out_ << ", " << e.picture_count << " pictures";
            out_ << " at (" << e.element->x << ", " << e.element->y << ")\n";
        }
        const MouseListState& m = gauge_->mouse();
        if (m.installed) {
            size_t boxes = 0;
            for (const MouseRect& r : m.rows) boxes += r.kind == kMouseChild;
            out_ << "  mouse list: " << m.rows.size() << " rows, " << boxes << " click box(es), size "
                 << m.size.width << " x " << m.size.height << ", clicks "
                 << (m.registered ? "on" : "off") << "\n";
        }
    }

    std::string element_line(const ElementState& e) const {
        std::ostringstream line;
        line << "element " << e.index << " " << element_kind_name(e.kind);
        switch (e.kind) {
        case kElementIcon:
            line << ": picture " << e.picture << " of " << e.picture_count << " (value "
                 << number_text(e.icon_value) << (e.picture_in_range ? "" : ", out of range") << ")";
            break;
        case kElementNeedle:
            line << ": value " << number_text(e.needle_value) << ", point (" << number_text(e.placement.x) << ", "
                 << number_text(e.placement.y) << "), angle " << number_text(e.angle) << " deg (target "
                 << number_text(normalise_degrees(e.target_sweep)) << ")";
            break;
        case kElementString:
            line << ": text \"" << e.text << "\" (result " << number_text(e.string_result) << ")";
            break;
        default:
            line << " bitmap " << e.element->resource;
            break;
        }
        if (e.failure_key) line << "; " << failure_text(e.failure_key, e.failure_action);
        return line.str();
    }

    void print_state() {
        out_ << "state:\n  variables:";
        if (model_.variables().empty()) out_ << " none set";
        out_ << "\n";
        for (const auto& [id, raw] : model_.variables()) {
            const std::string name = variable_name(id);
            char bytes[24];
            std::snprintf(bytes, sizeof bytes, "%016llX", (unsigned long long)raw);
            out_ << "    " << id << (name.empty() ? "" : " " + name) << ": int " << model_.get_int(id)
                 << ", double " << number_text(model_.get_double(id)) << " (bytes 0x" << bytes << ")\n";
        }
        out_ << "  failed:";
        if (model_.failed_keys().empty()) out_ << " nothing";
        for (const uint32_t key : model_.failed_keys()) out_ << " " << key << " (" << find_failure_key(key)->name << ")";
        out_ << "\n";
        if (!gauge_) return;
        out_ << "  elements:" << (gauge_->elements().empty() ? " not installed" : "") << "\n";
        for (const ElementState& e : gauge_->elements()) out_ << "    " << element_line(e) << "\n";
        const MouseListState& m = gauge_->mouse();
        out_ << "  mouse list: "
             << (!m.installed ? "not installed" : m.registered ? "clicks on" : "clicks off") << "\n";
        if (model_.pending_events()) out_ << "  events waiting: " << model_.pending_events() << "\n";
    }

    // What a step changed: new events and element states.
    struct Snapshot {
        size_t events;
        std::vector<std::string> lines;
    };
    Snapshot snapshot() const {
        Snapshot s{model_.events().size(), {}};
        if (gauge_)
            for (const ElementState& e : gauge_->elements()) s.lines.push_back(element_line(e));
        return s;
    }
    void print_changes(const Snapshot& before) {
        for (size_t i = before.events; i < model_.events().size(); ++i) {
            const SimModel::Event& e = model_.events()[i];
            const std::string name = event_name(e.id);
            out_ << "  event " << e.id << (name.empty() ? "" : " (" + name + ")") << " sent: "
                 << e.effect << "\n";
        }
        if (!gauge_) return;
        const Snapshot after = snapshot();
        for (size_t i = 0; i < after.lines.size(); ++i)
            if (i >= before.lines.size() || before.lines[i] != after.lines[i])
                out_ << "  now " << after.lines[i] << "\n";
    }

    // Runs one step: what its row needs first, then its own work.
    int run_step(const Step& step) {
        const StepKind& kind = *find_step(step.words[0]);
        int status = 0;
        if (kind.needs != Needs::Nothing && !need_gauge(step, status)) return status;
        HostResult result;
        if (kind.needs != Needs::Drives) return (this->*kind.run)(step, result);
        if (int s = ensure_installed()) return s;
        const Snapshot before = snapshot();
        if (int s = (this->*kind.run)(step, result)) return s;
        print_changes(before);
        if (!result) return fail(result.error);
        return 0;
    }

public:
    // --- The steps ---------------------------------------------------------------
    // Each takes the step and, for one that drives the installed gauge, the
    // gauge's result; returns 0 or the exit status it ends the run with.

    int echo(const Step& step, HostResult&) {
        out_ << (step.words.size() > 1 ? step.words[1] : "") << "\n";
        return 0;
    }
    int load_step(const Step& step, HostResult&) { return load(step.words[1], step.words[2]); }
    int set(const Step& step, HostResult&) {
        const uint32_t id = uint32_t(step.args[0].whole);
        const double d = step.args[1].number;
        model_.set_double(id, d);
        out_ << "set " << id << " = " << number_text(d) << "\n";
        return 0;
    }
    int seti(const Step& step, HostResult&) {
        const uint32_t id = uint32_t(step.args[0].whole);
        const int32_t b = int32_t(uint32_t(step.args[1].whole));
        model_.set_int(id, b);
        out_ << "set " << id << " = int " << b << "\n";
        return 0;
    }
    int setraw(const Step& step, HostResult&) {
        const uint32_t id = uint32_t(step.args[0].whole);
        model_.set_raw(id, step.args[1].bytes);
        out_ << "set " << id << " = bytes " << step.words[2] << "\n";
        return 0;
    }
    int expect(const Step& step, HostResult&) {
        const uint32_t id = uint32_t(step.args[0].whole);
        const double d = step.args[1].number;
        if (model_.get_double(id) != d)
            return fail(step.where + ": expected variable " + std::to_string(id) + " = " + number_text(d) + ", got " +
                        number_text(model_.get_double(id)));
        out_ << "ok: " << id << " = " << number_text(d) << "\n";
        return 0;
    }
    int expect_int(const Step& step, HostResult&) {
        const uint32_t id = uint32_t(step.args[0].whole);
        const int32_t b = int32_t(uint32_t(step.args[1].whole));
        if (model_.get_int(id) != b)
            return fail(step.where + ": expected variable " + std::to_string(id) + " = int " + std::to_string(b) +
                        ", got " + std::to_string(model_.get_int(id)));
        out_ << "ok: " << id << " = int " << b << "\n";
        return 0;
    }
    int toggle_result(const Step& step, HostResult&) {
        const long long a = step.args[0].whole;
        model_.set_toggle_result(uint32_t(a));
        out_ << "panel window toggles now return " << int32_t(uint32_t(a)) << "\n";
        return 0;
    }
    int defer(const Step& step, HostResult&) {
        const bool on = step.args[0].on;
        model_.set_defer_events(on);
        out_ << (on ? "events wait for the next frame\n" : "events are carried out at once\n");
        return 0;
    }
    int fail_step(const Step& step, HostResult&) {
        const uint32_t key = uint32_t(step.args[0].whole);
        const bool on = step.args[1].on;
        if (!model_.set_failed(key, on))
            return usage(step, "'" + step.words[1] + "' is not a failure key the host knows (" + failure_key_list() +
                                   ")");
        out_ << "failure " << key << " (" << find_failure_key(key)->name << ") " << (on ? "on" : "off")
             << ": elements take it up at the next update\n";
        return 0;
    }
    int apply_events(const Step&, HostResult&) {
        const Snapshot before = snapshot();
        const size_t count = model_.apply_pending_events();
        out_ << "carried out " << count << " waiting event(s)\n";
        print_changes(before);
        return 0;
    }
    int log(const Step&, HostResult&) {
        out_ << "log:\n";
        gauge_->log().print(out_);
        gauge_->log().clear();
        return 0;
    }
    int state(const Step&, HostResult&) {
        print_state();
        return 0;
    }
    int install(const Step&, HostResult&) {
        out_ << "install\n";
        if (HostResult r = gauge_->install(); !r) return fail(r.error);
        print_install();
        return 0;
    }
    int query(const Step&, HostResult&) {
        out_ << "query\n";
        if (HostResult r = gauge_->query(); !r) return fail(r.error);
        return 0;
    }
    int kill(const Step& step, HostResult&) {
        out_ << "kill\n";
        if (!gauge_->installed()) return usage(step, "the gauge is not installed");
        if (HostResult r = gauge_->kill(); !r) return fail(r.error);
        return 0;
    }
    int expect_picture(const Step& step, HostResult&) {
        const long long a = step.args[0].whole, b = step.args[1].whole;
        if (int s = ensure_installed()) return s;
        const ElementState* e = gauge_->elements().element(size_t(a));
        if (!e || e->kind != kElementIcon) return usage(step, "element " + step.words[1] + " is not an icon element");
        if (e->picture != uint32_t(b))
            return fail(step.where + ": expected element " + step.words[1] + " to show picture " + step.words[2] +
                        ", it shows " + std::to_string(e->picture));
        out_ << "ok: element " << a << " shows picture " << b << "\n";
        return 0;
    }

    // Steps that drive the installed gauge.
    int initialize(const Step&, HostResult& result) {
        out_ << "initialize\n";
        result = gauge_->initialize();
        return 0;
    }
    int update(const Step&, HostResult& result) {
        out_ << "update\n";
        result = gauge_->update();
        return 0;
    }
    int generate(const Step& step, HostResult& result) {
        const long long phase = step.args.empty() ? 0 : step.args[0].whole;
        out_ << "generate " << phase << "\n";
        result = gauge_->generate(uint32_t(phase));
        return 0;
    }
    int draw(const Step&, HostResult& result) {
        out_ << "draw\n";
        result = gauge_->draw();
        return 0;
    }
    int frames(const Step& step, HostResult& result) {
        const long long n = step.args[0].whole;
        out_ << "frames " << n << "\n";
        for (long long i = 0; i < n && result; ++i) result = gauge_->frame();
        return 0;
    }
    int click(const Step& step, HostResult& result) {
        const long long x = step.args[0].whole, y = step.args[1].whole;
        const ClickOutcome click = gauge_->click(int32_t(x), int32_t(y));
        out_ << "click (" << x << ", " << y << "): ";
        if (click.reached)
            out_ << "mouse list row " << *click.row << " handler returned " << click.result << "\n";
        else if (click.row)
            out_ << "mouse list row " << *click.row << " has no handler\n";
        else
            out_ << (gauge_->mouse().registered ? "outside every click box, nothing reached\n"
                                                : "clicks are off, nothing reached\n");
        result = click.status;
        return 0;
    }

private:
    std::ostream& out_;
    std::ostream& err_;
    SimModel model_;
    std::unique_ptr<GaugeInstance> gauge_;
    size_t log_mark_ = 0;
};

// Every step a script may take, in the order the usage text lists them.
#define STEP(name, args, min_args, max_args, needs, run, ...) \
    StepKind { name, args, min_args, max_args, true, Needs::needs, &Runner::run, {__VA_ARGS__} }
const StepKind kSteps[] = {
    {"load", "<module> <gauge>", 2, 2, false, Needs::Nothing, &Runner::load_step, {}},
    STEP("set", "<id> <double>", 2, 2, Nothing, set, &kVariableArg, &kValueArg),
    STEP("seti", "<id> <int>", 2, 2, Nothing, seti, &kVariableArg, &kInt32Arg),
    STEP("setraw", "<id> <hex 8 bytes>", 2, 2, Nothing, setraw, &kVariableArg, &kBytesArg),
    STEP("install", "", 0, 0, Gauge, install),
    STEP("initialize", "", 0, 0, Drives, initialize),
    STEP("update", "", 0, 0, Drives, update),
    STEP("generate", "[phase]", 0, 1, Drives, generate, &kPhaseArg),
    STEP("draw", "", 0, 0, Drives, draw),
    STEP("query", "", 0, 0, Gauge, query),
    STEP("frames", "<n>", 1, 1, Drives, frames, &kFrameCountArg),
    STEP("kill", "", 0, 0, Gauge, kill),
    STEP("click", "<x> <y>", 2, 2, Drives, click, &kPixelArg, &kPixelArg),
    STEP("state", "", 0, 0, Gauge, state),
    STEP("log", "", 0, 0, Gauge, log),
    STEP("toggle-result", "<n>", 1, 1, Nothing, toggle_result, &kInt32Arg),
    STEP("defer", "on|off", 1, 1, Nothing, defer, &kOnOffArg),
    STEP("apply-events", "", 0, 0, Nothing, apply_events),
    STEP("fail", "<key> on|off", 2, 2, Nothing, fail_step, &kFailureKeyArg, &kOnOffArg),
    STEP("expect", "<id> <double>", 2, 2, Nothing, expect, &kVariableArg, &kValueArg),
    STEP("expect-int", "<id> <int>", 2, 2, Nothing, expect_int, &kVariableArg, &kInt32Arg),
    STEP("expect-picture", "<element> <k>", 2, 2, Gauge, expect_picture, &kElementArg, &kPictureArg),
    STEP("echo", "<text>", 0, 1, Nothing, echo),
};
#undef STEP

const StepKind* find_step(const std::string& name) {
    for (const StepKind& s : kSteps)
        if (name == s.name) return &s;
    return nullptr;
}

// A step's arguments read as its row says, or a usage error naming the step
// where it was given.
void read_args(const StepKind& kind, Step& step) {
    std::string why;
    if (!read_step_args(kind.kinds, std::size(kind.kinds), step.words, step.args, why))
        throw UsageError{step.where + ": " + step.words[0] + ": " + why};
}

// Steps from the rest of a command line: a step name takes the arguments it
// needs; generate takes a phase only if one follows.
std::vector<Step> steps_from_args(const std::vector<std::string>& args, size_t first) {
    std::vector<Step> steps;
    for (size_t i = first; i < args.size();) {
        const StepKind* syntax = find_step(args[i]);
        const std::string where = "argument " + std::to_string(i + 1);
        if (!syntax) throw UsageError{where + ": unknown step '" + args[i] + "'"};
        Step step{{args[i]}, where, {}};
        ++i;
        int taken = 0;
        while (taken < syntax->max_args && i < args.size()) {
            if (taken >= syntax->min_args) {
                long long ignored;
                if (!parse_integer(args[i], ignored)) break;
            }
            step.words.push_back(args[i++]);
            ++taken;
        }
        if (taken < syntax->min_args)
            throw UsageError{where + ": step '" + step.words[0] + "' needs " +
                             std::to_string(syntax->min_args) + " argument(s)"};
        read_args(*syntax, step);
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<Step> steps_from_text(const std::string& text, const std::string& file) {
    std::vector<TextLine> lines;
    std::string error;
    if (!split_text_lines(text, file, lines, error)) throw UsageError{error};
    std::vector<Step> steps;
    for (TextLine& text_line : lines) {
        std::string& line = text_line.text;
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::vector<std::string> words = split_words(line);
        if (words.empty()) continue;
        const std::string where = file + ":" + std::to_string(text_line.number);
        const StepKind* syntax = find_step(words[0]);
        if (!syntax) throw UsageError{where + ": unknown step '" + words[0] + "'"};
        if (words[0] == "echo") {
            const size_t at = line.find("echo") + 4;
            std::string text = line.substr(at);
            text.erase(0, text.find_first_not_of(" \t"));
            words = {"echo", text};
        }
        const int count = int(words.size()) - 1;
        if (words[0] != "echo" && (count < syntax->min_args || count > syntax->max_args))
            throw UsageError{where + ": step '" + words[0] + "' takes " +
                             (syntax->min_args == syntax->max_args
                                  ? std::to_string(syntax->min_args)
                                  : std::to_string(syntax->min_args) + " to " + std::to_string(syntax->max_args)) +
                             " argument(s), got " + std::to_string(count)};
        Step step{std::move(words), where, {}};
        read_args(*syntax, step);
        steps.push_back(std::move(step));
    }
    // Running nothing and saying all went well would hide a wrong file.
    if (steps.empty()) throw UsageError{file + ": the script has no steps"};
    return steps;
}

std::vector<Step> steps_from_script(const std::string& file) {
    std::string text, why;
    if (!read_text_file(file, text, why)) throw UsageError{file + ": cannot read the script: it " + why};
    return steps_from_text(text, file);
}

}  // namespace

std::vector<std::string> script_step_forms() {
    std::vector<std::string> forms;
    for (const StepKind& s : kSteps)
        if (s.listed) forms.push_back(std::string(s.name) + (*s.args ? " " : "") + s.args);
    return forms;
}

// The steps' list is wrapped as a terminal shows it, 88 columns at most.
const char* script_usage() {
    static const std::string text = [] {
        std::string usage =
            "usage: panelhost run <module> <gauge name> [steps...]\n"
            "       panelhost run <module> <gauge name> --script <file>\n"
            "       panelhost --script <file>   (the script starts with: load <module> <gauge name>)\n"
            "a gauge name of - picks the module's first gauge\n"
            "any command may start with --timeout <seconds>: the limit of one call into module code (5 s)\n";
        constexpr size_t kWidth = 88;
        const std::vector<std::string> forms = script_step_forms();
        std::string line = "steps:";
        for (size_t i = 0; i < forms.size(); ++i) {
            const std::string item = forms[i] + (i + 1 < forms.size() ? " |" : "");
            if (line.size() > 7 && line.size() + 1 + item.size() > kWidth) {
                usage += line + "\n";
                line = "      ";
            }
            line += " " + item;
        }
        return usage + line + "\n";
    }();
    return text.c_str();
}

std::string script_text_error(const std::string& text, const std::string& file) {
    try {
        steps_from_text(text, file);
        return {};
    } catch (const UsageError& e) {
        return e.message;
    }
}

bool is_script_command(const std::string& word) { return word == "run" || word == "--script"; }

int run_script_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        Runner runner(out, err);
        if (args[0] == "--script") {
            if (args.size() != 2) throw UsageError{"--script takes one file"};
            return runner.run(steps_from_script(args[1]));
        }
        if (args.size() < 3) throw UsageError{"run needs a module and a gauge name"};
        std::vector<Step> steps;
        if (args.size() > 3 && args[3] == "--script") {
            if (args.size() != 5) throw UsageError{"--script takes one file and nothing after it"};
            steps = steps_from_script(args[4]);
        } else {
            steps = steps_from_args(args, 3);
        }
        if (int status = runner.load(args[1], args[2])) return status;
        return runner.run(steps);
    } catch (const UsageError& e) {
        err << "error: " << e.message << "\n" << script_usage();
        return 2;
    }
}

}  // namespace panelhost
