/*
 * Turns a needle's value into a point on its table, and that point into an angle the needle can
 * move towards in steps. place_on_table finds the point and its row; sweep_degrees or
 * NeedleSweep::sweep then gives an unwrapped angle that may pass 180, so that limit_step follows
 * the table's way round and not the shortest one. normalise_degrees folds an angle into the range
 * above -180 up to 180.
 */
#include "element_state.h"

#include <cmath>
#include <cstring>

namespace panelhost {

// Needs at least one row, as count - 1 would wrap, and rows in ascending order of value. held
// tells that the value lay outside the table or was NaN.
NeedlePlacement place_on_table(const NonlinearityRow* rows, size_t count, double value) {
    NeedlePlacement p;
    const size_t last = count - 1;
    if (std::isnan(value) || value <= rows[0].value) {
        p.row = 0;
        p.held = !(value == rows[0].value);
    } else if (value >= rows[last].value) {
        p.row = last;
        p.held = value != rows[last].value;
    } else {
        // Stops at the last row but one, so that row i + 1 exists. Equal values are stepped over:
        // with 0, 10, 10, 20 and value 10 it ends at row 2, which also keeps the division below
        // from a zero span.
        size_t i = 0;
        while (i + 1 < last && !(value < rows[i + 1].value)) ++i;
        // rows[i].value <= value < rows[i + 1].value
        if (value == rows[i].value) {
            p.row = i;
        } else {
            const NonlinearityRow& a = rows[i];
            const NonlinearityRow& b = rows[i + 1];
            // Between rows of value 10 and 20, value 15 gives t = 0.5, the midpoint; row stays the
            // lower one.
            const double t = (value - a.value) / (b.value - a.value);
            p.row = i;
            p.x = a.x + t * (b.x - a.x);
            p.y = a.y + t * (b.y - a.y);
            return p;
        }
    }
    p.x = rows[p.row].x;
    p.y = rows[p.row].y;
    return p;
}

namespace {
constexpr double kPi = 3.14159265358979323846;

// The representation of `degrees` (plus whole turns) nearest to `near`.
double nearest_turn(double degrees, double near) {
    while (degrees - near > 180.0) degrees -= 360.0;
    while (degrees - near < -180.0) degrees += 360.0;
    // For -170 near 170 the difference is -340, so one turn is added and 190 comes back.
    return degrees;
}
}  // namespace

double direction_degrees(double from_x, double from_y, double to_x, double to_y) {
    return normalise_degrees(std::atan2(to_y - from_y, to_x - from_x) * 180.0 / kPi);
}

double normalise_degrees(double degrees) {
    // Already in range, as a direction always is: fmod would give it back
    // unchanged (it is exact below a whole turn).
    if (degrees > -180.0 && degrees <= 180.0) return degrees;
    // fmod of an infinity would give NaN.
    if (!std::isfinite(degrees)) return degrees;
    degrees = std::fmod(degrees, 360.0);
    // fmod keeps the sign, so either side may need a turn: 270 becomes -90, and -180 becomes 180.
    if (degrees > 180.0) degrees -= 360.0;
    if (degrees <= -180.0) degrees += 360.0;
    return degrees;
}

double sweep_degrees(int32_t pivot_x, int32_t pivot_y, const NonlinearityRow* rows, size_t count,
                     const NeedlePlacement& placement) {
    // Unwrap the rows up to the placed one, each within half a turn of the last.
    double row_angle = direction_degrees(pivot_x, pivot_y, rows[0].x, rows[0].y);
    // Rows pointing at 0, 120 and -120 unwrap to 0, 120 and 240.
    for (size_t i = 1; i <= placement.row && i < count; ++i)
        row_angle = nearest_turn(direction_degrees(pivot_x, pivot_y, rows[i].x, rows[i].y), row_angle);
    return nearest_turn(direction_degrees(pivot_x, pivot_y, placement.x, placement.y), row_angle);
}

double NeedleSweep::sweep(int32_t pivot_x, int32_t pivot_y, const NonlinearityRow* rows, size_t count,
                          const NeedlePlacement& placement) {
    const size_t bytes = count * sizeof *rows;
    // The rows are compared by content with a kept copy, so a table changed in place is noticed.
    // The count is tested first, which keeps memcmp inside the copy.
    if (pivot_x != pivot_x_ || pivot_y != pivot_y_ || count != rows_.size() ||
        std::memcmp(rows, rows_.data(), bytes) != 0) {
        pivot_x_ = pivot_x, pivot_y_ = pivot_y;
        rows_.assign(rows, rows + count);
        row_sweeps_.resize(count);
        // As sweep_degrees unwraps them, row by row.
        row_sweeps_[0] = direction_degrees(pivot_x, pivot_y, rows_[0].x, rows_[0].y);
        for (size_t i = 1; i < count; ++i)
            row_sweeps_[i] = nearest_turn(direction_degrees(pivot_x, pivot_y, rows_[i].x, rows_[i].y),
                                          row_sweeps_[i - 1]);
        // The kept point was unwrapped from the old row angles.
        point_kept_ = false;
    }
    // Compared as bits, so a NaN coordinate matches itself and is not worked out again each time.
    uint64_t x, y;
    std::memcpy(&x, &placement.x, sizeof x);
    std::memcpy(&y, &placement.y, sizeof y);
    const size_t row = placement.row < count ? placement.row : count - 1;
    if (!point_kept_ || x != point_x_ || y != point_y_ || row != point_row_) {
        point_sweep_ = nearest_turn(direction_degrees(pivot_x, pivot_y, placement.x, placement.y), row_sweeps_[row]);
        point_x_ = x, point_y_ = y, point_row_ = row;
        point_kept_ = true;
    }
    return point_sweep_;
}

// A limit of zero or less means no limit. From 0 towards 240 with limit 30 the result is 30;
// within the limit the target itself is returned, so the needle lands exactly.
double limit_step(double current, double target, int32_t max_per_tick) {
    if (max_per_tick <= 0) return target;
    const double limit = double(max_per_tick);
    const double delta = target - current;
    if (delta > limit) return current + limit;
    if (delta < -limit) return current - limit;
    return target;
}

}  // namespace panelhost
