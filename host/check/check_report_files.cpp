#include "check_report_files.h"

#include <windows.h>

#include "module_files.h"
#include "text.h"
#include "report_text.h"
#include "sha256.h"

namespace panelhost {

const char kReportSchema[] = "panelhost-check-report";
const char kHostVersion[] = PANELHOST_VERSION;

namespace {

const char* verdict_of(const CheckLine& l) { return l.skipped ? "skipped" : l.passed ? "pass" : "fail"; }

struct Totals {
    size_t checks = 0, passed = 0, failed = 0, skipped = 0;
    void add(const CheckReport& report) {
        for (const CheckLine& l : report.lines) {
            ++checks;
            if (l.skipped) ++skipped;
            else if (l.passed) ++passed;
            else ++failed;
        }
    }
};

std::string json_totals(const Totals& t) {
    return "{\"checks\": " + std::to_string(t.checks) + ", \"passed\": " + std::to_string(t.passed) +
           ", \"failed\": " + std::to_string(t.failed) + ", \"skipped\": " + std::to_string(t.skipped) + "}";
}

std::string json_module(const CheckedModule& m) {
    std::string out = "    {\n      \"file\": " + json_quoted(m.report.file) + ",\n      \"path\": " + json_quoted(m.path) +
                      ",\n      \"size\": " + (m.read ? std::to_string(m.size) : "null") +
                      ",\n      \"sha256\": " + (m.read ? json_quoted(m.sha256) : "null") + ",\n      \"checks\": [";
    for (size_t i = 0; i < m.report.lines.size(); ++i) {
        const CheckLine& l = m.report.lines[i];
        out += std::string(i ? "," : "") + "\n        {\"id\": " + json_quoted(check_id_name(l.id)) +
               ", \"subject\": " + json_quoted(l.subject) + ", \"verdict\": \"" + verdict_of(l) +
               "\", \"message\": " + json_quoted(l.detail) + "}";
    }
    Totals totals;
    totals.add(m.report);
    out += std::string(m.report.lines.empty() ? "" : "\n      ") + "],\n      \"totals\": " + json_totals(totals) +
           ",\n      \"verdict\": \"" + (m.report.passed() ? "pass" : "fail") + "\"\n    }";
    return out;
}

}  // namespace

CheckedModule checked_module(const std::string& path, const std::string* bytes, CheckReport report) {
    CheckedModule m;
    m.path = path;
    m.report = std::move(report);
    if (bytes) {
        m.read = true;
        m.size = bytes->size();
        m.sha256 = sha256_hex(*bytes);
    }
    return m;
}

bool CheckRunReport::passed() const {
    for (const CheckedModule& m : modules)
        if (!m.report.passed()) return false;
    return complete && !modules.empty();
}

std::string json_report(const CheckRunReport& run) {
    Totals totals;
    for (const CheckedModule& m : run.modules) totals.add(m.report);
    std::string out = "{\n  \"schema\": \"" + std::string(kReportSchema) + "\",\n  \"schema_version\": " +
                      std::to_string(kReportSchemaVersion) + ",\n  \"host\": {\"name\": \"panelhost\", \"version\": " +
                      json_quoted(kHostVersion) + ", \"gauge_interface\": 610},\n  \"settings\": {\"rounds\": " +
                      std::to_string(run.rounds) + ", \"seed\": " + std::to_string(run.seed) +
                      ", \"strict\": " + (run.strict ? "true" : "false") +
                      ", \"timeout_ms\": " + std::to_string(run.timeout_ms) + "},\n  \"modules\": [";
    for (size_t i = 0; i < run.modules.size(); ++i) out += std::string(i ? ",\n" : "\n") + json_module(run.modules[i]);
    out += std::string(run.modules.empty() ? "" : "\n  ") + "],\n  \"skipped\": [";
    for (size_t i = 0; i < run.skipped.size(); ++i)
        out += std::string(i ? "," : "") + "\n    {\"path\": " + json_quoted(run.skipped[i].path) +
               ", \"why\": " + json_quoted(run.skipped[i].why) + "}";
    out += std::string(run.skipped.empty() ? "" : "\n  ") + "],\n  \"totals\": {\"modules\": " +
           std::to_string(run.modules.size()) + ", \"checks\": " + std::to_string(totals.checks) +
           ", \"passed\": " + std::to_string(totals.passed) + ", \"failed\": " + std::to_string(totals.failed) +
           ", \"skipped\": " + std::to_string(totals.skipped) + "},\n  \"complete\": " +
           (run.complete ? "true" : "false") + ",\n  \"verdict\": \"" +
           (run.passed() ? "pass" : "fail") + "\"\n}\n";
    return out;
}

std::string junit_report(const CheckRunReport& run) {
    Totals all;
    for (const CheckedModule& m : run.modules) all.add(m.report);
    // A report of a run that has not checked every module yet carries an
    // error of its own, so that a test view does not show it as a pass.
    const size_t unfinished = run.complete ? 0 : 1;
    auto counts = [](const Totals& t, size_t errors) {
        return "tests=\"" + std::to_string(t.checks + errors) + "\" failures=\"" + std::to_string(t.failed) +
               "\" errors=\"" + std::to_string(errors) + "\" skipped=\"" + std::to_string(t.skipped) + "\"";
    };
    auto property = [](const std::string& name, const std::string& value) {
        return "      <property name=\"" + name + "\" value=\"" + xml_escaped(value) + "\"/>\n";
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"panelhost check\" " +
                      counts(all, unfinished) + ">\n";
    for (const CheckedModule& m : run.modules) {
        Totals t;
        t.add(m.report);
        const std::string suite = xml_escaped(m.report.file);
        out += "  <testsuite name=\"" + suite + "\" " + counts(t, 0) + ">\n    <properties>\n" +
               property("path", m.path) + property("size", m.read ? std::to_string(m.size) : "") +
               property("sha256", m.read ? m.sha256 : "") + property("host_version", kHostVersion) +
               property("seed", std::to_string(run.seed)) + property("rounds", std::to_string(run.rounds)) +
               property("strict", run.strict ? "true" : "false") + "    </properties>\n";
        for (const CheckLine& l : m.report.lines) {
            const std::string id = check_id_name(l.id);
            out += "    <testcase classname=\"" + suite + "." + id + "\" name=\"" +
                   xml_escaped(id + ": " + l.subject) + "\"";
            const std::string message = xml_escaped(l.detail);
            if (l.skipped)
                out += ">\n      <skipped message=\"" + message + "\"/>\n    </testcase>\n";
            else if (!l.passed)
                out += ">\n      <failure type=\"" + id + "\" message=\"" + message + "\">" + message +
                       "</failure>\n    </testcase>\n";
            else
                out += ">\n      <system-out>" + message + "</system-out>\n    </testcase>\n";
        }
        out += "  </testsuite>\n";
    }
    if (unfinished)
        out += "  <testsuite name=\"panelhost check\" " + counts(Totals{}, 1) +
               ">\n    <testcase classname=\"panelhost check.run\" name=\"run: complete\">\n"
               "      <error type=\"incomplete\" message=\"the checker has not checked every module given: it was "
               "ended, or is still running\"/>\n    </testcase>\n  </testsuite>\n";
    return out + "</testsuites>\n";
}

bool write_report_file(const std::string& path, const std::string& text, std::string& why) {
    const HANDLE file =
        CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "cannot be written (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD wrote = 0;
    const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (!ok || wrote != text.size()) {
        why = "could not be written whole (error " + std::to_string(error) + ")";
        return false;
    }
    return true;
}

namespace {

// Where a name leads, so that two spellings of one file are told from two
// files: the file's index when it is there, else its folder's and its name.
struct FileKey {
    bool known = false;
    bool exists = false;
    std::string at;     // the file, or its folder when it is not there yet
    FileIdentity file;  // without the volume
    std::string name;   // lower case, when it is not there yet
};

FileKey file_key(const std::string& path) {
    FileKey key;
    std::string why;
    key.exists = path_kind(path) != PathKind::missing;
    key.at = key.exists ? path : full_path(path);
    if (!key.exists) {
        const size_t slash = key.at.find_last_of("/\\");
        if (slash == std::string::npos) return key;
        key.name = lower(key.at.substr(slash + 1));
        key.at.resize(slash + 1);
    }
    key.known = file_version(key.at, key.file, why);
    return key;
}

// The same file: the same index, and then the same volume.
bool same_file(const FileKey& a, const FileKey& b) {
    if (!a.known || !b.known || a.exists != b.exists || !a.file.same_file(b.file) || a.name != b.name) return false;
    FileIdentity x, y;
    std::string why;
    return file_identity(a.at, x, why) && file_identity(b.at, y, why) && x.same_file(y);
}

int64_t ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

ReportFiles::ReportFiles(std::string json, std::string junit)
    : json_(std::move(json)), junit_(std::move(junit)), began_(ticks()) {}

std::string ReportFiles::clash_with(const std::vector<std::string>& inputs) const {
    struct Output {
        const char* option;
        const std::string* path;
        FileKey key;
    };
    std::vector<Output> outputs;
    for (const auto& [option, path] : {std::make_pair("--json", &json_), std::make_pair("--junit", &junit_)})
        if (!path->empty() && *path != "-") outputs.push_back({option, path, file_key(*path)});
    if (outputs.empty()) return {};
    if (outputs.size() == 2 && same_file(outputs[0].key, outputs[1].key))
        return "--json and --junit name the same file (" + *outputs[0].path + ", " + *outputs[1].path +
               "): one report would overwrite the other";
    for (const std::string& input : inputs) {
        if (path_kind(input) != PathKind::file) continue;
        const FileKey key = file_key(input);
        for (const Output& o : outputs)
            if (same_file(o.key, key))
                return std::string(o.option) + " names " + *o.path + ", which is a module being checked (" + input +
                       "): the report would overwrite it";
    }
    return {};
}

bool ReportFiles::write(const CheckRunReport& run, std::string& why) {
    const int64_t start = ticks();
    struct Spent {
        int64_t start, &total;
        ~Spent() { total += ticks() - start; }
    } spent{start, writing_};
    for (const auto& [path, text] : {std::make_pair(&json_, &json_report), std::make_pair(&junit_, &junit_report)}) {
        if (path->empty() || *path == "-") continue;
        std::string failed;
        if (!write_report_file(*path, text(run), failed)) {
            why = "report file " + *path + " " + failed;
            return false;
        }
    }
    return true;
}

bool ReportFiles::write_when_due(const CheckRunReport& run, std::string& why) {
    return writing_ * 10 > ticks() - began_ || write(run, why);
}

}  // namespace panelhost
