#include "png_file.h"

#include <cerrno>
#include <cstring>
#include <vector>

// The library's own code, compiled once here, without our warnings.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace panelhost {

bool write_png(const std::string& path, const Surface& surface, std::string* why) {
    if (surface.width <= 0 || surface.height <= 0) {
        if (why) *why = "nothing to write: the picture is empty";
        return false;
    }
    std::vector<unsigned char> rgba(surface.pixels.size() * 4);
    for (size_t i = 0; i < surface.pixels.size(); ++i) {
        const uint32_t p = surface.pixels[i];
        const uint32_t a = alpha_of(p);
        auto straight = [a](uint32_t c) { return a ? (unsigned char)((c * 255 + a / 2) / a) : 0; };
        rgba[i * 4 + 0] = straight(red_of(p));
        rgba[i * 4 + 1] = straight(green_of(p));
        rgba[i * 4 + 2] = straight(blue_of(p));
        rgba[i * 4 + 3] = (unsigned char)a;
    }
    // Every row unfiltered: the host's pictures are art of flat colours and
    // smooth edges, which the compressor takes as well unfiltered as after
    // any filter, and trying each of the five filters on every row, as the
    // library does by default, took half the picture's writing time.
    stbi_write_force_png_filter = 0;
    errno = 0;
    if (!stbi_write_png(path.c_str(), surface.width, surface.height, 4, rgba.data(), surface.width * 4)) {
        if (why) *why = "cannot write " + path + (errno ? std::string(": ") + std::strerror(errno) : "");
        return false;
    }
    return true;
}

}  // namespace panelhost
