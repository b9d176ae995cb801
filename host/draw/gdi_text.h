// Text through the platform's own drawing: GDI fonts and DrawTextA on a
// 32-bit DIB section, copied into host surfaces. Used for gauge string
// elements and for the host's own labels.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "surface.h"

namespace panelhost {

struct TextStyle {
    std::string face = "Tahoma";
    int32_t weight = 400;             // FW_NORMAL
    uint32_t charset = 1;             // DEFAULT_CHARSET
    uint32_t flags = 0x20;            // DrawText flags (DT_SINGLELINE)
    uint32_t fore = 0xFFFFFF;         // 0x00RRGGBB
    uint32_t back = 0x000000;         // 0x00RRGGBB
    bool smooth = false;              // anti-aliased glyphs; off: only fore and back colours
};

// The largest font cell height, at most `box_h`, at which every sample's
// extent (GetTextExtentPoint32A) fits inside box_w x box_h; at least 1.
int32_t fit_font_height(const TextStyle& style, const std::vector<std::string>& samples,
                        int32_t box_w, int32_t box_h);

// An opaque w x h picture: the back colour, with `text` drawn by DrawTextA
// in the fore colour with the style's flags, at the given cell height.
void text_picture(const TextStyle& style, const std::string& text, int32_t w, int32_t h,
                  int32_t cell_height, Surface& out);

// Draws `text` over what `dst` holds inside `box` (background left as it
// is; the box becomes opaque). For labels on opaque host art.
void draw_label(Surface& dst, const PixelRect& box, const std::string& text, const TextStyle& style,
                int32_t cell_height);

// Width in pixels of `text` at a cell height.
int32_t text_width(const TextStyle& style, const std::string& text, int32_t cell_height);
// Widths of several texts at one cell height, with one font.
std::vector<int32_t> text_widths(const TextStyle& style, const std::vector<std::string>& texts,
                                 int32_t cell_height);

}  // namespace panelhost
