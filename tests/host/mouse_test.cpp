// Hit testing a mouse rectangle list: list order, box edges, rows that are
// not child rows.
#include <gtest/gtest.h>

#include <vector>

#include "mouse_list.h"

using namespace panelhost;

namespace {

MouseRect row(uint32_t kind, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t help = 0,
              int32_t cursor = kCursorHand) {
    return MouseRect{.kind = kind, .x = x, .y = y, .width = w, .height = h, .cursor = cursor,
                     .help_id = help, .flags = 0, .event_id = 0, .handler = nullptr, .data = 0};
}

// A parent (with a help id, and a box that must not count), two
// overlapping children, then a third child elsewhere.
const std::vector<MouseRect> kList = {
    row(kMouseParent, 0, 0, 100, 100, 0xA00E, kCursorNone),
    row(kMouseChild, 10, 10, 20, 20),
    row(kMouseChild, 20, 20, 20, 20, 0x55),
    row(kMouseChild, 60, 0, 1, 1),
    row(kMouseEndParent, 0, 0, 0, 0, 0, kCursorNone),
    row(kMouseEnd, 0, 0, 0, 0, 0, kCursorNone),
};

TEST(HitTest, FirstChildInListOrderAndHalfOpenBoxes) {
    struct Case {
        int32_t x, y;
        int want;  // row index, -1 none
    };
    const Case cases[] = {
        {10, 10, 1},   // top-left corner is inside
        {29, 29, 1},   // last pixel inside
        {30, 15, -1},  // right edge x + w is outside
        {15, 30, -1},  // bottom edge y + h is outside
        {9, 15, -1},   {15, 9, -1},
        {25, 25, 1},   // overlap: the earlier row wins
        {30, 30, 2},   // only the second child
        {39, 39, 2},   {40, 39, -1},
        {60, 0, 3},    {61, 0, -1},  {60, 1, -1},
        {90, 90, -1},  // inside the parent's box only: parents are not clickable
        {-1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ")");
        const auto hit = hit_test(kList, c.x, c.y);
        EXPECT_EQ(hit ? int(*hit) : -1, c.want);
    }
}

TEST(HitTest, NothingAfterTheEndRowCounts) {
    std::vector<MouseRect> list = {row(kMouseParent, 0, 0, 0, 0), row(kMouseEndParent, 0, 0, 0, 0),
                                   row(kMouseEnd, 0, 0, 0, 0), row(kMouseChild, 0, 0, 50, 50)};
    EXPECT_FALSE(hit_test(list, 1, 1));
}

TEST(HitTest, RowUnderPointGivesCursorAndHelp) {
    RowUnderPoint under = row_under_point(kList, 30, 30);
    ASSERT_TRUE(under.row);
    EXPECT_EQ(*under.row, 2u);
    EXPECT_EQ(under.help_id, 0x55u) << "the child's own help id";
    EXPECT_EQ(under.cursor, kCursorHand);

    under = row_under_point(kList, 12, 12);
    EXPECT_EQ(under.help_id, 0xA00Eu) << "a child without help falls back to its parent's";

    under = row_under_point(kList, 90, 90);
    EXPECT_FALSE(under.row);
    EXPECT_EQ(under.help_id, 0xA00Eu) << "the gauge's help id away from every child";
    EXPECT_EQ(under.cursor, kCursorNone);
}

}  // namespace
