/*
 * Turns an 8-bit bitmap in a module's resources into a palette and a tightly packed, top-row-first
 * pixel buffer. The load overloads narrow down to one that finds the resource, holds its size to
 * the image and passes the bytes to the decoder. The decoder has the header checked first and
 * copies only what that check has measured. A failure returns false with the reason in `why`.
 * Pixel buffers are recycled through a per-thread spare, which a dying bitmap fills and the
 * decoder draws on.
 */
#include "bitmap.h"

#include <windows.h>

#include <cstring>

#include "kept_buffer.h"
#include "module_limits.h"

namespace panelhost {

namespace {
constexpr size_t kKeptPixels = 1u << 20;
// Being per thread, the spare needs no lock.
thread_local std::vector<uint8_t> t_spare_pixels;
}  // namespace

std::shared_ptr<Bitmap> new_bitmap() {
    // The deleter runs on the thread that drops the last reference, so the pixels go to that
    // thread's spare, which need not be the creating thread's.
    return std::shared_ptr<Bitmap>(new Bitmap, [](Bitmap* done) {
        // Must come before the delete, which would free the pixels with the bitmap.
        keep_room(t_spare_pixels, done->pixels, kKeptPixels);
        delete done;
    });
}

bool read_dib_shape(const void* data, uint32_t bytes, DibShape& out, std::string& why) {
    BITMAPINFOHEADER info;
    if (bytes < sizeof info) {
        why = "too short for a bitmap header";
        return false;
    }
    // Copied out because the bytes may not be aligned for the structure.
    std::memcpy(&info, data, sizeof info);
    // Longer headers than BITMAPINFOHEADER pass, since the palette is located by biSize; the upper
    // bound keeps that offset inside the bytes.
    if (info.biSize < sizeof info || info.biSize > bytes) {
        why = "bad bitmap header size " + std::to_string(info.biSize);
        return false;
    }
    if (info.biBitCount != 8 || info.biCompression != BI_RGB || info.biPlanes != 1) {
        why = "not an uncompressed 8-bit indexed bitmap (" + std::to_string(info.biBitCount) +
              " bits, compression " + std::to_string(info.biCompression) + ")";
        return false;
    }
    const int32_t width = info.biWidth;
    const bool top_down = info.biHeight < 0;
    // Widened before negating, because the lowest 32-bit height has no positive 32-bit
    // counterpart.
    const int64_t claimed_height = top_down ? -int64_t(info.biHeight) : int64_t(info.biHeight);
    // An oversized height becomes 0, so the narrowing loses nothing and the next test refuses it.
    const int32_t height = claimed_height > ModuleLimits::kBitmapSide ? 0 : int32_t(claimed_height);
    if (width <= 0 || height <= 0 || width > ModuleLimits::kBitmapSide ||
        height > ModuleLimits::kBitmapSide || uint64_t(width) * uint32_t(height) > ModuleLimits::kBitmapPixels) {
        why = "bad bitmap size " + std::to_string(width) + " x " + std::to_string(info.biHeight);
        return false;
    }
    // A count of 0 in the header means the full 256 colours.
    const uint32_t colours = info.biClrUsed ? info.biClrUsed : 256;
    if (colours > 256) {
        why = "palette of " + std::to_string(colours) + " colours";
        return false;
    }
    const uint32_t palette_at = info.biSize;
    // A 40-byte header with 256 colours puts the pixels at 40 + 1024 = 1064.
    const uint64_t pixels_at = uint64_t(palette_at) + 4 * colours;
    // Rows are padded to a multiple of four bytes: a width of 5 gives a stride of 8.
    const uint32_t stride = (uint32_t(width) + 3) & ~3u;
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (pixels_at > bytes || uint64_t(stride) * uint32_t(height) > bytes - pixels_at) {
        why = "pixel data shorter than a " + std::to_string(width) + " x " +
              std::to_string(height) + " bitmap";
        return false;
    }
    // Written only once every check has passed, so a refused bitmap leaves `out` as it was.
    out.width = width;
    out.height = height;
    out.top_down = top_down;
    out.colours = colours;
    out.palette_at = palette_at;
    out.pixels_at = uint32_t(pixels_at);
    out.stride = stride;
    return true;
}

bool decode_dib(const void* data, uint32_t bytes, Bitmap& out, std::string& why) {
    DibShape shape;
    if (!read_dib_shape(data, bytes, shape, why)) return false;
    const auto* base = static_cast<const uint8_t*>(data);
    const int32_t width = shape.width, height = shape.height;
    out.width = width;
    out.height = height;
    // Pixels may use indices past a short palette; those read as colour 0 rather than as leftovers
    // from an earlier decode.
    out.palette.fill(0);
    for (uint32_t i = 0; i < shape.colours; ++i) {
        const uint8_t* q = base + shape.palette_at + 4 * i;  // blue, green, red, reserved
        out.palette[i] = (uint32_t(q[2]) << 16) | (uint32_t(q[1]) << 8) | q[0];
    }
    // The spare is asked for only when the bitmap's own buffer is too small; the resize then sets
    // the exact size either way.
    if (out.pixels.capacity() < size_t(width) * height) take_kept(t_spare_pixels, out.pixels);
    out.pixels.resize(size_t(width) * height);
    for (int32_t row = 0; row < height; ++row) {
        // Bottom-up bitmaps store the last row first: with height 3, row 0 comes from stored row
        // 2.
        const int32_t source_row = shape.top_down ? row : height - 1 - row;
        // Copies `width` bytes, not `stride`, which leaves the row padding behind.
        std::memcpy(&out.pixels[size_t(row) * width], base + shape.pixels_at + size_t(source_row) * shape.stride,
                    size_t(width));
    }
    return true;
}

bool load_bitmap_resource(const ModuleImage& image, const std::vector<ModuleResource>& resources, int32_t id,
                          Bitmap& out, std::string& why) {
    // Resource numbers are 16-bit and start at 1; testing first also makes the unsigned cast below
    // harmless for negative ids.
    if (id <= 0 || id > 0xFFFF) {
        why = "bitmap resource number " + std::to_string(id) + " is not a resource number";
        return false;
    }
    const ModuleResource* found = find_resource(resources, kResourceBitmap, uint32_t(id));
    if (!found) {
        why = "bitmap " + std::to_string(id) + " not found in the module's resources";
        return false;
    }
    // The size the resource claims is held to the module's image.
    if (!found->size || !image.readable(found->address, found->size)) {
        why = "bitmap " + std::to_string(id) + " claims " + std::to_string(found->size) +
              " bytes at " + image.describe(found->address) + ", which the module does not hold";
        return false;
    }
    std::string reason;
    if (!decode_dib(image.view(found->address, found->size), found->size, out, reason)) {
        why = "bitmap " + std::to_string(id) + ": " + reason;
        return false;
    }
    // Set last, so the number is recorded only for a bitmap that decoded.
    out.resource = id;
    return true;
}

bool load_bitmap_resource(const ModuleImage& image, const ResourceList& resources, int32_t id, Bitmap& out,
                          std::string& why) {
    // A refusal is looked up only when no usable resource has this id. Ids out of range fall
    // through to the overload below, which words that error.
    if (id > 0 && id <= 0xFFFF && !find_resource(resources.resources, kResourceBitmap, uint32_t(id)))
        if (const RefusedResource* refused = find_refused(resources, kResourceBitmap, uint32_t(id))) {
            why = "bitmap " + std::to_string(id) + " was refused with the module's resources: " + refused->why;
            return false;
        }
    return load_bitmap_resource(image, resources.resources, id, out, why);
}

bool load_bitmap_resource(void* module, int32_t id, Bitmap& out, std::string& why) {
    const ModuleImage image(module);
    if (!image.valid()) {
        why = "bitmap " + std::to_string(id) + ": the module has no readable image";
        return false;
    }
    ResourceList resources;
    walk_resources(image, resources);
    return load_bitmap_resource(image, resources, id, out, why);
}

}  // namespace panelhost
