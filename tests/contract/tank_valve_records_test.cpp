// The tank valve lever module read back word by word: background and lever
// icon with an empty source, the four click regions in their row order, and
// the selector variable that install prepares.
#include <gtest/gtest.h>

#include "module_image.h"

using namespace contract;

namespace {

constexpr uint32_t P = kAnyPointer;
constexpr uint32_t kNone = 0xFFFFFFFFu;  // cursor -1

class TankValveRecords : public testing::Test {
protected:
    void SetUp() override {
        StubServices::instance().reset();
        ASSERT_TRUE(image.loaded()) << image.error();
        header = gauge_header(image);
        ASSERT_TRUE(image.contains(header, 22 * 4)) << "gauge header outside the module";
        root = word(word(header, kHeaderElementList), 0);
    }
    ModuleImage image{"tank_valve.gau"};
    uint32_t header = 0;
    uint32_t root = 0;
};

TEST_F(TankValveRecords, ExportsLinkageAndImportTable) {
    EXPECT_EQ(compare_words(image, image.exported("Linkage"), {0x13, P, P, 0, 0, 0, header, 0}), "");
    EXPECT_EQ(compare_words(image, image.exported("ImportTable"), {0x0F, 0, 0, 0}), "");
}

// The name is the gauge name, one blank and a one-line maker's notice.
TEST_F(TankValveRecords, HeaderAndNameWithNotice) {
    EXPECT_EQ(compare_words(image, header,
                            {610, P, P, P, P, P, P, P, P, P, 0, 102,  //
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              "");
    const std::string name = text(word(header, 1));
    ASSERT_GT(name.size(), 12u) << "name \"" << name << "\"";
    EXPECT_EQ(name.substr(0, 11), "tank_valve ") << "name \"" << name << "\"";
    EXPECT_NE(name[11], ' ') << "one blank only: \"" << name << "\"";
    EXPECT_LT(name.size(), 256u) << "unterminated name";
    for (char c : name) EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "control character in \"" << name << "\"";
    EXPECT_EQ(compare_words(image, word(header, kHeaderElementList), {P, 0}), "");
}

TEST_F(TankValveRecords, BackgroundAndLeverIcon) {
    EXPECT_EQ(compare_words(image, root,
                            {0, 4096, 0, 0, 0, 0, 0, 0, header, 0, P, 0, 0x4003, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");
    const uint32_t children = word(root, 10);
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

TEST_F(TankValveRecords, MouseListFourRegionsInRowOrder) {
    const uint32_t mouse = install_and_capture_mouse_list(image, 102, 68);
    ASSERT_NE(mouse, 0u) << "install handed no list to mouse_list_install";
    EXPECT_EQ(compare_words(image, mouse,
                            {1, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0,              //
                             2, 30, 48, 40, 20, 5, 0, 0x20000000, 0, P, 0,    // bottom centre
                             2, 0, 15, 20, 30, 5, 0, 0x20000000, 0, P, 0,     // left
                             2, 82, 15, 20, 30, 5, 0, 0x20000000, 0, P, 0,    // right
                             2, 30, 0, 40, 20, 5, 0, 0x20000000, 0, P, 0,     // top centre
                             3, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0,             //
                             0, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0}),
              "");
    // Four handlers of their own, none of them the lever's value callback.
    const uint32_t callback = word(word(word(root, 10), 0), 22);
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
    EXPECT_NE(selector, word(word(root, 10), 0) + 15 * 4);
    EXPECT_EQ(compare_words(image, selector, {307, 0, 0, 0, 0, 0, 0}), "");
}

}  // namespace
