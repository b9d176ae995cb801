/*
 * Sorts the way a supervised run ended into one kind and words it in two ways. run_end_of copies
 * the supervisor's outcome and picks the kind; run_end_for_people then builds a whole sentence,
 * while run_end_for_report gives a phrase without its subject. Both take the process's own end
 * from how_the_process_ended. Either can return an empty text: the first for a finished run, the
 * second for one that never started up.
 */
#include "run_end.h"

#include <cstdio>

#include "text.h"

namespace panelhost {

std::string describe_exit_code(uint32_t code) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%X", unsigned(code));
    // Codes outside this list are given in hex only: 3 becomes exit code 0x3.
    switch (code) {
    case 0xC00000FD: return "exception 0xC00000FD, stack overflow";
    case 0xC0000005: return "exception 0xC0000005, access violation";
    case 0xC000001D: return "exception 0xC000001D, illegal instruction";
    case 0xC0000094: return "exception 0xC0000094, integer divide by zero";
    case 0xC0000409: return "exception 0xC0000409, stack buffer overrun";
    case 0xC0000025: return "exception 0xC0000025, non-continuable exception";
    case 0xC0000017: return "exception 0xC0000017, out of memory";
    case 0x80000003: return "exception 0x80000003, breakpoint";
    default: return "exit code " + std::string(hex);
    }
}

// Details are copied whatever the kind: an outcome with both finished and a crash code is of kind
// finished but keeps the code, and one that timed out before it was ready counts as timed_out.
RunEnd run_end_of(const SuperviseOutcome& o, uint32_t call_limit_ms) {
    RunEnd e;
    e.in_call = o.in_call;
    e.exit_code = o.exit_code;
    e.crash_code = o.crash_code;
    e.crash_address = o.crash_address;
    e.call_limit_ms = call_limit_ms;
    e.module = o.module, e.gauge = o.gauge, e.routine = o.routine;
    e.fatal = o.fatal;
    e.error = o.error;
    e.unsealed_end = o.unsealed_end;
    e.channel_fault = o.channel_fault;
    // In this order: each kind is the first that holds.
    e.kind = !o.error.empty()      ? RunEndKind::not_started
             : o.startup_timed_out ? RunEndKind::startup_timed_out
             : o.finished          ? RunEndKind::finished
             : o.timed_out         ? RunEndKind::timed_out
             : !o.ready            ? RunEndKind::ended_before_ready
             : !o.fatal.empty()    ? RunEndKind::guard_ended
             : o.crash_code        ? RunEndKind::crashed
                                   : RunEndKind::ended;
    return e;
}

std::string RunEnd::how_the_process_ended() const {
    // A crash code of 0 means none was noted, and the exit code speaks instead. With 0xC0000005 at
    // 0x1234 the text is exception 0xC0000005, access violation at 0x00001234.
    if (!crash_code) return describe_exit_code(exit_code);
    char where[24];
    std::snprintf(where, sizeof where, " at 0x%08X", unsigned(crash_address));
    return describe_exit_code(crash_code) + where;
}

namespace {

// Dividing by 1000.0 keeps the fraction: 2500 ms is 2.5 s, where whole-number division would give
// 2.
std::string seconds(uint32_t ms) { return number(ms / 1000.0); }

std::string people_words(const RunEnd& e) {
    switch (e.kind) {
    case RunEndKind::finished: return {};
    case RunEndKind::not_started: return "the run could not be started: " + e.error;
    case RunEndKind::startup_timed_out: return "the run's process did not start (it was stopped)";
    default: break;
    }
    const std::string who = one_line(e.module) + (e.gauge.empty() ? "" : ", gauge \"" + one_line(e.gauge) + "\"");
    if (e.kind == RunEndKind::timed_out)
        return who + ": its " + e.routine + " did not return within " + seconds(e.call_limit_ms) +
               " s: the gauge hangs there (the run was stopped)";
    const std::string ended = e.how_the_process_ended();
    if (e.kind == RunEndKind::ended_before_ready) return "the run's process ended before it started (" + ended + ")";
    const std::string whose = e.module.empty() ? std::string("the run") : who;
    // Tested before the guard and crash kinds, so a run with an unsealed end or a pipe fault is
    // described by that even if it also crashed. A timeout or an end before ready has already
    // returned above.
    if (e.unsealed_end)
        return whose + ": module code wrote \"finished\" into the run's status block without the run's seal, and "
                       "the run's process ended (" + ended + ")";
    if (!e.channel_fault.empty())
        return whose + ": module code wrote to the run's report pipe (" + e.channel_fault +
               "), and the run's process ended (" + ended + ")";
    if (e.kind == RunEndKind::guard_ended)
        return who + ": its " + e.routine + " hung the host's process, which the host's guard then ended: " + e.fatal;
    if (e.in_call && e.kind == RunEndKind::crashed)
        return who + ": its " + e.routine + " crashed the host's process (" + ended +
               "): the host's guard could not contain it";
    if (e.in_call)
        return who + ": its " + e.routine + " ended the host's process (" + ended +
               "): a module must never end the panel's process";
    // A crash outside a call also comes down here, since the crash wording above asks for in_call.
    if (e.module.empty())
        return "the host's process ended (" + ended + ") before it reached its end, before any module code ran";
    return "the host's process ended (" + ended + ") outside module code before it reached its end; the last module "
           "code to run was " + who + ", its " + e.routine;
}

}  // namespace

std::string run_end_for_people(const RunEnd& e) {
    const std::string words = people_words(e);
    // The guard's text is added only when the words lack it: guard_ended already carries it, a
    // timeout does not. Empty words stay empty, so a finished run says nothing even if fatal is
    // set.
    return words.empty() || e.fatal.empty() || words.find(e.fatal) != std::string::npos
               ? words
               : words + " (the host's guard: " + e.fatal + ")";
}

std::string run_end_for_report(const RunEnd& e) {
    std::string what;
    switch (e.kind) {
    case RunEndKind::not_started:
    case RunEndKind::startup_timed_out: return {};
    case RunEndKind::ended_before_ready:
        what = "ended the run's process before it started (" + e.how_the_process_ended() + ")";
        break;
    case RunEndKind::timed_out:
        what = "did not return within " + seconds(e.call_limit_ms) + " s: the gauge hangs there (the run was stopped)";
        break;
    case RunEndKind::guard_ended: what = "hung the run's process, which the host's guard then ended: " + e.fatal; break;
    // Unlike the wording for people, this does not ask whether a call was running.
    case RunEndKind::crashed:
        what = "crashed the run's process (" + e.how_the_process_ended() + "): the host's guard could not contain it";
        break;
    // finished is worded just like ended, from the crash code or else the exit code; in_call only
    // picks the second half.
    case RunEndKind::finished:  // the process's end, without the report's own
    case RunEndKind::ended:
        what = "ended the run's process (" + e.how_the_process_ended() + ")" +
               (e.in_call ? ": a module must never end the panel's process"
                          : " outside module code, before the run reached its end");
        break;
    }
    // A callback runs inside a routine: name it, the step alone does not.
    if (e.in_call && e.routine.find("callback") != std::string::npos) what = "(in its " + e.routine + ") " + what;
    return what;
}

}  // namespace panelhost
