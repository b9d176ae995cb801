#include "host_art.h"

#include <algorithm>
#include <cmath>

namespace panelhost {

namespace {

// Lays a colour over a pixel with a coverage between 0 and 1.
void cover(Surface& dst, int32_t x, int32_t y, uint32_t colour, double coverage) {
    if (!dst.contains(x, y) || coverage <= 0.0) return;
    coverage = std::min(coverage, 1.0);
    uint32_t& p = dst.at(x, y);
    const double keep = 1.0 - coverage;
    auto mix = [&](uint32_t s, uint32_t d) { return uint32_t(std::lround(s * coverage + d * keep)); };
    p = (mix(255, alpha_of(p)) << 24) | (mix(red_of(colour), red_of(p)) << 16) |
        (mix(green_of(colour), green_of(p)) << 8) | mix(blue_of(colour), blue_of(p));
}

}  // namespace

uint32_t night_dim(uint32_t colour) {
    auto dim = [](uint32_t c) { return uint32_t(std::lround(c * kNightLevel)); };
    return (colour & 0xFF000000u) | rgb_of(dim(red_of(colour)), dim(green_of(colour)), dim(blue_of(colour)));
}

void paint_failure_flag(Surface& dst, const PixelRect& r, double level, const PixelRect& clip) {
    auto lit = [level](uint32_t rgb) {
        auto c = [level](uint32_t v) { return uint32_t(std::lround(v * level)); };
        return opaque(rgb_of(c(red_of(rgb)), c(green_of(rgb)), c(blue_of(rgb))));
    };
    const uint32_t red = lit(0xD02828), white = lit(0xF2F2F2), edge = lit(0x202020);
    constexpr int32_t kStripe = 6;  // pixels of each colour, along a row
    // Every pixel is a function of its place in r alone, so a flag painted
    // in parts is the flag painted whole.
    const int32_t x0 = std::max({r.x, clip.x, 0}), x1 = std::min({r.x + r.w, clip.x + clip.w, dst.width});
    const int32_t y0 = std::max({r.y, clip.y, 0}), y1 = std::min({r.y + r.h, clip.y + clip.h, dst.height});
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const bool on_edge = x == r.x || y == r.y || x == r.x + r.w - 1 || y == r.y + r.h - 1;
            dst.at(x, y) = on_edge ? edge : ((x - r.x + y - r.y) / kStripe) % 2 ? white : red;
        }
}

void fill_rect(Surface& dst, const PixelRect& r, uint32_t colour) {
    for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, dst.height); ++y)
        for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.w, dst.width); ++x) dst.at(x, y) = colour;
}

void outline_rect(Surface& dst, const PixelRect& r, uint32_t colour, int32_t t) {
    fill_rect(dst, {r.x, r.y, r.w, t}, colour);
    fill_rect(dst, {r.x, r.y + r.h - t, r.w, t}, colour);
    fill_rect(dst, {r.x, r.y, t, r.h}, colour);
    fill_rect(dst, {r.x + r.w - t, r.y, t, r.h}, colour);
}

void draw_line(Surface& dst, double x0, double y0, double x1, double y1, double width, uint32_t colour) {
    const double half = width / 2;
    const int32_t lo_x = int32_t(std::floor(std::min(x0, x1) - half - 1));
    const int32_t hi_x = int32_t(std::ceil(std::max(x0, x1) + half + 1));
    const int32_t lo_y = int32_t(std::floor(std::min(y0, y1) - half - 1));
    const int32_t hi_y = int32_t(std::ceil(std::max(y0, y1) + half + 1));
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int32_t y = lo_y; y <= hi_y; ++y) {
        for (int32_t x = lo_x; x <= hi_x; ++x) {
            const double px = x + 0.5 - x0, py = y + 0.5 - y0;
            const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(px - t * dx, py - t * dy);
            cover(dst, x, y, colour, half + 0.5 - d);
        }
    }
}

void fill_circle(Surface& dst, double cx, double cy, double radius, uint32_t colour) {
    for (int32_t y = int32_t(std::floor(cy - radius - 1)); y <= int32_t(std::ceil(cy + radius + 1)); ++y)
        for (int32_t x = int32_t(std::floor(cx - radius - 1)); x <= int32_t(std::ceil(cx + radius + 1)); ++x)
            cover(dst, x, y, colour, radius + 0.5 - std::hypot(x + 0.5 - cx, y + 0.5 - cy));
}

bool has_needle(const std::vector<ElementState>& elements) {
    for (const ElementState& e : elements)
        if (e.kind == kElementNeedle) return true;
    return false;
}

void paint_dial_face(Surface& dst, const std::vector<ElementState>& elements, int32_t x, int32_t y,
                     double scale, bool night) {
    int32_t w, h;
    surface_size(elements, scale, w, h);
    if (w == 0 || !has_needle(elements)) return;
    // The face is painted on its own surface the gauge's size, so it stays
    // inside the gauge's box, then laid on the panel.
    Surface face;
    face.resize(w, h, 0);
    auto c = [night](uint32_t rgb) { return night ? night_dim(opaque(rgb)) : opaque(rgb); };
    const std::vector<ElementOrigin> origins = element_origins(elements);
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState& e = elements[i];
        if (e.kind != kElementNeedle) continue;
        const auto* needle = reinterpret_cast<const NeedleElement*>(e.element);
        if (!needle->table || needle->table_rows == 0) continue;
        // Table points are in the same coordinates as the needle's position.
        const double base_x = origins[i].x - e.element->x, base_y = origins[i].y - e.element->y;
        const double px = (origins[i].x + 0.5) * scale, py = (origins[i].y + 0.5) * scale;
        double reach = 0;
        for (uint32_t r = 0; r < needle->table_rows; ++r)
            reach = std::max(reach, std::hypot(base_x + needle->table[r].x + 0.5 - (origins[i].x + 0.5),
                                               base_y + needle->table[r].y + 0.5 - (origins[i].y + 0.5)));
        reach *= scale;
        fill_circle(face, px, py, reach + 16 * scale, c(0x3A3F47));
        fill_circle(face, px, py, reach + 13 * scale, c(0x1B1E23));
        for (uint32_t r = 0; r < needle->table_rows; ++r) {
            const double tx = (base_x + needle->table[r].x + 0.5) * scale;
            const double ty = (base_y + needle->table[r].y + 0.5) * scale;
            const double d = std::hypot(tx - px, ty - py);
            if (d <= 0) continue;
            const double ux = (tx - px) / d, uy = (ty - py) / d;
            const bool end = r == 0 || r + 1 == needle->table_rows;
            draw_line(face, tx - ux * 7 * scale, ty - uy * 7 * scale, tx + ux * 7 * scale, ty + uy * 7 * scale,
                      std::max(1.0, 2.0 * scale), c(end ? 0xE0B040 : 0xD8D8D8));
        }
        fill_circle(face, px, py, 6 * scale, c(0x60666E));
    }
    composite(dst, face, x, y);
}

}  // namespace panelhost
