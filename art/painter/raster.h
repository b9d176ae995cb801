// A small raster library for the gauge art: a true-colour working canvas
// painted by supersampling, resolved against the transparent black of the
// panel host, reduced to one 256-colour palette and written as an
// uncompressed 8-bit Windows bitmap.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace art {

// Colour with components 0..255 as doubles, and an opacity 0..1.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 0;
};

struct Rgb8 {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb8&, const Rgb8&) = default;
};

// A scene answers the colour at one point of the picture, in pixel
// coordinates (pixel (i, j) covers x in [i, i+1), y in [j, j+1), y down);
// an opacity of 0 leaves the point transparent.
using Scene = std::function<Rgba(double x, double y)>;

// Working picture: straight colour and coverage for each pixel, row 0 at
// the top.
struct Canvas {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;

    Canvas(int w, int h) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h) {}
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Paints the scene into the pixels of a box (inclusive bounds), averaging
// samples x samples points on a regular grid inside each pixel.
void paint(Canvas& canvas, const Scene& scene, int samples, int x0, int y0, int x1, int y1);
inline void paint(Canvas& canvas, const Scene& scene, int samples) {
    paint(canvas, scene, samples, 0, 0, canvas.width - 1, canvas.height - 1);
}

// Final picture: palette entry 0 is the host's transparent black.
struct IndexedImage {
    int width = 0, height = 0;
    std::array<Rgb8, 256> palette{};
    std::vector<std::uint8_t> index;  // row 0 at the top

    std::uint8_t at(int x, int y) const { return index[static_cast<std::size_t>(y) * width + x]; }
    Rgb8 colour(int x, int y) const { return palette[at(x, y)]; }
};

// Pixels with less coverage than this stay transparent; anything drawn
// above it is visible and therefore never pure black.
inline constexpr double kVisibleCoverage = 0.125;

// Turns canvases into indexed pictures that share one palette. Partly
// covered pixels are blended over a dark edge grey, not over black, so an
// anti-aliased edge stays a visible colour. Colours listed in `leading`
// take palette entries 1, 2, ... in that order; the others follow, reduced
// by median cut if more than the palette holds.
std::vector<IndexedImage> index_pictures(const std::vector<Canvas>& canvases,
                                         const std::vector<Rgb8>& leading = {});

// A picture whose every pixel is transparent black.
IndexedImage blank_picture(int width, int height);

// Uncompressed 8-bit bottom-up Windows bitmap with a full 256-entry palette.
std::vector<std::uint8_t> encode_bmp(const IndexedImage& image);

}  // namespace art
