// Where a panel frame is drawn: the host's art, the gauges' surfaces laid
// over it, the overlay and the open panel windows.
#include <cmath>
#include <cstdio>

#include "gdi_text.h"
#include "host_art.h"
#include "panel_layout.h"
#include "pixel_loops.h"

namespace panelhost {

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

namespace {

// A gauge's surface laid over `out` at its place, inside `clip`, reading
// only the columns its renderer has drawn in.
void lay(Surface& out, const PanelGauge& g, const PixelRect& clip) {
    composite(out, g.renderer->surface(), g.renderer->ink(), g.rect.x, g.rect.y, clip);
}

// Every main-panel gauge's needles on top, made ready to be laid straight
// onto the picture, in layout and list order.
void gather_needles_on_top(const std::vector<PanelGauge>& gauges, std::vector<NeedleLay>& lays) {
    lays.clear();
    for (const PanelGauge& g : gauges) {
        if (g.entry.window >= 0 || !g.renderer) continue;
        for (const GaugeRenderer::Plan& p : g.renderer->top_plans()) {
            if (!p.draws) continue;
            const NeedleLay n = prepare_needle_lay(p, g.rect.x, g.rect.y);
            if (n.plan) lays.push_back(n);
        }
    }
}

// The needles on top over the whole picture, once the surfaces lie on it:
// nothing lies over such a gauge.
void lay_needles(Surface& out, const std::vector<NeedleLay>& lays) {
    for (const NeedleLay& n : lays)
        for (int32_t y = n.plan->bounds.y; y < n.plan->bounds.y + n.plan->bounds.h; ++y)
            lay_needle_row(out, n, n.oy + y, 0, out.width);
}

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
        if (g.gauge) paint_dial_face(art_, g.gauge->elements().states(), g.rect.x, g.rect.y, g.scale, night, g.numerals);
        else draw_failure(art_, g, night);
    }
    art_night_ = night;
    art_ready_ = true;
    ++art_drawings_;
    return true;
}

void Panel::render(Surface& out, const PanelView& view) const {
    ensure_art(view.night);
    out = art_;  // a surface of the panel's size keeps its memory
    for (const PanelGauge& g : gauges_)
        if (g.entry.window < 0 && g.renderer) lay(out, g, {0, 0, out.width, out.height});
    std::vector<NeedleLay> lays;
    gather_needles_on_top(gauges_, lays);
    lay_needles(out, lays);
    if (view.overlay)
        for (const PanelGauge& g : gauges_)
            if (g.entry.window < 0 && g.gauge) draw_click_boxes(out, g);
    draw_windows(out, view);
}

// Which main-panel gauges lay their needles on top, straight onto the
// picture: those that no gauge laid after them reaches, so that nothing
// lies over their needles. A gauge drawn in a window, or under another,
// draws every needle into its surface.
void Panel::place_needles_on_top() {
    for (size_t k = 0; k < gauges_.size(); ++k) {
        PanelGauge& g = gauges_[k];
        if (!g.renderer) continue;
        bool covered = g.entry.window >= 0;
        for (size_t j = k + 1; !covered && j < gauges_.size(); ++j)
            covered = gauges_[j].renderer && gauges_[j].entry.window < 0 && !intersection(gauges_[j].rect, g.rect).empty();
        g.renderer->set_needles_on_top(!covered);
    }
}

// The panel under a main-panel gauge's changed pixels and every gauge's
// surface over them, row by row (a turned needle changes a few pixels a
// row of a box many times their number), then the needles on top over
// those rows.
void Panel::recompose(const PanelGauge& changed) {
    const RowSpans& rows = changed.renderer->damaged_rows();
    if (rows.empty()) return;
    if (!lays_gathered_) gather_needles_on_top(gauges_, lays_), lays_gathered_ = true;
    // Only the gauges and needles whose places meet the changed gauge's can
    // lie under or over its changed pixels.
    near_.clear();
    for (const PanelGauge& g : gauges_)
        if (g.entry.window < 0 && g.renderer && !intersection(g.rect, changed.rect).empty()) near_.push_back(&g);
    near_lays_.clear();
    for (const NeedleLay& n : lays_) {
        const PixelRect& b = n.plan->bounds;
        if (!intersection({n.ox + b.x, n.oy + b.y, b.w, b.h}, changed.rect).empty()) near_lays_.push_back(n);
    }
    for (int32_t y = rows.y0; y < rows.y1; ++y) {
        const RowInk& run = rows.at(y);
        const int32_t py = changed.rect.y + y;
        const int32_t x0 = std::max(changed.rect.x + run.x0, 0), x1 = std::min(changed.rect.x + run.x1, composed_.width);
        if (run.x0 >= run.x1 || py < 0 || py >= composed_.height || x0 >= x1) continue;
        copy_pixels(composed_.pixels.data() + size_t(py) * composed_.width + x0,
                    art_.pixels.data() + size_t(py) * art_.width + x0, x1 - x0);
        for (const PanelGauge* meeting : near_) {
            const PanelGauge& g = *meeting;
            const Surface& from = g.renderer->surface();
            const int32_t sy = py - g.rect.y;
            if (sy < 0 || sy >= from.height) continue;
            // The columns its renderer has drawn in (all of them if it has not said).
            const std::vector<RowInk>& ink = g.renderer->ink();
            const RowInk drawn = ink.size() == size_t(from.height) ? ink[size_t(sy)] : RowInk{0, from.width};
            const int32_t a = std::max({x0, g.rect.x, g.rect.x + drawn.x0});
            const int32_t b = std::min({x1, g.rect.x + from.width, g.rect.x + drawn.x1});
            if (a < b)
                composite_row(composed_.pixels.data() + size_t(py) * composed_.width + a,
                              from.pixels.data() + size_t(sy) * from.width + (a - g.rect.x), b - a);
        }
    }
    // The needles on top over all those rows, once the surfaces lie there.
    for (const NeedleLay& n : near_lays_) lay_needle_rows(composed_, n, rows, changed.rect.x, changed.rect.y);
}

// The main panel is kept composed and put right only where a gauge's
// surface changed; the overlay and the open windows go over a copy of it.
const Surface& Panel::picture(const PanelView& view) {
    ensure_art(view.night);
    // A window opened since the last frame (a click) shows its gauges'
    // current pictures now, not at the next frame.
    for (PanelGauge& g : gauges_)
        if (g.gauge && g.renderer && g.entry.window >= 0 && window_open(size_t(g.entry.window)) && g.renderer->behind()) {
            g.renderer->set_hidden(false);
            g.renderer->plot(g.gauge->elements().states());
        }
    // The needles on top are made ready once a frame puts the picture right
    // anywhere: a still frame makes none.
    lays_gathered_ = false;
    const bool full = composed_on_ != art_drawings_;
    if (full) {
        gather_needles_on_top(gauges_, lays_), lays_gathered_ = true;
        composed_ = art_;
        for (const PanelGauge& g : gauges_) {
            if (!g.renderer) continue;
            g.renderer->take_damage();
            if (g.entry.window < 0) lay(composed_, g, {0, 0, composed_.width, composed_.height});
        }
        lay_needles(composed_, lays_);
        composed_on_ = art_drawings_;
    }
    for (size_t k = 0; !full && k < gauges_.size(); ++k) {
        const PanelGauge& changed = gauges_[k];
        if (!changed.renderer) continue;
        if (changed.entry.window < 0) recompose(changed);
        changed.renderer->take_damage();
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
            paint_dial_face(out, g.gauge->elements().states(), g.rect.x, g.rect.y, g.scale, view.night, g.numerals);
            lay(out, g, {0, 0, out.width, out.height});
            if (view.overlay) draw_click_boxes(out, g);
        }
    }
}

}  // namespace panelhost
