#include "live_layout.h"

#include <algorithm>

namespace panelhost {

LiveGeometry fit_live_window(int32_t panel_w, int32_t panel_h, int32_t room_w, int32_t room_h) {
    LiveGeometry g;
    g.panel_w = g.view_w = std::max(panel_w, 1);
    g.panel_h = g.view_h = std::max(panel_h, 1);
    const int64_t across = std::max(room_w - kLiveSideWidth, 1), down = std::max(room_h - kLiveStatusHeight, 1);
    // One factor for both: the smaller of the two that fit.
    if (g.view_w > across) {
        g.view_w = int32_t(across);
        g.view_h = int32_t(std::max<int64_t>(1, g.panel_h * across / g.panel_w));
    }
    if (g.view_h > down) {
        g.view_h = int32_t(down);
        g.view_w = int32_t(std::max<int64_t>(1, g.panel_w * down / g.panel_h));
    }
    g.width = g.view_w + kLiveSideWidth;
    g.height = std::max(g.view_h, int32_t(std::min<int64_t>(kLiveLeastHeight, down))) + kLiveStatusHeight;
    return g;
}

namespace {

// For each shown pixel along one axis, the two panel pixels around its
// centre and the second one's weight in 256ths.
template <typename Tap>
std::vector<Tap> taps(int32_t shown, int32_t size) {
    std::vector<Tap> out(size_t(std::max(shown, 0)));
    for (int32_t i = 0; i < shown; ++i) {
        // The centre in panel pixels, in 256ths, from the first pixel's centre.
        const int64_t at = (int64_t(2 * i + 1) * size * 256) / (int64_t(2) * shown) - 128;
        const int64_t whole = std::max<int64_t>(at, 0) >> 8;
        out[i].at = int32_t(std::min<int64_t>(whole, size - 1));
        out[i].next = std::min(out[i].at + 1, size - 1);
        out[i].weight = at < 0 ? 0u : uint32_t(at & 255);
    }
    return out;
}

uint32_t blend(uint32_t a, uint32_t b, uint32_t w) {
    const uint32_t rb = ((a & 0xFF00FF) * (256 - w) + (b & 0xFF00FF) * w) >> 8;
    const uint32_t g = ((a & 0x00FF00) * (256 - w) + (b & 0x00FF00) * w) >> 8;
    return (rb & 0xFF00FF) | (g & 0x00FF00);
}

}  // namespace

ScaledView::ScaledView(const LiveGeometry& g) : g_(g) {
    if (!g.scaled()) return;
    across_ = taps<Tap>(g.view_w, g.panel_w);
    down_ = taps<Tap>(g.view_h, g.panel_h);
}

void ScaledView::draw(const Surface& picture, uint32_t* to, int32_t stride) const {
    if (picture.width != g_.panel_w || picture.height != g_.panel_h) return;
    if (!g_.scaled()) {
        const int32_t across = std::min(picture.width, stride);
        for (int32_t y = 0; y < picture.height; ++y) {
            const uint32_t* from = picture.pixels.data() + size_t(y) * picture.width;
            uint32_t* row = to + size_t(y) * stride;
            for (int32_t x = 0; x < across; ++x) row[x] = from[x] & 0xFFFFFF;
        }
        return;
    }
    for (int32_t y = 0; y < g_.view_h; ++y) {
        const Tap& d = down_[y];
        const uint32_t* top = picture.pixels.data() + size_t(d.at) * picture.width;
        const uint32_t* under = picture.pixels.data() + size_t(d.next) * picture.width;
        uint32_t* row = to + size_t(y) * stride;
        for (int32_t x = 0; x < g_.view_w && x < stride; ++x) {
            const Tap& a = across_[x];
            row[x] = blend(blend(top[a.at], top[a.next], a.weight), blend(under[a.at], under[a.next], a.weight),
                           d.weight);
        }
    }
}

namespace {

// The longest start of `word` (whole characters of its UTF-8) no wider than
// `width`; at least one character, so that the text always moves on.
size_t fitting_part(const std::string& word, int32_t width, const TextWidth& measure, bool bold) {
    size_t fits = 0;
    for (size_t end = 1; end <= word.size(); ++end) {
        if (end < word.size() && (uint8_t(word[end]) & 0xC0) == 0x80) continue;  // inside a character
        if (fits > 0 && measure(word.substr(0, end), bold) > width) break;
        fits = end;
    }
    return std::max<size_t>(fits, 1);
}

}  // namespace

std::vector<std::string> wrap_text(const std::string& text, int32_t width, size_t max_lines,
                                   const TextWidth& measure, bool bold) {
    std::vector<std::string> lines;
    std::string line;
    size_t at = 0;
    while (at < text.size() && lines.size() < max_lines) {
        // The next word and the spaces before it: kept within a line (the
        // keys' help lines its items up with them), dropped at a break.
        const size_t start = text.find_first_not_of(' ', at);
        if (start == std::string::npos) break;
        const size_t end = std::min(text.find(' ', start), text.size());
        const std::string spaces = text.substr(at, start - at);
        std::string word = text.substr(start, end - start);
        at = end;
        const std::string longer = line.empty() ? word : line + spaces + word;
        if (measure(longer, bold) <= width) {
            line = longer;
            continue;
        }
        if (!line.empty()) {
            lines.push_back(line);
            line.clear();
        }
        // A word wider than the line alone is broken where the line ends.
        while (measure(word, bold) > width && lines.size() < max_lines) {
            const size_t part = fitting_part(word, width, measure, bold);
            lines.push_back(word.substr(0, part));
            word.erase(0, part);
        }
        line = word;
    }
    if (!line.empty() && lines.size() < max_lines) lines.push_back(line);
    return lines;
}

int32_t side_line_height(SideStyle style) {
    return style == SideStyle::head || style == SideStyle::failed_head ? 20 : 17;
}

std::vector<SideLine> lay_out_side_panel(const std::vector<SideEntry>& entries, const std::vector<std::string>& recent,
                                         int32_t width, int32_t top, int32_t bottom, const TextWidth& measure) {
    std::vector<SideLine> out;
    int32_t y = top;
    auto room = [&](SideStyle style) {
        const int32_t h = side_line_height(style);
        return y + h <= bottom ? size_t((bottom - y) / h) : size_t(0);
    };
    for (const SideEntry& e : entries) {
        y += e.gap;
        const bool bold = e.style == SideStyle::head || e.style == SideStyle::failed_head;
        const size_t fit = room(e.style);
        if (fit == 0) return out;
        for (const std::string& line : wrap_text(e.text, width, fit, measure, bold)) {
            out.push_back({line, e.style, y});
            y += side_line_height(e.style);
        }
    }
    // Each event whole or not at all: the newest first, down to the bottom.
    for (const std::string& event : recent) {
        const size_t fit = room(SideStyle::text);
        const std::vector<std::string> lines = wrap_text(event, width, fit + 1, measure);
        if (fit == 0 || lines.size() > fit) break;
        for (const std::string& line : lines) {
            out.push_back({line, SideStyle::text, y});
            y += side_line_height(SideStyle::text);
        }
    }
    return out;
}

}  // namespace panelhost
