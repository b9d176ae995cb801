// How a supervised child ended: one classification of what the supervisor
// saw, with the facts of it, and the two ways it is said. People running a
// gauge or a panel read what ended the run whole ("compass.gau, gauge
// \"x\": its update routine crashed the host's process (...)"); the
// checker's report says it after the step the run was at ("the update
// routine (frame 3 of 30) crashed the run's process (...)"). Both are drawn
// from the same kind and facts, so they cannot tell two stories.
#pragma once

#include <stdint.h>

#include <string>

#include "supervisor.h"

namespace panelhost {

// "exception 0xC00000FD, stack overflow", "exit code 0x0", ...
std::string describe_exit_code(uint32_t code);

enum class RunEndKind {
    finished,            // reached its own end, under the run's seal
    not_started,         // the child could not be started: nothing ran
    startup_timed_out,   // it did not say it was ready in time; it was stopped
    ended_before_ready,  // it ended before it said it was ready
    timed_out,           // a call into module code ran past the hard deadline; it was stopped
    guard_ended,         // the guard ended it over a hung call it could not stop
    crashed,             // an exception nothing handled
    ended,               // it ended otherwise before its end (ExitProcess, TerminateProcess, ...)
};

struct RunEnd {
    RunEndKind kind = RunEndKind::finished;
    bool in_call = false;  // module code was running when it ended or was stopped
    uint32_t exit_code = 0;
    uint32_t crash_code = 0, crash_address = 0;  // crashed
    uint32_t call_limit_ms = 0;                  // the limit a call ran past (timed_out)
    std::string module, gauge, routine;          // the last module call begun, if any
    std::string fatal;                           // the guard's last word, if it said one
    std::string error;                           // not_started: why
    // What module code did to the run's channel, whatever the end: wrote
    // "finished" without the seal, or bytes that are not the host's frames.
    bool unsealed_end = false;
    std::string channel_fault;

    // "exception 0xC0000005, access violation at 0x0040123C", "exit code 0x0".
    std::string how_the_process_ended() const;
};

RunEnd run_end_of(const SuperviseOutcome& outcome, uint32_t call_limit_ms);

// In the panel designer's words, whole: "timing_defect.gau, gauge \"x\": its
// update routine did not return within 2 s: ...". Empty when finished.
std::string run_end_for_people(const RunEnd& end);

// In the checker's report, after the step's own words: "did not return
// within 2 s: the gauge hangs there (the run was stopped)". A routine that
// is a callback inside the step is named first. The checker asks only when
// its run did not reach its own end: a child that finished without the
// run's last frame is said as one that ended outside module code. Empty
// when the run never started (the checker says so in a line of its own).
std::string run_end_for_report(const RunEnd& end);

}  // namespace panelhost
