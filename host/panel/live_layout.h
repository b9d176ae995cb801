// How the live window lays itself out, as values: where the panel is shown
// and at what scale so that the window fits the screen's work area, how a
// click on the shown panel maps back to a panel pixel, and the side panel's
// lines wrapped to its width and kept above the status bar.
#pragma once

#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "surface.h"

namespace panelhost {

constexpr int32_t kLiveSideWidth = 330;    // the side panel beside the panel
constexpr int32_t kLiveStatusHeight = 24;  // the status bar under both
constexpr int32_t kLiveLeastHeight = 560;  // the side panel's height at least, where it fits

// The live window's client area: the panel shown at the top left, whole,
// scaled down (never up) where it and the side panel would not fit the
// room; the side panel to its right, the status bar along the bottom.
struct LiveGeometry {
    int32_t panel_w = 0, panel_h = 0;  // the panel's own size
    int32_t view_w = 0, view_h = 0;    // the panel as shown
    int32_t width = 0, height = 0;     // the client area

    bool scaled() const { return view_w != panel_w || view_h != panel_h; }
    int32_t side_x() const { return view_w; }
    int32_t status_y() const { return height - kLiveStatusHeight; }
    // The panel pixel shown at a client pixel: the one whose area holds the
    // client pixel's centre. Left of or above the view: -1; right of or
    // below it: past the panel's edge, so that nothing there is hit.
    int32_t panel_x(int32_t x) const { return to_panel(x, view_w, panel_w); }
    int32_t panel_y(int32_t y) const { return to_panel(y, view_h, panel_h); }

private:
    static int32_t to_panel(int32_t at, int32_t shown, int32_t size) {
        if (at < 0) return -1;
        if (at >= shown) return size + (at - shown);
        return int32_t((int64_t(2) * at + 1) * size / (int64_t(2) * shown));
    }
};

// The window for a panel of this size in a room of this size (the largest
// client area the work area holds): the panel as large as it is, or scaled
// by one factor across and down until it fits beside the side panel.
LiveGeometry fit_live_window(int32_t panel_w, int32_t panel_h, int32_t room_w, int32_t room_h);

// Shows the panel's picture in the window's pixels (`stride` pixels a row):
// copied where it is not scaled, else each shown pixel blended from the four
// panel pixels nearest its centre. Made once for a geometry.
class ScaledView {
public:
    explicit ScaledView(const LiveGeometry& g);
    void draw(const Surface& picture, uint32_t* to, int32_t stride) const;

private:
    struct Tap {
        int32_t at, next;  // the two panel pixels, the second weighed by
        uint32_t weight;   // weight / 256
    };
    LiveGeometry g_;
    std::vector<Tap> across_, down_;
};

// The width of a text in window pixels, in the side panel's font or its
// bold one.
using TextWidth = std::function<int32_t(const std::string& text, bool bold)>;

// A text broken into lines no wider than `width`: between words where it
// can, inside a word only when the word alone is wider; the spaces between
// two words on one line are kept as they are. At most `max_lines`
// lines (the rest is left off: what would not fit on the window).
std::vector<std::string> wrap_text(const std::string& text, int32_t width, size_t max_lines,
                                   const TextWidth& measure, bool bold = false);

// One entry of the side panel, before it is wrapped.
enum class SideStyle { head, text, dim, alarm, failed_head, failed_text };
struct SideEntry {
    std::string text;
    SideStyle style = SideStyle::text;
    int32_t gap = 0;  // pixels of space above it
};
// A line of the side panel as drawn: its text and where its top is.
struct SideLine {
    std::string text;
    SideStyle style;
    int32_t y;
};

int32_t side_line_height(SideStyle style);

// The side panel from `top` down: every entry wrapped to `width`, then the
// recent events, newest first, each whole, as many as end above `bottom`.
// Nothing past `bottom` is laid out.
std::vector<SideLine> lay_out_side_panel(const std::vector<SideEntry>& entries, const std::vector<std::string>& recent,
                                         int32_t width, int32_t top, int32_t bottom, const TextWidth& measure);

}  // namespace panelhost
