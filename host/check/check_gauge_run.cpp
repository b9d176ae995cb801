// The checker's gauge run from its side: the records checked statically
// first, then each gauge run in a supervised child (check_child_run.cpp),
// its frames read back as check lines, and what ended a run that did not
// reach its end said from the supervisor's classification (run_end.h).
#include "checker.h"

#include "check_ids.h"
#include "check_run.h"
#include "module_symbols.h"
#include "module_files.h"
#include "run_end.h"
#include "supervisor.h"
#include "text.h"

namespace panelhost {

namespace {

// Runs of one gauge, each after a click region that ended the last one.
constexpr int kMaxRunAttempts = 64;

struct RunOutcome {
    bool started = false;   // the child said hello
    bool finished = false;  // ... and DONE, and reached its end
    std::string step_kind, step_text;
    size_t step_row = 0;
    CheckId step_id = CheckId::run;
    std::vector<CheckLine> lines;
    SuperviseOutcome process;
};

// Module output past this is dropped: it is not the report.
constexpr size_t kModuleOutputCap = 64 * 1024;
// The run's report is a few frames a check; past this it is not the host's.
constexpr size_t kRunReportCap = 16u << 20;
// What the module printed is relayed with this before each line: it is the
// module's, not the checker's.
const char kModuleOutputPrefix[] = "module output: ";

// The step the status block last named, if it names one.
void take_step(const SuperviseOutcome::Step& step, RunOutcome& outcome) {
    if (!step.noted) return;
    outcome.step_kind = step_kind_name(step.kind);
    outcome.step_row = step.row;
    outcome.step_text = step.text;
    for (size_t k = 0; k < kCheckKindCount; ++k)
        if (uint32_t(kCheckKinds[k].id) == step.check) outcome.step_id = kCheckKinds[k].id;
}

RunOutcome run_child_process(const std::string& program, const std::vector<std::string>& args,
                             const CheckOptions& options) {
    RunOutcome outcome;
    bool done = false;
    SuperviseOptions supervision;
    supervision.program = program;
    supervision.args = args;
    supervision.call_limit_ms = options.step_timeout_ms;
    supervision.output_cap = kModuleOutputCap;
    supervision.output_prefix = kModuleOutputPrefix;
    supervision.report_cap = kRunReportCap;
    supervision.out = options.module_output;
    supervision.err = options.module_output;
    supervision.started = options.run_started;
    supervision.draws = true;  // every run draws its frames
    supervision.report_frame = [&](const std::vector<std::string>& f) {
        if (f.size() == 1 && f[0] == kCheckRunHello) {
            outcome.started = true;
        } else if (f.size() == 1 && f[0] == "done") {
            done = true;
        } else if (f.size() == 5 && f[0] == "check") {
            CheckLine line;
            if (!check_id_from_name(f[1], line.id)) return;
            line.subject = f[2];
            line.passed = f[3] == "pass";
            line.skipped = f[3] == "skip";
            line.detail = f[4];
            outcome.lines.push_back(line);
        }
    };
    outcome.process = supervise(supervision);
    take_step(outcome.process.step, outcome);
    outcome.finished = done && outcome.process.finished;
    return outcome;
}

// Runs gauge `index` in child processes: when the run dies in a click
// handler, once more without that region, so every other region is still
// checked.
void run_gauge(const std::string& path, size_t index, const CheckOptions& options, CheckLines& lines,
               std::vector<CheckLine>& out) {
    const std::string program = options.child_program.empty() ? own_program() : options.child_program;
    std::vector<size_t> skip;
    long resume_after = -1;
    for (int attempt = 0; attempt < kMaxRunAttempts; ++attempt) {
        const CheckRunArgs given{full_path(path), index, options.frames, options.seed, options.strict, resume_after, skip};
        std::vector<std::string> words = check_run_words(given);
        if (!symbols_given().empty()) words.insert(words.begin(), {"--symbols", symbols_given()});
        RunOutcome run = run_child_process(program, words, options);
        if (options.run_memory) options.run_memory(run.process.private_bytes, run.process.peak_private_bytes);
        out.insert(out.end(), run.lines.begin(), run.lines.end());
        const SuperviseOutcome& process = run.process;
        if (process.dropped_out || process.dropped_err)
            lines.fail(CheckId::run_output, "run: output", "the module wrote more than " + std::to_string(kModuleOutputCap / 1024) +
                                          " KiB to the standard output and error; " +
                                          std::to_string(process.dropped_out + process.dropped_err) +
                                          " more bytes were dropped");
        if (!process.error.empty()) {
            lines.fail(CheckId::run, "run", "the gauge could not be run: " + process.error);
            return;
        }
        if (!run.started) {
            lines.fail(CheckId::run, "run", "the run program " + program + " did not answer as the checker's run (" +
                                  describe_exit_code(process.exit_code) + ")");
            return;
        }
        if (process.relayed_lines && options.module_output)
            *options.module_output << "checker: " << base_name(path) << " printed " << process.relayed_lines
                                   << " line(s), " << process.relayed_bytes << " bytes, of its own in this run (\""
                                   << kModuleOutputPrefix << "\")\n";
        if (!process.channel_fault.empty())
            lines.fail(CheckId::run, "run: report", "the run's report pipe carried bytes that are not the host's: " +
                                                        process.channel_fault +
                                                        "; module code wrote to it, and nothing after that was read");
        if (process.unsealed_end)
            lines.fail(CheckId::run, "run: end", "the run's status block says the run finished, but without the "
                                                 "run's seal: module code wrote it");
        if (process.dropped_report)
            lines.fail(CheckId::run, "run: report", "the run's report passed " + std::to_string(kRunReportCap >> 20) +
                                                        " MiB; " + std::to_string(process.dropped_report) +
                                                        " frames past it were dropped");
        if (run.finished || (process.finished && process.dropped_report)) return;
        const std::string subject =
            run.step_kind == "click" ? "click row " + std::to_string(run.step_row) : "run";
        const std::string what = run_end_for_report(run_end_of(process, options.step_timeout_ms));
        lines.fail(run.step_kind == "click" ? CheckId::run_click : run.step_id, subject, run.step_text + " " + what);
        if (run.step_kind != "click") {
            lines.fail(CheckId::run, "run", "the rest of the run (the routines and regions after it) was not done");
            return;
        }
        skip.push_back(run.step_row);
        resume_after = long(run.step_row);
    }
    lines.fail(CheckId::run_click, "click rows", "the run was ended in " + std::to_string(kMaxRunAttempts) +
                                 " click regions; the regions after row " + std::to_string(resume_after) +
                                 " were not clicked");
}
}  // namespace

CheckReport check_module(const std::string& path, const CheckOptions& options) {
    if (const std::string what = not_a_regular_file(path); !what.empty()) {
        CheckReport report;
        report.file = base_name(path);
        CheckLines(report.lines).fail(CheckId::file, "file", what + ": " + path);
        return report;
    }
    StaticCheck result = check_statically(path);
    CheckReport& report = result.report;
    const std::vector<uint32_t>& headers = result.headers;
    if (!result.walked) return report;  // not a module file, or no readable exports
    CheckLines lines(report.lines);
    // The host loads no module the static checks refuse, so neither does the run.
    if (!result.loadable || report.failures() != 0) {
        lines.fail(CheckId::run, "run", "not attempted: the host cannot load a module with the defects above");
        return report;
    }
    for (size_t i = 0; i < headers.size(); ++i) run_gauge(path, i, options, lines, report.lines);
    return report;
}

CheckedModule check_module_file(const std::string& path, const CheckOptions& options) {
    // The file's bytes, read once before any check: the report's size and
    // SHA-256 are of these, whatever the module does to its file meanwhile.
    // (The record checks map the file themselves; handing them these bytes
    // is the one change that makes both one reading.)
    std::string bytes, why;
    const bool read = not_a_regular_file(path).empty() && path_kind(path) == PathKind::file &&
                      read_whole_file(path, bytes, why);
    return checked_module(path, read ? &bytes : nullptr, check_module(path, options));
}

}  // namespace panelhost
