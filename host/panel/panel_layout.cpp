/*
 * Reads a panel layout from text and runs the panel it describes. Each line is split into tokens
 * and handed to the reader its keyword has in one table; the readers share a LayoutReader, whose
 * current window decides where the gauge and label lines after it belong, so the order of lines
 * matters. Panel then loads the gauges in layout order against one simulator model, sizing and
 * placing each from its root bitmap, and afterwards runs frames, routes clicks and reloads
 * modules. A gauge that fails to load can stay in the list with no gauge object, so code that
 * walks the gauges has to check for that.
 */
#include "panel_layout.h"

#include "module_limits.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "failures.h"
#include "gauge_data.h"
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
    // The range is checked on the wide value before it is narrowed, so a number too big for 32
    // bits is refused rather than wrapped. A quoted number is refused too, and out is left alone
    // on a refusal.
    if (t.quoted || !parse_integer(t.text, v, 10) || v < lo || v > hi) return false;
    out = int32_t(v);
    return true;
}

bool six_hex_digits(const std::string& c, uint32_t& out) {
    // Length and digits are checked first because strtoul by itself would accept blanks, a sign or
    // a 0x prefix. The cast matters: isxdigit is undefined for a negative char, which a byte above
    // 127 can be.
    if (c.size() != 6 || !std::all_of(c.begin(), c.end(), [](char d) { return std::isxdigit((unsigned char)d); }))
        return false;
    // The result has red in the high byte: FF8000 becomes 0xFF8000.
    out = uint32_t(std::strtoul(c.c_str(), nullptr, 16));
    return true;
}

// What reading a layout keeps from line to line.
struct LayoutReader {
    PanelLayout& out;
    std::vector<std::string> dirs;                     // the layout's folder, then the modules folders
    std::vector<std::pair<FileIdentity, int>> placed;  // module file, line
    bool have_panel = false;
    // An index into out.windows, not a window's identifier. A window line sets it and no line sets
    // it back to -1, so the main panel's gauges and labels have to come before the first window
    // line.
    int32_t window = -1;  // the window the lines now belong to; -1: the main panel
    int line = 0;
};

// One kind of layout line: its keyword, its arguments as a refusal and the
// layout reference (docs/layout-reference.md) show them, what it builds,
// and its reader (false with why).
struct LineKind {
    const char* keyword;
    const char* args;
    const char* builds;
    bool (*read)(LayoutReader& r, const LineKind& kind, const std::vector<LineToken>& t, std::string& why);
};

// "label <x> <y> <text>", and a refusal of a line that is not one.
std::string line_form(const LineKind& kind) { return std::string(kind.keyword) + " " + kind.args; }
std::string expected(const LineKind& kind) { return "expected: " + line_form(kind); }

// Takes three tokens, or five with a colour. A layout without this line keeps a width and height
// of 0, which open_gauges and windows_on_panel read as "fit the contents".
bool read_panel_line(LayoutReader& r, const LineKind& kind, const std::vector<LineToken>& t, std::string& why) {
    PanelLayout& out = r.out;
    if (r.have_panel) {
        why = "a second panel line (one panel per layout)";
        return false;
    }
    if (!out.windows.empty()) {
        why = "the panel line comes before the first window line (the lines after a window line belong to that "
              "window)";
        return false;
    }
    r.have_panel = true;
    if (t.size() != 3 && t.size() != 5) {
        why = expected(kind);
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
// The largest value whole_number can give, as it works in int32_t; the identifier itself is kept
// as uint32_t.
constexpr int32_t kMaxWindowId = 0x7FFFFFFF;

bool parse_window(const LineKind& kind, const std::vector<LineToken>& t, const std::vector<LayoutWindow>& earlier,
                  LayoutWindow& w, std::string& why) {
    const std::string form = expected(kind);
    // Looks for a keyword at a fixed place. It checks the index, and refuses quoted text so that a
    // quoted title or value is not taken for a keyword.
    auto word = [&](size_t i, const char* what) { return i < t.size() && !t[i].quoted && t[i].text == what; };
    // In window 7 "Radio" at 10 20 size 300 200 open, "at" is token 3, "size" is token 6 and the
    // options start at token 9. Eight tokens are let through although nine are needed: a line that
    // lacks only its height then gets the more exact message about the size below.
    if (t.size() < 8 || !word(3, "at") || !word(6, "size")) {
        why = form + (t.size() > 3 && !t[2].quoted ? " (quote a title with blanks)" : "");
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
    // The options may come in either order, each once. A repeated option, or a colour with nothing
    // after it, falls through to the refusal at the end; ++i steps over the colour's value so that
    // it is not read as an option itself.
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
            why = "unexpected '" + t[i].text + "' after the window's size; " + form;
            return false;
        }
    }
    return true;
}

// Whether a gauge or label position lies inside the window it belongs to;
// says why not.
bool inside_window(const LayoutWindow& w, int32_t x, int32_t y, const char* what, std::string& why) {
    // Only the top left point is tested here, from 0 to one less than the inside's width and
    // height. How far a gauge reaches is known only once its bitmap is loaded, so load_gauge
    // checks that.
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
    // A width of 0 means the panel has no size of its own and nothing can reach past it. Touching
    // the edge is allowed: a window at 600 that is 200 wide fits a panel of 800. Positions and
    // sizes are each at most 8192, so the sums cannot overflow.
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
bool read_gauge_line(LayoutReader& r, const LineKind& kind, const std::vector<LineToken>& t, std::string& why) {
    const int line = r.line;
    const int32_t window = r.window;
    const std::vector<std::string>& dirs = r.dirs;
    PanelLayout& out = r.out;
    auto refuse = [&](const std::string& what) {
        why = what;
        return false;
    };
    // An unquoted name with a blank pushes "at" to the right: gauge a.dll Air Speed at 10 20 has
    // seven tokens with "at" as token 4, so the refusal can suggest quotes. A name of three words
    // gives eight tokens and passes the count, but is caught by the test of token 3, which gives
    // the same hint.
    bool at_elsewhere = false;
    for (size_t i = 4; i < t.size(); ++i) at_elsewhere = at_elsewhere || (t[i].text == "at" && !t[i].quoted);
    if (t.size() != 6 && t.size() != 8)
        return refuse(expected(kind) + std::string(at_elsewhere ? " (quote a gauge name with blanks)" : ""));
    LayoutGauge g;
    g.line = line;
    g.window = window;
    g.module = t[1].text;
    if (t[3].text != "at" || t[3].quoted)
        return refuse("expected 'at' after the gauge name, not '" + t[3].text + "'" +
                      (t[2].quoted ? "" : " (quote a gauge name with blanks)"));
    // Negative positions pass, so a gauge on the main panel may hang over its left or top edge. In
    // a window inside_window refuses them.
    if (!whole_number(t[4], -kMaxPanelSide, kMaxPanelSide, g.x))
        return refuse("x '" + t[4].text + "' is not a whole number");
    if (!whole_number(t[5], -kMaxPanelSide, kMaxPanelSide, g.y))
        return refuse("y '" + t[5].text + "' is not a whole number");
    if (t.size() == 8) {
        // The width is optional in LayoutGauge: left unset, the gauge is drawn at its own size. It
        // is the only size a line gives, and the height follows from the same scale.
        int32_t w;
        if (t[6].text != "width") return refuse("expected 'width' after the position, not '" + t[6].text + "'");
        if (!whole_number(t[7], 1, kMaxGaugeWidth, w))
            return refuse("width '" + t[7].text + "' is not a whole number of pixels from 1 to " +
                          std::to_string(kMaxGaugeWidth));
        g.width = w;
    }
    if (window >= 0 && !inside_window(out.windows[size_t(window)], g.x, g.y, "a gauge", why))
        return refuse(why);
    // A module named by a relative path with a slash is looked for under the layout's folder
    // alone, which is always the first of dirs. A bare name, or a path from a drive or a root,
    // goes to find_module_file with all the folders.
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
    // The reading is kept with the gauge, so that load_gauge can use it rather than read the file
    // a second time. reload() drops it when the file has changed.
    g.read = std::make_shared<const ReadModule>(check_statically(g.module_path).module);
    // A module its checks refuse is the module's fault, not the layout's:
    // the line stands, and the panel says so when it loads the gauge.
    if (!g.read->refusal.empty())
        g.name = t[2].text;
    else if (g.name = pick_gauge_name(g.read->gauge_names, t[2].text, why); g.name.empty())
        return refuse(g.module + ": " + why);
    // One file under two names (another spelling, a link) is still
    // one loaded module: files are told apart by their identity.
    FileIdentity identity;
    // The line number is stored beside the identity so that a later duplicate can name the line
    // that placed the file first.
    if (!file_identity(g.module_path, identity, why)) return refuse(g.module + ": " + why);
    for (const auto& [earlier, earlier_line] : r.placed)
        if (earlier.same_file(identity))
            return refuse(g.module + " is already placed on line " + std::to_string(earlier_line) +
                          ": the same module file, by this name or another (a module is loaded once "
                          "and holds one gauge's state)");
    r.placed.emplace_back(identity, line);
    out.gauges.push_back(std::move(g));
    return true;
}

bool read_label_line(LayoutReader& r, const LineKind& kind, const std::vector<LineToken>& t, std::string& why) {
    LayoutLabel l;
    l.line = r.line;
    l.window = r.window;
    if (t.size() < 4) {
        why = expected(kind);
        return false;
    }
    if (!whole_number(t[1], -kMaxPanelSide, kMaxPanelSide, l.x)) {
        why = "x '" + t[1].text + "' is not a whole number";
        return false;
    }
    if (!whole_number(t[2], -kMaxPanelSide, kMaxPanelSide, l.y)) {
        why = "y '" + t[2].text + "' is not a whole number";
        return false;
    }
    // The tokens are joined with one blank each, so a run of blanks in the layout shrinks to one
    // unless the text is quoted. The count test above makes sure that there is at least one token
    // of text.
    for (size_t i = 3; i < t.size(); ++i) l.text += (i > 3 ? " " : "") + t[i].text;
    if (r.window >= 0 && !inside_window(r.out.windows[size_t(r.window)], l.x, l.y, "a label", why)) return false;
    r.out.labels.push_back(std::move(l));
    return true;
}

bool read_fail_line(LayoutReader& r, const LineKind& kind, const std::vector<LineToken>& t, std::string& why) {
    int32_t key = 0;
    // The number's range is tested first, then whether the host knows the key; all three ways to
    // fail give the one message, which lists the valid keys.
    if (t.size() != 2 || !whole_number(t[1], 1, INT32_MAX, key) || !find_failure_key(uint32_t(key))) {
        why = expected(kind) + ", one of the host's failure keys (" + failure_key_list() + ")";
        return false;
    }
    r.out.failed.push_back(uint32_t(key));
    return true;
}

bool read_window_line(LayoutReader& r, const LineKind& kind, const std::vector<LineToken>& t, std::string& why) {
    LayoutWindow w;
    w.line = r.line;
    if (!parse_window(kind, t, r.out.windows, w, why)) return false;
    // Taken before the push, so it is the index the new window is about to get: 0 for the first. A
    // refused line returns earlier and leaves the current window as it was.
    r.window = int32_t(r.out.windows.size());
    r.out.windows.push_back(std::move(w));
    return true;
}

// Every kind of layout line, in the order the refusals and the layout
// reference list them.
const LineKind kLineKinds[] = {
    {"panel", "<width> <height> [colour <RRGGBB>]", "the panel's size and colour (without it the panel fits its gauges)",
     read_panel_line},
    {"gauge", "<module file> <gauge name> at <x> <y> [width <pixels>]", "a module's gauge, placed and scaled",
     read_gauge_line},
    {"label", "<x> <y> <text>", "host-painted placard text", read_label_line},
    {"fail", "<key>", "a failure key failed from the start", read_fail_line},
    {"window", "<id> \"<title>\" at <x> <y> size <w> <h> [colour <RRGGBB>] [open]",
     "a panel window, which the gauge and label lines after it belong to", read_window_line},
};

// "panel, gauge, label, fail or window"
std::string keyword_list() {
    std::string list;
    // The first keyword has nothing before it, the last has " or ", and those between have a
    // comma.
    for (size_t i = 0; i < std::size(kLineKinds); ++i)
        list += std::string(i == 0 ? "" : i + 1 == std::size(kLineKinds) ? " or " : ", ") + kLineKinds[i].keyword;
    return list;
}

// The match is exact, case included, and null means an unknown keyword. parse_panel_layout uses
// the row for "gauge" without testing for null, so that keyword has to stay in the table.
const LineKind* find_line_kind(const std::string& keyword) {
    for (const LineKind& k : kLineKinds)
        if (keyword == k.keyword) return &k;
    return nullptr;
}

}  // namespace

std::vector<LayoutLineForm> layout_line_forms() {
    std::vector<LayoutLineForm> forms;
    for (const LineKind& k : kLineKinds) forms.push_back({line_form(k), k.builds});
    return forms;
}

bool parse_panel_layout(const std::string& text, const std::string& file,
                        const std::vector<std::string>& module_dirs, PanelLayout& out, std::string& error) {
    // r holds a reference to out, so the readers fill it as they go: after a refusal out keeps
    // what was read before the bad line and is not to be used.
    out = PanelLayout{};
    out.file = file;
    // A file name without a folder gives ".", the current folder. The layout's folder has to be
    // first in dirs, since read_gauge_line takes relative module paths from dirs.front().
    LayoutReader r{out, {folder_of(file).empty() ? "." : folder_of(file)}};
    r.dirs.insert(r.dirs.end(), module_dirs.begin(), module_dirs.end());
    std::vector<TextLine> lines;
    if (!split_text_lines(text, file, lines, error)) return false;
    for (const auto& [line, line_text] : lines) {
        r.line = line;
        auto fail = [&](const std::string& what) {
            error = file + ":" + std::to_string(r.line) + ": " + what;
            return false;
        };
        std::vector<LineToken> t;
        std::string why;
        if (!tokenize_line(line_text, t, why)) return fail(why);
        // A line without tokens is skipped, so t[0] exists from here on.
        if (t.empty()) continue;
        if (t[0].quoted) return fail("a line starts with " + keyword_list() + ", not a quoted text");
        const LineKind* kind = find_line_kind(t[0].text);
        if (!kind) return fail("unknown keyword '" + t[0].text + "' (a line is " + keyword_list() + ")");
        if (!kind->read(r, *kind, t, why)) return fail(why);
    }
    // Checked after the last line, so a fault in the form of any line is reported before a window
    // that does not fit.
    if (!windows_on_panel(out, error)) return false;
    if (out.gauges.empty()) {
        error = file + ": no gauge lines (" + line_form(*find_line_kind("gauge")) + ")";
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
    // The path doubles as the name in the messages and as the source of the layout's folder.
    return parse_panel_layout(bytes, path, module_dirs, out, error);
}

// Loads and installs one gauge of the layout against the panel's model and
// places it. False with "module: defect" if it fails; g holds no gauge then.
bool Panel::load_gauge(PanelGauge& g, std::string& why) {
    // The path differs from the one read when the panel loads copies, and there is no reading at
    // all after a reload; the module is then loaded from its path instead.
    const LayoutGauge& entry = g.entry;
    const std::string path = load_path(entry.module_path, false);
    if (entry.read && path == entry.read->path)
        g.gauge = GaugeInstance::load(*entry.read, entry.name, model_, &why);
    else
        g.gauge = GaugeInstance::load(path, entry.name, model_, &why);
    if (!g.gauge) return false;
    // Set before the gauge is installed, so that the calls it makes while installing are logged as
    // well.
    g.gauge->log().set_service_calls(service_log_);  // set_service_log() asks for them
    g.renderer = std::make_unique<GaugeRenderer>();
    g.gauge->elements().set_painter(g.renderer.get());
    // Lets go of the gauge before the renderer, because the gauge's elements still point at the
    // renderer as their painter.
    auto fail = [&](const std::string& what) {
        why = what;
        g.gauge.reset();
        g.renderer.reset();
        return false;
    };
    if (HostResult r = g.gauge->ensure_installed(); !r) return fail(r.error);
    // What its dial face counts in, from the gauge data beside the module
    // (read again on a reload: the designer may have changed it).
    std::vector<GaugeData> data;
    if (!gauge_data_of_modules({entry.module_path}, data, why)) return fail(why);
    // A module without gauge data counts its dial in the value's own units.
    g.numerals = data.empty() ? 1.0 : data.front().numerals;
    const ElementState* root = g.gauge->elements().element(0);
    if (!root || !root->bitmap() || root->bitmap()->width <= 0)
        return fail(entry.module + ": the root element has no loaded bitmap to size the gauge");
    // A layout width of 300 over a root bitmap 200 wide gives 1.5. The division needs the check
    // above that the width is over 0.
    g.scale = entry.width ? double(*entry.width) / root->bitmap()->width : 1.0;
    g.renderer->set_options({g.scale, night_});
    int32_t w, h;
    surface_size(g.gauge->elements().states(), g.scale, w, h);
    // surface_size gives no size for a surface beyond the limits, so that is refused here, before
    // anything is drawn.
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
    // The line's position is in panel pixels and is not scaled, while the root's own offset is in
    // gauge pixels and is: x 100 with a root offset of 4 at scale 1.5 gives 106, plus the window's
    // inside if it has one.
    g.rect = {origin.x + entry.x + int32_t(std::lround(root->element->x * g.scale)),
              origin.y + entry.y + int32_t(std::lround(root->element->y * g.scale)), w, h};
    // Uses the rounded, scaled rectangle, so the root's offset counts as well. Only gauges in a
    // window are held to this; on the main panel one may reach over the edge.
    if (entry.window >= 0 && (g.rect.x < origin.x || g.rect.y < origin.y || g.rect.x + w > origin.x + origin.w ||
                              g.rect.y + h > origin.y + origin.h))
        return fail(entry.module + ": its " + std::to_string(w) + " x " + std::to_string(h) + " pixels at " +
                    std::to_string(entry.x) + " " + std::to_string(entry.y) + " reach past the inside of window " +
                    std::to_string(layout_.windows[size_t(entry.window)].id) + ", " + std::to_string(origin.w) +
                    " x " + std::to_string(origin.h) + " pixels (a gauge lies wholly in its window)");
    // Cleared only on success. reload() relies on it, as it reports g.failure as the outcome's
    // error.
    g.failure.clear();
    return true;
}

// Gives the file to load for a module. With a copies folder that is a copy, which leaves the
// module's own file free to be overwritten while the library is loaded. `fresh` asks for a new
// copy of the file as it is now; otherwise the copy made earlier is used again.
std::string Panel::load_path(const std::string& module_path, bool fresh) {
    if (layout_.copies_folder.empty()) return module_path;
    auto it = copies_.find(module_path);
    if (it != copies_.end() && !fresh) return it->second;
    // Windows does not delete a library's file while it is loaded, so the module has to be
    // unloaded before a fresh copy is asked for. reload() keeps to that order.
    if (it != copies_.end()) DeleteFileW(wide_path(it->second).c_str());  // unloaded by now
    // A folder a copy: the copy keeps the file's name, which messages use.
    const std::string folder = layout_.copies_folder + "\\" + std::to_string(++copies_made_);
    CreateDirectoryW(wide_path(folder).c_str(), nullptr);
    // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole path is taken
    // as the name.
    const std::string name = module_path.substr(module_path.find_last_of("/\\") + 1);
    const std::string copy = folder + "\\" + name;
    // A file that cannot be copied is loaded from where it is, and fails there.
    if (!CopyFileW(wide_path(module_path).c_str(), wide_path(copy).c_str(), FALSE)) return module_path;
    copies_[module_path] = copy;
    return copy;
}

// Each file is deleted before its folder, because RemoveDirectoryW removes only an empty one. It
// has to run after the gauges are unloaded, since a loaded copy cannot be deleted.
void Panel::remove_copies() {
    for (const auto& [file, copy] : copies_) {
        DeleteFileW(wide_path(copy).c_str());
        RemoveDirectoryW(wide_path(copy.substr(0, copy.find_last_of('\\'))).c_str());
    }
    copies_.clear();
}

Panel::~Panel() {
    // The unload errors are dropped here; a caller who wants them calls unload() before the panel
    // is destroyed.
    unload();
    remove_copies();
}

namespace {

constexpr int32_t kFailedGaugeWidth = 200, kFailedGaugeHeight = 90;

// Where a gauge that did not load is shown failed: at its place, as wide
// as the layout makes it, inside its window if it is in one.
PixelRect failed_gauge_box(const PanelLayout& layout, const LayoutGauge& entry) {
    const PixelRect box{entry.x, entry.y, entry.width.value_or(kFailedGaugeWidth), kFailedGaugeHeight};
    if (entry.window < 0) return box;
    const PixelRect inside = window_inside(layout.windows[size_t(entry.window)]);
    // Clipped to the window, unlike a box on the main panel. With an inside at 10, 40 of 300 x
    // 200, a failed gauge placed at 250, 150 would be 200 x 90 at 260, 190, and is cut to 50 x 50.
    return intersection({inside.x + box.x, inside.y + box.y, box.w, box.h}, inside);
}

}  // namespace

// The strict way in: the first gauge that fails ends the opening with null and its error.
std::unique_ptr<Panel> Panel::open(const PanelLayout& layout, std::string* error) {
    std::string first;
    std::unique_ptr<Panel> panel = open_gauges(layout, &first, nullptr);
    if (!panel && error) *error = first;
    return panel;
}

std::unique_ptr<Panel> Panel::open_showing_failures(const PanelLayout& layout, std::vector<std::string>& failures) {
    return open_gauges(layout, nullptr, &failures);
}

// Does the work of both ways to open. Without a failures list the first failure returns null; with
// one, each failure is added and the gauge stays on the panel as a failed box.
std::unique_ptr<Panel> Panel::open_gauges(const PanelLayout& layout, std::string* first_failure,
                                          std::vector<std::string>* failures) {
    std::unique_ptr<Panel> panel(new Panel);
    // Comes before the loading because load_gauge reads the windows and the copies folder from
    // layout_. The failed keys are set early too, so that a gauge finds them failed as it is
    // installed.
    panel->layout_ = layout;
    for (const uint32_t key : layout.failed) panel->model_.set_failed(key, true);
    int32_t right = 0, bottom = 0;
    for (const LayoutGauge& entry : layout.gauges) {
        PanelGauge g;
        g.entry = entry;
        std::string why;
        if (!panel->load_gauge(g, why)) {
            const std::string failure = layout.file + ":" + std::to_string(entry.line) + ": " + why;
            if (!failures) {
                if (first_failure) *first_failure = failure;
                // Destroying the half-built panel unloads the gauges loaded so far and removes
                // their copies.
                return nullptr;
            }
            failures->push_back(failure);
            g.failure = why;
            // A failed gauge needs a rectangle too: it counts towards the panel's size below, and
            // hit() finds it by its rectangle.
            g.rect = failed_gauge_box(layout, entry);
        }
        right = std::max(right, g.rect.x + g.rect.w);
        bottom = std::max(bottom, g.rect.y + g.rect.h);
        panel->gauges_.push_back(std::move(g));
    }
    for (const LayoutLabel& l : layout.labels) {
        // A label in a window is covered by the window's own box. The others are allowed a fixed
        // 120 x 18 pixels, whatever the length of their text.
        if (l.window >= 0) continue;
        right = std::max(right, l.x + 120);
        bottom = std::max(bottom, l.y + 18);
    }
    for (const LayoutWindow& w : layout.windows) {
        // Closed windows count as well, so the panel already has room for one that opens later.
        right = std::max(right, w.x + w.w);
        bottom = std::max(bottom, w.y + w.h);
        if (w.open) panel->model_.set_window_open(w.id, true);
    }
    // A panel that fits its contents gets a margin: with the rightmost edge at 640 it is 660 wide.
    // The edges start from 0, so a gauge at a negative position does not widen it.
    panel->width_ = layout.width ? layout.width : right + kFitMargin;
    panel->height_ = layout.height ? layout.height : bottom + kFitMargin;
    panel->place_needles_on_top();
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
    // Replaces the copy once, after all gauges have let go of the old one. load_gauge then asks
    // for the path without `fresh` and gets this new copy.
    if (!outcomes.empty()) load_path(module_path, true);
    for (ReloadOutcome& o : outcomes) {
        PanelGauge& g = gauges_[o.gauge];
        std::string why;
        // g.rect is not reset before this, so a gauge that fails before it is placed is shown
        // failed where it last stood. The panel's size is not worked out again either.
        if (!load_gauge(g, why)) g.failure = why;
        o.error = g.failure;
    }
    // Dial faces and failure boxes are the host's art: drawn again.
    art_ready_ = false;
    place_needles_on_top();
    return outcomes;
}

// Goes on after a failure, so that one bad module does not keep the others loaded; each error
// carries its layout line.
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
    // Every loaded gauge runs even when an earlier one fails. Only the first failure is returned,
    // with its layout line, and the failing gauge is run again in the next frame.
    HostResult result;
    for (PanelGauge& g : gauges_) {
        if (!g.gauge) continue;  // shown failed until its file is fixed
        // A closed window's gauges run but draw nothing until it opens.
        if (g.renderer) g.renderer->set_hidden(g.entry.window >= 0 && !window_open(size_t(g.entry.window)));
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
    // Remembered for gauges loaded later, such as on a reload. While it is on, frame() no longer
    // empties the logs, so the caller has to do so or they keep growing.
    service_log_ = on;
    for (PanelGauge& g : gauges_)
        if (g.gauge) g.gauge->log().set_service_calls(on);
}

void Panel::set_night(bool night) {
    // Remembered so that a gauge loaded later starts with it. The renderer takes its options as a
    // whole, which is why the scale is passed again.
    night_ = night;
    for (PanelGauge& g : gauges_)
        if (g.renderer) g.renderer->set_options({g.scale, night});
}

// Takes the index in the layout, while the model knows windows by identifier. at() throws for an
// index past the end.
bool Panel::window_open(size_t window) const { return model_.window_open(layout_.windows.at(window).id); }

std::optional<size_t> Panel::window_at(int32_t px, int32_t py) const {
    // Runs from the last window to the first, so where open windows overlap the one declared later
    // is on top. The test before the decrement ends the loop at 0 without wrapping the unsigned
    // index, also when there are no windows.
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
        // insert() says whether the identifier is new, so each unknown window is mentioned once in
        // the panel's life, however often it is toggled.
        if (declared || !told_windows_.insert(id).second) continue;
        lines.push_back("window " + std::to_string(id) + " is not in the layout: its state is kept, nothing is shown");
    }
    return lines;
}

std::optional<PanelHit> Panel::hit(int32_t px, int32_t py) const {
    // An open window takes every point of its box, over the panel and the
    // windows below it.
    const std::optional<size_t> top = window_at(px, py);
    // Only gauges of this layer can be hit: those of the topmost open window under the point, or
    // the main panel's where there is none.
    const int32_t layer = top ? int32_t(*top) : -1;
    std::optional<PanelHit> box;
    for (size_t i = gauges_.size(); i-- > 0;) {
        const PanelGauge& g = gauges_[i];
        if (g.entry.window != layer || !g.rect.contains(px, py)) continue;
        if (!g.gauge) {  // a failed gauge takes no clicks but still says what it is
            // Kept as the answer only if no gauge below has a mouse row at the point, so a failed
            // gauge does not block a working one under it.
            if (!box) box = PanelHit{i, 0, 0, {}};
            continue;
        }
        PanelHit h;
        h.gauge = i;
        // Back from panel pixels to the gauge's own: 100 pixels into a gauge at scale 1.5 is
        // 66.67, floored to 66.
        h.gx = int32_t(std::floor((px - g.rect.x) / g.scale));
        h.gy = int32_t(std::floor((py - g.rect.y) / g.scale));
        h.row = g.gauge->mouse().row_under_point(h.gx, h.gy);
        if (h.row.row) return h;
        // Remembers the topmost gauge under the point that has no mouse row there, while the
        // search goes on below it for one that has.
        if (!box) box = h;
    }
    return box;
}

bool Panel::click(int32_t px, int32_t py, ClickOutcome* outcome, size_t* gauge) {
    const std::optional<PanelHit> h = hit(px, py);
    // A hit with a row comes from a loaded gauge, as hit() gives failed ones an empty row, so the
    // gauge pointer used next is not null. outcome and gauge are not written when nothing is hit.
    if (!h || !h->row.row) return false;
    const ClickOutcome result = gauges_[h->gauge].gauge->click(h->gx, h->gy);
    if (outcome) *outcome = result;
    if (gauge) *gauge = h->gauge;
    return result.reached;
}

}  // namespace panelhost
