// The tank valve lever module read back word by word: background and lever
// icon with an empty source, the four click regions in their row order, and
// the selector variable that install prepares.
#include <gtest/gtest.h>

#include "records_fixture.h"

using namespace contract;

namespace {

class TankValveRecords : public RecordsTest {
protected:
    TankValveRecords() : RecordsTest("tank_valve.gau") {}
};

TEST_F(TankValveRecords, BackgroundAndLeverIcon) {
    EXPECT_EQ(compare_words(image, root(),
                            {0, 4096, 0, 0, 0, 0, 0, 0, header, 0, P, 0, 0x4003, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");
    const uint32_t children = word(root(), 10);
    EXPECT_EQ(compare_words(image, children, {P, 0}), "");
    const uint32_t lever = word(children, 0);
    // Icon 8192, flags 0x4003, no failures, an empty source (identifier 0),
    // a value callback, four pictures.
    EXPECT_EQ(compare_words(image, lever,
                            {4, 8192, 0, 0, 0, 0, 0, 0, header, 0, 0, 0, 0x4003, 0, 0,  //
                             0, 0, 0, 0, 0, 0, 0,                                       //
                             P, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0}),
              "");
    EXPECT_EQ(real(lever + 15 * 4 + 12), 0.0) << "source value as a double";
}

// Four click regions, each with a handler of its own, none of them the
// lever's value callback.
TEST_F(TankValveRecords, FourHandlersOfTheirOwn) {
    const uint32_t mouse = install_and_capture_mouse_list(image, 102, 68);
    ASSERT_NE(mouse, 0u) << "install handed no list to mouse_list_install";
    const uint32_t callback = word(word(word(root(), 10), 0), 22);
    for (uint32_t a = 1; a <= 4; ++a) {
        EXPECT_NE(word(mouse, a * 11 + 9), callback) << "row " << a + 1;
        for (uint32_t b = a + 1; b <= 4; ++b)
            EXPECT_NE(word(mouse, a * 11 + 9), word(mouse, b * 11 + 9)) << "rows " << a + 1 << ", " << b + 1;
    }
}

// The selector variable is reached through install's initialize_var: its own
// record, identifier 307, not the lever's source.
TEST_F(TankValveRecords, FuelSelectorVariable) {
    install_and_capture_mouse_list(image, 102, 68);
    const std::vector<Call>& calls = StubServices::instance().calls;
    uint32_t selector = 0;
    for (const Call& c : calls)
        if (c.entry == 38) selector = c.args.at(0);
    ASSERT_NE(selector, 0u) << "install never called initialize_var:\n" << describe(calls);
    EXPECT_NE(selector, word(word(root(), 10), 0) + 15 * 4);
    EXPECT_EQ(compare_words(image, selector, {307, 0, 0, 0, 0, 0, 0}), "");
}

}  // namespace
