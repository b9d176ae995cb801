// The dial and display pictures: the outside-air-temperature LCD (surface,
// lit face and unit signs), the two needles and the invisible hotspot.
#include <cstdint>

#include "art_sets.h"
#include "shading.h"

namespace art {
namespace {

Canvas filled(int width, int height, int x0, int y0, int x1, int y1, Rgba (*colour)(int x, int y)) {
    Canvas canvas(width, height);
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) canvas.at(x, y) = colour(x, y);
    }
    return canvas;
}

// ---- outside-air-temperature LCD -------------------------------------------

// Where the face and the unit sign sit on the background.
constexpr int kFaceX = 10, kFaceY = 14;
constexpr int kSignX = 112, kSignY = 50;
constexpr int kSignWidth = 36, kSignHeight = 34;

std::uint32_t mix_bits(std::uint32_t v) {
    v ^= v >> 16;
    v *= 0x7FEB352Du;
    v ^= v >> 15;
    v *= 0x846CA68Bu;
    v ^= v >> 16;
    return v;
}

// The LCD's fine mottle, fixed to background pixels so that face and unit
// signs continue the background's pattern exactly where they lie on it.
Rgba lcd_surface(int x, int y) {
    struct Shade {
        int weight;
        Rgba colour;
    };
    static const Shade kShades[] = {
        {40, rgb(110, 112, 94)}, {8, rgb(107, 111, 91)}, {5, rgb(104, 110, 88)}, {4, rgb(112, 116, 95)},
        {3, rgb(100, 109, 85)},  {2, rgb(112, 120, 96)}, {1, rgb(95, 107, 80)},  {1, rgb(108, 114, 93)},
    };
    int pick = static_cast<int>(mix_bits(static_cast<std::uint32_t>(y) * 4099u + static_cast<std::uint32_t>(x)) % 64u);
    for (const Shade& shade : kShades) {
        if (pick < shade.weight) return shade.colour;
        pick -= shade.weight;
    }
    return kShades[0].colour;
}

Rgba background_lcd(int x, int y) { return lcd_surface(x, y); }
Rgba face_lcd(int x, int y) { return lcd_surface(x + kFaceX, y + kFaceY); }

// Unit sign glyphs, in the sign picture's pixel coordinates.
bool in_ellipse(double x, double y, double cx, double cy, double rx, double ry) {
    const double u = (x - cx) / rx, v = (y - cy) / ry;
    return u * u + v * v < 1;
}

bool degree_ring(double x, double y) {
    return in_ellipse(x, y, 5.5, 6.0, 4.3, 4.8) && !in_ellipse(x, y, 5.5, 6.0, 2.3, 2.7);
}

bool letter_f(double x, double y) {
    const bool stem = x > 15.25 && x < 18.8 && y > 6.25 && y < 27.75;
    const bool top = x > 15.25 && x < 28.75 && y > 6.25 && y < 9.7;
    const bool middle = x > 15.25 && x < 26.3 && y > 15.4 && y < 18.8;
    return stem || top || middle;
}

bool letter_c(double x, double y) {
    constexpr double cx = 23.9, cy = 19.0;
    const bool ring = in_ellipse(x, y, cx, cy, 9.5, 10.75) && !in_ellipse(x, y, cx + 0.3, cy, 6.2, 7.45);
    const bool opening = x > cx && std::fabs(y - cy) < 4.0;
    return ring && !opening;
}

constexpr Rgba kInk = {32, 32, 32, 1};
// Ink thinner than this leaves the LCD as it is; thicker ink always shows.
constexpr double kInkThreshold = 0.1;

Canvas unit_sign(bool (*letter)(double, double)) {
    Canvas ink(kSignWidth, kSignHeight);
    paint(
        ink, [letter](double x, double y) { return degree_ring(x, y) || letter(x, y) ? kInk : Rgba{}; }, 8);
    Canvas sign(kSignWidth, kSignHeight);
    for (int y = 0; y < kSignHeight; ++y) {
        for (int x = 0; x < kSignWidth; ++x) {
            const Rgba surface = lcd_surface(x + kSignX, y + kSignY);
            const double a = ink.at(x, y).a;
            sign.at(x, y) = a < kInkThreshold ? surface : mix(surface, kInk, a);
        }
    }
    return sign;
}

// ---- airspeed needle ---------------------------------------------------------

constexpr int kSpeedWidth = 154, kSpeedHeight = 19;
constexpr int kBarTop = 6, kBarBottom = 13;
constexpr int kTailEnd = 33;    // last column of the dark tail
constexpr int kTipStart = 141;  // the white point narrows from here to column 153

// Dark blue-grey of the tail, row by row: lit along the top, darker below.
const Rgba kTailShades[] = {rgb(30, 35, 46), rgb(46, 51, 57), rgb(52, 56, 57), rgb(48, 53, 57),
                            rgb(40, 45, 54), rgb(32, 37, 48), rgb(24, 28, 38), rgb(16, 19, 28)};
// Rows the tail's blunt end covers in its first five columns.
constexpr int kTailEndRows[5][2] = {{8, 10}, {8, 11}, {7, 11}, {7, 12}, {6, 12}};

Canvas speed_needle() {
    Canvas canvas(kSpeedWidth, kSpeedHeight);
    for (int x = 0; x < kSpeedWidth; ++x) {
        int top = kBarTop, bottom = kBarBottom;
        if (x < 5) {
            top = kTailEndRows[x][0];
            bottom = kTailEndRows[x][1];
        } else if (x >= kTipStart) {
            // Three rows off the top and four off the bottom, every column
            // narrower than the last, down to the single pixel at row 9.
            const int step = x - kTipStart + 1;  // 1..13
            top = kBarTop + 3 * step / 13;
            bottom = kBarBottom - (4 * step + 12) / 13;
        }
        for (int y = top; y <= bottom; ++y) {
            canvas.at(x, y) = x <= kTailEnd ? kTailShades[y - kBarTop] : rgb(255, 255, 255);
        }
    }
    // Three dark pixels under the tail.
    for (int x = 16; x <= 18; ++x) canvas.at(x, kSpeedHeight - 1) = kTailShades[7];
    return canvas;
}

// ---- cylinder-head-temperature needle ---------------------------------------

constexpr int kHeadWidth = 130, kHeadHeight = 21;
const Rgb8 kNeedleWhite{255, 255, 255};
const Rgb8 kNeedleRed{255, 0, 76};

Rgba head_needle(int x, int) { return x <= 103 ? rgb(255, 255, 255) : rgb(255, 0, 76); }

}  // namespace

std::vector<ArtFile> airtemp_lcd_art() {
    const std::vector<IndexedImage> images = index_pictures({
        filled(167, 139, 15, 22, 150, 84, background_lcd),
        filled(146, 75, 5, 8, 140, 70, face_lcd),
        unit_sign(letter_f),
        unit_sign(letter_c),
    });
    return {{"airtemp_lcd/4096.bmp", images[0]},
            {"airtemp_lcd/5376.bmp", images[1]},
            {"airtemp_lcd/8192.bmp", images[2]},
            {"airtemp_lcd/8195.bmp", images[3]}};
}

std::vector<ArtFile> speed_dial_art() {
    return {{"speed_dial/4096.bmp", blank_picture(284, 284)},
            {"speed_dial/8192.bmp", index_pictures({speed_needle()})[0]}};
}

std::vector<ArtFile> headtemp_dial_art() {
    const Canvas needle = filled(kHeadWidth, kHeadHeight, 43, 7, 129, 13, head_needle);
    return {{"headtemp_dial/4096.bmp", blank_picture(302, 302)},
            {"headtemp_dial/8192.bmp", index_pictures({needle}, {kNeedleWhite, kNeedleRed})[0]}};
}

std::vector<ArtFile> window_hotspot_art() { return {{"window_hotspot/4096.bmp", blank_picture(125, 112)}}; }

}  // namespace art
