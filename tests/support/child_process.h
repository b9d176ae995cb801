// One program started by a test as a child process: its command line, its
// standard output and error captured on pipes of their own (or together on
// one), a wait with a time limit, its exit code and process id. A child that
// outlives the limit is ended by its own handle and said so.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace gaugetest {

struct ChildRun {
    bool started = false;
    bool timed_out = false;     // ended by the test at the limit
    uint32_t exit_code = ~0u;
    uint32_t pid = 0;
    std::string out, err;       // err stays empty with `merge_output`
    std::string why;            // why it could not be started
};

struct ChildOptions {
    bool merge_output = false;      // standard error onto the standard output's pipe
    uint32_t time_limit_ms = 20000;
};

// Runs `program` (a Windows path) with `args`, each quoted on the command
// line; `raw_args` are put on it as they are, after those.
ChildRun run_child(const std::string& program, const std::vector<std::string>& args,
                   const ChildOptions& options = {}, const std::string& raw_args = {});

}  // namespace gaugetest
