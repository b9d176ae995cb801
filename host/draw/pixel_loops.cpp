#include "pixel_loops.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "bitmap_spans.h"
#include "pixel_math.h"

namespace panelhost {

namespace {

// Each colour component at a night level, as the renderer has always
// rounded it: v * level to the nearest whole number (in doubles, so a
// product that is a half in exact numbers may round either way). The same
// numbers in SSE2 16-bit lanes where they fit: (v * 256 * scale / 65536 +
// bias) / 256, rounded down at each step, for the scale near level * 65536
// and the bias that miss the fewest of the 256 components, each of those
// few a step off and put right by name. Found once and tried against every
// component.
struct Dimming {
    static constexpr int kMostPutRight = 2;
    uint8_t channel[256];
    bool in_lanes = false;
    // at: v * 256 of a component put right by `by` (+1 or -1); a place
    // left unused holds 255, which no v * 256 is.
    __m128i scale, bias, at[kMostPutRight], by[kMostPutRight];
    explicit Dimming(double level) {
        for (uint32_t v = 0; v < 256; ++v) channel[v] = uint8_t(round_channel(double(v) * level));
        const int32_t nearest = round_to_int(level * 65536.0);
        int32_t best_k = 0, best_b = 0, fewest = kMostPutRight + 1;
        for (int32_t k = std::max(nearest - 4, 1); k <= std::min(nearest + 4, 65535); ++k)
            for (int32_t b = 0; b < 256; ++b) {
                int missed = 0;
                for (uint32_t v = 0; v < 256 && missed < fewest; ++v) {
                    const int32_t off = int32_t(channel[v]) - int32_t(lanes_value(v, k, b));
                    missed += off == 0 ? 0 : off == 1 || off == -1 ? 1 : fewest;
                }
                if (missed < fewest) fewest = missed, best_k = k, best_b = b;
            }
        if (fewest > kMostPutRight) return;
        in_lanes = true;
        scale = _mm_set1_epi16(int16_t(uint16_t(best_k))), bias = _mm_set1_epi16(int16_t(best_b));
        int put_right = 0;
        for (int f = 0; f < kMostPutRight; ++f) at[f] = _mm_set1_epi16(255), by[f] = _mm_setzero_si128();
        for (uint32_t v = 0; v < 256; ++v) {
            const int32_t off = int32_t(channel[v]) - int32_t(lanes_value(v, best_k, best_b));
            if (off == 0) continue;
            at[put_right] = _mm_set1_epi16(int16_t(v << 8)), by[put_right] = _mm_set1_epi16(int16_t(off));
            ++put_right;
        }
    }
    static uint32_t lanes_value(uint32_t v, int32_t k, int32_t b) {
        return ((v * 256 * uint32_t(k) >> 16) + uint32_t(b)) >> 8;
    }
    uint32_t opaque_pixel(uint32_t rgb) const {
        return 0xFF000000u | (uint32_t(channel[red_of(rgb)]) << 16) | (uint32_t(channel[green_of(rgb)]) << 8) |
               channel[blue_of(rgb)];
    }
    // Four pixels 0x..RRGGBB dimmed and made opaque (in_lanes only): the
    // same as opaque_pixel each.
    __m128i opaque_pixels(__m128i rgb) const {
        const __m128i zero = _mm_setzero_si128();
        auto dim = [&](__m128i v256) {
            __m128i d = _mm_srli_epi16(_mm_add_epi16(_mm_mulhi_epu16(v256, scale), bias), 8);
            d = _mm_add_epi16(d, _mm_and_si128(_mm_cmpeq_epi16(v256, at[0]), by[0]));
            d = _mm_add_epi16(d, _mm_and_si128(_mm_cmpeq_epi16(v256, at[1]), by[1]));
            return d;
        };
        const __m128i lo = dim(_mm_unpacklo_epi8(zero, rgb)), hi = dim(_mm_unpackhi_epi8(zero, rgb));
        return _mm_or_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(int32_t(0xFF000000u)));
    }
};

// An element's level is full brightness or kNightLevel.
const Dimming& dimming(double level) {
    static const Dimming day(1.0), night(kNightLevel);
    return level == 1.0 ? day : night;
}

// Four texels (premultiplied 0xAARRGGBB) weighed by a point's 14-bit
// fractions (fx, fy in 0..16383) and laid over a surface pixel, in SSE2
// 16-bit lanes: the four weights add up to 16384 exactly, the sums are kept
// to 1/128 of a step, the night level (0.16) dims colour and not alpha, and
// what shows through is each destination channel times (32640 - alpha) /
// 32640, as d * 257 * keep / 65536. Every channel comes within one step of
// the same weighing in doubles. False, leaving the pixel, where the sum's
// alpha is 0.
struct Weighing {
    __m128i zero = _mm_setzero_si128(), c257 = _mm_set1_epi16(257), c64 = _mm_set1_epi16(64);
    __m128i round = _mm_set1_epi32(64);
    __m128i level;
    bool dim;
    explicit Weighing(double night_level)
        : level(_mm_set1_epi16(int16_t(uint16_t(round_to_int(night_level * 65536.0))))), dim(night_level != 1.0) {}

    bool over(uint32_t& d, uint32_t t00, uint32_t t10, uint32_t t01, uint32_t t11, int32_t fx, int32_t fy) const {
        const int32_t w11 = (fx * fy + 8192) >> 14, w10 = fx - w11, w01 = fy - w11;
        const int32_t w00 = 16384 - fx - fy + w11;
        // Each channel's pair (top left, top right) and (bottom left,
        // bottom right) times its pair of weights: four 32-bit sums.
        const __m128i top =
            _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(t00)), _mm_cvtsi32_si128(int32_t(t10))), zero);
        const __m128i bottom =
            _mm_unpacklo_epi8(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(t01)), _mm_cvtsi32_si128(int32_t(t11))), zero);
        const __m128i sums =
            _mm_add_epi32(_mm_madd_epi16(top, _mm_set1_epi32(int32_t(uint32_t(w10) << 16 | uint32_t(w00)))),
                          _mm_madd_epi16(bottom, _mm_set1_epi32(int32_t(uint32_t(w11) << 16 | uint32_t(w01)))));
        // In 1/128 of a step (at most 32640): blue, green, red, alpha.
        const __m128i scaled = _mm_srai_epi32(_mm_add_epi32(sums, round), 7);
        __m128i colour = _mm_packs_epi32(scaled, scaled);
        const int32_t alpha = _mm_extract_epi16(colour, 3);
        if (alpha == 0) return false;
        if (dim) colour = _mm_insert_epi16(_mm_mulhi_epu16(colour, level), alpha, 3);
        const __m128i under = _mm_mullo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(d)), zero), c257);
        const __m128i through = _mm_mulhi_epu16(under, _mm_set1_epi16(int16_t(32640 - alpha)));
        const __m128i sum = _mm_srli_epi16(_mm_adds_epu16(_mm_adds_epu16(colour, through), c64), 7);
        d = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
        return true;
    }
};

// A turned needle's row: the sampling point, in 16.16 fixed point on the
// bordered texels (bordered_texels), steps by (du, dv) a pixel from column
// x0 to x1, and where any of its four texels holds colour they are weighed
// as Weighing::over weighs them and laid over the row. A function of its
// own, one for day and one for night, so that the loop keeps its values in
// registers and tests no night level. Returns the columns it drew in.
struct NeedleRow {
    const uint32_t* texels;  // (w + 2) x (h + 2)
    const uint8_t* block;    // (w + 1) x (h + 1), BitmapSpans::blocks
    int32_t w, h, du, dv;
    __m128i level;
};

template <bool Dim>
__attribute__((noinline)) RowInk weigh_needle_row(uint32_t* out, int32_t x0, int32_t x1, int32_t u, int32_t v,
                                                 const NeedleRow& n) {
    const uint32_t w = uint32_t(n.w), h = uint32_t(n.h);
    const int32_t du = n.du, dv = n.dv;
    // The point moves along a line, so the columns whose four texels lie
    // on the bordered texels are one run of the row: its ends are found
    // here, and the loop tests no bounds. The far end's point is the one
    // the steps reach, wrapping as they would.
    auto outside = [&](int32_t pu, int32_t pv) {
        return uint32_t((pu >> 16) + 1) > w || uint32_t((pv >> 16) + 1) > h;
    };
    for (; x0 < x1 && outside(u, v); ++x0) u += du, v += dv;
    auto steps_on = [](int32_t from, int32_t step, int32_t k) {
        return int32_t(uint32_t(from) + uint32_t(k) * uint32_t(step));
    };
    while (x1 > x0 && outside(steps_on(u, du, x1 - 1 - x0), steps_on(v, dv, x1 - 1 - x0))) --x1;
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi32(64), c64 = _mm_set1_epi16(64);
    const __m128i c32640 = _mm_set1_epi16(32640);
    const uint32_t* const texels = n.texels;
    const size_t stride = size_t(w) + 2;
    // (u, v) a texel on: the point's floor is then its place on the
    // bordered texels, the top left of the four around it.
    u += 65536, v += 65536;
    uint32_t* const end = out + x1;
    const uint32_t* drawn_first = end;
    const uint32_t* drawn_last = out + x0;
    for (uint32_t* to = out + x0; to != end; ++to, u += du, v += dv) {
        // The four texels' place on the bordered texels; the block's, one
        // column fewer a row, is j less. Nothing to weigh where none of
        // the four holds colour.
        const size_t j = size_t(v >> 16), place = j * stride + size_t(u >> 16);
        if (!n.block[place - j]) continue;
        const uint32_t* at = texels + place;
        // Each channel's pair (top left, top right) and (bottom left,
        // bottom right) in bytes.
        const __m128i top_pairs =
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(at[0])), _mm_cvtsi32_si128(int32_t(at[1])));
        const __m128i bottom_pairs =
            _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(at[stride])), _mm_cvtsi32_si128(int32_t(at[stride + 1])));
        const int32_t fx = (u >> 2) & 0x3FFF, fy = (v >> 2) & 0x3FFF;
        const int32_t w11 = (fx * fy + 8192) >> 14, w10 = fx - w11, w01 = fy - w11;
        const int32_t w00 = 16384 - fx - fy + w11;
        const __m128i top_weights = _mm_set1_epi32(int32_t(uint32_t(w10) << 16 | uint32_t(w00)));
        const __m128i bottom_weights = _mm_set1_epi32(int32_t(uint32_t(w11) << 16 | uint32_t(w01)));
        const __m128i sums = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(top_pairs, zero), top_weights),
                                           _mm_madd_epi16(_mm_unpacklo_epi8(bottom_pairs, zero), bottom_weights));
        const __m128i scaled = _mm_srai_epi32(_mm_add_epi32(sums, round), 7);
        __m128i colour = _mm_packs_epi32(scaled, scaled);
        if (_mm_extract_epi16(colour, 3) == 0) continue;
        // What shows through, 32640 - alpha, in every lane from the sum itself.
        const __m128i keep = _mm_sub_epi16(c32640, _mm_shufflelo_epi16(colour, 0xFF));
        if (Dim) colour = _mm_insert_epi16(_mm_mulhi_epu16(colour, n.level), _mm_extract_epi16(colour, 3), 3);
        const __m128i d16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(*to)), zero);
        const __m128i through = _mm_mulhi_epu16(_mm_add_epi16(_mm_slli_epi16(d16, 8), d16), keep);
        const __m128i sum = _mm_srli_epi16(_mm_adds_epu16(_mm_adds_epu16(colour, through), c64), 7);
        *to = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
        if (drawn_first == end) drawn_first = to;
        drawn_last = to + 1;
    }
    if (drawn_first == end) return {x1, x0};
    return {int32_t(drawn_first - out), int32_t(drawn_last - out)};
}

// A turned needle's rows, each stepped in fixed point by weigh_needle_row
// from its place at the row's first sampled column. Those places are
// worked out in doubles a batch of rows at a time before any of the rows
// is weighed: each is a long chain of dependent steps, independent of the
// others and of the weighing, which the processor then works on together
// instead of waiting on one at the start of each row.
template <bool Dim>
void weigh_needle_rows(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip,
                       const RowInk* rows, const PixelRect& box, RowInk* ink, const NeedleRow& needle) {
    constexpr int32_t kBatch = 32;
    struct Start {
        int32_t x0, x1, u, v;
    } starts[kBatch];
    const double* m = p.inverse;
    for (int32_t top = area.y; top < area.y + area.h; top += kBatch) {
        const int32_t n = std::min(kBatch, area.y + area.h - top);
        for (int32_t k = 0; k < n; ++k) {
            const int32_t y = top + k;
            Start& s = starts[k];
            s.x0 = std::max(area.x, clip.at(y).x0), s.x1 = std::min(area.x + area.w, clip.at(y).x1);
            if (s.x0 >= s.x1) continue;
            // The row's sampled columns across the whole element, then the
            // clip's share of them: a pixel is weighed the same whichever
            // part of the row is redrawn, as the point starts from the
            // row's first sampled column.
            const double Y = y + 0.5;
            int32_t s0 = p.bounds.x, s1 = p.bounds.x + p.bounds.w;
            if (rows) s0 = rows[y - p.bounds.y].x0, s1 = rows[y - p.bounds.y].x1;
            else sampled_columns(m, Y, box, s0, s1);
            s.x0 = std::max(s.x0, s0), s.x1 = std::min(s.x1, s1);
            if (s.x0 >= s.x1) continue;
            const double X = s0 + 0.5;
            s.u = round_to_int((m[0] * X + m[1] * Y + m[2] - 0.5) * 65536.0) + (s.x0 - s0) * needle.du;
            s.v = round_to_int((m[3] * X + m[4] * Y + m[5] - 0.5) * 65536.0) + (s.x0 - s0) * needle.dv;
        }
        for (int32_t k = 0; k < n; ++k) {
            const Start& s = starts[k];
            if (s.x0 >= s.x1) continue;
            uint32_t* out = dst.pixels.data() + size_t(top + k) * dst.width;
            const RowInk drawn = weigh_needle_row<Dim>(out, s.x0, s.x1, s.u, s.v, needle);
            ink[top + k].add(drawn.x0, drawn.x1);
        }
    }
}

}  // namespace

// Whole pixels: each destination pixel centre maps to one texel; the
// palette becomes finished pixels once per draw. Transparent art is drawn
// along its opaque spans only, and only in each row's run of `clip` (area
// holds them all). Each row's drawn columns are added to its ink.
void blit_whole_pixels(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip,
                       RowInk* ink, std::vector<int32_t>& column, std::vector<int32_t>& start) {
    const Bitmap& b = *p.bitmap;
    if (b.width <= 0 || b.height <= 0 || area.empty()) return;
    const BitmapSpans& kept = bitmap_spans(b);
    if (p.transparent && kept.opaque == 0) return;  // a wholly transparent background
    const uint32_t* finished = kept.finished[p.level == 1.0 ? 0 : 1];
    // u depends on x alone and v on y alone (no turn): one column table,
    // b.width for columns past the right edge and -1 before the left.
    const double* m = p.inverse;
    column.resize(size_t(area.w));
    const double Y0 = area.y + 0.5, X0 = area.x + 0.5;
    int32_t lo = area.w, hi = 0;  // the columns that land on the bitmap
    for (int32_t i = 0; i < area.w; ++i) {
        const double u = m[0] * (area.x + i + 0.5) + m[1] * Y0 + m[2];
        const int32_t c = u < 0 ? -1 : u >= b.width ? b.width : int32_t(u);
        column[size_t(i)] = c;
        if (c >= 0 && c < b.width) lo = std::min(lo, i), hi = i + 1;
    }
    const BitmapSpans* spans = p.transparent ? &kept : nullptr;
    if (lo >= hi) return;
    if (spans) {
        // start[c]: the first destination column showing bitmap column c or later.
        start.assign(size_t(b.width) + 1, hi);
        for (int32_t i = hi; i-- > lo;) start[size_t(column[size_t(i)])] = i;
        for (int32_t c = b.width; c-- > 0;) start[size_t(c)] = std::min(start[size_t(c)], start[size_t(c) + 1]);
    }
    const bool unit = hi - lo == column[size_t(hi - 1)] - column[size_t(lo)] + 1;  // one texel a pixel
    const int32_t* col = column.data();
    for (int32_t y = area.y; y < area.y + area.h; ++y) {
        const int32_t c0 = std::max(lo, clip.at(y).x0 - area.x), c1 = std::min(hi, clip.at(y).x1 - area.x);
        if (c0 >= c1) continue;
        const double v = m[3] * X0 + m[4] * (y + 0.5) + m[5];
        if (v < 0 || v >= b.height) continue;
        const int32_t sy = int32_t(v);
        const uint8_t* row = b.pixels.data() + size_t(sy) * b.width;
        uint32_t* out = dst.pixels.data() + size_t(y) * dst.width + area.x;
        // Four pixels a step, as plain loads and stores: each pixel written
        // as soon as it is looked up (the loop keeps its four pointers in
        // registers; gathering the four into one vector store costs more).
        auto run = [&](int32_t i0, int32_t i1) {
            uint32_t* to = out + i0;
            uint32_t* const end = out + i1;
            if (unit) {
                const uint8_t* from = row + col[i0];
                for (; end - to >= 4; to += 4, from += 4) {
                    to[0] = finished[from[0]], to[1] = finished[from[1]];
                    to[2] = finished[from[2]], to[3] = finished[from[3]];
                }
                for (; to != end; ++to, ++from) *to = finished[*from];
            } else {
                const int32_t* c = col + i0;
                for (; end - to >= 4; to += 4, c += 4) {
                    to[0] = finished[row[c[0]]], to[1] = finished[row[c[1]]];
                    to[2] = finished[row[c[2]]], to[3] = finished[row[c[3]]];
                }
                for (; to != end; ++to, ++c) *to = finished[row[*c]];
            }
        };
        if (!spans) {
            run(c0, c1);
            ink[y].add(area.x + c0, area.x + c1);
            continue;
        }
        int32_t first = c1, last = c0;
        for (const BitmapSpans::Run* r = spans->begin(sy); r != spans->end(sy); ++r) {
            const int32_t i0 = std::max(c0, start[size_t(r->x0)]), i1 = std::min(c1, start[size_t(r->x1)]);
            if (i0 >= i1) continue;
            run(i0, i1);
            first = std::min(first, i0), last = i1;
        }
        ink[y].add(area.x + first, area.x + last);
    }
}

// Narrows [x0, x1) on the row at pixel-centre height Y to the columns whose
// sampling point u = m0 X + m1 Y + m2, v = m3 X + m4 Y + m5 (X = x + 0.5)
// can lie within half a texel of `box`: the bitmap, or for transparent art
// the box of its opaque spans, outside which every texel sampled is
// transparent and nothing is drawn. The rest of a turned needle's box
// costs nothing. Kept a pixel wide on each side, so the per-pixel test
// decides every pixel as before.
void sampled_columns(const double* m, double Y, const PixelRect& box, int32_t& x0, int32_t& x1) {
    auto narrow = [&](double a, double c, double lo, double hi) {
        if (a == 0.0) {
            if (!(c >= lo && c < hi)) x1 = x0;
            return;
        }
        double from = (lo - c) / a - 0.5, to = (hi - c) / a - 0.5;
        if (a < 0) std::swap(from, to);
        if (!(from < double(x1) + 1.0 && to > double(x0) - 1.0)) {
            x1 = x0;
            return;
        }
        if (from > double(x0)) x0 = std::max(x0, int32_t(floor_of(from)) - 1);
        if (to < double(x1)) x1 = std::min(x1, int32_t(ceil_of(to)) + 2);
    };
    narrow(m[0], m[1] * Y + m[2], box.x - 0.5, double(box.x + box.w) + 0.5);
    narrow(m[3], m[4] * Y + m[5], box.y - 0.5, double(box.y + box.h) + 0.5);
    if (x1 < x0) x1 = x0;
}

const RowInk* sampled_rows(const GaugeRenderer::Plan& p) {
    const BitmapSpans& kept = bitmap_spans(*p.bitmap);
    if (kept.opaque == 0) return nullptr;
    if (!p.sampled_ready) {
        const PixelRect& r = p.bounds;
        const PixelRect box{kept.x0, kept.y0, kept.x1 - kept.x0, kept.y1 - kept.y0};
        p.sampled.resize(size_t(r.h));
        for (int32_t y = r.y; y < r.y + r.h; ++y) {
            int32_t x0 = r.x, x1 = r.x + r.w;
            sampled_columns(p.inverse, y + 0.5, box, x0, x1);
            p.sampled[size_t(y - r.y)] = {x0, x1};
        }
        p.sampled_ready = true;
    }
    return p.sampled.data();
}

// Bilinear sampling for turned needles and smoothed scaled art, weighed in
// fixed point (Weighing). Opaque art is clamped to its edge and ends there:
// where each pixel centre lands, and so which pixels are drawn, is worked
// out in doubles exactly as the reference renderer does. Transparent art
// fades out over the half texel around it, so turned needles get clean
// edges and nothing is drawn where all four texels are transparent: there
// the sampling point steps along the row in 16.16 fixed point from its
// place at the row's first column, in doubles (a few thousandths of a texel
// off at most across a needle, well within a step of colour).
void blit_bilinear(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip,
                   RowInk* ink) {
    const Bitmap& b = *p.bitmap;
    if (b.width <= 0 || b.height <= 0 || area.empty()) return;
    const BitmapSpans& kept = bitmap_spans(b);
    const uint32_t* palette = kept.texels[p.transparent ? 1 : 0];
    const int32_t w = b.width, h = b.height;
    const bool transparent = p.transparent;
    const uint8_t* pixels = b.pixels.data();
    auto texel = [&](int32_t i, int32_t j) -> uint32_t {
        if (i < 0 || j < 0 || i >= w || j >= h) {
            if (transparent) return 0;
            i = std::clamp(i, 0, w - 1);
            j = std::clamp(j, 0, h - 1);
        }
        return palette[pixels[size_t(j) * w + i]];
    };
    // The four texels at (i, j) .. (i + 1, j + 1); inside the bitmap (most
    // points) read directly.
    auto four = [&](int32_t i, int32_t j, uint32_t t[4]) {
        if (i >= 0 && j >= 0 && i + 1 < w && j + 1 < h) {
            const uint8_t* at = pixels + size_t(j) * w + i;
            t[0] = palette[at[0]], t[1] = palette[at[1]], t[2] = palette[at[w]], t[3] = palette[at[w + 1]];
        } else {
            t[0] = texel(i, j), t[1] = texel(i + 1, j), t[2] = texel(i, j + 1), t[3] = texel(i + 1, j + 1);
        }
    };
    const double* m = p.inverse;
    PixelRect box{0, 0, w, h};
    const uint8_t* block = nullptr;  // of transparent art: whether the 2 x 2 texels at (i, j) hold any colour
    if (transparent) {
        if (kept.opaque == 0) return;
        box = {kept.x0, kept.y0, kept.x1 - kept.x0, kept.y1 - kept.y0};
        block = kept.blocks.data();
    }
    // A turned needle's rows' sampled columns, as its footprint gives them.
    const RowInk* rows = transparent && samples_rows(p) ? sampled_rows(p) : nullptr;
    const Weighing weighing(p.level);
    // Stepped in fixed point: transparent art whose point moves less than
    // 64 texels a pixel (a needle at any scale a panel uses), so that the
    // point's 16.16 place stays within 32-bit range across the row.
    const bool stepped = transparent && std::fabs(m[0]) < 64.0 && std::fabs(m[3]) < 64.0;
    const int32_t du = stepped ? round_to_int(m[0] * 65536.0) : 0, dv = stepped ? round_to_int(m[3] * 65536.0) : 0;
    const uint32_t* bordered = stepped ? bordered_texels(b, kept) : nullptr;
    const NeedleRow needle{bordered, block, w, h, du, dv, weighing.level};
    if (stepped) {
        if (weighing.dim) weigh_needle_rows<true>(dst, p, area, clip, rows, box, ink, needle);
        else weigh_needle_rows<false>(dst, p, area, clip, rows, box, ink, needle);
        return;
    }
    for (int32_t y = area.y; y < area.y + area.h; ++y) {
        uint32_t* out = dst.pixels.data() + size_t(y) * dst.width;
        const double Y = y + 0.5;
        int32_t x0 = std::max(area.x, clip.at(y).x0), x1 = std::min(area.x + area.w, clip.at(y).x1);
        if (x0 >= x1) continue;
        // The row's sampled columns across the whole element, then the
        // clip's share of them.
        int32_t s0 = p.bounds.x, s1 = p.bounds.x + p.bounds.w;
        if (rows) s0 = rows[y - p.bounds.y].x0, s1 = rows[y - p.bounds.y].x1;
        else sampled_columns(m, Y, box, s0, s1);
        x0 = std::max(x0, s0), x1 = std::min(x1, s1);
        int32_t first = x1, last = x0;
        uint32_t t[4];
        for (int32_t x = x0; x < x1; ++x) {
            const double X = x + 0.5;
            const double u = m[0] * X + m[1] * Y + m[2], v = m[3] * X + m[4] * Y + m[5];
            if (!transparent && (u < 0 || v < 0 || u >= w || v >= h)) continue;
            const double tu = u - 0.5, tv = v - 0.5;
            if (!(tu >= -1.0 && tu < w && tv >= -1.0 && tv < h)) continue;
            const double fi = floor_of(tu), fj = floor_of(tv);
            const int32_t i = int32_t(fi), j = int32_t(fj);
            // Four transparent texels make nothing (alpha 0): skipped before weighing them.
            if (block && !block[size_t(j + 1) * (w + 1) + (i + 1)]) continue;
            four(i, j, t);
            const int32_t fx = int32_t((tu - fi) * 16384.0), fy = int32_t((tv - fj) * 16384.0);
            if (!weighing.over(out[x], t[0], t[1], t[2], t[3], fx, fy)) continue;
            first = std::min(first, x), last = x + 1;
        }
        ink[y].add(first, last);
    }
}

// A string's picture (opaque by making) at its place, dimmed by night.
void blit_text(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, const RowSpans& clip, RowInk* ink) {
    const Surface& picture = p.text->picture;
    const Dimming& dim = dimming(p.level);
    for (int32_t y = area.y; y < area.y + area.h; ++y) {
        const int32_t x0 = std::max(area.x, clip.at(y).x0), x1 = std::min(area.x + area.w, clip.at(y).x1);
        if (x0 >= x1) continue;
        const uint32_t* from = picture.pixels.data() + size_t(y - p.text_y) * picture.width + (x0 - p.text_x);
        uint32_t* out = dst.pixels.data() + size_t(y) * dst.width + x0;
        const int32_t n = x1 - x0;
        if (p.level == 1.0) {
            // By day the colour is the picture's own, made opaque.
            const __m128i alpha = _mm_set1_epi32(int32_t(0xFF000000u));
            int32_t i = 0;
            for (; i + 4 <= n; i += 4)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                                 _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)), alpha));
            for (; i < n; ++i) out[i] = 0xFF000000u | from[i];
        } else {
            int32_t i = 0;
            if (dim.in_lanes)
                for (; i + 4 <= n; i += 4)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                                     dim.opaque_pixels(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i))));
            for (; i < n; ++i) out[i] = dim.opaque_pixel(from[i]);
        }
        ink[y].add(x0, x1);
    }
}

// A turned needle's bounds rows' sampled columns, as sampled_columns
// narrows them, with no division a row: along a row the sampling point's u
// and v are lines in the column, so each limit of the box gives a column
// that is a line in the row's height, worked out once a plan. The columns
// stay a pixel wide on each side (sampled_columns), which holds the few
// units in the last place this changes.
void needle_rows(const GaugeRenderer::Plan& p) {
    if (p.sampled_ready) return;
    const BitmapSpans& kept = bitmap_spans(*p.bitmap);
    const PixelRect& r = p.bounds;
    p.sampled.resize(size_t(r.h));
    const double* m = p.inverse;
    // Of one axis (u: m0, m1, m2 and the box's columns; v: m3, m4, m5 and
    // its rows): from = from0 + step * Y, to = to0 + step * Y, the columns
    // whose point lies within half a texel of [lo, hi).
    struct Axis {
        double a, c0, c1, lo, hi;
        double from0 = 0, to0 = 0, step = 0;
        void make() {
            if (a == 0.0) return;
            const double inv = 1.0 / a;
            from0 = (lo - c1) * inv - 0.5, to0 = (hi - c1) * inv - 0.5, step = -c0 * inv;
            if (a < 0) std::swap(from0, to0);
        }
        void narrow(double Y, int32_t& x0, int32_t& x1) const {
            if (a == 0.0) {
                const double c = c0 * Y + c1;
                if (!(c >= lo && c < hi)) x1 = x0;
                return;
            }
            const double from = from0 + step * Y, to = to0 + step * Y;
            if (!(from < double(x1) + 1.0 && to > double(x0) - 1.0)) {
                x1 = x0;
                return;
            }
            if (from > double(x0)) x0 = std::max(x0, int32_t(floor_of(from)) - 1);
            if (to < double(x1)) x1 = std::min(x1, int32_t(ceil_of(to)) + 2);
        }
    };
    Axis u{m[0], m[1], m[2], kept.x0 - 0.5, double(kept.x1) + 0.5};
    Axis v{m[3], m[4], m[5], kept.y0 - 0.5, double(kept.y1) + 0.5};
    u.make(), v.make();
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
        int32_t x0 = r.x, x1 = r.x + r.w;
        if (kept.opaque == 0) x1 = x0;
        u.narrow(y + 0.5, x0, x1);
        v.narrow(y + 0.5, x0, x1);
        p.sampled[size_t(y - r.y)] = {x0, x1 < x0 ? x0 : x1};
    }
    p.sampled_ready = true;
}

namespace {

// A value in 32.32 fixed point, from a double of magnitude under 2^31:
// its whole part and 31 bits of its fraction, exact to 2^-31.
int64_t fixed_32_32(double v) {
    const double whole = floor_of(v);
    return (int64_t(int32_t(whole)) << 32) + (int64_t(int32_t((v - whole) * 2147483648.0)) << 1);
}

}  // namespace

NeedleLay prepare_needle_lay(const GaugeRenderer::Plan& p, int32_t ox, int32_t oy) {
    NeedleLay n;
    const Bitmap& b = *p.bitmap;
    const BitmapSpans& kept = bitmap_spans(b);
    if (kept.opaque == 0) return n;
    needle_rows(p);
    n.plan = &p;
    n.rows = p.sampled.data();
    n.texels = bordered_texels(b, kept);
    n.block = kept.blocks.data();
    const double* m = p.inverse;
    // Far off any texel (an angle or a box beyond sense): nothing is laid.
    for (int k = 0; k < 6; ++k)
        if (!(std::fabs(m[k]) < 1e6)) return n;
    n.du = round_to_int(m[0] * 65536.0), n.dv = round_to_int(m[3] * 65536.0);
    // The sampling point less half a texel at surface pixel (0, 0), and its
    // steps a column and a row, in 32.32: a row's first point is a few
    // integer steps from there instead of a sum of products in doubles.
    n.u0 = fixed_32_32(m[0] * 0.5 + m[1] * 0.5 + m[2] - 0.5), n.u_column = fixed_32_32(m[0]), n.u_row = fixed_32_32(m[1]);
    n.v0 = fixed_32_32(m[3] * 0.5 + m[4] * 0.5 + m[5] - 0.5), n.v_column = fixed_32_32(m[3]), n.v_row = fixed_32_32(m[4]);
    n.dim = p.level != 1.0;
    n.level = uint16_t(round_to_int(p.level * 65536.0));
    n.ox = ox, n.oy = oy;
    return n;
}

namespace {

// One picture row of a needle made ready (lay_needle_row), with its weighing
// loop's values made once for all the rows laid together.
void lay_row(Surface& picture, const NeedleLay& n, const NeedleRow& needle, int32_t py, int32_t px0, int32_t px1) {
    const int32_t y = py - n.oy;
    const PixelRect& r = n.plan->bounds;
    if (y < r.y || y >= r.y + r.h || py < 0 || py >= picture.height) return;
    const RowInk s = n.rows[y - r.y];
    const int32_t x0 = std::max(std::max(px0, 0) - n.ox, s.x0);
    const int32_t x1 = std::min(std::min(px1, picture.width) - n.ox, s.x1);
    if (x0 >= x1) return;
    // The row's first sampled column's point, to the nearest 1/65536 of a
    // texel, then stepped by (du, dv) as blit_bilinear steps it.
    const int64_t half = int64_t(1) << 15;
    const int32_t u = int32_t((n.u0 + n.u_row * y + n.u_column * s.x0 + half) >> 16) + (x0 - s.x0) * n.du;
    const int32_t v = int32_t((n.v0 + n.v_row * y + n.v_column * s.x0 + half) >> 16) + (x0 - s.x0) * n.dv;
    uint32_t* out = picture.pixels.data() + size_t(py) * picture.width + (n.ox + x0);
    if (n.dim) weigh_needle_row<true>(out, 0, x1 - x0, u, v, needle);
    else weigh_needle_row<false>(out, 0, x1 - x0, u, v, needle);
}

NeedleRow needle_row_of(const NeedleLay& n) {
    const Bitmap& b = *n.plan->bitmap;
    return {n.texels, n.block, b.width, b.height, n.du, n.dv, _mm_set1_epi16(int16_t(n.level))};
}

}  // namespace

// A turned needle's row laid straight onto a picture that holds what lies
// under it (the panel's art and every gauge under it, composed), instead of
// into its gauge's surface and from there over the picture: each pixel is
// weighed and laid once, rounded once.
void lay_needle_row(Surface& picture, const NeedleLay& n, int32_t py, int32_t px0, int32_t px1) {
    if (n.plan) lay_row(picture, n, needle_row_of(n), py, px0, px1);
}

void lay_needle_rows(Surface& picture, const NeedleLay& n, const RowSpans& runs, int32_t ox, int32_t oy) {
    if (!n.plan || runs.empty()) return;
    const NeedleRow needle = needle_row_of(n);
    const PixelRect& r = n.plan->bounds;
    // Only the runs' rows the needle's bounds cross.
    const int32_t y0 = std::max(runs.y0, n.oy + r.y - oy), y1 = std::min(runs.y1, n.oy + r.y + r.h - oy);
    for (int32_t y = y0; y < y1; ++y) {
        const RowInk& run = runs.at(y);
        if (run.x0 < run.x1) lay_row(picture, n, needle, oy + y, ox + run.x0, ox + run.x1);
    }
}

}  // namespace panelhost
