/*
 * Draws a gauge's elements into a surface in double precision. plot calls prepare, which starts
 * the surface afresh when the options, the ground, the size or the number of elements has changed,
 * then puts back the saved patches and draws the elements in list order. Bitmaps go through an
 * inverse map from destination pixel to texel, strings become a picture of their own first, and
 * both end in blend. Colours are premultiplied, so dimming scales the colour channels and leaves
 * alpha alone. The surface and the saved patches carry over from one plot to the next and have to
 * match each other.
 */
#include "reference_renderer.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>

#include "gdi_text.h"
#include "module_limits.h"

namespace reference {

using namespace panelhost;

namespace {

// Fractions survive here until pack rounds them, so a blended pixel is rounded once, on its way
// back into the surface.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0..255
};

// Rounds to nearest and then clamps, so a sum slightly over the top, such as 255.6, gives 255
// instead of wrapping to 0 in the narrowing.
uint8_t channel(double v) { return uint8_t(std::clamp(std::lround(v), 0l, 255l)); }

uint32_t pack(const Rgba& c) {
    return (uint32_t(channel(c.a)) << 24) | (uint32_t(channel(c.r)) << 16) |
           (uint32_t(channel(c.g)) << 8) | channel(c.b);
}

Rgba unpack(uint32_t p) { return {double(red_of(p)), double(green_of(p)), double(blue_of(p)), double(alpha_of(p))}; }

// Source over, premultiplied.
void blend(uint32_t& dst, const Rgba& src) {
    if (src.a >= 255.0) {
        dst = pack(src);
        return;
    }
    const Rgba d = unpack(dst);
    // The source is premultiplied and is added as it stands; the destination alone is weighted. A
    // source alpha of 51 gives keep = 0.8, so a destination channel of 200 contributes 160.
    const double keep = 1.0 - src.a / 255.0;
    dst = pack({src.r + d.r * keep, src.g + d.g * keep, src.b + d.b * keep, src.a + d.a * keep});
}

// Maps a destination pixel centre (X, Y) to continuous source coordinates,
// in which texel (i, j) covers [i, i+1) x [j, j+1).
struct Inverse {
    double ux, uy, u0;  // u = ux*X + uy*Y + u0
    double vx, vy, v0;
    double u(double X, double Y) const { return ux * X + uy * Y + u0; }
    double v(double X, double Y) const { return vx * X + vy * Y + v0; }
};

struct BitmapDraw {
    const Bitmap* bitmap = nullptr;
    Inverse inverse{};
    PixelRect bounds;       // destination pixels that may be touched
    bool transparent = false;
    bool bilinear = false;
    double level = 1.0;     // night dimming
};

// Outside the bitmap a transparent element yields nothing, while an opaque one repeats its nearest
// edge texel, so that blending at the border does not pull in black.
Rgba texel(const Bitmap& b, int32_t i, int32_t j, bool transparent) {
    if (i < 0 || j < 0 || i >= b.width || j >= b.height) {
        if (transparent) return {};
        i = std::clamp(i, 0, b.width - 1);
        j = std::clamp(j, 0, b.height - 1);
    }
    // The top byte is masked off so that the test for black, the transparent colour, looks at red,
    // green and blue alone.
    const uint32_t c = b.colour_at(i, j) & 0xFFFFFF;
    if (transparent && c == 0) return {};
    return {double(red_of(c)), double(green_of(c)), double(blue_of(c)), 255.0};
}

// Walks the destination pixels and looks up the source for each, so a turned or enlarged bitmap
// leaves no holes between its texels.
void draw_bitmap(Surface& dst, const BitmapDraw& d) {
    const Bitmap& b = *d.bitmap;
    if (b.width <= 0 || b.height <= 0) return;
    const int32_t x0 = std::max(d.bounds.x, 0), y0 = std::max(d.bounds.y, 0);
    const int32_t x1 = std::min(d.bounds.x + d.bounds.w, dst.width);
    const int32_t y1 = std::min(d.bounds.y + d.bounds.h, dst.height);
    for (int32_t y = y0; y < y1; ++y) {
        for (int32_t x = x0; x < x1; ++x) {
            const double X = x + 0.5, Y = y + 0.5;
            const double u = d.inverse.u(X, Y), v = d.inverse.v(X, Y);
            Rgba c;
            if (!d.bilinear) {
                // The range has to be tested before the cast: truncation goes towards zero, and u
                // = -0.3 would otherwise land on texel 0.
                if (u < 0 || v < 0 || u >= b.width || v >= b.height) continue;
                c = texel(b, int32_t(u), int32_t(v), d.transparent);
            } else {
                // Opaque art ends at its edge; transparent art fades out over
                // the half texel around it, so turned needles get clean edges.
                if (!d.transparent && (u < 0 || v < 0 || u >= b.width || v >= b.height)) continue;
                // Texel centres lie at half coordinates, hence the shift. For u = 3.25, tu is
                // 2.75, so i = 2 and fx = 0.75: texel 3, whose centre at 3.5 is nearer, gets three
                // quarters of the weight.
                const double tu = u - 0.5, tv = v - 0.5;
                const double fi = std::floor(tu), fj = std::floor(tv);
                const int32_t i = int32_t(fi), j = int32_t(fj);
                // Index -1 is let through because its right or lower neighbour is texel 0, which
                // still contributes.
                if (i < -1 || j < -1 || i >= b.width || j >= b.height) continue;
                const double fx = tu - fi, fy = tv - fj;
                const Rgba t00 = texel(b, i, j, d.transparent), t10 = texel(b, i + 1, j, d.transparent);
                const Rgba t01 = texel(b, i, j + 1, d.transparent), t11 = texel(b, i + 1, j + 1, d.transparent);
                const double w00 = (1 - fx) * (1 - fy), w10 = fx * (1 - fy), w01 = (1 - fx) * fy, w11 = fx * fy;
                c.r = t00.r * w00 + t10.r * w10 + t01.r * w01 + t11.r * w11;
                c.g = t00.g * w00 + t10.g * w10 + t01.g * w01 + t11.g * w11;
                c.b = t00.b * w00 + t10.b * w10 + t01.b * w01 + t11.b * w11;
                c.a = t00.a * w00 + t10.a * w10 + t01.a * w01 + t11.a * w11;
            }
            if (c.a <= 0.0) continue;
            // Alpha keeps its value, so dimmed art covers what lies beneath as fully as it does by
            // day.
            c.r *= d.level, c.g *= d.level, c.b *= d.level;
            blend(dst.at(x, y), c);
        }
    }
}

// Whole destination pixels around the transformed corners of a w x h source:
// destination point of source (u, v): k * (p + R(c, s) * ((u, v) - r)).
PixelRect bounds_of(double k, double c, double s, double rx, double ry, double px, double py,
                    int32_t w, int32_t h, int32_t margin) {
    // The limits start inverted, so the first corner sets all four of them.
    double lo_x = 1e300, lo_y = 1e300, hi_x = -1e300, hi_y = -1e300;
    for (const double u : {0.0, double(w)}) {
        for (const double v : {0.0, double(h)}) {
            const double X = k * (px + c * (u - rx) - s * (v - ry));
            const double Y = k * (py + s * (u - rx) + c * (v - ry));
            lo_x = std::min(lo_x, X), hi_x = std::max(hi_x, X);
            lo_y = std::min(lo_y, Y), hi_y = std::max(hi_y, Y);
        }
    }
    // Rounds outwards. Extents of 3.2 to 7.6 with a margin of 1 give x = 2 and a width of 7, which
    // is pixels 2 to 8.
    const int32_t x = int32_t(std::floor(lo_x)) - margin, y = int32_t(std::floor(lo_y)) - margin;
    return {x, y, int32_t(std::ceil(hi_x)) + margin - x, int32_t(std::ceil(hi_y)) + margin - y};
}

// A rectangle at x = -3 of width 10 becomes x = 0, width 7, if the surface is wide enough. Without
// overlap the result is an empty rectangle, which plot skips.
PixelRect clip(const PixelRect& r, const Surface& s) {
    const int32_t x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    const int32_t x1 = std::min(r.x + r.w, s.width), y1 = std::min(r.y + r.h, s.height);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}


// A side of `side` pixels at `scale`, or -1 when either is not a sane
// size: the module's records and the layout's width are both untrusted.
int32_t scaled_side(int32_t side, double scale, int32_t limit) {
    // Written as !(scale > 0.0) so that a NaN scale is refused too.
    if (side <= 0 || side > limit || !(scale > 0.0)) return -1;
    // The limit applies again after scaling and before the cast, so a huge scale cannot overflow
    // the integer. A side of 1 at scale 0.4 rounds to 0 and is refused as well.
    const double scaled = std::round(double(side) * scale);
    if (!(scaled >= 1.0 && scaled <= double(limit))) return -1;
    return int32_t(scaled);
}


struct StringPicture {
    int32_t font_height = 0;
    Surface picture;
};

// The string's picture, made afresh: the text in the record's style at the
// largest cell that fits the box the text and a row of digits.
StringPicture string_picture(const ElementState& e, double scale) {
    StringPicture out;
    const auto* record = reinterpret_cast<const StringElement*>(e.element);
    const int32_t w = scaled_side(record->box_width, scale, ModuleLimits::kBoxSide);
    const int32_t h = scaled_side(record->box_height, scale, ModuleLimits::kBoxSide);
    if (w < 0 || h < 0) return out;
    TextStyle style;
    // strnlen stops at the end of the field, so a face name that fills it without a terminator is
    // not read past.
    style.face.assign(record->font_face, strnlen(record->font_face, sizeof record->font_face));
    style.weight = int32_t(record->font_weight);
    style.charset = record->charset;
    style.flags = record->drawtext_flags;
    style.fore = from_colorref(record->fore_colour);
    style.back = from_colorref(record->back_colour);
    // A count of 0 still gives one digit, so the fit has something to measure even when the text
    // is empty.
    const std::string digits(std::max<uint32_t>(record->char_count, 1), '0');
    out.font_height = fit_font_height(style, {digits, e.text}, w, h);
    text_picture(style, e.text, w, h, out.font_height, out.picture);
    return out;
}

}  // namespace

// The position may be negative or reach past the far edge; pixels that fall outside the
// destination are skipped one by one.
void composite(Surface& dst, const Surface& src, int32_t x, int32_t y) {
    for (int32_t j = 0; j < src.height; ++j) {
        const int32_t dy = y + j;
        if (dy < 0 || dy >= dst.height) continue;
        for (int32_t i = 0; i < src.width; ++i) {
            const int32_t dx = x + i;
            if (dx < 0 || dx >= dst.width) continue;
            const uint32_t p = src.at(i, j);
            if (alpha_of(p) == 0) continue;
            blend(dst.at(dx, dy), unpack(p));
        }
    }
}

// Equal options return early, so setting them again before each plot does not throw away the
// surface.
void Renderer::set_options(const RenderOptions& options) {
    if (options == options_) return;
    options_ = options;
    fresh_ = true;
}

void Renderer::set_ground(const Surface& ground) {
    // The sides are compared as well as the pixels, since a 2 x 3 and a 3 x 2 surface can hold the
    // same pixel list.
    if (ground.width == ground_.width && ground.height == ground_.height && ground.pixels == ground_.pixels) return;
    ground_ = ground;
    fresh_ = true;
}

void Renderer::prepare(const std::vector<ElementState>& elements) {
    int32_t w, h;
    surface_size(elements, options_.scale, w, h);
    // The patches are dropped together with the surface: their rectangles and pixels describe the
    // old one and would be copied into the wrong place.
    if (fresh_ || w != surface_.width || h != surface_.height || saved_.size() != elements.size()) {
        if (ground_.width == w && ground_.height == h) surface_ = ground_;
        else surface_.resize(w, h, 0);
        saved_.assign(elements.size(), {});
        fresh_ = false;
    }
}

void Renderer::plot(const std::vector<ElementState>& elements) {
    prepare(elements);
    // What lay under the elements that asked for it, topmost first.
    for (size_t i = saved_.size(); i-- > 0;) {
        Saved& s = saved_[i];
        if (s.rect.empty()) continue;
        for (int32_t y = 0; y < s.rect.h; ++y)
            std::copy_n(s.pixels.begin() + size_t(y) * s.rect.w, s.rect.w,
                        surface_.pixels.begin() + size_t(s.rect.y + y) * surface_.width + s.rect.x);
        // Emptied so that an element which draws nothing this time does not have an old patch put
        // back at the next plot.
        s.rect = {};
    }
    const std::vector<ElementOrigin> origins = element_origins(elements);
    const double k = options_.scale;
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState& e = elements[i];
        const ElementHeader& record = *e.element;
        const uint32_t flags = record.image_flags;
        const double level = options_.night && !(flags & kImageNightBright) ? kNightLevel : 1.0;
        const double ox = origins[i].x, oy = origins[i].y;

        BitmapDraw draw;
        draw.transparent = (flags & kImageTransparent) != 0;
        draw.level = level;
        const Surface* picture = nullptr;
        StringPicture text;
        PixelRect bounds;
        switch (e.kind) {
        case kElementStaticImage:
        case kElementIcon: {
            draw.bitmap = e.kind == kElementIcon ? e.bitmap(e.picture) : e.bitmap();
            if (!draw.bitmap) break;
            draw.bilinear = k != 1.0 && (flags & kImageSmoothWhenScaled);
            // At k = 2 and ox = 10, destination pixels 20 and 21 have centres 20.5 and 21.5,
            // giving u = 0.25 and 0.75, so both show texel 0.
            draw.inverse = {1 / k, 0, -ox, 0, 1 / k, -oy};
            bounds = bounds_of(k, 1, 0, 0, 0, ox, oy, draw.bitmap->width, draw.bitmap->height, 0);
            break;
        }
        case kElementNeedle: {
            draw.bitmap = e.bitmap();
            if (!draw.bitmap) break;
            draw.bilinear = true;
            // The rotation point's pixel centre sits on the position's pixel
            // centre; the art, pointing along +x, turns by the needle angle
            // (clockwise on screen, y down).
            const double a = e.angle * std::numbers::pi / 180.0;
            const double c = std::cos(a), s = std::sin(a);
            const double px = ox + 0.5, py = oy + 0.5;
            // At angle 0 and scale 1 the position's pixel maps to u = rx, the centre of the
            // rotation texel. At 90 degrees u grows with Y, so the art points down the screen.
            const double rx = record.rotation_x + 0.5, ry = record.rotation_y + 0.5;
            // u = rx + c*(X/k - px) + s*(Y/k - py); v = ry - s*(X/k - px) + c*(Y/k - py)
            draw.inverse = {c / k, s / k, rx - c * px - s * py, -s / k, c / k, ry + s * px - c * py};
            bounds = bounds_of(k, c, s, rx, ry, px, py, draw.bitmap->width, draw.bitmap->height, 1);
            break;
        }
        case kElementString: {
            text = string_picture(e, k);
            picture = &text.picture;
            bounds = {int32_t(std::lround(ox * k)), int32_t(std::lround(oy * k)), picture->width,
                      picture->height};
            break;
        }
        default: break;
        }
        bounds = clip(bounds, surface_);
        if (bounds.empty() || (!draw.bitmap && !picture)) continue;
        // The copy is taken after clipping, so it stays inside the surface, and before drawing, so
        // it holds what lies beneath. Elements without this flag leave their pixels for the next
        // plot to draw over.
        if (flags & kImageRestoreBackground) {
            Saved& s = saved_[i];
            s.rect = bounds;
            s.pixels.resize(size_t(bounds.w) * bounds.h);
            for (int32_t y = 0; y < bounds.h; ++y)
                std::copy_n(surface_.pixels.begin() + size_t(bounds.y + y) * surface_.width + bounds.x,
                            bounds.w, s.pixels.begin() + size_t(y) * bounds.w);
        }
        if (draw.bitmap) {
            draw.bounds = bounds;
            draw_bitmap(surface_, draw);
        } else {
            // The picture's own origin, not the clipped one: with px = -3, surface column 0 shows
            // picture column 3.
            const int32_t px = int32_t(std::lround(ox * k)), py = int32_t(std::lround(oy * k));
            for (int32_t y = bounds.y; y < bounds.y + bounds.h; ++y) {
                for (int32_t x = bounds.x; x < bounds.x + bounds.w; ++x) {
                    Rgba c = unpack(picture->at(x - px, y - py));
                    c.r *= level, c.g *= level, c.b *= level;
                    blend(surface_.at(x, y), c);
                }
            }
        }
    }
}

}  // namespace reference
