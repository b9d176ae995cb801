#include "surface.h"

#include <algorithm>

#include "pixel_math.h"

namespace panelhost {

void Surface::resize(int32_t w, int32_t h, uint32_t colour) {
    width = w;
    height = h;
    pixels.assign(size_t(w) * size_t(h), colour);
}

void Surface::fill(uint32_t colour) { std::fill(pixels.begin(), pixels.end(), colour); }

PixelRect bounding_union(const PixelRect& a, const PixelRect& b) {
    if (a.empty()) return b.empty() ? PixelRect{} : b;
    if (b.empty()) return a;
    const int32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
    const int32_t x1 = std::max(a.x + a.w, b.x + b.w), y1 = std::max(a.y + a.h, b.y + b.h);
    return {x0, y0, x1 - x0, y1 - y0};
}

PixelRect intersection(const PixelRect& a, const PixelRect& b) {
    const int32_t x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int32_t x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    if (x1 <= x0 || y1 <= y0) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

void composite(Surface& dst, const Surface& src, int32_t x, int32_t y, const PixelRect& clip) {
    const PixelRect area =
        intersection(intersection(clip, {0, 0, dst.width, dst.height}), {x, y, src.width, src.height});
    for (int32_t dy = area.y; dy < area.y + area.h; ++dy) {
        const uint32_t* from = src.pixels.data() + size_t(dy - y) * src.width + (area.x - x);
        uint32_t* to = dst.pixels.data() + size_t(dy) * dst.width + area.x;
        for (int32_t i = 0; i < area.w; ++i) {
            const uint32_t p = from[i];
            const uint32_t a = alpha_of(p);
            if (a == 255) {
                to[i] = p;
            } else if (a != 0) {
                to[i] = over(p, to[i]);
            }
        }
    }
}

void composite(Surface& dst, const Surface& src, int32_t x, int32_t y) {
    composite(dst, src, x, y, {0, 0, dst.width, dst.height});
}

}  // namespace panelhost
