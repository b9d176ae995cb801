// The fuel selector pictures, 102 x 68: two lever handles, each horizontal
// (reaching out to its own edge of the gauge) or vertical (hanging down from
// the same pivot). Every handle is drawn on its own, so a handle in one
// position is the same pixel for pixel in every picture, and the four
// pictures share one palette so the indices agree too.
#include "art_sets.h"
#include "shading.h"

namespace art {
namespace {

constexpr int kWidth = 102, kHeight = 68;
constexpr int kSamples = 8;

// Pivot end and outer end are round; the handle tapers towards its outer
// end. The outline keeps 0.2 px inside its pixel box so that the box's edge
// pixels are well covered and the next pixel out stays clear.
constexpr double kInset = 0.2;
constexpr double kPivotRadius = 10.5 - kInset;
constexpr double kOuterRadius = 7.6;
constexpr double kRim = 1.5;
constexpr double kBevel = 3.5;

const Material kRedPaint{rgb(236, 104, 96), 0.55, 0.55, 70, 10};
const Rgba kRimGrey = rgb(62, 62, 66);
const Material kPivotScrew{rgb(120, 122, 128), 0.45, 0.70, 120, 12};

struct Handle {
    int x0, y0, x1, y1;  // inclusive pixel box
    V2 pivot, outer;     // centres of the round ends
};

// A handle fitting its box, pivot at the box's inner top end.
Handle horizontal(int x0, int x1, bool pivot_right) {
    const double left = x0 + kInset, right = x1 + 1 - kInset, middle = 12 + 10.5;
    const V2 pivot{pivot_right ? right - kPivotRadius : left + kPivotRadius, middle};
    const V2 outer{pivot_right ? left + kOuterRadius : right - kOuterRadius, middle};
    return {x0, 12, x1, 32, pivot, outer};
}

Handle vertical(int x0, int x1) {
    const double middle = x0 + 10.5, bottom = 57 - kInset;
    return {x0, 12, x1, 56, V2{middle, 12 + 10.5}, V2{middle, bottom - kOuterRadius}};
}

const Handle kLeftHorizontal = horizontal(0, 44, true);
const Handle kLeftVertical = vertical(24, 44);
const Handle kRightHorizontal = horizontal(56, 100, false);
const Handle kRightVertical = vertical(57, 77);

Rgba handle_colour(const Handle& h, V2 p) {
    auto outline = [&h](V2 point) { return tapered_bar_distance(point, h.pivot, h.outer, kPivotRadius, kOuterRadius); };
    const double d = outline(p);
    if (d >= 0) return {};
    if (d > -kRim) return kRimGrey;
    // Pivot screw with a slot across it.
    const V2 s = p - h.pivot;
    const double screw = length(s);
    if (screw < 3.6) {
        const V2 n = (1.0 / 3.6) * s;
        Rgba c = shade(kPivotScrew, normalized(V3{n.x, n.y, std::sqrt(std::max(0.0, 1 - dot(n, n))) + 0.3}));
        const V2 axis = normalized(h.outer - h.pivot);
        if (std::fabs(dot(s, axis)) < 0.7) c = scaled(c, 0.45);
        return c;
    }
    Rgba c = shade(kRedPaint, bevel_normal(-d - kRim, gradient(outline, p), kBevel, 0.9));
    if (screw < 4.6) c = scaled(c, 0.6 + 0.4 * (screw - 3.6));  // the screw's seat
    return c;
}

Canvas picture(const Handle& left, const Handle& right) {
    Canvas canvas(kWidth, kHeight);
    paint(canvas, [&left](double x, double y) { return handle_colour(left, {x, y}); }, kSamples, left.x0, left.y0,
          left.x1, left.y1);
    paint(canvas, [&right](double x, double y) { return handle_colour(right, {x, y}); }, kSamples, right.x0,
          right.y0, right.x1, right.y1);
    return canvas;
}

}  // namespace

std::vector<ArtFile> tank_valve_art() {
    const std::vector<IndexedImage> images = index_pictures({
        picture(kLeftHorizontal, kRightHorizontal),
        picture(kLeftVertical, kRightHorizontal),
        picture(kLeftHorizontal, kRightVertical),
        picture(kLeftVertical, kRightVertical),
    });
    return {{"tank_valve/4096.bmp", blank_picture(kWidth, kHeight)},
            {"tank_valve/8192.bmp", images[0]},
            {"tank_valve/8195.bmp", images[1]},
            {"tank_valve/8198.bmp", images[2]},
            {"tank_valve/8201.bmp", images[3]}};
}

}  // namespace art
