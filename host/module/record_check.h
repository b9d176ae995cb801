// The module checks that run none of a module's code: the file, the
// libraries it imports from, its exports, the linkage record, the import
// table, every gauge header and element record, and the version resource,
// read from the image the host lays out from the file's bytes (nothing of
// the module is mapped by the loader), with every read bounded against
// that image and every list walked with a limit. The checker prints them; every command that loads a
// module asks them first and refuses what they refuse.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "check_ids.h"

namespace panelhost {

struct CheckLine {
    CheckId id = CheckId::file;  // the kind of check
    bool passed = false;
    std::string subject;  // what was checked, e.g. "export Linkage", "element 1 (icon)"
    std::string detail;   // what was found, or what is wrong and where
    bool skipped = false; // not made (passed is false): the detail says why
};

struct CheckReport {
    std::string file;  // the module file's name
    std::vector<CheckLine> lines;
    size_t failures() const;  // lines neither passed nor skipped
    size_t skipped() const;
    bool passed() const { return !lines.empty() && failures() == 0; }
};

// Adds pass and fail lines to a report.
class CheckLines {
public:
    explicit CheckLines(std::vector<CheckLine>& lines) : lines_(lines) {}
    void pass(CheckId id, const std::string& subject, const std::string& detail) {
        lines_.push_back({id, true, subject, detail});
    }
    void fail(CheckId id, const std::string& subject, const std::string& detail) {
        lines_.push_back({id, false, subject, detail});
    }
    void skip(CheckId id, const std::string& subject, const std::string& why) {
        lines_.push_back({id, false, subject, why, true});
    }
    // One line for a record: a pass with its summary when nothing is wrong,
    // else one failure per defect.
    void record(CheckId id, const std::string& subject, const std::vector<std::string>& defects,
                const std::string& summary) {
        if (defects.empty()) pass(id, subject, summary);
        for (const std::string& d : defects) fail(id, subject, d);
    }

private:
    std::vector<CheckLine>& lines_;
};

struct StaticCheck {
    CheckReport report;
    bool walked = false;     // the file is a library with readable exports: its records were walked
    bool loadable = false;   // the host's loading can go on to run the gauges
    std::vector<uint32_t> headers;  // the gauge headers the linkage record lists
};

StaticCheck check_statically(const std::string& path);

// Empty when the module passes the static checks, else the first failure
// as "subject: detail". Every command that loads a module asks this first.
std::string static_refusal(const std::string& path);

}  // namespace panelhost
