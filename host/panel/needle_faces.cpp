/*
 * Turns the states of a loaded gauge's elements into a picture of its dial face and a text
 * description of its needles, and writes both as files. needle_face gathers the geometry and
 * paints the picture, needle_face_text words the same NeedleFace, and write_needle_face runs the
 * two in that order at the scale from layout_scale. Geometry stays in the gauge's own pixels
 * throughout; the scale is applied only when painting and when the text quotes picture pixels.
 */
#include "needle_faces.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "module_files.h"
#include "png_file.h"

namespace panelhost {

namespace {

// The fewest digits that give the double back: a table's literal as the
// module's source writes it.
std::string shortest(double v) {
    // Whole numbers go through %.0f because %g would turn 1000 into 1e+03 at one digit; the test
    // for 0 also keeps a negative zero from printing as -0. Other values gain digits until strtod
    // returns the same double: 0.25 gives 0.2 at one digit, which differs, then 0.25 at two, which
    // stops the loop. Seventeen digits are enough for any finite double.
    char text[40];
    if (v == std::floor(v) && std::fabs(v) < 1e15) {
        std::snprintf(text, sizeof text, "%.0f", v == 0 ? 0.0 : v);
        return text;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, v);
        if (std::strtod(text, nullptr) == v) break;
    }
    return text;
}

std::string fixed(double v, int decimals = 1) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

// Pads on the right and never cuts: a string already as wide as the column comes back unchanged.
std::string padded(const std::string& s, size_t width) {
    return s + std::string(width > s.size() ? width - s.size() : 0, ' ');
}

// "102.5 pixels" in the gauge's pixels, with the picture's when it is
// drawn at another size.
std::string pixels(double gauge, double scale) {
    return fixed(gauge) + " pixels" + (scale == 1.0 ? "" : " (" + fixed(gauge * scale) + " in the picture)");
}

void append_needle(std::string& text, const NeedleGeometry& n, double scale, double numerals) {
    // Pixel n covers n to n + 1, so its centre is n + 0.5, and the half is added before scaling:
    // pivot 100 at scale 2 lies at 201.0 in the picture, not 200.5.
    const double px = n.pivot_x + 0.5, py = n.pivot_y + 0.5;
    text += "Pivot:       the centre of background pixel " + std::to_string(n.pivot_x) + ", " + std::to_string(n.pivot_y) +
            ";\n             at " + fixed(px * scale) + ", " + fixed(py * scale) + " in the picture\n";
    text += "Needle:      its tip " + pixels(n.reach.tip, scale) + " from the pivot";
    if (n.reach.tail > 0) text += ",\n             its tail " + pixels(n.reach.tail, scale) + " behind it";
    text += n.reach.start > 0 ? ";\n             its art starts " + pixels(n.reach.start, scale) +
                                    " out,\n             where the face's hub meets it\n"
                              : "; its art covers the pivot\n";
    text += "Angles:      the needle's direction at each row of its table, in degrees\n"
            "             clockwise from straight up; between two rows it points at\n"
            "             the point between their points, in step with the value.\n";
    const bool dial = numerals != 1.0;
    std::vector<std::string> values;
    // Starts at the length of the heading "value", as mark_width does at that of "dial", so that a
    // column is never narrower than its heading. All values are formatted before the heading is
    // written because the widest one sets the column.
    size_t width = 5;
    for (const NeedleFaceRow& r : n.rows) {
        values.push_back(shortest(r.value));
        width = std::max(width, values.back().size());
    }
    std::vector<std::string> marks;
    size_t mark_width = 4;
    for (const NeedleFaceRow& r : n.rows) {
        char mark[48];
        std::snprintf(mark, sizeof mark, "%.6g", r.value * numerals);
        marks.push_back(mark);
        mark_width = std::max(mark_width, marks.back().size());
    }
    text += "             " + padded("value", width + 3) + (dial ? padded("dial", mark_width + 3) : "") +
            "degrees   point\n";
    for (size_t k = 0; k < n.rows.size(); ++k) {
        const NeedleFaceRow& r = n.rows[k];
        // Right-aligned in the seven characters of the heading "degrees", so the decimal points
        // line up: "-30.0" gets two blanks in front.
        const std::string degrees = fixed(r.degrees);
        text += "             " + padded(values[k], width + 3) + (dial ? padded(marks[k], mark_width + 3) : "") +
                std::string(degrees.size() < 7 ? 7 - degrees.size() : 0, ' ') + degrees + "   " +
                std::to_string(r.x) + ", " + std::to_string(r.y) + "\n";
    }
}

}  // namespace

bool needle_face(const std::vector<ElementState>& elements, double scale, double numerals, NeedleFace& out) {
    out = {};
    out.scale = scale;
    int32_t w, h;
    surface_size(elements, scale, w, h);
    // A zero width means there is no surface to paint. out has already been reset, so the caller
    // finds no needles from an earlier call in it.
    if (w == 0) return false;
    const std::vector<ElementOrigin> origins = element_origins(elements);
    for (const size_t i : dial_needles(elements)) {
        const ElementState& e = elements[i];
        const auto* needle = reinterpret_cast<const NeedleElement*>(e.element);
        NeedleGeometry n;
        n.pivot_x = origins[i].x;
        n.pivot_y = origins[i].y;
        n.reach = needle_reach(e);
        // Table points lie in the needle's own coordinates, as its position does.
        const int32_t base_x = origins[i].x - e.element->x, base_y = origins[i].y - e.element->y;
        // The base is the pivot in gauge pixels less the needle's own position. With the pivot at
        // 110 and the element at 10 it is 100, and a table point at 25 lands on gauge pixel 125.
        for (uint32_t r = 0; r < needle->table_rows; ++r) {
            const NonlinearityRow& row = needle->table[r];
            const NeedlePlacement at{double(row.x), double(row.y), r, false};
            const double sweep = sweep_degrees(e.element->x, e.element->y, needle->table, needle->table_rows, at);
            // The sweep counts from pointing right, hence the 90 degrees to count from straight
            // up: a sweep of 0 is written as 90. The sums are made in 64 bits so that a large
            // table coordinate cannot overflow before the narrowing.
            n.rows.push_back({row.value, sweep + 90.0, int32_t(int64_t(base_x) + row.x), int32_t(int64_t(base_y) + row.y)});
        }
        out.needles.push_back(std::move(n));
    }
    if (out.needles.empty()) return false;
    out.picture.resize(w, h, 0);
    paint_dial_face(out.picture, elements, 0, 0, scale, false, numerals);
    // Comes after the face is painted, so that the crosses lie on top of it.
    mark_pivots(out.picture, elements, 0, 0, scale);
    return true;
}

std::string needle_face_text(const NeedleFace& face, const std::string& picture, double numerals) {
    std::string text = "Face:        " + picture + ", " + std::to_string(face.picture.width) + " x " +
                       std::to_string(face.picture.height) + " pixels, the gauge " +
                       (face.scale == 1.0 ? std::string("at its own size;\n")
                                          : "drawn at\n             its layout line's width (scale " +
                                                fixed(face.scale, 3) + ");\n") +
                       "             the magenta cross marks the pivot.\n";
    for (size_t k = 0; k < face.needles.size(); ++k) {
        if (face.needles.size() > 1) text += "Needle " + std::to_string(k + 1) + " of " + std::to_string(face.needles.size()) + ":\n";
        append_needle(text, face.needles[k], face.scale, numerals);
    }
    return text;
}

double layout_scale(const GaugeData& data, const std::vector<ElementState>& elements) {
    if (data.layout_width <= 0 || elements.empty() || !elements.front().bitmap()) return 1.0;
    // The first element is the root, whose bitmap width is the gauge's unscaled width: a layout
    // width of 300 over a bitmap 200 wide gives 1.5.
    const int32_t side = elements.front().bitmap()->width;
    return side > 0 ? double(data.layout_width) / side : 1.0;
}

bool write_needle_face(const std::string& folder, const GaugeData& data, const std::vector<ElementState>& elements,
                       std::string& why, std::string* written) {
    NeedleFace face;
    if (!needle_face(elements, layout_scale(data, elements), data.numerals, face)) return true;
    CreateDirectoryW(wide_path(folder).c_str(), nullptr);  // one already there is as good
    // Cut at the first dot, not the last; a name without a dot is kept whole.
    const std::string stem = data.module.substr(0, data.module.find('.'));
    const std::string base = folder + (folder.empty() || folder.back() == '/' || folder.back() == '\\' ? "" : "/") + stem;
    // Without the folder, since the text that quotes this name is written beside the picture.
    const std::string picture = stem + "-face.png";
    if (!write_aside_then_move(
            base + "-face.png", [&](const std::string& aside, std::string& w) { return write_png(aside, face.picture, &w); },
            why))
        return false;
    // The picture goes first, so a failure here leaves the new picture without its new text.
    // `written` is set only once both are in place.
    if (!write_aside_then_move(base + "-face.txt", needle_face_text(face, picture, data.numerals), why)) return false;
    if (written) *written = base + "-face.png";
    return true;
}

}  // namespace panelhost
