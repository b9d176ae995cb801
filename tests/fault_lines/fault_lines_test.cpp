// A fault at a module address is reported with the function and the source
// line it was in, from the symbols file the build keeps beside the module
// (or one given with --symbols), in what run prints and in the checker's
// lines and JSON report; a symbols file that is broken or for another build
// of the module is said to be so, and the fault is still reported.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "module_symbols.h"
#include "temp_folder.h"

using namespace panelhost;
using namespace std::string_view_literals;

namespace {

const std::string kModuleDir = FAULT_LINES_MODULE_DIR;
const std::string kModuleName = "faulting_gauge.gau";
const std::string kModule = kModuleDir + "/" + kModuleName;
const std::string kSourcePath = "tests/fault_lines/faulting_gauge.cpp";

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// "tests/fault_lines/faulting_gauge.cpp:21": where the stand-in's source
// holds `marker`, found in the source so that an edit moves it along.
std::string marked_line(const std::string& marker) {
    std::istringstream source(read_file(FAULT_LINES_SOURCE));
    std::string line;
    for (int number = 1; std::getline(source, line); ++number)
        if (line.find("// faults here: " + marker) != std::string::npos)
            return kSourcePath + ":" + std::to_string(number);
    ADD_FAILURE() << "no line marked '" << marker << "' in " << FAULT_LINES_SOURCE;
    return "?";
}

struct Program {
    bool ended = false;
    DWORD status = 0;
    std::string out, err;
};

// The line of `text` that holds `what`, without its line end; empty when
// none does.
std::string line_with(const std::string& text, const std::string& what) {
    const size_t at = text.find(what);
    if (at == std::string::npos) return "";
    const size_t start = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
    return text.substr(start, text.find_first_of("\r\n", at) - start);
}

Program panelhost(const std::vector<std::string>& args) {
    const gaugetest::ChildRun run = gaugetest::run_child(PANELHOST_PROGRAM, args, {.time_limit_ms = 60000});
    EXPECT_TRUE(run.started) << run.why;
    return {run.started && !run.timed_out, run.exit_code, run.out, run.err};
}

// Where the stand-in faults, the command that makes it fault there, and
// the function and line its symbols name.
struct FaultSite {
    const char* name;
    bool panel;                      // a panel holding the gauge, else run
    std::vector<std::string> steps;  // the run's steps or the panel's options
    const char* failing;             // what the report says failed
    const char* function;
    const char* marker;
};

void PrintTo(const FaultSite& s, std::ostream* out) { *out << s.name; }

const FaultSite kSites[] = {
    {"run_click_helper", false, {"click", "10", "10"}, "mouse handler of row 1: access violation at 0x",
     "(anonymous namespace)::press_latch(int*)", "the click's write"},
    {"run_value_callback", false, {"set", "61", "1", "frames", "1"},
     "value callback of needle element 1: access violation at 0x", "(anonymous namespace)::reading_cb(ModuleVar*)",
     "the needle's read"},
    {"panel_click_helper", true, {"--click", "20", "20"}, "mouse handler of row 1: access violation at 0x",
     "(anonymous namespace)::press_latch(int*)", "the click's write"},
};

// "(module+0x...: <function> at <file>:<line>)", as the report ends.
std::string named_place(const FaultSite& site) {
    return std::string(": ") + site.function + " at " + marked_line(site.marker) + ")";
}

class FaultSites : public testing::TestWithParam<FaultSite> {};

TEST_P(FaultSites, TheReportNamesTheFunctionAndLine) {
    const FaultSite& site = GetParam();
    gaugetest::Folder folder;
    std::vector<std::string> args = {"run", kModule, "-"};
    if (site.panel) {
        folder.put_text("p.panel", "panel 200 200 colour 3C4650\ngauge " + kModuleName + " faulting_gauge at 10 10\n");
        args = {"panel", folder.file("p.panel"), "--modules", kModuleDir, "--out", folder.file("p.png")};
    }
    args.insert(args.end(), site.steps.begin(), site.steps.end());
    const Program p = panelhost(args);
    ASSERT_TRUE(p.ended) << p.out << p.err;
    EXPECT_EQ(p.status, 1u) << p.out << p.err;
    const std::string line = line_with(p.err, site.failing);
    ASSERT_FALSE(line.empty()) << p.err;
    EXPECT_NE(line.find("(module+0x"), std::string::npos) << line;
    EXPECT_NE(line.find(named_place(site)), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Stand_in, FaultSites, testing::ValuesIn(kSites),
                         [](const auto& info) { return std::string(info.param.name); });

// The checker's run clicks the region: its FAIL line, the JSON report's
// message and the JUnit report's failure name the helper the click faulted in.
TEST(FaultLines, CheckNamesTheFunctionAndLineInEveryReport) {
    gaugetest::Folder folder;
    const std::string json = folder.file("check.json");
    const Program p = panelhost({"check", kModule, "--json", json, "--junit", "-"});
    ASSERT_TRUE(p.ended) << p.out << p.err;
    EXPECT_EQ(p.status, 1u) << p.err;
    const std::string place = named_place(kSites[0]);
    const std::string line = line_with(p.err, "FAIL click");
    ASSERT_EQ(line.rfind("FAIL click", 0), 0u) << p.err;
    EXPECT_NE(line.find("access violation at 0x"), std::string::npos) << line;
    EXPECT_NE(line.find(place), std::string::npos) << line;
    const std::string report = read_file(json);
    const size_t check = report.find("\"id\": \"run.click\"");
    ASSERT_NE(check, std::string::npos) << report;
    EXPECT_NE(report.substr(check, report.find('}', check) - check).find(place), std::string::npos) << report;
    const std::string failure = line_with(p.out, "message=\"mouse handler of row 1");
    ASSERT_FALSE(failure.empty()) << p.out;
    EXPECT_NE(failure.find(place), std::string::npos) << failure;
}

// The stand-in's own symbols file, with `edit` applied to its text.
std::string edited_symbols(std::string (*edit)(std::string)) {
    const std::string text = read_file(kModule + ".lines");
    EXPECT_NE(text.find("sha256 "), std::string::npos) << text;
    return edit ? edit(text) : text;
}

std::string other_build(std::string text) {
    const size_t at = text.find("sha256 ") + 7;
    text[at] = text[at] == '0' ? '1' : '0';
    return text;
}

std::string garbled_row(std::string text) {
    const size_t at = text.find("\nfunction 0x") + 12;
    text.insert(at, "zz");
    return text;
}

// What stands beside the module copied into a folder of the test's own, or
// is given with --symbols, and what the fault's report then says.
struct SymbolsCase {
    const char* name;
    std::string (*edit)(std::string);  // the symbols file beside the module, edited so
    bool beside;                       // put beside the module copy
    const char* given;                 // --symbols: "folder", "missing" or ""
    const char* says;                  // in the report, after the offset
};

void PrintTo(const SymbolsCase& c, std::ostream* out) { *out << c.name; }

const SymbolsCase kSymbolsCases[] = {
    {"none_beside", nullptr, false, "", nullptr},
    {"other_build", other_build, true, "",
     "; its symbols were not used: faulting_gauge.gau.lines is for another build of faulting_gauge.gau (SHA-256 "},
    {"garbled_row", garbled_row, true, "",
     "; its symbols were not used: faulting_gauge.gau.lines:6: a function row is: function <start> <end> <name>"},
    {"given_folder", nullptr, false, "folder", ": (anonymous namespace)::press_latch(int*) at "},
    {"given_file_missing", nullptr, false, "missing", "; its symbols were not used: "},
};

class SymbolsFiles : public testing::TestWithParam<SymbolsCase> {};

TEST_P(SymbolsFiles, FaultIsReportedWhateverTheSymbols) {
    const SymbolsCase& c = GetParam();
    gaugetest::Folder folder, given;
    const std::string copy = folder.file(kModuleName);
    ASSERT_TRUE(CopyFileA(kModule.c_str(), copy.c_str(), FALSE)) << GetLastError();
    if (c.beside) folder.put_text(kModuleName + ".lines", edited_symbols(c.edit));
    given.put_text(kModuleName + ".lines", edited_symbols(nullptr));
    std::vector<std::string> args;
    if (std::string(c.given) == "folder") args = {"--symbols", given.path()};
    if (std::string(c.given) == "missing") args = {"--symbols", given.path() + "\\no.lines"};
    for (const char* word : {"run", copy.c_str(), "-", "click", "10", "10"}) args.push_back(word);
    const Program p = panelhost(args);
    ASSERT_TRUE(p.ended) << p.out << p.err;
    EXPECT_EQ(p.status, 1u) << p.err;
    const std::string line = line_with(p.err, "mouse handler of row 1: access violation at 0x");
    ASSERT_FALSE(line.empty()) << p.err;
    const size_t offset = line.find("(module+0x");
    ASSERT_NE(offset, std::string::npos) << line;
    const std::string after = line.substr(line.find_first_not_of("0123456789ABCDEF", offset + 10));
    if (c.says) EXPECT_EQ(after.rfind(c.says, 0), 0u) << line;
    else EXPECT_EQ(after, ")") << line;
}

INSTANTIATE_TEST_SUITE_P(Stand_in, SymbolsFiles, testing::ValuesIn(kSymbolsCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The reader's rules, on texts of the test's own: the row and what is wrong.
struct ReaderCase {
    const char* name;
    std::string_view text;
    const char* error;  // null: read, and looked up below
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

#define HEADER "symbols 1\nmodule m.gau\nsha256 " \
               "0000000000000000000000000000000000000000000000000000000000000000\n"

const ReaderCase kReaderCases[] = {
    {"good", "# comment\n" HEADER "function 0x1000 0x1010 DllMain\nfunction 0x1010 0x1040 f(int)\n"
             "line 0x1010 0x1018 7 a b.cpp\nline 0x1020 0x1040 9 c.cpp\n", nullptr},
    {"not_symbols", "module m.gau\n", "t.lines:1: is not a module's symbols file: it starts with 'module'"},
    {"version", "symbols 2\n", "t.lines:1: symbols version '2' is not one the host reads (1)"},
    {"no_sha", "symbols 1\nmodule m.gau\n", "t.lines: ends before its 'sha256' row"},
    {"bad_sha", "symbols 1\nmodule m.gau\nsha256 ABC\n", "t.lines:3: 'ABC' is no SHA-256"},
    {"empty_range", HEADER "function 0x1010 0x1010 f\n", "t.lines:4: function f: its range 0x1010 to 0x1010 is empty"},
    {"overlap", HEADER "line 0x1000 0x1010 1 a.cpp\nline 0x100F 0x1020 2 a.cpp\n",
     "t.lines:5: line 2: its range starts at 0x100F, before the row above it ends (0x1010)"},
    {"control_byte", HEADER "function 0x1000 0x1010 f\x1b[2J\n", "t.lines:4: function name byte 2 is 0x1B"},
    {"unknown_row", HEADER "symbol 0x1000 0x1010 f\n", "t.lines:4: 'symbol' is no row of a symbols file"},
    {"line_zero", HEADER "line 0x1000 0x1010 0 a.cpp\n", "t.lines:4: a line row is: line <start> <end>"},
    {"nul_byte", HEADER "function 0x1000 0x1010 f\0g\n"sv, "t.lines:4: a NUL byte at column 25"},
};

class Reader : public testing::TestWithParam<ReaderCase> {};

TEST_P(Reader, ReadsOrNamesTheRow) {
    const ReaderCase& c = GetParam();
    ModuleSymbols symbols;
    std::string error;
    const bool read = read_module_symbols(c.text, "t.lines", symbols, error);
    if (c.error) {
        EXPECT_FALSE(read);
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        return;
    }
    ASSERT_TRUE(read) << error;
    // Ranges hold their start, not their end; a line may lie outside any
    // function and a function byte outside any line.
    const struct {
        uint32_t offset;
        const char* text;
    } places[] = {{0x0FFF, ""}, {0x1000, "DllMain"}, {0x1010, "f(int) at a b.cpp:7"}, {0x1018, "f(int)"},
                  {0x103F, "f(int) at c.cpp:9"}, {0x1040, ""}};
    for (const auto& p : places) EXPECT_EQ(symbols.at(p.offset).text(), p.text) << std::hex << p.offset;
}

INSTANTIATE_TEST_SUITE_P(Texts, Reader, testing::ValuesIn(kReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
