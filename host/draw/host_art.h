// What the host itself paints on a panel or a preview sheet: plain fills,
// outlines and lines, and a dial face under needle-only gauges (whose own
// backgrounds are transparent) so that a person sees where a needle points.
#pragma once

#include <stdint.h>

#include <vector>

#include "element_state.h"
#include "render.h"

namespace panelhost {

void fill_rect(Surface& dst, const PixelRect& r, uint32_t colour);
// An outline `thickness` pixels wide just inside r.
void outline_rect(Surface& dst, const PixelRect& r, uint32_t colour, int32_t thickness = 1);
// Anti-aliased line of a given width between two points (pixel coordinates,
// pixel centres at +0.5).
void draw_line(Surface& dst, double x0, double y0, double x1, double y1, double width, uint32_t colour);
void fill_circle(Surface& dst, double cx, double cy, double radius, uint32_t colour);

// Under every needle of a gauge whose surface lies at (x, y) on dst at
// `scale`: a dark disc around the needle's position reaching just past its
// table's points, a tick at each table row and a hub; clipped to the
// gauge's box. Dimmed at night like unlit panel art. Nothing for a gauge
// without needles.
void paint_dial_face(Surface& dst, const std::vector<ElementState>& elements, int32_t x, int32_t y,
                     double scale, bool night);
bool has_needle(const std::vector<ElementState>& elements);

// A colour dimmed as the night dims panel art.
uint32_t night_dim(uint32_t colour);

// The failure flag the host paints over an element whose failed part's
// action is "flag": red and white diagonal stripes in a dark edge, opaque,
// over all of r (the part of it inside `clip`); each colour times `level`
// (night dimming).
void paint_failure_flag(Surface& dst, const PixelRect& r, double level,
                        const PixelRect& clip = {0, 0, INT32_MAX, INT32_MAX});

}  // namespace panelhost
