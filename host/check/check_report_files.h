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
};

// The file behind a report: its size and hash, when it can be read.
CheckedModule checked_module(const std::string& path, CheckReport report);

struct CheckRunReport {
    uint32_t rounds = 0;
    uint64_t seed = 0;
    bool strict = false;
    uint32_t timeout_ms = 0;
    std::vector<CheckedModule> modules;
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

}  // namespace panelhost
