/*
 * Finds a text picture by its full key or draws it, and keeps it within a count and a pixel
 * allowance. The map and the recency list hold the same keys, and each entry stores its place in
 * the list, so both must change together.
 */
#include "text_cache.h"

#include <algorithm>

namespace panelhost {

namespace {

std::shared_ptr<const TextPicture> make_picture(const TextPictureKey& key) {
    TextStyle style;
    style.face = key.face;
    style.weight = key.weight;
    style.charset = key.charset;
    style.flags = key.flags;
    style.fore = key.fore;
    style.back = key.back;
    auto out = std::make_shared<TextPicture>();
    // The largest cell at which both the text and a full row of digits fit
    // the box, so the size stays put as values change.
    const std::string digits(std::max<uint32_t>(key.digits, 1), '0');
    out->font_height = fit_font_height(style, {digits, key.text}, key.box_w, key.box_h);
    text_picture(style, key.text, key.box_w, key.box_h, out->font_height, out->picture);
    return out;
}

}  // namespace

std::shared_ptr<const TextPicture> TextPictureCache::get(const TextPictureKey& key) {
    const auto found = entries_.find(key);
    if (found != entries_.end()) {
        // Splicing moves the node without invalidating the stored iterator.
        order_.splice(order_.begin(), order_, found->second.used);
        return found->second.picture;
    }
    std::shared_ptr<const TextPicture> picture = make_picture(key);
    ++made_;
    const size_t pixels = picture->picture.pixels.size();
    // Tested before evicting, so an oversized picture doesn't empty the cache, and the loop below
    // is sure to make room.
    if (capacity_ == 0 || pixels > pixel_capacity_) return picture;
    while (!entries_.empty() && (entries_.size() >= capacity_ || pixels_ + pixels > pixel_capacity_)) evict_oldest();
    pixels_ += pixels;
    order_.push_front(key);
    // The key must already be at the front of the list, since the entry records that position.
    entries_.emplace(key, Entry{picture, order_.begin()});
    return picture;
}

void TextPictureCache::evict_oldest() {
    const auto oldest = entries_.find(order_.back());
    // The pixel count is read before the entry goes, as erasing may free the picture.
    pixels_ -= oldest->second.picture->picture.pixels.size();
    entries_.erase(oldest);
    order_.pop_back();
}

}  // namespace panelhost
