#include "panel_layout.h"

#include "module_limits.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "gdi_text.h"
#include "host_art.h"
#include "module_files.h"
#include "text.h"

namespace panelhost {

namespace {

constexpr int32_t kFitMargin = 20;
constexpr int32_t kMaxPanelSide = 8192;
constexpr int32_t kMaxGaugeWidth = 4096;

struct Token {
    std::string text;
    bool quoted = false;
};

// Splits a line into words and quoted strings; '#' outside quotes ends it.
bool tokenize(const std::string& line, std::vector<Token>& out, std::string& why) {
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

bool whole_number(const Token& t, int32_t lo, int32_t hi, int32_t& out) {
    long long v = 0;
    if (t.quoted || !parse_integer(t.text, v, 10) || v < lo || v > hi) return false;
    out = int32_t(v);
    return true;
}

}  // namespace

bool parse_panel_layout(const std::string& text, const std::string& file,
                        const std::vector<std::string>& module_dirs, PanelLayout& out, std::string& error) {
    out = PanelLayout{};
    out.file = file;
    std::vector<std::string> dirs{folder_of(file).empty() ? "." : folder_of(file)};
    dirs.insert(dirs.end(), module_dirs.begin(), module_dirs.end());
    std::vector<std::pair<FileIdentity, int>> placed;  // module file, line
    bool have_panel = false;

    std::istringstream in(text);
    std::string line_text;
    for (int line = 1; std::getline(in, line_text); ++line) {
        const std::string at = file + ":" + std::to_string(line) + ": ";
        auto fail = [&](const std::string& what) {
            error = at + what;
            return false;
        };
        std::vector<Token> t;
        std::string why;
        if (!tokenize(line_text, t, why)) return fail(why);
        if (t.empty()) continue;
        const std::string& keyword = t[0].text;
        if (t[0].quoted) return fail("a line starts with panel, gauge or label, not a quoted text");

        if (keyword == "panel") {
            if (have_panel) return fail("a second panel line (one panel per layout)");
            have_panel = true;
            if (t.size() != 3 && t.size() != 5)
                return fail("expected: panel <width> <height> [colour <RRGGBB>]");
            if (!whole_number(t[1], 1, kMaxPanelSide, out.width))
                return fail("panel width '" + t[1].text + "' is not a whole number from 1 to " +
                            std::to_string(kMaxPanelSide));
            if (!whole_number(t[2], 1, kMaxPanelSide, out.height))
                return fail("panel height '" + t[2].text + "' is not a whole number from 1 to " +
                            std::to_string(kMaxPanelSide));
            if (t.size() == 5) {
                if (t[3].text != "colour") return fail("expected 'colour' after the panel size, not '" + t[3].text + "'");
                const std::string& c = t[4].text;
                char* end = nullptr;
                const unsigned long v = std::strtoul(c.c_str(), &end, 16);
                if (c.size() != 6 || *end) return fail("colour '" + c + "' is not six hex digits RRGGBB");
                out.colour = uint32_t(v);
            }
        } else if (keyword == "gauge") {
            bool at_elsewhere = false;
            for (size_t i = 4; i < t.size(); ++i) at_elsewhere = at_elsewhere || (t[i].text == "at" && !t[i].quoted);
            if (t.size() != 6 && t.size() != 8)
                return fail("expected: gauge <module file> <gauge name> at <x> <y> [width <pixels>]" +
                            std::string(at_elsewhere ? " (quote a gauge name with blanks)" : ""));
            LayoutGauge g;
            g.line = line;
            g.module = t[1].text;
            if (t[3].text != "at" || t[3].quoted)
                return fail("expected 'at' after the gauge name, not '" + t[3].text + "'" +
                            (t[2].quoted ? "" : " (quote a gauge name with blanks)"));
            if (!whole_number(t[4], -kMaxPanelSide, kMaxPanelSide, g.x))
                return fail("x '" + t[4].text + "' is not a whole number");
            if (!whole_number(t[5], -kMaxPanelSide, kMaxPanelSide, g.y))
                return fail("y '" + t[5].text + "' is not a whole number");
            if (t.size() == 8) {
                int32_t w;
                if (t[6].text != "width") return fail("expected 'width' after the position, not '" + t[6].text + "'");
                if (!whole_number(t[7], 1, kMaxGaugeWidth, w))
                    return fail("width '" + t[7].text + "' is not a whole number of pixels from 1 to " +
                                std::to_string(kMaxGaugeWidth));
                g.width = w;
            }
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
                return fail("unknown module '" + g.module + "': no such file (looked in " + where + ")");
            }
            std::vector<std::string> names;
            if (!read_gauge_names(g.module_path, names, why)) return fail(g.module + ": " + why);
            g.name = pick_gauge_name(names, t[2].text, why);
            if (g.name.empty()) return fail(g.module + ": " + why);
            // One file under two names (another spelling, a link) is still
            // one loaded module: files are told apart by their identity.
            FileIdentity identity;
            if (!file_identity(g.module_path, identity, why)) return fail(g.module + ": " + why);
            for (const auto& [earlier, earlier_line] : placed)
                if (earlier.same_file(identity))
                    return fail(g.module + " is already placed on line " + std::to_string(earlier_line) +
                                ": the same module file, by this name or another (a module is loaded once "
                                "and holds one gauge's state)");
            placed.emplace_back(identity, line);
            out.gauges.push_back(std::move(g));
        } else if (keyword == "label") {
            LayoutLabel l;
            l.line = line;
            if (t.size() < 4) return fail("expected: label <x> <y> <text>");
            if (!whole_number(t[1], -kMaxPanelSide, kMaxPanelSide, l.x))
                return fail("x '" + t[1].text + "' is not a whole number");
            if (!whole_number(t[2], -kMaxPanelSide, kMaxPanelSide, l.y))
                return fail("y '" + t[2].text + "' is not a whole number");
            for (size_t i = 3; i < t.size(); ++i) l.text += (i > 3 ? " " : "") + t[i].text;
            out.labels.push_back(std::move(l));
        } else {
            return fail("unknown keyword '" + keyword + "' (a line is panel, gauge or label)");
        }
    }
    if (out.gauges.empty()) {
        error = file + ": no gauge lines (gauge <module file> <gauge name> at <x> <y>)";
        return false;
    }
    return true;
}

bool read_panel_layout(const std::string& path, const std::vector<std::string>& module_dirs,
                       PanelLayout& out, std::string& error) {
    std::string bytes, why;
    if (!read_whole_file(path, bytes, why)) {
        error = path + ": the layout file " + why;
        return false;
    }
    return parse_panel_layout(bytes, path, module_dirs, out, error);
}

// Loads and installs one gauge of the layout against the panel's model and
// places it. False with "module: defect" if it fails; g holds no gauge then.
bool Panel::load_gauge(PanelGauge& g, std::string& why) {
    const LayoutGauge& entry = g.entry;
    g.gauge = GaugeInstance::load(load_path(entry.module_path, false), entry.name, model_, &why);
    if (!g.gauge) return false;
    g.renderer = std::make_unique<GaugeRenderer>();
    g.gauge->set_painter(g.renderer.get());
    auto fail = [&](const std::string& what) {
        why = what;
        g.gauge.reset();
        g.renderer.reset();
        return false;
    };
    if (HostResult r = g.gauge->ensure_installed(); !r) return fail(r.error);
    const ElementState* root = g.gauge->element(0);
    if (!root || !root->bitmap() || root->bitmap()->width <= 0)
        return fail(entry.module + ": the root element has no loaded bitmap to size the gauge");
    g.scale = entry.width ? double(*entry.width) / root->bitmap()->width : 1.0;
    g.renderer->set_options({g.scale, night_});
    int32_t w, h;
    surface_size(g.gauge->elements(), g.scale, w, h);
    if (w <= 0 || h <= 0)
        return fail(entry.module + ": the gauge's root bitmap of " + std::to_string(root->bitmap()->width) + " x " +
                    std::to_string(root->bitmap()->height) + " pixels" +
                    (entry.width ? " at width " + std::to_string(*entry.width) : std::string()) +
                    " makes a surface beyond " + std::to_string(ModuleLimits::kSurfaceSide) + " pixels a side or " +
                    std::to_string(ModuleLimits::kSurfacePixels) + " pixels");
    // The root's own position places the gauge's surface on the panel.
    g.rect = {entry.x + int32_t(std::lround(root->element->x * g.scale)),
              entry.y + int32_t(std::lround(root->element->y * g.scale)), w, h};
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
        right = std::max(right, l.x + 120);
        bottom = std::max(bottom, l.y + 18);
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
        // A panel runs for as long as it is shown, so the service log is
        // emptied after each frame: kept, it grows by kilobytes a frame.
        g.gauge->log().clear();
    }
    return result;
}

void Panel::set_night(bool night) {
    night_ = night;
    for (PanelGauge& g : gauges_)
        if (g.renderer) g.renderer->set_options({g.scale, night});
}

bool Panel::ensure_art(bool night) const {
    if (art_ready_ && art_night_ == night) return false;
    const uint32_t panel = opaque(layout_.colour);
    art_.resize(width_, height_, night ? night_dim(panel) : panel);
    TextStyle placard;
    placard.fore = night ? 0x505050 : 0xE8E8E8;
    placard.weight = 700;
    placard.smooth = true;
    placard.flags = 0x20;
    for (const LayoutLabel& l : layout_.labels)
        draw_label(art_, {l.x, l.y, std::max(width_ - l.x, 1), 18}, l.text, placard, 15);
    for (const PanelGauge& g : gauges_) {
        if (g.gauge) paint_dial_face(art_, g.gauge->elements(), g.rect.x, g.rect.y, g.scale, night);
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
        if (g.renderer) composite(out, g.renderer->surface(), g.rect.x, g.rect.y);
    if (view.overlay) draw_overlay(out);
}

const Surface& Panel::picture(const PanelView& view) {
    ensure_art(view.night);
    const bool full = composed_on_ != art_drawings_;
    if (full) {
        composed_ = art_;
        for (const PanelGauge& g : gauges_) {
            if (!g.renderer) continue;
            g.renderer->take_damage();
            composite(composed_, g.renderer->surface(), g.rect.x, g.rect.y);
        }
        composed_on_ = art_drawings_;
    }
    for (size_t k = 0; !full && k < gauges_.size(); ++k) {
        if (!gauges_[k].renderer) continue;
        const PixelRect d = gauges_[k].renderer->take_damage();
        if (d.empty()) continue;
        // The panel under the changed pixels, and every gauge over them.
        const PixelRect r = intersection({gauges_[k].rect.x + d.x, gauges_[k].rect.y + d.y, d.w, d.h},
                                         {0, 0, composed_.width, composed_.height});
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            std::copy_n(art_.pixels.begin() + size_t(y) * art_.width + r.x, r.w,
                        composed_.pixels.begin() + size_t(y) * composed_.width + r.x);
        for (const PanelGauge& g : gauges_)
            if (g.renderer) composite(composed_, g.renderer->surface(), g.rect.x, g.rect.y, r);
    }
    if (!view.overlay) return composed_;
    overlaid_ = composed_;
    draw_overlay(overlaid_);
    return overlaid_;
}

void Panel::draw_overlay(Surface& out) const {
    TextStyle help;
    help.fore = 0x30E0FF;
    help.smooth = true;
    help.flags = 0x20;
    const uint32_t box = opaque(0x30E0FF);
    for (const PanelGauge& g : gauges_) {
        if (!g.gauge) continue;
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
}

std::optional<PanelHit> Panel::hit(int32_t px, int32_t py) const {
    std::optional<PanelHit> box;
    for (size_t i = gauges_.size(); i-- > 0;) {
        const PanelGauge& g = gauges_[i];
        if (!g.rect.contains(px, py)) continue;
        if (!g.gauge) {  // a failed gauge takes no clicks but still says what it is
            if (!box) box = PanelHit{i, 0, 0, {}};
            continue;
        }
        PanelHit h;
        h.gauge = i;
        h.gx = int32_t(std::floor((px - g.rect.x) / g.scale));
        h.gy = int32_t(std::floor((py - g.rect.y) / g.scale));
        h.row = g.gauge->row_under_point(h.gx, h.gy);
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
