// The committed gauge bitmaps: they are what the art program draws now, they
// have the format the panel host loads, and they show what each gauge needs
// (sizes, transparent areas, LCD extents and colours, needle shapes, handle
// boxes).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "art_sets.h"

namespace {

using art::Rgb8;

// A file that cannot be opened gives the same empty vector as an empty file, so callers detect it
// by size.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
        std::fclose(in);
    }
    return bytes;
}

std::string committed_path(const std::string& file) {
    std::string path = GAUGE_SOURCE_DIR;
    path += "/art/";
    path += file;
    return path;
}

// Reads four bytes, lowest first: 36 04 00 00 (hex) gives 0x436, which is 1078. The top byte is
// cast before its shift because it would otherwise be promoted to a signed int, and a value of
// 0x80 or more would reach the sign bit. The caller must make sure that four bytes exist at the
// offset.
std::uint32_t u32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
std::uint16_t u16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// A committed bitmap, decoded independently of the art program's writer.
struct Bitmap {
    // Both stay 0 when decoding fails, which is why the tests assert the expected width before
    // they read a pixel.
    int width = 0, height = 0;
    std::array<Rgb8, 256> palette{};
    std::vector<std::uint8_t> index;  // row 0 at the top

    // No range check: x and y must lie inside the bitmap.
    std::uint8_t at(int x, int y) const { return index[static_cast<std::size_t>(y) * width + x]; }
    Rgb8 colour(int x, int y) const { return palette[at(x, y)]; }
    // Goes by the colour, not the index, so any palette entry holding (0, 0, 0) counts as black.
    bool black(int x, int y) const { return colour(x, y) == Rgb8{}; }
};

// Decodes an uncompressed 8-bit bottom-up bitmap with a full palette; any
// other layout is reported as a test failure.
Bitmap decode(const std::vector<std::uint8_t>& b, const std::string& name) {
    SCOPED_TRACE(name);
    Bitmap bmp;
    // The header and palette reads below use fixed offsets up to byte 1077, so a shorter file must
    // stop here. A missing file arrives as zero bytes and ends here too.
    if (b.size() < 1078) {
        ADD_FAILURE() << "file too short for headers and palette: " << b.size() << " bytes";
        return bmp;
    }
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(u32(b, 2), b.size()) << "file size field";
    EXPECT_EQ(u32(b, 10), 1078u) << "pixel offset: 14 + 40 + 256 palette entries";
    EXPECT_EQ(u32(b, 14), 40u) << "BITMAPINFOHEADER size";
    // Read as signed because a bitmap stored top-down has a negative height, which would look like
    // a huge positive number if left unsigned.
    const auto width = static_cast<std::int32_t>(u32(b, 18));
    const auto height = static_cast<std::int32_t>(u32(b, 22));
    EXPECT_GT(height, 0) << "rows must run bottom-up";
    EXPECT_EQ(u16(b, 26), 1) << "planes";
    EXPECT_EQ(u16(b, 28), 8) << "bits per pixel";
    EXPECT_EQ(u32(b, 30), 0u) << "compression must be BI_RGB";
    EXPECT_EQ(u32(b, 46), 256u) << "colours used";
    // Stored rows are padded to a multiple of four bytes: a width of 42 takes 44 bytes, and 154
    // takes 156.
    const std::size_t stride = (static_cast<std::size_t>(width) + 3) & ~std::size_t{3};
    EXPECT_EQ(b.size(), 1078 + stride * static_cast<std::size_t>(height)) << "pixel data size";
    // The expectations above record a failure but do not stop the function. This guard does,
    // because the copy below would otherwise read outside the file's bytes. The size fields of the
    // result are set after it, so a rejected file keeps width 0.
    if (width <= 0 || height <= 0 || b.size() != 1078 + stride * static_cast<std::size_t>(height)) return bmp;

    bmp.width = width;
    bmp.height = height;
    for (int i = 0; i < 256; ++i) {
        const std::size_t at = 54 + 4 * static_cast<std::size_t>(i);
        // A palette entry is stored as blue, green, red and a reserved byte, so the channels are
        // picked in reverse.
        bmp.palette[static_cast<std::size_t>(i)] = {b[at + 2], b[at + 1], b[at]};
    }
    bmp.index.resize(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        // The last stored row is the top of the picture. With height 44, y = 0 reads stored row 43
        // and y = 43 reads stored row 0. The padding at the end of the row is skipped because just
        // width bytes are copied.
        const std::size_t row = 1078 + stride * static_cast<std::size_t>(height - 1 - y);
        std::copy_n(b.begin() + static_cast<long>(row), width, bmp.index.begin() + static_cast<long>(y) * width);
    }
    return bmp;
}

Bitmap committed(const std::string& file) { return decode(read_file(committed_path(file)), file); }

// ---- every file --------------------------------------------------------------

struct FileCase {
    const char* path;
    int width, height;
    bool blank;  // every pixel transparent black
};

// Serves both as the full list of what the art program must draw and as the parameters of the
// format test. A bitmap added to the art program needs a row here, or the list comparison fails.
const FileCase kFiles[] = {
    {"magneto/4096.bmp", 42, 44, true},         {"magneto/8192.bmp", 42, 44, false},
    {"magneto/8195.bmp", 42, 44, false},        {"mainpower_key/4096.bmp", 42, 44, true},
    {"mainpower_key/8192.bmp", 42, 44, false},  {"mainpower_key/8195.bmp", 42, 44, false},
    {"airtemp_lcd/4096.bmp", 167, 139, false},  {"airtemp_lcd/5376.bmp", 146, 75, false},
    {"airtemp_lcd/8192.bmp", 36, 34, false},    {"airtemp_lcd/8195.bmp", 36, 34, false},
    {"speed_dial/4096.bmp", 284, 284, true},    {"speed_dial/8192.bmp", 154, 19, false},
    {"headtemp_dial/4096.bmp", 302, 302, true}, {"headtemp_dial/8192.bmp", 130, 21, false},
    {"window_hotspot/4096.bmp", 125, 112, true}, {"tank_valve/4096.bmp", 102, 68, true},
    {"tank_valve/8192.bmp", 102, 68, false},    {"tank_valve/8195.bmp", 102, 68, false},
    {"tank_valve/8198.bmp", 102, 68, false},    {"tank_valve/8201.bmp", 102, 68, false},
};

// Both lists are sorted first, so the order of drawing does not matter. A path that is missing,
// extra or listed twice on one side makes them differ.
TEST(ArtFiles, ProgramDrawsExactlyTheListedFiles) {
    std::vector<std::string> drawn, listed;
    for (const art::ArtFile& file : art::all_art()) drawn.push_back(file.path);
    for (const FileCase& file : kFiles) listed.push_back(file.path);
    std::sort(drawn.begin(), drawn.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(drawn, listed);
}

TEST(ArtFiles, CommittedFilesAreWhatTheProgramDraws) {
    for (const art::ArtFile& file : art::all_art()) {
        SCOPED_TRACE(file.path);
        const std::vector<std::uint8_t> drawn = art::encode_bmp(file.image);
        const std::vector<std::uint8_t> stored = read_file(committed_path(file.path));
        // Ends the test at the first missing file, so later files are not compared in that run.
        ASSERT_FALSE(stored.empty()) << "missing " << committed_path(file.path);
        EXPECT_EQ(stored.size(), drawn.size());
        // The form with four iterators stops at the end of the shorter range, so files of
        // different length are compared without overrunning either one.
        const auto mismatch = std::mismatch(stored.begin(), stored.end(), drawn.begin(), drawn.end());
        // Both iterators reach their ends when the contents are identical. If one range is just a
        // prefix of the other, one iterator stops early and this fails along with the size check.
        EXPECT_TRUE(mismatch.first == stored.end() && mismatch.second == drawn.end())
            << "first differing byte at offset " << (mismatch.first - stored.begin())
            << "; redraw with the update_art target";
    }
}

class ArtFile : public testing::TestWithParam<FileCase> {};

// Ties the two notions of transparency together: entry 0 must be black and no pixel may use
// another black entry. The later tests rely on this when they use black() to tell background from
// drawing.
TEST_P(ArtFile, FormatSizeAndTransparentBlack) {
    const FileCase& c = GetParam();
    const Bitmap bmp = committed(c.path);
    // A file that failed to decode has width 0 and stops here.
    ASSERT_EQ(bmp.width, c.width);
    ASSERT_EQ(bmp.height, c.height);
    EXPECT_EQ(bmp.palette[0], Rgb8{}) << "palette entry 0 is the transparent black";
    int visible = 0;
    for (int y = 0; y < bmp.height; ++y) {
        for (int x = 0; x < bmp.width; ++x) {
            const std::uint8_t i = bmp.at(x, y);
            // A drawn pixel must never be black: it would turn transparent.
            if (i != 0) {
                EXPECT_FALSE(bmp.black(x, y)) << "pixel (" << x << ", " << y << ") uses entry " << int(i)
                                              << ", which is black";
                ++visible;
            }
        }
    }
    if (c.blank) {
        EXPECT_EQ(visible, 0) << "a background must be wholly transparent";
    } else {
        EXPECT_GT(visible, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(All, ArtFile, testing::ValuesIn(kFiles), [](const testing::TestParamInfo<FileCase>& info) {
    std::string name = info.param.path;
    // Drops the four characters of ".bmp", then the slash becomes an underscore, since a test name
    // may hold just letters, digits and underscores: "magneto/4096.bmp" becomes "magneto_4096".
    name = name.substr(0, name.size() - 4);
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
});

// ---- helpers for picture facts -------------------------------------------------

struct Box {
    // Starts inside out, so the first added point sets all four edges. A box that never got a
    // point keeps these values and equals none of the expected boxes. The edges are inclusive: x0
    // = 0 and x1 = 44 span 45 columns.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
    void add(int x, int y) {
        x0 = std::min(x0, x);
        y0 = std::min(y0, y);
        x1 = std::max(x1, x);
        y1 = std::max(y1, y);
    }
    friend bool operator==(const Box&, const Box&) = default;
};
// Lets a failed box comparison print readable edges.
std::ostream& operator<<(std::ostream& out, const Box& b) {
    return out << "columns " << b.x0 << "-" << b.x1 << ", rows " << b.y0 << "-" << b.y1;
}

// Calls keep(x, y) for each pixel and returns the smallest box around those it accepts, or the
// untouched starting box if it accepts none.
template <typename Keep>
Box bounds(const Bitmap& bmp, Keep keep) {
    Box box;
    for (int y = 0; y < bmp.height; ++y) {
        for (int x = 0; x < bmp.width; ++x) {
            if (keep(x, y)) box.add(x, y);
        }
    }
    return box;
}

// Both column limits are inclusive, and the defaults take in the whole width. Limiting the columns
// lets two separate shapes in one picture be measured apart.
Box visible_bounds(const Bitmap& bmp, int x_from = 0, int x_to = 1 << 30) {
    return bounds(bmp, [&](int x, int y) { return x >= x_from && x <= x_to && !bmp.black(x, y); });
}

// Compares channel by channel with inclusive limits, so all three channels must lie in their own
// range.
bool between(Rgb8 c, Rgb8 lo, Rgb8 hi) {
    return c.r >= lo.r && c.r <= hi.r && c.g >= lo.g && c.g <= hi.g && c.b >= lo.b && c.b <= hi.b;
}

std::string text(Rgb8 c) {
    // The longest text, "(255, 255, 255)", takes 15 characters and the closing zero byte.
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "(%d, %d, %d)", c.r, c.g, c.b);
    return buffer;
}

// ---- switches -----------------------------------------------------------------

// The switch is round: nothing drawn outside its outline, no transparent hole
// inside it.
TEST(SwitchArt, RoundAndSolid) {
    for (const char* file : {"magneto/8192.bmp", "magneto/8195.bmp", "mainpower_key/8192.bmp", "mainpower_key/8195.bmp"}) {
        SCOPED_TRACE(file);
        const Bitmap bmp = committed(file);
        ASSERT_EQ(bmp.width, 42);
        for (int y = 0; y < bmp.height; ++y) {
            for (int x = 0; x < bmp.width; ++x) {
                // Measures from the middle of the pixel, hence the 0.5, to the centre (21, 22) of
                // the 42 x 44 picture. The distance stays squared to save a root. Pixels between
                // the radii 19.5 and 21.5 may be drawn or not, which leaves room for the outline:
                // pixel (0, 22) gives 20.5 * 20.5 + 0.5 * 0.5 = 420.5, between 380.25 and 462.25,
                // so neither check applies.
                const double dx = x + 0.5 - 21, dy = y + 0.5 - 22, r2 = dx * dx + dy * dy;
                if (r2 > 21.5 * 21.5) {
                    EXPECT_TRUE(bmp.black(x, y)) << "drawn outside the switch at " << x << ", " << y;
                }
                if (r2 < 19.5 * 19.5) {
                    EXPECT_FALSE(bmp.black(x, y)) << "hole in the switch at " << x << ", " << y;
                }
            }
        }
    }
}

// Ranges from 0 to 765. Thresholds written as 3 * n therefore mean an average channel value of n.
int brightness(Rgb8 c) { return c.r + c.g + c.b; }

// The key's dark bar lies across the white face: upper left to lower right
// when off, upper right to lower left when on.
TEST(SwitchArt, KeyBarDirection) {
    const Bitmap off = committed("mainpower_key/8192.bmp");
    const Bitmap on = committed("mainpower_key/8195.bmp");
    ASSERT_EQ(off.width, 42);
    ASSERT_EQ(on.width, 42);
    const int d = 8;  // well inside the face, off the lock cylinder
    // bar_dx is the sideways direction of the bar as it goes down: 1 for right, -1 for left. The
    // face samples are the bar samples mirrored about the vertical middle line. For off and sign 1
    // the bar is read at (29, 30) and the face at (13, 30); for on the two swap places.
    for (const auto& [bmp, name, bar_dx] : {std::tuple{&off, "off", 1}, std::tuple{&on, "on", -1}}) {
        SCOPED_TRACE(name);
        for (int sign : {-1, 1}) {
            const Rgb8 bar = bmp->colour(21 + sign * bar_dx * d, 22 + sign * d);
            const Rgb8 face = bmp->colour(21 - sign * bar_dx * d, 22 + sign * d);
            // The limits for bar and face are far apart, so a bar lying the wrong way fails both
            // checks.
            EXPECT_LT(brightness(bar), 3 * 130) << "bar pixel " << text(bar);
            EXPECT_GT(brightness(face), 3 * 200) << "face pixel " << text(face);
        }
    }
}

// Off shows the lever's ball below the centre, on above it: the ball's
// highlight is the brightest spot along the middle columns.
TEST(SwitchArt, MagnetoLeverDownWhenOffUpWhenOn) {
    const Bitmap off = committed("magneto/8192.bmp");
    const Bitmap on = committed("magneto/8195.bmp");
    ASSERT_EQ(off.width, 42);
    ASSERT_EQ(on.width, 42);
    // Works in two passes: the first finds the highest brightness in columns 18 to 24, the second
    // averages the rows of the pixels within 30 of it. Averaging keeps one stray pixel row from
    // deciding the result. The brightest pixel itself always qualifies, so n is at least 1 for a
    // bitmap that passed the width check.
    auto highlight_row = [](const Bitmap& bmp) {
        int best = 0;
        for (int y = 0; y < bmp.height; ++y) {
            for (int x = 18; x <= 24; ++x) best = std::max(best, brightness(bmp.colour(x, y)));
        }
        double sum = 0, n = 0;
        for (int y = 0; y < bmp.height; ++y) {
            for (int x = 18; x <= 24; ++x) {
                if (brightness(bmp.colour(x, y)) >= best - 30) {
                    sum += y;
                    ++n;
                }
            }
        }
        return sum / n;
    };
    // Rows count downwards, so a larger row is lower in the picture. The highlight must be more
    // than three rows away from the centre row 22.
    EXPECT_GT(highlight_row(off), 22.0 + 3) << "off: lever down";
    EXPECT_LT(highlight_row(on), 22.0 - 3) << "on: lever up";
}

// ---- outside-air-temperature LCD ---------------------------------------------------

const Rgb8 kLcdLow{95, 107, 80}, kLcdHigh{112, 120, 96}, kLcdMain{110, 112, 94};

// The expected box is checked first against the drawn pixels, then walked pixel by pixel. It must
// lie inside the bitmap, because the colour reads have no range check.
void expect_lcd_surface(const Bitmap& bmp, const Box& expected) {
    EXPECT_EQ(visible_bounds(bmp), expected);
    std::map<int, int> counts;
    int pixels = 0;
    for (int y = expected.y0; y <= expected.y1; ++y) {
        for (int x = expected.x0; x <= expected.x1; ++x) {
            const Rgb8 c = bmp.colour(x, y);
            EXPECT_TRUE(between(c, kLcdLow, kLcdHigh)) << "LCD pixel " << x << ", " << y << " is " << text(c);
            // Packs the three channels into one number so that the colour can serve as a map key.
            ++counts[c.r << 16 | c.g << 8 | c.b];
            ++pixels;
        }
    }
    // Looking up a colour that never occurred adds an entry with count 0. That could raise the
    // number of colours checked below, but the majority check has then failed already.
    const int main_count = counts[kLcdMain.r << 16 | kLcdMain.g << 8 | kLcdMain.b];
    // Doubling the count avoids a fraction. The background's box of 136 x 63 holds 8568 pixels, so
    // at least 4285 must have the main colour.
    EXPECT_GT(2 * main_count, pixels) << "mostly " << text(kLcdMain) << ": " << main_count << " of " << pixels;
    EXPECT_GE(counts.size(), 4u) << "a mottle, not a flat colour";
}

TEST(LcdArt, BackgroundSurface) {
    const Bitmap bmp = committed("airtemp_lcd/4096.bmp");
    ASSERT_EQ(bmp.width, 167);
    expect_lcd_surface(bmp, {15, 22, 150, 84});
}

TEST(LcdArt, FaceCoversTheBackgroundRectangle) {
    const Bitmap face = committed("airtemp_lcd/5376.bmp");
    ASSERT_EQ(face.width, 146);
    expect_lcd_surface(face, {5, 8, 140, 70});
    // The face lies at (10, 14) on the background. Moving its LCD box by that much gives columns
    // 15-150 and rows 22-84, which must be the background's own LCD box, or an edge of one would
    // show beside the other.
    const Box placed{5 + 10, 8 + 14, 140 + 10, 70 + 14};
    EXPECT_EQ(placed, visible_bounds(committed("airtemp_lcd/4096.bmp")));
}

struct SignCase {
    const char* path;
    // In the sign's own pixels, not those of the background or the face.
    Box letter;
};

class UnitSign : public testing::TestWithParam<SignCase> {};

// The sign sits at (112, 50) on the background, that is (102, 36) on the
// face, and carries the face's mottle on, so every pixel that differs from the
// face there is ink.
TEST_P(UnitSign, DarkGreyGlyphsWithSoftEdgesOnTheLcd) {
    const SignCase& c = GetParam();
    const Bitmap sign = committed(c.path);
    const Bitmap face = committed("airtemp_lcd/5376.bmp");
    ASSERT_EQ(sign.width, 36);
    ASSERT_EQ(sign.height, 34);
    ASSERT_EQ(face.width, 146);
    const Rgb8 ink{32, 32, 32};
    int solid = 0, soft = 0;
    // Column 12 divides the ink: the degree ring ends at column 9 and the letters begin at column
    // 14 or later, so neither box picks up pixels of the other.
    Box ring, letter;
    for (int y = 0; y < sign.height; ++y) {
        for (int x = 0; x < sign.width; ++x) {
            // The offset is the sign's place on the background less the face's: 112 - 10 = 102 and
            // 50 - 14 = 36. The sign's last pixel (35, 33) falls on (137, 69), still within the
            // face's LCD area.
            const Rgb8 s = sign.colour(x, y), under = face.colour(x + 102, y + 36);
            EXPECT_FALSE(sign.black(x, y)) << "black pixel at " << x << ", " << y;
            if (s == under) continue;
            // A soft edge is a blend of ink and LCD, so each channel must lie between the two. A
            // pixel lighter than the face below it fails.
            EXPECT_TRUE(between(s, ink, under)) << "ink " << text(s) << " at " << x << ", " << y
                                                << " is not between " << text(ink) << " and the LCD " << text(under);
            (s == ink ? solid : soft)++;
            (x < 12 ? ring : letter).add(x, y);
        }
    }
    EXPECT_EQ(ring, (Box{1, 1, 9, 10})) << "degree ring";
    EXPECT_EQ(letter, c.letter) << "letter";
    EXPECT_GT(solid, 40) << "pixels in full dark grey";
    EXPECT_GT(soft, 20) << "blended edge pixels";
}

INSTANTIATE_TEST_SUITE_P(Signs, UnitSign,
                         testing::Values(SignCase{"airtemp_lcd/8192.bmp", {15, 6, 28, 27}},
                                         SignCase{"airtemp_lcd/8195.bmp", {14, 8, 32, 29}}),
                         [](const testing::TestParamInfo<SignCase>& info) {
                             // Names follow the position in the list above, so the Fahrenheit sign
                             // must stay first.
                             return info.index == 0 ? std::string("Fahrenheit") : std::string("Celsius");
                         });

// ---- needles ----------------------------------------------------------------------

TEST(NeedleArt, AirspeedNeedle) {
    const Bitmap bmp = committed("speed_dial/8192.bmp");
    ASSERT_EQ(bmp.width, 154);
    ASSERT_EQ(bmp.height, 19);
    // Counts the drawn pixels in each column. The shape checks after the loop use it to tell the
    // full bar from its narrowing ends.
    std::vector<int> height(154, 0);
    for (int y = 0; y < bmp.height; ++y) {
        for (int x = 0; x < bmp.width; ++x) {
            if (bmp.black(x, y)) continue;
            const Rgb8 c = bmp.colour(x, y);
            // The bottom row holds just a short dark mark in columns 16 to 18. Skipping the rest
            // of the loop keeps it out of the column counts, which would otherwise be 9 there
            // instead of 8.
            if (y == 18) {
                EXPECT_TRUE(x >= 16 && x <= 18) << "stray pixel on the bottom row at column " << x;
                EXPECT_LE(std::max({c.r, c.g, c.b}), 57) << "bottom-row pixel " << x << " is " << text(c);
                continue;
            }
            EXPECT_TRUE(y >= 6 && y <= 13) << "pixel outside the bar at " << x << ", " << y;
            ++height[static_cast<std::size_t>(x)];
            // Columns 0 to 33 are the dark tail and the rest is pure white, with no blended pixel
            // allowed at the change.
            if (x <= 33) {
                EXPECT_TRUE(between(c, {8, 8, 8}, {57, 57, 57})) << "tail " << x << ", " << y << " is " << text(c);
                EXPECT_GT(c.b, c.r) << "tail is blue-grey at " << x << ", " << y;
            } else {
                EXPECT_EQ(c, (Rgb8{255, 255, 255})) << "white part at " << x << ", " << y;
            }
        }
    }
    for (int x = 16; x <= 18; ++x) EXPECT_FALSE(bmp.black(x, 18)) << "dark pixel under the tail at column " << x;
    // The bar fills rows 6 to 13, which makes 8 pixels, over its whole straight part.
    for (int x = 5; x <= 140; ++x) EXPECT_EQ(height[static_cast<std::size_t>(x)], 8) << "bar column " << x;
    // Right end narrows over its last 13 columns to the point (153, 9).
    for (int x = 142; x <= 153; ++x)
        EXPECT_LE(height[static_cast<std::size_t>(x)], height[static_cast<std::size_t>(x) - 1]) << "tip column " << x;
    // The comparison above lets neighbouring columns be equal, so on its own it would accept an
    // end that never narrows. This and the next check require narrowing to begin at column 141 and
    // finish with a single pixel.
    EXPECT_LT(height[141], 8);
    EXPECT_EQ(height[153], 1);
    EXPECT_FALSE(bmp.black(153, 9)) << "tip point";
    // Tail end narrows over its first five columns to a blunt point at (0, 9).
    for (int x = 0; x < 5; ++x)
        EXPECT_LE(height[static_cast<std::size_t>(x)], height[static_cast<std::size_t>(x) + 1]) << "tail column " << x;
    // As at the other end, this rules out a tail that keeps its full height up to column 4.
    EXPECT_LT(height[4], 8);
    EXPECT_GE(height[0], 2) << "blunt, not sharp";
    EXPECT_LT(height[0], 8);
    EXPECT_FALSE(bmp.black(0, 9)) << "tail point";
}

TEST(NeedleArt, HeadTemperatureNeedle) {
    const Bitmap bmp = committed("headtemp_dial/8192.bmp");
    ASSERT_EQ(bmp.width, 130);
    ASSERT_EQ(bmp.height, 21);
    // The loop below compares palette indices, so the colours behind entries 1 and 2 are settled
    // first.
    EXPECT_EQ(bmp.palette[1], (Rgb8{255, 255, 255}));
    EXPECT_EQ(bmp.palette[2], (Rgb8{255, 0, 76}));
    for (int y = 0; y < bmp.height; ++y) {
        for (int x = 0; x < bmp.width; ++x) {
            // Rows 7 to 13 from column 43 on are the needle, and everything else is entry 0. In
            // row 10, column 42 expects 0, column 103 expects 1 and column 104 expects 2. There is
            // no tolerance: one pixel out of place fails.
            const int expected = y < 7 || y > 13 || x < 43 ? 0 : x <= 103 ? 1 : 2;
            EXPECT_EQ(bmp.at(x, y), expected) << "pixel " << x << ", " << y;
        }
    }
}

// ---- fuel selector ---------------------------------------------------------------------

struct HandleBox {
    const char* name;
    Box box;
    // Chooses the half of the picture that is searched for the handle.
    bool left;
    int pivot_column;  // middle of the round inner end
    // The first picture is the reference that the others are compared with.
    std::vector<const char*> shown_in;
};

// Two handles with two positions each make the four pictures: 8192 has both horizontal, 8195 turns
// the left one, 8198 turns the right one and 8201 has both vertical. Each handle position
// therefore appears in two pictures and must look the same in both.
const HandleBox kHandles[] = {
    {"left horizontal", {0, 12, 44, 32}, true, 34, {"tank_valve/8192.bmp", "tank_valve/8198.bmp"}},
    {"left vertical", {24, 12, 44, 56}, true, 34, {"tank_valve/8195.bmp", "tank_valve/8201.bmp"}},
    {"right horizontal", {56, 12, 100, 32}, false, 66, {"tank_valve/8192.bmp", "tank_valve/8195.bmp"}},
    {"right vertical", {57, 12, 77, 56}, false, 67, {"tank_valve/8198.bmp", "tank_valve/8201.bmp"}},
};

TEST(ValveArt, HandlesFillTheirBoxesAndMatchAcrossPictures) {
    const Bitmap first = committed("tank_valve/8192.bmp");
    for (const char* file : {"tank_valve/8195.bmp", "tank_valve/8198.bmp", "tank_valve/8201.bmp"}) {
        // The comparison below works on palette indices, which stand for the same colours only if
        // the pictures share one palette.
        EXPECT_TRUE(committed(file).palette == first.palette) << file << " has its own palette";
    }
    for (const HandleBox& h : kHandles) {
        SCOPED_TRACE(h.name);
        const Bitmap reference = committed(h.shown_in[0]);
        ASSERT_EQ(reference.width, 102);
        ASSERT_EQ(reference.height, 68);
        for (const char* file : h.shown_in) {
            SCOPED_TRACE(file);
            const Bitmap bmp = committed(file);
            ASSERT_EQ(bmp.width, 102);
            // Columns up to 50 belong to the left handle and the rest to the right one. The boxes
            // leave columns 45 to 55 empty, so the split cuts through neither handle, and a stray
            // pixel in the gap makes a box too wide.
            EXPECT_EQ(h.left ? visible_bounds(bmp, 0, 50) : visible_bounds(bmp, 51), h.box);
            int differing = 0;
            for (int y = h.box.y0; y <= h.box.y1; ++y)
                for (int x = h.box.x0; x <= h.box.x1; ++x) differing += bmp.at(x, y) != reference.at(x, y);
            EXPECT_EQ(differing, 0) << "pixels differing from " << h.shown_in[0];
        }
        // Mostly light red, framed by a dark grey rim at the ends of its middle lines.
        int red = 0, drawn = 0;
        for (int y = h.box.y0; y <= h.box.y1; ++y) {
            for (int x = h.box.x0; x <= h.box.x1; ++x) {
                // The box also takes in transparent corners, which must not count towards the
                // share of red.
                if (reference.black(x, y)) continue;
                const Rgb8 c = reference.colour(x, y);
                ++drawn;
                // Adds 1 when the condition holds. Light red means a strong red channel that is at
                // least 80 above green, which leaves out the grey rim.
                red += c.r >= 180 && c.r - c.g >= 80;
            }
        }
        EXPECT_GT(2 * red, drawn) << red << " light red pixels of " << drawn;
        // Row 22 is the middle of rows 12 to 32, which the inner end fills in both positions.
        const int px = h.pivot_column, py = 22;  // middle of the round inner end
        // Probes the two side edges at the middle row and the top and bottom edges at the pivot
        // column. For the left horizontal handle these are (0, 22), (44, 22), (34, 12) and (34,
        // 32).
        for (const auto& [x, y] : {std::pair{h.box.x0, py}, std::pair{h.box.x1, py}, std::pair{px, h.box.y0},
                                   std::pair{px, h.box.y1}}) {
            const Rgb8 c = reference.colour(x, y);
            EXPECT_FALSE(reference.black(x, y)) << "edge pixel " << x << ", " << y;
            // Dark, with red and green nearly equal, means grey; the light red of the fill would
            // fail both conditions.
            EXPECT_TRUE(c.r < 110 && std::abs(c.r - c.g) < 20) << "rim at " << x << ", " << y << " is " << text(c);
        }
    }
}

}  // namespace
