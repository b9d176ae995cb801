// The renderer's pixel loops: an element's plan drawn into a surface,
// row by row inside the runs of a redrawn region, each row's drawn columns
// added to the surface's ink; and the rows of pixels a plan may touch.
#pragma once

#include <stdint.h>

#include <vector>

#include "bitmap_spans.h"
#include "render.h"
#include "surface.h"

namespace panelhost {

// Static images and icons at one texel a pixel (a palette look-up each).
// `column` and `start` are memory the caller keeps from blit to blit for
// what a blit works out before its rows.
void blit_whole_pixels(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip,
                       RowInk* ink, std::vector<int32_t>& column, std::vector<int32_t>& start);
// Turned needles and smoothed scaled art, sampled bilinearly.
void blit_bilinear(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip,
                   RowInk* ink);
// A string's picture.
void blit_text(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip, RowInk* ink);

// Narrows [x0, x1) on the row at pixel-centre height Y to the columns whose
// sampling point can lie within half a texel of `box` (see pixel_loops.cpp).
void sampled_columns(const double* m, double Y, const PixelRect& box, int32_t& x0, int32_t& x1);

// Of a turned needle's plan, each of its bounds rows' sampled columns
// (sampled_columns across the whole row), worked out once a plan.
const RowInk* sampled_rows(const GaugeRenderer::Plan& p);

// Whether a plan's drawing touches only its rows' sampled columns: a
// turned needle (transparent art sampled bilinearly).
inline bool samples_rows(const GaugeRenderer::Plan& p) {
    return !p.text && !p.flagged && p.bilinear && p.transparent && p.bitmap->width > 0 && p.bitmap->height > 0;
}

// Calls add(y, x0, x1) for each row of the pixels a plan's drawing may
// touch: a turned needle's (transparent art sampled bilinearly) are the
// columns each of its rows samples, transparent art with nothing opaque
// has none, anything else's are its bounds.
template <class Add>
void footprint_rows(const GaugeRenderer::Plan& p, Add add) {
    if (!p.draws) return;
    // Transparent art without an opaque pixel (a root whose dial face the
    // host paints) draws nothing anywhere.
    if (p.transparent && !p.text && !p.flagged && p.bitmap && bitmap_spans(*p.bitmap).opaque == 0) return;
    const PixelRect& r = p.bounds;
    if (!samples_rows(p)) {
        for (int32_t y = r.y; y < r.y + r.h; ++y) add(y, r.x, r.x + r.w);
        return;
    }
    const RowInk* rows = sampled_rows(p);
    if (!rows) return;
    for (int32_t y = r.y; y < r.y + r.h; ++y) add(y, rows[y - r.y].x0, rows[y - r.y].x1);
}

}  // namespace panelhost
