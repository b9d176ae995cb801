// The gauge data beside the modules: what the reader makes of a gauge's
// lines, what it refuses (with the file and line), and the preview sheet
// refusing to draw from data it cannot read.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

#include "commands.h"
#include "gauge_data.h"
#include "module_table.h"
#include "temp_folder.h"

using namespace panelhost;

namespace {

std::vector<GaugeData> parsed(const std::string& text) {
    std::vector<GaugeData> gauges;
    std::string error;
    EXPECT_TRUE(parse_gauge_data(text, "g.txt", gauges, error)) << error;
    return gauges;
}

}  // namespace

// Two modules written out of their order: they come back in it, each with
// its states' settings and clicks as written (the knots of 30 km/h exactly
// 30 / 1.852), its "shows" fields as they stood above each state, and the
// night and failure states found by label.
TEST(GaugeData, ModulesComeInTheirOrderWithTheirStatesAsWritten) {
    const std::vector<GaugeData> gauges = parsed(
        "module b.gau\n"
        "gauge \"b *\"\n"
        "order 2\n"
        "scale 0.6\n"
        "numerals 1.852\n"
        "bench cycle 5\n"
        "shows needle at {angle}\xC2\xB0 # not a comment\n"
        "state \"zero\" set 61 0\n"
        "state \"30 km/h\" set 61 16.198704103671705 seti 400 -1\n"
        "shows held at {value} kt, {picture:off|on} {window:40}\n"
        "state \"past\" click 60 50\n"
        "night \"30 km/h\"\n"
        "failure \"30 km/h\" \"past\"\n"
        "\n"
        "module a.dll   # first\n"
        "gauge a\n"
        "order 1\n"
        "layout at 320 10 width 280\n"
        "boxes\n"
        "state \"only\"\n");
    ASSERT_EQ(gauges.size(), 2u);
    const GaugeData& a = gauges[0];
    const GaugeData& b = gauges[1];
    EXPECT_EQ(a.module, "a.dll");
    EXPECT_EQ(a.layout, "at 320 10 width 280");
    EXPECT_EQ(a.layout_width, 280);
    EXPECT_EQ(a.numerals, 1.0);
    EXPECT_TRUE(a.boxes);
    EXPECT_EQ(a.line, 15);
    EXPECT_EQ(b.module, "b.gau");
    EXPECT_EQ(b.gauge, "b *");
    EXPECT_FALSE(b.boxes);
    EXPECT_EQ(b.scale, 0.6);
    EXPECT_EQ(b.numerals, 1.852);
    EXPECT_EQ(b.layout_width, 0);
    EXPECT_EQ(b.bench_cycle, 5.0);
    ASSERT_EQ(b.states.size(), 3u);
    EXPECT_EQ(b.night, 1u);
    EXPECT_EQ(b.failed_from, 1u);
    EXPECT_EQ(b.failed_to, 2u);

    const SheetState& kmh = b.states[1];
    EXPECT_EQ(kmh.label, "30 km/h");
    ASSERT_EQ(kmh.steps.size(), 2u);
    EXPECT_EQ(kmh.steps[0].kind, SheetStep::Kind::set);
    EXPECT_EQ(kmh.steps[0].variable, 61u);
    EXPECT_EQ(kmh.steps[0].value, 30 / 1.852);
    EXPECT_EQ(kmh.steps[1].kind, SheetStep::Kind::seti);
    EXPECT_EQ(kmh.steps[1].variable, 400u);
    EXPECT_EQ(kmh.steps[1].whole, -1);
    ASSERT_EQ(kmh.shows.size(), 3u);
    EXPECT_EQ(kmh.shows[0].text, "needle at ");
    EXPECT_EQ(kmh.shows[1].field, ShowsPiece::Field::angle);
    EXPECT_EQ(kmh.shows[2].text, "\xB0 # not a comment") << "the degree sign in the sheet's Latin-1";

    const SheetState& past = b.states[2];
    ASSERT_EQ(past.steps.size(), 1u);
    EXPECT_EQ(past.steps[0].kind, SheetStep::Kind::click);
    EXPECT_EQ(past.steps[0].x, 60);
    EXPECT_EQ(past.steps[0].y, 50);
    ASSERT_EQ(past.shows.size(), 6u);
    EXPECT_EQ(past.shows[1].field, ShowsPiece::Field::value);
    EXPECT_EQ(past.shows[3].field, ShowsPiece::Field::picture_name);
    EXPECT_EQ(past.shows[3].names, (std::vector<std::string>{"off", "on"}));
    EXPECT_EQ(past.shows[5].field, ShowsPiece::Field::window);
    EXPECT_EQ(past.shows[5].window, 40u);
}

// The live window's part: keys that nudge or toggle a variable and side
// panel lines of the model's values; a key two gauges give the same way is
// one key, one given two ways or one of the window's own is refused, and a
// line two gauges give is shown once.
TEST(GaugeData, LiveKeysAndLinesComeFromTheGaugesData) {
    const std::vector<GaugeData> gauges = parsed(
        "module a.gau\ngauge a\nstate \"s\"\n"
        "key A Z 61 5 \"airspeed\"\n"
        "key T G 350 5 scale 256 \"outside air\"\n"
        "key U toggle 335 \"units\"\n"
        "watch airspeed {61:%.1f} kt ({61*1.852:%.0f} km/h), units {335:0|metric}\n"
        "module b.gau\ngauge b\nstate \"s\"\n"
        "key A Z 61 5 \"airspeed\"\n"
        "watch airspeed {61:%.1f} kt ({61*1.852:%.0f} km/h), units {335:0|metric}\n"
        "watch magnetos {399:off|on}\n");
    ASSERT_EQ(gauges.size(), 2u);
    ASSERT_EQ(gauges[0].keys.size(), 3u);
    const LiveKeyData& oat = gauges[0].keys[1];
    EXPECT_EQ(oat.key, 'T');
    EXPECT_EQ(oat.back, 'G');
    EXPECT_EQ(oat.variable, 350u);
    EXPECT_EQ(oat.step, 5.0);
    EXPECT_EQ(oat.scale, 256.0);
    EXPECT_FALSE(oat.toggle);
    EXPECT_TRUE(gauges[0].keys[2].toggle);
    EXPECT_EQ(gauges[0].keys[2].back, 0);

    std::vector<LiveKeyData> keys;
    std::string why;
    ASSERT_TRUE(panel_keys(gauges, "DOFSR", keys, why)) << why;
    EXPECT_EQ(keys.size(), 3u) << "A / Z twice is one key";
    const std::vector<std::vector<WatchPiece>> lines = panel_watches(gauges);
    ASSERT_EQ(lines.size(), 2u) << "the airspeed line twice is one line";
    SimModel model;
    model.set_double(61, 30 / 1.852);
    model.set_double(335, 1);
    model.set_int(399, 1);
    EXPECT_EQ(watch_text(lines[0], model), "airspeed 16.2 kt (30 km/h), units metric");
    EXPECT_EQ(watch_text(lines[1], model), "magnetos on");

    EXPECT_FALSE(panel_keys(gauges, "DOFSRU", keys, why));
    EXPECT_EQ(why, "a.gau: key U is one of the live window's own");
    const std::vector<GaugeData> clash = parsed(
        "module a.gau\ngauge a\nstate \"s\"\nkey A Z 61 5 \"airspeed\"\n"
        "module b.gau\ngauge b\nstate \"s\"\nkey H A 146 20 \"head\"\n");
    EXPECT_FALSE(panel_keys(clash, "", keys, why));
    EXPECT_EQ(why, "b.gau: key H / A is A / Z (airspeed) already");
}

// Each defect is refused with the file and the line it is on, and what is
// wrong with it.
TEST(GaugeData, ABadLineIsRefusedWithItsFileAndLine) {
    const std::string head = "module m.gau\ngauge m\nstate \"s\"\n";
    struct Case {
        std::string text;
        const char* message;
    } cases[] = {
        {"", "g.txt: no module lines"},
        {"# only a comment\n", "g.txt: no module lines"},
        {"gauge m\n", "g.txt:1: a gauge line before the first module line"},
        {"shows {text}\n", "g.txt:1: a shows line before the first module line"},
        {head + "gauges x\n", "g.txt:4: unknown keyword 'gauges' (a line is module, build,"},
        {head + "\"state\" \"t\"\n", "g.txt:4: unknown keyword 'state'"},
        {head + "module m.gau\n", "g.txt:4: module m.gau is there already, from line 1"},
        {"module m.gau\nstate \"s\"\nmodule n.gau\n", "g.txt:1: module m.gau has no gauge line"},
        {"module m.gau\ngauge m\n", "g.txt:1: module m.gau has no state line"},
        {head + "gauge\n", "g.txt:4: gauge: the line is gauge <gauge name>"},
        {head + "state s\n", "g.txt:4: state: the state's label is quoted"},
        {head + "state \"s\"\n", "g.txt:4: state \"s\" is there already"},
        {head + "layout at 20\n", "g.txt:4: layout: the line is layout at <x> <y> [width <pixels>]"},
        {head + "state \"t\" set 61\n", "g.txt:4: state: set takes two words"},
        {head + "state \"t\" set 61 fast\n", "g.txt:4: state: set: 'fast' is not a number"},
        {head + "state \"t\" seti 61 4294967296\n", "g.txt:4: state: seti: '4294967296' is not a 32-bit whole number"},
        {head + "state \"t\" press 1 2\n", "g.txt:4: state: unknown step 'press'"},
        {head + "state \"t \xE2\x86\x92\"\n", "g.txt:4: 't \xE2\x86\x92' holds a character the sheet cannot draw"},
        {head + "state \"t \xB0\"\n", "g.txt:4: 't \xB0' holds a character the sheet cannot draw"},
        {head + "state \"t \xC4\x80\"\n", "g.txt:4: 't \xC4\x80' holds a character the sheet cannot draw"},
        {head + "state \"t\" set 61 1 \"x\n", "g.txt:4: unterminated quote"},
        {head + "night \"u\"\n", "g.txt:4: no state \"u\" above"},
        {head + "failure \"s\" \"u\"\n", "g.txt:4: no state \"u\" above"},
        {head + "shows {colour}\n", "g.txt:4: shows: unknown field {colour}"},
        {head + "shows {text\n", "g.txt:4: shows: a '{' without its '}'"},
        {head + "shows {window:east}\n", "g.txt:4: shows: {window:east}: 'east' is not a panel window identifier"},
        {head + "layout on 20 20\n", "g.txt:4: layout: the position is at <x> <y> [width <pixels>]"},
        {head + "layout at 20 x\n", "g.txt:4: 'x' is not a pixel coordinate"},
        {head + "scale 0\n", "g.txt:4: '0' is not a positive number of at most 1000"},
        {head + "scale nan\n", "g.txt:4: 'nan' is not a positive number of at most 1000"},
        {head + "layout at 20 20 width 0\n", "g.txt:4: '0' is not a width in pixels, a whole number from 1 to 4096"},
        {head + "numerals -1.852\n", "g.txt:4: '-1.852' is not a positive number of at most 1000"},
        {head + "numerals\n", "g.txt:4: numerals: the line is numerals <a dial face's numerals"},
        {head + "bench speed 3\n", "g.txt:4: bench: the line is bench cycle <times the baseline> or bench memory"},
        {head + "order first\n", "g.txt:4: 'first' is not an order, a whole number from"},
        {head + "key a z 61 5 \"x\"\n", "g.txt:4: key: 'a' is not a key (a capital letter or a digit)"},
        {head + "key A Z 61 5 x\n", "g.txt:4: key: the line is key <key> <back key>"},
        {head + "key A Z 61 0 \"x\"\n", "g.txt:4: key: the step '0' is no number to step by"},
        {head + "key A Z 61 5 scale 0 \"x\"\n", "g.txt:4: '0' is not a positive number"},
        {head + "key U toggle air \"x\"\n", "g.txt:4: 'air' is not a variable identifier"},
        {head + "watch speed {61}\n", "g.txt:4: watch: a field is {<variable>[*<factor>]:%.<decimals>f}"},
        {head + "watch speed {61:%s}\n", "g.txt:4: watch: {61:%s}: say %.<decimals>f or <name for 0>|<name otherwise>"},
        {head + "watch speed {61:%.12f}\n", "g.txt:4: watch: {61:%.12f}: say %.<decimals>f"},
        {head + "watch speed {61*fast:%.1f}\n", "g.txt:4: watch: 'fast' is not a factor"},
        {head + "watch {x:a|b}\n", "g.txt:4: 'x' is not a variable identifier"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<GaugeData> gauges;
        std::string error;
        EXPECT_FALSE(parse_gauge_data(c.text, "g.txt", gauges, error));
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << "expected: " << c.message << "\ngot: " << error;
    }
}

// The gauge data the build wrote beside the modules reads, every module in
// it once, each with its states.
TEST(GaugeData, TheBuildsGaugeDataReads) {
    std::vector<GaugeData> gauges;
    std::string error;
    ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, gauges, error)) << error;
    ASSERT_FALSE(gauges.empty());
    for (size_t i = 1; i < gauges.size(); ++i) EXPECT_LE(gauges[i - 1].order, gauges[i].order);
}

// Whether a gauge folder holds test cases of the module's own (a gauge
// script, <stem>.cases), which the suite runs from the gauge data.
bool has_own_cases(const std::string& module) {
    const std::string stem = module.substr(0, module.rfind('.'));
    std::error_code ignored;
    for (const auto& folder : std::filesystem::directory_iterator(std::string(GAUGE_SOURCE_DIR) + "/gauges", ignored))
        if (std::filesystem::is_regular_file(folder.path() / (stem + ".cases"), ignored)) return true;
    return false;
}

// The tests' table of modules, written from the gauges' documented
// behaviour, is a row for each module of the gauge data and nothing else,
// with the gauge name the data's layout lines name (a name followed by a
// maker's notice picked by its start, "name *"). A module the table lacks
// is a new gauge's, which carries its own test cases in its folder.
TEST(GaugeData, TheTestsModuleTableIsThePacksModules) {
    std::vector<GaugeData> pack;
    std::string error;
    ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, pack, error)) << error;
    std::map<std::string, std::string> packed, tabled;
    for (const gaugetest::ModuleFacts& m : gaugetest::kModules)
        tabled[m.file] = std::string(m.gauge_name) + (m.name_has_notice ? " *" : "");
    for (const GaugeData& g : pack)
        if (tabled.count(g.module) || !has_own_cases(g.module)) packed[g.module] = g.gauge;
    EXPECT_EQ(tabled, packed) << "a module missing from the table has no test cases of its own either";
    EXPECT_EQ(gaugetest::kModules.size(), tabled.size()) << "a module twice in the table";
}

// The sheet of a modules folder whose gauge data is broken is not drawn:
// the defect with its line, exit status 1 and no picture written.
TEST(GaugeData, TheSheetRefusesBrokenGaugeDataAndWritesNoPicture) {
    gaugetest::Folder dir;
    dir.put_text("gauges.txt", "module m.gau\ngauge m\nstate \"s\" set 61\n");
    std::ostringstream out, err;
    const std::string picture = dir.file("sheet.png");
    EXPECT_EQ(run_command_line({"sheet", "--modules", dir.path(), "--out", picture}, out, err), 1) << out.str();
    EXPECT_NE(err.str().find("error: preview sheet: " + dir.path() + "/gauges.txt:3: state: set takes two words"),
              std::string::npos)
        << err.str();
    EXPECT_EQ(GetFileAttributesA(picture.c_str()), INVALID_FILE_ATTRIBUTES) << "a picture was written";
}
