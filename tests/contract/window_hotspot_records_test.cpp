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

TEST_F(WindowHotspotRecords, TheOneElement) {
    const uint32_t list = word(header, kHeaderElementList);
    EXPECT_EQ(compare_words(image, list, {P, 0}), "");
    // No children, no failures, transparent.
    EXPECT_EQ(compare_words(image, word(list, 0),
                            {0, 4096, 0, 0, 0, 0, 0, 0, header, 0, 0, 0, 0x1, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");
}

}  // namespace
