// A needle gauge's face for the designer who draws it: the picture at the
// size its layout line gives the gauge, the pivot marked on it, and the
// text of what the module's records say: the pivot, how far the needle's
// art reaches and the direction at each row of its table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "gauge_data.h"
#include "gauge_instance.h"
#include "needle_faces.h"
#include "sim_model.h"

using namespace panelhost;

namespace {

struct FaceCase {
    const char* module;
    int32_t picture_side;             // the layout line's size
    const char* pivot;                // the text's pivot line
    double tip, start;                // from the needle art: its outermost corner, its nearest pixel
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.module; }

class NeedleFaceOf : public testing::TestWithParam<FaceCase> {
protected:
    void SetUp() override {
        std::vector<GaugeData> pack;
        std::string error;
        ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, pack, error)) << error;
        for (const GaugeData& g : pack)
            if (g.module == GetParam().module) data = g;
        ASSERT_EQ(data.module, GetParam().module);
        gauge = GaugeInstance::load(std::string(GAUGE_MODULE_DIR) + "/" + data.module, data.gauge, model, &error);
        ASSERT_TRUE(gauge) << error;
        ASSERT_TRUE(gauge->ensure_installed().ok);
        ASSERT_TRUE(needle_face(gauge->elements().states(), layout_scale(data, gauge->elements().states()),
                                data.numerals, face));
        needle = reinterpret_cast<const NeedleElement*>(gauge->elements().first_of_kind(kElementNeedle)->element);
    }

    SimModel model;
    GaugeData data;
    std::unique_ptr<GaugeInstance> gauge;
    NeedleFace face;
    const NeedleElement* needle = nullptr;
};

// The art's reach, the pivot and the picture, from the module as loaded.
TEST_P(NeedleFaceOf, ThePivotAndTheNeedlesReachComeFromTheRecordsAndTheArt) {
    const FaceCase& c = GetParam();
    ASSERT_EQ(face.needles.size(), 1u);
    const NeedleGeometry& n = face.needles[0];
    EXPECT_EQ(face.picture.width, c.picture_side);
    EXPECT_EQ(face.picture.height, c.picture_side);
    EXPECT_EQ(n.reach.tip, c.tip);
    EXPECT_EQ(n.reach.start, c.start);
    const std::string text = needle_face_text(face, "x-face.png", data.numerals);
    EXPECT_NE(text.find(c.pivot), std::string::npos) << text;
    // The cross on the pivot's pixel in the picture.
    const int32_t x = int32_t(std::floor((n.pivot_x + 0.5) * face.scale));
    const int32_t y = int32_t(std::floor((n.pivot_y + 0.5) * face.scale));
    EXPECT_EQ(face.picture.at(x, y), opaque(0xFF30D0)) << "the pivot is not marked";
    EXPECT_EQ(face.picture.at(0, 0) >> 24, 0u) << "the picture is not transparent beyond the face";
}

// Each row of the text's table: the value as the module writes it, the
// dial's number when it counts in other units, the direction clockwise from
// straight up (made continuous along the table) and the row's point.
TEST_P(NeedleFaceOf, TheTableGivesEachRowsValueDirectionAndPoint) {
    const std::string text = needle_face_text(face, "x-face.png", data.numerals);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line) && line.find_first_not_of(' ') != line.find("value ")) {
    }  // to the heading
    double previous = 0;
    for (uint32_t r = 0; r < needle->table_rows; ++r) {
        ASSERT_TRUE(std::getline(lines, line)) << "row " << r << " missing:\n" << text;
        const NonlinearityRow& row = needle->table[r];
        const double dx = row.x - needle->header.x, dy = row.y - needle->header.y;
        double degrees = std::atan2(dx, -dy) * 180 / std::numbers::pi;
        while (r > 0 && degrees < previous - 180) degrees += 360;
        previous = degrees;
        char expected[128];
        if (data.numerals != 1.0)
            std::snprintf(expected, sizeof expected, "%.10g %.6g %.1f %d, %d", row.value, row.value * data.numerals,
                          degrees, row.x, row.y);
        else
            std::snprintf(expected, sizeof expected, "%.10g %.1f %d, %d", row.value, degrees, row.x, row.y);
        std::istringstream words(line);
        std::string word, seen;
        while (words >> word) seen += (seen.empty() ? "" : " ") + word;
        EXPECT_EQ(seen, expected) << "row " << r;
    }
}

// A folder it cannot write in fails the face, naming the file.
TEST_P(NeedleFaceOf, AFolderItCannotWriteInFailsSayingWhich) {
    std::string why, written;
    const std::string folder = std::string(GAUGE_MODULE_DIR) + "/no such folder/faces";
    EXPECT_FALSE(write_needle_face(folder, data, gauge->elements().states(), why, &written));
    EXPECT_NE(why.find("cannot write " + folder + "/"), std::string::npos) << why;
    EXPECT_EQ(written, "");
}

// The needles' tips and where the art starts, from the art as drawn: the
// airspeed tip's outermost corner is (154, 10) from the pivot (51.5, 8.5)
// and its rotation point lies on the white; the head-temperature needle's
// pixels start in column 43 from a pivot on the left edge, and its tip's
// corner is (130, 14) from (0.5, 10.5).
INSTANTIATE_TEST_SUITE_P(
    Needles, NeedleFaceOf,
    testing::Values(FaceCase{"speed_dial.gau", 284, "background pixel 140, 142;\n             at 140.5, 142.5 in the picture",
                             std::hypot(102.5, 1.5), 0.0},
                    FaceCase{"headtemp_dial.gau", 280, "background pixel 150, 225;\n             at 139.5, 209.1 in the picture",
                             std::hypot(129.5, 3.5), 42.5}));

TEST(NeedleFace, AGaugeWithoutANeedleHasNone) {
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(std::string(GAUGE_MODULE_DIR) + "/airtemp_lcd.gau", "SDK.Temperature", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed().ok);
    NeedleFace face;
    EXPECT_FALSE(needle_face(gauge->elements().states(), 1.0, 1.0, face));
    EXPECT_TRUE(face.needles.empty());
}

}  // namespace
