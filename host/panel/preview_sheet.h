// The preview sheet: one picture of every gauge in its characteristic
// states, each labelled with module, gauge name and state, by day and by
// night, so that a person sees at a glance that every gauge works.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "render.h"

namespace panelhost {

struct SheetOptions {
    std::string module_dir;  // empty: default_module_dir()
    bool overlay = false;    // outline every child click box, print help identifiers
    bool cells = false;      // list where every gauge's picture lies on the sheet
    // A folder for each needle gauge's face and its text, as a designer
    // draws it (needle_faces.h); empty: none.
    std::string faces;
    // Called after every plot of every gauge the sheet drives, settling
    // frames included, with the gauge and its renderer: every picture the
    // sheet's gauges draw, not only the ones placed on the sheet.
    std::function<void(const GaugeInstance&, const GaugeRenderer&)> after_plot;
};

// One gauge's picture on the sheet: the module, the state it shows, by day
// or by night, and where on the sheet it lies.
struct SheetCell {
    std::string module, state;
    bool night = false;
    bool failure = false;  // in the failures' row: a failure key failed
    PixelRect picture;
};

// Draws the sheet of the gauges the modules folder's gauge data names
// (gauge_data.h), in their order: a row of every gauge's states, each gauge
// by night, and each gauge with each failure key it declares failed. No
// sheet (an empty surface) and false with *error if the data cannot be
// read. A gauge that cannot be loaded or driven gets a row that
// says so, and the others are still drawn; false then, with *error naming
// the module and defect of each failed gauge, one a line. `cells`, if
// given, gets every picture drawn, in drawing order; `faces` the face
// pictures written, if options.faces asks for them.
bool draw_preview_sheet(const SheetOptions& options, Surface& sheet, std::string* error,
                        std::vector<SheetCell>* cells = nullptr, std::vector<std::string>* faces = nullptr);

// The sheet as a PNG file; prints the path written, and with the cells
// option a line per picture first: "cell <x> <y> <width> <height>
// <module> day|night|failure: <state>"; with faces a line per face
// written: "needle face: <picture> and its text". Exit status: 0, or 1
// with the reasons on err (the sheet is still written when gauges failed,
// not when the gauge data could not be read).
int write_preview_sheet(const std::string& path, const SheetOptions& options, std::ostream& out,
                        std::ostream& err);

}  // namespace panelhost
