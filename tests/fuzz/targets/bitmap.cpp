// The bitmap decoder: a bitmap resource's bytes. A decoded bitmap's every
// pixel and palette entry is read back, so a size the decoder let through
// that its buffers do not hold shows as an overflow.
#include <stdint.h>
#include <stdlib.h>

#include <vector>

#include "bitmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A copy of exactly the input's size, so that reading past it is caught.
    std::vector<uint8_t> bytes(data, data + size);
    panelhost::Bitmap bitmap;
    std::string why;
    if (!panelhost::decode_dib(bytes.data(), uint32_t(size), bitmap, why)) {
        if (why.empty()) abort();  // a refusal says why
        return 0;
    }
    if (bitmap.pixels.size() != size_t(bitmap.width) * size_t(bitmap.height)) abort();
    uint32_t sum = 0;
    for (int32_t y = 0; y < bitmap.height; ++y)
        for (int32_t x = 0; x < bitmap.width; ++x) sum += bitmap.colour_at(x, y);
    volatile uint32_t keep = sum;
    (void)keep;
    return 0;
}
