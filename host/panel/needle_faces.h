// A needle gauge's face for the panel designer who draws it: the dial face
// the host paints under the needle, at the size the gauge's layout line
// gives it and with the pivot marked, as a picture; and beside it, as text,
// what the module's records say of the needle: its pivot, how far its art
// reaches, and the direction it points at each row of its table.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "gauge_data.h"
#include "host_art.h"

namespace panelhost {

// One row of a needle's table as a designer marks it.
struct NeedleFaceRow {
    double value = 0.0;       // in the needle's units
    double degrees = 0.0;     // the needle's direction, clockwise from straight up, continuous along the table
    int32_t x = 0, y = 0;     // the row's point, in the gauge's pixels
};

// One needle: where it turns and how far its art reaches, in the gauge's
// pixels (the needle bitmap's are the gauge's), and its table.
struct NeedleGeometry {
    int32_t pivot_x = 0, pivot_y = 0;
    NeedleReach reach;
    std::vector<NeedleFaceRow> rows;
};

struct NeedleFace {
    double scale = 1.0;  // picture pixels per gauge pixel
    Surface picture;     // transparent beyond the face
    std::vector<NeedleGeometry> needles;
};

// The face of a gauge's needles (those with a table) at `scale`, numerals
// counting `numerals` per unit of the value. False for a gauge without
// one, or too large to draw: nothing to give a designer.
bool needle_face(const std::vector<ElementState>& elements, double scale, double numerals, NeedleFace& out);

// The face's text for the designers' text, in its "Label:  what" form,
// naming the picture file; a column of the dial's numbers when `numerals`
// is not 1.
std::string needle_face_text(const NeedleFace& face, const std::string& picture, double numerals);

// The scale a gauge is drawn at by its layout line: its width over the root
// bitmap's, or 1 without a width.
double layout_scale(const GaugeData& data, const std::vector<ElementState>& elements);

// For a gauge with a needle, <folder>/<module's stem>-face.png and
// -face.txt (needle_face at layout_scale, needle_face_text); nothing for a
// gauge without. False with why if a file cannot be written; `written`
// gets the picture's path (empty for a gauge without a needle).
bool write_needle_face(const std::string& folder, const GaugeData& data, const std::vector<ElementState>& elements,
                       std::string& why, std::string* written = nullptr);

}  // namespace panelhost
