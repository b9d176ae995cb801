// Surfaces: the 32-bit premultiplied pictures the host draws gauges and
// panels into, and laying one over another.
#pragma once

#include <stdint.h>

#include <vector>

namespace panelhost {

// Premultiplied 0xAARRGGBB, top row first. Alpha 0 is "nothing drawn here".
struct Surface {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;

    void resize(int32_t w, int32_t h, uint32_t fill = 0);
    void fill(uint32_t colour);
    bool contains(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
    uint32_t& at(int32_t x, int32_t y) { return pixels[size_t(y) * width + x]; }
};

struct PixelRect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(int32_t px, int32_t py) const { return px >= x && py >= y && px < x + w && py < y + h; }
};

constexpr uint32_t opaque(uint32_t rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }
constexpr uint32_t rgb_of(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
constexpr uint32_t red_of(uint32_t p) { return (p >> 16) & 0xFF; }
constexpr uint32_t green_of(uint32_t p) { return (p >> 8) & 0xFF; }
constexpr uint32_t blue_of(uint32_t p) { return p & 0xFF; }
constexpr uint32_t alpha_of(uint32_t p) { return p >> 24; }
// A Windows colour word 0x00BBGGRR as 0x00RRGGBB.
constexpr uint32_t from_colorref(uint32_t c) { return rgb_of(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The columns [x0, x1) of one surface row outside which every pixel is
// alpha 0 (nothing drawn): what a renderer knows of where it has drawn.
struct RowInk {
    int32_t x0 = 0, x1 = 0;
    void add(int32_t from, int32_t to) {
        if (from >= to) return;
        if (x0 >= x1) x0 = from, x1 = to;
        else x0 = from < x0 ? from : x0, x1 = to > x1 ? to : x1;
    }
};

// Pixels of a surface as one run of columns a row, [x0, x1) of row y, for
// rows [y0, y1): where a renderer redraws, what it saved under an element,
// what changed. A turned needle's rows are a few pixels each where its box
// is a square.
struct RowSpans {
    std::vector<RowInk> rows;  // one a surface row
    int32_t y0 = 0, y1 = 0;    // rows outside [y0, y1) hold nothing
    // Nothing, over `height` rows.
    void reset(int32_t height);
    void add(int32_t y, int32_t x0, int32_t x1) {
        if (x0 >= x1) return;
        rows[size_t(y)].add(x0, x1);
        include_rows(y, y + 1);
    }
    void add(const PixelRect& r);
    void add(const RowSpans& other);
    // Rows [from, to) hold something now.
    void include_rows(int32_t from, int32_t to) {
        if (y0 >= y1) y0 = from, y1 = to;
        else y0 = from < y0 ? from : y0, y1 = to > y1 ? to : y1;
    }
    bool empty() const { return y0 >= y1; }
    const RowInk& at(int32_t y) const { return rows[size_t(y)]; }
    PixelRect bounds() const;
    uint64_t pixels() const;
};

// n pixels from `from` to `to` (not overlapping). A redraw copies many
// short runs (a needle's rows, a saved background's): those are copied
// four pixels a step, without a call into the C library; long ones by
// memcpy.
void copy_pixels(uint32_t* to, const uint32_t* from, int32_t n);

// Lays `src` over `dst` with its top-left corner at (x, y) (source over).
void composite(Surface& dst, const Surface& src, int32_t x, int32_t y);
// The same, touching only the destination pixels inside `clip`.
void composite(Surface& dst, const Surface& src, int32_t x, int32_t y, const PixelRect& clip);
// The same, reading only the columns of each source row that `ink` (one
// entry a row of src) says may hold anything: the rest costs nothing.
void composite(Surface& dst, const Surface& src, const std::vector<RowInk>& ink, int32_t x, int32_t y,
               const PixelRect& clip);
// One row: n source pixels over n destination pixels.
void composite_row(uint32_t* to, const uint32_t* from, int32_t n);

// The smallest rectangle holding both (an empty one holds nothing).
PixelRect bounding_union(const PixelRect& a, const PixelRect& b);
PixelRect intersection(const PixelRect& a, const PixelRect& b);

}  // namespace panelhost
