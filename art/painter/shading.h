// Geometry and lighting shared by the gauge pictures. Everything is built
// from arithmetic and square roots only, so the pictures come out the same
// bit for bit wherever the program runs.
#pragma once

#include <algorithm>
#include <cmath>

#include "raster.h"

namespace art {

struct V2 {
    double x = 0, y = 0;
};
inline V2 operator+(V2 a, V2 b) { return {a.x + b.x, a.y + b.y}; }
inline V2 operator-(V2 a, V2 b) { return {a.x - b.x, a.y - b.y}; }
inline V2 operator*(double s, V2 a) { return {s * a.x, s * a.y}; }
inline double dot(V2 a, V2 b) { return a.x * b.x + a.y * b.y; }
inline double length(V2 a) { return std::sqrt(dot(a, a)); }
inline V2 normalized(V2 a) { return (1.0 / length(a)) * a; }

struct V3 {
    double x = 0, y = 0, z = 0;
};
inline double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 normalized(V3 a) {
    const double s = 1.0 / std::sqrt(dot(a, a));
    return {s * a.x, s * a.y, s * a.z};
}

inline double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
inline double smoothstep(double e0, double e1, double v) {
    const double t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}
inline double mix(double a, double b, double t) { return a + (b - a) * t; }
inline Rgba mix(Rgba a, Rgba b, double t) {
    return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t), mix(a.a, b.a, t)};
}
inline Rgba rgb(double r, double g, double b) { return {r, g, b, 1}; }
inline Rgba scaled(Rgba c, double s) { return {c.r * s, c.g * s, c.b * s, c.a}; }
inline Rgba added(Rgba c, double v) { return {c.r + v, c.g + v, c.b + v, c.a}; }

// x to the power n for a whole n, by squaring.
inline double power(double x, int n) {
    double result = 1;
    while (n > 0) {
        if (n & 1) result *= x;
        x *= x;
        n >>= 1;
    }
    return result;
}

// Panel light: from the upper left and in front, as cockpit art is lit.
inline const V3 kLight = normalized(V3{-0.45, -0.65, 0.62});
inline const V3 kHalfway = normalized(V3{kLight.x, kLight.y, kLight.z + 1});

struct Material {
    Rgba base;
    double ambient;   // share of the base colour seen in shadow
    double diffuse;   // share added by light falling straight on
    double specular;  // brightness of the highlight, 0..255
    int shininess;    // highlight tightness
};

inline Rgba shade(const Material& m, V3 normal) {
    const double lambert = std::max(0.0, dot(normal, kLight));
    const double highlight = m.specular * power(std::max(0.0, dot(normal, kHalfway)), m.shininess);
    return added(scaled(m.base, m.ambient + m.diffuse * lambert), highlight);
}

// Normal of a surface that rises from an outline: `depth` is how far the
// point lies inside the outline, `outward` the direction to the outline, and
// the surface rounds off over `bevel` pixels.
inline V3 bevel_normal(double depth, V2 outward, double bevel, double steepness) {
    const double t = 1 - clamp01(depth / bevel);
    const double tilt = steepness * t;
    return normalized(V3{outward.x * tilt, outward.y * tilt, 1});
}

// Normal across a round bar or ring: `offset` is the signed distance from
// the bar's middle line in units of its half width, `across` the direction in
// which the offset grows.
inline V3 tube_normal(double offset, V2 across) {
    const double s = std::clamp(offset, -1.0, 1.0);
    return normalized(V3{across.x * s, across.y * s, std::sqrt(1 - s * s) + 0.05});
}

// Signed distance to a bar with round ends of radius ra at a and rb at b
// (negative inside).
inline double tapered_bar_distance(V2 p, V2 a, V2 b, double ra, double rb) {
    const V2 axis = b - a;
    const double h = length(axis);
    const V2 u = (1.0 / h) * axis;
    const V2 v{-u.y, u.x};
    const V2 q = p - a;
    const double along = dot(q, u);
    const double side = std::fabs(dot(q, v));
    const double slope = (ra - rb) / h;
    const double cosine = std::sqrt(1 - slope * slope);
    const double k = -slope * side + cosine * along;
    if (k < 0) return std::sqrt(side * side + along * along) - ra;
    if (k > cosine * h) return std::sqrt(side * side + (along - h) * (along - h)) - rb;
    return side * cosine + along * slope - ra;
}

// Direction of steepest growth of a distance field, by central differences.
template <typename Field>
V2 gradient(const Field& field, V2 p) {
    constexpr double e = 1.0 / 64;
    const V2 g{field(V2{p.x + e, p.y}) - field(V2{p.x - e, p.y}), field(V2{p.x, p.y + e}) - field(V2{p.x, p.y - e})};
    const double n = length(g);
    return n > 0 ? (1.0 / n) * g : V2{0, 0};
}

}  // namespace art
