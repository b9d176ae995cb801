// The pixels a panel frame has to write, each once, for the benchmark's
// limit: every visible panel pixel is owned by the topmost element that
// draws something there (a transparent pixel of its art draws nothing),
// or by the panel's own art. A full redraw writes every visible pixel; a
// frame after another writes the pixels whose owner's drawing changed or
// whose owner is another than before.
#pragma once

#include <stdint.h>

#include <vector>

#include "panel_layout.h"
#include "render.h"

// Pixels by the loop that makes them.
struct PixelCounts {
    double whole = 0;     // palette blits of static images and icons, and text pictures
    double bilinear = 0;  // turned needles, smoothed scaled art
    double copy = 0;      // the panel's art (colour, labels, dial faces), failure flags, window frames
    PixelCounts& operator+=(const PixelCounts& o) {
        whole += o.whole, bilinear += o.bilinear, copy += o.copy;
        return *this;
    }
    PixelCounts& operator/=(double n) {
        whole /= n, bilinear /= n, copy /= n;
        return *this;
    }
};

class VisiblePixels {
public:
    // Who owns each pixel of the panel as its renderers last planned it.
    void take(const panelhost::Panel& panel);
    // Every visible pixel once.
    PixelCounts all() const;
    // The pixels whose owner, or its drawing, changed since `before`.
    PixelCounts since(const VisiblePixels& before) const;

private:
    struct Owner {
        size_t gauge = 0, element = 0;
        panelhost::GaugeRenderer::Plan plan;
        bool chrome = false;  // a window's frame, title bar and inside
    };
    enum Loop { kCopy, kWhole, kBilinear };
    Loop loop_of(uint32_t id) const;
    int32_t width_ = 0, height_ = 0;
    std::vector<uint32_t> owner_;  // 0: the panel's art; else 1 + index in owners_
    std::vector<Owner> owners_;
};
