// Supervision: module code runs in a child process, the host watches it.
//
// A module shares the host's process and can end it (ExitProcess,
// TerminateProcess on itself), overflow its stack past what the guard can
// catch, hang, or flood the output. So every command that runs module code
// runs it in a child: panelhost re-runs itself with a hidden command, the
// parent only supervises. Parent and child share a small status block (a
// mapping the child gets by handle). Before each call into module code the
// child writes there which module, gauge and routine it calls (their places
// in a table of names written once, call_names.h) and bumps a call counter;
// after the call it bumps it again - a few stores, no system call. The host's own step (the checker's "the draw routine (frame 812 of
// 100000)") goes there too, the same way. When the child reaches its own
// end it writes its exit status and "finished". The parent reads the block,
// never the child's output, for its verdict: a child that is gone without
// "finished" was ended by the module it was running, and the block says
// which one and where. A call that runs past the hard deadline gets the
// child ended (output cannot extend it: the clock runs from the call's
// start, not from the last line printed).
//
// The module can reach everything the child can: the command line names
// the block's and the report pipe's handles. So the parent draws a secret
// for each run (128 bits from the system's generator) and puts it in the
// block; the child takes it into its own memory and wipes it from the block
// before any module code runs. Every value on the report pipe is a frame
// (lengths, then bytes: no text in it is ever read as anything but its
// field) sealed with the secret and numbered, and "finished" counts only
// with the seal over the exit status and the number of frames sent. A
// module that writes to the pipe or the block from what the command line,
// a handle number or this source tells it breaks the seal, and the run
// fails. A module can still read the child's memory, the secret in it:
// see docs/host-internals.md on what that means for the checker.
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

#include "call_names.h"

namespace panelhost {

// --- In the process that runs module code ----------------------------------------

// Marks a call into module code for the supervisor's status block, for its
// lifetime: `names`' gauge (call_names.h), in the routine `what`, e.g.
// "update routine", "mouse handler of row", a literal; `number`, if not
// negative, is appended ("mouse handler of row 3"). The names were written
// into the block once; a call stores their places. Outside a supervised
// child it writes a block of its own that nobody reads.
//
// Inline, as every routine and callback makes one: the names' places are
// stored (call_names.h), and the block's call counter, found through a
// place set once before any module code runs, is made odd at the
// outermost call's start and even again at its end.
namespace call_note_state {
// The counter the parent watches: its status block's, or the child's own
// outside a supervised child.
extern volatile long* calls;
// How deep notes nest on the host's threads.
inline int depth = 0;
}  // namespace call_note_state

class ModuleCallNote {
public:
    ModuleCallNote(const CallNames& names, const char* what, long number = -1) {
        using namespace call_note_state;
        ++depth;
        note_call_names(names, what, number);
        // Plain stores: the parent reads the block only, and sees them in order.
        volatile long* const word = calls;
        const long seen = *word;
        if (!(seen & 1)) *word = seen + 1;
    }
    ~ModuleCallNote() {
        using namespace call_note_state;
        if (--depth != 0) return;
        volatile long* const word = calls;
        const long seen = *word;
        if (seen & 1) *word = seen + 1;
    }
    ModuleCallNote(const ModuleCallNote&) = delete;
    ModuleCallNote& operator=(const ModuleCallNote&) = delete;
};

// The hidden command a supervised child is started with.
extern const char kSupervisedCommand[];

// Sends one value to the supervising parent's report: its fields as they
// are (any bytes, line breaks and all), framed by their lengths and sealed
// with the run's secret. False outside a supervised child, or when the
// channel is gone.
bool send_report_frame(const std::vector<std::string>& fields);

// Where the host's own work in the child is, for the parent's report if the
// child dies there: into the status block, plain stores, no system call.
// `kind`, `row` and `check` are the caller's; `text` is the host's own words
// (never a module's), kept whole up to kRunStepText - 1 bytes.
constexpr size_t kRunStepText = 240;
void note_run_step(uint32_t kind, uint32_t row, uint32_t check, const std::string& text);

// This process's private bytes and their peak so far, into the status
// block for the parent (a system call: for a few points of a run, not for
// every frame).
void note_run_memory();

// The supervising parent's hard deadline of one module call, in ms (0
// outside a supervised child): the in-process guard's own limit belongs
// below it, so that the guard stops a hang first and the parent is the
// backstop.
uint32_t supervised_call_limit_ms();

// For the in-process guard's last word before it ends the process: the
// parent adds it to its report.
void note_unrecoverable(const char* what);
// The same, said on the standard error too, and the process ended: the
// handler a supervised command gives the guard for a hung call it cannot
// stop (a thread blocked in a system call does not take a new context
// under Wine).
void end_unrecoverable(const char* what);

// --- In the supervising parent ---------------------------------------------------

struct SuperviseOptions {
    std::string program;              // empty: this program
    std::vector<std::string> args;    // the child's command line after the hidden command
    uint32_t call_limit_ms = 5000;    // one call into module code; the child is ended this + 15 s in
    uint32_t startup_limit_ms = 120000;  // until the child says it is ready
    size_t output_cap = 8u << 20;     // bytes relayed per stream; the rest is counted and dropped
    std::ostream* out = nullptr;      // where the child's standard output goes (null: dropped)
    std::ostream* err = nullptr;      // ... and its standard error
    // Each frame of the report pipe, its fields as sent, if wanted. Past
    // report_cap bytes whole frames are counted and dropped.
    std::function<void(const std::vector<std::string>&)> report_frame;
    size_t report_cap = 16u << 20;
    // Put before every line relayed from the child's standard output and
    // error (empty: the bytes pass as they are). With a prefix each line
    // is whole and ends with a line break, a line longer than 4 KiB in pieces.
    std::string output_prefix;
    // Called once the child is running, with its process id (tests use it).
    std::function<void(uint32_t)> started;
    // The child draws: the desktop process it needs is started here first,
    // outside the run (see start_desktop_process in supervisor.cpp).
    bool draws = false;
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
    uint64_t dropped_out = 0, dropped_err = 0;
    uint64_t relayed_lines = 0, relayed_bytes = 0;  // of the standard output and error, both
    uint64_t report_frames = 0, dropped_report = 0;  // frames taken, and dropped past the cap
    // What was wrong with the report pipe's bytes (not a sealed frame of
    // this run, out of order, malformed); nothing after it was read.
    std::string channel_fault;
    // The block said "finished" without the run's seal: module code wrote it.
    bool unsealed_end = false;
    // The host's last step as noted in the block (noted: any was).
    struct Step {
        bool noted = false;
        uint32_t kind = 0, row = 0, check = 0;
        std::string text;
    } step;
    // The child's private bytes and their peak, as last noted (0: never).
    uint64_t private_bytes = 0, peak_private_bytes = 0;
};

SuperviseOutcome supervise(const SuperviseOptions& options);

// How the run ended, classified, and said for people or for the checker's
// report: run_end.h.

// The child's side: `args` is the hidden command's whole line
// (kSupervisedCommand <status block> <report pipe> <command...>); runs the
// command with `run`, marking the status block ready and, at its end,
// finished. Returns the command's exit status. This layer knows nothing of
// the guard: `run` gives it supervised_call_limit_ms() and
// end_unrecoverable() before any module code runs.
using CommandRunner = int (*)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int run_supervised_child(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                         CommandRunner run);

// The hard deadline of one module call for supervised commands (the
// leading `--timeout <seconds>` option), 5 s by default, as the guard's.
constexpr uint32_t kDefaultCallLimitMs = 5000;

// A call limit as the command line gives it, in seconds, read into whole
// milliseconds: from 0.001 to 3600 s, or false. The leading --timeout and
// the checker's read it alike.
bool read_call_limit(const std::string& seconds, uint32_t& ms);
extern const char kCallLimitNeeds[];  // "--timeout needs a number of seconds from 0.001 to 3600"

}  // namespace panelhost
