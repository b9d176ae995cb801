// Pictures of string elements' texts, kept by everything that makes one:
// the text, the font (face, weight, character set), the box, the colours,
// the DrawText flags and the row of digits the font is fitted to. Fitting
// the font and drawing the text cost a quarter of a millisecond; an LCD
// that shows a value it showed before costs a look-up.
#pragma once

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "gdi_text.h"
#include "surface.h"

namespace panelhost {

struct TextPicture {
    int32_t font_height = 0;
    Surface picture;  // opaque: every pixel of the box is drawn
};

struct TextPictureKey {
    std::string text, face;
    int32_t weight = 0;
    uint32_t charset = 0, flags = 0, fore = 0, back = 0;
    uint32_t digits = 0;  // the row of zeros the font is fitted to
    int32_t box_w = 0, box_h = 0;
    auto operator<=>(const TextPictureKey&) const = default;
};

// At most `capacity` pictures and `pixel_capacity` pixels in all (a
// module's text box may be large); the one used longest ago goes first, and
// a picture larger than the whole allowance is made but not kept. A picture
// handed out stays valid for as long as its holder keeps it.
class TextPictureCache {
public:
    explicit TextPictureCache(size_t capacity = 64, size_t pixel_capacity = size_t(4) << 20)
        : capacity_(capacity), pixel_capacity_(pixel_capacity) {}
    std::shared_ptr<const TextPicture> get(const TextPictureKey& key);
    size_t size() const { return entries_.size(); }
    size_t made() const { return made_; }  // pictures drawn, not found

private:
    using Order = std::list<TextPictureKey>;
    struct Entry {
        std::shared_ptr<const TextPicture> picture;
        Order::iterator used;
    };
    void evict_oldest();

    size_t capacity_, pixel_capacity_;
    size_t pixels_ = 0;
    std::map<TextPictureKey, Entry> entries_;
    Order order_;  // most recently used first
    size_t made_ = 0;
};

}  // namespace panelhost
