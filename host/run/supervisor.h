// Supervision: module code runs in a child process, the host watches it.
//
// A module shares the host's process and can end it (ExitProcess,
// TerminateProcess on itself), overflow its stack past what the guard can
// catch, hang, or flood the output. So every command that runs module code
// runs it in a child: panelhost re-runs itself with a hidden command, the
// parent only supervises. Parent and child share a small status block (a
// mapping the child gets by handle). Before each call into module code the
// child writes there which module, gauge and routine it calls and bumps a
// call counter; after the call it bumps it again - a few stores, no system
// call. When the child reaches its own end it writes its exit status and
// "finished". The parent reads the block, never the child's output, for its
// verdict: a child that is gone without "finished" was ended by the module
// it was running, and the block says which one and where. A call that runs
// past the hard deadline gets the child ended (output cannot extend it: the
// clock runs from the call's start, not from the last line printed).
//
// The child runs in a job object that ends it when the parent's handle
// closes, so a child never outlives its supervisor, and it inherits only
// the handles meant for it: its own output pipes, the status block and the
// report pipe, never the parent's standard output or error.
#pragma once

#include <stdint.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace panelhost {

// --- In the process that runs module code ----------------------------------------

// Marks a call into module code for the supervisor's status block, for its
// lifetime. `what` is the routine, e.g. "update routine", "mouse handler of
// row"; `number`, if not negative, is appended ("mouse handler of row 3").
// Outside a supervised child it writes a block of its own that nobody reads.
class ModuleCallNote {
public:
    ModuleCallNote(const std::string& module, const char* gauge, const char* what, long number = -1);
    ~ModuleCallNote();
    ModuleCallNote(const ModuleCallNote&) = delete;
    ModuleCallNote& operator=(const ModuleCallNote&) = delete;
};

// The hidden command a supervised child is started with.
extern const char kSupervisedCommand[];

// The report channel of a supervised child: a pipe only the host's own code
// writes (null outside a supervised child, or if the parent gave none).
std::ostream* supervised_report_channel();

// The supervising parent's hard deadline of one module call, in ms (0
// outside a supervised child): the in-process guard's own limit belongs
// below it, so that the guard stops a hang first and the parent is the
// backstop.
uint32_t supervised_call_limit_ms();

// For the in-process guard's last word before it ends the process: the
// parent adds it to its report.
void note_unrecoverable(const char* what);

// --- In the supervising parent ---------------------------------------------------

struct SuperviseOptions {
    std::string program;              // empty: this program
    std::vector<std::string> args;    // the child's command line after the hidden command
    uint32_t call_limit_ms = 5000;    // one call into module code; the child is ended this + 15 s in
    uint32_t startup_limit_ms = 120000;  // until the child says it is ready
    size_t output_cap = 8u << 20;     // bytes relayed per stream; the rest is counted and dropped
    std::ostream* out = nullptr;      // where the child's standard output goes (null: dropped)
    std::ostream* err = nullptr;      // ... and its standard error
    std::function<void(const std::string&)> report_line;  // lines of the report pipe, if wanted
    size_t report_cap = 16u << 20;    // bytes of report lines taken
    // Called once the child is running, with its process id (tests use it).
    std::function<void(uint32_t)> started;
};

struct SuperviseOutcome {
    std::string error;         // the child could not be started (nothing ran)
    bool ready = false;        // the child started and said so
    bool finished = false;     // ... and reached its own end
    int status = 0;            // its exit status then
    bool in_call = false;      // module code was running when it ended or was stopped
    bool timed_out = false;    // a call ran past the hard deadline: the child was ended
    bool startup_timed_out = false;
    uint32_t exit_code = 0;    // the process's exit code
    uint32_t crash_code = 0, crash_address = 0;  // an exception nothing handled
    std::string module, gauge, routine;  // the last module call begun
    std::string fatal;         // what the child's guard noted it could not recover from
    uint64_t dropped_out = 0, dropped_err = 0, dropped_report = 0;
};

SuperviseOutcome supervise(const SuperviseOptions& options);

// "exception 0xC00000FD, stack overflow", "exit code 0x0", ...
std::string describe_exit_code(uint32_t code);

// What ended the run in the panel designer's words: "timing_defect.gau,
// gauge \"x\": its update routine did not return within 2 s: ...". Empty if
// the child reached its end.
std::string describe_run_end(const SuperviseOutcome& outcome, uint32_t call_limit_ms);

// The child's side: `args` is the hidden command's whole line
// (kSupervisedCommand <status block> <report pipe> <command...>); runs the
// command with `run`, marking the status block ready and, at its end,
// finished. Returns the command's exit status.
using CommandRunner = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_supervised_child(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         CommandRunner run);

// The hard deadline of one module call for supervised commands (the
// leading `--timeout <seconds>` option), 5 s by default, as the guard's.
constexpr uint32_t kDefaultCallLimitMs = 5000;

}  // namespace panelhost
