// What the host keeps for each element of an installed gauge: the bitmaps it
// loaded, the failure records it read, and the state each update leaves
// behind (icon picture, needle value and angle, string text, the failure in
// force). Also the pure
// needle arithmetic, usable on its own.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "bitmap.h"
#include "gauge_records.h"
#include "module_records.h"  // element_kind_name

namespace panelhost {

class LentText;  // call_checks.h

// --- Needle placement --------------------------------------------------------

struct NeedlePlacement {
    double x = 0.0, y = 0.0;  // target point, gauge pixels
    size_t row = 0;           // the row at or below the value (held rows: the end row)
    bool held = false;        // the value lay below the first or above the last row
};

// Places a value on a nonlinearity table: linear interpolation between the
// neighbouring rows; below the first row or above the last the needle holds at
// that end row. A value that is not a number holds at the first row.
// rows must not be empty.
NeedlePlacement place_on_table(const NonlinearityRow* rows, size_t count, double value);

// Direction from (from_x, from_y) to (to_x, to_y) in degrees, clockwise on
// screen from +x (y grows downwards): 0 right, 90 down, -90 up; in (-180, 180].
double direction_degrees(double from_x, double from_y, double to_x, double to_y);

// The needle's sweep angle for a value: the direction to the placed point,
// made continuous along the table (each row's direction is taken within half
// a turn of the previous row's), so a scale that sweeps most of a circle
// reads as one rising or falling angle. Same units as direction_degrees,
// but it may leave (-180, 180].
double sweep_degrees(int32_t pivot_x, int32_t pivot_y, const NonlinearityRow* rows,
                     size_t count, const NeedlePlacement& placement);

// A needle's sweep for its table, worked out once: each row's direction
// from the pivot made continuous along the table, kept with the pivot and
// the rows it came from, and the last placed point's sweep. The module may
// rewrite its table or move its pivot at any time, so each call compares
// what it is given with what is kept (a few hundred bytes at most) and
// works the rows out again when anything differs (rows must not be empty).
// It gives what sweep_degrees gives, to the bit: the same arithmetic, done
// fewer times.
class NeedleSweep {
public:
    double sweep(int32_t pivot_x, int32_t pivot_y, const NonlinearityRow* rows, size_t count,
                 const NeedlePlacement& placement);

private:
    int32_t pivot_x_ = 0, pivot_y_ = 0;
    std::vector<NonlinearityRow> rows_;  // as they were read
    std::vector<double> row_sweeps_;     // rows_[i]'s direction, continuous from row 0
    bool point_kept_ = false;            // the last placed point and its sweep
    uint64_t point_x_ = 0, point_y_ = 0; // its coordinates' bits: -0.0 is not 0.0 to atan2
    size_t point_row_ = 0;
    double point_sweep_ = 0.0;
};

// Moves `current` towards `target` by at most max_per_tick degrees
// (max_per_tick <= 0: no limit, it jumps there).
double limit_step(double current, double target, int32_t max_per_tick);

// Brings an angle into (-180, 180].
double normalise_degrees(double degrees);

// --- Element state -------------------------------------------------------------

struct ElementState {
    ElementHeader* element = nullptr;  // the module's record
    ElementHeader* parent = nullptr;   // null for the root
    size_t index = 0;                  // depth-first position, root 0
    uint32_t depth = 0;                // root 0
    uint32_t kind = 0;                 // ElementKind

    // Loaded at install: one for a static image or needle, picture_count
    // for an icon, none for a string.
    std::vector<std::shared_ptr<const Bitmap>> bitmaps;
    std::vector<FailureRecord> failures;  // terminator not included

    uint32_t updates = 0;  // element_list_update passes that reached it

    // Icon.
    uint32_t picture_count = 0;
    double icon_value = 0.0;    // what the callback returned (or the variable)
    uint32_t picture = 0;       // picture shown: clamped into range
    bool picture_in_range = true;

    // Needle.
    double needle_value = 0.0;  // what the callback returned (or the variable)
    NeedlePlacement placement;  // target point for that value
    double target_sweep = 0.0;  // sweep angle of the target point
    double sweep = 0.0;         // current sweep angle, after the per-tick limit
    double angle = 0.0;         // current needle angle, normalised
    NeedleSweep sweeps;         // the table's sweep, kept between updates

    // String.
    std::shared_ptr<LentText> text_buffer;  // char_count + 1 bytes lent to the module
    std::string text;               // the buffer's text after the callback
    double string_result = 0.0;     // what the callback returned

    // Simulator failure in force after the last update: the first of the
    // element's failure records whose key has failed (failure_key 0: none).
    // What its action does is the action's row (failure_effect in
    // element_failure.h): what it shows has already changed the state above;
    // whether it is drawn, and flagged, is the renderer's to ask.
    uint32_t failure_key = 0;
    uint32_t failure_action = 0;

    // Static image: the loaded image record handed to the module.
    struct ImageRecord {
        uint32_t tag;     // first word: identifies the record to the host
        int32_t width;    // the size starts at the second word
        int32_t height;
        uint32_t resource;
    };
    std::unique_ptr<ImageRecord> image;

    const Bitmap* bitmap(size_t k = 0) const {
        return k < bitmaps.size() ? bitmaps[k].get() : nullptr;
    }
};

}  // namespace panelhost
