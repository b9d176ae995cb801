#include "view_commands.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "command_words.h"
#include "failures.h"
#include "live_window.h"
#include "module_files.h"
#include "panel_layout.h"
#include "png_file.h"
#include "preview_sheet.h"
#include "step_args.h"
#include "text.h"

namespace panelhost {

namespace {

struct Usage {
    std::string message;
};

// A panel command's setting or click, in the order given.
struct PanelAction {
    enum { set, set_int, click } kind;
    uint32_t id;
    double value;
    int32_t x, y;
};

// What a seeing command's options ask for.
struct ViewRequest {
    std::string layout;  // panel, live
    std::string out;     // the picture written: panel and sheet
    std::string modules;
    PanelView view;
    bool service_log = false;
    std::vector<PanelAction> actions;
    std::vector<uint32_t> failing;
    SheetOptions sheet;
    LiveOptions live;
};

// The option's values as its row reads them. False with why.
using TakeOption = bool (*)(ViewRequest& r, const std::vector<ArgValue>& v, std::string& why);

struct ViewOption {
    const char* command;
    const char* name;
    const char* args;   // as the usage shows them; "" for none
    bool repeats;       // may be given again: "..." in the usage
    TakeOption take;
    const StepArg* kinds[2] = {};  // each value; none past them
};

bool failure_key(const ArgValue& v, std::vector<uint32_t>& to, std::string& why) {
    if (!find_failure_key(uint32_t(v.whole))) {
        why = "'" + v.text + "' is not a failure key the host knows (" + failure_key_list() + ")";
        return false;
    }
    to.push_back(uint32_t(v.whole));
    return true;
}

#define TAKE(body) [](ViewRequest& r, const std::vector<ArgValue>& v, std::string& why) { (void)r, (void)v, (void)why; body; return true; }
#define TAKE_CHECKED(body) [](ViewRequest& r, const std::vector<ArgValue>& v, std::string& why) { (void)r, (void)v; return body; }

// Every option of the seeing commands, in the order the usage lists them.
const ViewOption kViewOptions[] = {
    {"sheet", "--out", "<file.png>", false, TAKE(r.out = v[0].text), {&kWordArg}},
    {"sheet", "--overlay", "", false, TAKE(r.sheet.overlay = true)},
    {"sheet", "--cells", "", false, TAKE(r.sheet.cells = true)},
    {"sheet", "--modules", "<dir>", false, TAKE(r.sheet.module_dir = v[0].text), {&kWordArg}},
    {"sheet", "--needle-faces", "<folder>", false, TAKE(r.sheet.faces = v[0].text), {&kWordArg}},
    {"panel", "--out", "<file.png>", false, TAKE(r.out = v[0].text), {&kWordArg}},
    {"panel", "--night", "", false, TAKE(r.view.night = true)},
    {"panel", "--overlay", "", false, TAKE(r.view.overlay = true)},
    {"panel", "--modules", "<dir>", false, TAKE(r.modules = v[0].text), {&kWordArg}},
    {"panel", "--set", "<id> <double>", true,
     TAKE(r.actions.push_back({PanelAction::set, uint32_t(v[0].whole), v[1].number, 0, 0})), {&kVariableArg, &kValueArg}},
    {"panel", "--seti", "<id> <int>", true,
     TAKE(r.actions.push_back({PanelAction::set_int, uint32_t(v[0].whole), double(int32_t(uint32_t(v[1].whole))), 0, 0})),
     {&kVariableArg, &kInt32Arg}},
    {"panel", "--click", "<x> <y>", true,
     TAKE(r.actions.push_back({PanelAction::click, 0, 0, int32_t(v[0].whole), int32_t(v[1].whole)})),
     {&kPixelArg, &kPixelArg}},
    {"panel", "--log", "", false, TAKE(r.service_log = true)},
    {"panel", "--fail", "<key>", true, TAKE_CHECKED(failure_key(v[0], r.failing, why)), {&kFailureKeyArg}},
    {"live", "--modules", "<dir>", false, TAKE(r.modules = v[0].text), {&kWordArg}},
    {"live", "--snapshot", "<file.png>", false, TAKE(r.live.snapshot = v[0].text), {&kWordArg}},
    {"live", "--quit-after", "<seconds>", false, TAKE(r.live.quit_after = v[0].number), {&kValueArg}},
    {"live", "--frames", "<n>", false, TAKE(r.live.frames = uint64_t(v[0].whole)), {&kFrameCountArg}},
    {"live", "--unpaced", "", false, TAKE(r.live.unpaced = true)},
    {"live", "--fail", "<key>", true, TAKE_CHECKED(failure_key(v[0], r.failing, why)), {&kFailureKeyArg}},
    {"live", "--record", "<session.txt>", false, TAKE(r.live.record = v[0].text), {&kWordArg}},
};
#undef TAKE
#undef TAKE_CHECKED

// The seeing commands: whether each takes a layout first, the picture it
// writes unless --out says otherwise.
struct ViewCommand {
    const char* name;
    bool layout;
    const char* out;
};
const ViewCommand kViewCommands[] = {
    {"sheet", false, "preview.png"},
    {"panel", true, "panel.png"},
    {"live", true, ""},
};

const ViewCommand* find_view_command(const std::string& name) {
    for (const ViewCommand& c : kViewCommands)
        if (name == c.name) return &c;
    return nullptr;
}

size_t value_count(const ViewOption& o) { return (o.kinds[0] ? 1 : 0) + (o.kinds[1] ? 1 : 0); }

// A command's words read as its rows say: its layout, then its options.
ViewRequest read_request(const std::vector<std::string>& args) {
    const ViewCommand* command = find_view_command(args.at(0));
    if (!command) throw Usage{"unknown command '" + args[0] + "'"};
    ViewRequest r;
    r.out = command->out;
    size_t next = 1;
    if (command->layout) {
        if (args.size() < 2 || args[1].rfind("--", 0) == 0) throw Usage{args[0] + " needs a layout file"};
        r.layout = args[next++];
    }
    while (next < args.size()) {
        const std::string& word = args[next++];
        const ViewOption* option = nullptr;
        std::vector<std::string> known;
        for (const ViewOption& o : kViewOptions) {
            if (args[0] != o.command) continue;
            known.push_back(o.name);
            if (word == o.name) option = &o;
        }
        if (!option) throw Usage{args[0] + ": unknown option '" + word + "'" + did_you_mean(word, known)};
        const size_t count = value_count(*option);
        if (args.size() - next < count) throw Usage{word + " needs " + option->args};
        std::vector<ArgValue> values(count);
        std::string why;
        for (size_t i = 0; i < count; ++i)
            if (!read_step_arg(*option->kinds[i], args[next++], values[i], why)) throw Usage{word + ": " + why};
        if (!option->take(r, values, why)) throw Usage{word + ": " + why};
    }
    return r;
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

// The failure keys in force as the panel starts, each said once with where
// it comes from: "failure 3 (airspeed indicator) on, from the layout".
void say_failures_applied(const Panel& p, const std::vector<uint32_t>& given, std::ostream& out) {
    for (const FailureKeyInfo& k : kFailureKeys) {
        const bool layout = std::count(p.layout().failed.begin(), p.layout().failed.end(), k.key) != 0;
        const bool option = std::count(given.begin(), given.end(), k.key) != 0;
        if (!layout && !option) continue;
        out << "failure " << k.key << " (" << k.name << ") on, from "
            << (layout && option ? "the layout and --fail" : layout ? "the layout" : "--fail") << "\n";
    }
}

// A main panel gauge that reaches past an edge of the panel, said with its
// layout line: layouts may place a gauge so on purpose, so it is drawn as
// far as it lies on the panel and only warned of.
std::vector<std::string> gauges_past_the_panel(const Panel& p) {
    std::vector<std::string> warnings;
    for (const PanelGauge& g : p.gauges()) {
        if (g.entry.window >= 0) continue;  // a window's gauges lie wholly in it
        const PixelRect& r = g.rect;
        std::vector<std::string> edges;
        if (r.x < 0) edges.push_back("left");
        if (r.y < 0) edges.push_back("top");
        if (r.x + r.w > p.width()) edges.push_back("right");
        if (r.y + r.h > p.height()) edges.push_back("bottom");
        if (edges.empty()) continue;
        const bool none_on = intersection(r, {0, 0, p.width(), p.height()}).empty();
        warnings.push_back(p.layout().file + ":" + std::to_string(g.entry.line) + ": " + g.entry.module + " \"" +
                           g.entry.name + "\" at (" + std::to_string(r.x) + ", " + std::to_string(r.y) + ") " +
                           std::to_string(r.w) + " x " + std::to_string(r.h) + " reaches past the panel's " +
                           word_list(edges, "and") + (edges.size() > 1 ? " edges" : " edge") + " (the panel is " +
                           std::to_string(p.width()) + " x " + std::to_string(p.height()) + " pixels): " +
                           (none_on ? "none of it is drawn" : "only its part on the panel is drawn"));
    }
    return warnings;
}

// Each gauge where it lies, then each window.
void say_where_everything_lies(const Panel& p, std::ostream& out) {
    const PanelLayout& layout = p.layout();
    for (const PanelGauge& g : p.gauges()) {
        char scale[16];
        std::snprintf(scale, sizeof scale, "%.3g", g.scale);
        out << layout.file << ":" << g.entry.line << ": " << g.entry.module << " \"" << g.entry.name << "\" at ("
            << g.rect.x << ", " << g.rect.y << ") " << g.rect.w << " x " << g.rect.h
            << (g.gauge ? std::string(", scale ") + scale : std::string(", FAILED"))
            << (g.entry.window >= 0 ? ", in window " + std::to_string(layout.windows[g.entry.window].id) : "") << "\n";
    }
    for (size_t i = 0; i < layout.windows.size(); ++i) {
        const LayoutWindow& w = layout.windows[i];
        out << layout.file << ":" << w.line << ": window " << w.id << " \"" << w.title << "\" at (" << w.x << ", "
            << w.y << ") " << w.w << " x " << w.h << ", " << (p.window_open(i) ? "open" : "closed") << "\n";
    }
}

// Renders a layout after some clicks and settings, and says what happened.
// A gauge that fails to load is shown failed in its place and the others
// are drawn; a failing gauge fails the command (exit 1) but the others go
// on: every frame still runs every gauge, and the picture is still written.
int panel(const ViewRequest& r, std::ostream& out, std::ostream& err) {
    const PanelView& view = r.view;
    const std::string& path = r.out;
    const bool service_log = r.service_log;
    PanelLayout layout;
    std::string error;
    if (!read_panel_layout(r.layout, module_dirs(r.modules), layout, error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    // Each failure is said once.
    std::vector<std::string> failures;
    auto failed = [&](const std::string& what) {
        if (std::find(failures.begin(), failures.end(), what) != failures.end() || failures.size() >= 16) return;
        failures.push_back(what);
        err << "error: " << what << "\n";
    };
    std::vector<std::string> not_loaded;
    std::unique_ptr<Panel> p = Panel::open_showing_failures(layout, not_loaded);
    for (const std::string& f : not_loaded) failed(f);
    for (const std::string& w : gauges_past_the_panel(*p)) err << "warning: " << w << "\n";
    p->set_night(view.night);
    p->set_service_log(service_log);
    for (const uint32_t key : r.failing) p->model().set_failed(key, true);
    say_failures_applied(*p, r.failing, out);
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i)
            if (HostResult result = p->frame(); !result) failed(result.error);
    };
    frames(2);
    for (const std::string& notice : p->window_notices()) out << notice << "\n";
    for (const PanelAction& s : r.actions) {
        if (s.kind == PanelAction::set) p->model().set_double(s.id, s.value);
        if (s.kind == PanelAction::set_int) p->model().set_int(s.id, int32_t(s.value));
        if (s.kind == PanelAction::click) {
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
        frames(s.kind == PanelAction::click ? 2 : 60);
        for (const std::string& notice : p->window_notices()) out << notice << "\n";
    }
    say_where_everything_lies(*p, out);
    if (service_log) {
        for (const PanelGauge& g : p->gauges()) {
            if (!g.gauge) continue;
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
    if (!write_png(path, picture, &error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    out << "panel: " << path << " (" << picture.width << " x " << picture.height << ")"
        << (not_loaded.empty() ? "" : ", with failed gauges") << "\n";
    for (const std::string& f : p->unload()) failed(f);
    if (!failures.empty()) {
        err << "error: " << failures.size() << " gauge failure(s) while the panel ran (listed above)\n";
        return 1;
    }
    return 0;
}

// A real window on the panel, until it is closed.
int live(const ViewRequest& r, std::ostream& out, std::ostream& err) {
    LiveOptions options = r.live;
    options.layout_given = r.layout;
    options.modules_given = r.modules;
    // The gauges run from copies of their files, so that a build can
    // replace a file while the window shows it.
    std::wstring temp(32768, L'\0');
    const DWORD n = GetTempPathW(DWORD(temp.size()), &temp[0]);
    temp.resize(n && n < temp.size() ? n : 0);
    const std::string copies =
        (temp.empty() ? std::string(".\\") : narrow(temp)) + "panelhost-live-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(wide_path(copies).c_str(), nullptr);
    std::unique_ptr<Panel> p = open_panel(r.layout, r.modules, err, copies);
    if (!p) {
        RemoveDirectoryW(wide_path(copies).c_str());
        return 1;
    }
    for (const uint32_t key : r.failing) p->model().set_failed(key, true);
    // A standing aircraft on a mild day.
    p->model().set_double(kVarOutsideAirTemperature, 15.0 / 256.0);
    int status = run_live_window(*p, options, out, err);
    for (const std::string& f : p->unload()) {
        err << "error: " << f << "\n";
        status = status ? status : 1;
    }
    p.reset();  // and its copies
    RemoveDirectoryW(wide_path(copies).c_str());
    return status;
}

int sheet(const ViewRequest& r, std::ostream& out, std::ostream& err) {
    return write_preview_sheet(r.out, r.sheet, out, err);
}

}  // namespace

std::vector<std::string> view_command_names() {
    std::vector<std::string> names;
    for (const ViewCommand& c : kViewCommands) names.push_back(c.name);
    return names;
}

std::string view_command_usage(const std::string& command) {
    std::vector<std::string> items;
    const ViewCommand* c = find_view_command(command);
    if (c && c->layout) items.push_back("<layout>");
    for (const ViewOption& o : kViewOptions)
        if (command == o.command)
            items.push_back(std::string("[") + o.name + (*o.args ? " " : "") + o.args + "]" + (o.repeats ? "..." : ""));
    return usage_lines("       panelhost " + command, items);
}

const char* view_usage() {
    static const std::string text = [] {
        std::string usage;
        for (const ViewCommand& c : kViewCommands) usage += view_command_usage(c.name);
        return usage;
    }();
    return text.c_str();
}

std::vector<ViewOptionForm> view_option_forms() {
    std::vector<ViewOptionForm> forms;
    for (const ViewOption& o : kViewOptions) {
        ViewOptionForm f{o.command, o.name, o.args, {}};
        // A value each of its kinds takes: a whole number's lowest past 0
        // (failure key 1 is one the host knows), 1 for a number, a name.
        for (const StepArg* kind : o.kinds)
            if (kind)
                f.example.push_back(kind->kind == ArgKind::whole ? std::to_string(std::max(kind->lo, 1ll))
                                    : kind->kind == ArgKind::number ? "1"
                                                                    : "example");
        forms.push_back(std::move(f));
    }
    return forms;
}

std::string view_options_error(const std::vector<std::string>& args) {
    try {
        read_request(args);
        return {};
    } catch (const Usage& u) {
        return u.message;
    }
}

bool is_view_command(const std::string& word) { return find_view_command(word) != nullptr; }

int run_view_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    try {
        const ViewRequest r = read_request(args);
        if (args[0] == "sheet") return sheet(r, out, err);
        if (args[0] == "panel") return panel(r, out, err);
        return live(r, out, err);
    } catch (const Usage& u) {
        err << "error: " << u.message << "\n" << view_command_usage(args[0]);
        return 2;
    }
}

}  // namespace panelhost
