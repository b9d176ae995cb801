// The host's text inputs, read by its four readers: panel layouts, gauge
// scripts, panel scripts and gauge data. What every reader refuses in the bytes of a
// file (with the file, line and column), what it accepts, and the step
// arguments a script is refused for before any of its steps runs.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "commands.h"
#include "gauge_data.h"
#include "panel_layout.h"
#include "temp_folder.h"
#include "text_lines.h"

using namespace panelhost;

namespace {

using gaugetest::Folder;

const std::string kStarboard = std::string(GAUGE_MODULE_DIR) + "/ignition_starboard.gau";
const char kLayout[] = "gauge ignition_port.gau \"ignition_port\" at 0 0\n";

// One of the host's readers: the first line of a good file of its kind, and
// a good second line split where a case puts its bytes in.
struct Reader {
    const char* name;
    std::string first, head, tail;
};

struct Outcome {
    bool ok;
    std::string said;  // the error, and for a script what it printed
};

// A file read by the reader as the program would read it.
Outcome read_as(const Reader& r, const std::string& file) {
    if (std::string(r.name) == "layout") {
        PanelLayout layout;
        std::string error;
        const bool ok = read_panel_layout(file, {GAUGE_MODULE_DIR}, layout, error);
        return {ok, error};
    }
    if (std::string(r.name) == "gauge data") {
        std::vector<GaugeData> gauges;
        std::string error;
        const bool ok = read_gauge_data_file(file, gauges, error);
        return {ok, error};
    }
    std::ostringstream out, err;
    const int status = run_command_line({"--script", file}, out, err);
    return {status == 0, err.str() + out.str()};
}

std::vector<Reader> readers(Folder& dir) {
    dir.put_module("ignition_port.gau", "ignition_port.gau");
    dir.put_text("test.panel", kLayout);
    return {
        {"layout", "panel 300 300", "gauge ignition_port.gau", " \"ignition_port\" at 0 0"},
        {"gauge script", "load " + kStarboard + " ignition_starboard", "frames 1", ""},
        {"panel script", "panel \"" + dir.file("test.panel") + "\"", "frames 1", ""},
        {"gauge data", "module x.gau", "state", " \"s\"\ngauge x"},
    };
}

}  // namespace

// Bytes put into a good file's second line, where its second word ends
// (a layout) or at its end (a script): each reader refuses them, naming the
// file, the line and the column where they lie.
TEST(TextInput, EveryReaderRefusesANulByteOrALateByteOrderMarkWithItsLineAndColumn) {
    Folder dir;
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"a NUL byte", std::string(1, '\0'), "a NUL byte at column "},
        {"a byte-order mark past the start", "\xEF\xBB\xBF", "a byte-order mark past the start of the file at column "},
    };
    for (const Reader& r : readers(dir)) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ", " + c.what);
            const std::string file = dir.file("bad.txt");
            dir.put_text("bad.txt", r.first + "\n" + r.head + c.bytes + r.tail + "\n");
            const Outcome o = read_as(r, file);
            EXPECT_FALSE(o.ok) << o.said;
            const std::string expected = file + ":2: " + c.message + std::to_string(r.head.size() + 1) + " ";
            EXPECT_NE(o.said.find(expected), std::string::npos) << "expected: " << expected << "\ngot: " << o.said;
        }
    }
}

// What a reader makes of a whole file: a byte-order mark at its start is
// read past and a file of exactly the limit is read; UTF-16 text is
// refused, and a device or a file past the limit before its text is read.
TEST(TextInput, EveryReaderTakesAByteOrderMarkAtTheStartAndRefusesWhatIsNotAShortTextFile) {
    Folder dir;
    // A good file padded with a comment line to `size` bytes.
    auto padded = [](const std::string& good, size_t size) {
        return good + std::string(size - good.size() - 1, '#') + "\n";
    };
    struct Case {
        const char* what;
        std::string file;                                    // empty: a file in the folder holding
        std::function<std::string(const std::string&)> text;  // this, made from the reader's good file
        const char* message;                                 // empty: read and run
    } cases[] = {
        {"a byte-order mark at the start", "", [](const std::string& good) { return "\xEF\xBB\xBF" + good; }, ""},
        {"UTF-16 text", "", [](const std::string&) { return std::string("\xFF\xFEp\0a\0", 6); },
         "is UTF-16 text (save it as UTF-8)"},
        {"exactly the limit", "", [&](const std::string& good) { return padded(good, kMaxTextFileBytes); }, ""},
        {"one byte past the limit", "", [&](const std::string& good) { return padded(good, kMaxTextFileBytes + 1); },
         "longer than the 1048576 bytes a layout or script may hold"},
        {"the endless device", "Z:\\dev\\zero", nullptr, "is a device, not a regular file"},
        {"a device by its Windows name", dir.path() + "\\nul.txt", nullptr, "is a device, not a regular file"},
    };
    for (const Reader& r : readers(dir)) {
        const std::string good = r.first + "\n" + r.head + r.tail + "\n";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(r.name) + ", " + c.what);
            std::string file = c.file;
            if (file.empty()) {
                file = dir.file("whole.txt");
                dir.put_text("whole.txt", c.text(good));
            }
            const Outcome o = read_as(r, file);
            EXPECT_EQ(o.ok, !*c.message) << o.said;
            if (!*c.message) continue;
            EXPECT_NE(o.said.find(file + ": "), std::string::npos) << o.said;
            EXPECT_NE(o.said.find(c.message), std::string::npos) << "expected: " << c.message << "\ngot: " << o.said;
        }
    }
}

// Every numeric argument of a step is read against its range when the
// script is read: a bad one is refused with its line, and the steps before
// it have not run (the echo on line 2 printed nothing).
TEST(ScriptSteps, AnArgumentOutOfItsRangeIsRefusedWithItsLineBeforeAnyStepRuns) {
    Folder dir;
    dir.put_module("ignition_port.gau", "ignition_port.gau");
    dir.put_text("test.panel", kLayout);
    const std::string gauge = "load " + kStarboard + " ignition_starboard\n";
    const std::string panel = "panel \"" + dir.file("test.panel") + "\"\n";
    struct Case {
        const std::string* head;
        const char* step;
        const char* message;
    } cases[] = {
        {&gauge, "frames -5", "frames: '-5' is not a frame count, a whole number from 0 to 1000000"},
        {&gauge, "expect-int 400 4294967296", "expect-int: '4294967296' is not a 32-bit whole number"},
        {&gauge, "generate -1", "generate: '-1' is not a generate phase"},
        {&gauge, "setraw 61 -1", "setraw: '-1' is not 8 bytes in hex"},
        {&gauge, "expect-picture -1 0", "expect-picture: '-1' is not an element number"},
        {&gauge, "expect-picture 1 -1", "expect-picture: '-1' is not a picture number"},
        {&panel, "frames -5", "frames: '-5' is not a frame count, a whole number from 0 to 1000000"},
        {&panel, "click 0 4294967295", "click: '4294967295' is not a pixel coordinate"},
        {&panel, "expect-int 400 4294967296", "expect-int: '4294967296' is not a 32-bit whole number"},
        {&panel, "expect-picture ignition_port.gau -1 0", "expect-picture: '-1' is not an element number"},
        // Both kinds of script split their lines with the layout's tokenizer
        // and know each other's steps.
        {&gauge, "echo \"half a quote", "unterminated quote"},
        {&gauge, "night on", "unknown step 'night' (a step of panel scripts)"},
        {&panel, "state", "unknown panel step 'state' (a step of gauge scripts)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        const std::string file = dir.file("s.txt");
        dir.put_text("s.txt", *c.head + "echo started\n" + c.step + "\n");
        std::ostringstream out, err;
        EXPECT_EQ(run_command_line({"--script", file}, out, err), 2) << err.str();
        EXPECT_NE(err.str().find(file + ":3: " + c.message), std::string::npos) << err.str();
        EXPECT_EQ(out.str().find("started"), std::string::npos) << out.str();
    }
}

// A whole number is decimal, or hexadecimal after 0x: a leading 0 is no
// octal prefix.
TEST(ScriptSteps, WholeNumbersAreDecimalOrHexadecimalNeverOctal) {
    std::ostringstream out, err;
    const int status = run_command_line(
        {"run", kStarboard, "ignition_starboard", "frames", "010", "generate", "0x10"}, out, err);
    EXPECT_EQ(status, 0) << err.str();
    EXPECT_NE(out.str().find("frames 10\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("generate 16\n"), std::string::npos) << out.str();
}
