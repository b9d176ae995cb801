// panelhost's command line, run in-process: the click trace a panel
// designer sees, and clear errors with their exit codes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "commands.h"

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

}  // namespace
