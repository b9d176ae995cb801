// The master power key switch module read back word by word, as the panel
// system reads it: linkage, header, element tree, mouse list and the two
// stand-alone master variables its update hands to lookup_var.
#include <gtest/gtest.h>

#include "records_fixture.h"

using namespace contract;

namespace {

class MainpowerKeyRecords : public RecordsTest {
protected:
    MainpowerKeyRecords() : RecordsTest("mainpower_key.gau") {}
};

TEST_F(MainpowerKeyRecords, BackgroundAndKeyIcon) {
    EXPECT_EQ(compare_words(image, root(),
                            {0, 4096, 0, 0, 0, 0, 0, 0, header, 0, P, 0, 0x1, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");
    const uint32_t children = word(root(), 10);
    EXPECT_EQ(compare_words(image, children, {P, 0}), "");
    const uint32_t key = word(children, 0);
    // Icon 8192, flags 0x3, failure list, source variable 364, no callback,
    // two pictures.
    EXPECT_EQ(compare_words(image, key,
                            {4, 8192, 0, 0, 0, 0, 0, 0, header, 0, 0, P, 0x3, 0, 0,  //
                             364, 0, 0, 0, 0, 0, 0,                                  //
                             0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}),
              "");
    EXPECT_EQ(real(key + 15 * 4 + 12), 0.0) << "source value as a double";
    EXPECT_EQ(compare_words(image, word(key, 11), {2, 0, 0, 0, 0, 0}), "");
}

// The update's two look-ups name stand-alone records of their own (not the
// icon's source), shown master first.
TEST_F(MainpowerKeyRecords, StandAloneMasterVariables) {
    StubServices& stub = StubServices::instance();
    stub.bind(image);
    call_routine(word(header, kHeaderUpdate));
    ASSERT_EQ(stub.calls.size(), 3u) << describe(stub.calls);
    EXPECT_EQ(stub.calls[0], (Call{27, {root()}}));
    ASSERT_EQ(stub.calls[1].entry, 40u) << describe(stub.calls);
    ASSERT_EQ(stub.calls[2].entry, 40u) << describe(stub.calls);
    const uint32_t shown = stub.calls[1].args[0];
    const uint32_t second = stub.calls[2].args[0];
    const uint32_t key_source = word(word(root(), 10), 0) + 15 * 4;
    EXPECT_NE(shown, key_source);
    EXPECT_NE(second, key_source);
    EXPECT_NE(shown, second);
    EXPECT_EQ(compare_words(image, shown, {364, 0, 0, 0, 0, 0, 0}), "");
    EXPECT_EQ(compare_words(image, second, {363, 0, 0, 0, 0, 0, 0}), "");
}

}  // namespace
