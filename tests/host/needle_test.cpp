// Needle placement: interpolation on a nonlinearity table, the angle to the
// placed point and the per-tick limit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "element_state.h"

using namespace panelhost;

namespace {

// Three rows, values rising unevenly.
const NonlinearityRow kRows[] = {
    {.x = 10, .y = 100, .value = 0.0, .degrees = 0.0},
    {.x = 30, .y = 60, .value = 10.0, .degrees = 0.0},
    {.x = 130, .y = 40, .value = 50.0, .degrees = 0.0},
};

struct PlaceCase {
    const char* name;
    double value;
    double x, y;
    size_t row;
    bool held;
};

const PlaceCase kPlaceCases[] = {
    {"on the first row", 0.0, 10, 100, 0, false},
    {"below the first row holds there", -5.0, 10, 100, 0, true},
    {"on a middle row", 10.0, 30, 60, 1, false},
    {"on the last row", 50.0, 130, 40, 2, false},
    {"above the last row holds there", 80.0, 130, 40, 2, true},
    {"half way between rows 0 and 1", 5.0, 20, 80, 0, false},
    {"a quarter between rows 1 and 2", 20.0, 55, 55, 1, false},
    {"not a number holds at the first row", std::nan(""), 10, 100, 0, true},
};

TEST(NeedlePlacement, InterpolatesBetweenRowsAndHoldsAtTheEnds) {
    for (const PlaceCase& c : kPlaceCases) {
        SCOPED_TRACE(c.name);
        const NeedlePlacement p = place_on_table(kRows, std::size(kRows), c.value);
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(p.row, c.row);
        EXPECT_EQ(p.held, c.held);
    }
}

TEST(NeedlePlacement, OneRowTableHoldsEverywhere) {
    const NonlinearityRow row[] = {{.x = 5, .y = 6, .value = 1.0, .degrees = 0.0}};
    for (double v : {-1.0, 1.0, 2.0}) {
        const NeedlePlacement p = place_on_table(row, 1, v);
        EXPECT_EQ(p.x, 5.0) << v;
        EXPECT_EQ(p.y, 6.0) << v;
    }
}

TEST(NeedleAngle, DirectionIsClockwiseOnScreenFromPlusX) {
    EXPECT_EQ(direction_degrees(0, 0, 10, 0), 0.0);
    EXPECT_EQ(direction_degrees(0, 0, 0, 10), 90.0) << "y grows downwards";
    EXPECT_EQ(direction_degrees(0, 0, 0, -10), -90.0) << "straight up";
    EXPECT_EQ(direction_degrees(0, 0, -10, 0), 180.0);
    EXPECT_EQ(direction_degrees(5, 5, 10, 10), 45.0);
}

TEST(NeedleAngle, SweepStaysContinuousAroundMostOfACircle) {
    // Pivot (100, 100); rows straight up, right, down, left, then just left
    // of straight up: most of a clockwise turn, crossing +/-180.
    const NonlinearityRow rows[] = {
        {.x = 100, .y = 0, .value = 0.0, .degrees = 0.0},
        {.x = 200, .y = 100, .value = 1.0, .degrees = 0.0},
        {.x = 100, .y = 200, .value = 2.0, .degrees = 0.0},
        {.x = 0, .y = 100, .value = 3.0, .degrees = 0.0},
        {.x = 90, .y = 0, .value = 4.0, .degrees = 0.0},
    };
    const double expect_sweep[] = {-90.0, 0.0, 90.0, 180.0};
    for (size_t i = 0; i < std::size(expect_sweep); ++i) {
        const NeedlePlacement p = place_on_table(rows, 5, double(i));
        EXPECT_EQ(sweep_degrees(100, 100, rows, 5, p), expect_sweep[i]) << "row " << i;
    }
    const NeedlePlacement last = place_on_table(rows, 5, 4.0);
    const double sweep = sweep_degrees(100, 100, rows, 5, last);
    EXPECT_GT(sweep, 180.0) << "past the left, not back to the start";
    EXPECT_LT(sweep, 270.0);
    EXPECT_EQ(normalise_degrees(sweep), direction_degrees(100, 100, 90, 0));
}

TEST(NeedleAngle, MaximumDegreesPerTickLimitsEachStep) {
    struct Case {
        double current, target;
        int32_t max;
        double want;
    };
    const Case cases[] = {
        {0.0, 20.0, 6, 6.0},    {0.0, -20.0, 6, -6.0}, {0.0, 5.5, 6, 5.5},
        {0.0, 6.0, 6, 6.0},     {10.0, 3.0, 6, 4.0},   {0.0, 300.0, 0, 300.0},
        {0.0, -300.0, -1, -300.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.current << " -> " << c.target << " max " << c.max);
        EXPECT_EQ(limit_step(c.current, c.target, c.max), c.want);
    }
    // Steps accumulate until the target is reached, then stay.
    double angle = -40.0;
    int ticks = 0;
    while (angle != 40.0 && ticks < 100) angle = limit_step(angle, 40.0, 6), ++ticks;
    EXPECT_EQ(ticks, 14) << "80 degrees at 6 a tick: 13 full steps and a last 2";
}

// The sweep kept between updates against the sweep worked out afresh, bit
// for bit, through a run of updates each changing one thing from the one
// before: the module may rewrite its table or move its pivot whenever it
// likes, and the kept rows must not outlive what they came from.
TEST(NeedleAngle, KeptSweepFollowsEveryChangeOfPivotTableAndPoint) {
    // The table of SweepStaysContinuous: most of a turn, crossing +/-180.
    NonlinearityRow rows[] = {
        {.x = 100, .y = 0, .value = 0.0, .degrees = 0.0},   {.x = 200, .y = 100, .value = 1.0, .degrees = 0.0},
        {.x = 100, .y = 200, .value = 2.0, .degrees = 0.0}, {.x = 0, .y = 100, .value = 3.0, .degrees = 0.0},
        {.x = 90, .y = 0, .value = 4.0, .degrees = 0.0},
    };
    struct Step {
        const char* what;
        int32_t pivot_x, pivot_y;
        int32_t row2_x, row2_y;  // row 2's point, moved in place: up, the unwrapping turns the other way
        size_t count;
        double value;    // placed on the table, unless the point is given
        bool given = false;
        NeedlePlacement point = {};
    };
    const Step steps[] = {
        {"between the last two rows", 100, 100, 100, 200, 5, 3.5},
        {"the same again, kept", 100, 100, 100, 200, 5, 3.5},
        {"the pivot moved", 101, 100, 100, 200, 5, 3.5},
        {"the pivot back", 100, 100, 100, 200, 5, 3.5},
        {"row 2 rewritten in place: a turn less", 100, 100, 99, 0, 5, 3.5},
        {"row 2 put back", 100, 100, 100, 200, 5, 3.5},
        {"a row shorter, on the new last row", 100, 100, 100, 200, 4, 3.0},
        {"the row back, on it", 100, 100, 100, 200, 5, 4.0},
        {"right of the pivot on +0.0", 100, 0, 100, 200, 5, 0.0, true, {.x = 150.0, .y = 0.0, .row = 0}},
        {"... and on -0.0: a sweep of -0.0", 100, 0, 100, 200, 5, 0.0, true, {.x = 150.0, .y = -0.0, .row = 0}},
        {"row 3's point, unwrapped from row 0", 100, 100, 100, 200, 5, 0.0, true, {.x = 0.0, .y = 100.0, .row = 0}},
        {"... from row 3", 100, 100, 100, 200, 5, 0.0, true, {.x = 0.0, .y = 100.0, .row = 3}},
    };
    auto bits = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    NeedleSweep kept;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        rows[2].x = step.row2_x, rows[2].y = step.row2_y;
        const NeedlePlacement p = step.given ? step.point : place_on_table(rows, step.count, step.value);
        const double afresh = sweep_degrees(step.pivot_x, step.pivot_y, rows, step.count, p);
        EXPECT_EQ(bits(kept.sweep(step.pivot_x, step.pivot_y, rows, step.count, p)), bits(afresh)) << afresh;
    }
}

}  // namespace
