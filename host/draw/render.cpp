#include "render.h"

#include <emmintrin.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>

#include "bitmap_spans.h"
#include "element_failure.h"
#include "host_art.h"
#include "module_limits.h"
#include "pixel_math.h"

namespace panelhost {

namespace {

// std::lround for the positions and sizes the renderer works out (halves
// away from zero), without the x87.
int32_t round_to_int(double v) {
    if (!(v > -2147483520.0 && v < 2147483520.0)) return v > 0 ? INT32_MAX : INT32_MIN;
    const int32_t whole = int32_t(v);
    const double rest = v - whole;
    return whole + (rest >= 0.5 ? 1 : rest <= -0.5 ? -1 : 0);
}

// std::floor and std::ceil for |v| < 2^31.
double floor_of(double v) {
    const double whole = double(int32_t(v));
    return whole > v ? whole - 1.0 : whole;
}
double ceil_of(double v) {
    const double whole = double(int32_t(v));
    return whole < v ? whole + 1.0 : whole;
}

// Each colour component at a night level, as the renderer has always
// rounded it: v * level to the nearest whole number.
struct Dimming {
    uint8_t channel[256];
    explicit Dimming(double level) {
        for (uint32_t v = 0; v < 256; ++v) channel[v] = uint8_t(round_channel(double(v) * level));
    }
    uint32_t opaque_pixel(uint32_t rgb) const {
        return 0xFF000000u | (uint32_t(channel[red_of(rgb)]) << 16) | (uint32_t(channel[green_of(rgb)]) << 8) |
               channel[blue_of(rgb)];
    }
};

// An element's level is full brightness or kNightLevel.
const Dimming& dimming(double level) {
    static const Dimming day(1.0), night(kNightLevel);
    return level == 1.0 ? day : night;
}

// Whole pixels: each destination pixel centre maps to one texel; the
// palette becomes finished pixels once per draw. Transparent art is drawn
// along its opaque spans only. Each row's drawn columns are added to its ink.
void blit_whole_pixels(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, RowInk* ink) {
    const Bitmap& b = *p.bitmap;
    if (b.width <= 0 || b.height <= 0 || area.empty()) return;
    const BitmapSpans& kept = bitmap_spans(b);
    if (p.transparent && kept.opaque == 0) return;  // a wholly transparent background
    const uint32_t* finished = kept.finished[p.level == 1.0 ? 0 : 1];
    // u depends on x alone and v on y alone (no turn): one column table,
    // b.width for columns past the right edge and -1 before the left.
    const double* m = p.inverse;
    static thread_local std::vector<int32_t> column, start;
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
        const double v = m[3] * X0 + m[4] * (y + 0.5) + m[5];
        if (v < 0 || v >= b.height) continue;
        const int32_t sy = int32_t(v);
        const uint8_t* row = b.pixels.data() + size_t(sy) * b.width;
        uint32_t* out = dst.pixels.data() + size_t(y) * dst.width + area.x;
        auto run = [&](int32_t i0, int32_t i1) {
            if (unit) {
                const uint8_t* from = row + col[i0] - i0;
                for (int32_t i = i0; i < i1; ++i) out[i] = finished[from[i]];
            } else {
                for (int32_t i = i0; i < i1; ++i) out[i] = finished[row[col[i]]];
            }
        };
        if (!spans) {
            run(lo, hi);
            ink[y].add(area.x + lo, area.x + hi);
            continue;
        }
        int32_t first = hi, last = lo;
        for (const BitmapSpans::Run* r = spans->begin(sy); r != spans->end(sy); ++r) {
            const int32_t i0 = start[size_t(r->x0)], i1 = start[size_t(r->x1)];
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

// Bilinear sampling for turned needles and smoothed scaled art, weighed in
// fixed point (Weighing). Opaque art is clamped to its edge and ends there:
// where each pixel centre lands, and so which pixels are drawn, is worked
// out in doubles exactly as the reference renderer does. Transparent art
// fades out over the half texel around it, so turned needles get clean
// edges and nothing is drawn where all four texels are transparent: there
// the sampling point steps along the row in 16.16 fixed point from its
// place at the row's first column, in doubles (a few thousandths of a texel
// off at most across a needle, well within a step of colour).
void blit_bilinear(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, RowInk* ink) {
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
    const Weighing weighing(p.level);
    // Stepped in fixed point: transparent art whose point moves less than
    // 64 texels a pixel (a needle at any scale a panel uses), so that the
    // point's 16.16 place stays within 32-bit range across the row.
    const bool stepped = transparent && std::fabs(m[0]) < 64.0 && std::fabs(m[3]) < 64.0;
    const int32_t du = stepped ? round_to_int(m[0] * 65536.0) : 0, dv = stepped ? round_to_int(m[3] * 65536.0) : 0;
    const uint32_t* bordered = stepped ? bordered_texels(b, kept) : nullptr;
    for (int32_t y = area.y; y < area.y + area.h; ++y) {
        uint32_t* out = dst.pixels.data() + size_t(y) * dst.width;
        const double Y = y + 0.5;
        int32_t x0 = area.x, x1 = area.x + area.w;
        sampled_columns(m, Y, box, x0, x1);
        int32_t first = x1, last = x0;
        uint32_t t[4];
        if (stepped && x0 < x1) {
            const double X = x0 + 0.5;
            int32_t u = round_to_int((m[0] * X + m[1] * Y + m[2] - 0.5) * 65536.0);
            int32_t v = round_to_int((m[3] * X + m[4] * Y + m[5] - 0.5) * 65536.0);
            for (int32_t x = x0; x < x1; ++x, u += du, v += dv) {
                const int32_t i = (u >> 16) + 1, j = (v >> 16) + 1;  // floor, on the bordered texels
                if (uint32_t(i) > uint32_t(w) || uint32_t(j) > uint32_t(h)) continue;
                if (!block[size_t(j) * (w + 1) + i]) continue;
                const uint32_t* at = bordered + size_t(j) * (w + 2) + i;
                if (!weighing.over(out[x], at[0], at[1], at[w + 2], at[w + 3], (u >> 2) & 0x3FFF, (v >> 2) & 0x3FFF))
                    continue;
                first = std::min(first, x), last = x + 1;
            }
            ink[y].add(first, last);
            continue;
        }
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
void blit_text(Surface& dst, const GaugeRenderer::Plan& p, const PixelRect& area, RowInk* ink) {
    const Surface& picture = p.text->picture;
    const Dimming& dim = dimming(p.level);
    for (int32_t y = area.y; y < area.y + area.h; ++y) {
        const uint32_t* from = picture.pixels.data() + size_t(y - p.text_y) * picture.width + (area.x - p.text_x);
        uint32_t* out = dst.pixels.data() + size_t(y) * dst.width + area.x;
        for (int32_t i = 0; i < area.w; ++i) out[i] = dim.opaque_pixel(from[i]);
        ink[y].add(area.x, area.x + area.w);
    }
}

// Whole destination pixels around the transformed corners of a w x h source:
// destination point of source (u, v): k * (p + R(c, s) * ((u, v) - r)).
PixelRect bounds_of(double k, double c, double s, double rx, double ry, double px, double py,
                    int32_t w, int32_t h, int32_t margin) {
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    for (const double u : {0.0, double(w)}) {
        for (const double v : {0.0, double(h)}) {
            const double X = k * (px + c * (u - rx) - s * (v - ry));
            const double Y = k * (py + s * (u - rx) + c * (v - ry));
            lo_x = std::min(lo_x, X), hi_x = std::max(hi_x, X);
            lo_y = std::min(lo_y, Y), hi_y = std::max(hi_y, Y);
        }
    }
    // Far outside any surface: nothing of it can be drawn.
    const double far = 1e9;
    if (!(lo_x > -far && lo_y > -far && hi_x < far && hi_y < far)) return {};
    const int32_t x = int32_t(floor_of(lo_x)) - margin, y = int32_t(floor_of(lo_y)) - margin;
    return {x, y, int32_t(ceil_of(hi_x)) + margin - x, int32_t(ceil_of(hi_y)) + margin - y};
}

// A side of `side` pixels at `scale`, or -1 when either is not a sane
// size: the module's records and the layout's width are both untrusted.
int32_t scaled_side(int32_t side, double scale, int32_t limit) {
    if (side <= 0 || side > limit || !(scale > 0.0)) return -1;
    const double scaled = double(side) * scale;
    if (!(scaled >= 0.5 && scaled < double(limit) + 0.5)) return -1;
    return round_to_int(scaled);
}

}  // namespace

std::vector<ElementOrigin> element_origins(const std::vector<ElementState>& elements) {
    std::vector<ElementOrigin> origins(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState& e = elements[i];
        if (!e.parent) continue;  // the root sits at the surface origin
        // The parent comes earlier in the list, most often just before; a
        // record listed twice places its children by its latest listing.
        // A record that names itself its parent sits on nothing.
        ElementOrigin base{};
        for (size_t p = i; e.parent != e.element && p-- > 0;) {
            if (elements[p].element != e.parent) continue;
            base = origins[p];
            break;
        }
        origins[i] = {base.x + e.element->x, base.y + e.element->y};
    }
    return origins;
}

void surface_size(const std::vector<ElementState>& elements, double scale, int32_t& w, int32_t& h) {
    w = h = 0;
    if (elements.empty() || !elements.front().bitmap()) return;
    const Bitmap& root = *elements.front().bitmap();
    const int32_t sw = scaled_side(root.width, scale, ModuleLimits::kSurfaceSide);
    const int32_t sh = scaled_side(root.height, scale, ModuleLimits::kSurfaceSide);
    if (sw < 0 || sh < 0 || uint64_t(sw) * uint32_t(sh) > ModuleLimits::kSurfacePixels) return;
    w = sw;
    h = sh;
}

bool GaugeRenderer::Plan::same_drawing(const Plan& o) const {
    return draws == o.draws && kind == o.kind && bitmap == o.bitmap && text == o.text &&
           memcmp(inverse, o.inverse, sizeof inverse) == 0 && memcmp(&level, &o.level, sizeof level) == 0 &&
           transparent == o.transparent && bilinear == o.bilinear && restore == o.restore && text_x == o.text_x &&
           text_y == o.text_y && flagged == o.flagged && bounds.x == o.bounds.x && bounds.y == o.bounds.y && bounds.w == o.bounds.w &&
           bounds.h == o.bounds.h;
}

void GaugeRenderer::set_options(const RenderOptions& options) {
    if (options == options_) return;
    options_ = options;
    fresh_ = true;
}

void GaugeRenderer::clear_ink() {
    for (size_t y = 0; y < ink_.size() && int32_t(y) < surface_.height; ++y) {
        const RowInk r = ink_[y];
        if (r.x0 < r.x1) std::fill_n(surface_.pixels.begin() + y * surface_.width + r.x0, r.x1 - r.x0, 0u);
        ink_[y] = {};
    }
}

void GaugeRenderer::reset() {
    fresh_ = true;
    const PixelRect gone{0, 0, surface_.width, surface_.height};
    clear_ink();
    for (Saved& s : saved_) s.rect = {};
    plans_.clear();
    next_.clear();
    strings_.clear();
    pending_ = redrawn_ = {};
    damage_ = bounding_union(damage_, gone);
}

void GaugeRenderer::set_hidden(bool hidden) { hidden_ = hidden; }

PixelRect GaugeRenderer::footprint(size_t element) const {
    return element < plans_.size() ? plans_[element].bounds : PixelRect{};
}

int32_t GaugeRenderer::font_height(size_t element) const {
    return element < strings_.size() && strings_[element].picture ? strings_[element].picture->font_height : 0;
}

PixelRect GaugeRenderer::take_damage() {
    const PixelRect d = damage_;
    damage_ = {};
    return d;
}

void GaugeRenderer::prepare(const std::vector<ElementState>& elements) {
    int32_t w, h;
    surface_size(elements, options_.scale, w, h);
    if (fresh_ || w != surface_.width || h != surface_.height || saved_.size() != elements.size()) {
        // A surface of the same size is kept and cleared where it was drawn;
        // saved backgrounds keep their memory for the next footprint.
        if (w == surface_.width && h == surface_.height && ink_.size() == size_t(h)) clear_ink();
        else surface_.resize(w, h, 0), ink_.assign(size_t(h), {});
        saved_.resize(elements.size());
        for (Saved& s : saved_) s.rect = {};
        plans_.assign(elements.size(), {});
        pending_ = damage_ = {0, 0, w, h};
        compare_ = false;  // all of it is new: nothing to compare with
        fresh_ = false;
    }
    if (strings_.size() != elements.size()) strings_.assign(elements.size(), {});
    next_.resize(elements.size());
}

std::shared_ptr<const TextPicture> GaugeRenderer::string_picture(const ElementState& e, size_t index) {
    static const std::shared_ptr<const TextPicture> nothing = std::make_shared<TextPicture>();
    const auto* record = reinterpret_cast<const StringElement*>(e.element);
    // The box is module data, read afresh each frame: a box beyond the
    // host's limits draws nothing.
    const int32_t w = scaled_side(record->box_width, options_.scale, ModuleLimits::kBoxSide);
    const int32_t h = scaled_side(record->box_height, options_.scale, ModuleLimits::kBoxSide);
    StringSlot& slot = strings_[index];
    if (w < 0 || h < 0) {
        slot = {};
        return nothing;
    }
    const size_t face_length = strnlen(record->font_face, sizeof record->font_face);
    const TextPictureKey& held = slot.key;
    if (slot.picture && held.text == e.text && held.face.size() == face_length &&
        memcmp(held.face.data(), record->font_face, face_length) == 0 && held.weight == int32_t(record->font_weight) &&
        held.charset == record->charset && held.flags == record->drawtext_flags &&
        held.fore == from_colorref(record->fore_colour) && held.back == from_colorref(record->back_colour) &&
        held.digits == record->char_count && held.box_w == w && held.box_h == h)
        return slot.picture;
    TextPictureKey key;
    key.text = e.text;
    key.face.assign(record->font_face, face_length);
    key.weight = int32_t(record->font_weight);
    key.charset = record->charset;
    key.flags = record->drawtext_flags;
    key.fore = from_colorref(record->fore_colour);
    key.back = from_colorref(record->back_colour);
    key.digits = record->char_count;
    key.box_w = w;
    key.box_h = h;
    slot.picture = text_cache_.get(key);
    slot.key = std::move(key);
    return slot.picture;
}

void GaugeRenderer::generate(const std::vector<ElementState>& elements, uint32_t /*phase*/) {
    if (hidden_) return;
    prepare(elements);
    for (size_t i = 0; i < elements.size(); ++i)
        if (elements[i].kind == kElementString) string_picture(elements[i], i);
}

void GaugeRenderer::make_plan(const ElementState& e, size_t index, const ElementOrigin& origin, Plan& plan) {
    plan = Plan{};
    const ElementHeader& record = *e.element;
    const uint32_t flags = record.image_flags;
    const double k = options_.scale;
    const double ox = origin.x, oy = origin.y;
    plan.kind = e.kind;
    plan.level = options_.night && !(flags & kImageNightBright) ? kNightLevel : 1.0;
    plan.transparent = (flags & kImageTransparent) != 0;
    plan.restore = (flags & kImageRestoreBackground) != 0;
    // A failed part: its action may flag it, or leave it not drawn at all.
    const FailureEffect& failed = failure_effect(e);
    plan.flagged = failed.flagged;
    if (!failed.drawn) return;
    auto bitmap = [&](size_t k) { return k < e.bitmaps.size() ? e.bitmaps[k] : nullptr; };
    PixelRect bounds;
    switch (e.kind) {
    case kElementStaticImage:
    case kElementIcon: {
        plan.bitmap = bitmap(e.kind == kElementIcon ? e.picture : 0);
        if (!plan.bitmap) break;
        plan.bilinear = k != 1.0 && (flags & kImageSmoothWhenScaled);
        const double inverse[6] = {1 / k, 0, -ox, 0, 1 / k, -oy};
        std::copy_n(inverse, 6, plan.inverse);
        bounds = bounds_of(k, 1, 0, 0, 0, ox, oy, plan.bitmap->width, plan.bitmap->height, 0);
        break;
    }
    case kElementNeedle: {
        plan.bitmap = bitmap(0);
        if (!plan.bitmap) break;
        plan.bilinear = true;
        // The rotation point's pixel centre sits on the position's pixel
        // centre; the art, pointing along +x, turns by the needle angle
        // (clockwise on screen, y down).
        const double a = e.angle * std::numbers::pi / 180.0;
        const double c = std::cos(a), s = std::sin(a);
        const double px = ox + 0.5, py = oy + 0.5;
        const double rx = record.rotation_x + 0.5, ry = record.rotation_y + 0.5;
        // u = rx + c*(X/k - px) + s*(Y/k - py); v = ry - s*(X/k - px) + c*(Y/k - py)
        const double inverse[6] = {c / k, s / k, rx - c * px - s * py, -s / k, c / k, ry + s * px - c * py};
        std::copy_n(inverse, 6, plan.inverse);
        bounds = bounds_of(k, c, s, rx, ry, px, py, plan.bitmap->width, plan.bitmap->height, 1);
        break;
    }
    case kElementString: {
        plan.text = string_picture(e, index);
        plan.text_x = round_to_int(ox * k);
        plan.text_y = round_to_int(oy * k);
        bounds = {plan.text_x, plan.text_y, plan.text->picture.width, plan.text->picture.height};
        break;
    }
    default: break;
    }
    plan.bounds = intersection(bounds, {0, 0, surface_.width, surface_.height});
    plan.draws = !plan.bounds.empty() && (plan.bitmap || plan.text);
}

void GaugeRenderer::restore_saved(const PixelRect& region) {
    // What lay under the elements that asked for it, topmost first.
    for (size_t i = saved_.size(); i-- > 0;) {
        const Saved& s = saved_[i];
        const PixelRect r = intersection(s.rect, region);
        for (int32_t y = r.y; y < r.y + r.h; ++y)
            std::copy_n(s.pixels.begin() + size_t(y - s.rect.y) * s.rect.w + (r.x - s.rect.x), r.w,
                        surface_.pixels.begin() + size_t(y) * surface_.width + r.x);
    }
}

void GaugeRenderer::save_under(size_t index, const PixelRect& region, PixelRect& changed) {
    const Plan& plan = next_[index];
    Saved& s = saved_[index];
    if (!plan.draws || !plan.restore) {
        s.rect = {};
        return;
    }
    bool moved = false;
    if (!(s.rect.x == plan.bounds.x && s.rect.y == plan.bounds.y && s.rect.w == plan.bounds.w &&
          s.rect.h == plan.bounds.h)) {
        // A new footprint lies inside the redrawn region whole, and all of
        // it counts as changed: its rows are copied without comparing.
        s.rect = plan.bounds;
        s.pixels.resize(size_t(s.rect.w) * s.rect.h);
        changed = bounding_union(changed, s.rect);
        moved = true;
    }
    const PixelRect r = intersection(s.rect, region);
    for (int32_t y = r.y; y < r.y + r.h; ++y) {
        const uint32_t* from = surface_.pixels.data() + size_t(y) * surface_.width + r.x;
        uint32_t* to = s.pixels.data() + size_t(y - s.rect.y) * s.rect.w + (r.x - s.rect.x);
        if (moved) {
            if (y == r.y && (r.w != s.rect.w || r.h != s.rect.h)) std::fill(s.pixels.begin(), s.pixels.end(), 0u);
            std::copy_n(from, r.w, to);
            continue;
        }
        int32_t first = 0, last = r.w;
        while (first < r.w && to[first] == from[first]) ++first;
        if (first == r.w) continue;
        while (to[last - 1] == from[last - 1]) --last;
        std::copy_n(from + first, last - first, to + first);
        changed = bounding_union(changed, {r.x + first, y, last - first, 1});
    }
}

void GaugeRenderer::draw(const Plan& plan, const PixelRect& region) {
    const PixelRect area = intersection(plan.bounds, region);
    if (!plan.draws || area.empty()) return;
    if (plan.text) {
        blit_text(surface_, plan, area, ink_.data());
    } else if (plan.bilinear) {
        blit_bilinear(surface_, plan, area, ink_.data());
    } else {
        blit_whole_pixels(surface_, plan, area, ink_.data());
    }
    if (plan.flagged) {
        paint_failure_flag(surface_, plan.bounds, plan.level, area);
        for (int32_t y = area.y; y < area.y + area.h; ++y) ink_[size_t(y)].add(area.x, area.x + area.w);
    }
}

// Pixels of `region` that differ between the surface and `before`.
PixelRect GaugeRenderer::changed_since(const PixelRect& region) const {
    int32_t x0 = INT32_MAX, y0 = INT32_MAX, x1 = INT32_MIN, y1 = INT32_MIN;
    for (int32_t y = region.y; y < region.y + region.h; ++y) {
        const uint32_t* now = surface_.pixels.data() + size_t(y) * surface_.width + region.x;
        const uint32_t* was = before_.data() + size_t(y - region.y) * region.w;
        int32_t i = 0;
        while (i < region.w && now[i] == was[i]) ++i;
        if (i == region.w) continue;
        int32_t last = region.w - 1;
        while (now[last] == was[last]) --last;
        x0 = std::min(x0, region.x + i), x1 = std::max(x1, region.x + last + 1);
        y0 = std::min(y0, y), y1 = y + 1;
    }
    return x1 > x0 ? PixelRect{x0, y0, x1 - x0, y1 - y0} : PixelRect{};
}

void GaugeRenderer::plot(const std::vector<ElementState>& elements) {
    if (hidden_) {
        behind_ = true;
        redrawn_ = {};
        return;
    }
    if (behind_) redraw_all();
    behind_ = false;
    prepare(elements);
    ++plots_;
    const std::vector<ElementOrigin> origins = element_origins(elements);
    // Where this plot can change anything: around every element whose
    // drawing changed (where it was and where it is), and where the last
    // plot changed pixels or saved backgrounds, which are not yet known to
    // stay as they are when drawn again (art with partly transparent edges
    // laid over itself).
    PixelRect region = pending_;
    for (size_t i = 0; i < elements.size(); ++i) {
        make_plan(elements[i], i, origins[i], next_[i]);
        if (!next_[i].same_drawing(plans_[i]))
            region = bounding_union(region, bounding_union(plans_[i].bounds, next_[i].bounds));
    }
    region = intersection(region, {0, 0, surface_.width, surface_.height});
    redrawn_ = region;
    if (region.empty()) {
        plans_.swap(next_);
        pending_ = {};
        return;
    }

    const bool compare = compare_;
    compare_ = true;
    if (compare) {
        before_.resize(size_t(region.w) * region.h);
        for (int32_t y = 0; y < region.h; ++y)
            std::copy_n(surface_.pixels.begin() + size_t(region.y + y) * surface_.width + region.x, region.w,
                        before_.begin() + size_t(y) * region.w);
    }
    restore_saved(region);
    PixelRect changed;
    for (size_t i = 0; i < elements.size(); ++i) {
        save_under(i, region, changed);
        draw(next_[i], region);
    }
    const PixelRect drawn = compare ? changed_since(region) : region;
    damage_ = bounding_union(damage_, drawn);
    // A pixel whose picture and saved backgrounds came out as they were is
    // settled: drawing it again the same way leaves it so.
    pending_ = bounding_union(changed, drawn);
    plans_.swap(next_);
}

}  // namespace panelhost
