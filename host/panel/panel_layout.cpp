#include "panel_layout.h"

#include "module_limits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "failures.h"
#include "gdi_text.h"
#include "host_art.h"
#include "module_files.h"
#include "text.h"
#include "text_lines.h"

namespace panelhost {

namespace {

constexpr int32_t kFitMargin = 20;
constexpr int32_t kMaxPanelSide = 8192;
constexpr int32_t kMaxGaugeWidth = 4096;

bool whole_number(const LineToken& t, int32_t lo, int32_t hi, int32_t& out) {
    long long v = 0;
    if (t.quoted || !parse_integer(t.text, v, 10) || v < lo || v > hi) return false;
    out = int32_t(v);
    return true;
}

bool six_hex_digits(const std::string& c, uint32_t& out) {
    if (c.size() != 6 || !std::all_of(c.begin(), c.end(), [](char d) { return std::isxdigit((unsigned char)d); }))
        return false;
    out = uint32_t(std::strtoul(c.c_str(), nullptr, 16));
    return true;
}

// panel <width> <height> [colour <RRGGBB>]
bool parse_panel_line(const std::vector<LineToken>& t, PanelLayout& out, std::string& why) {
    if (t.size() != 3 && t.size() != 5) {
        why = "expected: panel <width> <height> [colour <RRGGBB>]";
        return false;
    }
    if (!whole_number(t[1], 1, kMaxPanelSide, out.width)) {
        why = "panel width '" + t[1].text + "' is not a whole number from 1 to " + std::to_string(kMaxPanelSide);
        return false;
    }
    if (!whole_number(t[2], 1, kMaxPanelSide, out.height)) {
        why = "panel height '" + t[2].text + "' is not a whole number from 1 to " + std::to_string(kMaxPanelSide);
        return false;
    }
    if (t.size() == 5 && t[3].text != "colour") {
        why = "expected 'colour' after the panel size, not '" + t[3].text + "'";
        return false;
    }
    if (t.size() == 5 && !six_hex_digits(t[4].text, out.colour)) {
        why = "colour '" + t[4].text + "' is not six hex digits RRGGBB";
        return false;
    }
    return true;
}

constexpr int32_t kMinWindowSide = 40;
constexpr int32_t kMaxWindowId = 0x7FFFFFFF;

// window <id> <title> at <x> <y> size <w> <h> [colour <RRGGBB>] [open]
bool parse_window(const std::vector<LineToken>& t, const std::vector<LayoutWindow>& earlier, LayoutWindow& w,
                  std::string& why) {
    const char* const expected = "expected: window <id> \"<title>\" at <x> <y> size <w> <h> [colour <RRGGBB>] [open]";
    auto word = [&](size_t i, const char* what) { return i < t.size() && !t[i].quoted && t[i].text == what; };
    if (t.size() < 8 || !word(3, "at") || !word(6, "size")) {
        why = expected + std::string(t.size() > 3 && !t[2].quoted ? " (quote a title with blanks)" : "");
        return false;
    }
    int32_t id = 0;
    if (!whole_number(t[1], 0, kMaxWindowId, id)) {
        why = "window identifier '" + t[1].text + "' is not a whole number from 0 to " + std::to_string(kMaxWindowId);
        return false;
    }
    w.id = uint32_t(id);
    w.title = t[2].text;
    for (const LayoutWindow& e : earlier)
        if (e.id == w.id) {
            why = "window " + t[1].text + " is already declared on line " + std::to_string(e.line) +
                  " (one window line for each identifier)";
            return false;
        }
    if (!whole_number(t[4], 0, kMaxPanelSide, w.x) || !whole_number(t[5], 0, kMaxPanelSide, w.y)) {
        why = "window position '" + t[4].text + " " + t[5].text + "' is not two whole numbers from 0 to " +
              std::to_string(kMaxPanelSide) + " (a window lies on the panel)";
        return false;
    }
    if (t.size() < 9 || !whole_number(t[7], kMinWindowSide, kMaxPanelSide, w.w) ||
        !whole_number(t[8], kMinWindowSide, kMaxPanelSide, w.h)) {
        why = "window size '" + t[7].text + (t.size() > 8 ? " " + t[8].text : std::string()) +
              "' is not two whole numbers of pixels from " + std::to_string(kMinWindowSide) + " to " +
              std::to_string(kMaxPanelSide);
        return false;
    }
    bool coloured = false;
    for (size_t i = 9; i < t.size(); ++i) {
        if (word(i, "colour") && !coloured && i + 1 < t.size()) {
            coloured = true;
            if (!six_hex_digits(t[++i].text, w.colour)) {
                why = "colour '" + t[i].text + "' is not six hex digits RRGGBB";
                return false;
            }
        } else if (word(i, "open") && !w.open) {
            w.open = true;
        } else {
            why = "unexpected '" + t[i].text + "' after the window's size; " + expected;
            return false;
        }
    }
    return true;
}

// Whether a gauge or label position lies inside the window it belongs to;
// says why not.
bool inside_window(const LayoutWindow& w, int32_t x, int32_t y, const char* what, std::string& why) {
    const PixelRect inside = window_inside(w);
    if (x >= 0 && y >= 0 && x < inside.w && y < inside.h) return true;
    why = std::string(what) + " at " + std::to_string(x) + " " + std::to_string(y) + " lies outside window " +
          std::to_string(w.id) + ", whose inside is " + std::to_string(inside.w) + " x " + std::to_string(inside.h) +
          " pixels (in a window, positions are from the top left corner under its title bar)";
    return false;
}

// A panel of a given size holds its windows wholly (one that fits its
// gauges grows to hold them).
bool windows_on_panel(const PanelLayout& layout, std::string& error) {
    for (const LayoutWindow& w : layout.windows)
        if (layout.width && (w.x + w.w > layout.width || w.y + w.h > layout.height)) {
            error = layout.file + ":" + std::to_string(w.line) + ": window " + std::to_string(w.id) + " at " +
                    std::to_string(w.x) + " " + std::to_string(w.y) + " size " + std::to_string(w.w) + " " +
                    std::to_string(w.h) + " reaches past the panel's " + std::to_string(layout.width) + " x " +
                    std::to_string(layout.height) + " pixels (a window lies on the panel)";
            return false;
        }
    return true;
}

// A gauge line: module file, gauge name, position and width, the module
// found and its gauge picked by name, one file placed once.
bool parse_gauge_line(const std::vector<LineToken>& t, int line, int32_t window, const std::vector<std::string>& dirs,
                      std::vector<std::pair<FileIdentity, int>>& placed, PanelLayout& out, std::string& why) {
    auto refuse = [&](const std::string& what) {
        why = what;
        return false;
    };
    bool at_elsewhere = false;
    for (size_t i = 4; i < t.size(); ++i) at_elsewhere = at_elsewhere || (t[i].text == "at" && !t[i].quoted);
    if (t.size() != 6 && t.size() != 8)
        return refuse("expected: gauge <module file> <gauge name> at <x> <y> [width <pixels>]" +
                      std::string(at_elsewhere ? " (quote a gauge name with blanks)" : ""));
    LayoutGauge g;
    g.line = line;
    g.window = window;
    g.module = t[1].text;
    if (t[3].text != "at" || t[3].quoted)
        return refuse("expected 'at' after the gauge name, not '" + t[3].text + "'" +
                      (t[2].quoted ? "" : " (quote a gauge name with blanks)"));
    if (!whole_number(t[4], -kMaxPanelSide, kMaxPanelSide, g.x))
        return refuse("x '" + t[4].text + "' is not a whole number");
    if (!whole_number(t[5], -kMaxPanelSide, kMaxPanelSide, g.y))
        return refuse("y '" + t[5].text + "' is not a whole number");
    if (t.size() == 8) {
        int32_t w;
        if (t[6].text != "width") return refuse("expected 'width' after the position, not '" + t[6].text + "'");
        if (!whole_number(t[7], 1, kMaxGaugeWidth, w))
            return refuse("width '" + t[7].text + "' is not a whole number of pixels from 1 to " +
                          std::to_string(kMaxGaugeWidth));
        g.width = w;
    }
    if (window >= 0 && !inside_window(out.windows[size_t(window)], g.x, g.y, "a gauge", why))
        return refuse(why);
    std::vector<std::string> look_in = dirs;
    if (g.module.find_first_of("/\\") != std::string::npos && !(g.module.size() > 1 && g.module[1] == ':') &&
        g.module[0] != '/' && g.module[0] != '\\') {
        // A relative path is relative to the layout's folder.
        g.module_path = is_file(dirs.front() + "/" + g.module) ? dirs.front() + "/" + g.module : "";
    } else {
        g.module_path = find_module_file(g.module, look_in);
    }
    if (g.module_path.empty()) {
        std::string where;
        for (const std::string& d : dirs) where += (where.empty() ? "" : ", ") + d;
        return refuse("unknown module '" + g.module + "': no such file (looked in " + where + ")");
    }
    g.read = std::make_shared<const ReadModule>(check_statically(g.module_path).module);
    if (!g.read->refusal.empty()) return refuse(g.module + ": " + g.read->refusal);
    g.name = pick_gauge_name(g.read->gauge_names, t[2].text, why);
    if (g.name.empty()) return refuse(g.module + ": " + why);
    // One file under two names (another spelling, a link) is still
    // one loaded module: files are told apart by their identity.
    FileIdentity identity;
    if (!file_identity(g.module_path, identity, why)) return refuse(g.module + ": " + why);
    for (const auto& [earlier, earlier_line] : placed)
        if (earlier.same_file(identity))
            return refuse(g.module + " is already placed on line " + std::to_string(earlier_line) +
                          ": the same module file, by this name or another (a module is loaded once "
                          "and holds one gauge's state)");
    placed.emplace_back(identity, line);
    out.gauges.push_back(std::move(g));
    return true;
}

}  // namespace

bool tokenize_line(const std::string& line, std::vector<LineToken>& out, std::string& why) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                why = "unterminated quote (a quoted name ends with \")";
                return false;
            }
            out.push_back({line.substr(i + 1, end - i - 1), true});
            i = end + 1;
            if (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r' && line[i] != '#') {
                why = "text right after a closing quote";
                return false;
            }
        } else {
            size_t end = i;
            while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r' &&
                   line[end] != '#')
                ++end;
            out.push_back({line.substr(i, end - i), false});
            i = end;
        }
    }
    return true;
}

bool parse_panel_layout(const std::string& text, const std::string& file,
                        const std::vector<std::string>& module_dirs, PanelLayout& out, std::string& error) {
    out = PanelLayout{};
    out.file = file;
    std::vector<std::string> dirs{folder_of(file).empty() ? "." : folder_of(file)};
    dirs.insert(dirs.end(), module_dirs.begin(), module_dirs.end());
    std::vector<std::pair<FileIdentity, int>> placed;  // module file, line
    bool have_panel = false;
    int32_t window = -1;  // the window the lines now belong to; -1: the main panel

    std::vector<TextLine> lines;
    if (!split_text_lines(text, file, lines, error)) return false;
    for (const auto& [line, line_text] : lines) {
        const std::string at = file + ":" + std::to_string(line) + ": ";
        auto fail = [&](const std::string& what) {
            error = at + what;
            return false;
        };
        std::vector<LineToken> t;
        std::string why;
        if (!tokenize_line(line_text, t, why)) return fail(why);
        if (t.empty()) continue;
        const std::string& keyword = t[0].text;
        if (t[0].quoted) return fail("a line starts with panel, gauge, label or window, not a quoted text");

        if (keyword == "panel") {
            if (have_panel) return fail("a second panel line (one panel per layout)");
            if (!out.windows.empty())
                return fail("the panel line comes before the first window line (the lines after a window "
                            "line belong to that window)");
            have_panel = true;
            if (!parse_panel_line(t, out, why)) return fail(why);
        } else if (keyword == "gauge") {
            if (!parse_gauge_line(t, line, window, dirs, placed, out, why)) return fail(why);
        } else if (keyword == "label") {
            LayoutLabel l;
            l.line = line;
            if (t.size() < 4) return fail("expected: label <x> <y> <text>");
            if (!whole_number(t[1], -kMaxPanelSide, kMaxPanelSide, l.x))
                return fail("x '" + t[1].text + "' is not a whole number");
            if (!whole_number(t[2], -kMaxPanelSide, kMaxPanelSide, l.y))
                return fail("y '" + t[2].text + "' is not a whole number");
            for (size_t i = 3; i < t.size(); ++i) l.text += (i > 3 ? " " : "") + t[i].text;
            l.window = window;
            if (window >= 0 && !inside_window(out.windows[size_t(window)], l.x, l.y, "a label", why))
                return fail(why);
            out.labels.push_back(std::move(l));
        } else if (keyword == "fail") {
            int32_t key = 0;
            if (t.size() != 2 || !whole_number(t[1], 1, INT32_MAX, key) || !find_failure_key(uint32_t(key)))
                return fail("expected: fail <key>, one of the host's failure keys (" + failure_key_list() + ")");
            out.failed.push_back(uint32_t(key));
        } else if (keyword == "window") {
            LayoutWindow w;
            w.line = line;
            if (!parse_window(t, out.windows, w, why)) return fail(why);
            window = int32_t(out.windows.size());
            out.windows.push_back(std::move(w));
        } else {
            return fail("unknown keyword '" + keyword + "' (a line is panel, gauge, label, window or fail)");
        }
    }
    if (!windows_on_panel(out, error)) return false;
    if (out.gauges.empty()) {
        error = file + ": no gauge lines (gauge <module file> <gauge name> at <x> <y>)";
        return false;
    }
    return true;
}

bool read_panel_layout(const std::string& path, const std::vector<std::string>& module_dirs,
                       PanelLayout& out, std::string& error) {
    std::string bytes, why;
    if (!read_text_file(path, bytes, why)) {
        error = path + ": the layout file " + why;
        return false;
    }
    return parse_panel_layout(bytes, path, module_dirs, out, error);
}

// Loads and installs one gauge of the layout against the panel's model and
// places it. False with "module: defect" if it fails; g holds no gauge then.
bool Panel::load_gauge(PanelGauge& g, std::string& why) {
    const LayoutGauge& entry = g.entry;
    const std::string path = load_path(entry.module_path, false);
    if (entry.read && path == entry.read->path)
        g.gauge = GaugeInstance::load(*entry.read, entry.name, model_, &why);
    else
        g.gauge = GaugeInstance::load(path, entry.name, model_, &why);
    if (!g.gauge) return false;
    g.gauge->log().set_service_calls(service_log_);  // set_service_log() asks for them
    g.renderer = std::make_unique<GaugeRenderer>();
    g.gauge->elements().set_painter(g.renderer.get());
    auto fail = [&](const std::string& what) {
        why = what;
        g.gauge.reset();
        g.renderer.reset();
        return false;
    };
    if (HostResult r = g.gauge->ensure_installed(); !r) return fail(r.error);
    const ElementState* root = g.gauge->elements().element(0);
    if (!root || !root->bitmap() || root->bitmap()->width <= 0)
        return fail(entry.module + ": the root element has no loaded bitmap to size the gauge");
    g.scale = entry.width ? double(*entry.width) / root->bitmap()->width : 1.0;
    g.renderer->set_options({g.scale, night_});
    int32_t w, h;
    surface_size(g.gauge->elements().states(), g.scale, w, h);
    if (w <= 0 || h <= 0)
        return fail(entry.module + ": the gauge's root bitmap of " + std::to_string(root->bitmap()->width) + " x " +
                    std::to_string(root->bitmap()->height) + " pixels" +
                    (entry.width ? " at width " + std::to_string(*entry.width) : std::string()) +
                    " makes a surface beyond " + std::to_string(ModuleLimits::kSurfaceSide) + " pixels a side or " +
                    std::to_string(ModuleLimits::kSurfacePixels) + " pixels");
    // The root's own position places the gauge's surface on the panel,
    // or in its window, from the window's inside.
    const PixelRect origin =
        entry.window >= 0 ? window_inside(layout_.windows[size_t(entry.window)]) : PixelRect{};
    g.rect = {origin.x + entry.x + int32_t(std::lround(root->element->x * g.scale)),
              origin.y + entry.y + int32_t(std::lround(root->element->y * g.scale)), w, h};
    if (entry.window >= 0 && (g.rect.x < origin.x || g.rect.y < origin.y || g.rect.x + w > origin.x + origin.w ||
                              g.rect.y + h > origin.y + origin.h))
        return fail(entry.module + ": its " + std::to_string(w) + " x " + std::to_string(h) + " pixels at " +
                    std::to_string(entry.x) + " " + std::to_string(entry.y) + " reach past the inside of window " +
                    std::to_string(layout_.windows[size_t(entry.window)].id) + ", " + std::to_string(origin.w) +
                    " x " + std::to_string(origin.h) + " pixels (a gauge lies wholly in its window)");
    g.failure.clear();
    return true;
}

std::string Panel::load_path(const std::string& module_path, bool fresh) {
    if (layout_.copies_folder.empty()) return module_path;
    auto it = copies_.find(module_path);
    if (it != copies_.end() && !fresh) return it->second;
    if (it != copies_.end()) DeleteFileW(wide_path(it->second).c_str());  // unloaded by now
    // A folder a copy: the copy keeps the file's name, which messages use.
    const std::string folder = layout_.copies_folder + "\\" + std::to_string(++copies_made_);
    CreateDirectoryW(wide_path(folder).c_str(), nullptr);
    const std::string name = module_path.substr(module_path.find_last_of("/\\") + 1);
    const std::string copy = folder + "\\" + name;
    // A file that cannot be copied is loaded from where it is, and fails there.
    if (!CopyFileW(wide_path(module_path).c_str(), wide_path(copy).c_str(), FALSE)) return module_path;
    copies_[module_path] = copy;
    return copy;
}

void Panel::remove_copies() {
    for (const auto& [file, copy] : copies_) {
        DeleteFileW(wide_path(copy).c_str());
        RemoveDirectoryW(wide_path(copy.substr(0, copy.find_last_of('\\'))).c_str());
    }
    copies_.clear();
}

Panel::~Panel() {
    unload();
    remove_copies();
}

std::unique_ptr<Panel> Panel::open(const PanelLayout& layout, std::string* error) {
    std::unique_ptr<Panel> panel(new Panel);
    panel->layout_ = layout;
    for (const uint32_t key : layout.failed) panel->model_.set_failed(key, true);
    int32_t right = 0, bottom = 0;
    for (const LayoutGauge& entry : layout.gauges) {
        PanelGauge g;
        g.entry = entry;
        std::string why;
        if (!panel->load_gauge(g, why)) {
            if (error) *error = layout.file + ":" + std::to_string(entry.line) + ": " + why;
            return nullptr;
        }
        right = std::max(right, g.rect.x + g.rect.w);
        bottom = std::max(bottom, g.rect.y + g.rect.h);
        panel->gauges_.push_back(std::move(g));
    }
    for (const LayoutLabel& l : layout.labels) {
        if (l.window >= 0) continue;
        right = std::max(right, l.x + 120);
        bottom = std::max(bottom, l.y + 18);
    }
    for (const LayoutWindow& w : layout.windows) {
        right = std::max(right, w.x + w.w);
        bottom = std::max(bottom, w.y + w.h);
        if (w.open) panel->model_.set_window_open(w.id, true);
    }
    panel->width_ = layout.width ? layout.width : right + kFitMargin;
    panel->height_ = layout.height ? layout.height : bottom + kFitMargin;
    return panel;
}

std::vector<ReloadOutcome> Panel::reload(const std::string& module_path) {
    std::vector<ReloadOutcome> outcomes;
    // Every gauge of the file lets go of it first, so that the library is
    // really unloaded and the file on disk is the one loaded next.
    for (size_t k = 0; k < gauges_.size(); ++k) {
        PanelGauge& g = gauges_[k];
        if (g.entry.module_path != module_path) continue;
        ReloadOutcome o{k, {}};
        g.entry.read.reset();  // the file on disk now is read and checked again
        if (g.gauge) {
            if (HostResult r = g.gauge->unload(); !r) o.unload_error = r.error;
            g.gauge.reset();
        }
        g.renderer.reset();
        outcomes.push_back(o);
    }
    if (!outcomes.empty()) load_path(module_path, true);
    for (ReloadOutcome& o : outcomes) {
        PanelGauge& g = gauges_[o.gauge];
        std::string why;
        if (!load_gauge(g, why)) g.failure = why;
        o.error = g.failure;
    }
    // Dial faces and failure boxes are the host's art: drawn again.
    art_ready_ = false;
    return outcomes;
}

void Panel::draw_failure(Surface& out, const PanelGauge& g, bool night) const {
    const uint32_t red = opaque(night ? 0x401010 : 0x6A1A1A);
    fill_rect(out, g.rect, red);
    outline_rect(out, g.rect, opaque(night ? 0x804040 : 0xF05050), 2);
    TextStyle style;
    style.fore = night ? 0x806060 : 0xFFE0E0;
    style.smooth = true;
    style.flags = 0x10;  // broken into lines as the box is wide
    const PixelRect text{g.rect.x + 5, g.rect.y + 4, std::max(g.rect.w - 10, 1), std::max(g.rect.h - 8, 1)};
    draw_label(out, text, "FAILED: " + g.failure, style, 12);
}

std::vector<std::string> Panel::unload() {
    std::vector<std::string> failures;
    for (PanelGauge& g : gauges_) {
        if (!g.gauge) continue;
        if (HostResult r = g.gauge->unload(); !r)
            failures.push_back(layout_.file + ":" + std::to_string(g.entry.line) + ": " + r.error);
    }
    return failures;
}

HostResult Panel::frame() {
    HostResult result;
    for (PanelGauge& g : gauges_) {
        if (!g.gauge) continue;  // shown failed until its file is fixed
        HostResult r = g.gauge->frame();
        if (!r && result) result = HostResult::failure(layout_.file + ":" + std::to_string(g.entry.line) + ": " + r.error);
        // A panel runs for as long as it is shown, so the log (its notes)
        // is emptied after each frame, unless the caller asked for the
        // service calls and reads the log itself.
        if (!service_log_) g.gauge->log().clear();
    }
    return result;
}

void Panel::set_service_log(bool on) {
    service_log_ = on;
    for (PanelGauge& g : gauges_) g.gauge->log().set_service_calls(on);
}

void Panel::set_night(bool night) {
    night_ = night;
    for (PanelGauge& g : gauges_)
        if (g.renderer) g.renderer->set_options({g.scale, night});
}

namespace {

// A gauge's child click boxes outlined with their help identifiers, and its
// whole-gauge help identifier.
void draw_click_boxes(Surface& out, const PanelGauge& g) {
    TextStyle help;
    help.fore = 0x30E0FF;
    help.smooth = true;
    help.flags = 0x20;
    const uint32_t box = opaque(0x30E0FF);
    uint32_t parent_help = 0;
    for (const MouseRect& r : g.gauge->mouse().rows) {
        if (r.kind == kMouseParent) parent_help = r.help_id;
        if (r.kind != kMouseChild) continue;
        const PixelRect b{g.rect.x + int32_t(std::lround(r.x * g.scale)), g.rect.y + int32_t(std::lround(r.y * g.scale)),
                          int32_t(std::lround(r.width * g.scale)), int32_t(std::lround(r.height * g.scale))};
        outline_rect(out, b, box, 1);
        char text[32];
        const unsigned id = r.help_id ? r.help_id : parent_help;
        std::snprintf(text, sizeof text, id ? "help 0x%X" : "help %u", id);
        draw_label(out, {b.x + 2, b.y + 1, std::max(b.w - 3, 1), 12}, text, help, 11);
    }
    if (parent_help) {
        char text[48];
        std::snprintf(text, sizeof text, "help 0x%X (whole gauge)", unsigned(parent_help));
        draw_label(out, {g.rect.x + 2, g.rect.y + g.rect.h - 13, std::max(g.rect.w - 3, 1), 13}, text, help, 12);
    }
}

TextStyle placard_style(bool night) {
    TextStyle placard;
    placard.fore = night ? 0x505050 : 0xE8E8E8;
    placard.weight = 700;
    placard.smooth = true;
    placard.flags = 0x20;
    return placard;
}

constexpr uint32_t kWindowFrameColour = 0x141820;
constexpr uint32_t kWindowTitleColour = 0x2E4A6E;

}  // namespace

bool Panel::ensure_art(bool night) const {
    if (art_ready_ && art_night_ == night) return false;
    const uint32_t panel = opaque(layout_.colour);
    art_.resize(width_, height_, night ? night_dim(panel) : panel);
    const TextStyle placard = placard_style(night);
    for (const LayoutLabel& l : layout_.labels)
        if (l.window < 0) draw_label(art_, {l.x, l.y, std::max(width_ - l.x, 1), 18}, l.text, placard, 15);
    for (const PanelGauge& g : gauges_) {
        if (g.entry.window >= 0) continue;
        if (g.gauge) paint_dial_face(art_, g.gauge->elements().states(), g.rect.x, g.rect.y, g.scale, night);
        else draw_failure(art_, g, night);
    }
    art_night_ = night;
    art_ready_ = true;
    ++art_drawings_;
    return true;
}

void Panel::render(Surface& out, const PanelView& view) const {
    ensure_art(view.night);
    out = art_;
    for (const PanelGauge& g : gauges_)
        if (g.entry.window < 0 && g.renderer) composite(out, g.renderer->surface(), g.rect.x, g.rect.y);
    if (view.overlay)
        for (const PanelGauge& g : gauges_)
            if (g.entry.window < 0 && g.gauge) draw_click_boxes(out, g);
    draw_windows(out, view);
}

// The main panel is kept composed and put right only where a gauge's
// surface changed; the overlay and the open windows go over a copy of it.
const Surface& Panel::picture(const PanelView& view) {
    ensure_art(view.night);
    const bool full = composed_on_ != art_drawings_;
    if (full) {
        composed_ = art_;
        for (const PanelGauge& g : gauges_) {
            if (!g.renderer) continue;
            g.renderer->take_damage();
            if (g.entry.window < 0) composite(composed_, g.renderer->surface(), g.rect.x, g.rect.y);
        }
        composed_on_ = art_drawings_;
    }
    for (size_t k = 0; !full && k < gauges_.size(); ++k) {
        if (!gauges_[k].renderer) continue;
        const PixelRect d = gauges_[k].renderer->take_damage();
        if (d.empty() || gauges_[k].entry.window >= 0) continue;
        // The panel under the changed pixels, and every gauge over them.
        const PixelRect r = intersection({gauges_[k].rect.x + d.x, gauges_[k].rect.y + d.y, d.w, d.h},
                                         {0, 0, composed_.width, composed_.height});
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            std::copy_n(art_.pixels.begin() + size_t(y) * art_.width + r.x, r.w,
                        composed_.pixels.begin() + size_t(y) * composed_.width + r.x);
        for (const PanelGauge& g : gauges_)
            if (g.entry.window < 0 && g.renderer) composite(composed_, g.renderer->surface(), g.rect.x, g.rect.y, r);
    }
    bool any_open = false;
    for (size_t i = 0; i < layout_.windows.size(); ++i) any_open = any_open || window_open(i);
    if (!view.overlay && !any_open) return composed_;
    overlaid_ = composed_;
    if (view.overlay)
        for (const PanelGauge& g : gauges_)
            if (g.entry.window < 0 && g.gauge) draw_click_boxes(overlaid_, g);
    draw_windows(overlaid_, view);
    return overlaid_;
}

// The open windows over the composed panel, in layout order: each its frame,
// its title bar with the title, its inside in its colour with its labels,
// dial faces and gauges, and its click boxes if asked.
void Panel::draw_windows(Surface& out, const PanelView& view) const {
    auto shade = [&](uint32_t c) { return opaque(view.night ? night_dim(c) : c); };
    TextStyle title = placard_style(view.night);
    title.fore = view.night ? 0x606060 : 0xF4F4F4;
    const TextStyle placard = placard_style(view.night);
    for (size_t i = 0; i < layout_.windows.size(); ++i) {
        const LayoutWindow& w = layout_.windows[i];
        if (!window_open(i)) continue;
        const PixelRect inside = window_inside(w);
        fill_rect(out, {w.x, w.y, w.w, w.h}, shade(kWindowFrameColour));
        fill_rect(out, {inside.x, w.y + kWindowFrame, inside.w, kWindowTitleBar - 1}, shade(kWindowTitleColour));
        fill_rect(out, inside, shade(w.colour));
        if (!w.title.empty())
            draw_label(out, {inside.x + 6, w.y + kWindowFrame + 2, std::max(inside.w - 12, 1), kWindowTitleBar - 4},
                       w.title, title, 14);
        for (const LayoutLabel& l : layout_.labels)
            if (l.window == int32_t(i))
                draw_label(out, {inside.x + l.x, inside.y + l.y, inside.w - l.x, std::min(18, inside.h - l.y)}, l.text,
                           placard, 15);
        for (const PanelGauge& g : gauges_) {
            if (g.entry.window != int32_t(i)) continue;
            if (!g.gauge) {
                draw_failure(out, g, view.night);
                continue;
            }
            paint_dial_face(out, g.gauge->elements().states(), g.rect.x, g.rect.y, g.scale, view.night);
            composite(out, g.renderer->surface(), g.rect.x, g.rect.y);
            if (view.overlay) draw_click_boxes(out, g);
        }
    }
}

bool Panel::window_open(size_t window) const { return model_.window_open(layout_.windows.at(window).id); }

std::optional<size_t> Panel::window_at(int32_t px, int32_t py) const {
    for (size_t i = layout_.windows.size(); i-- > 0;) {
        const LayoutWindow& w = layout_.windows[i];
        if (window_open(i) && PixelRect{w.x, w.y, w.w, w.h}.contains(px, py)) return i;
    }
    return std::nullopt;
}

std::vector<std::string> Panel::window_notices() {
    std::vector<std::string> lines;
    for (const uint32_t id : model_.toggled_windows()) {
        const bool declared = std::any_of(layout_.windows.begin(), layout_.windows.end(),
                                          [&](const LayoutWindow& w) { return w.id == id; });
        if (declared || !told_windows_.insert(id).second) continue;
        lines.push_back("window " + std::to_string(id) + " is not in the layout: its state is kept, nothing is shown");
    }
    return lines;
}

std::optional<PanelHit> Panel::hit(int32_t px, int32_t py) const {
    // An open window takes every point of its box, over the panel and the
    // windows below it.
    const std::optional<size_t> top = window_at(px, py);
    const int32_t layer = top ? int32_t(*top) : -1;
    std::optional<PanelHit> box;
    for (size_t i = gauges_.size(); i-- > 0;) {
        const PanelGauge& g = gauges_[i];
        if (g.entry.window != layer || !g.rect.contains(px, py)) continue;
        if (!g.gauge) {  // a failed gauge takes no clicks but still says what it is
            if (!box) box = PanelHit{i, 0, 0, {}};
            continue;
        }
        PanelHit h;
        h.gauge = i;
        h.gx = int32_t(std::floor((px - g.rect.x) / g.scale));
        h.gy = int32_t(std::floor((py - g.rect.y) / g.scale));
        h.row = g.gauge->mouse().row_under_point(h.gx, h.gy);
        if (h.row.row) return h;
        if (!box) box = h;
    }
    return box;
}

bool Panel::click(int32_t px, int32_t py, ClickOutcome* outcome, size_t* gauge) {
    const std::optional<PanelHit> h = hit(px, py);
    if (!h || !h->row.row) return false;
    const ClickOutcome result = gauges_[h->gauge].gauge->click(h->gx, h->gy);
    if (outcome) *outcome = result;
    if (gauge) *gauge = h->gauge;
    return result.reached;
}

}  // namespace panelhost
