// panelhost's command line, run in-process: the click trace a panel
// designer sees, and clear errors with their exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "commands.h"
#include "failures.h"
#include "gauge_data.h"
#include "live_window.h"
#include "panel_layout.h"
#include "panel_script.h"
#include "panel_session.h"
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

// The code spans of the README's paragraph that starts with `start`, up to
// `end` (or the paragraph's end).
std::vector<std::string> readme_spans(const std::string& start, const std::string& end = {}) {
    std::ifstream file(std::string(GAUGE_SOURCE_DIR) + "/README.md");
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

TEST(CommandLine, HelpAndReadmeListEveryStepOfTheTable) {
    const RunResult help = run({"help"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> table = script_step_forms();
    EXPECT_EQ(help_steps(help.out), table) << help.out;
    EXPECT_EQ(readme_spans("Steps: "), table);
    // The gauge scripts' list is the one table's rows a gauge script takes.
    EXPECT_EQ(step_forms(script_step_tables(), Subject::gauge), table);
    // Every listed step is one the scripts take.
    for (const std::string& form : table) {
        const std::string name = form.substr(0, form.find(' '));
        const RunResult r = run({"run", kStarboard, "ignition_starboard", name});
        EXPECT_EQ(r.err.find("unknown step"), std::string::npos) << name << ": " << r.err;
    }
}

// The rows of the README's table whose heading row starts with `heading`,
// each row's cells trimmed.
std::vector<std::vector<std::string>> readme_table(const std::string& heading) {
    std::ifstream file(std::string(GAUGE_SOURCE_DIR) + "/README.md");
    std::string line;
    while (std::getline(file, line) && line.rfind(heading, 0) != 0) {
    }
    std::getline(file, line);  // |---|---|
    std::vector<std::vector<std::string>> rows;
    while (std::getline(file, line) && line.rfind("| ", 0) == 0) {
        std::vector<std::string> cells;
        for (size_t at = 1, bar; (bar = line.find(" |", at)) != std::string::npos; at = bar + 2)
            cells.push_back(line.substr(at + 1, bar - at - 1));
        rows.push_back(cells);
    }
    return rows;
}

TEST(CommandLine, ReadmeTablesOfFailureKeysAndActionsAreTheHostsTables) {
    std::vector<std::vector<std::string>> keys, actions;
    for (const FailureKeyInfo& k : kFailureKeys) keys.push_back({std::to_string(k.key), k.name, k.what});
    for (const FailureActionInfo& a : kFailureActions)
        actions.push_back({std::to_string(a.action), a.name, a.icon, a.needle, a.string, a.static_image});
    EXPECT_EQ(readme_table("| Key | Name | What fails"), keys);
    EXPECT_EQ(readme_table("| Action | Name | Icon | Needle | String | Static image |"), actions);
}

// A panel script's steps, as the README and the help list them: the rows of
// the one table a panel script takes, each of them read by a panel script.
TEST(CommandLine, HelpAndReadmeListEveryPanelStepOfTheTable) {
    const RunResult help = run({"help"});
    ASSERT_EQ(help.status, 0);
    const std::vector<std::string> table = panel_step_forms();
    EXPECT_EQ(readme_spans("Panel steps: "), table);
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

// The layout's line kinds, as the README lists them and as a refusal of an
// unknown keyword names them: the rows of the layout reader's table.
TEST(CommandLine, ReadmeAndRefusalsListEveryLayoutLineKindOfTheTable) {
    std::vector<std::string> forms, keywords;
    for (const LayoutLineForm& f : layout_line_forms()) {
        forms.push_back(f.form);
        keywords.push_back(f.form.substr(0, f.form.find(' ')));
    }
    EXPECT_EQ(readme_spans("Layout lines: ", ";"), forms);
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
// values of its kinds, each the README's examples give is one of the
// table's, and one the table lacks is refused.
TEST(CommandLine, EveryViewOptionTheUsageAndReadmeListIsTaken) {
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
    // The README's command lines under "Seeing the gauges".
    std::ifstream file(std::string(GAUGE_SOURCE_DIR) + "/README.md");
    std::string line, command;
    while (std::getline(file, line) && line != "### Seeing the gauges") {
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
    EXPECT_GT(named, 0u) << "no options found in the README";
    EXPECT_NE(view_options_error({"panel", "x.panel", "--frames", "3"}).find("unknown option '--frames'"),
              std::string::npos);
    EXPECT_NE(view_options_error({"panel", "x.panel", "--click", "1"}).find("--click needs <x> <y>"),
              std::string::npos);
}

// The live window's keys with the pack's gauges, as the README names them
// (its options aside).
TEST(CommandLine, ReadmeNamesEveryLiveWindowKeyOfTheTable) {
    std::vector<GaugeData> pack;
    std::string error;
    ASSERT_TRUE(read_gauge_data(GAUGE_MODULE_DIR, pack, error)) << error;
    std::vector<std::string> keys;
    for (const std::string& span : readme_spans("Keys (Shift", " close."))
        if (span.rfind("--", 0) != 0) keys.push_back(span);
    EXPECT_EQ(keys, live_key_names(pack));
}

}  // namespace
