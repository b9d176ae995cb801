#include "check_report_files.h"

#include <windows.h>

#include "module_files.h"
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

CheckedModule checked_module(const std::string& path, CheckReport report) {
    CheckedModule m;
    m.path = path;
    m.report = std::move(report);
    std::string bytes, why;
    if (path_kind(path) == PathKind::file && read_whole_file(path, bytes, why)) {
        m.read = true;
        m.size = bytes.size();
        m.sha256 = sha256_hex(bytes);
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
    out += std::string(run.modules.empty() ? "" : "\n  ") + "],\n  \"totals\": {\"modules\": " +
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
    auto counts = [](const Totals& t) {
        return "tests=\"" + std::to_string(t.checks) + "\" failures=\"" + std::to_string(t.failed) +
               "\" errors=\"0\" skipped=\"" + std::to_string(t.skipped) + "\"";
    };
    auto property = [](const std::string& name, const std::string& value) {
        return "      <property name=\"" + name + "\" value=\"" + xml_escaped(value) + "\"/>\n";
    };
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"panelhost check\" " +
                      counts(all) + ">\n";
    for (const CheckedModule& m : run.modules) {
        Totals t;
        t.add(m.report);
        const std::string suite = xml_escaped(m.report.file);
        out += "  <testsuite name=\"" + suite + "\" " + counts(t) + ">\n    <properties>\n" +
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

}  // namespace panelhost
