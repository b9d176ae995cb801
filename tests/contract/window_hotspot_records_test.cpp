// The window hotspot module read back word by word: one transparent static
// image and a click box two pixels short of it on the right and bottom.
#include <gtest/gtest.h>

#include "records_fixture.h"

using namespace contract;

namespace {

class WindowHotspotRecords : public RecordsTest {
protected:
    WindowHotspotRecords() : RecordsTest("window_hotspot.dll") {}
};

TEST_F(WindowHotspotRecords, ExportsLinkageAndImportTable) {
    EXPECT_EQ(compare_words(image, image.exported("Linkage"), linkage_words(header)), "");
    EXPECT_EQ(compare_words(image, image.exported("ImportTable"), import_table_words()), "");
}

TEST_F(WindowHotspotRecords, HeaderAndTheOneElement) {
    EXPECT_EQ(compare_words(image, header, gauge_header_words(40)), "");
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
    EXPECT_EQ(compare_words(image, mouse, mouse_list_words(0, {{0, 0, 123, 110}})), "");
}

}  // namespace
