// How one surface differs from another, said for a failing test: exactly
// (the host's own pictures, drawn by different paths, are the same bit for
// bit), or channel by channel against the reference renderer's, which
// weighs a turned or smoothed element in doubles where the host weighs it
// in fixed point and may come out one step away in any channel.
#pragma once

#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "surface.h"

namespace picture {

inline std::string hex(uint32_t p) {
    char text[16];
    snprintf(text, sizeof text, "%08X", unsigned(p));
    return text;
}

// The largest difference of any one channel of two pixels.
inline int channel_distance(uint32_t a, uint32_t b) {
    int most = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const int d = abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
        most = d > most ? d : most;
    }
    return most;
}

// Empty if every channel of every pixel of `got` lies within `steps` of
// `want`'s; else how many pixels lie further, and the first of them.
inline std::string beyond(const panelhost::Surface& got, const panelhost::Surface& want, int steps) {
    if (got.width != want.width || got.height != want.height)
        return "size " + std::to_string(got.width) + " x " + std::to_string(got.height) + ", expected " +
               std::to_string(want.width) + " x " + std::to_string(want.height);
    size_t count = 0, first = 0;
    for (size_t i = 0; i < got.pixels.size(); ++i)
        if (channel_distance(got.pixels[i], want.pixels[i]) > steps && count++ == 0) first = i;
    if (count == 0) return {};
    const int32_t x = int32_t(first % got.width), y = int32_t(first / got.width);
    return std::to_string(count) + " pixels differ by more than " + std::to_string(steps) + " in a channel, first (" +
           std::to_string(x) + ", " + std::to_string(y) + "): " + hex(got.pixels[first]) + ", expected " +
           hex(want.pixels[first]);
}

// Empty if the two are the same bit for bit.
inline std::string first_difference(const panelhost::Surface& got, const panelhost::Surface& want) {
    return beyond(got, want, 0);
}

}  // namespace picture
