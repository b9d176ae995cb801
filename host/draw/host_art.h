// What the host itself paints on a panel or a preview sheet: plain fills,
// outlines and lines, and a dial face under needle-only gauges (whose own
// backgrounds are transparent) so that a person sees where a needle points.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "element_state.h"
#include "gdi_text.h"
#include "render.h"

namespace panelhost {

void fill_rect(Surface& dst, const PixelRect& r, uint32_t colour);
// An outline `thickness` pixels wide just inside r.
void outline_rect(Surface& dst, const PixelRect& r, uint32_t colour, int32_t thickness = 1);
// Anti-aliased line of a given width between two points (pixel coordinates,
// pixel centres at +0.5).
void draw_line(Surface& dst, double x0, double y0, double x1, double y1, double width, uint32_t colour);
void fill_circle(Surface& dst, double cx, double cy, double radius, uint32_t colour);

// How far a needle's art reaches from its pivot (the centre of its
// rotation point's pixel), in the needle bitmap's pixels: to the farthest
// corner of a visible pixel ahead of the pivot (the tip) and behind it (the
// tail), and to the nearest point of any (where the art starts: 0 when the
// pivot lies on it). Visible: every pixel, or under the transparent image
// flag every pixel whose colour is not black. All 0, and not visible, for
// a needle without a bitmap or with nothing visible in it.
struct NeedleReach {
    double tip = 0.0, tail = 0.0, start = 0.0;
    bool visible = false;
    double farthest() const { return tip > tail ? tip : tail; }
};
NeedleReach needle_reach(const ElementState& needle);

// One numeral of a dial face: a table row's value in the dial's units,
// standing beside the row's tick, in the direction the needle points at
// that value.
struct DialNumeral {
    std::string text;
    size_t row = 0;        // the table row it marks
    double degrees = 0.0;  // direction of the row's point from the pivot (direction_degrees)
    PixelRect box;         // face pixels the text is drawn in
};

// The face under one needle, in the pixels of the gauge's surface at a
// scale: a dark disc inside a rim, a tick across each row's point (the
// first and last row's in yellow), a hub over the pivot that reaches out to
// where the needle's art starts, and numerals on a circle beside the ticks
// where the needle never passes over them: inside the ticks when there is
// room between them and the needle's tip, else outside them. Numerals that
// would crowd one another are left out (the first and last row keep
// theirs); a row with the same numeral as the row before it (a stop just
// past the last mark) gets none.
struct DialFace {
    size_t element = 0;  // the needle's element index
    double pivot_x = 0.0, pivot_y = 0.0;
    double rim_radius = 0.0;   // the rim's outer edge
    double face_radius = 0.0;  // the dark disc inside it
    double hub_radius = 0.0;
    double needle_reach = 0.0;  // the circle the needle's art sweeps (tip or tail)
    bool numerals_outside = false;  // the numerals stand outside the ticks
    struct Tick {
        double x0, y0, x1, y1;
        bool end;  // first or last row
    };
    std::vector<Tick> ticks;
    double tick_width = 0.0;
    int32_t font_height = 0;  // cell height of the numerals
    std::vector<DialNumeral> numerals;
};
// `numerals`: what the numerals count per unit of the needle's value (the
// gauge data's numerals line: 1.852 for a km/h dial on a value in knots).
// The needles a dial face is drawn under: the index of every needle
// element with a table of at least one row, in element order.
std::vector<size_t> dial_needles(const std::vector<ElementState>& elements);

std::vector<DialFace> dial_faces(const std::vector<ElementState>& elements, double scale, double numerals = 1.0);

// The numerals' style: light on dark, anti-aliased.
TextStyle dial_numeral_style(bool night);

// Under every needle of a gauge whose surface lies at (x, y) on dst at
// `scale`: its dial face (dial_faces), clipped to the gauge's box. Dimmed
// at night like unlit panel art. Nothing for a gauge without needles.
void paint_dial_face(Surface& dst, const std::vector<ElementState>& elements, int32_t x, int32_t y,
                     double scale, bool night, double numerals = 1.0);
bool has_needle(const std::vector<ElementState>& elements);

// Over every needle's pivot of a gauge whose surface lies at (x, y) on dst
// at `scale`: a small magenta cross edged in black, seen over the needle
// and over the face alike, so that a designer sees where the needle turns.
void mark_pivots(Surface& dst, const std::vector<ElementState>& elements, int32_t x, int32_t y, double scale);

// A colour dimmed as the night dims panel art.
uint32_t night_dim(uint32_t colour);

// The failure flag the host paints over an element whose failed part's
// action is "flag": red and white diagonal stripes in a dark edge, opaque,
// over all of r (the part of it inside `clip`); each colour times `level`
// (night dimming).
void paint_failure_flag(Surface& dst, const PixelRect& r, double level,
                        const PixelRect& clip = {0, 0, INT32_MAX, INT32_MAX});

}  // namespace panelhost
