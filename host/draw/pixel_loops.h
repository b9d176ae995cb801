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

// Of a turned needle's plan, each of its bounds rows' sampled columns, as
// sampled_rows gives them but with no division a row (its columns may
// differ from those by a pixel at an edge, never by one that draws).
void needle_rows(const GaugeRenderer::Plan& p);

// A turned needle made ready to be laid row by row straight onto a picture
// that holds what lies under it: the gauge's surface pixel (x, y) is the
// picture's (ox + x, oy + y). Lays nothing without opaque art.
struct NeedleLay {
    const GaugeRenderer::Plan* plan = nullptr;
    const RowInk* rows = nullptr;      // its bounds rows' sampled columns (needle_rows)
    const uint32_t* texels = nullptr;  // bordered_texels
    const uint8_t* block = nullptr;    // BitmapSpans::blocks
    int32_t du = 0, dv = 0;            // the sampling point's step a column, 16.16
    int64_t u0 = 0, u_column = 0, u_row = 0, v0 = 0, v_column = 0, v_row = 0;  // 32.32 (prepare_needle_lay)
    uint16_t level = 0;                // night level, 0.16
    bool dim = false;
    int32_t ox = 0, oy = 0;
};
NeedleLay prepare_needle_lay(const GaugeRenderer::Plan& p, int32_t ox, int32_t oy);
// Picture row py's columns [px0, px1) of the needle (its sampled ones alone).
void lay_needle_row(Surface& picture, const NeedleLay& n, int32_t py, int32_t px0, int32_t px1);
// The same along each row's run of `runs`, whose pixel (x, y) is the
// picture's (ox + x, oy + y): a gauge's changed rows.
void lay_needle_rows(Surface& picture, const NeedleLay& n, const RowSpans& runs, int32_t ox, int32_t oy);

}  // namespace panelhost
