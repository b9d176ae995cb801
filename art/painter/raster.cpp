/*
 * Carries a picture from a scene function to the bytes of a bitmap. Painting averages point
 * samples into straight colour and coverage; indexing then resolves each canvas to opaque colours
 * or transparency, builds one palette for the canvases passed together and maps their pixels to
 * it; encoding writes out the result. Palette entry 0 stays reserved for transparency throughout,
 * so drawn colours are kept off pure black and their indexes start at 1. No state is kept between
 * calls.
 */
#include "raster.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace art {
namespace {

// Edge pixels are blended over this grey: on a dark panel it reads as a
// soft outline, and it keeps every drawn pixel off the transparent black.
constexpr Rgba kEdgeGrey{18, 18, 20, 1};
// Darkest component a visible colour may end up with.
constexpr int kDarkestVisible = 8;

// Rounds halves up, and clamps before the cast because converting an out-of-range double to a byte
// is undefined. Highlights can push a component past 255.
std::uint8_t to_byte(double v) {
    const double rounded = std::floor(v + 0.5);
    return static_cast<std::uint8_t>(std::clamp(rounded, 0.0, 255.0));
}

int channel(const Rgb8& c, int k) { return k == 0 ? c.r : k == 1 ? c.g : c.b; }

struct Weighted {
    Rgb8 colour;
    long count;
};

// Lifts a colour only when all three components are below the limit: (3, 0, 5) becomes (8, 8, 8),
// while (0, 0, 9) stays as it is.
Rgb8 keep_visible(Rgb8 c) {
    if (std::max({c.r, c.g, c.b}) < kDarkestVisible) {
        c.r = std::max<std::uint8_t>(c.r, kDarkestVisible);
        c.g = std::max<std::uint8_t>(c.g, kDarkestVisible);
        c.b = std::max<std::uint8_t>(c.b, kDarkestVisible);
    }
    return c;
}

// Median cut: splits the box with the widest channel range at the weighted
// median of that channel until `wanted` boxes exist; each box becomes its
// weighted mean colour.
std::vector<Rgb8> median_cut(std::vector<Weighted> colours, std::size_t wanted) {
    // A half-open range of the colours vector. The boxes split the vector between them without
    // gaps or overlap, so sorting inside one box leaves the others intact.
    struct Box {
        std::size_t begin, end;
    };
    auto range = [&](const Box& box, int k) {
        int lo = 255, hi = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            lo = std::min(lo, channel(colours[i].colour, k));
            hi = std::max(hi, channel(colours[i].colour, k));
        }
        return hi - lo;
    };
    std::vector<Box> boxes{{0, colours.size()}};
    while (boxes.size() < wanted) {
        int best = -1, best_range = 0, best_channel = 0;
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            if (boxes[b].end - boxes[b].begin < 2) continue;
            for (int k = 0; k < 3; ++k) {
                const int r = range(boxes[b], k);
                if (r > best_range) {
                    best = static_cast<int>(b);
                    best_range = r;
                    best_channel = k;
                }
            }
        }
        // No box has any spread left to split, so the palette ends up shorter than wanted.
        if (best < 0) break;
        Box& box = boxes[static_cast<std::size_t>(best)];
        const int k = best_channel;
        // A stable sort keeps equal channel values in their earlier order, so the same input gives
        // the same palette with any standard library.
        std::stable_sort(colours.begin() + static_cast<long>(box.begin), colours.begin() + static_cast<long>(box.end),
                         [k](const Weighted& a, const Weighted& b) {
                             return channel(a.colour, k) < channel(b.colour, k);
                         });
        long total = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) total += colours[i].count;
        long running = 0;
        std::size_t cut = box.begin + 1;
        // Stops one short of the end so that both halves keep at least one colour. With counts 5,
        // 1, 1 the first colour already holds half of the total 7, so the cut falls right after
        // it.
        for (std::size_t i = box.begin; i + 1 < box.end; ++i) {
            running += colours[i].count;
            cut = i + 1;
            if (2 * running >= total) break;
        }
        // Copied before the push_back, which may reallocate the vector and leave the box reference
        // dangling.
        const Box upper{cut, box.end};
        box.end = cut;
        boxes.push_back(upper);
    }
    std::vector<Rgb8> palette;
    for (const Box& box : boxes) {
        double r = 0, g = 0, b = 0, n = 0;
        for (std::size_t i = box.begin; i < box.end; ++i) {
            const double w = static_cast<double>(colours[i].count);
            r += w * colours[i].colour.r;
            g += w * colours[i].colour.g;
            b += w * colours[i].colour.b;
            n += w;
        }
        // Averaging can darken: equal parts of (8, 0, 0) and (0, 8, 0) give (4, 4, 0), so the
        // limit is applied again.
        palette.push_back(keep_visible({to_byte(r / n), to_byte(g / n), to_byte(b / n)}));
    }
    return palette;
}

}  // namespace

void paint(Canvas& canvas, const Scene& scene, int samples, int x0, int y0, int x1, int y1) {
    const double step = 1.0 / samples;
    const double count = static_cast<double>(samples) * samples;
    // The box is clipped to the canvas, so bounds beyond its edges are harmless.
    for (int y = std::max(y0, 0); y <= std::min(y1, canvas.height - 1); ++y) {
        for (int x = std::max(x0, 0); x <= std::min(x1, canvas.width - 1); ++x) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int j = 0; j < samples; ++j) {
                for (int i = 0; i < samples; ++i) {
                    // Samples sit at the centres of the subcells: with 4 per side, at 0.125,
                    // 0.375, 0.625 and 0.875. Colour is weighted by opacity so that transparent
                    // points don't darken an edge.
                    const Rgba c = scene(x + (i + 0.5) * step, y + (j + 0.5) * step);
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            Rgba& out = canvas.at(x, y);
            if (a > 0) {
                // Dividing by the summed opacity restores straight colour. One opaque white point
                // out of four gives white with coverage 0.25.
                out = {r / a, g / a, b / a, a / count};
            } else {
                out = {};
            }
        }
    }
}

IndexedImage blank_picture(int width, int height) {
    IndexedImage image;
    image.width = width;
    image.height = height;
    image.index.assign(static_cast<std::size_t>(width) * height, 0);
    return image;
}

std::vector<IndexedImage> index_pictures(const std::vector<Canvas>& canvases, const std::vector<Rgb8>& leading) {
    // Resolve every pixel to a visible 8-bit colour or to transparent.
    std::vector<std::vector<int>> resolved;  // -1 transparent, else packed rgb
    // Ordered by packed colour, which makes the palette order independent of where pixels lie.
    std::map<int, long> counts;
    for (const Canvas& canvas : canvases) {
        std::vector<int> pixels;
        for (const Rgba& p : canvas.pixels) {
            if (p.a < kVisibleCoverage) {
                pixels.push_back(-1);
                continue;
            }
            const double a = std::min(p.a, 1.0);
            // White at coverage 0.25 becomes (77, 77, 79): 255 * 0.25 + 18 * 0.75 = 77.25 for red.
            const Rgb8 c = keep_visible({to_byte(p.r * a + kEdgeGrey.r * (1 - a)),
                                         to_byte(p.g * a + kEdgeGrey.g * (1 - a)),
                                         to_byte(p.b * a + kEdgeGrey.b * (1 - a))});
            const int packed = c.r << 16 | c.g << 8 | c.b;
            pixels.push_back(packed);
            ++counts[packed];
        }
        resolved.push_back(std::move(pixels));
    }
    auto unpack = [](int packed) {
        return Rgb8{static_cast<std::uint8_t>(packed >> 16), static_cast<std::uint8_t>(packed >> 8),
                    static_cast<std::uint8_t>(packed)};
    };

    std::vector<Rgb8> palette(leading.begin(), leading.end());
    std::vector<Weighted> rest;
    for (const auto& [packed, count] : counts) {
        const Rgb8 c = unpack(packed);
        if (std::find(leading.begin(), leading.end(), c) == leading.end()) rest.push_back({c, count});
    }
    // 255 and not 256, since entry 0 is taken by transparency.
    const std::size_t room = 255 - palette.size();
    if (rest.size() <= room) {
        for (const Weighted& w : rest) palette.push_back(w.colour);
    } else {
        for (const Rgb8& c : median_cut(rest, room)) palette.push_back(c);
    }

    // Nearest palette colour for each resolved colour.
    std::map<int, std::uint8_t> lookup;
    for (const auto& [packed, count] : counts) {
        const Rgb8 c = unpack(packed);
        long best = -1;
        std::size_t best_index = 0;
        for (std::size_t i = 0; i < palette.size(); ++i) {
            const long dr = c.r - palette[i].r, dg = c.g - palette[i].g, db = c.b - palette[i].b;
            const long d = dr * dr + dg * dg + db * db;
            // The strict comparison gives ties to the lower entry, so leading colours win them.
            // Without reduction each colour finds itself at distance 0.
            if (best < 0 || d < best) {
                best = d;
                best_index = i;
            }
        }
        // Shifted by one, as the palette here lacks the transparent entry.
        lookup[packed] = static_cast<std::uint8_t>(best_index + 1);
    }

    std::vector<IndexedImage> images;
    for (std::size_t n = 0; n < canvases.size(); ++n) {
        IndexedImage image = blank_picture(canvases[n].width, canvases[n].height);
        for (std::size_t i = 0; i < image.index.size(); ++i) {
            if (resolved[n][i] >= 0) image.index[i] = lookup[resolved[n][i]];
        }
        // Each image gets the whole shared palette, including colours only its siblings use.
        std::copy(palette.begin(), palette.end(), image.palette.begin() + 1);
        images.push_back(std::move(image));
    }
    return images;
}

std::vector<std::uint8_t> encode_bmp(const IndexedImage& image) {
    constexpr std::uint32_t kFileHeader = 14, kInfoHeader = 40, kPalette = 256 * 4;
    // Bitmap rows are padded to a multiple of four bytes: a width of 42 gives 44.
    const std::uint32_t stride = (static_cast<std::uint32_t>(image.width) + 3) & ~3u;
    const std::uint32_t pixels = stride * static_cast<std::uint32_t>(image.height);
    const std::uint32_t offset = kFileHeader + kInfoHeader + kPalette;

    std::vector<std::uint8_t> out;
    // Writes the low byte first, as the format requires, whatever the byte order of the machine.
    auto u16 = [&](std::uint32_t v) {
        out.push_back(static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(v >> 8));
    };
    auto u32 = [&](std::uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // BITMAPFILEHEADER
    out.push_back('B');
    out.push_back('M');
    u32(offset + pixels);
    u16(0);
    u16(0);
    u32(offset);
    // BITMAPINFOHEADER: bottom-up, 8 bits, BI_RGB, 72 dpi, 256 colours
    u32(kInfoHeader);
    u32(static_cast<std::uint32_t>(image.width));
    // A positive height marks the rows as bottom-up, which the pixel loop below must match.
    u32(static_cast<std::uint32_t>(image.height));
    u16(1);
    u16(8);
    u32(0);
    u32(pixels);
    u32(2835);
    u32(2835);
    u32(256);
    u32(0);
    // RGBQUAD palette
    for (const Rgb8& c : image.palette) {
        // Palette entries are stored blue first, with a zero reserved byte.
        out.push_back(c.b);
        out.push_back(c.g);
        out.push_back(c.r);
        out.push_back(0);
    }
    for (int y = image.height - 1; y >= 0; --y) {
        for (int x = 0; x < image.width; ++x) out.push_back(image.at(x, y));
        for (std::uint32_t pad = static_cast<std::uint32_t>(image.width); pad < stride; ++pad) out.push_back(0);
    }
    return out;
}

}  // namespace art
