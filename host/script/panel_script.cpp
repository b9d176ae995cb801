#include "panel_script.h"

#include "module_files.h"

#include <windows.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "gauge_instance.h"
#include "text.h"

namespace panelhost {

const char kScriptUsage[] =
    "usage: panelhost run <module> <gauge name> [steps...]\n"
    "       panelhost run <module> <gauge name> --script <file>\n"
    "       panelhost --script <file>   (the script starts with: load <module> <gauge name>)\n"
    "a gauge name of - picks the module's first gauge\n"
    "any command may start with --timeout <seconds>: the limit of one call into module code (5 s)\n"
    "steps: set <id> <double> | seti <id> <int> | setraw <id> <hex 8 bytes> | install |\n"
    "       initialize | update | generate [phase] | draw | query | frames <n> | kill |\n"
    "       click <x> <y> | state | log | toggle-result <n> | defer on|off | apply-events |\n"
    "       expect <id> <double> | expect-int <id> <int> | expect-picture <element> <k> |\n"
    "       echo <text>\n";

namespace {

struct StepSyntax {
    const char* name;
    int min_args, max_args;
};

constexpr StepSyntax kSteps[] = {
    {"load", 2, 2},          {"set", 2, 2},        {"seti", 2, 2},
    {"setraw", 2, 2},        {"install", 0, 0},    {"initialize", 0, 0},
    {"update", 0, 0},        {"generate", 0, 1},   {"draw", 0, 0},
    {"query", 0, 0},         {"frames", 1, 1},     {"kill", 0, 0},
    {"click", 2, 2},         {"state", 0, 0},      {"log", 0, 0},
    {"toggle-result", 1, 1}, {"defer", 1, 1},      {"apply-events", 0, 0},
    {"expect", 2, 2},        {"expect-int", 2, 2}, {"expect-picture", 2, 2},
    {"echo", 0, 1},
};

const StepSyntax* find_step(const std::string& name) {
    for (const StepSyntax& s : kSteps)
        if (name == s.name) return &s;
    return nullptr;
}

struct Step {
    std::vector<std::string> words;
    std::string where;  // "argument 4" or "script.txt:3", for messages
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

// Steps from the rest of a command line: a step name takes the arguments it
// needs; generate takes a phase only if one follows.
std::vector<Step> steps_from_args(const std::vector<std::string>& args, size_t first) {
    std::vector<Step> steps;
    for (size_t i = first; i < args.size();) {
        const StepSyntax* syntax = find_step(args[i]);
        const std::string where = "argument " + std::to_string(i + 1);
        if (!syntax) throw UsageError{where + ": unknown step '" + args[i] + "'"};
        Step step{{args[i]}, where};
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
        steps.push_back(std::move(step));
    }
    return steps;
}

std::vector<Step> steps_from_script(const std::string& file) {
    std::string text, why;
    if (!read_whole_file(file, text, why)) throw UsageError{file + ": cannot read the script"};
    std::istringstream in(text);
    std::vector<Step> steps;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::vector<std::string> words = split_words(line);
        if (words.empty()) continue;
        const std::string where = file + ":" + std::to_string(number);
        const StepSyntax* syntax = find_step(words[0]);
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
        steps.push_back({std::move(words), where});
    }
    // Running nothing and saying all went well would hide a wrong file.
    if (steps.empty()) throw UsageError{file + ": the script has no steps"};
    return steps;
}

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

    int run_step(const Step& step) {
        const std::vector<std::string>& w = step.words;
        const std::string& name = w[0];
        int status = 0;
        long long a = 0, b = 0;
        double d = 0.0;
        auto integer_arg = [&](size_t i, long long& out) {
            if (parse_integer(w[i], out)) return true;
            status = usage(step, "'" + w[i] + "' is not a whole number");
            return false;
        };
        auto double_arg = [&](size_t i, double& out) {
            if (parse_double(w[i], out)) return true;
            status = usage(step, "'" + w[i] + "' is not a number");
            return false;
        };

        if (name == "echo") {
            out_ << (w.size() > 1 ? w[1] : "") << "\n";
            return 0;
        }
        if (name == "load") return load(w[1], w[2]);
        if (name == "set" || name == "seti" || name == "setraw" || name == "expect" ||
            name == "expect-int") {
            if (!integer_arg(1, a)) return status;
            if (a < 0 || a > 0xFFFFFFFFll) return usage(step, "'" + w[1] + "' is not a variable identifier");
            const uint32_t id = uint32_t(a);
            if (name == "set") {
                if (!double_arg(2, d)) return status;
                model_.set_double(id, d);
                out_ << "set " << id << " = " << number_text(d) << "\n";
            } else if (name == "seti") {
                if (!integer_arg(2, b)) return status;
                if (b < INT32_MIN || b > UINT32_MAX) return usage(step, "'" + w[2] + "' does not fit 32 bits");
                model_.set_int(id, int32_t(uint32_t(b)));
                out_ << "set " << id << " = int " << int32_t(uint32_t(b)) << "\n";
            } else if (name == "setraw") {
                char* end = nullptr;
                errno = 0;
                const unsigned long long raw = std::strtoull(w[2].c_str(), &end, 16);
                if (errno || !end || *end) return usage(step, "'" + w[2] + "' is not 8 bytes in hex");
                model_.set_raw(id, raw);
                out_ << "set " << id << " = bytes " << w[2] << "\n";
            } else if (name == "expect") {
                if (!double_arg(2, d)) return status;
                if (model_.get_double(id) != d)
                    return fail(step.where + ": expected variable " + std::to_string(id) + " = " + number_text(d) +
                                ", got " + number_text(model_.get_double(id)));
                out_ << "ok: " << id << " = " << number_text(d) << "\n";
            } else {
                if (!integer_arg(2, b)) return status;
                if (model_.get_int(id) != int32_t(b))
                    return fail(step.where + ": expected variable " + std::to_string(id) + " = int " +
                                std::to_string(int32_t(b)) + ", got " + std::to_string(model_.get_int(id)));
                out_ << "ok: " << id << " = int " << int32_t(b) << "\n";
            }
            return 0;
        }
        if (name == "toggle-result") {
            if (!integer_arg(1, a)) return status;
            if (a < INT32_MIN || a > UINT32_MAX) return usage(step, "'" + w[1] + "' does not fit 32 bits");
            model_.set_toggle_result(uint32_t(a));
            out_ << "panel window toggles now return " << int32_t(uint32_t(a)) << "\n";
            return 0;
        }
        if (name == "defer") {
            if (w[1] != "on" && w[1] != "off") return usage(step, "say 'on' or 'off'");
            model_.set_defer_events(w[1] == "on");
            out_ << (w[1] == "on" ? "events wait for the next frame\n" : "events are carried out at once\n");
            return 0;
        }
        if (name == "apply-events") {
            const Snapshot before = snapshot();
            const size_t count = model_.apply_pending_events();
            out_ << "carried out " << count << " waiting event(s)\n";
            print_changes(before);
            return 0;
        }

        if (!need_gauge(step, status)) return status;
        if (name == "log") {
            out_ << "log:\n";
            gauge_->log().print(out_);
            gauge_->log().clear();
            return 0;
        }
        if (name == "state") {
            print_state();
            return 0;
        }
        if (name == "install") {
            out_ << "install\n";
            if (HostResult r = gauge_->install(); !r) return fail(r.error);
            print_install();
            return 0;
        }
        if (name == "query") {
            out_ << "query\n";
            if (HostResult r = gauge_->query(); !r) return fail(r.error);
            return 0;
        }
        if (name == "kill") {
            out_ << "kill\n";
            if (!gauge_->installed()) return usage(step, "the gauge is not installed");
            if (HostResult r = gauge_->kill(); !r) return fail(r.error);
            return 0;
        }
        if (name == "expect-picture") {
            if (!integer_arg(1, a) || !integer_arg(2, b)) return status;
            if (int s = ensure_installed()) return s;
            const ElementState* e = gauge_->element(size_t(a));
            if (!e || e->kind != kElementIcon)
                return usage(step, "element " + w[1] + " is not an icon element");
            if (e->picture != uint32_t(b))
                return fail(step.where + ": expected element " + w[1] + " to show picture " + w[2] +
                            ", it shows " + std::to_string(e->picture));
            out_ << "ok: element " << a << " shows picture " << b << "\n";
            return 0;
        }

        // Steps that drive the installed gauge.
        if (int s = ensure_installed()) return s;
        const Snapshot before = snapshot();
        HostResult result;
        if (name == "initialize") {
            out_ << "initialize\n";
            result = gauge_->initialize();
        } else if (name == "update") {
            out_ << "update\n";
            result = gauge_->update();
        } else if (name == "generate") {
            if (w.size() > 1 && !integer_arg(1, a)) return status;
            out_ << "generate " << a << "\n";
            result = gauge_->generate(uint32_t(a));
        } else if (name == "draw") {
            out_ << "draw\n";
            result = gauge_->draw();
        } else if (name == "frames") {
            if (!integer_arg(1, a)) return status;
            if (a < 0 || a > 1000000) return usage(step, "'" + w[1] + "' is not a frame count");
            out_ << "frames " << a << "\n";
            for (long long i = 0; i < a && result; ++i) result = gauge_->frame();
        } else if (name == "click") {
            if (!integer_arg(1, a) || !integer_arg(2, b)) return status;
            if (a < INT32_MIN || a > INT32_MAX || b < INT32_MIN || b > INT32_MAX)
                return usage(step, "the point does not fit 32 bits");
            const ClickOutcome click = gauge_->click(int32_t(a), int32_t(b));
            out_ << "click (" << a << ", " << b << "): ";
            if (click.reached)
                out_ << "mouse list row " << *click.row << " handler returned " << click.result << "\n";
            else if (click.row)
                out_ << "mouse list row " << *click.row << " has no handler\n";
            else
                out_ << (gauge_->mouse().registered ? "outside every click box, nothing reached\n"
                                                    : "clicks are off, nothing reached\n");
            result = click.status;
        }
        print_changes(before);
        if (!result) return fail(result.error);
        return 0;
    }

    std::ostream& out_;
    std::ostream& err_;
    SimModel model_;
    std::unique_ptr<GaugeInstance> gauge_;
    size_t log_mark_ = 0;
};

}  // namespace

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
        err << "error: " << e.message << "\n" << kScriptUsage;
        return 2;
    }
}

}  // namespace panelhost
