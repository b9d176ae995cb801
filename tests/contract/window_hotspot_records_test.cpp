// The window hotspot module read back word by word: one transparent static
// image and a click box two pixels short of it on the right and bottom.
#include <gtest/gtest.h>

#include "module_image.h"

using namespace contract;

namespace {

constexpr uint32_t P = kAnyPointer;
constexpr uint32_t kNone = 0xFFFFFFFFu;  // cursor -1

class WindowHotspotRecords : public testing::Test {
protected:
    void SetUp() override {
        StubServices::instance().reset();
        ASSERT_TRUE(image.loaded()) << image.error();
        header = gauge_header(image);
        ASSERT_TRUE(image.contains(header, 22 * 4)) << "gauge header outside the module";
    }
    ModuleImage image{"window_hotspot.dll"};
    uint32_t header = 0;
};

TEST_F(WindowHotspotRecords, ExportsLinkageAndImportTable) {
    EXPECT_EQ(compare_words(image, image.exported("Linkage"), {0x13, P, P, 0, 0, 0, header, 0}), "");
    EXPECT_EQ(compare_words(image, image.exported("ImportTable"), {0x0F, 0, 0, 0}), "");
}

TEST_F(WindowHotspotRecords, HeaderAndTheOneElement) {
    EXPECT_EQ(compare_words(image, header,
                            {610, P, P, P, P, P, P, P, P, P, 0, 40,  //
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              "");
    EXPECT_EQ(text(word(header, 1)), "window_hotspot");
    const uint32_t list = word(header, kHeaderElementList);
    EXPECT_EQ(compare_words(image, list, {P, 0}), "");
    // No children, no failures, transparent.
    EXPECT_EQ(compare_words(image, word(list, 0),
                            {0, 4096, 0, 0, 0, 0, 0, 0, header, 0, 0, 0, 0x1, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");
}

TEST_F(WindowHotspotRecords, MouseListOneClickBox) {
    const uint32_t mouse = install_and_capture_mouse_list(image, 125, 112);
    ASSERT_NE(mouse, 0u) << "install handed no list to mouse_list_install";
    EXPECT_EQ(compare_words(image, mouse,
                            {1, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0,             //
                             2, 0, 0, 123, 110, 5, 0, 0x20000000, 0, P, 0,   //
                             3, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0,            //
                             0, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0}),
              "");
}

}  // namespace
