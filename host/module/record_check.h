// The module checks that run none of a module's code: the file, the
// libraries it imports from, its exports, the linkage record, the import
// table, every gauge header and element record, and the version resource,
// read from the image the host lays out from the file's bytes (nothing of
// the module is mapped by the loader), with every read bounded against
// that image and every list walked with a limit. The checker prints them; every command that loads a
// module loads it from what they read, and refuses what they refuse.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "check_ids.h"
#include "module_files.h"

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

// A module file as the static checks read it, for the host to load: where
// its records lie (as offsets from the image's start, the same in any place
// it is loaded), the names of its gauges, the file's identity when it was
// read and what the checks refused. Every command that loads a module loads
// it from one of these, so a file is read and judged once; the image the
// checks laid out from the file's bytes is not kept, the loading runs the
// one the system loader maps.
struct ReadModule {
    std::string path;     // as given
    std::string file;     // its name, for messages
    // Empty when the module passed every static check, else the first
    // failure as "subject: detail": the host loads nothing else.
    std::string refusal = "file: not checked";
    bool versioned = false;  // `version` holds the file as it was read
    FileIdentity version;
    uint32_t linkage_rva = 0, imports_rva = 0;  // the two exports
    uint32_t init_rva = 0, deinit_rva = 0;      // the linkage record's functions, 0 for none
    std::vector<std::string> gauge_names;       // as the linkage record lists them
};

struct StaticCheck {
    CheckReport report;
    bool walked = false;     // the file is a library with readable exports: its records were walked
    bool loadable = false;   // the host's loading can go on to run the gauges
    std::vector<uint32_t> headers;  // the gauge headers the linkage record lists
    ReadModule module;       // what the checks read, for the loading
};

StaticCheck check_statically(const std::string& path);

// Empty when the module passes the static checks, else the first failure
// as "subject: detail": check_statically(path).module.refusal.
std::string static_refusal(const std::string& path);

}  // namespace panelhost
