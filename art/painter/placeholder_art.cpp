// Placeholder pictures for a new gauge, one set for each shape a new gauge
// starts from: plain shapes in the sizes and positions the new gauge's
// records use, so that it builds, draws and shows its states before its
// designer has drawn anything. The designer replaces them, keeping each
// picture's size or changing the records with it.
#include "art_sets.h"
#include "shading.h"

namespace art {
namespace {

constexpr int kSamples = 4;

const Material kPlate{rgb(70, 72, 78), 0.60, 0.45, 40, 8};
const Material kLever{rgb(210, 210, 214), 0.55, 0.55, 110, 14};
const Material kHandle{rgb(236, 104, 96), 0.55, 0.55, 70, 10};
const Rgba kFace = rgb(34, 34, 38);
const Rgba kMark = rgb(240, 240, 240);
const Rgba kLcdGreen = rgb(107, 116, 94);
const Rgba kLcdRim = rgb(44, 46, 44);

// A bar with round ends from a to b, shaded as a tube: the lever, the
// handles, the needle.
Rgba bar(V2 p, V2 a, V2 b, double ra, double rb, const Material& m) {
    const double d = tapered_bar_distance(p, a, b, ra, rb);
    if (d >= 0) return {};
    const V2 axis = normalized(b - a);
    const V2 across{-axis.y, axis.x};
    const double half = 0.5 * (ra + rb);
    return shade(m, tube_normal(dot(p - a, across) / half, across));
}

Canvas painted(int width, int height, const Scene& scene) {
    Canvas canvas(width, height);
    paint(canvas, scene, kSamples);
    return canvas;
}

// ---- switch: 42 x 44, a plate with a lever down (off) or up (on) ----------

constexpr int kSwitchWidth = 42, kSwitchHeight = 44;

Canvas switch_picture(bool on) {
    return painted(kSwitchWidth, kSwitchHeight, [on](double x, double y) {
        const V2 p{x, y}, pivot{21, 22}, tip{21, on ? 6.0 : 38.0};
        const Rgba lever = bar(p, pivot, tip, 5, 3.5, kLever);
        if (lever.a > 0) return lever;
        const double plate = length(p - pivot) - 11;
        if (plate < 0) return shade(kPlate, bevel_normal(-plate, normalized(p - pivot), 3, 0.8));
        return Rgba{};
    });
}

std::vector<ArtFile> switch_art() {
    const std::vector<IndexedImage> images = index_pictures({switch_picture(false), switch_picture(true)});
    return {{"4096.bmp", blank_picture(kSwitchWidth, kSwitchHeight)},
            {"8192.bmp", images[0]},
            {"8195.bmp", images[1]}};
}

// ---- needle: a 200 x 200 face with five marks, a 90 x 12 needle -----------

constexpr int kFaceSize = 200;
constexpr double kCentre = 100, kFaceRadius = 96, kMarkRadius = 80;
// The marks' points, clockwise from the lower left: the needle record's
// table holds the same points.
const V2 kMarks[] = {{43, 157}, {26, 69}, {100, 20}, {174, 69}, {157, 157}};

std::vector<ArtFile> needle_art() {
    const Canvas face = painted(kFaceSize, kFaceSize, [](double x, double y) {
        const V2 p{x, y}, c{kCentre, kCentre};
        if (length(p - c) >= kFaceRadius) return Rgba{};
        for (const V2& m : kMarks) {
            const V2 inward = normalized(c - m);
            const V2 outer = m + (-8.0) * inward;
            if (tapered_bar_distance(p, m, outer, 1.6, 1.6) < 0) return kMark;
        }
        return kFace;
    });
    const Canvas needle = painted(90, 12, [](double x, double y) {
        return bar(V2{x, y}, V2{6, 6}, V2{86, 6}, 5, 1.5, kLever);
    });
    const std::vector<IndexedImage> images = index_pictures({face, needle});
    return {{"4096.bmp", images[0]}, {"8192.bmp", images[1]}};
}

// ---- lcd: a 120 x 50 display, its green face inside a dark rim ------------

std::vector<ArtFile> lcd_art() {
    const Canvas display = painted(120, 50, [](double x, double y) {
        if (x < 4 || y < 4 || x >= 116 || y >= 46) return kLcdRim;
        return kLcdGreen;
    });
    return {{"4096.bmp", index_pictures({display})[0]}};
}

// ---- hotspot: 100 x 60, all transparent -------------------------------------

std::vector<ArtFile> hotspot_art() { return {{"4096.bmp", blank_picture(100, 60)}}; }

// ---- selector: 100 x 50, two handles, each across or down ------------------

constexpr int kSelectorWidth = 100, kSelectorHeight = 50;

Canvas selector_picture(bool left_down, bool right_down) {
    return painted(kSelectorWidth, kSelectorHeight, [=](double x, double y) {
        const V2 p{x, y}, left{28, 12}, right{72, 12};
        const Rgba l = bar(p, left, left_down ? V2{28, 42} : V2{6, 12}, 8, 5, kHandle);
        if (l.a > 0) return l;
        return bar(p, right, right_down ? V2{72, 42} : V2{94, 12}, 8, 5, kHandle);
    });
}

std::vector<ArtFile> selector_art() {
    const std::vector<IndexedImage> images = index_pictures({
        selector_picture(false, false),
        selector_picture(true, false),
        selector_picture(false, true),
        selector_picture(true, true),
    });
    return {{"4096.bmp", blank_picture(kSelectorWidth, kSelectorHeight)},
            {"8192.bmp", images[0]},
            {"8195.bmp", images[1]},
            {"8198.bmp", images[2]},
            {"8201.bmp", images[3]}};
}

struct ShapeArt {
    const char* shape;
    std::vector<ArtFile> (*draw)();
};

const ShapeArt kShapes[] = {
    {"switch", switch_art}, {"needle", needle_art},     {"lcd", lcd_art},
    {"hotspot", hotspot_art}, {"selector", selector_art},
};

}  // namespace

std::vector<ArtFile> placeholder_art(const std::string& shape) {
    for (const ShapeArt& s : kShapes)
        if (shape == s.shape) return s.draw();
    return {};
}

}  // namespace art
