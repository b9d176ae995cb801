// Channel arithmetic the renderer and the compositor share, in integers
// where the values allow and in SSE2 doubles where they do not (a turned or
// resampled needle's weights), rounded exactly as std::lround rounds but
// without a call or the x87.
#pragma once

#include <stdint.h>

#include "surface.h"

namespace panelhost {

// std::lround for the positions and sizes the renderer works out (halves
// away from zero), without the x87.
inline int32_t round_to_int(double v) {
    if (!(v > -2147483520.0 && v < 2147483520.0)) return v > 0 ? INT32_MAX : INT32_MIN;
    const int32_t whole = int32_t(v);
    const double rest = v - whole;
    return whole + (rest >= 0.5 ? 1 : rest <= -0.5 ? -1 : 0);
}

// std::floor and std::ceil for |v| < 2^31.
inline double floor_of(double v) {
    const double whole = double(int32_t(v));
    return whole > v ? whole - 1.0 : whole;
}
inline double ceil_of(double v) {
    const double whole = double(int32_t(v));
    return whole < v ? whole + 1.0 : whole;
}

// std::clamp(std::lround(v), 0, 255) for any double: halves round away
// from zero; v - int(v) is exact for 1 <= v < 2^31, and for v < 1.
inline uint32_t round_channel(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 255.0) return 255;
    const int32_t whole = int32_t(v);
    return uint32_t(whole + (v - whole >= 0.5 ? 1 : 0));
}

// round(n / 255) for 0 <= n <= 65025; n / 255 is never a half.
inline uint32_t div255_rounded(uint32_t n) {
    const uint32_t m = n + 127;
    return (m + 1 + (m >> 8)) >> 8;
}

// Premultiplied source `s` (alpha 1..254) over `d`: each channel
// s + round(d * (255 - a) / 255), at most 255. The same as working in
// doubles with keep = 1 - a / 255 and rounding the sum: that sum's exact
// value is a whole number plus k/255, never within 1/510 of a half.
inline uint32_t over(uint32_t s, uint32_t d) {
    const uint32_t keep = 255 - alpha_of(s);
    auto one = [keep](uint32_t sc, uint32_t dc) {
        const uint32_t v = sc + div255_rounded(dc * keep);
        return v > 255 ? 255u : v;
    };
    return (one(alpha_of(s), alpha_of(d)) << 24) | (one(red_of(s), red_of(d)) << 16) |
           (one(green_of(s), green_of(d)) << 8) | one(blue_of(s), blue_of(d));
}

}  // namespace panelhost
