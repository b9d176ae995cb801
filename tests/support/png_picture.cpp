/*
 * Decodes a PNG with stb_image, compiled into this unit with its PNG decoder alone, and packs each
 * pixel's bytes into one integer.
 */
#include "png_picture.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#pragma GCC diagnostic pop

namespace gaugetest {

bool read_png(const std::string& path, PngPicture& out) {
    int w, h, channels;
    // The 3 forces three bytes per pixel whatever the file holds, which the indexing below relies
    // on; `channels` receives the file's own count.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (!data) return false;
    out.width = w, out.height = h;
    out.rgb.resize(size_t(w) * h);
    // Bytes 255, 128, 0 become 0xFF8000.
    for (size_t i = 0; i < out.rgb.size(); ++i)
        out.rgb[i] = (uint32_t(data[i * 3]) << 16) | (uint32_t(data[i * 3 + 1]) << 8) | data[i * 3 + 2];
    stbi_image_free(data);
    return true;
}

}  // namespace gaugetest
