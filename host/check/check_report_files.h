// The checker's reports for machines: one JSON report of a whole run, in
// the versioned schema host/check/check-report.schema.json describes, and
// the same run as JUnit XML for the CI systems that show test results.
// Both hold every module checked, each with its file's size and SHA-256,
// every check with its id, and the run's settings (the seed above all, so a
// failure can be replayed).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "record_check.h"

namespace panelhost {

// The report's schema: its name and version. The version changes whenever
// a field changes meaning or goes; new fields may be added within one.
extern const char kReportSchema[];
constexpr int kReportSchemaVersion = 1;
// This host's version, as the reports name it.
extern const char kHostVersion[];

struct CheckedModule {
    std::string path;     // as checked
    CheckReport report;
    bool read = false;    // the file could be read: size and hash hold
    uint64_t size = 0;
    std::string sha256;   // 64 hexadecimal digits
    std::string began;    // when its checks began, report_timestamp()
    double seconds = 0;   // how long its checks took, all of them
};

// The time now as the JUnit reports give it: UTC, to the second, with no
// zone ("2026-12-20T18:24:34"), as the format has none.
std::string report_timestamp();

// The file behind a report: its size and hash, taken from `bytes`, the
// bytes its checks read (null when the file could not be read). They are
// not read again afterwards: a module may move or replace its own file
// while it runs.
CheckedModule checked_module(const std::string& path, const std::string* bytes, CheckReport report);

// An entry of a folder that is named like a module file but was not
// checked, and why (a link that loops, a device, a pipe).
struct SkippedEntry {
    std::string path;
    std::string why;
};

struct CheckRunReport {
    std::string began = report_timestamp();  // when the run began
    uint32_t rounds = 0;
    uint64_t seed = 0;
    bool strict = false;
    uint32_t timeout_ms = 0;
    std::vector<CheckedModule> modules;
    std::vector<SkippedEntry> skipped;
    // Every module given was checked. The files are written before the
    // first module and after each, so a run that is itself ended leaves a
    // valid report that says it is incomplete.
    bool complete = false;
    bool passed() const;  // complete, and every module passed
};

std::string json_report(const CheckRunReport& run);
std::string junit_report(const CheckRunReport& run);

// Writes `text` to `path` (UTF-8, through the wide calls). False with a reason.
bool write_report_file(const std::string& path, const std::string& text, std::string& why);

// Whether the report files are rewritten after a module, given the seconds
// rewriting them has taken so far and the run's seconds so far: while that
// is at most a second plus a tenth of the run's time. The second is what
// makes every module of a small run reach the files before the next one
// begins, whatever one write cost on a busy machine (a tenth alone let a
// slow first write hold back a quick first module until a long second one
// ended); the tenth keeps thousands of modules from making the rewriting
// the run's main work.
bool report_rewrite_due(double writing_seconds, double run_seconds);

// The run's report files (empty or "-": none). Written before the first
// module, after a module when report_rewrite_due (so a run that is itself
// ended leaves a valid report marked incomplete), and at the end.
class ReportFiles {
public:
    ReportFiles(std::string json, std::string junit);
    // What is wrong with writing them: both are one file, or one is a
    // module file of `inputs` (by the file, not by its name). Empty if
    // nothing is. Asked before anything is written.
    std::string clash_with(const std::vector<std::string>& inputs) const;
    // False with a reason when a file could not be written whole.
    bool write(const CheckRunReport& run, std::string& why);
    bool write_when_due(const CheckRunReport& run, std::string& why);

private:
    std::string json_, junit_;
    int64_t began_ = 0, writing_ = 0;  // performance-counter ticks
};

}  // namespace panelhost
