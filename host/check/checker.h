// The module checker: validates any gauge module file against the panel
// system's binary contract and reports, one line per check, what a panel
// designer can act on.
//
//   panelhost check <module or folder>... [--only-failed] [--timeout <seconds>]
//       [--rounds <n>] [--seed <n>] [--strict] [--json <file>|-] [--junit <file>|-]
//
// Two halves. The records are read in this process from a mapping of the
// file that runs none of its code (no library entry, no imports bound),
// every read bounded against the mapped image and every list walked with a
// limit. The mouse rectangle list is only reachable by running install, so
// the gauge is then driven through its routines and every click region in
// a child process - this program re-run with a hidden command - under a
// per-step time limit: a module that crashes or hangs while it runs is
// reported with the routine or region it was in, and the checker carries on.
#pragma once

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "check_report_files.h"
#include "record_check.h"

namespace panelhost {

constexpr uint64_t kDefaultCheckSeed = 610;
constexpr uint32_t kMaxCheckRounds = 100000;

struct CheckOptions {
    // The program re-run for the gauge run; empty: this program. Tests name
    // panelhost.exe here, since they are not it.
    std::string child_program;
    uint32_t step_timeout_ms = 5000;  // per routine call or click
    uint32_t frames = 30;             // update, generate, draw rounds (--rounds)
    // The swept values beyond the fixed ones are drawn from it (--seed).
    uint64_t seed = kDefaultCheckSeed;
    // --strict: every click region twice, a kill, install and reload cycle,
    // and a long sweep of every value callback.
    bool strict = false;
    // Where what the module itself writes to its standard output and error
    // goes (at most 64 KiB of it); null: dropped. The check command names
    // its own standard error.
    std::ostream* module_output = nullptr;
    // Told each run child's process id once it runs (tests use it).
    std::function<void(uint32_t)> run_started;
    // Told each run child's private bytes and their peak, as the child
    // noted them after its frames, the gauge still running (the bench).
    std::function<void(uint64_t private_bytes, uint64_t peak)> run_memory;
};

CheckReport check_module(const std::string& path, const CheckOptions& options = {});
// The same with the size and SHA-256 of the file as its checks found it.
CheckedModule check_module_file(const std::string& path, const CheckOptions& options = {});

// "PASS subject: detail" / "FAIL ..." / "SKIP ..." lines, then a summary.
void print_report(const CheckReport& report, std::ostream& out, bool only_failed);

// The command's lines of the usage, drawn from its options' table, and
// the options' names.
const char* check_usage();
std::vector<std::string> check_option_names();

// "check", or the hidden command the checker re-runs itself with.
bool is_check_command(const std::string& word);
// Runs either; returns the exit status (0 all passed, 1 a defect or a report
// file that could not be written, 2 usage, report files that clash, or a
// report file that cannot be made).
int run_check_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace panelhost
