/*
 * Scans a paletted bitmap once and derives what drawing needs from it: runs of non-black pixels,
 * their bounding box, dimmed palettes and a map of the 2 x 2 texel blocks that hold some colour.
 * bitmap_spans keeps the result on the bitmap at first use, and bordered_texels later adds a
 * padded texel array to that result. Both are built from the pixels and palette as they are at
 * that moment and are not refreshed here.
 */
#include "bitmap_spans.h"

#include <memory>

#include "pixel_math.h"
#include "render.h"

namespace panelhost {

BitmapSpans make_bitmap_spans(const Bitmap& b) {
    BitmapSpans s;
    const int32_t w = b.width > 0 ? b.width : 0, h = b.height > 0 ? b.height : 0;
    // With fewer pixels than width x height none are read: first still gets its h + 1 entries, all
    // 0, so each row has an empty range of runs, and blocks stays empty.
    const bool whole = b.pixels.size() >= size_t(w) * size_t(h);
    s.first.reserve(size_t(h) + 1);
    bool black[256];
    for (int k = 0; k < 256; ++k) black[k] = (b.palette[k] & 0xFFFFFF) == 0;
    for (int n = 0; n < 2; ++n) {
        const double level = n ? kNightLevel : 1.0;
        uint32_t dim[256];
        for (uint32_t v = 0; v < 256; ++v) dim[v] = round_channel(double(v) * level);
        for (int k = 0; k < 256; ++k) {
            const uint32_t c = b.palette[k] & 0xFFFFFF;
            s.finished[n][k] = 0xFF000000u | (dim[red_of(c)] << 16) | (dim[green_of(c)] << 8) | dim[blue_of(c)];
        }
    }
    for (int k = 0; k < 256; ++k) {
        const uint32_t c = b.palette[k] & 0xFFFFFF;
        s.texels[0][k] = 0xFF000000u | c;
        s.texels[1][k] = c != 0 ? 0xFF000000u | c : 0;
    }
    for (int32_t y = 0; y < h; ++y) {
        s.first.push_back(uint32_t(s.runs.size()));
        if (!whole) continue;
        const uint8_t* row = b.pixels.data() + size_t(y) * w;
        // A row of black, red, red, black, red gives the runs [1, 3) and [4, 5) and adds 3 to
        // opaque.
        for (int32_t x = 0; x < w;) {
            while (x < w && black[row[x]]) ++x;
            if (x == w) break;
            const int32_t x0 = x;
            while (x < w && !black[row[x]]) ++x;
            s.runs.push_back({x0, x});
            // opaque is 0 only at the first run, which seeds the box; rows come top down, so y0 is
            // final from then on.
            if (s.opaque == 0) s.x0 = x0, s.y0 = y, s.x1 = x;
            s.x0 = x0 < s.x0 ? x0 : s.x0, s.x1 = x > s.x1 ? x : s.x1, s.y1 = y + 1;
            s.opaque += uint64_t(x - x0);
        }
    }
    s.first.push_back(uint32_t(s.runs.size()));
    if (!whole) return s;
    const size_t stride = size_t(w) + 1;
    s.blocks.assign(stride * (size_t(h) + 1), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (black[b.pixels[size_t(y) * w + x]]) continue;
            // Texel (x, y) is a corner of the blocks at (x - 1 .. x, y - 1 .. y).
            for (int32_t j = y; j <= y + 1; ++j)
                for (int32_t i = x; i <= x + 1; ++i) s.blocks[size_t(j) * stride + i] = 1;
        }
    return s;
}

const uint32_t* bordered_texels(const Bitmap& b, const BitmapSpans& s) {
    if (s.bordered.empty()) {
        const size_t w = size_t(b.width), h = size_t(b.height), stride = w + 2;
        s.bordered.assign(stride * (h + 2), 0);
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) s.bordered[(y + 1) * stride + x + 1] = s.texels[1][b.pixels[y * w + x]];
    }
    return s.bordered.data();
}

const BitmapSpans& bitmap_spans(const Bitmap& b) {
    if (!b.spans) b.spans = std::make_shared<const BitmapSpans>(make_bitmap_spans(b));
    return *b.spans;
}

}  // namespace panelhost
