/*
 * Times the renderer's blit loops one at a time on made-up art and sets each against the
 * purpose-written loop it is paired with. The art and plans are built first and wrapped as cases
 * that all draw into one surface. An untimed drawing of each case then fixes its pixel count, the
 * divisor of every later timing, and its hash. Each run calls the purpose loops once, times every
 * case and checks its pixels again. Surface and row records are shared, so they are reset before
 * each measurement and each check.
 */
#include "host_loops.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bitmap_spans.h"
#include "pixel_loops.h"
#include "render.h"

using namespace panelhost;

namespace {

constexpr int32_t kSide = 256;  // the purpose-written loops' square
constexpr uint32_t kUnder = 0xFF202020u;

// The count becomes a double before it is multiplied: as a 64-bit integer, count x 1e9 would
// overflow after about 922 seconds at 10 MHz.
double now_ns() {
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return double(count.QuadPart) * 1e9 / double(frequency.QuadPart);
}

// Takes a copy, so sorting leaves the caller's order alone. An even count gives the upper middle
// value, v[2] of four. There must be at least one value, so the caller needs runs >= 1.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Folds in whole pixels in order, so the same colours at other places give another hash too.
uint64_t hash_of(const std::vector<uint32_t>& pixels) {
    uint64_t h = 1469598103934665603ull;
    for (const uint32_t p : pixels) h = (h ^ p) * 1099511628211ull;
    return h;
}

// The purpose-written loops' texture and palette (index % 5 == 0 black).
std::shared_ptr<Bitmap> square_art() {
    auto b = std::make_shared<Bitmap>();
    b->width = b->height = kSide;
    b->pixels.resize(size_t(kSide) * kSide);
    // i >> 8 is the row, so rows differ: the first pixel of row 1 has 1792 ^ 1 = 1793, whose low
    // byte is index 1, where row 0 starts with 0.
    for (int32_t i = 0; i < kSide * kSide; ++i) b->pixels[size_t(i)] = uint8_t((i * 7) ^ (i >> 8));
    for (uint32_t i = 0; i < 256; ++i) b->palette[i] = i % 5 ? (i * 0x010203u) & 0xFFFFFF : 0;
    return b;
}

GaugeRenderer::Plan plan_of(std::shared_ptr<const Bitmap> b, bool transparent, bool bilinear, const double (&m)[6]) {
    GaugeRenderer::Plan p;
    p.draws = true, p.bitmap = std::move(b), p.transparent = transparent, p.bilinear = bilinear;
    p.bounds = {0, 0, kSide, kSide};
    std::copy(std::begin(m), std::end(m), p.inverse);
    return p;
}

// pixels and hash come from the untimed first drawing; ns and ratio gain one entry a run.
struct Case {
    const char* name;
    bool rotation;  // beside the bilinear rotation, else the palette blit
    std::function<void()> draw;
    double pixels = 0;  // drawn, per run
    uint64_t hash = 0;
    std::vector<double> ns, ratio;
};

}  // namespace

bool print_host_loops(int runs, PurposeLoops (*purpose)()) {
    Surface surface;
    surface.resize(kSide, kSide, kUnder);
    RowSpans clip;
    clip.reset(kSide);
    const PixelRect area{0, 0, kSide, kSide};
    clip.add(area);
    std::vector<RowInk> ink(kSide);
    std::vector<int32_t> column, start;
    const double upright[6] = {1, 0, 0, 0, 1, 0};

    // Static art: the square opaque, and with a disc of it transparent art.
    const std::shared_ptr<Bitmap> art = square_art();
    auto disc = std::make_shared<Bitmap>(*art);
    for (int32_t y = 0; y < kSide; ++y)
        for (int32_t x = 0; x < kSide; ++x) {
            uint8_t& i = disc->pixels[size_t(y) * kSide + x];
            const bool inside = (x - 128) * (x - 128) + (y - 128) * (y - 128) <= 120 * 120;
            // Black is what a transparent plan leaves out, so the disc's black indices become 1
            // and only the outside, index 0, stays clear. At x = 128 the disc starts at row 8,
            // where 120 * 120 just meets the limit.
            i = !inside ? 0 : i % 5 == 0 ? 1 : i;
        }
    const GaugeRenderer::Plan whole = plan_of(art, false, false, upright), icon = plan_of(disc, true, false, upright);
    GaugeRenderer::Plan whole_night = whole;
    whole_night.level = kNightLevel;
    // A string's picture, every colour.
    auto text = std::make_shared<TextPicture>();
    text->picture.resize(kSide, kSide);
    // The multiplier is odd, so the low 24 bits differ for all 65536 pixels.
    for (int32_t i = 0; i < kSide * kSide; ++i)
        text->picture.pixels[size_t(i)] = (uint32_t(i) * 0x9E3779B1u) & 0xFFFFFF;
    GaugeRenderer::Plan words;
    words.draws = true, words.text = text, words.bounds = area;
    GaugeRenderer::Plan words_night = words;
    words_night.level = kNightLevel;
    // Turned 30 degrees: 512 x 512 art with no black, whose every pixel is
    // weighed; and a needle 9 x 140 tapering from 7 to 3 texels, turned
    // about (4.5, 130) at the square's middle, most of whose points tried
    // lie beside it.
    const double c = std::cos(0.5236), s = std::sin(0.5236);
    auto big = std::make_shared<Bitmap>();
    big->width = big->height = 512;
    big->pixels.resize(512 * 512);
    // The remainder plus 1 gives 1 to 255, never index 0, the palette's only black.
    for (int32_t i = 0; i < 512 * 512; ++i) big->pixels[size_t(i)] = uint8_t(1 + ((i * 7) ^ (i >> 9)) % 255);
    for (uint32_t i = 0; i < 256; ++i) big->palette[i] = (i * 0x010203u) & 0xFFFFFF;
    // Maps the square's middle (128, 128) to the art's middle (256, 256). A corner lies at most
    // 128 * (c + s), about 175 texels, from it along either axis, so every point falls within 81
    // to 431, inside the art.
    const double across[6] = {c, -s, 256 - c * 128 + s * 128, s, c, 256 - s * 128 - c * 128};
    GaugeRenderer::Plan turned = plan_of(big, true, true, across), turned_night = turned;
    turned_night.level = kNightLevel;
    auto thin = std::make_shared<Bitmap>();
    thin->width = 9, thin->height = 140;
    thin->pixels.assign(9 * 140, 0);
    for (int32_t y = 0; y < 140; ++y) {
        // Integer division makes steps: half is 4 in row 0, the full 9 columns, 3 in rows 1 to 46,
        // 2 to row 92 and 1 from there down.
        const int32_t half = 1 + (139 - y) * 3 / 139;
        for (int32_t x = 4 - half; x <= 4 + half; ++x) thin->pixels[size_t(y) * 9 + x] = uint8_t(200 + (x + y) % 40);
    }
    for (uint32_t i = 1; i < 256; ++i) thin->palette[i] = 0xE0E0E0 - i;
    const double pivot[6] = {c, s, 4.5 - c * 128 - s * 128, -s, c, 130 + s * 128 - c * 128};
    const GaugeRenderer::Plan needle = plan_of(thin, true, true, pivot);

    // Each loop as the renderer calls it, over the whole square.
    auto whole_of = [&](const GaugeRenderer::Plan& p) {
        // The plan is held by address, taken from the caller's object, so the plans must outlive
        // the cases.
        return [&, plan = &p] { blit_whole_pixels(surface, *plan, area, clip, ink.data(), column, start); };
    };
    auto text_of = [&](const GaugeRenderer::Plan& p) {
        return [&, plan = &p] { blit_text(surface, *plan, area, clip, ink.data()); };
    };
    auto bilinear_of = [&](const GaugeRenderer::Plan& p) {
        return [&, plan = &p] { blit_bilinear(surface, *plan, area, clip, ink.data()); };
    };
    Case cases[] = {
        {"whole pixels, opaque art, by day", false, whole_of(whole)},
        {"whole pixels, opaque art, by night", false, whole_of(whole_night)},
        {"whole pixels, a transparent icon's spans", false, whole_of(icon)},
        {"a string's picture, by day", false, text_of(words)},
        {"a string's picture, by night", false, text_of(words_night)},
        {"turned art, every point weighed, by day", true, bilinear_of(turned)},
        {"turned art, every point weighed, by night", true, bilinear_of(turned_night)},
        {"a turned needle, a weighed pixel", true, bilinear_of(needle)},
    };
    auto fresh = [&] {
        std::fill(surface.pixels.begin(), surface.pixels.end(), kUnder);
        std::fill(ink.begin(), ink.end(), RowInk{});
    };
    // Must come before the timing, which divides by pixels. A pixel counts as drawn if it differs
    // from the fill.
    for (Case& k : cases) {
        fresh();
        k.draw();
        k.hash = hash_of(surface.pixels);
        for (const uint32_t p : surface.pixels) k.pixels += p != kUnder;
    }
    size_t tried = 0;
    const RowInk* rows = sampled_rows(needle);
    for (int32_t y = 0; y < kSide; ++y) tried += size_t(std::max(0, rows[y].x1 - rows[y].x0));

    constexpr int kDraws = 20;  // a run draws each this many times over
    bool same = true;
    for (int r = 0; r < runs; ++r) {
        // Measured anew each run, so a ratio compares two timings taken close together.
        const PurposeLoops loops = purpose();
        for (Case& k : cases) {
            fresh();
            const double t0 = now_ns();
            // No reset between these draws, which would be timed too. Blended pixels may therefore
            // build up, so the check below draws once more on a fresh surface.
            for (int i = 0; i < kDraws; ++i) k.draw();
            k.ns.push_back((now_ns() - t0) / kDraws / k.pixels);
            k.ratio.push_back(k.ns.back() / (k.rotation ? loops.rotate : loops.palette));
            fresh();
            k.draw();
            same = same && hash_of(surface.pixels) == k.hash;
        }
    }
    std::printf("The host's pixel loops, each alone in a %d x %d square, beside the loops written for the\n"
                "purpose (a palette blit; a fixed-point bilinear rotation laid source-over, SSE2), %d runs\n"
                "alternated, medians\n",
                kSide, kSide, runs);
    for (const Case& k : cases)
        std::printf("  %-44s %7.3f ns a pixel   x %.2f the %s  (%6.0f pixels drawn)\n", k.name, median(k.ns),
                    median(k.ratio), k.rotation ? "rotation" : "palette blit", k.pixels);
    // Reads the last case, so the needle must stay at the end of the list.
    std::printf("  the turned needle tries %zu points for %.0f weighed pixels\n", tried, std::end(cases)[-1].pixels);
    std::printf("  every run drew the pixels of the first: %s\n", same ? "yes" : "NO");
    return same;
}
