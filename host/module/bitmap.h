// Bitmaps the host loads from a module's resources: 8-bit indexed
// device-independent bitmaps with a 256-colour palette, decoded into a
// buffer the host owns so that a renderer can draw them later.
#pragma once

#include <stdint.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "module_directories.h"
#include "module_image.h"

namespace panelhost {

struct BitmapSpans;  // the drawing's summary of a bitmap (host/draw/bitmap_spans.h)

struct Bitmap {
    int32_t resource = 0;
    int32_t width = 0, height = 0;
    // Palette indices, top row first, `width` bytes a row.
    std::vector<uint8_t> pixels;
    // 0x00RRGGBB per palette index; index whose colour is 0 is transparent
    // where an element's image flags ask for it.
    std::array<uint32_t, 256> palette{};

    uint8_t index_at(int32_t x, int32_t y) const { return pixels[size_t(y) * width + x]; }
    uint32_t colour_at(int32_t x, int32_t y) const { return palette[index_at(x, y)]; }

    // Made by the drawing the first time it needs it and kept with the
    // bitmap, whose pixels and palette do not change once it is drawn.
    mutable std::shared_ptr<const BitmapSpans> spans;
};

// What a bitmap resource's header says, held against its bytes: the
// checks' whole look at a bitmap, which they need not decode.
struct DibShape {
    int32_t width = 0, height = 0;
    bool top_down = false;
    uint32_t colours = 0;    // in its palette
    uint32_t palette_at = 0, pixels_at = 0, stride = 0;  // offsets in the bytes, bytes a row
};
// False with a reason for anything but an uncompressed 8-bit DIB whose
// palette and pixels lie in its bytes.
bool read_dib_shape(const void* data, uint32_t bytes, DibShape& out, std::string& why);

// A bitmap whose pixels go, when they fit, in a buffer kept on this thread
// from one made the same way and gone (the largest such, up to 1 MiB): a
// gauge installed and unloaded over and over would otherwise take its
// background picture's pages from the heap and give them back to the
// system every time (a commit and a release of them, the pages touched
// afresh).
std::shared_ptr<Bitmap> new_bitmap();

// Decodes a bitmap resource's bytes (BITMAPINFOHEADER, palette, pixels).
// Returns false and says why for anything but an uncompressed 8-bit DIB.
bool decode_dib(const void* data, uint32_t bytes, Bitmap& out, std::string& why);

// Loads RT_BITMAP resource `id` from a module; false with a reason if it is
// missing or not an 8-bit DIB.
// The resources are walked with the host's bounded walk, and the size a
// resource claims is checked against the module's image.
bool load_bitmap_resource(void* module, int32_t id, Bitmap& out, std::string& why);
// The same from an image whose resources were walked already.
bool load_bitmap_resource(const ModuleImage& image, const std::vector<ModuleResource>& resources, int32_t id,
                          Bitmap& out, std::string& why);
// The same, saying of a resource the walk refused why it was refused.
bool load_bitmap_resource(const ModuleImage& image, const ResourceList& resources, int32_t id, Bitmap& out,
                          std::string& why);

}  // namespace panelhost
