// panelhost's command line, run in-process: the click trace a panel
// designer sees, and clear errors with their exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "check_report_files.h"
#include "checker.h"
#include "commands.h"
#include "failures.h"
#include "gauge_data.h"
#include "live_window.h"
#include "panel_layout.h"
#include "panel_script.h"
#include "panel_session.h"
#include "support/doc_pages.h"
#include "png_picture.h"
#include "temp_folder.h"
#include "view_commands.h"

using namespace panelhost;

namespace {

struct RunResult {
    int status;
    std::string out, err;
};

RunResult run(std::vector<std::string> args) {
    std::ostringstream out, err;
    const int status = run_command_line(args, out, err);
    return {status, out.str(), err.str()};
}

const std::string kStarboard = std::string(GAUGE_MODULE_DIR) + "/ignition_starboard.gau";

using gaugetest::open_page;
using gaugetest::page_table;

TEST(CommandLine, ShowsTheClickTrace) {
    const RunResult r = run({"run", kStarboard, "ignition_starboard", "seti", "399", "0", "seti", "400", "0",
                       "click", "10", "10", "frames", "1", "state", "expect-picture", "1", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("event 65928 (right magneto only) sent: 399 := 0, 400 := 1"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("now element 1 icon: picture 1 of 2"), std::string::npos) << r.out;
}

TEST(CommandLine, ScriptFileRunsTheSameSteps) {
    const std::string script = "host_test_script.txt";
    {
        std::ofstream file(script);
        file << "# the right magneto, switched on and off again\n"
             << "load " << kStarboard << " ignition_starboard\n"
             << "click 10 10\nframes 1\nexpect-int 400 1\n"
             << "click 10 10\nframes 1\nexpect-int 400 0\nexpect-picture 1 0\n"
             << "echo done: two clicks\nlog\n";
    }
    const RunResult r = run({"--script", script});
    EXPECT_EQ(r.status, 0) << r.err << r.out;
    EXPECT_NE(r.out.find("done: two clicks"), std::string::npos);
    EXPECT_NE(r.out.find("[36] trigger_key_event(0x10187, 0x0)"), std::string::npos) << r.out;
    std::remove(script.c_str());
}

// A panel logs no service call (they cost more than the calls); scripts
// and panel --log print them.
TEST(ServiceLog, ScriptsAndPanelLogPrintTheCallsAndAPanelAloneDoesNot) {
    const std::string example_panel = std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel";
    const std::string picture = "service_log_test.png";
    struct Case {
        std::vector<std::string> args;
        bool calls_printed;
    };
    const Case cases[] = {
        {{"panel", example_panel, "--out", picture}, false},
        {{"panel", example_panel, "--out", picture, "--log"}, true},
        {{"run", std::string(GAUGE_MODULE_DIR) + "/ignition_starboard.gau", "ignition_starboard", "frames", "1",
          "log"},
         true},
    };
    for (const Case& c : cases) {
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
        const bool printed = r.out.find("] element_list_update(0x") != std::string::npos;
        EXPECT_EQ(printed, c.calls_printed) << c.args.back() << ":\n" << r.out;
    }
    std::remove(picture.c_str());
}

TEST(CommandLine, ErrorsAreClearWithNonZeroExit) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* error;
    };
    const Case cases[] = {
        {{"run", kStarboard, "ignition_starboard", "wiggle"}, 2, "unknown step 'wiggle'"},
        {{"run", kStarboard, "ignition_starboard", "set", "399", "abc"}, 2, "'abc' is not a number"},
        {{"run", kStarboard, "ignition_starboard", "click", "10"}, 2, "needs 2 argument(s)"},
        {{"run", kStarboard, "ignition_starboard", "expect-int", "400", "1"}, 1,
         "expected variable 400 = int 1, got 0"},
        {{"run", std::string(DEFECTIVE_MODULE_DIR) + "/defective_no_import_table_export.gau", "defective_gauge"}, 1,
         "error: defective_no_import_table_export.gau: export ImportTable: missing (the module exports \"Linkage\")"},
        {{"run", std::string(DEFECTIVE_MODULE_DIR) + "/defective_install_calls_7.gau", "defective_gauge", "frames",
          "1"},
         1,
         "install routine: service 7 is not provided"},
        {{"run", kStarboard, "ignition_starboard", "fail", "4", "on"}, 2,
         "fail: '4' is not a failure key the host knows (1 temperature probes, 2 electrical"},
        {{"run", kStarboard, "ignition_starboard", "fail", "2", "yes"}, 2, "fail: say 'on' or 'off'"},
        {{"panel", "panels/example.panel", "--fail", "0"}, 2, "--fail: '0' is not a failure key the host knows"},
        {{"run", kStarboard}, 2, "needs a module and a gauge name"},
        {{}, 2, "usage:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << "stderr: " << r.err;
    }
}

// `<command> --help` (or -h, or `help <command>`) prints that command's
// usage from its table and runs nothing: every command the usage lists has
// a row here, and what each prints holds a line of its own table.
TEST(CommandLine, EveryCommandAnswersHelpWithItsOwnUsage) {
    struct Case {
        std::vector<std::string> args;
        std::string usage;  // the usage's first line starts so
        std::vector<std::string> holds;
    };
    std::vector<std::string> panel_forms, check_forms;
    for (const ViewOptionForm& f : view_option_forms())
        if (f.command == "panel") panel_forms.push_back("[" + f.option + (f.args.empty() ? "" : " " + f.args) + "]");
    for (const std::string& o : check_option_names()) check_forms.push_back("[" + o);
    const Case cases[] = {
        {{"run", "--help"}, "usage: panelhost run <module> <gauge name>", {"steps: set <id> <double>"}},
        {{"--script", "-h"}, "usage: panelhost run", {"panel steps: panel <layout>"}},
        {{"sheet", "--help"}, "usage: panelhost sheet [--out <file.png>]", {"[--cells]"}},
        {{"panel", "--help"}, "usage: panelhost panel <layout>", panel_forms},
        {{"live", "-h"}, "usage: panelhost live <layout>", {"[--record <session.txt>]"}},
        {{"check", "--help"}, "usage: panelhost check <module or folder>...", check_forms},
        {{"help", "--help"}, "usage: panelhost help [<command>]", {}},
        {{"--help", "check"}, "usage: panelhost check", {}},
        {{"-h", "live"}, "usage: panelhost live", {}},
        {{"--version", "--help"}, "usage: panelhost --version", {}},
        // Whatever follows the --help; among options, wherever it is.
        {{"panel", "--help", "--no-such-option"}, "usage: panelhost panel", {}},
        {{"check", "a.gau", "--only-failed", "--help"}, "usage: panelhost check", {}},
        {{"live", "x.panel", "--fail", "1", "-h"}, "usage: panelhost live", {}},
    };
    std::set<std::string> answered;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.rfind(c.usage, 0), 0u) << r.out;
        for (const std::string& line : c.holds) EXPECT_NE(r.out.find(line), std::string::npos) << line << ":\n" << r.out;
        // One command's usage, not every command's.
        EXPECT_EQ(r.out.find("panelhost --version   the version") != std::string::npos,
                  c.usage.find("--version") != std::string::npos)
            << r.out;
        answered.insert(c.args[0]);
    }
    for (const std::string& name : command_names()) EXPECT_TRUE(answered.count(name)) << name << " has no case";
    // The program's own --timeout before the command changes nothing.
    std::ostringstream out, err;
    EXPECT_EQ(run_program({"--timeout", "5", "check", "--help"}, out, err), 0) << err.str();
    EXPECT_EQ(out.str().rfind("usage: panelhost check", 0), 0u) << out.str() << err.str();
    // Help on what is no command says so, and suggests.
    const RunResult wrong = run({"help", "chek"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("(did you mean 'check'?)"), std::string::npos) << wrong.err;
}

// The checker's command line as its page gives it is the one its usage
// draws from its options' table, item for item.
TEST(CommandLine, CheckingPageGivesTheCheckersCommandLineAsItsUsage) {
    std::ifstream file = open_page("docs/checking.md");
    std::string line, page;
    while (std::getline(file, line) && line != "# Checking a module") {
    }
    std::getline(file, line);
    std::getline(file, line);  // ```sh
    while (std::getline(file, line) && line != "```") page += line + " ";
    ASSERT_NE(page.find("check "), std::string::npos) << "no check command line on docs/checking.md";
    auto items = [](const std::string& text) {
        std::vector<std::string> found;
        std::istringstream words(text.substr(text.find("check ") + 6));
        for (std::string word, item; words >> word;) {
            if (word == "\\") continue;
            item += (item.empty() ? "" : " ") + word;
            if (word.back() == ']' || word.back() == '.') found.push_back(item), item.clear();
        }
        return found;
    };
    const std::string usage = check_usage();
    EXPECT_EQ(items(page), items(usage.substr(0, usage.find("\n         checks")))) << page << "\n" << usage;
}

// The version the host says is the release's (the release archive's test
// compares the two); its form here.
// The checker's report files, rewritten as modules are checked, simulated
// over runs of quick and slow modules with writes that cost more as the
// report grows: every module of a small run reaches the files before the
// next begins, even after a slow first write (a busy machine), and a run of
// thousands spends no more than a second and a tenth of its time writing.
TEST(CheckReports, EveryModuleOfASmallRunIsWrittenAndAThousandsRunWritesNowAndThen) {
    const struct {
        const char* what;
        int modules;
        double module_s, first_write_s, write_s_per_module;
        bool every_module_written;
    } runs[] = {
        {"a slow first write, then a quick module and a long one", 2, 0.15, 0.05, 0.001, true},
        {"twenty modules on a busy machine", 20, 0.2, 0.03, 0.001, true},
        {"five thousand quick modules", 5000, 0.01, 0.002, 0.0002, false},
    };
    for (const auto& r : runs) {
        SCOPED_TRACE(r.what);
        double clock = r.first_write_s, writing = r.first_write_s;
        int written = 0;
        for (int m = 1; m <= r.modules; ++m) {
            clock += r.module_s;
            if (!report_rewrite_due(writing, clock)) continue;
            const double write = r.first_write_s + r.write_s_per_module * m;
            clock += write, writing += write, ++written;
        }
        if (r.every_module_written) EXPECT_EQ(written, r.modules);
        else EXPECT_LT(written, r.modules / 4) << "rewritten after nearly every module";
        EXPECT_LE(writing, 1.0 + clock / 10 + r.first_write_s + r.write_s_per_module * r.modules)
            << "writing " << writing << " s of " << clock << " s";
    }
}

TEST(CommandLine, VersionIsTheHostsOwnLine) {
    const RunResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "panelhost " + std::string(kHostVersion) + "\n");
    EXPECT_EQ(r.err, "");
}

// An unknown command or option is said with the nearest known one, when
// one is near: a letter wrong, missing, extra or two swapped. Nothing far
// off is suggested, nor another command's option.
TEST(CommandLine, UnknownCommandsAndOptionsSuggestTheNearest) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
        bool suggests;  // a "did you mean" at all
    };
    const Case cases[] = {
        {{"chek", "a.gau"}, "unknown command 'chek' (did you mean 'check'?)", true},
        {{"pnael", "x.panel"}, "unknown command 'pnael' (did you mean 'panel'?)", true},
        {{"sheets"}, "unknown command 'sheets' (did you mean 'sheet'?)", true},
        {{"--scrpit", "s.txt"}, "(did you mean '--script'?)", true},
        {{"-version"}, "(did you mean '--version'?)", true},
        {{"draw"}, "unknown command 'draw'\nthe commands: run, --script, sheet, panel, live, check", false},
        {{"x"}, "unknown command 'x'\n", false},
        {{"panel", "x.panel", "--nigth"}, "panel: unknown option '--nigth' (did you mean '--night'?)", true},
        {{"panel", "x.panel", "--clik", "1", "1"}, "(did you mean '--click'?)", true},
        {{"live", "x.panel", "--snapshto", "a.png"}, "(did you mean '--snapshot'?)", true},
        {{"sheet", "--night"}, "sheet: unknown option '--night'\n", false},
        {{"sheet", "--frames", "3"}, "sheet: unknown option '--frames'\n", false},
        {{"check", "--strct", "a.gau"}, "unknown option '--strct' (did you mean '--strict'?)", true},
        {{"check", "--sed", "1", "a.gau"}, "(did you mean '--seed'?)", true},
        {{"check", "--jsonn", "r.json", "a.gau"}, "(did you mean '--json'?)", true},
        {{"check", "--verbose", "a.gau"}, "unknown option '--verbose'\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args.back() : ""));
        const RunResult r = run(c.args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("did you mean") != std::string::npos, c.suggests) << r.err;
    }
}

// A gauge name ending in '*' picks the module's one gauge whose name
// starts with the rest, in `run` as in a layout's gauge line.
TEST(CommandLine, RunTakesTheLayoutsGaugeNamePatterns) {
    const std::string valve = std::string(GAUGE_MODULE_DIR) + "/tank_valve.gau";
    struct Case {
        std::string name;
        int status;
        const char* says;  // on out when it loads, on err when not
    };
    const Case cases[] = {
        {"tank_valve *", 0, "loaded tank_valve.gau: gauge \"tank_valve Gauge pack fuel selector"},
        {"tank*", 0, "loaded tank_valve.gau: gauge \"tank_valve "},
        {"*", 0, "loaded tank_valve.gau: gauge \"tank_valve "},
        {"valve*", 1, "tank_valve.gau: no gauge named \"valve*\" (the module holds \"tank_valve "},
        {"tank_valve", 1, "no gauge named \"tank_valve\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = run({"run", valve, c.name, "frames", "1"});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE((c.status ? r.err : r.out).find(c.says), std::string::npos) << r.out << r.err;
    }
    // A script's load step picks the same way.
    const std::string script = "run_pattern_test.txt";
    {
        std::ofstream file(script);
        file << "load " << valve << " \"tank_valve *\"\nframes 1\n";
    }
    const RunResult r = run({"--script", script});
    EXPECT_EQ(r.status, 0) << r.err;
    std::remove(script.c_str());
}

// --- The panel command ---------------------------------------------------------------

const std::string kPort = std::string(GAUGE_MODULE_DIR) + "/ignition_port.gau";

// A panel whose one module fails (its records, its install, its exports)
// still draws the others, pixel for pixel as without it, and shows the
// failed one in its place as a failed box; the failure is said with its
// layout line and the command exits 1.
TEST(PanelCommand, OneModuleFailingLeavesTheOthersDrawnAndIsShownFailed) {
    struct Case {
        const char* module;
        const char* error;  // after "<layout>:3: <module>: "
    };
    const Case cases[] = {
        {"defective_element_cycle.gau", "gauge \"defective_gauge\" element tree: "},
        {"defective_install_calls_7.gau", "install routine: service 7 is not provided"},
        {"defective_no_import_table_export.gau", "export ImportTable: missing"},
    };
    gaugetest::Folder folder;
    const std::string head = "panel 300 160\ngauge " + kPort + " \"ignition_port\" at 10 10\n";
    folder.put_text("alone.panel", head);
    const std::string alone_png = folder.file("alone.png");
    const RunResult alone = run({"panel", folder.path() + "\\alone.panel", "--out", alone_png});
    ASSERT_EQ(alone.status, 0) << alone.err;
    gaugetest::PngPicture without;
    ASSERT_TRUE(gaugetest::read_png(alone_png, without));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.module);
        const std::string layout = folder.file(std::string(c.module) + ".panel");
        folder.put_text(std::string(c.module) + ".panel",
                        head + "gauge " + DEFECTIVE_MODULE_DIR + "/" + c.module + " \"defective_gauge\" at 80 10\n");
        const std::string png = folder.file(std::string(c.module) + ".png");
        const RunResult r = run({"panel", layout, "--out", png});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("error: " + layout + ":3: " + c.module + ": " + c.error), std::string::npos) << r.err;
        EXPECT_NE(r.out.find(layout + ":3: " + DEFECTIVE_MODULE_DIR + "/" + c.module +
                             " \"defective_gauge\" at (80, 10) 200 x 90, FAILED"),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("panel: " + png + " (300 x 160), with failed gauges"), std::string::npos) << r.out;
        gaugetest::PngPicture with;
        ASSERT_TRUE(gaugetest::read_png(png, with));
        ASSERT_EQ(with.width, without.width);
        // The sound gauge as without the failed one: the left of the panel.
        for (int y = 0; y < 160; ++y)
            for (int x = 0; x < 80; ++x) ASSERT_EQ(with.at(x, y), without.at(x, y)) << x << ", " << y;
        // The failed one's place: outlined in red, filled dark red, where
        // the panel alone shows its colour.
        EXPECT_EQ(with.at(80, 10), 0xF05050u);
        EXPECT_EQ(with.at(279, 99), 0xF05050u);
        EXPECT_EQ(with.at(276, 96), 0x6A1A1Au);
        EXPECT_EQ(without.at(276, 96), 0x3C4650u);
        EXPECT_EQ(with.at(281, 101), 0x3C4650u) << "the box ends there";
    }
}

// A gauge reaching past the panel's edge is drawn as far as it lies on
// the panel and warned of with its layout line: never refused.
TEST(PanelCommand, AGaugePastThePanelsEdgeIsWarnedOfNotRefused) {
    struct Case {
        std::string panel;    // the layout's panel line, if any
        const char* at;       // the gauge's position (ignition_port: 42 x 44)
        const char* warning;  // after "warning: <layout>:2: ignition_port.gau \"ignition_port\" "; "" none
    };
    const Case cases[] = {
        {"panel 200 100", "10 10", ""},
        {"panel 200 100", "158 56", ""},
        {"panel 200 100", "-10 10",
         "at (-10, 10) 42 x 44 reaches past the panel's left edge (the panel is 200 x 100 pixels): only its part on "
         "the panel is drawn"},
        {"panel 200 100", "180 80", "reaches past the panel's right and bottom edges"},
        {"panel 200 100", "159 10", "reaches past the panel's right edge"},
        {"panel 200 100", "300 10", "reaches past the panel's right edge (the panel is 200 x 100 pixels): none of it"},
        {"# a panel fitting its gauges", "-50 -50", "left and top edges"},
        {"# a panel fitting its gauges", "500 400", ""},
    };
    gaugetest::Folder folder;
    const std::string png = folder.file("edge.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.panel + " at " + c.at);
        folder.put_text("edge.panel", c.panel + "\ngauge ignition_port.gau \"ignition_port\" at " + c.at + "\n");
        const std::string layout = folder.path() + "\\edge.panel";
        const RunResult r = run({"panel", layout, "--modules", GAUGE_MODULE_DIR, "--out", png});
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t at = r.err.find("warning: " + layout + ":2: ignition_port.gau \"ignition_port\" ");
        EXPECT_EQ(at != std::string::npos, *c.warning != 0) << r.err;
        if (*c.warning) {
            EXPECT_NE(r.err.find(c.warning, at), std::string::npos) << r.err;
        }
    }
    // A window's gauges lie wholly in it: nothing to warn of.
    folder.put_text("edge.panel", "panel 200 100\nwindow 40 \"w\" at 100 0 size 100 100\n"
                                  "gauge ignition_port.gau \"ignition_port\" at 50 30\n");
    const RunResult r = run({"panel", folder.path() + "\\edge.panel", "--modules", GAUGE_MODULE_DIR, "--out", png});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

// The failure keys in force are said once each, with where they come from.
TEST(PanelCommand, NamesTheFailuresItApplied) {
    struct Case {
        const char* layout_lines;
        std::vector<std::string> options;
        std::vector<std::string> said;  // every "failure ..." line, in key order
    };
    const Case cases[] = {
        {"", {}, {}},
        {"fail 3\n", {}, {"failure 3 (airspeed indicator) on, from the layout"}},
        {"", {"--fail", "1"}, {"failure 1 (temperature probes) on, from --fail"}},
        {"fail 6\nfail 2\n",
         {"--fail", "2", "--fail", "1", "--fail", "1"},
         {"failure 1 (temperature probes) on, from --fail", "failure 2 (electrical) on, from the layout and --fail",
          "failure 6 (pitot-static) on, from the layout"}},
    };
    gaugetest::Folder folder;
    const std::string png = folder.file("failures.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout_lines);
        folder.put_text("failures.panel", "gauge ignition_port.gau \"ignition_port\" at 0 0\n" +
                                              std::string(c.layout_lines));
        std::vector<std::string> args{"panel", folder.path() + "\\failures.panel", "--modules", GAUGE_MODULE_DIR,
                                      "--out", png};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::vector<std::string> said;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("failure ", 0) == 0) said.push_back(line);
        EXPECT_EQ(said, c.said) << r.out;
    }
}

// The code spans of the paragraph of `page` that starts with `start`, up to
// `end` (or the paragraph's end).
std::vector<std::string> page_spans(const std::string& page, const std::string& start, const std::string& end = {}) {
    std::ifstream file = open_page(page);
    std::string line, text;
    while (std::getline(file, line) && line.find(start) == std::string::npos) {
    }
    for (; file && !line.empty(); std::getline(file, line)) text += line + " ";
    text.erase(0, text.find(start));
    if (!end.empty()) text.erase(std::min(text.find(end), text.size()));
    std::vector<std::string> spans;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open + 1)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        spans.push_back(text.substr(open + 1, close - open - 1));
        open = close;
    }
    return spans;
}

// The steps panelhost's help lists after `heading` ("steps:"): the items of
// its lines, which go on while a line ends in " |".
std::vector<std::string> help_steps(const std::string& help, const std::string& heading = "steps:") {
    std::vector<std::string> steps;
    size_t at = help.find("\n" + heading);
    if (at == std::string::npos) return steps;
    std::istringstream in(help.substr(at + 1 + heading.size()));
    for (std::string line; std::getline(in, line);) {
        const bool more = line.size() >= 2 && line.compare(line.size() - 2, 2, " |") == 0;
        std::istringstream items(line);
        std::string item, word;
        while (items >> word) {
            if (word != "|") {
                item += (item.empty() ? "" : " ") + word;
                continue;
            }
            steps.push_back(item);
            item.clear();
        }
        if (!item.empty()) steps.push_back(item);
        if (!more) break;
    }
    return steps;
}

TEST(CommandLine, HelpAndScriptReferenceListEveryStepOfTheTable) {
    const RunResult help = run({"help"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> table = script_step_forms();
    EXPECT_EQ(help_steps(help.out), table) << help.out;
    EXPECT_EQ(page_spans("docs/script-reference.md", "Steps: "), table);
    // The gauge scripts' list is the one table's rows a gauge script takes.
    EXPECT_EQ(step_forms(script_step_tables(), Subject::gauge), table);
    // Every listed step is one the scripts take.
    for (const std::string& form : table) {
        const std::string name = form.substr(0, form.find(' '));
        const RunResult r = run({"run", kStarboard, "ignition_starboard", name});
        EXPECT_EQ(r.err.find("unknown step"), std::string::npos) << name << ": " << r.err;
    }
}

// The rows of the table of `page` whose heading row starts with `heading`,
// each row's cells trimmed.

TEST(CommandLine, DesignersTablesOfFailureKeysAndActionsAreTheHostsTables) {
    std::vector<std::vector<std::string>> keys, actions;
    for (const FailureKeyInfo& k : kFailureKeys) keys.push_back({std::to_string(k.key), k.name, k.what});
    for (const FailureActionInfo& a : kFailureActions)
        actions.push_back({std::to_string(a.action), a.name, a.icon, a.needle, a.string, a.static_image});
    EXPECT_EQ(page_table("docs/designers.md", "| Key | Name | What fails"), keys);
    EXPECT_EQ(page_table("docs/designers.md", "| Action | Name | Icon | Needle | String | Static image |"), actions);
}

// A panel script's steps, as the script reference and the help list them: the rows of
// the one table a panel script takes, each of them read by a panel script.
TEST(CommandLine, HelpAndScriptReferenceListEveryPanelStepOfTheTable) {
    const RunResult help = run({"help"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> table = panel_step_forms();
    EXPECT_EQ(page_spans("docs/script-reference.md", "Panel steps: "), table);
    EXPECT_EQ(help_steps(help.out, "panel steps:"), table) << help.out;
    for (const std::string& form : table) {
        const std::string name = form.substr(0, form.find(' '));
        const std::string error = panel_script_error("panel x.panel\n" + name + "\n", "s.txt");
        EXPECT_EQ(error.find("unknown"), std::string::npos) << name << ": " << error;
    }
    // A step of the other kind of script is said to be one.
    EXPECT_NE(panel_script_error("panel x.panel\nstate\n", "s.txt").find("unknown panel step 'state' (a step of gauge scripts)"),
              std::string::npos);
}

// The layout's line kinds, as the layout reference lists them and as a refusal of an
// unknown keyword names them: the rows of the layout reader's table.
TEST(CommandLine, LayoutReferenceAndRefusalsListEveryLayoutLineKindOfTheTable) {
    std::vector<std::string> forms, keywords;
    for (const LayoutLineForm& f : layout_line_forms()) {
        forms.push_back(f.form);
        keywords.push_back(f.form.substr(0, f.form.find(' ')));
    }
    EXPECT_EQ(page_spans("docs/layout-reference.md", "Layout lines: ", ";"), forms);
    PanelLayout layout;
    std::string error;
    EXPECT_FALSE(parse_panel_layout("gauges a b at 1 2\n", "test.panel", {}, layout, error));
    std::string list;
    for (size_t i = 0; i < keywords.size(); ++i)
        list += (i == 0 ? "" : i + 1 == keywords.size() ? " or " : ", ") + keywords[i];
    EXPECT_NE(error.find("unknown keyword 'gauges' (a line is " + list + ")"), std::string::npos) << error;
    EXPECT_FALSE(parse_panel_layout("\"gauge\" a\n", "test.panel", {}, layout, error));
    EXPECT_NE(error.find("a line starts with " + list + ", not a quoted text"), std::string::npos) << error;
    // Each keyword is one the reader takes.
    for (const std::string& keyword : keywords) {
        parse_panel_layout(keyword + "\n", "test.panel", {}, layout, error);
        EXPECT_EQ(error.find("keyword"), std::string::npos) << keyword << ": " << error;
    }
}

// The seeing commands' options: each one the usage lists is taken with
// values of its kinds, each the designers' guide's examples give is one of the
// table's, and one the table lacks is refused.
TEST(CommandLine, EveryViewOptionTheUsageAndDesignersGuideListIsTaken) {
    const RunResult help = run({"help"});
    std::set<std::pair<std::string, std::string>> rows;
    for (const ViewOptionForm& f : view_option_forms()) {
        rows.insert({f.command, f.option});
        const std::string shown = "[" + f.option + (f.args.empty() ? "" : " " + f.args) + "]";
        EXPECT_NE(help.out.find(shown), std::string::npos) << f.command << " " << shown << ":\n" << help.out;
        std::vector<std::string> args{f.command};
        if (f.command != "sheet") args.push_back("x.panel");
        args.push_back(f.option);
        args.insert(args.end(), f.example.begin(), f.example.end());
        EXPECT_EQ(view_options_error(args), "") << f.command << " " << f.option;
    }
    // The designers' guide's command lines under "Seeing the gauges".
    std::ifstream file = open_page("docs/designers.md");
    std::string line, command;
    while (std::getline(file, line) && line != "## Seeing the gauges") {
    }
    std::getline(file, line);
    size_t named = 0;
    while (std::getline(file, line) && line != "```") {
        std::istringstream words(line);
        std::string word;
        // A command line starts "wine build/host/panelhost.exe <command>";
        // a line after one ending in a backslash goes on with it.
        if (line.rfind("wine ", 0) == 0) words >> word >> word >> command;
        while (words >> word) {
            word.erase(0, word.find_first_not_of('['));
            if (word.rfind("--", 0) != 0) continue;
            word.erase(std::min(word.find(']'), word.size()));
            EXPECT_TRUE(rows.count({command, word})) << command << " " << word;
            ++named;
        }
    }
    EXPECT_GT(named, 0u) << "no options found in docs/designers.md";
    EXPECT_NE(view_options_error({"panel", "x.panel", "--frames", "3"}).find("unknown option '--frames'"),
              std::string::npos);
    EXPECT_NE(view_options_error({"panel", "x.panel", "--click", "1"}).find("--click needs <x> <y>"),
              std::string::npos);
}

// The live window's keys with the pack's gauges, as the designers' guide
// names them (its options aside).
TEST(CommandLine, DesignersGuideNamesEveryLiveWindowKeyOfTheTable) {
    std::vector<GaugeData> pack;
    std::string error;
    ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, pack, error)) << error;
    std::vector<std::string> keys;
    for (const std::string& span : page_spans("docs/designers.md", "Keys (Shift", " close."))
        if (span.rfind("--", 0) != 0) keys.push_back(span);
    EXPECT_EQ(keys, live_key_names(pack));
}

}  // namespace
