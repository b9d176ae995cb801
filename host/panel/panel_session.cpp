#include "panel_session.h"

#include <windows.h>

#include <iterator>
#include <memory>
#include <sstream>

#include "module_files.h"
#include "step_args.h"
#include "text.h"
#include "text_lines.h"

namespace panelhost {

namespace {

struct Step {
    std::vector<std::string> words;
    std::string where;           // "session.txt:3"
    std::vector<ArgValue> args;  // words[1]... as the step's row reads them
};

struct Usage {
    std::string message;
};

// A line's words (tokenize_line); an empty list for a line that cannot be
// split, with the reason in `why`.
std::vector<std::string> line_words(const std::string& line, std::string& why) {
    std::vector<LineToken> tokens;
    std::vector<std::string> words;
    if (!tokenize_line(line, tokens, why)) return words;
    for (LineToken& t : tokens) words.push_back(std::move(t.text));
    return words;
}

// A word in quotes if it needs them to read back as one.
std::string quoted(const std::string& word) {
    return word.find_first_of(" \t#") == std::string::npos && !word.empty() ? word : "\"" + word + "\"";
}

class Runner;

struct PanelStepKind {
    const char* name;
    const char* args;
    size_t min_args, max_args;
    int (Runner::*run)(const Step& step);
    const StepArg* kinds[3];  // what each argument is; none: a word
};

class Runner {
public:
    Runner(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
    ~Runner() {
        if (panel_) panel_->unload();
    }

    int run(const std::vector<Step>& steps);

    int panel(const Step& step) {
        if (panel_) return usage(step, "the script has one panel step, its first");
        std::vector<std::string> dirs;
        if (step.words.size() > 2) dirs.push_back(step.words[2]);
        dirs.push_back(default_module_dir());
        PanelLayout layout;
        std::string error;
        if (!read_panel_layout(step.words[1], dirs, layout, error)) return fail(error);
        panel_ = Panel::open(layout, &error);
        if (!panel_) return fail(error);
        out_ << "panel " << layout.file << ": " << panel_->gauges().size() << " gauges, " << panel_->width() << " x "
             << panel_->height() << "\n";
        return 0;
    }
    int set(const Step& step) {
        panel_->model().set_double(uint32_t(step.args[0].whole), step.args[1].number);
        return 0;
    }
    int seti(const Step& step) {
        panel_->model().set_int(uint32_t(step.args[0].whole), int32_t(uint32_t(step.args[1].whole)));
        return 0;
    }
    int frames(const Step& step) {
        const long long n = step.args[0].whole;
        for (long long i = 0; i < n; ++i)
            if (HostResult r = panel_->frame(); !r) return fail(step.where + ": frame " + std::to_string(i + 1) + ": " + r.error);
        return 0;
    }
    int click(const Step& step) {
        const int32_t x = int32_t(step.args[0].whole), y = int32_t(step.args[1].whole);
        ClickOutcome outcome;
        size_t which = 0;
        const size_t events = panel_->model().events().size();
        out_ << "click (" << x << ", " << y << "): ";
        if (!panel_->click(x, y, &outcome, &which)) {
            out_ << "reaches no click box\n";
            return 0;
        }
        const PanelGauge& g = panel_->gauges()[which];
        out_ << g.entry.module << " row " << *outcome.row << ", result " << outcome.result << "\n";
        for (size_t i = events; i < panel_->model().events().size(); ++i) {
            const SimModel::Event& e = panel_->model().events()[i];
            out_ << "  event " << e.id << (event_name(e.id).empty() ? "" : " (" + event_name(e.id) + ")") << ": "
                 << e.effect << "\n";
        }
        return outcome.status ? 0 : fail(step.where + ": " + outcome.status.error);
    }
    int night(const Step& step) {
        panel_->set_night(step.args[0].on);
        return 0;
    }
    int reload(const Step& step) {
        const PanelGauge* g = gauge(step.words[1]);
        if (!g) return usage(step, "no gauge of the panel is of module '" + step.words[1] + "'");
        int status = 0;
        for (const ReloadOutcome& o : panel_->reload(g->entry.module_path)) {
            out_ << "reload " << step.words[1] << ": " << (o.error.empty() ? "running again" : "failed") << "\n";
            if (!o.unload_error.empty()) status = fail(step.where + ": " + o.unload_error);
            if (!o.error.empty()) status = fail(step.where + ": " + o.error);
        }
        return status;
    }
    int expect(const Step& step) {
        const uint32_t id = uint32_t(step.args[0].whole);
        const double v = step.args[1].number;
        const double got = panel_->model().get_double(id);
        if (got != v)
            return fail(step.where + ": expected variable " + std::to_string(id) + " = " + number_text(v) + ", got " +
                        number_text(got));
        out_ << "ok: " << id << " = " << number_text(v) << "\n";
        return 0;
    }
    int expect_int(const Step& step) {
        const uint32_t id = uint32_t(step.args[0].whole);
        const int32_t v = int32_t(uint32_t(step.args[1].whole));
        const int32_t got = panel_->model().get_int(id);
        if (got != v)
            return fail(step.where + ": expected variable " + std::to_string(id) + " = int " + std::to_string(v) +
                        ", got " + std::to_string(got));
        out_ << "ok: " << id << " = int " << v << "\n";
        return 0;
    }
    int expect_picture(const Step& step) {
        const PanelGauge* g = gauge(step.words[1]);
        const long long element = step.args[1].whole, picture = step.args[2].whole;
        if (!g) return usage(step, "no gauge of the panel is of module '" + step.words[1] + "'");
        if (!g->gauge) return fail(step.where + ": " + step.words[1] + " is shown failed: " + g->failure);
        const ElementState* e = g->gauge->elements().element(size_t(element));
        if (!e || e->kind != kElementIcon)
            return fail(step.where + ": " + step.words[1] + " element " + step.words[2] + " is not an icon element");
        if (e->picture != uint64_t(picture))
            return fail(step.where + ": expected " + step.words[1] + " element " + step.words[2] + " to show picture " +
                        step.words[3] + ", it shows " + std::to_string(e->picture));
        out_ << "ok: " << step.words[1] << " element " << element << " shows picture " << picture << "\n";
        return 0;
    }
    int echo(const Step& step) {
        for (size_t i = 1; i < step.words.size(); ++i) out_ << (i > 1 ? " " : "") << step.words[i];
        out_ << "\n";
        return 0;
    }

private:
    int fail(const std::string& message) {
        out_.flush();
        err_ << "error: " << message << "\n";
        return 1;
    }
    int usage(const Step& step, const std::string& message) {
        err_ << "error: " << step.where << ": " << step.words[0] << ": " << message << "\n";
        return 2;
    }
    // The panel's gauge of a module file, named as the layout names it.
    const PanelGauge* gauge(const std::string& module) const {
        for (const PanelGauge& g : panel_->gauges())
            if (g.entry.module == module) return &g;
        return nullptr;
    }

    std::ostream& out_;
    std::ostream& err_;
    std::unique_ptr<Panel> panel_;
};

// Every step a panel script may take, in the order the usage lists them.
const PanelStepKind kPanelSteps[] = {
    {"panel", "<layout> [<modules folder>]", 1, 2, &Runner::panel, {}},
    {"set", "<id> <double>", 2, 2, &Runner::set, {&kVariableArg, &kValueArg}},
    {"seti", "<id> <int>", 2, 2, &Runner::seti, {&kVariableArg, &kInt32Arg}},
    {"frames", "<n>", 1, 1, &Runner::frames, {&kFrameCountArg}},
    {"click", "<x> <y>", 2, 2, &Runner::click, {&kPixelArg, &kPixelArg}},
    {"night", "on|off", 1, 1, &Runner::night, {&kOnOffArg}},
    {"reload", "<module>", 1, 1, &Runner::reload, {}},
    {"expect", "<id> <double>", 2, 2, &Runner::expect, {&kVariableArg, &kValueArg}},
    {"expect-int", "<id> <int>", 2, 2, &Runner::expect_int, {&kVariableArg, &kInt32Arg}},
    {"expect-picture", "<module> <element> <k>", 3, 3, &Runner::expect_picture, {&kWordArg, &kElementArg, &kPictureArg}},
    {"echo", "<text>", 0, 64, &Runner::echo, {}},
};

const PanelStepKind* find_panel_step(const std::string& name) {
    for (const PanelStepKind& k : kPanelSteps)
        if (name == k.name) return &k;
    return nullptr;
}

int Runner::run(const std::vector<Step>& steps) {
    for (const Step& step : steps) {
        const PanelStepKind& kind = *find_panel_step(step.words[0]);
        if (!panel_ && kind.run != &Runner::panel && kind.run != &Runner::echo)
            return usage(step, "the panel is not open yet (the script starts with panel <layout>)");
        if (const int status = (this->*kind.run)(step)) return status;
    }
    if (!panel_) return fail("the script opens no panel");
    int status = 0;
    for (const std::string& f : panel_->unload()) status = fail(f);
    panel_.reset();
    if (!status) out_ << "panel script: " << steps.size() << " steps ran, every expectation held\n";
    return status;
}

std::vector<Step> read_steps(const std::string& text, const std::string& file) {
    std::vector<TextLine> lines;
    std::string error;
    if (!split_text_lines(text, file, lines, error)) throw Usage{error};
    std::vector<Step> steps;
    for (const TextLine& line : lines) {
        const std::string where = file + ":" + std::to_string(line.number);
        std::string why;
        std::vector<std::string> words = line_words(line.text, why);
        if (!why.empty()) throw Usage{where + ": " + why};
        if (words.empty()) continue;
        const PanelStepKind* kind = find_panel_step(words[0]);
        if (!kind) throw Usage{where + ": unknown panel step '" + words[0] + "'"};
        const size_t count = words.size() - 1;
        if (count < kind->min_args || count > kind->max_args)
            throw Usage{where + ": step '" + words[0] + "' takes " + std::string(*kind->args ? kind->args : "nothing") +
                        ", got " + std::to_string(count) + " argument(s)"};
        Step step{std::move(words), where, {}};
        if (!read_step_args(kind->kinds, std::size(kind->kinds), step.words, step.args, why))
            throw Usage{where + ": " + step.words[0] + ": " + why};
        steps.push_back(std::move(step));
    }
    if (steps.empty()) throw Usage{file + ": the script has no steps"};
    return steps;
}

// A script file's text, read by the host's one text-file reader.
std::string script_text(const std::string& file) {
    std::string text, why;
    if (!read_text_file(file, text, why)) throw Usage{file + ": cannot read the script: it " + why};
    return text;
}

}  // namespace

std::vector<std::string> panel_step_forms() {
    std::vector<std::string> forms;
    for (const PanelStepKind& k : kPanelSteps) forms.push_back(std::string(k.name) + (*k.args ? " " : "") + k.args);
    return forms;
}

const char* panel_script_usage() {
    static const std::string text = [] {
        std::string usage = "       panelhost --script <file>   (a panel script: its first step is panel <layout>)\n"
                            "panel steps:";
        for (const std::string& form : panel_step_forms()) usage += " " + form + " |";
        usage.pop_back();
        usage.pop_back();
        return usage + "\n";
    }();
    return text.c_str();
}

bool is_panel_script(const std::string& file) {
    std::string text, why, error;
    std::vector<TextLine> lines;
    if (!read_text_file(file, text, why) || !split_text_lines(text, file, lines, error)) return false;
    for (const TextLine& line : lines) {
        std::string unsplit;
        const std::vector<std::string> words = line_words(line.text, unsplit);
        if (!words.empty()) return words[0] == "panel";
        if (!unsplit.empty()) return false;
    }
    return false;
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
        Runner runner(out, err);
        return runner.run(read_steps(script_text(file), file));
    } catch (const Usage& u) {
        err << "error: " << u.message << "\n" << panel_script_usage();
        return 2;
    }
}

// --- Recording -------------------------------------------------------------------

std::string SessionRecorder::set_line(const Panel& panel, uint32_t id) const {
    const SimModel& m = panel.model();
    if (m.type(id) == VarType::Integer) return "seti " + std::to_string(id) + " " + std::to_string(m.get_int(id));
    return "set " + std::to_string(id) + " " + number_text(m.get_double(id));
}

void SessionRecorder::begin(const Panel& panel, const std::string& layout, const std::string& modules) {
    lines_.push_back("# a live session on " + layout + ", recorded by panelhost live --record");
    lines_.push_back("panel " + quoted(layout) + (modules.empty() ? "" : " " + quoted(modules)));
    start_ = panel.model().variables();
    for (const auto& [id, raw] : start_) {
        const std::string name = variable_name(id);
        lines_.push_back(set_line(panel, id) + (name.empty() ? "" : "   # " + name));
    }
    if (panel.night()) lines_.push_back("night on");
}

void SessionRecorder::step(const std::string& line) {
    if (frames_) lines_.push_back("frames " + std::to_string(frames_));
    frames_ = 0;
    lines_.push_back(line);
}

void SessionRecorder::click(int32_t x, int32_t y) { step("click " + std::to_string(x) + " " + std::to_string(y)); }

void SessionRecorder::variable(const Panel& panel, uint32_t id) {
    touched_.insert(id);
    step(set_line(panel, id));
}

void SessionRecorder::night(bool on) { step(on ? "night on" : "night off"); }

void SessionRecorder::reload(const std::string& module) { step("reload " + quoted(module)); }

bool SessionRecorder::finish(const Panel& panel, const std::string& file, std::string& why) {
    std::vector<std::string> lines = lines_;
    if (frames_) lines.push_back("frames " + std::to_string(frames_));
    lines.push_back("# what the session ended with");
    const SimModel& m = panel.model();
    for (const auto& [id, raw] : m.variables()) {
        const auto was = start_.find(id);
        if (was != start_.end() && was->second == raw && !touched_.count(id)) continue;
        std::string line = set_line(panel, id);
        line.replace(0, line.find(' '), m.type(id) == VarType::Integer ? "expect-int" : "expect");
        const std::string name = variable_name(id);
        lines.push_back(line + (name.empty() ? "" : "   # " + name));
    }
    for (const PanelGauge& g : panel.gauges()) {
        if (!g.gauge) {
            lines.push_back("# " + g.entry.module + " was shown failed: " + g.failure);
            continue;
        }
        for (const ElementState& e : g.gauge->elements())
            if (e.kind == kElementIcon)
                lines.push_back("expect-picture " + quoted(g.entry.module) + " " + std::to_string(e.index) + " " +
                                std::to_string(e.picture));
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // Written aside and moved in place, so that a reader never sees half a file.
    const std::string aside = file + ".part";
    HANDLE h = CreateFileW(wide_path(aside).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    DWORD written = 0;
    const bool wrote = h != INVALID_HANDLE_VALUE && WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) &&
                       written == text.size();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!wrote || !MoveFileExW(wide_path(aside).c_str(), wide_path(file).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        why = "cannot write " + file + " (error " + std::to_string(GetLastError()) + ")";
        DeleteFileW(wide_path(aside).c_str());
        return false;
    }
    return true;
}

}  // namespace panelhost
