// Drawing a gauge: the host's answer to element_list_generate and
// element_list_plot. Each gauge draws into a surface the host owns, sized
// from its root static image's bitmap (times the panel scale); the panel
// then lays the gauge surfaces over its own art.
//
// Image flags, as this host reads them:
//   0x1     palette colour (0,0,0) is transparent;
//   0x2     before the element is drawn again, the host puts back what lay
//           under its previous footprint (saved when it was drawn);
//   0x4     full brightness at night; everything else is dimmed;
//   0x4000  smooth when scaled: a gauge drawn at another size than its
//           bitmaps resamples the element bilinearly instead of repeating
//           whole pixels. Needles are always resampled bilinearly, since they
//           turn.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "element_state.h"
#include "gauge_instance.h"
#include "surface.h"
#include "text_cache.h"

namespace panelhost {

// What night does to an element without the full-brightness flag: each
// colour component is multiplied by this.
constexpr double kNightLevel = 0.35;

struct RenderOptions {
    double scale = 1.0;  // surface pixels per gauge pixel
    bool night = false;
    bool operator==(const RenderOptions&) const = default;
};

// Where a gauge's elements sit: the root at the surface origin, every other
// element at its position on its parent, added up through the tree. The
// root's own position places the whole gauge on the panel (panel_layout).
struct ElementOrigin {
    int32_t x = 0, y = 0;
};
std::vector<ElementOrigin> element_origins(const std::vector<ElementState>& elements);
// The same into `origins`, which keeps its memory (a plot's).
void element_origins(const std::vector<ElementState>& elements, std::vector<ElementOrigin>& origins);

// Size of the surface for a gauge at a scale: the root bitmap's size times
// the scale, rounded; 0 x 0 without a loaded root bitmap.
void surface_size(const std::vector<ElementState>& elements, double scale, int32_t& w, int32_t& h);

// Set as a gauge instance's painter, it draws whenever the gauge's generate
// and draw routines call element_list_generate and element_list_plot.
class GaugeRenderer : public ElementPainter {
public:
    void generate(const GaugeInstance& gauge, uint32_t phase) override { generate(gauge.elements().states(), phase); }
    void plot(const GaugeInstance& gauge) override { plot(gauge.elements().states()); }

    // Changing the options starts the surface afresh at the next plot.
    void set_options(const RenderOptions& options);
    const RenderOptions& options() const { return options_; }

    // Needles on top: for a gauge that nothing lies over on its panel, the
    // turned needles after which nothing of the gauge draws, and that put
    // back what lay under them, are not drawn into the surface at all but
    // left to whoever lays the surface, to be laid straight onto the
    // picture over it (top_plans()): the surface holds what lies under
    // them, which is what putting their backgrounds back leaves. Changing
    // it starts the surface afresh at the next plot.
    void set_needles_on_top(bool on);
    bool needles_on_top() const { return on_top_; }

    // element_list_generate: makes each string element's picture of its
    // current text (GDI text on a DIB section), kept until the text changes.
    void generate(const std::vector<ElementState>& elements, uint32_t phase);
    // element_list_plot: puts back the saved backgrounds (last drawn first),
    // then draws the root and its children in list order, depth first.
    // Only where it can change anything: around the elements whose picture,
    // position, turn, text or flags changed since the last plot, and where
    // the last plot still changed pixels (partly transparent art laid again
    // over itself); a still gauge costs a comparison of its elements.
    void plot(const std::vector<ElementState>& elements);

    const Surface& surface() const { return surface_; }
    // One entry a surface row: the columns outside which the surface holds
    // nothing (alpha 0). A compositor reads only these.
    const std::vector<RowInk>& ink() const { return ink_; }
    // A hidden renderer (its gauge in a closed panel window) draws nothing:
    // its plots return at once, its strings are not made. The first plot
    // once it is shown again redraws the whole surface.
    void set_hidden(bool hidden);
    bool hidden() const { return hidden_; }
    // Whether a plot was skipped while hidden and none has drawn since: the
    // surface is not the gauge's current picture.
    bool behind() const { return behind_; }
    // Surface pixels an element covered when it was last drawn.
    PixelRect footprint(size_t element) const;
    // Font cell height chosen for a string element, 0 if none yet.
    int32_t font_height(size_t element) const;
    uint32_t plots() const { return plots_; }
    // Surface pixels redrawn by the last plot (empty: it drew nothing).
    PixelRect last_redrawn() const { return redrawn_; }
    // The surface pixels that changed since the last call (a rectangle
    // around them), for whoever lays the surface on a panel.
    PixelRect take_damage();
    // The same pixels row by row (one run of columns a row), until the next
    // take_damage(): a compositor lays only these.
    const RowSpans& damaged_rows() const { return damage_rows_; }
    // Forget the surface's picture and every saved background (the
    // surface keeps its size and memory, all alpha 0, until the next plot).
    void reset();
    // The next plot redraws the whole surface over what it holds (its saved
    // backgrounds put back, every element drawn), as the first plot after a
    // change of the gauge's size does.
    void redraw_all() {
        pending_.add({0, 0, surface_.width, surface_.height});
        settled_ = false;
    }

    // What drawing one element takes, all but the surface under it; an
    // element is redrawn when its plan differs from the last plot's.
    struct Plan {
        bool draws = false;
        uint32_t kind = 0;
        std::shared_ptr<const Bitmap> bitmap;  // static image, icon, needle
        std::shared_ptr<const TextPicture> text;
        double inverse[6] = {};  // surface pixel centre -> bitmap point (u: 0..2, v: 3..5)
        double level = 1.0;      // night dimming
        bool transparent = false, bilinear = false, restore = false;
        bool flagged = false;  // a failure flag painted over it
        int32_t text_x = 0, text_y = 0;  // where the string's picture lies
        PixelRect bounds;                // surface pixels it may touch
        bool same_drawing(const Plan& other) const;
        // Of a turned needle (transparent art sampled bilinearly): each
        // bounds row's sampled columns, worked out the first time they are
        // asked for (sampled_rows()) and carried to the next plot's plan
        // while the drawing stays the same. A plot asks for them several
        // times (its region, the saved background, the blit).
        mutable std::vector<RowInk> sampled;
        mutable bool sampled_ready = false;
    };
    // Each element's drawing as the last plot planned it into the surface
    // (a needle on top draws nothing there).
    const std::vector<Plan>& plans() const { return plans_; }
    // Each element's drawing as the last plot left it to be laid over the
    // surface (needles on top; the others draw nothing here); empty when
    // none is. Its changes are in the damage: the rows a needle on top
    // covered and covers.
    const std::vector<Plan>& top_plans() const { return top_; }

private:
    // What lay under an element that puts it back: its box, and either all
    // of it or, for an element alone in its box, the runs of columns a row
    // it may draw in (`kept`, surface columns, one a row of the box): the
    // rest of the box holds what lies under it on the surface itself, and
    // is copied only once another element reaches the box.
    struct Saved {
        PixelRect rect;
        std::vector<uint32_t> pixels;
        bool whole = true;
        std::vector<RowInk> kept;
        RowInk row(int32_t y) const { return whole ? RowInk{rect.x, rect.x + rect.w} : kept[size_t(y - rect.y)]; }
    };
    void prepare(const std::vector<ElementState>& elements);
    std::shared_ptr<const TextPicture> string_picture(const ElementState& e, size_t index);
    void make_plan(const ElementState& e, size_t index, const ElementOrigin& origin, Plan& plan);
    void keep_before(const RowSpans& region);
    void restore_saved(const RowSpans& region);
    bool alone_in_its_box(size_t index) const;
    void save_under(size_t index, const RowSpans& region, RowSpans& changed);
    void keep_rows(Saved& s, int32_t y, int32_t x0, int32_t x1);
    void draw(const Plan& plan, const RowSpans& region, const PixelRect& box);
    void changed_since(const RowSpans& region, RowSpans& changed) const;
    size_t only_change() const;
    bool redraw_one(size_t j);
    void lift_needles_on_top();

    void clear_ink();

    RenderOptions options_;
    bool fresh_ = true;
    bool hidden_ = false, behind_ = false;
    Surface surface_;
    std::vector<RowInk> ink_;  // one a surface row
    std::vector<Plan> plans_;
    std::vector<Saved> saved_;
    struct StringSlot {
        TextPictureKey key;
        std::shared_ptr<const TextPicture> picture;
    };
    std::vector<StringSlot> strings_;
    std::vector<Plan> next_;  // this plot's plans, while it runs
    bool on_top_ = false;
    std::vector<Plan> top_;  // needles on top, as the last plot left them
    std::vector<ElementOrigin> origins_;  // this plot's element positions
    std::vector<uint8_t> redrawn_elements_;  // this plot's: whether each element's drawing changed
    TextPictureCache text_cache_;
    std::vector<int32_t> blit_column_, blit_start_;  // a whole-pixel blit's column tables
    RowSpans pending_;  // pixels the last plot changed: not known to be settled
    RowSpans region_, changed_, drawn_;  // a plot's: where it redraws, saved backgrounds changed, pixels changed
    PixelRect damage_;
    RowSpans damage_rows_;
    // The pixels a plot changed, and the rectangle around them.
    void add_damage(const RowSpans& drawn, const PixelRect& bounds);
    PixelRect redrawn_;
    std::vector<uint32_t> before_;  // the redrawn region as it was, its rows' runs one after another
    bool compare_ = true;           // the next plot compares what it redraws with what was there
    // Whether every pixel outside the pending ones is the plans' full
    // redraw: false from a fresh surface or redraw_all() until a plot has
    // redrawn all that is pending the full way.
    bool settled_ = false;
    uint32_t plots_ = 0;
};

}  // namespace panelhost
