// The module checker: each deliberately broken module gets the failure line
// a panel designer needs (what is wrong and where), the sound build of the
// same gauge and all eight real modules pass every check, and the command
// prints and exits as documented.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "check_ids.h"
#include "checker.h"
#include "child_process.h"
#include "module_files.h"
#include "report_text.h"
#include "sha256.h"

using namespace panelhost;

namespace {

CheckOptions options() {
    CheckOptions o;
    o.child_program = PANELHOST_PROGRAM;
    return o;
}

std::string listing(const CheckReport& report) {
    std::string out;
    for (const CheckLine& l : report.lines)
        out += std::string(l.passed ? "  PASS " : "  FAIL ") + l.subject + ": " + l.detail + "\n";
    return out;
}

bool has_line(const CheckReport& report, bool passed, const std::string& subject, const std::string& text) {
    for (const CheckLine& l : report.lines)
        if (l.passed == passed && l.subject.find(subject) != std::string::npos &&
            l.detail.find(text) != std::string::npos)
            return true;
    return false;
}

struct Expected {
    const char* subject;  // part of the line's subject
    const char* text;     // part of its detail
};

struct DefectCase {
    const char* module;
    std::vector<Expected> failures;
    std::vector<Expected> passes;  // what must still be checked, and pass
};

void PrintTo(const DefectCase& c, std::ostream* out) { *out << c.module; }

const DefectCase kDefects[] = {
    {"defective_no_import_table_export.gau",
     {{"export ImportTable", "missing"}, {"run", "not attempted"}},
     {{"export Linkage", "in .data"}}},
    {"defective_decorated_linkage.gau",
     {{"export Linkage", "missing: the module exports it decorated as \"_ZN5gauge7LinkageE\""}},
     {{"export ImportTable", "in .data"}}},
    {"defective_wrong_identifiers.gau",
     {{"linkage record", "module identifier is 0x12, expected 0x13"},
      {"import table", "first entry's identifier is 0x10, expected 0x0F"},
      {"gauge header 1", "version is 600, expected 610"}},
     {{"element 1 (icon)", "2 pictures"}}},
    {"defective_unterminated_element_list.gau",
     {{"gauge header 1", "element list: list at 0x"}, {"gauge header 1", "has no null end within 64 entries"},
      {"run", "not attempted"}},
     // The host loads no module with a defect the records show.
     {{"element 0 (static image)", "2 children"}}},
    {"defective_element_cycle.gau",
     {{"element tree", "is listed again in element 1's child list, below itself: the child lists form a cycle"},
      {"run", "not attempted"}},
     {}},
    {"defective_pointer_outside.gau",
     {{"element 2 (needle)", "nonlinearity table pointer 0x00001000 (outside the module) (3 rows of 24 bytes) is "
                             "not readable module data"}},
     {{"element 1 (icon)", "2 pictures"}}},
    {"defective_missing_bitmap.gau",
     {{"element 1 (icon)", "bitmap 8195 (picture 1) is missing from the module's resources"},
      {"run", "not attempted"}},
     {{"element 0 (static image)", "bitmap 4096 42x44"}}},
    {"defective_bitmap_format.gau",
     {{"element 1 (icon)", "bitmap 8195 (picture 1) has the wrong format: not an uncompressed 8-bit indexed "
                           "bitmap (24 bits, compression 0)"}},
     {}},
    {"defective_unterminated_mouse_list.gau",
     {{"run: install routine", "mouse list has no end row within 256 rows"},
      {"mouse list", "install did not hand the host a mouse list it could read"}},
     {{"run: frames", "30 rounds"}}},
    // A stack overflow fails the routine; the run goes on to the end.
    {"defective_crash_in_update.gau",
     {{"run: update routine (frame 1 of 30)", "stack overflow at 0x"}},
     {{"run: initialize routine", "returned"}, {"run: kill routine", "returned"}}},
    // The run hangs in one region: the guard stops it at the time limit,
    // the checker names it and checks the next region all the same.
    {"defective_hang_in_click.gau",
     {{"click row 1", "mouse handler of row 1: did not return within 5 s"}},
     {{"click row 2", "the handler returned 7"}, {"run: kill routine", "mouse list unregistered"}}},
    // The library's entry must return TRUE for a new thread; the run goes on
    // past it.
    {"defective_thread_attach_refuses.gau",
     {{"run: library entry (DllMain)", "returned FALSE (0) for DLL_THREAD_ATTACH: it must return TRUE"}},
     {{"run: load", "library start-up and module init ran"}, {"click row 2", "the handler returned 7"},
      {"run: unload", "freed"}}},
    {"defective_thread_detach_refuses.gau",
     {{"run: library entry (DllMain)", "returned FALSE (0) for DLL_THREAD_DETACH: it must return TRUE"}},
     {{"run: load", "library start-up and module init ran"}, {"click row 2", "the handler returned 7"},
      {"run: unload", "freed"}}},    // The records' own rules, one slip each.
    {"defective_equal_table_values.gau",
     {{"element 2 (needle)", "nonlinearity table values must rise: row 3 holds 5e+01, row 2 5e+01"}},
     {{"element 1 (icon)", "2 pictures"}}},
    {"defective_no_pictures.gau",
     {{"element 1 (icon)", "picture count is 0, expected 1 to 64"}},
     {{"element 2 (needle)", "table of 3 rising rows"}}},
    {"defective_last_host_word.gau",
     {{"gauge header 1", "host field (word 22) is 0x22, expected 0"}},
     {{"element 1 (icon)", "2 pictures"}}},
    {"defective_import_end_pointer.gau",
     {{"import table", "second entry is (0x0, 0x"}, {"import table", "), expected (0, null) to end the table"}},
     {{"gauge header 1", "\"defective_gauge\""}}},
    // Both boxes 1 px past the background, each on its own side.
    {"defective_click_boxes_past.gau",
     {{"mouse list", "row 1 box (0, 0, 21 x 45) does not lie inside the gauge's 42 x 44 background bitmap"},
      {"mouse list", "row 2 box (21, 0, 22 x 44) does not lie inside the gauge's 42 x 44 background bitmap"}},
     {{"click row 2", "the handler returned 7"}}},
    // A gauge's name is printable text of at most 95 characters, its zero
    // byte inside its own section; the first byte that is not is named.
    {"defective_name_line_break.gau",
     {{"gauge header 1", "name at 0x"}, {"gauge header 1", ": byte 9 is 0x0A, a line break"},
      {"run", "not attempted"}},
     {{"element 0 (static image)", "2 children"}}},
    {"defective_name_control_byte.gau",
     {{"gauge header 1", ": byte 9 is 0x1B, a control byte"}, {"run", "not attempted"}},
     {}},
    {"defective_name_too_long.gau",
     {{"gauge header 1", ": byte 95 is 0x78, past the 95 characters a name may have"}, {"run", "not attempted"}},
     {}},
    {"defective_name_unterminated.gau",
     {{"gauge header 1", "(module+0x3FF1): byte 15 lies past the end of its section .rdata: it has no zero byte"},
      {"run", "not attempted"}},
     {}},
};

class Defects : public testing::TestWithParam<DefectCase> {};

TEST_P(Defects, EachIsReportedWithWhatAndWhere) {
    const DefectCase& c = GetParam();
    const CheckReport report = check_module(std::string(DEFECTIVE_MODULE_DIR) + "/" + c.module, options());
    EXPECT_FALSE(report.passed()) << listing(report);
    for (const Expected& e : c.failures)
        EXPECT_TRUE(has_line(report, false, e.subject, e.text))
            << "expected FAIL " << e.subject << ": ..." << e.text << "...\ngot:\n" << listing(report);
    for (const Expected& e : c.passes)
        EXPECT_TRUE(has_line(report, true, e.subject, e.text))
            << "expected PASS " << e.subject << ": ..." << e.text << "...\ngot:\n" << listing(report);
    // A line names what it is about once: "run: update routine (frame 1 of
    // 30): stack overflow", not "...: update routine: stack overflow".
    for (const CheckLine& l : report.lines) {
        const std::string call = l.subject.substr(l.subject.compare(0, 5, "run: ") == 0 ? 5 : 0);
        const std::string named = call.substr(0, call.find(" (")) + ": ";
        EXPECT_NE(l.detail.compare(0, named.size(), named), 0) << "named twice: " << l.subject << ": " << l.detail;
    }
}

INSTANTIATE_TEST_SUITE_P(Broken, Defects, testing::ValuesIn(kDefects));

TEST(Checker, SoundBuildOfTheDefectiveGaugePasses) {
    const CheckReport report = check_module(std::string(DEFECTIVE_MODULE_DIR) + "/defective_sound.gau", options());
    EXPECT_TRUE(report.passed()) << listing(report);
    EXPECT_TRUE(has_line(report, true, "click row 1", "returned 0")) << listing(report);
    EXPECT_TRUE(has_line(report, true, "click row 2", "returned 7")) << listing(report);
}

TEST(Checker, NotALibraryIsSaidSo) {
    // A source file is no library; a missing file is named.
    CheckReport report = check_module(std::string(GAUGE_SOURCE_DIR) + "/README.md", options());
    EXPECT_TRUE(has_line(report, false, "file", "is not a Windows library: no MZ header")) << listing(report);
    report = check_module(std::string(DEFECTIVE_MODULE_DIR) + "/no_such_module.gau", options());
    EXPECT_TRUE(has_line(report, false, "file", "no such file")) << listing(report);
}

// A long run holds no more than a short one: nothing the run child keeps
// grows frame by frame (its private bytes as it notes them after its
// frames, the gauge still loaded).
TEST(Checker, ALongRunsChildHoldsNoMoreThanAShortOnes) {
    uint64_t after[2] = {};
    const uint32_t frames[2] = {1000, 100000};
    for (int i = 0; i < 2; ++i) {
        CheckOptions o = options();
        o.frames = frames[i];
        o.run_memory = [&](uint64_t bytes, uint64_t) { after[i] = bytes; };
        const CheckReport report = check_module(std::string(GAUGE_MODULE_DIR) + "/speed_dial.gau", o);
        EXPECT_TRUE(report.passed()) << listing(report);
    }
    ASSERT_GT(after[0], 0u) << "the run child noted no memory";
    EXPECT_LE(after[1], after[0] + (1u << 20))
        << "after 1,000 frames " << after[0] << " bytes, after 100,000 frames " << after[1];
}

struct RealModule {
    const char* file;
    size_t click_regions;
};

void PrintTo(const RealModule& m, std::ostream* out) { *out << m.file; }

class RealModules : public testing::TestWithParam<RealModule> {};

TEST_P(RealModules, PassEveryCheckAndEveryRegionIsClicked) {
    const RealModule& m = GetParam();
    const CheckReport report = check_module(std::string(GAUGE_MODULE_DIR) + "/" + m.file, options());
    EXPECT_TRUE(report.passed()) << listing(report);
    size_t clicked = 0;
    for (const CheckLine& l : report.lines) clicked += l.passed && l.subject.compare(0, 9, "click row") == 0;
    EXPECT_EQ(clicked, m.click_regions) << listing(report);
    EXPECT_TRUE(has_line(report, true, "run: library entry (DllMain)",
                         "returned TRUE for DLL_THREAD_ATTACH and DLL_THREAD_DETACH"))
        << listing(report);
    EXPECT_TRUE(has_line(report, true, "run: unload", "freed")) << listing(report);
}

INSTANTIATE_TEST_SUITE_P(All, RealModules,
                         testing::Values(RealModule{"ignition_starboard.gau", 1}, RealModule{"ignition_port.gau", 1},
                                         RealModule{"mainpower_key.gau", 1}, RealModule{"airtemp_lcd.gau", 0},
                                         RealModule{"speed_dial.gau", 0}, RealModule{"headtemp_dial.gau", 0},
                                         RealModule{"window_hotspot.dll", 1}, RealModule{"tank_valve.gau", 4}));

// --- The command ---------------------------------------------------------------

struct Program {
    DWORD exit_code = 0;
    std::string output;
};

Program run_panelhost(const std::string& arguments) {
    const gaugetest::ChildRun run = gaugetest::run_child(PANELHOST_PROGRAM, {}, {.merge_output = true}, arguments);
    if (!run.started) return {~0u, "cannot start panelhost: " + run.why};
    EXPECT_FALSE(run.timed_out) << "panelhost " << arguments << " did not end";
    return {run.exit_code, run.out};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(CheckCommand, OnlyFailedPrintsTheFailuresAndExitsNonZero) {
    const Program p = run_panelhost("check --only-failed \"" + std::string(DEFECTIVE_MODULE_DIR) +
                                    "/defective_wrong_identifiers.gau\"");
    EXPECT_EQ(p.exit_code, 1u) << p.output;
    const std::vector<std::string> lines = lines_of(p.output);
    // "checking", three defects and the run that could not be done, summary.
    ASSERT_EQ(lines.size(), 6u) << p.output;
    EXPECT_EQ(lines[0].compare(0, 9, "checking "), 0) << p.output;
    for (size_t i = 1; i < 5; ++i) EXPECT_EQ(lines[i].compare(0, 5, "FAIL "), 0) << lines[i];
    EXPECT_NE(lines[5].find("defective_wrong_identifiers.gau: 4 of "), std::string::npos) << lines[5];
}

TEST(CheckCommand, SoundModuleByBareNameExitsZero) {
    // A bare name is found in the modules folder beside the program's.
    const Program p = run_panelhost("check window_hotspot.dll");
    EXPECT_EQ(p.exit_code, 0u) << p.output;
    EXPECT_NE(p.output.find("PASS click row 1"), std::string::npos) << p.output;
    EXPECT_NE(p.output.find("window_hotspot.dll: all "), std::string::npos) << p.output;
}

TEST(CheckCommand, UsageErrorsExitTwo) {
    // A limit below the report's whole milliseconds would be written as 0.
    for (const char* arguments : {"check", "check --timeout -3 window_hotspot.dll",
                                  "check --timeout 0.0004 window_hotspot.dll", "check --frobnicate x.gau"}) {
        SCOPED_TRACE(arguments);
        const Program p = run_panelhost(arguments);
        EXPECT_EQ(p.exit_code, 2u) << p.output;
        EXPECT_NE(p.output.find("usage:"), std::string::npos) << p.output;
    }
}

}  // namespace

// --- The reports' text and ids ---------------------------------------------------

namespace {

struct Escape {
    const char* text;
    const char* json;
    const char* xml;
};

// Module files and records may hold any bytes: well-formed UTF-8 passes,
// everything else is escaped so the report stays valid.
const Escape kEscapes[] = {
    {"plain", "\"plain\"", "plain"},
    {"a \"q\" \\ <&>'", "\"a \\\"q\\\" \\\\ <&>'\"", "a &quot;q&quot; \\ &lt;&amp;&gt;&apos;"},
    {"tab\tline\ncr\r", "\"tab\\tline\\ncr\\r\"", "tab&#x9;line&#xA;cr&#xD;"},
    {"\x01\x1f\x7f", "\"\\u0001\\u001f\\u007f\"", "\\x01\\x1F\x7f"},
    {"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x9b\xa9", "\"caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x9b\xa9\"",
     "caf\xc3\xa9 \xe2\x9c\x93 \xf0\x9f\x9b\xa9"},
    // A lone byte, a cut sequence, an overlong form, a surrogate, U+FFFF.
    {"\xff", "\"\\u00ff\"", "&#xFF;"},
    {"\xc3", "\"\\u00c3\"", "&#xC3;"},
    {"\xc0\xaf", "\"\\u00c0\\u00af\"", "&#xC0;&#xAF;"},
    {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\"", "&#xED;&#xA0;&#x80;"},
    {"\xef\xbf\xbf", "\"\\u00ef\\u00bf\\u00bf\"", "&#xEF;&#xBF;&#xBF;"},
};

TEST(CheckReportText, EscapesEveryByteAReportCannotHoldAsItIs) {
    for (const Escape& e : kEscapes) {
        SCOPED_TRACE(e.text);
        EXPECT_EQ(json_quoted(e.text), e.json);
        EXPECT_EQ(xml_escaped(e.text), e.xml);
    }
}

// The standard streams take text in pieces (a relayed line comes a few KiB
// at a time): a character cut between two pieces is one character, a lead
// byte nothing completes is a Latin-1 character of its own.
struct Pieces {
    std::vector<std::string> pieces;
    const char* utf8;
};
const Pieces kPieces[] = {
    {{"OAT 15\xb0" "C"}, "OAT 15\xc2\xb0" "C"},
    {{"15\xc2", "\xb0" "C"}, "15\xc2\xb0" "C"},
    {{"\xe2", "\x9c", "\x93 ok"}, "\xe2\x9c\x93 ok"},
    {{"\xf0\x9f\x9b", "\xa9"}, "\xf0\x9f\x9b\xa9"},
    {{"caf\xc3", "x"}, "caf\xc3\x83x"},
    {{"cut \xe2\x9c"}, "cut \xc3\xa2\xc2\x9c"},
    {{"\xe2\x9c", "\n"}, "\xc3\xa2\xc2\x9c\n"},
};

TEST(CheckReportText, TextInPiecesBecomesUtf8WithNoCharacterCut) {
    for (const Pieces& p : kPieces) {
        SCOPED_TRACE(p.utf8);
        std::string held, out;
        for (const std::string& piece : p.pieces) {
            held += piece;
            held.erase(0, append_utf8(held, true, out));
        }
        EXPECT_EQ(append_utf8(held, false, out), held.size());
        EXPECT_EQ(out, p.utf8);
    }
}

TEST(CheckReportText, Sha256OfKnownTexts) {
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes: the length no longer fits the block, a second one is added.
    EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

std::string read_source(const char* relative) {
    std::string text, why;
    EXPECT_TRUE(read_whole_file(std::string(GAUGE_SOURCE_DIR) + "/" + relative, text, why)) << why;
    return text;
}

// The checking page's table of check ids and the schema's list are the
// table the checker reports from, row for row.
TEST(CheckIds, TheCheckingPageAndTheSchemaListEveryIdOfTheTable) {
    const std::string page = read_source("docs/checking.md");
    const std::string schema = read_source("host/check/check-report.schema.json");
    std::vector<std::string> listed;
    const size_t section = page.find("| Id | What it holds the module to |");
    ASSERT_NE(section, std::string::npos);
    const size_t section_end = page.find("\n\n", section);
    for (size_t at = section; (at = page.find("\n| `", at)) < section_end; ++at) {
        const size_t end = page.find('`', at + 4);
        listed.push_back(page.substr(at + 4, end - at - 4));
    }
    std::vector<std::string> table;
    for (size_t i = 0; i < kCheckKindCount; ++i) table.push_back(kCheckKinds[i].name);
    EXPECT_EQ(listed, table);
    const size_t ids = schema.find('[', schema.find("\"id\": {"));
    ASSERT_NE(ids, std::string::npos);
    const std::string list = schema.substr(ids, schema.find(']', ids) - ids);
    size_t quotes = 0;
    for (char c : list) quotes += c == '"';
    EXPECT_EQ(quotes, 2 * kCheckKindCount) << list;
    for (const std::string& id : table) EXPECT_NE(list.find("\"" + id + "\""), std::string::npos) << id;
    for (const std::string& id : table) {
        CheckId back;
        EXPECT_TRUE(check_id_from_name(id, back) && check_id_name(back) == id) << id;
    }
}

}  // namespace
