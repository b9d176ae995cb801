// The switch pictures, 42 x 44 each: the magneto toggle switch (lever down
// off, up on) and the master power key switch (key bar across its face).
#include "art_sets.h"
#include "shading.h"

namespace art {
namespace {

constexpr int kWidth = 42, kHeight = 44;
constexpr int kSamples = 8;
constexpr V2 kCentre{21, 22};

// ---- magneto toggle switch -------------------------------------------------

constexpr double kBezelOuter = 20.2, kBezelInner = 15.6;
constexpr double kNutCorner = 13.2;  // hexagon circumradius
constexpr double kNutChamfer = 2.6;
constexpr double kBushing = 6.2, kBore = 3.5;
constexpr double kLeverReach = 12.6;  // centre to ball, as seen from the front
constexpr double kLeverBase = 3.4, kLeverNeck = 2.2;
constexpr double kBall = 5.5;

const Material kChromeBezel{rgb(150, 153, 160), 0.45, 0.75, 120, 12};
const Material kWasher{rgb(96, 98, 104), 0.55, 0.45, 30, 8};
const Material kNutSteel{rgb(150, 154, 164), 0.42, 0.72, 120, 16};
const Material kBushingSteel{rgb(170, 172, 180), 0.35, 0.75, 180, 14};
const Material kLeverChrome{rgb(214, 217, 226), 0.22, 0.85, 255, 20};

// Polished chrome: bright where it faces the viewer, dark towards its
// edges, with a hard highlight.
Rgba chrome(V3 normal) {
    const Rgba lit = shade(kLeverChrome, normal);
    return scaled(lit, 0.35 + 0.65 * normal.z * normal.z);
}

// Unit normals of the six flats of a nut with corners left and right.
constexpr double kHalfRoot3 = 0.86602540378443864676;
constexpr V2 kNutFlats[6] = {{0, -1}, {kHalfRoot3, -0.5}, {kHalfRoot3, 0.5}, {0, 1}, {-kHalfRoot3, 0.5}, {-kHalfRoot3, -0.5}};

// Distance outwards from the nut's flats (negative inside) and the flat the
// point faces.
double nut_distance(V2 q, V2* facing) {
    const double apothem = kNutCorner * kHalfRoot3;
    double best = -1e9;
    for (const V2& flat : kNutFlats) {
        const double d = dot(q, flat) - apothem;
        if (d > best) {
            best = d;
            *facing = flat;
        }
    }
    return best;
}

Rgba toggle_switch(V2 p, bool lever_up) {
    const V2 q = p - kCentre;
    const double r = length(q);
    const V2 radial = r > 0 ? (1.0 / r) * q : V2{0, 0};
    const V2 ball = kCentre + V2{0, lever_up ? -kLeverReach : kLeverReach};

    // Lever and ball, in front of everything.
    const double ball_distance = length(p - ball);
    if (ball_distance < kBall) {
        const V2 d = (1.0 / kBall) * (p - ball);
        const double z = std::sqrt(std::max(0.0, 1 - dot(d, d)));
        return chrome(normalized(V3{d.x, d.y, z}));
    }
    const double lever = tapered_bar_distance(p, kCentre, ball, kLeverBase, kLeverNeck);
    if (lever < 0) {
        const double half_width = mix(kLeverBase, kLeverNeck, clamp01(std::fabs(q.y) / kLeverReach));
        return chrome(tube_normal(q.x / half_width, V2{1, 0}));
    }

    Rgba colour{};
    if (r < kBushing) {
        // Threaded bushing the lever comes out of, with its dark bore.
        if (r < kBore) {
            colour = rgb(30, 31, 36);
        } else {
            // Collar: flat top, rounded outer edge, falling into the bore.
            const V3 n = r > kBore + 0.9 ? bevel_normal(kBushing - r, radial, 1.4, 1.2)
                                         : bevel_normal(r - kBore, V2{-radial.x, -radial.y}, 0.9, 1.0);
            colour = shade(kBushingSteel, n);
        }
    } else {
        V2 facing;
        const double flat = nut_distance(q, &facing);
        if (flat < 0) {
            if (flat > -kNutChamfer) {
                colour = shade(kNutSteel, bevel_normal(-flat, facing, kNutChamfer, 0.9));
            } else {
                // Face of the nut: flat, a faint sheen across it.
                colour = shade(kNutSteel, normalized(V3{q.x * 0.012, q.y * 0.012, 1}));
            }
        } else if (r < kBezelInner) {
            // Dark washer between nut and bezel, in the nut's shadow.
            const double shadow = 1 - 0.45 * (1 - smoothstep(0, 2.2, flat));
            colour = scaled(shade(kWasher, tube_normal((r - kBezelInner) / 6, radial)), shadow);
        } else if (r < kBezelOuter) {
            colour = shade(kChromeBezel, tube_normal((r - (kBezelOuter + kBezelInner) / 2) / ((kBezelOuter - kBezelInner) / 2 + 0.4), radial));
        } else {
            return {};
        }
    }
    // Shadow of the lever and ball, cast down and to the right.
    const V2 cast{1.6, 2.0};
    const double shadow_ball = length(p - cast - ball) - kBall;
    const double shadow_lever = tapered_bar_distance(p - cast, kCentre, ball, kLeverBase, kLeverNeck);
    const double shadow = std::min(shadow_ball, shadow_lever);
    if (shadow < 1.0) colour = scaled(colour, 0.5 + 0.5 * smoothstep(-1.0, 1.0, shadow));
    return colour;
}

// ---- master power key switch -----------------------------------------------

constexpr double kRingOuter = 20.4, kFace = 14.6;
constexpr double kCylinder = 8.0;
constexpr double kKeyHalfLength = 14.6, kKeyHalfWidth = 3.9;

const Material kDarkRing{rgb(78, 80, 86), 0.50, 0.70, 90, 10};
const Material kWhiteFace{rgb(246, 246, 240), 0.80, 0.22, 0, 1};
const Material kLockCylinder{rgb(188, 190, 198), 0.40, 0.70, 160, 14};
const Material kKeyMetal{rgb(72, 75, 84), 0.50, 0.75, 140, 14};

Rgba key_switch(V2 p, bool on) {
    const V2 q = p - kCentre;
    const double r = length(q);
    const V2 radial = r > 0 ? (1.0 / r) * q : V2{0, 0};
    // Off: upper left to lower right; on: upper right to lower left.
    const V2 along = normalized(on ? V2{-1, 1} : V2{1, 1});
    const V2 across{-along.y, along.x};
    const V2 key_top = kCentre - kKeyHalfLength * along;  // the end nearer the top
    const V2 key_bottom = kCentre + kKeyHalfLength * along;
    auto key = [&](V2 point) {
        return tapered_bar_distance(point, key_top + (kKeyHalfWidth - 0.6) * along,
                                    key_bottom - kKeyHalfWidth * along, kKeyHalfWidth - 0.6, kKeyHalfWidth);
    };

    const double key_distance = key(p);
    if (key_distance < 0) {
        // The key's head: a flat blade with rounded edges and a ring hole
        // near its upper end.
        const V2 hole = key_top + 5.2 * along;
        const double hole_distance = length(p - hole);
        if (hole_distance < 1.9) return rgb(44, 45, 50);
        const V2 out = gradient(key, p);
        Rgba c = shade(kKeyMetal, bevel_normal(-key_distance, out, 1.8, 1.1));
        if (hole_distance < 2.8) c = scaled(c, 0.75 + 0.25 * (hole_distance - 1.9) / 0.9);
        // A groove along the blade, like the ridge of a key head.
        const double middle = std::fabs(dot(p - kCentre, across));
        if (middle < 0.6 && std::fabs(dot(p - kCentre, along)) < 7.5) c = scaled(c, 0.82);
        return c;
    }

    Rgba colour{};
    if (r < kCylinder) {
        // Chrome lock cylinder the key sits in: a rounded rim round a flat face.
        colour = shade(kLockCylinder, bevel_normal(kCylinder - r, radial, 2.0, 1.0));
        if (r > kCylinder - 0.8) colour = scaled(colour, 0.7);
    } else if (r < kFace) {
        // White face, shaded under the ring's inner lip.
        const double lip = smoothstep(kFace - 2.4, kFace, r) * clamp01(0.5 - 0.5 * dot(radial, normalized(V2{1, 1})));
        colour = scaled(shade(kWhiteFace, V3{0, 0, 1}), 1 - 0.30 * lip);
    } else if (r < kRingOuter) {
        const double middle = (kRingOuter + kFace) / 2;
        colour = shade(kDarkRing, tube_normal((r - middle) / ((kRingOuter - kFace) / 2 + 0.5), radial));
    } else {
        return {};
    }
    // The key's shadow on the face and cylinder.
    const double shadow = key(p - V2{1.4, 1.8});
    if (shadow < 1.0 && r < kFace) colour = scaled(colour, 0.62 + 0.38 * smoothstep(-1.0, 1.0, shadow));
    return colour;
}

std::vector<ArtFile> two_positions(const char* set, const Scene& off, const Scene& on) {
    Canvas off_canvas(kWidth, kHeight), on_canvas(kWidth, kHeight);
    paint(off_canvas, off, kSamples);
    paint(on_canvas, on, kSamples);
    const std::string folder = set;
    std::vector<IndexedImage> off_image = index_pictures({off_canvas});
    std::vector<IndexedImage> on_image = index_pictures({on_canvas});
    return {{folder + "/4096.bmp", blank_picture(kWidth, kHeight)},
            {folder + "/8192.bmp", off_image[0]},
            {folder + "/8195.bmp", on_image[0]}};
}

}  // namespace

std::vector<ArtFile> magneto_art() {
    return two_positions(
        "magneto", [](double x, double y) { return toggle_switch({x, y}, false); },
        [](double x, double y) { return toggle_switch({x, y}, true); });
}

std::vector<ArtFile> mainpower_key_art() {
    return two_positions(
        "mainpower_key", [](double x, double y) { return key_switch({x, y}, false); },
        [](double x, double y) { return key_switch({x, y}, true); });
}

}  // namespace art
