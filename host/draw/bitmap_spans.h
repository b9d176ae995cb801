// Where a bitmap has something to draw: per row, the runs of pixels whose
// palette colour is not black (black is what an element's transparency
// flag leaves out). Made once for a bitmap and kept with it, so that a
// blit or a composite spends nothing on the transparent rest.
#pragma once

#include <stdint.h>

#include <vector>

#include "bitmap.h"

namespace panelhost {

struct BitmapSpans {
    struct Run {
        int32_t x0, x1;  // pixels [x0, x1) of a row
    };
    std::vector<uint32_t> first;  // height + 1 entries: row y's runs are runs[first[y] .. first[y + 1])
    std::vector<Run> runs;
    uint64_t opaque = 0;  // pixels in all runs
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // the box [x0, x1) x [y0, y1) holding every run
    // (width + 1) x (height + 1): entry (j + 1) * (width + 1) + (i + 1) says
    // whether any of the texels (i, j), (i + 1, j), (i, j + 1), (i + 1, j + 1)
    // inside the bitmap is opaque, for -1 <= i, j: what bilinear sampling
    // at a point between them can take colour from.
    std::vector<uint8_t> blocks;
    // The palette as a blit writes it: opaque pixels at full brightness
    // [0] and at the night level [1], each channel rounded as the night
    // dims it.
    uint32_t finished[2][256] = {};
    // The palette as bilinear sampling weighs it, opaque pixels 0xFFRRGGBB:
    // [0] every colour, [1] black as transparent (0, nothing).
    uint32_t texels[2][256] = {};
    // Of transparent art sampled bilinearly: texels[1] of every pixel with
    // a transparent border one texel wide, (width + 2) x (height + 2), so
    // that the four texels around any point a turned needle can sample are
    // read without a test. Made the first time a turned needle asks
    // (bordered_texels), empty until then.
    mutable std::vector<uint32_t> bordered;
    const Run* begin(int32_t y) const { return runs.data() + first[size_t(y)]; }
    const Run* end(int32_t y) const { return runs.data() + first[size_t(y) + 1]; }
};

BitmapSpans make_bitmap_spans(const Bitmap& b);
// The spans' bordered texels of the bitmap, made the first time they are asked for.
const uint32_t* bordered_texels(const Bitmap& b, const BitmapSpans& spans);
// The bitmap's spans, made the first time they are asked for.
const BitmapSpans& bitmap_spans(const Bitmap& b);

}  // namespace panelhost
