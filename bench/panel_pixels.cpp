/*
 * Works out which element owns each panel pixel and counts pixels by the loop that would write
 * them. take() replays the panel's drawing order into a map of owner ids, later owners overwriting
 * earlier ones, and keeps a copy of each plan. all() counts that whole map, while since() matches
 * owners between two such maps and counts only pixels that must be written again. Both need take()
 * to have run first.
 */
#include "panel_pixels.h"

#include <map>
#include <utility>

#include "bitmap_spans.h"

using namespace panelhost;

namespace {

bool black(const Bitmap& b, int32_t i, int32_t j) { return (b.colour_at(i, j) & 0xFFFFFF) == 0; }

// Whether a plan's drawing puts anything on the surface pixel (x, y): the
// same tests the renderer's loops make, without drawing.
bool covers(const GaugeRenderer::Plan& p, int32_t x, int32_t y) {
    if (p.text || p.flagged) return true;
    const Bitmap& b = *p.bitmap;
    const double* m = p.inverse;
    // Pixels are sampled at their centres, then carried into the art by the inverse matrix.
    const double X = x + 0.5, Y = y + 0.5;
    const double u = m[0] * X + m[1] * Y + m[2], v = m[3] * X + m[4] * Y + m[5];
    const bool inside = u >= 0 && v >= 0 && u < b.width && v < b.height;
    // The cast to a texel is reached only when inside holds, so both indices are in range.
    if (!p.bilinear) return inside && !(p.transparent && black(b, int32_t(u), int32_t(v)));
    if (!p.transparent) return inside;
    const double tu = u - 0.5, tv = v - 0.5;
    if (!(tu >= -1.0 && tu < b.width && tv >= -1.0 && tv < b.height)) return false;
    // Adding 1 before the cast makes it round down for values from -1: tu = -0.25 gives -1, where
    // a plain cast would give 0.
    const int32_t i = int32_t(tu + 1.0) - 1, j = int32_t(tv + 1.0) - 1;
    const double fx = tu - i, fy = tv - j;
    for (int32_t dj = 0; dj < 2; ++dj)
        for (int32_t di = 0; di < 2; ++di) {
            // One neighbour that is not black and has some weight is enough. With u = 2.5, tu is 2
            // and fx 0, so texel 3 has no say.
            const double weight = (di ? fx : 1 - fx) * (dj ? fy : 1 - fy);
            const int32_t ti = i + di, tj = j + dj;
            if (weight > 0 && ti >= 0 && tj >= 0 && ti < b.width && tj < b.height && !black(b, ti, tj)) return true;
        }
    return false;
}

}  // namespace

void VisiblePixels::take(const Panel& panel) {
    width_ = panel.width(), height_ = panel.height();
    owner_.assign(size_t(width_) * height_, 0);
    owners_.clear();
    auto lay_gauge = [&](size_t k) {
        const PanelGauge& g = panel.gauges()[k];
        if (!g.renderer || !g.gauge) return;
        const std::vector<GaugeRenderer::Plan>& plans = g.renderer->plans();
        const std::vector<GaugeRenderer::Plan>& top = g.renderer->top_plans();  // needles laid on the picture
        for (size_t e = 0; e < plans.size(); ++e) {
            // A top plan that draws stands in for the element's ordinary plan; the top list may be
            // the shorter one.
            const GaugeRenderer::Plan& p = e < top.size() && top[e].draws ? top[e] : plans[e];
            if (!p.draws) continue;
            // Taken before the push, so the id is the new owner's index plus 1 and 0 stays free
            // for the panel's art.
            const uint32_t id = uint32_t(owners_.size()) + 1;
            owners_.push_back({k, e, p, false});
            for (int32_t y = p.bounds.y; y < p.bounds.y + p.bounds.h; ++y)
                for (int32_t x = p.bounds.x; x < p.bounds.x + p.bounds.w; ++x) {
                    const int32_t px = g.rect.x + x, py = g.rect.y + y;
                    if (px < 0 || py < 0 || px >= width_ || py >= height_ || !covers(p, x, y)) continue;
                    owner_[size_t(py) * width_ + px] = id;
                }
        }
    };
    // Gauges outside any window go first, so that open windows cover them.
    for (size_t k = 0; k < panel.gauges().size(); ++k)
        if (panel.gauges()[k].entry.window < 0) lay_gauge(k);
    for (size_t w = 0; w < panel.layout().windows.size(); ++w) {
        if (!panel.window_open(w)) continue;
        const LayoutWindow& lw = panel.layout().windows[w];
        const uint32_t id = uint32_t(owners_.size()) + 1;
        // SIZE_MAX as the element keeps window w's key apart from those of gauge w's elements. The
        // fill below isn't cut to the panel, so the window must lie within it.
        owners_.push_back({w, SIZE_MAX, {}, true});
        for (int32_t y = lw.y; y < lw.y + lw.h; ++y)
            for (int32_t x = lw.x; x < lw.x + lw.w; ++x) owner_[size_t(y) * width_ + x] = id;
        for (size_t k = 0; k < panel.gauges().size(); ++k)
            if (panel.gauges()[k].entry.window == int32_t(w)) lay_gauge(k);
    }
}

VisiblePixels::Loop VisiblePixels::loop_of(uint32_t id) const {
    if (id == 0) return kCopy;
    const Owner& o = owners_[id - 1];
    // Text is tested ahead of the flag and the bilinear setting, so a text plan counts as whole
    // whatever else it has set.
    if (o.chrome || (o.plan.flagged && !o.plan.text)) return kCopy;
    return o.plan.bilinear && !o.plan.text ? kBilinear : kWhole;
}

PixelCounts VisiblePixels::all() const {
    PixelCounts c;
    for (const uint32_t id : owner_) {
        const Loop l = loop_of(id);
        (l == kCopy ? c.copy : l == kWhole ? c.whole : c.bilinear) += 1;
    }
    return c;
}

PixelCounts VisiblePixels::since(const VisiblePixels& before) const {
    // An owner whose drawing is the same as before keeps its pixels; one
    // that is new or changed writes all of its own.
    std::map<std::pair<size_t, size_t>, size_t> earlier;
    for (size_t i = 0; i < before.owners_.size(); ++i)
        earlier[{before.owners_[i].gauge, before.owners_[i].element}] = i + 1;
    // Ids may shift between frames: if an earlier element stops drawing, an unchanged owner can go
    // from 3 to 2, and same[2] = 3 still matches it.
    std::vector<uint32_t> same(owners_.size() + 1, 0);  // id -> the same owner's id before, 0 if changed
    for (size_t i = 0; i < owners_.size(); ++i) {
        const Owner& o = owners_[i];
        const auto it = earlier.find({o.gauge, o.element});
        if (it == earlier.end()) continue;
        const Owner& b = before.owners_[it->second - 1];
        if (o.chrome ? b.chrome : o.plan.same_drawing(b.plan)) same[i + 1] = uint32_t(it->second);
    }
    PixelCounts c;
    for (size_t p = 0; p < owner_.size() && p < before.owner_.size(); ++p) {
        const uint32_t now = owner_[p], was = before.owner_[p];
        // The test for 0 matters: a changed owner over what was the panel's art would otherwise
        // compare 0 with 0 and pass as kept.
        const bool kept = now == 0 ? was == 0 : same[now] != 0 && same[now] == was;
        if (kept) continue;
        const Loop l = loop_of(now);
        (l == kCopy ? c.copy : l == kWhole ? c.whole : c.bilinear) += 1;
    }
    return c;
}
