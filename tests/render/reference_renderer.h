// The renderer as it was first written: every channel in double precision,
// every element drawn in full each plot. The host's renderer draws in
// integers and redraws only what changed; its pictures must stay exactly
// these, pixel for pixel, so the tests keep this one to compare against.
#pragma once

#include <vector>

#include "render.h"

namespace reference {

using panelhost::ElementState;
using panelhost::PixelRect;
using panelhost::RenderOptions;
using panelhost::Surface;

// Source over, premultiplied, channel by channel in doubles.
void composite(Surface& dst, const Surface& src, int32_t x, int32_t y);

class Renderer {
public:
    void set_options(const RenderOptions& options);
    // What the gauge is drawn over, of its surface's size: its picture on
    // a panel, each element laid over what lies under it there in doubles
    // (by default nothing, alpha 0). A new ground starts it afresh.
    void set_ground(const Surface& ground);
    // element_list_plot: saved backgrounds back (topmost first), then every
    // element drawn in list order.
    void plot(const std::vector<ElementState>& elements);
    const Surface& surface() const { return surface_; }

private:
    struct Saved {
        PixelRect rect;
        std::vector<uint32_t> pixels;
    };
    void prepare(const std::vector<ElementState>& elements);

    RenderOptions options_;
    bool fresh_ = true;
    Surface surface_, ground_;
    std::vector<Saved> saved_;
};

}  // namespace reference
