// A PNG file read back as the tests compare pictures: 0x00RRGGBB pixels,
// top row first (a window snapshot, a panel picture).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gaugetest {

struct PngPicture {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0x00RRGGBB
    uint32_t at(int x, int y) const { return rgb[size_t(y) * width + x]; }
};

// False if the file cannot be read as a PNG.
bool read_png(const std::string& path, PngPicture& out);

}  // namespace gaugetest
