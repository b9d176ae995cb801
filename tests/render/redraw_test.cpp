// Redrawing only what changed: the example panel run through a few hundred
// frames of moving needles, changing LCD text, clicked switches, night and
// day and still stretches, every gauge's surface compared after every plot
// with the host's own full redraw (bit for bit) and the reference
// renderer's (within one step a channel: it weighs needles in doubles), and
// the panel's kept picture with one composed afresh.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "panel_layout.h"
#include "picture_difference.h"
#include "reference_renderer.h"
#include "render.h"
#include "sim_model.h"

using namespace panelhost;
using picture::beyond;
using picture::first_difference;

namespace {

// Empty if every pixel a renderer's surface holds (alpha above 0) lies in
// the columns its ink gives for the row, which are all a compositor reads.
std::string outside_ink(const GaugeRenderer& r) {
    const Surface& s = r.surface();
    if (r.ink().size() != size_t(s.height)) return "ink for " + std::to_string(r.ink().size()) + " rows of " + std::to_string(s.height);
    for (int32_t y = 0; y < s.height; ++y)
        for (int32_t x = 0; x < s.width; ++x)
            if (alpha_of(s.at(x, y)) && (x < r.ink()[size_t(y)].x0 || x >= r.ink()[size_t(y)].x1))
                return "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") lies outside its row's ink";
    return {};
}

// The pixels of `rect` of a picture (a gauge's place on its panel).
Surface crop(const Surface& picture, const PixelRect& rect) {
    Surface s;
    s.resize(rect.w, rect.h, 0);
    for (int32_t y = 0; y < rect.h; ++y)
        for (int32_t x = 0; x < rect.w; ++x)
            if (picture.contains(rect.x + x, rect.y + y)) s.at(x, y) = picture.at(rect.x + x, rect.y + y);
    return s;
}

// What a frame of the run does before the panel's frame.
struct Step {
    int from, to;  // frames [from, to)
    const char* what;
    void (*act)(Panel&, int frame);
};

// The centre of a gauge's first child click box, in panel pixels.
void click_first_box(Panel& p, const std::string& module) {
    for (const PanelGauge& g : p.gauges()) {
        if (g.entry.module != module) continue;
        for (const MouseRect& r : g.gauge->mouse().rows) {
            if (r.kind != kMouseChild) continue;
            p.click(g.rect.x + int32_t((r.x + r.width / 2) * g.scale), g.rect.y + int32_t((r.y + r.height / 2) * g.scale));
            return;
        }
    }
    ADD_FAILURE() << module << " has no click box";
}

// The example panel, every gauge loaded; null, with the reason reported.
std::unique_ptr<Panel> example_panel() {
    PanelLayout layout;
    std::string error;
    if (!read_panel_layout(std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel", {GAUGE_MODULE_DIR}, layout,
                           error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    if (!panel) ADD_FAILURE() << error;
    return panel;
}

const Step kRun[] = {
    {0, 30, "still", nullptr},
    {30, 90, "airspeed needle moving", [](Panel& p, int f) { p.model().set_double(kVarAirspeedKnots, (f - 30) * 1.7); }},
    {60, 120, "LCD text changing every frame",
     [](Panel& p, int f) { p.model().set_double(kVarOutsideAirTemperature, ((f % 23) - 9) / 256.0); }},
    {90, 130, "head temperature needle moving",
     [](Panel& p, int f) { p.model().set_double(kVarHeadTemperature, (f - 90) * 13.0); }},
    {130, 140, "still", nullptr},
    {140, 141, "both needles sent far from a still panel", [](Panel& p, int) {
         p.model().set_double(kVarAirspeedKnots, 20.0);
         p.model().set_double(kVarHeadTemperature, 560.0);
     }},
    {100, 101, "window 40 opened by the hotspot", [](Panel& p, int) { click_first_box(p, "window_hotspot.dll"); }},
    {150, 151, "magneto clicked", [](Panel& p, int) { click_first_box(p, "ignition_port.gau"); }},
    {155, 156, "fuel selector clicked in window 40", [](Panel& p, int) { click_first_box(p, "tank_valve.gau"); }},
    {170, 171, "window 40 closed by the hotspot", [](Panel& p, int) { click_first_box(p, "window_hotspot.dll"); }},
    {160, 161, "night", [](Panel& p, int) { p.set_night(true); }},
    {165, 200, "both needles and the LCD by night", [](Panel& p, int f) {
         p.model().set_double(kVarAirspeedKnots, 90 - (f - 165) * 2.0);
         p.model().set_double(kVarHeadTemperature, 500 - (f - 165) * 9.0);
         p.model().set_double(kVarUnitsOfMeasure, (f / 7) % 2);
     }},
    {200, 220, "still by night", nullptr},
    {220, 221, "key clicked by night", [](Panel& p, int) { click_first_box(p, "mainpower_key.gau"); }},
    {230, 231, "day", [](Panel& p, int) { p.set_night(false); }},
    {231, 260, "switches clicked every few frames", [](Panel& p, int f) {
         if (f % 4 == 0) click_first_box(p, f % 8 ? "ignition_starboard.gau" : "tank_valve.gau");
         p.model().set_double(kVarOutsideAirTemperature, ((f % 5) * 11.0) / 256.0);
     }},
    {260, 300, "still", nullptr},
};

}  // namespace

TEST(Redraw, EveryFrameOfAMixedRunIsTheFullRedrawBitForBitAndStillFramesRedrawNothing) {
    std::unique_ptr<Panel> panel = example_panel();
    ASSERT_TRUE(panel);
    const std::vector<PanelGauge>& gauges = panel->gauges();
    std::vector<reference::Renderer> references(gauges.size());
    std::vector<GaugeRenderer> whole(gauges.size());
    std::vector<uint32_t> reference_plots(gauges.size(), 0);
    int differing = 0, still_frames_checked = 0, window_frames = 0, on_top_frames = 0;
    for (int frame = 0; frame < 300; ++frame) {
        std::string doing = "still";
        for (const Step& s : kRun) {
            if (frame < s.from || frame >= s.to || !s.act) continue;
            s.act(*panel, frame);
            doing = s.what;
        }
        ASSERT_TRUE(panel->frame().ok) << "frame " << frame;
        for (size_t k = 0; k < gauges.size(); ++k) {
            const GaugeRenderer& fast = *gauges[k].renderer;
            references[k].set_options(fast.options());
            // A main-panel gauge's reference is its picture on the panel's
            // art, each element laid over what lies under it there.
            if (gauges[k].entry.window < 0) references[k].set_ground(crop(panel->art(panel->night()), gauges[k].rect));
            whole[k].set_options(fast.options());
            whole[k].set_needles_on_top(fast.needles_on_top());
            for (; reference_plots[k] < fast.plots(); ++reference_plots[k]) {
                references[k].plot(gauges[k].gauge->elements().states());
                whole[k].redraw_all();
                whole[k].plot(gauges[k].gauge->elements().states());
            }
            std::string difference = first_difference(fast.surface(), whole[k].surface());
            if (!difference.empty()) difference = "against the full redraw, " + difference;
            if (difference.empty() && gauges[k].entry.window >= 0)
                difference = beyond(fast.surface(), references[k].surface(), 1);
            if (difference.empty()) difference = outside_ink(fast);
            if (!difference.empty() && differing++ < 6)
                ADD_FAILURE() << "frame " << frame << " (" << doing << "), " << gauges[k].entry.module << ": "
                              << difference;
        }
        window_frames += panel->window_open(0);
        const PanelView view{panel->night(), false};
        Surface full;
        panel->render(full, view);
        const Surface& kept = panel->picture(view);
        const std::string difference = first_difference(kept, full);
        if (!difference.empty() && differing++ < 6)
            ADD_FAILURE() << "frame " << frame << " (" << doing << "), the panel's kept picture: " << difference;
        // Each main-panel gauge's place on the picture, its needles laid
        // straight onto it, against the reference's picture of it on the art.
        for (size_t k = 0; k < gauges.size(); ++k) {
            if (gauges[k].entry.window >= 0 || !gauges[k].renderer) continue;
            on_top_frames += gauges[k].renderer->needles_on_top();
            const std::string off = beyond(crop(kept, gauges[k].rect), references[k].surface(), 1);
            if (!off.empty() && differing++ < 6)
                ADD_FAILURE() << "frame " << frame << " (" << doing << "), " << gauges[k].entry.module
                              << " on the panel, against the reference: " << off;
        }
        // Two frames into a still stretch nothing is drawn at all.
        const bool still = (frame >= 2 && frame < 30) || (frame >= 132 && frame < 140) || (frame >= 202 && frame < 220) ||
                           frame >= 262;
        for (size_t k = 0; still && k < gauges.size(); ++k, ++still_frames_checked)
            EXPECT_TRUE(gauges[k].renderer->last_redrawn().empty())
                << "frame " << frame << ": " << gauges[k].entry.module << " redrew pixels on a still panel";
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(still_frames_checked, 0);
    EXPECT_EQ(window_frames, 70) << "window 40 was open for the frames between the hotspot's two clicks";
    EXPECT_GT(on_top_frames, 0) << "no gauge laid its needles straight onto the picture";
}

// A gauge laid over part of a dial: the dial's needle lies under it, so it
// is drawn into the dial's surface, not laid on top of the picture. Every
// frame of the needle sweeping under the LCD, its text changing, is the
// full redraw bit for bit and the reference's panel, each gauge drawn in
// doubles over the picture under it, within two steps (a partly covered
// surface pixel is rounded in the surface and again as it is laid); a
// needle laid over the LCD would be far off.
TEST(Redraw, ANeedleUnderAGaugeLaidAfterItStaysUnderIt) {
    PanelLayout layout;
    std::string error;
    const std::string text = "panel 560 420 colour 3C4650\n"
                             "gauge speed_dial.gau \"speed_dial.kmh\" at 20 20\n"
                             "gauge airtemp_lcd.gau \"SDK.Temperature\" at 130 150\n";
    ASSERT_TRUE(parse_panel_layout(text, "overlap.panel", {GAUGE_MODULE_DIR}, layout, error)) << error;
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    ASSERT_TRUE(panel) << error;
    const std::vector<PanelGauge>& gauges = panel->gauges();
    ASSERT_EQ(gauges.size(), 2u);
    ASSERT_FALSE(intersection(gauges[0].rect, gauges[1].rect).empty());
    std::vector<reference::Renderer> references(gauges.size());
    int differing = 0;
    for (int frame = 0; frame < 60; ++frame) {
        panel->model().set_double(kVarAirspeedKnots, 10.0 + frame * 2.5);
        panel->model().set_double(kVarOutsideAirTemperature, ((frame % 11) - 4) / 256.0);
        ASSERT_TRUE(panel->frame().ok) << "frame " << frame;
        const PanelView view{};
        Surface full;
        panel->render(full, view);
        const Surface& kept = panel->picture(view);
        std::string difference = first_difference(kept, full);
        if (!difference.empty()) difference = "against the full redraw, " + difference;
        Surface want = panel->art(false);
        for (size_t k = 0; k < gauges.size(); ++k) {
            const PixelRect& r = gauges[k].rect;
            references[k].set_options(gauges[k].renderer->options());
            references[k].set_ground(crop(want, r));
            references[k].plot(gauges[k].gauge->elements().states());
            const Surface& drawn = references[k].surface();
            for (int32_t y = 0; y < r.h; ++y)
                for (int32_t x = 0; x < r.w; ++x)
                    if (want.contains(r.x + x, r.y + y)) want.at(r.x + x, r.y + y) = drawn.at(x, y);
        }
        if (difference.empty()) difference = beyond(kept, want, 2);
        if (!difference.empty() && differing++ < 4) ADD_FAILURE() << "frame " << frame << ": " << difference;
    }
    EXPECT_EQ(differing, 0);
}

// Failures change what is drawn without a module call doing it: a needle
// blanked or back, a flag over the LCD, a switch held. Every frame of a run
// that sets and puts right each failure key the panel's gauges list, with
// the needles moving, is compared per gauge with a renderer of its own that
// redraws the whole surface at every plot.
TEST(Redraw, FailuresSetAndPutRightAreTheFullRedrawBitForBit) {
    std::unique_ptr<Panel> panel = example_panel();
    ASSERT_TRUE(panel);
    const std::vector<PanelGauge>& gauges = panel->gauges();
    std::vector<GaugeRenderer> whole(gauges.size());
    const uint32_t keys[] = {1, 2, 3, 6};
    int differing = 0;
    for (int frame = 0; frame < 120; ++frame) {
        // Each key on for ten frames, then off, one after another; then all at once.
        const int phase = frame / 10;
        for (size_t i = 0; i < std::size(keys); ++i)
            panel->model().set_failed(keys[i], phase == int(2 * i) || phase == 9 || phase == 10);
        panel->model().set_double(kVarAirspeedKnots, 40.0 + (frame % 17) * 3.0);
        panel->model().set_double(kVarHeadTemperature, 150.0 + (frame % 13) * 20.0);
        panel->model().set_double(kVarOutsideAirTemperature, ((frame % 7) - 3) / 256.0);
        if (frame % 9 == 4) click_first_box(*panel, "ignition_port.gau");
        ASSERT_TRUE(panel->frame().ok) << "frame " << frame;
        for (size_t k = 0; k < gauges.size(); ++k) {
            const GaugeRenderer& fast = *gauges[k].renderer;
            if (fast.hidden()) continue;  // in closed window 40: drawn when it opens
            whole[k].set_options(fast.options());
            whole[k].set_needles_on_top(fast.needles_on_top());
            whole[k].redraw_all();
            whole[k].plot(gauges[k].gauge->elements().states());
            const std::string difference = first_difference(fast.surface(), whole[k].surface());
            if (!difference.empty() && differing++ < 6)
                ADD_FAILURE() << "frame " << frame << " (failure phase " << phase << "), " << gauges[k].entry.module
                              << ": " << difference;
        }
    }
    EXPECT_EQ(differing, 0);
}

// A closed window's gauge keeps running (its picture follows the model)
// but draws nothing; once a click opens the window, the panel's next
// picture draws it whole, as the reference renderer draws it from its
// elements.
TEST(Redraw, AClosedWindowsGaugeRunsButDrawsNothingUntilItOpensThenInFull) {
    std::unique_ptr<Panel> panel = example_panel();
    ASSERT_TRUE(panel);
    const std::vector<PanelGauge>& gauges = panel->gauges();
    size_t k = 0;
    while (k < gauges.size() && gauges[k].entry.module != "tank_valve.gau") ++k;
    ASSERT_LT(k, gauges.size());
    const size_t window = size_t(gauges[k].entry.window);
    ASSERT_FALSE(panel->window_open(window));
    const GaugeRenderer& renderer = *gauges[k].renderer;
    auto lever = [&] {
        for (const ElementState& e : gauges[k].gauge->elements())
            if (e.kind == kElementIcon) return uint64_t(e.picture);
        return ~uint64_t(0);
    };
    std::set<uint64_t> pictures;
    for (int frame = 0; frame < 8; ++frame) {
        panel->model().set_int(kVarFuelSelector, frame % 4);
        ASSERT_TRUE(panel->frame().ok);
        pictures.insert(lever());
        EXPECT_TRUE(renderer.last_redrawn().empty()) << "frame " << frame << " drew the closed window's gauge";
    }
    EXPECT_EQ(renderer.plots(), 0u) << "plots drawn while window 40 was closed";
    EXPECT_GE(pictures.size(), 2u) << "the lever's picture did not follow the selector: its routines did not run";
    panel->model().set_int(kVarFuelSelector, 2);
    ASSERT_TRUE(panel->frame().ok);
    // Opened by the hotspot's click; the panel's picture shows it before
    // the next frame does.
    click_first_box(*panel, "window_hotspot.dll");
    ASSERT_TRUE(panel->window_open(window));
    panel->picture(PanelView{});
    EXPECT_EQ(renderer.plots(), 1u) << "the picture did not draw the window's gauge";
    reference::Renderer reference;
    reference.set_options(renderer.options());
    reference.plot(gauges[k].gauge->elements().states());
    EXPECT_EQ(renderer.last_redrawn().w, renderer.surface().width);
    EXPECT_EQ(renderer.last_redrawn().h, renderer.surface().height);
    EXPECT_EQ(beyond(renderer.surface(), reference.surface(), 1), "");
}

// A frame whose one change is a needle or the LCD's text redraws that
// element alone; a whole redraw asked for (as a window opening asks) still
// draws every pixel of the surface, however little changed.
TEST(Redraw, AWholeRedrawAskedForDrawsTheWholeSurfaceWhenOnlyANeedleOrTheTextChanged) {
    struct Case {
        const char* module;
        uint32_t variable;
        double first, second, third;
    };
    const Case cases[] = {
        {"speed_dial.gau", kVarAirspeedKnots, 40.0, 44.0, 48.0},
        {"airtemp_lcd.gau", kVarOutsideAirTemperature, 3.0 / 256, 5.0 / 256, 9.0 / 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        std::unique_ptr<Panel> panel = example_panel();
        ASSERT_TRUE(panel);
        const std::vector<PanelGauge>& gauges = panel->gauges();
        size_t k = 0;
        while (k < gauges.size() && gauges[k].entry.module != c.module) ++k;
        ASSERT_LT(k, gauges.size());
        GaugeRenderer& renderer = *gauges[k].renderer;
        // The needle drawn into the surface, as under another gauge: a
        // needle on top draws nothing there.
        renderer.set_needles_on_top(false);
        for (const double value : {c.first, c.first, c.first, c.second}) {
            panel->model().set_double(c.variable, value);
            ASSERT_TRUE(panel->frame().ok);
        }
        const PixelRect whole{0, 0, renderer.surface().width, renderer.surface().height};
        ASSERT_FALSE(whole.empty());
        EXPECT_FALSE(renderer.last_redrawn().empty());
        EXPECT_LT(renderer.last_redrawn().w * renderer.last_redrawn().h, whole.w * whole.h)
            << "a frame whose one change is small redrew the whole surface";
        renderer.redraw_all();
        panel->model().set_double(c.variable, c.third);
        ASSERT_TRUE(panel->frame().ok);
        const PixelRect r = renderer.last_redrawn();
        EXPECT_TRUE(r.x == 0 && r.y == 0 && r.w == whole.w && r.h == whole.h)
            << "redrew " << r.x << "," << r.y << " " << r.w << "x" << r.h << " of " << whole.w << "x" << whole.h;
        GaugeRenderer fresh;
        fresh.set_options(renderer.options());
        fresh.plot(gauges[k].gauge->elements().states());
        EXPECT_EQ(first_difference(renderer.surface(), fresh.surface()), "");
    }
}

// A dial's root draws nothing (its face is the host's art under it), so a
// surface drawn afresh is redrawn around the needle alone, not over the
// whole square it holds nothing in; what it shows is still the reference
// renderer's picture of the elements.
TEST(Redraw, ASurfaceDrawnAfreshIsRedrawnOnlyAroundWhatDraws) {
    std::unique_ptr<Panel> panel = example_panel();
    ASSERT_TRUE(panel);
    for (const char* module : {"speed_dial.gau", "headtemp_dial.gau"}) {
        SCOPED_TRACE(module);
        const PanelGauge* g = nullptr;
        for (const PanelGauge& candidate : panel->gauges())
            if (candidate.entry.module == module) g = &candidate;
        ASSERT_TRUE(g && g->gauge);
        ASSERT_TRUE(panel->frame().ok);
        GaugeRenderer fresh;
        fresh.set_options(g->renderer->options());
        fresh.plot(g->gauge->elements().states());
        PixelRect needle;
        for (const GaugeRenderer::Plan& p : fresh.plans())
            if (p.kind == kElementNeedle) needle = p.bounds;
        ASSERT_FALSE(needle.empty());
        const PixelRect r = fresh.last_redrawn();
        EXPECT_FALSE(r.empty());
        EXPECT_TRUE(r.x >= needle.x && r.y >= needle.y && r.x + r.w <= needle.x + needle.w &&
                    r.y + r.h <= needle.y + needle.h)
            << "redrew " << r.x << "," << r.y << " " << r.w << "x" << r.h << " of a " << fresh.surface().width << "x"
            << fresh.surface().height << " surface whose needle lies in " << needle.x << "," << needle.y << " "
            << needle.w << "x" << needle.h;
        reference::Renderer reference;
        reference.set_options(fresh.options());
        reference.plot(g->gauge->elements().states());
        EXPECT_EQ(beyond(fresh.surface(), reference.surface(), 1), "");
    }
}
