// The display and dial modules (airtemp_lcd, speed_dial, headtemp_dial) read
// back word by word through their exports, and driven through a stub service
// table: the element trees the panel system reads and the calibration tables
// as raw doubles (the header, mouse list and routines are the module table's,
// tests/contract/module_records_test.cpp).
#include <gtest/gtest.h>

#include <vector>

#include "contract/records_fixture.h"
#include "support/double_bits.h"

using namespace contract;
using gaugetest::bits;
using gaugetest::exact;

namespace {

// A loaded display or dial with its root element and the root's children.
class Dial : public RecordsTest {
protected:
    using RecordsTest::RecordsTest;

    void SetUp() override {
        RecordsTest::SetUp();
        if (HasFatalFailure()) return;
        const uint32_t list = word(header, kHeaderElementList);
        ASSERT_EQ(compare_words(image, list, {P, 0}), "") << "element list: root, then null";
        ASSERT_TRUE(image.contains(root(), kElementHeaderWords * 4)) << "root element";
        children = word(root(), kElementChildren);
    }
    uint32_t child(uint32_t i) const { return word(children, i); }

    uint32_t children = 0;
};

struct Row {
    int32_t x, y;
    double value;
};

// Each row: x, y, the value, then a degrees field of 0.0 (all bits zero).
// Values compared as bit patterns against the literals.
void expect_table(const std::vector<TableRow>& got, const std::vector<Row>& rows) {
    ASSERT_EQ(got.size(), rows.size()) << "the table lies outside the module";
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "row " << i + 1);
        EXPECT_EQ(got[i].x, rows[i].x);
        EXPECT_EQ(got[i].y, rows[i].y);
        EXPECT_EQ(bits(got[i].value), bits(rows[i].value))
            << "got " << exact(got[i].value) << ", expected " << exact(rows[i].value);
        EXPECT_EQ(got[i].degrees_bits, 0u) << "degrees";
    }
}

// A dial of a background and one needle.
class NeedleDial : public Dial {
protected:
    using Dial::Dial;

    uint32_t needle() const { return child(0); }

    // The background's words, the needle's first words (the rest are zero)
    // and the one failure list both elements share.
    void expect_tree(const std::vector<uint32_t>& background, std::vector<uint32_t> needle_words,
                     const std::vector<uint32_t>& failures) const {
        EXPECT_EQ(compare_words(image, root(), background), "");
        ASSERT_EQ(compare_words(image, children, {P, 0}), "");
        needle_words.resize(kNeedleWords, 0);
        EXPECT_EQ(compare_words(image, needle(), needle_words), "");
        EXPECT_EQ(word(root(), kElementFailures), word(needle(), kElementFailures))
            << "background and needle share one failure list";
        EXPECT_EQ(compare_words(image, word(root(), kElementFailures), failures), "");
    }

    // The needle's calibration table, row by row.
    void expect_calibration(const std::vector<Row>& rows) const {
        expect_table(table_rows(image, word(needle(), kNeedleTable), rows.size()), rows);
    }
};

// --- Outside-air-temperature display -------------------------------------------

class AirTemperatureDisplay : public Dial {
protected:
    AirTemperatureDisplay() : Dial("airtemp_lcd.gau") {}
};

TEST_F(AirTemperatureDisplay, ElementTree) {
    // Background 4096 at (0, 0), flags 0x4001, no failures, three children.
    EXPECT_EQ(compare_words(image, root(),
                            {0, 4096, 0, 0, 0, 0, 0, 0, header, 0, P, 0, 0x4001, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");
    ASSERT_EQ(compare_words(image, children, {P, P, P, 0}), "");

    // LCD face: static image 5376 at (10, 14), flags 0x5.
    EXPECT_EQ(compare_words(image, child(0),
                            {0, 5376, 10, 14, 0, 0, 0, 0, header, 0, 0, 0, 0x5, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");

    // Temperature string at (34, 33), flags 0x6, sources 350, 335 and an
    // empty slot; "Courier New" is the eight words 0x72756F43 ("Cour"),
    // 0x20726569 ("ier "), 0x0077654E ("New\0") and five zero words.
    const uint32_t string = child(1);
    EXPECT_EQ(compare_words(image, string,
                            {2, kNone, 34, 33, 0, 0, 0, 0, header, 0, 0, P, 0x6, 0, 0,  //
                             350, 0, 0, 0, 0, 0, 0,                                     //
                             335, 0, 0, 0, 0, 0, 0,                                     //
                             0, 0, 0, 0, 0, 0, 0,                                       //
                             0, 0, 0, 0, 0, 0, 0, 0, 0,                                 //
                             P, 0, 0,                                                   //
                             75, 44, 0, 0,                                              //
                             0x00202020, 0x005E746B, 0x00363636,                        //
                             0, 0, 0, 0, 0, 0, 0,                                       //
                             0x72756F43, 0x20726569, 0x0077654E, 0, 0, 0, 0, 0,         //
                             400, 1, 0x25, 3,                                           //
                             0, 0, 0, 0}),
              "");

    // Unit sign: icon 8192 at (112, 50), flags 0x5, its own variable 335,
    // a callback, two pictures.
    const uint32_t sign = child(2);
    EXPECT_EQ(compare_words(image, sign,
                            {4, 8192, 112, 50, 0, 0, 0, 0, header, 0, 0, P, 0x5, 0, 0,  //
                             335, 0, 0, 0, 0, 0, 0,                                     //
                             P, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}),
              "");

    // One failure list, key 1 with action 3, shared by string and sign.
    EXPECT_EQ(word(string, kElementFailures), word(sign, kElementFailures))
        << "string and sign share one failure list";
    EXPECT_EQ(compare_words(image, word(string, kElementFailures), {1, 3, 0, 0, 0, 0}), "");
    EXPECT_NE(word(string, kStringCallback), word(sign, kValueCallback)) << "two different callbacks";
}

// --- Airspeed dial ---------------------------------------------------------------

class AirspeedDial : public NeedleDial {
protected:
    AirspeedDial() : NeedleDial("speed_dial.gau") {}
};

TEST_F(AirspeedDial, ElementTree) {
    // Needle 8192 at (140, 142) turning about (51, 8), flags 0x4003,
    // variable 61, callback, second point (0, 0), 17 rows, 0 degrees per
    // tick, 25 zero host words. Both elements share one list of three
    // records.
    expect_tree({0, 4096, 0, 0, 0, 0, 0, 0, header, 0, P, P, 0x4001, 0, 0,  //
                 0, 0, 0, 0, 0},
                {1, 8192, 140, 142, 0, 0, 51, 8, header, 0, 0, P, 0x4003, 0, 0,  //
                 61, 0, 0, 0, 0, 0, 0,                                          //
                 P, 0, 0, 0, 0, 0, P, 17, 0},
                {3, 2, 0, 6, 1, 0, 0, 0, 0});
}

TEST_F(AirspeedDial, CalibrationInKnotsForEveryTenKilometresPerHour) {
    expect_calibration({
        {140, 42, 0.0},
        {155, 43, 5.399568035},
        {167, 45, 10.79913607},
        {195, 57, 16.1987041},
        {218, 77, 21.59827214},
        {240, 122, 26.99784017},
        {238, 171, 32.39740821},
        {206, 219, 37.79697624},
        {153, 241, 43.19654428},
        {97, 231, 48.59611231},
        {55, 192, 53.99568035},
        {43, 154, 59.39524838},
        {45, 114, 64.79481641},
        {59, 85, 70.19438445},
        {80, 63, 75.59395248},
        {107, 48, 80.99352052},
        {108, 48, 81.0},
    });
}

// --- Cylinder-head-temperature dial ----------------------------------------------

class HeadTemperatureDial : public NeedleDial {
protected:
    HeadTemperatureDial() : NeedleDial("headtemp_dial.gau") {}
};

TEST_F(HeadTemperatureDial, ElementTree) {
    // The background sits at (9, 0), not at the origin. Needle 8192 at
    // (150, 225) turning about (0, 10), flags 0x3, variable 146, callback,
    // second point (130, 10), 7 rows, 6 degrees per tick.
    expect_tree({0, 4096, 9, 0, 0, 0, 0, 0, header, 0, P, P, 0x1, 0, 0,  //
                 0, 0, 0, 0, 0},
                {1, 8192, 150, 225, 0, 0, 0, 10, header, 0, 0, P, 0x3, 0, 0,  //
                 146, 0, 0, 0, 0, 0, 0,                                       //
                 P, 0, 0, 0, 130, 10, P, 7, 6},
                {1, 2, 0, 0, 0, 0});
}

TEST_F(HeadTemperatureDial, CalibrationOverTheArc) {
    expect_calibration({
        {56, 110, 0.0},
        {85, 102, 120.0},
        {114, 80, 212.0},
        {151, 85, 300.0},
        {189, 77, 390.0},
        {218, 100, 480.0},
        {246, 112, 572.0},
    });
}

}  // namespace
