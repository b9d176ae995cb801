// Drawing a gauge: the host's answer to element_list_generate and
// element_list_plot. Each gauge draws into a surface the host owns, sized
// from its root static image's bitmap (times the panel scale); the panel
// then lays the gauge surfaces over its own art.
//
// Image flags, as this host reads them:
//   0x1     palette colour (0,0,0) is transparent;
//   0x2     before the element is drawn again, the host puts back what lay
//           under its previous footprint (saved when it was drawn);
//   0x4     full brightness at night; everything else is dimmed;
//   0x4000  smooth when scaled: a gauge drawn at another size than its
//           bitmaps resamples the element bilinearly instead of repeating
//           whole pixels. Needles are always resampled bilinearly, since they
//           turn.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "bitmap.h"
#include "element_state.h"
#include "gauge_instance.h"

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

// Lays `src` over `dst` with its top-left corner at (x, y) (source over).
void composite(Surface& dst, const Surface& src, int32_t x, int32_t y);

// What night does to an element without the full-brightness flag: each
// colour component is multiplied by this.
constexpr double kNightLevel = 0.35;

struct RenderOptions {
    double scale = 1.0;  // surface pixels per gauge pixel
    bool night = false;
    bool operator==(const RenderOptions&) const = default;
};

// Where a gauge's elements sit: the root at the surface origin, every other
// element at its position on its parent, added up through the tree. The
// root's own position places the whole gauge on the panel (panel_layout).
struct ElementOrigin {
    int32_t x = 0, y = 0;
};
std::vector<ElementOrigin> element_origins(const std::vector<ElementState>& elements);

// Size of the surface for a gauge at a scale: the root bitmap's size times
// the scale, rounded; 0 x 0 without a loaded root bitmap.
void surface_size(const std::vector<ElementState>& elements, double scale, int32_t& w, int32_t& h);

// Set as a gauge instance's painter, it draws whenever the gauge's generate
// and draw routines call element_list_generate and element_list_plot.
class GaugeRenderer : public ElementPainter {
public:
    void generate(const GaugeInstance& gauge, uint32_t phase) override { generate(gauge.elements(), phase); }
    void plot(const GaugeInstance& gauge) override { plot(gauge.elements()); }

    // Changing the options starts the surface afresh at the next plot.
    void set_options(const RenderOptions& options);
    const RenderOptions& options() const { return options_; }

    // element_list_generate: makes each string element's picture of its
    // current text (GDI text on a DIB section), kept until the text changes.
    void generate(const std::vector<ElementState>& elements, uint32_t phase);
    // element_list_plot: puts back the saved backgrounds (last drawn first),
    // then draws the root and its children in list order, depth first.
    void plot(const std::vector<ElementState>& elements);

    const Surface& surface() const { return surface_; }
    // Surface pixels an element covered when it was last drawn.
    PixelRect footprint(size_t element) const;
    // Font cell height chosen for a string element, 0 if none yet.
    int32_t font_height(size_t element) const;
    uint32_t plots() const { return plots_; }
    // Forget the surface and every saved background.
    void reset();

private:
    struct Saved {
        PixelRect rect;
        std::vector<uint32_t> pixels;
    };
    struct StringPicture {
        std::string text;
        int32_t box_w = -1, box_h = -1;
        int32_t font_height = 0;
        Surface picture;
    };
    void prepare(const std::vector<ElementState>& elements);
    void make_string_picture(const ElementState& e, StringPicture& out) const;

    RenderOptions options_;
    bool fresh_ = true;
    Surface surface_;
    std::vector<PixelRect> footprints_;
    std::vector<Saved> saved_;
    std::vector<StringPicture> strings_;
    uint32_t plots_ = 0;
};

}  // namespace panelhost
