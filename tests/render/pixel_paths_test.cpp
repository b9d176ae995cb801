// The renderer's integer pixel paths against the renderer they replaced
// (reference_renderer.cpp, every channel in doubles): for every picture the
// preview sheet's gauges draw, by day and by night, at the sheet's scales,
// the same bit for bit where nothing is sampled bilinearly and within one
// step a channel where a needle or smoothed art is weighed in fixed point;
// and compositing over every alpha and background value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <string>

#include "bitmap_spans.h"
#include "gauge_data.h"
#include "element_failure.h"
#include "gauge_instance.h"
#include "picture_difference.h"
#include "pixel_loops.h"
#include "preview_sheet.h"
#include "reference_renderer.h"
#include "render.h"
#include "text_cache.h"

using namespace panelhost;

using picture::beyond;
using picture::first_difference;

namespace {

// Whether a plot drew an element sampled bilinearly (a needle, smoothed
// scaled art): only those are weighed in fixed point.
bool weighs_bilinearly(const GaugeRenderer& renderer) {
    for (const GaugeRenderer::Plan& p : renderer.plans())
        if (p.draws && p.bilinear && !p.text) return true;
    return false;
}

}  // namespace

TEST(PixelPaths, EveryPreviewSheetPictureIsTheReferencesExactlyOrWithinOneStepWhereWeighedBilinearly) {
    // One sheet gauge at a time: a renderer's first plot starts a new one.
    std::map<const GaugeInstance*, reference::Renderer> references;
    std::set<std::string> gauges;
    int plots = 0, night_plots = 0, scaled_plots = 0, unscaled_plots = 0, bilinear_plots = 0, differing = 0;
    size_t pixels_one_step_off = 0;
    SheetOptions options;
    options.module_dir = GAUGE_MODULE_DIR;
    // The reference renderer predates failures: a gauge that has drawn a
    // part blanked or flagged (the sheet's failure row) is not compared
    // again until it starts over. Those pictures have tests of their own.
    std::set<const GaugeInstance*> under_failure;
    int failure_plots = 0;
    options.after_plot = [&](const GaugeInstance& gauge, const GaugeRenderer& renderer) {
        if (renderer.plots() == 1) references.erase(&gauge), under_failure.erase(&gauge);
        for (const ElementState& e : gauge.elements())
            if (!failure_effect(e).drawn || failure_effect(e).flagged) under_failure.insert(&gauge);
        if (under_failure.count(&gauge)) {
            ++failure_plots;
            return;
        }
        reference::Renderer& ref = references[&gauge];
        gauges.insert(gauge.header()->name);
        ref.set_options(renderer.options());
        ref.plot(gauge.elements().states());
        ++plots;
        night_plots += renderer.options().night;
        (renderer.options().scale == 1.0 ? unscaled_plots : scaled_plots)++;
        const bool bilinear = weighs_bilinearly(renderer);
        bilinear_plots += bilinear;
        const std::string difference = beyond(renderer.surface(), ref.surface(), bilinear ? 1 : 0);
        for (size_t i = 0; i < ref.surface().pixels.size() && i < renderer.surface().pixels.size(); ++i)
            pixels_one_step_off += renderer.surface().pixels[i] != ref.surface().pixels[i];
        if (!difference.empty() && differing++ < 5)
            ADD_FAILURE() << gauge.header()->name << (renderer.options().night ? " by night" : " by day")
                          << " at scale " << renderer.options().scale << ", plot " << renderer.plots() << ": "
                          << difference;
    };
    Surface sheet;
    std::string error;
    ASSERT_TRUE(draw_preview_sheet(options, sheet, &error)) << error;
    EXPECT_EQ(differing, 0) << "of " << plots << " plots";
    EXPECT_GT(bilinear_plots, 50) << "plots weighing needles or smoothed art";
    std::printf("%d plots, %d of them bilinear; %zu pixels one step off the reference in some channel\n", plots,
                bilinear_plots, pixels_one_step_off);
    std::vector<GaugeData> data;
    ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, data, error)) << error;
    std::set<std::string> named;
    for (const GaugeData& g : data) named.insert(g.gauge);
    EXPECT_EQ(gauges.size(), named.size()) << "every gauge of the sheet (two modules may share a gauge name)";
    EXPECT_GT(night_plots, 8);
    EXPECT_GT(scaled_plots, 50);
    EXPECT_GT(unscaled_plots, 0);
    EXPECT_GT(failure_plots, 0) << "the sheet's failure row was not seen";
}

namespace {

// Art made to be hard on fixed-point weighing: random colours with black
// scattered through (the steepest edges there are), a transparent root so
// the surface under a needle is empty, opaque or, where a first needle's
// edge lies, partly covered; a second needle turned over the first, and a
// smoothed scaled image with opaque edges clamped. Over them all, an icon
// that puts back what lies under it, with a large and a small picture.
struct TurnedArt {
    ElementHeader root{}, smooth{}, icon{};
    NeedleElement first{}, second{};
    std::vector<ElementState> elements;
    // Two pictures for the first needle of its size, opaque in one half
    // each: the same box, other rows drawn.
    std::shared_ptr<const Bitmap> halves[2];
    explicit TurnedArt(bool with_icon) {
        std::mt19937 random(4401);
        auto art = [&](int32_t w, int32_t h, int black_in) {
            auto b = std::make_shared<Bitmap>();
            b->width = w, b->height = h;
            for (int k = 1; k < 256; ++k) b->palette[size_t(k)] = random() & 0xFFFFFF;
            for (int32_t i = 0; i < w * h; ++i)
                b->pixels.push_back(uint8_t(random() % black_in == 0 ? 0 : 1 + random() % 255));
            return b;
        };
        root.kind = smooth.kind = kElementStaticImage;
        root.image_flags = kImageTransparent;
        smooth.x = 7, smooth.y = 31;
        smooth.image_flags = kImageSmoothWhenScaled;
        first.header.kind = second.header.kind = kElementNeedle;
        first.header.x = first.header.y = 40, second.header.x = 44, second.header.y = 38;
        first.header.rotation_x = 3, first.header.rotation_y = 4, second.header.rotation_x = 20,
        second.header.rotation_y = 2;
        first.header.image_flags = kImageTransparent | kImageRestoreBackground;
        second.header.image_flags = kImageTransparent | kImageNightBright;
        icon.kind = kElementIcon;
        icon.x = 30, icon.y = 30;
        icon.image_flags = kImageTransparent | kImageRestoreBackground | kImageSmoothWhenScaled;
        ElementHeader* records[] = {&root, &smooth, &first.header, &second.header, &icon};
        const std::vector<std::shared_ptr<const Bitmap>> bitmaps[] = {
            {art(80, 80, 3)}, {art(23, 17, 1000)}, {art(34, 9, 4)}, {art(41, 5, 5)}, {art(26, 19, 4), art(7, 5, 4)}};
        elements.resize(with_icon ? 5 : 4);
        for (size_t i = 0; i < elements.size(); ++i) {
            elements[i].element = records[i];
            elements[i].parent = i ? &root : nullptr;
            elements[i].index = i, elements[i].depth = i ? 1 : 0;
            elements[i].kind = records[i]->kind;
            elements[i].bitmaps = bitmaps[i];
            elements[i].picture_count = uint32_t(bitmaps[i].size());
        }
        for (int h = 0; h < 2; ++h) {
            auto b = art(34, 9, 4);
            for (int32_t i = 0; i < b->width * b->height; ++i)
                if ((i % b->width < b->width / 2) == (h == 0)) b->pixels[size_t(i)] = 0;
            halves[h] = b;
        }
    }
    TurnedArt(const TurnedArt&) = delete;
};

// A way the turned art's elements move from plot to plot, named for the
// failure it would show.
struct Motion {
    const char* what;
    void (*move)(TurnedArt&, int plot, double angle);
};

}  // namespace

// Every angle of a turn in 7.3 degree steps, by day and by night, at three
// scales: every channel within one step of the weighing in doubles.
TEST(PixelPaths, TurnedAndSmoothedArtOverEveryKindOfPixelIsWithinOneStepOfTheReference) {
    TurnedArt fixture(false);
    std::vector<ElementState>& elements = fixture.elements;
    int plots = 0, differing = 0;
    size_t off = 0, partly_under = 0;
    for (const double scale : {1.0, 0.7, 1.6}) {
        for (const bool night : {false, true}) {
            GaugeRenderer renderer;
            reference::Renderer ref;
            renderer.set_options({scale, night});
            ref.set_options({scale, night});
            for (double angle = -180.0; angle < 180.0; angle += 7.3, ++plots) {
                elements[2].angle = angle, elements[3].angle = -1.7 * angle;
                renderer.plot(elements);
                ref.plot(elements);
                const std::string difference = beyond(renderer.surface(), ref.surface(), 1);
                if (!difference.empty() && differing++ < 5)
                    ADD_FAILURE() << "scale " << scale << (night ? " by night" : " by day") << ", needle at " << angle
                                  << " degrees: " << difference;
                for (size_t i = 0; i < ref.surface().pixels.size(); ++i) {
                    off += renderer.surface().pixels[i] != ref.surface().pixels[i];
                    const uint32_t a = alpha_of(ref.surface().pixels[i]);
                    partly_under += a > 0 && a < 255;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << plots << " plots";
    EXPECT_GT(partly_under, 1000u) << "pixels partly covered, where what lies under shows through";
    std::printf("%d plots; %zu pixels one step off the reference in some channel, %zu partly covered\n", plots, off,
                partly_under);
}

// The same art, its elements turned at different rates and its saved
// backgrounds' boxes moving, shrinking, going and coming back: each plot
// redraws only what changed, and must come out bit for bit as the host's
// own redraw of the whole surface (and within a step of the reference).
// Where an element that puts nothing back is laid again over partly
// covered pixels, what a redraw leaves out shows at once.
TEST(PixelPaths, EachPlotOfTurnedArtIsTheFullRedrawBitForBitWhateverMovesAndHowOften) {
    static const Motion motions[] = {
        {"both needles turning at every plot",
         [](TurnedArt& f, int, double a) { f.elements[2].angle = a, f.elements[3].angle = -1.7 * a; }},
        {"the second needle, which puts nothing back, turning at every fourth plot",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = a;
             if (k % 4 == 0) f.elements[3].angle = -1.7 * a;
         }},
        {"the first needle turning at every third plot, the second at every plot",
         [](TurnedArt& f, int k, double a) {
             if (k % 3 == 0) f.elements[2].angle = a;
             f.elements[3].angle = -1.7 * a;
         }},
        {"the first needle moved a pixel or two, not turned, the second turning at every other plot",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = 30.0;
             f.first.header.x = 38 + k % 5, f.first.header.y = 40 - k % 3;
             if (k % 2 == 0) f.elements[3].angle = -1.7 * a;
         }},
        {"the first needle sent off the surface at every fifth plot",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = a, f.elements[3].angle = k % 3 ? f.elements[3].angle : 0.9 * a;
             f.first.header.x = k % 5 == 4 ? 4000 : 40;
         }},
        {"the first needle putting back its background at two plots in three",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = a;
             if (k % 4 == 1) f.elements[3].angle = -1.7 * a;
             f.first.header.image_flags = kImageTransparent | (k % 3 ? uint32_t(kImageRestoreBackground) : 0u);
         }},
        {"the icon passing over the first needle, which turns at every fifth plot, the second needle away",
         [](TurnedArt& f, int k, double a) {
             if (k % 5 == 0) f.elements[2].angle = a;
             f.second.header.x = 4000;
             f.elements[4].picture = k % 7 == 3;
             f.icon.x = 4 + (k * 5) % 70, f.icon.y = 30 + (k % 3) * 6;
         }},
        {"the second needle coming over the first and going, the first turning at every third plot",
         [](TurnedArt& f, int k, double a) {
             if (k % 3 == 0) f.elements[2].angle = a;
             f.elements[3].angle = -1.7 * a;
             f.second.header.x = k % 8 < 3 ? 44 : 4000;
             f.icon.x = 4000;
         }},
        {"the first needle, the second away, given a picture of its size opaque in the other half every other plot",
         [](TurnedArt& f, int k, double a) {
             if (k % 6 == 0) f.elements[2].angle = a;
             f.elements[2].bitmaps = {f.halves[k % 2]};
             f.second.header.x = k % 9 == 8 ? 44 : 4000;
             f.icon.x = 4000;
         }},
        {"the icon over the needles moving, its picture large or small",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = a;
             if (k % 4 == 0) f.elements[3].angle = -1.7 * a;
             f.elements[4].picture = k % 3 == 2;
             f.icon.x = 22 + (k * 7) % 30, f.icon.y = 28 + (k * 3) % 11;
         }},
    };
    int plots = 0, differing = 0, partial = 0;
    for (const Motion& motion : motions) {
        const int differing_before = differing;
        for (const double scale : {1.0, 0.7, 1.6}) {
            for (const bool night : {false, true}) {
                TurnedArt fixture(true);
                GaugeRenderer renderer, whole;
                reference::Renderer ref;
                for (GaugeRenderer* r : {&renderer, &whole}) r->set_options({scale, night});
                ref.set_options({scale, night});
                int k = 0;
                for (double angle = -180.0; angle < 180.0; angle += 7.3, ++k, ++plots) {
                    motion.move(fixture, k, angle);
                    renderer.plot(fixture.elements);
                    whole.redraw_all();
                    whole.plot(fixture.elements);
                    ref.plot(fixture.elements);
                    const PixelRect redrawn = renderer.last_redrawn();
                    partial += redrawn.w * redrawn.h < renderer.surface().width * renderer.surface().height;
                    std::string difference = first_difference(renderer.surface(), whole.surface());
                    if (!difference.empty()) difference = "against the full redraw, " + difference;
                    if (difference.empty()) difference = beyond(renderer.surface(), ref.surface(), 1);
                    if (!difference.empty() && differing++ - differing_before < 2)
                        ADD_FAILURE() << motion.what << ", scale " << scale << (night ? " by night" : " by day")
                                      << ", plot " << k << ": " << difference;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << plots << " plots";
    EXPECT_GT(partial, plots / 2) << "plots that redrew less than the whole surface";
    std::printf("%d plots of %zu motions, each the full redraw, %d of them redrawing a part\n", plots,
                std::size(motions), partial);
}

namespace {

// A picture under a gauge made to be hard on it: random opaque colours.
Surface random_ground(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    Surface s;
    s.resize(w, h);
    for (uint32_t& p : s.pixels) p = opaque(random() & 0xFFFFFF);
    return s;
}

// The picture of a gauge over `ground` as a panel makes it afresh: its
// surface laid over the ground, its needles on top laid straight onto that.
Surface picture_afresh(const Surface& ground, const GaugeRenderer& r) {
    Surface s = ground;
    composite(s, r.surface(), 0, 0);
    for (const GaugeRenderer::Plan& p : r.top_plans()) {
        if (!p.draws) continue;
        const NeedleLay n = prepare_needle_lay(p, 0, 0);
        for (int32_t y = 0; y < s.height; ++y) lay_needle_row(s, n, y, 0, s.width);
    }
    return s;
}

// The same picture kept from plot to plot as a panel keeps its own: put
// right only along the rows the renderer says changed, the ground under
// them, the surface over it and the needles on top over that.
void put_right(Surface& kept, const Surface& ground, GaugeRenderer& r) {
    const RowSpans& rows = r.damaged_rows();
    std::vector<NeedleLay> lays;
    for (const GaugeRenderer::Plan& p : r.top_plans())
        if (p.draws) lays.push_back(prepare_needle_lay(p, 0, 0));
    for (int32_t y = rows.y0; y < rows.y1; ++y) {
        const int32_t x0 = std::max(rows.at(y).x0, 0), x1 = std::min(rows.at(y).x1, kept.width);
        if (x0 >= x1) continue;
        const size_t at = size_t(y) * kept.width + x0;
        std::copy_n(ground.pixels.begin() + at, x1 - x0, kept.pixels.begin() + at);
        composite_row(kept.pixels.data() + at, r.surface().pixels.data() + at, x1 - x0);
        for (const NeedleLay& n : lays) lay_needle_row(kept, n, y, x0, x1);
    }
    r.take_damage();
}

// The reference's plot of the elements with only the needles on top
// drawing (the root's picture made transparent, as it still sizes the
// surface; every other's taken away), their pictures given back after.
void plot_only_on_top(reference::Renderer& ref, std::vector<ElementState>& elements, const GaugeRenderer& r) {
    std::vector<std::vector<std::shared_ptr<const Bitmap>>> pictures(elements.size());
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i < r.top_plans().size() && r.top_plans()[i].draws) continue;
        pictures[i].swap(elements[i].bitmaps);
        if (i > 0 || pictures[i].empty() || !pictures[i][0]) continue;
        auto blank = std::make_shared<Bitmap>(*pictures[i][0]);
        std::fill(blank->pixels.begin(), blank->pixels.end(), uint8_t(0));
        blank->spans.reset();
        elements[i].bitmaps = {blank};
    }
    ref.plot(elements);
    for (size_t i = 0; i < elements.size(); ++i)
        if (!pictures[i].empty()) elements[i].bitmaps.swap(pictures[i]);
}

}  // namespace

// Needles on top: the trailing needles that put back what lay under them
// are laid straight onto the picture over the surface. The same art over a
// ground of random colours, a needle coming on top and going back into the
// surface as what is drawn after it comes and goes, at the surface's edge,
// by day and by night: the picture kept by the changed rows alone is the
// one made afresh bit for bit, and its needles on top within one step of
// the reference's drawing of them, in doubles, over the same surface laid
// on the same ground. The whole picture is within two steps of the
// reference's drawing of every element over the ground: a partly covered
// pixel of the surface is rounded there and again as it is laid, where the
// reference rounds once; a needle laid over what is drawn after it would
// be far off.
TEST(PixelPaths, NeedlesLaidOnThePictureAreItsFullRedrawAndWithinOneStepOfTheReference) {
    static const Motion motions[] = {
        {"the first needle alone on top, turning at every plot",
         [](TurnedArt& f, int, double a) {
             f.elements[2].angle = a;
             f.second.header.x = f.icon.x = 4000;
         }},
        {"the second needle, drawn after the first, coming over it and going",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = a, f.elements[3].angle = -1.7 * a;
             f.second.header.x = k % 8 < 3 ? 44 : 4000;
             f.icon.x = 4000;
         }},
        {"the icon, drawn after the needles, coming and going, the first needle turning at every other plot",
         [](TurnedArt& f, int k, double a) {
             if (k % 2 == 0) f.elements[2].angle = a;
             f.second.header.x = 4000;
             f.icon.x = k % 5 < 2 ? 30 + k % 20 : 4000;
         }},
        {"the first needle across the surface's edge and off it",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = a;
             f.first.header.x = 60 + (k * 3) % 40, f.first.header.y = k % 7 == 0 ? -10 : 70;
             f.second.header.x = f.icon.x = 4000;
         }},
        {"the first needle putting back its background at two plots in three",
         [](TurnedArt& f, int k, double a) {
             f.elements[2].angle = a;
             f.first.header.image_flags = kImageTransparent | (k % 3 ? uint32_t(kImageRestoreBackground) : 0u);
             f.second.header.x = f.icon.x = 4000;
         }},
    };
    int plots = 0, differing = 0, on_top = 0, in_surface = 0;
    for (const Motion& motion : motions) {
        const int differing_before = differing;
        for (const double scale : {1.0, 0.7, 1.6}) {
            for (const bool night : {false, true}) {
                TurnedArt fixture(true);
                GaugeRenderer renderer, whole;
                for (GaugeRenderer* r : {&renderer, &whole}) r->set_options({scale, night}), r->set_needles_on_top(true);
                int32_t w = 0, h = 0;
                surface_size(fixture.elements, scale, w, h);
                const Surface ground = random_ground(w, h, 77);
                reference::Renderer whole_ref;
                whole_ref.set_options({scale, night});
                whole_ref.set_ground(ground);
                Surface kept = ground;
                int k = 0;
                for (double angle = -180.0; angle < 180.0; angle += 7.3, ++k, ++plots) {
                    motion.move(fixture, k, angle);
                    renderer.plot(fixture.elements);
                    whole.redraw_all();
                    whole.plot(fixture.elements);
                    put_right(kept, ground, renderer);
                    Surface under = ground;
                    composite(under, renderer.surface(), 0, 0);
                    reference::Renderer ref;
                    ref.set_options({scale, night});
                    ref.set_ground(under);
                    plot_only_on_top(ref, fixture.elements, renderer);
                    whole_ref.plot(fixture.elements);
                    bool lifted = false;
                    for (const GaugeRenderer::Plan& p : renderer.top_plans()) lifted = lifted || p.draws;
                    (lifted ? on_top : in_surface)++;
                    std::string difference = first_difference(kept, picture_afresh(ground, whole));
                    if (!difference.empty()) difference = "against the full redraw, " + difference;
                    if (difference.empty()) difference = beyond(kept, ref.surface(), 1);
                    if (difference.empty()) difference = beyond(kept, whole_ref.surface(), 2);
                    if (!difference.empty() && differing++ - differing_before < 2)
                        ADD_FAILURE() << motion.what << ", scale " << scale << (night ? " by night" : " by day")
                                      << ", plot " << k << (lifted ? " (a needle on top)" : "") << ": " << difference;
                }
            }
        }
    }
    EXPECT_EQ(differing, 0) << "of " << plots << " plots";
    EXPECT_GT(on_top, plots / 3) << "plots with a needle laid on the picture";
    EXPECT_GT(in_surface, plots / 10) << "plots with every needle in the surface";
    std::printf("%d plots, %d of them with a needle on top, %d with none\n", plots, on_top, in_surface);
}

TEST(PixelPaths, CompositingMatchesTheReferenceForEveryAlphaOverEveryBackground) {
    // Source: every alpha against 256 backgrounds in a row each, with
    // premultiplied channels at and below the alpha and a few above it
    // (a surface is module-drawn data only through the host, but clamping
    // must still agree).
    Surface src, dst;
    src.resize(256, 256);
    dst.resize(256, 256);
    std::mt19937 random(610);
    for (uint32_t a = 0; a < 256; ++a) {
        for (uint32_t d = 0; d < 256; ++d) {
            const uint32_t top = d % 17 == 0 ? 255 : a;
            const uint32_t r = random() % (top + 1), g = random() % (top + 1), b = d % 5 == 0 ? top : 0;
            src.at(int32_t(d), int32_t(a)) = (a << 24) | rgb_of(r, g, b);
            dst.at(int32_t(d), int32_t(a)) = ((d == 7 ? 0 : d) << 24) | rgb_of(d, 255 - d, (d * 37) & 0xFF);
        }
    }
    for (const auto& [x, y] : {std::pair{0, 0}, {-3, 5}, {100, -40}, {250, 250}}) {
        Surface got = dst, want = dst;
        composite(got, src, x, y);
        reference::composite(want, src, x, y);
        EXPECT_EQ(first_difference(got, want), "") << "source at (" << x << ", " << y << ")";
    }
}

// A string's picture by night: every channel of every pixel is its value
// times the night level rounded as the reference renderer rounds it, in
// doubles, for every value a channel can hold (some of whose products are
// a half in exact numbers and fall either side of it in doubles), at every
// column of a row drawn four pixels a step and the rest one at a time.
TEST(PixelPaths, ATextPictureByNightIsEachChannelTimesTheLevelRoundedAsTheReference) {
    auto text = std::make_shared<TextPicture>();
    text->picture.resize(263, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 263; ++x) {
            const uint32_t v = uint32_t(x + 85 * y) & 0xFF;
            text->picture.at(x, y) = rgb_of(v, 255 - v, (v * 7) & 0xFF);
        }
    GaugeRenderer::Plan plan;
    plan.draws = true, plan.text = text, plan.level = kNightLevel, plan.text_x = 2, plan.text_y = 1;
    Surface got;
    got.resize(270, 5, 0x12345678u);
    RowSpans clip;
    clip.reset(5);
    const PixelRect box{2, 1, 263, 3};
    clip.add(box);
    std::vector<RowInk> ink(5);
    blit_text(got, plan, box, clip, ink.data());
    auto dimmed = [](uint32_t c) { return uint32_t(std::clamp(std::lround(double(c) * kNightLevel), 0l, 255l)); };
    int wrong = 0;
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 270; ++x) {
            uint32_t want = 0x12345678u;
            if (box.contains(x, y)) {
                const uint32_t c = text->picture.at(x - 2, y - 1);
                want = 0xFF000000u | rgb_of(dimmed(red_of(c)), dimmed(green_of(c)), dimmed(blue_of(c)));
            }
            if (got.at(x, y) != want && wrong++ < 5)
                ADD_FAILURE() << "(" << x << ", " << y << "): " << std::hex << got.at(x, y) << ", the reference's "
                              << want;
        }
    EXPECT_EQ(wrong, 0);
}

// A bitmap's opaque spans are its runs of pixels whose palette colour is not
// black, whatever the index: '.' index 0 and ':' index 7 are black, '#' and
// '+' are not.
TEST(BitmapSpans, EachRowsRunsOfPixelsWhoseColourIsNotBlack) {
    const char* const rows[] = {"......", "######", "#.:+.#", ":++:#+", "..#..."};
    const char* const runs[] = {"", "0-6", "0-1 3-4 5-6", "1-3 4-6", "2-3"};
    Bitmap b;
    b.width = 6;
    b.height = int32_t(std::size(rows));
    b.palette[1] = 0x102030;
    b.palette[9] = 0x000001;
    for (const char* row : rows)
        for (const char* c = row; *c; ++c) b.pixels.push_back(*c == '#' ? 1 : *c == '+' ? 9 : *c == ':' ? 7 : 0);
    const BitmapSpans& spans = bitmap_spans(b);
    EXPECT_EQ(&bitmap_spans(b), &spans) << "made once and kept with the bitmap";
    uint64_t opaque = 0;
    for (int32_t y = 0; y < b.height; ++y) {
        std::string got;
        for (const BitmapSpans::Run* r = spans.begin(y); r != spans.end(y); ++r) {
            if (!got.empty()) got += ' ';
            got += std::to_string(r->x0);
            got += '-';
            got += std::to_string(r->x1);
            opaque += uint64_t(r->x1 - r->x0);
        }
        EXPECT_EQ(got, runs[y]) << "row " << y << " " << rows[y];
    }
    EXPECT_EQ(spans.opaque, opaque);
    EXPECT_EQ(std::vector<int32_t>({spans.x0, spans.y0, spans.x1, spans.y1}), std::vector<int32_t>({0, 1, 6, 5}))
        << "the box holding every run";
}

TEST(TextPictures, ATextSeenBeforeIsALookUpAndTheCacheKeepsItsBound) {
    TextPictureCache cache(2);
    auto key = [](const char* text, int32_t box_w = 60) {
        TextPictureKey k;
        k.text = text;
        k.face = "Courier New";
        k.weight = 700;
        k.charset = 1;
        k.flags = 0x25;
        k.fore = 0x30FF30;
        k.back = 0x102010;
        k.digits = 3;
        k.box_w = box_w;
        k.box_h = 24;
        return k;
    };
    const auto first = cache.get(key("72"));
    ASSERT_GT(first->font_height, 0);
    EXPECT_EQ(first->picture.width, 60);
    EXPECT_EQ(cache.get(key("72")), first) << "the same text, font, box and colours";
    EXPECT_NE(cache.get(key("72", 61)), first) << "another box";
    EXPECT_EQ(cache.made(), 2u);
    cache.get(key("72"));     // now the most recently used
    cache.get(key("-40"));    // the box of 61 goes
    EXPECT_EQ(cache.size(), 2u);
    EXPECT_EQ(cache.made(), 3u);
    EXPECT_EQ(cache.get(key("72")), first);
    cache.get(key("72", 61));
    EXPECT_EQ(cache.made(), 4u) << "an evicted picture is made again";
    EXPECT_EQ(cache.size(), 2u);
    // A picture handed out outlives its eviction.
    EXPECT_EQ(first->picture.pixels.size(), 60u * 24u);
}

TEST(TextPictures, TheCacheKeepsToItsPixelAllowance) {
    // Room for two 60 x 24 pictures: a third pushes the oldest out, and a
    // box larger than the whole allowance is drawn but never kept.
    TextPictureCache cache(64, 2 * 60 * 24);
    auto key = [](const char* text, int32_t box_w) {
        TextPictureKey k;
        k.text = text;
        k.face = "Tahoma";
        k.weight = 400;
        k.box_w = box_w;
        k.box_h = 24;
        return k;
    };
    cache.get(key("1", 60));
    cache.get(key("2", 60));
    EXPECT_EQ(cache.size(), 2u);
    cache.get(key("3", 60));
    EXPECT_EQ(cache.size(), 2u);
    const auto large = cache.get(key("4", 200));
    EXPECT_EQ(large->picture.width, 200);
    EXPECT_EQ(cache.size(), 2u);
    const size_t made = cache.made();
    cache.get(key("3", 60));
    cache.get(key("2", 60));
    EXPECT_EQ(cache.made(), made) << "the two small pictures stayed";
}
