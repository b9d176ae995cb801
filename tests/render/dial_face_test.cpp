// The dial faces the host paints under needle-only gauges: numerals at the
// needle's table rows in the dial's units (its gauge data's), each standing
// in its row's direction beside its tick where the needle never covers it,
// none crowding another, the hub or a tick, and drawn light on the dark
// face; a hub that the needle meets.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "gauge_data.h"
#include "gauge_instance.h"
#include "host_art.h"
#include "sim_model.h"

using namespace panelhost;

namespace {

struct FaceCase {
    const char* module;
    const char* name;
    double scale;
    double pivot_x, pivot_y;           // the needle's position, gauge pixels
    std::vector<const char*> numeral;  // each row's numeral; "" for a row that carries none
    size_t at_least;                   // numerals there must be room for
};

void PrintTo(const FaceCase& c, std::ostream* os) { *os << c.module << " at " << c.scale; }

// Rows 1-16 of the airspeed table are the km/h marks; row 17 is the stop
// just past 150 km/h and carries no numeral of its own.
const std::vector<const char*> kAirspeedNumerals = {"0",  "10", "20", "30",  "40",  "50",  "60",  "70",  "80",
                                                    "90", "100", "110", "120", "130", "140", "150", ""};
const std::vector<const char*> kHeadTemperatureNumerals = {"0", "120", "212", "300", "390", "480", "572"};

// A box, in pixel edges, and whether two share a pixel.
bool overlap(const PixelRect& a, const PixelRect& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

double distance_to_box(double px, double py, const PixelRect& r) {
    const double dx = std::max({r.x - px, 0.0, px - (r.x + r.w)});
    const double dy = std::max({r.y - py, 0.0, py - (r.y + r.h)});
    return std::hypot(dx, dy);
}

// Nearest approach of a line segment to a box, sampled every tenth of a pixel.
double segment_to_box(const DialFace::Tick& t, const PixelRect& r) {
    const double length = std::hypot(t.x1 - t.x0, t.y1 - t.y0);
    const int steps = std::max(1, int(length * 10));
    double nearest = 1e9;
    for (int k = 0; k <= steps; ++k) {
        const double f = double(k) / steps;
        nearest = std::min(nearest, distance_to_box(t.x0 + (t.x1 - t.x0) * f, t.y0 + (t.y1 - t.y0) * f, r));
    }
    return nearest;
}

class DialFaceNumerals : public testing::TestWithParam<FaceCase> {
protected:
    void SetUp() override {
        std::string error;
        gauge = GaugeInstance::load(std::string(GAUGE_MODULE_DIR) + "/" + GetParam().module, GetParam().name, model,
                                    &error);
        ASSERT_TRUE(gauge) << error;
        HostResult r = gauge->ensure_installed();
        ASSERT_TRUE(r.ok) << r.error;
        const ElementState* e = gauge->elements().first_of_kind(kElementNeedle);
        ASSERT_TRUE(e);
        needle = reinterpret_cast<const NeedleElement*>(e->element);
        surface_size(gauge->elements().states(), GetParam().scale, width, height);
        // What the numerals count, as the pack's gauge data says.
        std::vector<GaugeData> data;
        ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, data, error)) << error;
        for (const GaugeData& g : data)
            if (g.module == GetParam().module) numerals = g.numerals;
        faces = dial_faces(gauge->elements().states(), GetParam().scale, numerals);
        ASSERT_EQ(faces.size(), 1u);
    }

    // The face with the gauge drawn over it, its needle settled on `value`.
    Surface drawn_at(double value, Surface& face_only) {
        GaugeRenderer renderer;
        renderer.set_options({GetParam().scale, false});
        gauge->elements().set_painter(&renderer);
        model.set_double(needle->source.id, value);
        const ElementState* e = gauge->elements().first_of_kind(kElementNeedle);
        for (int frame = 0; frame < 600; ++frame) {
            EXPECT_TRUE(gauge->frame().ok);
            if (frame >= 1 && e->sweep == e->target_sweep) break;
        }
        EXPECT_EQ(e->sweep, e->target_sweep) << "the needle did not settle on " << value;
        face_only.resize(width, height, opaque(0x3C4650));
        paint_dial_face(face_only, gauge->elements().states(), 0, 0, GetParam().scale, false, numerals);
        Surface picture = face_only;
        composite(picture, renderer.surface(), 0, 0);
        gauge->elements().set_painter(nullptr);
        return picture;
    }

    SimModel model;
    std::unique_ptr<GaugeInstance> gauge;
    const NeedleElement* needle = nullptr;
    int32_t width = 0, height = 0;
    double numerals = 1.0;
    std::vector<DialFace> faces;
};

TEST_P(DialFaceNumerals, EachRowsValueInTheDialsUnitsWithTheFirstAndLastMarks) {
    const FaceCase& c = GetParam();
    const DialFace& f = faces[0];
    ASSERT_EQ(c.numeral.size(), needle->table_rows);
    ASSERT_FALSE(f.numerals.empty());
    EXPECT_GE(f.numerals.size(), c.at_least) << "numerals dropped where there is room for them";
    for (const DialNumeral& n : f.numerals) {
        ASSERT_LT(n.row, c.numeral.size());
        EXPECT_EQ(n.text, c.numeral[n.row]) << "row " << n.row;
    }
    size_t last_mark = c.numeral.size() - 1;
    while (std::string(c.numeral[last_mark]).empty()) --last_mark;
    EXPECT_EQ(f.numerals.front().row, 0u) << "the first mark keeps its numeral";
    EXPECT_EQ(f.numerals.back().row, last_mark) << "the last mark keeps its numeral";
}

TEST_P(DialFaceNumerals, StandInTheirRowsDirectionClearOfEachOtherTheHubAndTheTicks) {
    const FaceCase& c = GetParam();
    const DialFace& f = faces[0];
    EXPECT_EQ(f.pivot_x, (c.pivot_x + 0.5) * c.scale);
    EXPECT_EQ(f.pivot_y, (c.pivot_y + 0.5) * c.scale);
    for (size_t i = 0; i < f.numerals.size(); ++i) {
        const DialNumeral& n = f.numerals[i];
        const PixelRect& b = n.box;
        SCOPED_TRACE("numeral \"" + n.text + "\" at (" + std::to_string(b.x) + ", " + std::to_string(b.y) + ") " +
                     std::to_string(b.w) + " x " + std::to_string(b.h));
        // The needle's own sweep angle at the row's value, from its table and pivot.
        const double value = needle->table[n.row].value;
        const NeedlePlacement placed = place_on_table(needle->table, needle->table_rows, value);
        const double sweep = sweep_degrees(needle->header.x, needle->header.y, needle->table,
                                           needle->table_rows, placed);
        const double centre_x = b.x + b.w / 2.0, centre_y = b.y + b.h / 2.0;
        const double seen = direction_degrees(f.pivot_x, f.pivot_y, centre_x, centre_y);
        EXPECT_LE(std::abs(normalise_degrees(seen - sweep)), 3.0) << "row " << n.row << " points at " << sweep;

        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= width && b.y + b.h <= height) << "outside the gauge";
        for (double x : {double(b.x), double(b.x + b.w)})
            for (double y : {double(b.y), double(b.y + b.h)})
                EXPECT_LE(std::hypot(x - f.pivot_x, y - f.pivot_y), f.face_radius) << "off the dial's face";
        EXPECT_GT(distance_to_box(f.pivot_x, f.pivot_y, b), f.hub_radius) << "on the hub";
        for (const DialFace::Tick& t : f.ticks) EXPECT_GT(segment_to_box(t, b), f.tick_width / 2) << "on a tick";
        for (size_t j = i + 1; j < f.numerals.size(); ++j)
            EXPECT_FALSE(overlap(b, f.numerals[j].box)) << "overlaps \"" << f.numerals[j].text << "\"";
    }
}

TEST_P(DialFaceNumerals, AreDrawnLightOnTheDarkFaceByDayAndDimmedByNight) {
    const FaceCase& c = GetParam();
    for (bool night : {false, true}) {
        Surface picture;
        picture.resize(width, height, opaque(0x3C4650));
        paint_dial_face(picture, gauge->elements().states(), 0, 0, c.scale, night, numerals);
        // Light: every component above the face's, the rim's and the hub's
        // (0x60 at most by day).
        const uint32_t light = night ? 0x40 : 0xA0;
        for (const DialNumeral& n : faces[0].numerals) {
            int lit = 0;
            uint32_t brightest = 0;
            for (int32_t y = n.box.y; y < n.box.y + n.box.h; ++y) {
                for (int32_t x = n.box.x; x < n.box.x + n.box.w; ++x) {
                    const uint32_t p = picture.at(x, y);
                    const uint32_t least = std::min({red_of(p), green_of(p), blue_of(p)});
                    lit += least >= light;
                    brightest = std::max(brightest, least);
                }
            }
            EXPECT_GE(lit, 4) << (night ? "night" : "day") << ": numeral \"" << n.text << "\" not drawn";
            if (night) {
                EXPECT_LT(brightest, 0xA0u) << "numeral \"" << n.text << "\" not dimmed at night";
            }
        }
    }
}

// The needle pointing at a numeral's row leaves every pixel of the numeral
// as the face has it: no part of the needle, tip or tail, lies over it.
TEST_P(DialFaceNumerals, StayReadableWithTheNeedleOnTheirRow) {
    for (const DialNumeral& n : faces[0].numerals) {
        Surface face_only;
        const Surface picture = drawn_at(needle->table[n.row].value, face_only);
        int covered = 0;
        for (int32_t y = n.box.y; y < n.box.y + n.box.h; ++y)
            for (int32_t x = n.box.x; x < n.box.x + n.box.w; ++x) covered += picture.at(x, y) != face_only.at(x, y);
        EXPECT_EQ(covered, 0) << "numeral \"" << n.text << "\": " << covered << " of its pixels under the needle";
    }
}

// From the pivot out along the needle to its tip, every pixel is the hub's
// or the needle's: none of the dark face shows between them.
TEST_P(DialFaceNumerals, TheNeedleMeetsItsHub) {
    const DialFace& f = faces[0];
    const size_t middle = needle->table_rows / 2;
    Surface face_only;
    const Surface picture = drawn_at(needle->table[middle].value, face_only);
    const double dx = needle->table[middle].x - GetParam().pivot_x, dy = needle->table[middle].y - GetParam().pivot_y;
    const double d = std::hypot(dx, dy);
    const uint32_t face = opaque(0x1B1E23);
    std::string gap;
    // To a little short of the tip, whose anti-aliased corners may show the face.
    for (double r = 0; r < 0.8 * d * GetParam().scale; r += 1.0) {
        const int32_t x = int32_t(std::floor(f.pivot_x + dx / d * r)), y = int32_t(std::floor(f.pivot_y + dy / d * r));
        if (picture.at(x, y) == face && gap.size() < 200) gap += " " + std::to_string(int(r));
    }
    EXPECT_EQ(gap, "") << "the face shows between hub and needle, pixels out from the pivot:" << gap;
}

// The airspeed dial at its own size and the sheet's; the head-temperature
// dial at the sheet's size, the example panel's (280 pixels wide) and its own.
INSTANTIATE_TEST_SUITE_P(
    Dials, DialFaceNumerals,
    testing::Values(FaceCase{"speed_dial.gau", "speed_dial.kmh", 1.0, 140, 142, kAirspeedNumerals, 10},
                    FaceCase{"speed_dial.gau", "speed_dial.kmh", 0.6, 140, 142, kAirspeedNumerals, 8},
                    FaceCase{"headtemp_dial.gau", "headtemp_dial", 0.52, 150, 225, kHeadTemperatureNumerals, 4},
                    FaceCase{"headtemp_dial.gau", "headtemp_dial", 280.0 / 302.0, 150, 225,
                             kHeadTemperatureNumerals, 5},
                    FaceCase{"headtemp_dial.gau", "headtemp_dial", 1.0, 150, 225, kHeadTemperatureNumerals, 6}));

// A needle's table as an untrusted module may hand it over: points at the
// ends of the coordinate range and a value that is not a number. The face is
// painted inside the gauge's box (the shapes far off it cost nothing), and
// the rows that lie on the gauge keep their numerals.
TEST(DialFaceOfAnOddTable, PointsFarOffTheGaugeAndAValueThatIsNotANumber) {
    auto root_bitmap = std::make_shared<Bitmap>();
    root_bitmap->width = root_bitmap->height = 100;
    root_bitmap->pixels.assign(100 * 100, 0);
    ElementHeader root{};
    NeedleElement needle{};
    needle.header.kind = kElementNeedle;
    needle.header.x = needle.header.y = 50;
    const NonlinearityRow rows[] = {
        {50, 10, 0.0, 0.0},         {90, 50, 10.0, 0.0}, {2000000000, 50, 20.0, 0.0}, {50, -2000000000, 30.0, 0.0},
        {50, 90, std::nan(""), 0.0}, {10, 50, 40.0, 0.0},
    };
    needle.table = rows;
    needle.table_rows = 6;
    std::vector<ElementState> elements(2);
    elements[0].element = &root;
    elements[0].kind = kElementStaticImage;
    elements[0].bitmaps = {root_bitmap};
    elements[1].element = &needle.header;
    elements[1].parent = &root;
    elements[1].index = elements[1].depth = 1;
    elements[1].kind = kElementNeedle;

    const std::vector<DialFace> faces = dial_faces(elements, 1.0);
    ASSERT_EQ(faces.size(), 1u);
    std::vector<size_t> marked;
    for (const DialNumeral& n : faces[0].numerals) {
        marked.push_back(n.row);
        EXPECT_TRUE(n.box.x >= 0 && n.box.y >= 0 && n.box.x + n.box.w <= 100 && n.box.y + n.box.h <= 100)
            << "numeral \"" << n.text << "\" off the gauge";
    }
    EXPECT_EQ(marked, (std::vector<size_t>{0, 1, 5})) << "the rows on the gauge, and none other";

    Surface picture;
    picture.resize(160, 160, opaque(0x3C4650));
    paint_dial_face(picture, elements, 30, 30, 1.0, false);
    EXPECT_EQ(picture.at(80, 80), opaque(0x60666E)) << "the hub over the pivot";
    EXPECT_EQ(picture.at(29, 29), opaque(0x3C4650)) << "painted outside the gauge's box";
    EXPECT_EQ(picture.at(130, 130), opaque(0x3C4650)) << "painted outside the gauge's box";
}

}  // namespace
