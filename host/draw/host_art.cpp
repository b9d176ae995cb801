#include "host_art.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>


namespace panelhost {

namespace {

// A channel's blend, 0 to 255, to the nearest whole number, halves away
// from zero as lround gives it: the whole part by truncation and the
// fraction left (both exact for these values). The library's lround costs
// more than the rest of a pixel's blend, and a dial face blends every
// pixel of its rings and marks.
uint32_t nearest_channel(double v) {
    const uint32_t whole = uint32_t(v);
    return whole + (v - whole >= 0.5 ? 1 : 0);
}

// Lays a colour over a pixel with a coverage between 0 and 1.
void cover(Surface& dst, int32_t x, int32_t y, uint32_t colour, double coverage) {
    if (!dst.contains(x, y) || coverage <= 0.0) return;
    coverage = std::min(coverage, 1.0);
    uint32_t& p = dst.at(x, y);
    const double keep = 1.0 - coverage;
    auto mix = [&](uint32_t s, uint32_t d) { return nearest_channel(s * coverage + d * keep); };
    p = (mix(255, alpha_of(p)) << 24) | (mix(red_of(colour), red_of(p)) << 16) |
        (mix(green_of(colour), green_of(p)) << 8) | mix(blue_of(colour), blue_of(p));
}

// The pixel range [first_index(lo), end_index(hi)) of a shape reaching
// from lo to hi, clipped to a side of `side` pixels: a shape far off the
// surface (a table point at the end of the coordinate range) costs nothing.
int32_t first_index(double lo, int32_t side) {
    if (!(lo > 0)) return 0;
    return lo >= side ? side : int32_t(std::floor(lo));
}
int32_t end_index(double hi, int32_t side) {
    if (!(hi > -1)) return 0;
    return hi >= side - 1 ? side : int32_t(std::ceil(hi)) + 1;
}

}  // namespace

uint32_t night_dim(uint32_t colour) {
    auto dim = [](uint32_t c) { return uint32_t(std::lround(c * kNightLevel)); };
    return (colour & 0xFF000000u) | rgb_of(dim(red_of(colour)), dim(green_of(colour)), dim(blue_of(colour)));
}

void paint_failure_flag(Surface& dst, const PixelRect& r, double level, const PixelRect& clip) {
    auto lit = [level](uint32_t rgb) {
        auto c = [level](uint32_t v) { return uint32_t(std::lround(v * level)); };
        return opaque(rgb_of(c(red_of(rgb)), c(green_of(rgb)), c(blue_of(rgb))));
    };
    const uint32_t red = lit(0xD02828), white = lit(0xF2F2F2), edge = lit(0x202020);
    constexpr int32_t kStripe = 6;  // pixels of each colour, along a row
    // Every pixel is a function of its place in r alone, so a flag painted
    // in parts is the flag painted whole.
    const int32_t x0 = std::max({r.x, clip.x, 0}), x1 = std::min({r.x + r.w, clip.x + clip.w, dst.width});
    const int32_t y0 = std::max({r.y, clip.y, 0}), y1 = std::min({r.y + r.h, clip.y + clip.h, dst.height});
    for (int32_t y = y0; y < y1; ++y)
        for (int32_t x = x0; x < x1; ++x) {
            const bool on_edge = x == r.x || y == r.y || x == r.x + r.w - 1 || y == r.y + r.h - 1;
            dst.at(x, y) = on_edge ? edge : ((x - r.x + y - r.y) / kStripe) % 2 ? white : red;
        }
}

void fill_rect(Surface& dst, const PixelRect& r, uint32_t colour) {
    for (int32_t y = std::max(r.y, 0); y < std::min(r.y + r.h, dst.height); ++y)
        for (int32_t x = std::max(r.x, 0); x < std::min(r.x + r.w, dst.width); ++x) dst.at(x, y) = colour;
}

void outline_rect(Surface& dst, const PixelRect& r, uint32_t colour, int32_t t) {
    fill_rect(dst, {r.x, r.y, r.w, t}, colour);
    fill_rect(dst, {r.x, r.y + r.h - t, r.w, t}, colour);
    fill_rect(dst, {r.x, r.y, t, r.h}, colour);
    fill_rect(dst, {r.x + r.w - t, r.y, t, r.h}, colour);
}

void draw_line(Surface& dst, double x0, double y0, double x1, double y1, double width, uint32_t colour) {
    const double half = width / 2;
    const int32_t lo_x = first_index(std::min(x0, x1) - half - 1, dst.width);
    const int32_t hi_x = end_index(std::max(x0, x1) + half + 1, dst.width);
    const int32_t lo_y = first_index(std::min(y0, y1) - half - 1, dst.height);
    const int32_t hi_y = end_index(std::max(y0, y1) + half + 1, dst.height);
    const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
    for (int32_t y = lo_y; y < hi_y; ++y) {
        for (int32_t x = lo_x; x < hi_x; ++x) {
            const double px = x + 0.5 - x0, py = y + 0.5 - y0;
            const double t = len2 > 0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
            const double d = std::hypot(px - t * dx, py - t * dy);
            cover(dst, x, y, colour, half + 0.5 - d);
        }
    }
}

void fill_circle(Surface& dst, double cx, double cy, double radius, uint32_t colour) {
    const int32_t x1 = end_index(cx + radius + 1, dst.width), y1 = end_index(cy + radius + 1, dst.height);
    for (int32_t y = first_index(cy - radius - 1, dst.height); y < y1; ++y)
        for (int32_t x = first_index(cx - radius - 1, dst.width); x < x1; ++x)
            cover(dst, x, y, colour, radius + 0.5 - std::hypot(x + 0.5 - cx, y + 0.5 - cy));
}

bool has_needle(const std::vector<ElementState>& elements) {
    for (const ElementState& e : elements)
        if (e.kind == kElementNeedle) return true;
    return false;
}

namespace {

constexpr uint32_t kRimColour = 0x3A3F47, kFaceColour = 0x1B1E23, kHubColour = 0x60666E;
constexpr uint32_t kTickColour = 0xD8D8D8, kEndTickColour = 0xE0B040, kNumeralColour = 0xE8E8E8;
constexpr uint32_t kPivotColour = 0xFF30D0, kPivotEdgeColour = 0x000000;

// Printed at two decimals, a whole number. Values beyond a numeral's reach
// (not finite, or of more than nine digits) are never whole.
bool prints_whole(double v) { return std::fabs(v) < 1e9 && std::llround(v * 100) % 100 == 0; }

// A row's numeral: whole numbers without decimals, others with one; empty
// for a value no numeral can show.
std::string numeral_text(double v) {
    if (!(std::fabs(v) < 1e9)) return {};
    char text[32];
    std::snprintf(text, sizeof text, prints_whole(v) ? "%.0f" : "%.1f", v);
    return std::strcmp(text, "-0") == 0 ? std::string("0") : std::string(text);
}

// A row that carries a numeral: its text, the unit direction of its point
// from the pivot and the distances of its tick's inner and outer ends.
struct Candidate {
    std::string text;
    size_t row;
    double ux, uy, degrees, inner, outer;
};

// Boxes at least `gap` pixels apart on one axis.
bool apart(const PixelRect& a, const PixelRect& b, int32_t gap) {
    return a.x >= b.x + b.w + gap || b.x >= a.x + a.w + gap || a.y >= b.y + b.h + gap || b.y >= a.y + a.h + gap;
}

// Distance from a point to the nearest point of a box (0 inside it).
double distance_to_box(double px, double py, const PixelRect& r) {
    const double dx = std::max({r.x - px, 0.0, px - (r.x + r.w)});
    const double dy = std::max({r.y - py, 0.0, py - (r.y + r.h)});
    return std::hypot(dx, dy);
}

// Whether a box keeps `clearance` pixels from a tick's stroke.
bool clear_of_tick(const PixelRect& b, const DialFace::Tick& t, double clearance) {
    const double length = std::hypot(t.x1 - t.x0, t.y1 - t.y0);
    const int steps = std::max(1, int(std::ceil(length * 2)));
    for (int k = 0; k <= steps; ++k) {
        const double f = double(k) / steps;
        if (distance_to_box(t.x0 + (t.x1 - t.x0) * f, t.y0 + (t.y1 - t.y0) * f, b) <= clearance) return false;
    }
    return true;
}

// One try at a cell height: each candidate's box centred on its row's
// direction, inside the ticks with its edge facing the tick a gap inside
// the tick's inner end, or outside them with its edge facing the pivot a
// gap beyond the tick's outer end and the needle's reach. A box is kept if
// it lies in the gauge's box (and inside, on the dark disc), clear of the
// hub, the needle's sweep and every tick, and a gap apart from every box
// kept before it; the first and last rows go first.
void try_cell(DialFace& face, const std::vector<Candidate>& candidates, int32_t cell, int32_t gap, int32_t w,
              int32_t h) {
    std::vector<std::string> texts;
    for (const Candidate& c : candidates) texts.push_back(c.text);
    const std::vector<int32_t> widths = text_widths(dial_numeral_style(false), texts, cell);
    const double swept = face.needle_reach + 1;  // a pixel more for the needle's smoothing
    auto fits = [&](const PixelRect& b) {
        if (b.x < 0 || b.y < 0 || b.x + b.w > w || b.y + b.h > h) return false;
        if (!face.numerals_outside)
            for (double cx : {double(b.x), double(b.x + b.w)})
                for (double cy : {double(b.y), double(b.y + b.h)})
                    if (std::hypot(cx - face.pivot_x, cy - face.pivot_y) > face.face_radius) return false;
        for (const DialFace::Tick& t : face.ticks)
            if (!clear_of_tick(b, t, face.tick_width / 2 + 1)) return false;
        const double from_pivot = distance_to_box(face.pivot_x, face.pivot_y, b);
        return from_pivot > face.hub_radius + gap && from_pivot > swept;
    };
    std::vector<size_t> order{0};
    if (candidates.size() > 1) order.push_back(candidates.size() - 1);
    for (size_t k = 1; k + 1 < candidates.size(); ++k) order.push_back(k);
    face.font_height = cell;
    face.numerals.clear();
    for (size_t k : order) {
        const Candidate& c = candidates[k];
        const int32_t bw = widths[k] + 2, bh = cell;  // a pixel each side for the glyphs' smoothing
        const double half = (std::fabs(c.ux) * bw + std::fabs(c.uy) * bh) / 2;
        const double along = face.numerals_outside ? std::max(c.outer, swept) + gap + half : c.inner - gap - half;
        if (along <= 0) continue;
        const double cx = face.pivot_x + c.ux * along, cy = face.pivot_y + c.uy * along;
        if (!(std::fabs(cx) < 1e6 && std::fabs(cy) < 1e6)) continue;  // nowhere near the gauge
        const PixelRect box{int32_t(std::lround(cx - bw / 2.0)), int32_t(std::lround(cy - bh / 2.0)), bw, bh};
        if (!fits(box)) continue;
        bool clear = true;
        for (const DialNumeral& n : face.numerals) clear = clear && apart(box, n.box, gap);
        if (clear) face.numerals.push_back({c.text, c.row, c.degrees, box});
    }
}

// Every numeral at the largest cell height down to three quarters of it at
// which all fit; failing that, at the largest height at which the first and
// last fit, with the rows between thinned.
void place_ring(DialFace& face, const std::vector<Candidate>& candidates, double scale, int32_t w, int32_t h) {
    const int32_t gap = std::max(2, int32_t(std::lround(3 * scale)));
    const int32_t largest = std::clamp(int32_t(std::lround(15 * scale)), 9, 20), smallest = 8;
    const size_t ends = std::min<size_t>(2, candidates.size());
    auto by_row = [&face] {
        std::sort(face.numerals.begin(), face.numerals.end(),
                  [](const DialNumeral& a, const DialNumeral& b) { return a.row < b.row; });
    };
    for (int32_t cell = largest; cell >= std::max(smallest, largest * 3 / 4); --cell) {
        try_cell(face, candidates, cell, gap, w, h);
        if (face.numerals.size() == candidates.size()) return by_row();
    }
    for (int32_t cell = largest; cell >= smallest; --cell) {
        try_cell(face, candidates, cell, gap, w, h);
        size_t placed = 0;
        for (const DialNumeral& n : face.numerals)
            placed += n.row == candidates.front().row || n.row == candidates.back().row;
        if (placed == ends) break;
    }
    by_row();
}

// The numerals inside the ticks if all of them fit there, else on the ring
// (inside or outside) that holds more of them. Outside, the dark disc and
// the rim grow to hold them.
void place_numerals(DialFace& face, const std::vector<Candidate>& candidates, double scale, int32_t w,
                    int32_t h) {
    if (candidates.empty()) return;
    face.numerals_outside = false;
    place_ring(face, candidates, scale, w, h);
    if (face.numerals.size() == candidates.size()) return;
    DialFace outside = face;
    outside.numerals_outside = true;
    place_ring(outside, candidates, scale, w, h);
    if (outside.numerals.size() <= face.numerals.size()) return;
    const double gap = std::max(2.0, std::round(3 * scale));
    for (const DialNumeral& n : outside.numerals)
        for (double cx : {double(n.box.x), double(n.box.x + n.box.w)})
            for (double cy : {double(n.box.y), double(n.box.y + n.box.h)})
                outside.face_radius =
                    std::max(outside.face_radius, std::hypot(cx - face.pivot_x, cy - face.pivot_y) + gap);
    outside.rim_radius = std::max(outside.rim_radius, outside.face_radius + 3 * scale);
    face = std::move(outside);
}

DialFace face_of(const ElementState& e, size_t index, const ElementOrigin& origin, double scale, double factor,
                 int32_t w, int32_t h) {
    const auto* needle = reinterpret_cast<const NeedleElement*>(e.element);
    DialFace face;
    face.element = index;
    // Table points are in the same coordinates as the needle's position.
    const double base_x = origin.x - e.element->x, base_y = origin.y - e.element->y;
    face.pivot_x = (origin.x + 0.5) * scale;
    face.pivot_y = (origin.y + 0.5) * scale;
    const uint32_t rows = needle->table_rows;
    double reach = 0;
    bool marks = false;  // some rows are whole numbers: only those carry numerals
    for (uint32_t r = 0; r < rows; ++r) {
        reach = std::max(reach, std::hypot((base_x + needle->table[r].x + 0.5) * scale - face.pivot_x,
                                           (base_y + needle->table[r].y + 0.5) * scale - face.pivot_y));
        marks = marks || prints_whole(needle->table[r].value * factor);
    }
    face.rim_radius = reach + 16 * scale;
    face.face_radius = reach + 13 * scale;
    // The hub reaches a pixel and a half under the needle's art where that
    // starts out from the pivot, so the needle is seen to meet it.
    const NeedleReach art = needle_reach(e);
    face.hub_radius = std::max(6.0, art.start > 0 ? art.start + 1.5 : 0.0) * scale;
    face.needle_reach = art.farthest() * scale;
    face.tick_width = std::max(1.0, 2.0 * scale);
    std::vector<Candidate> candidates;
    for (uint32_t r = 0; r < rows; ++r) {
        const double tx = (base_x + needle->table[r].x + 0.5) * scale;
        const double ty = (base_y + needle->table[r].y + 0.5) * scale;
        const double d = std::hypot(tx - face.pivot_x, ty - face.pivot_y);
        if (d <= 0) continue;
        const double ux = (tx - face.pivot_x) / d, uy = (ty - face.pivot_y) / d;
        face.ticks.push_back({tx - ux * 7 * scale, ty - uy * 7 * scale, tx + ux * 7 * scale, ty + uy * 7 * scale,
                              r == 0 || r + 1 == rows});
        const double value = needle->table[r].value * factor;
        std::string text = numeral_text(value);
        if (text.empty() || (marks && !prints_whole(value))) continue;
        if (!candidates.empty() && candidates.back().text == text) continue;
        candidates.push_back({std::move(text), r, ux, uy, direction_degrees(face.pivot_x, face.pivot_y, tx, ty),
                              d - 7 * scale, d + 7 * scale});
    }
    place_numerals(face, candidates, scale, w, h);
    return face;
}

}  // namespace

NeedleReach needle_reach(const ElementState& e) {
    NeedleReach r;
    const Bitmap* b = e.kind == kElementNeedle ? e.bitmap() : nullptr;
    if (!b || b->width <= 0 || b->height <= 0) return r;
    const bool transparent = (e.element->image_flags & kImageTransparent) != 0;
    const int32_t rx = e.element->rotation_x;
    const double px = rx + 0.5, py = e.element->rotation_y + 0.5;
    double nearest = INFINITY;
    // Along each row only a few pixels can matter: the outermost visible one
    // on either side of the pivot's column and the nearest to it.
    for (int32_t y = 0; y < b->height; ++y) {
        int32_t first = -1, last = -1, before = -1, after = -1;  // visible columns
        for (int32_t x = 0; x < b->width; ++x) {
            if (transparent && b->colour_at(x, y) == 0) continue;
            if (first < 0) first = x;
            last = x;
            if (x < rx) before = x;
            else if (after < 0) after = x;
        }
        if (first < 0) continue;
        r.visible = true;
        auto far_side = [px](int32_t x) { return std::max(std::fabs(x - px), std::fabs(x + 1 - px)); };
        const double dy_far = std::max(std::fabs(y - py), std::fabs(y + 1 - py));
        const double dy_near = std::max({y - py, 0.0, py - (y + 1)});
        if (last >= rx) r.tip = std::max(r.tip, std::hypot(far_side(last), dy_far));
        if (first < rx) r.tail = std::max(r.tail, std::hypot(far_side(first), dy_far));
        for (int32_t x : {before, after})
            if (x >= 0) nearest = std::min(nearest, std::hypot(std::max({x - px, 0.0, px - (x + 1)}), dy_near));
    }
    r.start = r.visible ? nearest : 0.0;
    return r;
}

TextStyle dial_numeral_style(bool night) {
    TextStyle s;
    s.face = "Tahoma";
    s.weight = 700;
    s.flags = 0x25;  // DT_SINGLELINE | DT_CENTER | DT_VCENTER
    s.fore = night ? night_dim(kNumeralColour) & 0xFFFFFF : kNumeralColour;
    s.back = night ? night_dim(kFaceColour) & 0xFFFFFF : kFaceColour;
    s.smooth = true;
    return s;
}

std::vector<size_t> dial_needles(const std::vector<ElementState>& elements) {
    std::vector<size_t> needles;
    for (size_t i = 0; i < elements.size(); ++i) {
        const ElementState& e = elements[i];
        if (e.kind != kElementNeedle) continue;
        const auto* needle = reinterpret_cast<const NeedleElement*>(e.element);
        if (needle->table && needle->table_rows != 0) needles.push_back(i);
    }
    return needles;
}

std::vector<DialFace> dial_faces(const std::vector<ElementState>& elements, double scale, double numerals) {
    std::vector<DialFace> faces;
    int32_t w, h;
    surface_size(elements, scale, w, h);
    if (w == 0) return faces;
    const std::vector<ElementOrigin> origins = element_origins(elements);
    for (const size_t i : dial_needles(elements))
        faces.push_back(face_of(elements[i], i, origins[i], scale, numerals, w, h));
    return faces;
}

void paint_dial_face(Surface& dst, const std::vector<ElementState>& elements, int32_t x, int32_t y,
                     double scale, bool night, double numerals) {
    int32_t w, h;
    surface_size(elements, scale, w, h);
    if (w == 0 || !has_needle(elements)) return;
    // The face is painted on its own surface the gauge's size, so it stays
    // inside the gauge's box, then laid on the panel.
    Surface face;
    face.resize(w, h, 0);
    auto c = [night](uint32_t rgb) { return night ? night_dim(opaque(rgb)) : opaque(rgb); };
    const TextStyle style = dial_numeral_style(night);
    for (const DialFace& f : dial_faces(elements, scale, numerals)) {
        fill_circle(face, f.pivot_x, f.pivot_y, f.rim_radius, c(kRimColour));
        fill_circle(face, f.pivot_x, f.pivot_y, f.face_radius, c(kFaceColour));
        for (const DialFace::Tick& t : f.ticks)
            draw_line(face, t.x0, t.y0, t.x1, t.y1, f.tick_width, c(t.end ? kEndTickColour : kTickColour));
        for (const DialNumeral& n : f.numerals) draw_label(face, n.box, n.text, style, f.font_height);
        fill_circle(face, f.pivot_x, f.pivot_y, f.hub_radius, c(kHubColour));
    }
    composite(dst, face, x, y);
}

void mark_pivots(Surface& dst, const std::vector<ElementState>& elements, int32_t x, int32_t y, double scale) {
    const std::vector<ElementOrigin> origins = element_origins(elements);
    const double arm = std::max(4.0, 7 * scale);
    for (size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].kind != kElementNeedle) continue;
        const double cx = x + (origins[i].x + 0.5) * scale, cy = y + (origins[i].y + 0.5) * scale;
        for (const auto& [width, colour] : {std::pair{3.0, kPivotEdgeColour}, std::pair{1.2, kPivotColour}}) {
            draw_line(dst, cx - arm, cy, cx + arm, cy, width, opaque(colour));
            draw_line(dst, cx, cy - arm, cx, cy + arm, width, opaque(colour));
        }
    }
}

}  // namespace panelhost
