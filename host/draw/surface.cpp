/*
 * Works on premultiplied 32-bit pixels, on rectangles and on one run of columns a row. The
 * composite() overloads clip their area against the destination, the source's placement and the
 * caller's clip, then hand each row to composite_row(), which does the blending. RowSpans gathers
 * regions by widening runs, so a row's run may cover columns that were never added. Its y0 and y1
 * must enclose every row that holds something, since reset(), bounds() and pixels() visit no
 * others.
 */
#include "surface.h"

#include <emmintrin.h>

#include <string.h>

#include <algorithm>

#include "pixel_math.h"

namespace panelhost {

void Surface::resize(int32_t w, int32_t h, uint32_t colour) {
    width = w;
    height = h;
    pixels.assign(size_t(w) * size_t(h), colour);
}

// The vector loop leaves at most three pixels, copied one by one without advancing i: for n = 7 it
// copies 0 to 3, then the tail copies 4, 5 and 6.
void copy_pixels(uint32_t* to, const uint32_t* from, int32_t n) {
    if (n > 64) {
        memcpy(to, from, size_t(n) * 4);
        return;
    }
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
    if (i < n) to[i] = from[i];
    if (i + 1 < n) to[i + 1] = from[i + 1];
    if (i + 2 < n) to[i + 2] = from[i + 2];
}

void Surface::fill(uint32_t colour) { std::fill(pixels.begin(), pixels.end(), colour); }

void RowSpans::reset(int32_t height) {
    // Clears only the rows the old span names, which is enough because rows outside it are already
    // empty. It must come before y0 and y1 are zeroed; the rows.size() test guards against a span
    // longer than the vector.
    for (int32_t y = y0; y < y1 && y < int32_t(rows.size()); ++y) rows[size_t(y)] = {};
    rows.resize(size_t(height));
    y0 = y1 = 0;
}

// Both below widen the rows' runs in one pass and the span of rows once:
// a whole surface's rows are added at every full redraw.
void RowSpans::add(const PixelRect& r) {
    // Nothing is clipped here: a non-empty rectangle must lie within the rows given to reset(), or
    // the unchecked row pointer runs past them. Adding columns [2, 5) and then [10, 12) to a row
    // leaves [2, 12).
    if (r.empty()) return;
    RowInk* row = rows.data();
    for (int32_t y = r.y; y < r.y + r.h; ++y) row[y].add(r.x, r.x + r.w);
    include_rows(r.y, r.y + r.h);
}

void RowSpans::add(const RowSpans& other) {
    RowInk* row = rows.data();
    const RowInk* from = other.rows.data();
    if (empty()) {
        // Every row holds nothing (reset() cleared them): the other's rows
        // as they are, and its span of rows, whose first and last hold
        // something.
        if (!other.empty()) memcpy(row + other.y0, from + other.y0, size_t(other.y1 - other.y0) * sizeof(RowInk));
        y0 = other.y0, y1 = other.y1;
        return;
    }
    // Starts as an inverted span, so if every row of the other is empty, lo < hi fails and this
    // span stays unchanged. Otherwise lo ends at the first row with a run and hi one past the
    // last.
    int32_t lo = other.y1, hi = other.y0;
    for (int32_t y = other.y0; y < other.y1; ++y) {
        if (from[y].x0 >= from[y].x1) continue;
        row[y].add(from[y].x0, from[y].x1);
        lo = std::min(lo, y), hi = y + 1;
    }
    if (lo < hi) include_rows(lo, hi);
}

PixelRect RowSpans::bounds() const {
    int32_t x0 = INT32_MAX, x1 = INT32_MIN;
    for (int32_t y = y0; y < y1; ++y) {
        const RowInk& r = rows[size_t(y)];
        if (r.x0 >= r.x1) continue;
        x0 = std::min(x0, r.x0), x1 = std::max(x1, r.x1);
    }
    // With no run found, x1 is still INT32_MIN and the test yields an empty rectangle before any
    // subtraction could overflow. Columns are tight; the rows are the recorded span.
    return x1 > x0 ? PixelRect{x0, y0, x1 - x0, y1 - y0} : PixelRect{};
}

uint64_t RowSpans::pixels() const {
    uint64_t n = 0;
    for (int32_t y = y0; y < y1; ++y) n += uint64_t(std::max(rows[size_t(y)].x1 - rows[size_t(y)].x0, 0));
    return n;
}

PixelRect bounding_union(const PixelRect& a, const PixelRect& b) {
    // An empty rectangle is left out because its position would stretch the result: a default one
    // at (0, 0) joined with 10 x 10 at (50, 40) would otherwise give 60 x 50.
    if (a.empty()) return b.empty() ? PixelRect{} : b;
    if (b.empty()) return a;
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    // Rectangles that merely touch share no pixel, as [0, 10) and [10, 20), and give the all-zero
    // rectangle, so callers' row loops run zero times.
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Four pixels at a time in SSE2, each channel s + round(d * (255 - a) / 255)
// with the same rounding as over() (every step fits 16 bits), saturated at
// 255; a source pixel of alpha 0 leaves the destination as it was.
void composite_row(uint32_t* to, const uint32_t* from, int32_t n) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128(), all = _mm_set1_epi32(255);
    const __m128i c127 = _mm_set1_epi16(127), c1 = _mm_set1_epi16(1);
    auto scaled = [&](__m128i d16, __m128i k16) {
        // Divides by 255 without a division: for d = 200 and k = 127, m = 25527, and (25527 + 1 +
        // 99) >> 8 = 100, the rounding of 99.6. The largest sum, 65407, still fits an unsigned
        // 16-bit lane.
        const __m128i m = _mm_add_epi16(_mm_mullo_epi16(d16, k16), c127);
        return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(m, c1), _mm_srli_epi16(m, 8)), 8);
    };
    for (; i + 4 <= n; i += 4) {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i alpha = _mm_srli_epi32(s, 24);
        const __m128i clear = _mm_cmpeq_epi32(alpha, zero);
        const int clear_mask = _mm_movemask_epi8(clear);
        if (clear_mask == 0xFFFF) continue;
        if (clear_mask == 0 && _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, all)) == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), s);  // four opaque pixels: each its own
            continue;
        }
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(to + i));
        const __m128i keep = _mm_sub_epi32(all, alpha);
        // Puts 255 - alpha in both 16-bit halves of each pixel; the unpacking below doubles it
        // again, so all four channels of a pixel meet the same factor.
        const __m128i keep2 = _mm_or_si128(keep, _mm_slli_epi32(keep, 16));
        const __m128i lo = scaled(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi32(keep2, keep2));
        const __m128i hi = scaled(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi32(keep2, keep2));
        const __m128i over_d = _mm_adds_epu8(s, _mm_packus_epi16(lo, hi));
        // Needed for groups that mix clear and drawn pixels: a clear source pixel may still carry
        // colour bits, which the addition would have put into the destination.
        const __m128i out = _mm_or_si128(_mm_and_si128(clear, d), _mm_andnot_si128(clear, over_d));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), out);
    }
    for (; i < n; ++i) {
        const uint32_t p = from[i];
        const uint32_t a = alpha_of(p);
        if (a == 255) {
            to[i] = p;
        } else if (a != 0) {
            to[i] = over(p, to[i]);
        }
    }
}

void composite(Surface& dst, const Surface& src, int32_t x, int32_t y, const PixelRect& clip) {
    // Once clipped, both row pointers stay inside their surfaces even for a negative position: at
    // x = -5 the area starts at destination column 0 and reads from source column 5.
    const PixelRect area =
        intersection(intersection(clip, {0, 0, dst.width, dst.height}), {x, y, src.width, src.height});
    for (int32_t dy = area.y; dy < area.y + area.h; ++dy)
        composite_row(dst.pixels.data() + size_t(dy) * dst.width + area.x,
                      src.pixels.data() + size_t(dy - y) * src.width + (area.x - x), area.w);
}

void composite(Surface& dst, const Surface& src, const std::vector<RowInk>& ink, int32_t x, int32_t y,
               const PixelRect& clip) {
    // Ink that doesn't match the source's rows can't be indexed by them, so the whole clipped area
    // is laid instead.
    if (ink.size() != size_t(src.height)) return composite(dst, src, x, y, clip);
    const PixelRect area =
        intersection(intersection(clip, {0, 0, dst.width, dst.height}), {x, y, src.width, src.height});
    for (int32_t dy = area.y; dy < area.y + area.h; ++dy) {
        const RowInk& row = ink[size_t(dy - y)];
        // Ink is in source columns, hence the shift by x: ink [10, 30) laid at x = 100 with a clip
        // from 115 gives destination [115, 130), read from source column 15.
        const int32_t x0 = std::max(area.x, x + row.x0), x1 = std::min(area.x + area.w, x + row.x1);
        if (x0 >= x1) continue;
        composite_row(dst.pixels.data() + size_t(dy) * dst.width + x0,
                      src.pixels.data() + size_t(dy - y) * src.width + (x0 - x), x1 - x0);
    }
}

void composite(Surface& dst, const Surface& src, int32_t x, int32_t y) {
    composite(dst, src, x, y, {0, 0, dst.width, dst.height});
}

}  // namespace panelhost
