// The renderer's pixel loops: an element's plan drawn into a surface,
// row by row inside the runs of a redrawn region, each row's drawn columns
// added to the surface's ink; and the rows of pixels a plan may touch.
#pragma once

#include <stdint.h>

#include "bitmap_spans.h"
#include "render.h"
#include "surface.h"

namespace panelhost {

// Static images and icons at one texel a pixel (a palette look-up each).
void blit_whole_pixels(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip,
                       RowInk* ink);
// Turned needles and smoothed scaled art, sampled bilinearly.
void blit_bilinear(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip,
                   RowInk* ink);
// A string's picture.
void blit_text(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip, RowInk* ink);

// Narrows [x0, x1) on the row at pixel-centre height Y to the columns whose
// sampling point can lie within half a texel of `box` (see pixel_loops.cpp).
void sampled_columns(const double* m, double Y, const PixelRect& box, int32_t& x0, int32_t& x1);

// Calls add(y, x0, x1) for each row of the pixels a plan's drawing may
// touch: a turned needle's (transparent art sampled bilinearly) are the
// columns each of its rows samples, anything else's its bounds.
template <class Add>
void footprint_rows(const GaugeRenderer::Plan& p, Add add) {
    if (!p.draws) return;
    const PixelRect& r = p.bounds;
    if (p.text || p.flagged || !p.bilinear || !p.transparent || p.bitmap->width <= 0 || p.bitmap->height <= 0) {
        for (int32_t y = r.y; y < r.y + r.h; ++y) add(y, r.x, r.x + r.w);
        return;
    }
    const BitmapSpans& kept = bitmap_spans(*p.bitmap);
    if (kept.opaque == 0) return;
    const PixelRect box{kept.x0, kept.y0, kept.x1 - kept.x0, kept.y1 - kept.y0};
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
        int32_t x0 = r.x, x1 = r.x + r.w;
        sampled_columns(p.inverse, y + 0.5, box, x0, x1);
        add(y, x0, x1);
    }
}

}  // namespace panelhost
