#include "view_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "failures.h"
#include "live_window.h"
#include "module_files.h"
#include "panel_layout.h"
#include "png_file.h"
#include "preview_sheet.h"
#include "text.h"

namespace panelhost {

const char* const kViewUsage =
    "       panelhost sheet [--out <file.png>] [--overlay] [--cells] [--modules <dir>]\n"
    "       panelhost panel <layout> [--out <file.png>] [--night] [--overlay] [--modules <dir>]\n"
    "                       [--set <id> <double>]... [--seti <id> <int>]... [--click <x> <y>]...\n"
    "                       [--log] [--fail <key>]...\n"
    "       panelhost live <layout> [--modules <dir>] [--snapshot <file.png>] [--quit-after <seconds>]\n"
    "                      [--fail <key>]... [--record <session.txt>]\n";

namespace {

struct Usage {
    std::string message;
};

// Takes "--name value" options off the front of the remaining words.
class Words {
public:
    Words(const std::vector<std::string>& args, size_t from) : args_(args), next_(from) {}
    bool done() const { return next_ >= args_.size(); }
    const std::string& peek() const { return args_[next_]; }
    std::string take() { return args_[next_++]; }
    std::string value(const std::string& option) {
        if (done()) throw Usage{option + " needs a value"};
        return take();
    }

private:
    const std::vector<std::string>& args_;
    size_t next_;
};

double number(const std::string& option, const std::string& text) {
    double v = 0.0;
    if (!parse_double(text, v)) throw Usage{option + ": '" + text + "' is not a number"};
    return v;
}

int32_t whole(const std::string& option, const std::string& text) {
    long long v = 0;
    if (!parse_integer(text, v) || v < INT32_MIN || v > UINT32_MAX)
        throw Usage{option + ": '" + text + "' is not a 32-bit whole number"};
    return int32_t(v);
}

// A failure key the host knows.
uint32_t failure_key(const std::string& option, const std::string& text) {
    long long v = 0;
    if (!parse_integer(text, v) || v < 1 || v > UINT32_MAX || !find_failure_key(uint32_t(v)))
        throw Usage{option + ": '" + text + "' is not a failure key the host knows (" + failure_key_list() + ")"};
    return uint32_t(v);
}

std::vector<std::string> module_dirs(const std::string& given) {
    std::vector<std::string> dirs;
    if (!given.empty()) dirs.push_back(given);
    dirs.push_back(default_module_dir());
    return dirs;
}

// The layout's panel with every gauge loaded; null, said on err, if the
// layout or a gauge of it fails.
std::unique_ptr<Panel> open_panel(const std::string& file, const std::string& modules, std::ostream& err,
                                  const std::string& copies_folder = {}) {
    PanelLayout layout;
    std::string error;
    if (!read_panel_layout(file, module_dirs(modules), layout, error)) {
        err << "error: " << error << "\n";
        return nullptr;
    }
    layout.copies_folder = copies_folder;
    std::unique_ptr<Panel> p = Panel::open(layout, &error);
    if (!p) err << "error: " << error << "\n";
    return p;
}

// Renders a layout after some clicks and settings, and says what happened.
int panel(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) throw Usage{"panel needs a layout file"};
    std::string path = "panel.png", modules;
    PanelView view;
    bool service_log = false;
    struct Step {
        enum { Set, SetInt, Click } kind;
        uint32_t id;
        double value;
        int32_t x, y;
    };
    std::vector<Step> steps;
    std::vector<uint32_t> failing;
    for (Words w(args, 2); !w.done();) {
        const std::string word = w.take();
        if (word == "--out") path = w.value(word);
        else if (word == "--night") view.night = true;
        else if (word == "--overlay") view.overlay = true;
        else if (word == "--modules") modules = w.value(word);
        else if (word == "--log") service_log = true;
        else if (word == "--set") {
            const uint32_t id = uint32_t(whole(word, w.value(word)));
            steps.push_back({Step::Set, id, number(word, w.value(word)), 0, 0});
        } else if (word == "--seti") {
            const uint32_t id = uint32_t(whole(word, w.value(word)));
            steps.push_back({Step::SetInt, id, double(whole(word, w.value(word))), 0, 0});
        } else if (word == "--click") {
            const int32_t x = whole(word, w.value(word));
            steps.push_back({Step::Click, 0, 0, x, whole(word, w.value(word))});
        } else if (word == "--fail") {
            failing.push_back(failure_key(word, w.value(word)));
        } else {
            throw Usage{"panel: unknown option '" + word + "'"};
        }
    }
    std::unique_ptr<Panel> p = open_panel(args[1], modules, err);
    if (!p) return 1;
    p->set_night(view.night);
    p->set_service_log(service_log);
    for (const uint32_t key : failing) p->model().set_failed(key, true);
    // A failing gauge fails the command, but the others go on: every frame
    // still runs every gauge, and the picture is still written. Each
    // failure is said once.
    std::vector<std::string> failures;
    auto failed = [&](const std::string& error) {
        if (std::find(failures.begin(), failures.end(), error) != failures.end() || failures.size() >= 16) return;
        failures.push_back(error);
        err << "error: " << error << "\n";
    };
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (HostResult r = p->frame(); !r) failed(r.error);
    };
    frames(2);
    for (const std::string& notice : p->window_notices()) out << notice << "\n";
    for (const Step& s : steps) {
        if (s.kind == Step::Set) p->model().set_double(s.id, s.value);
        if (s.kind == Step::SetInt) p->model().set_int(s.id, int32_t(s.value));
        if (s.kind == Step::Click) {
            ClickOutcome outcome;
            size_t which = 0;
            out << "click (" << s.x << ", " << s.y << "): ";
            if (p->click(s.x, s.y, &outcome, &which)) {
                const PanelGauge& g = p->gauges()[which];
                out << g.entry.module << " \"" << g.entry.name << "\" row " << *outcome.row << ", result "
                    << outcome.result << "\n";
                if (!outcome.status) failed(outcome.status.error);
            } else {
                out << "reaches no click box\n";
            }
        }
        // Enough frames for slow needles to arrive.
        frames(s.kind == Step::Click ? 2 : 60);
        for (const std::string& notice : p->window_notices()) out << notice << "\n";
    }
    const PanelLayout& layout = p->layout();
    for (const PanelGauge& g : p->gauges()) {
        char scale[16];
        std::snprintf(scale, sizeof scale, "%.3g", g.scale);
        out << layout.file << ":" << g.entry.line << ": " << g.entry.module << " \"" << g.entry.name << "\" at ("
            << g.rect.x << ", " << g.rect.y << ") " << g.rect.w << " x " << g.rect.h << ", scale " << scale
            << (g.entry.window >= 0 ? ", in window " + std::to_string(layout.windows[g.entry.window].id) : "") << "\n";
    }
    for (size_t i = 0; i < layout.windows.size(); ++i) {
        const LayoutWindow& w = layout.windows[i];
        out << layout.file << ":" << w.line << ": window " << w.id << " \"" << w.title << "\" at (" << w.x << ", "
            << w.y << ") " << w.w << " x " << w.h << ", " << (p->window_open(i) ? "open" : "closed") << "\n";
    }
    if (service_log) {
        for (const PanelGauge& g : p->gauges()) {
            out << "log of " << p->layout().file << ":" << g.entry.line << ": " << g.entry.module << " \""
                << g.entry.name << "\":\n";
            g.gauge->log().print(out);
        }
    }
    for (const SimModel::Event& e : p->model().events())
        out << "event " << e.id << (event_name(e.id).empty() ? "" : " (" + event_name(e.id) + ")") << ": " << e.effect
            << "\n";
    Surface picture;
    p->render(picture, view);
    std::string error;
    if (!write_png(path, picture, &error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    out << "panel: " << path << " (" << picture.width << " x " << picture.height << ")\n";
    for (const std::string& f : p->unload()) failed(f);
    if (!failures.empty()) {
        err << "error: " << failures.size() << " gauge failure(s) while the panel ran (listed above)\n";
        return 1;
    }
    return 0;
}

// A real window on the panel, until it is closed.
int live(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2 || args[1].rfind("--", 0) == 0) throw Usage{"live needs a layout file"};
    std::string modules;
    LiveOptions options;
    std::vector<uint32_t> failing;
    for (Words w(args, 2); !w.done();) {
        const std::string word = w.take();
        if (word == "--modules") modules = w.value(word);
        else if (word == "--snapshot") options.snapshot = w.value(word);
        else if (word == "--quit-after") options.quit_after = number(word, w.value(word));
        else if (word == "--fail") failing.push_back(failure_key(word, w.value(word)));
        else if (word == "--record") options.record = w.value(word);
        else throw Usage{"live: unknown option '" + word + "'"};
    }
    options.layout_given = args[1];
    options.modules_given = modules;
    // The gauges run from copies of their files, so that a build can
    // replace a file while the window shows it.
    char temp[MAX_PATH];
    const std::string copies = std::string(GetTempPathA(sizeof temp, temp) ? temp : ".\\") + "panelhost-live-" +
                               std::to_string(GetCurrentProcessId());
    CreateDirectoryA(copies.c_str(), nullptr);
    std::unique_ptr<Panel> p = open_panel(args[1], modules, err, copies);
    if (!p) {
        RemoveDirectoryA(copies.c_str());
        return 1;
    }
    for (const uint32_t key : failing) p->model().set_failed(key, true);
    // A standing aircraft on a mild day.
    p->model().set_double(kVarOutsideAirTemperature, 15.0 / 256.0);
    int status = run_live_window(*p, options, out, err);
    for (const std::string& f : p->unload()) {
        err << "error: " << f << "\n";
        status = status ? status : 1;
    }
    p.reset();  // and its copies
    RemoveDirectoryA(copies.c_str());
    return status;
}

int sheet(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    SheetOptions options;
    std::string path = "preview.png";
    for (Words w(args, 1); !w.done();) {
        const std::string word = w.take();
        if (word == "--out") path = w.value(word);
        else if (word == "--overlay") options.overlay = true;
        else if (word == "--cells") options.cells = true;
        else if (word == "--modules") options.module_dir = w.value(word);
        else throw Usage{"sheet: unknown option '" + word + "'"};
    }
    return write_preview_sheet(path, options, out, err);
}

}  // namespace

bool is_view_command(const std::string& word) { return word == "sheet" || word == "panel" || word == "live"; }

int run_view_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        if (args.at(0) == "sheet") return sheet(args, out, err);
        if (args[0] == "panel") return panel(args, out, err);
        if (args[0] == "live") return live(args, out, err);
        throw Usage{"unknown command '" + args[0] + "'"};
    } catch (const Usage& u) {
        err << "error: " << u.message << "\n" << kViewUsage;
        return 2;
    }
}

}  // namespace panelhost
