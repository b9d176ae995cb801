/*
 * Turns the results of a check run into a JSON report and a JUnit XML report, and writes them to
 * the files asked for. checked_module pairs a module's report with the size and hash of its bytes;
 * json_report and junit_report then render the whole CheckRunReport as text, counting verdicts
 * through the shared Totals. ReportFiles holds the two output paths: clash_with has to come before
 * the first write, since a write replaces what the path names. Its write functions may be called
 * repeatedly as the run goes on, and the time they take is added up so that rewriting stays a
 * small share of the run.
 */
#include "check_report_files.h"

#include <windows.h>

#include <cstdio>

#include "module_files.h"
#include "text.h"
#include "report_text.h"
#include "sha256.h"

namespace panelhost {

// Goes into the JSON beside kReportSchemaVersion, so a reader can tell which layout it has been
// given.
const char kReportSchema[] = "panelhost-check-report";
const char kHostVersion[] = PANELHOST_VERSION;

namespace {

// Skipped is tested before passed, so a skipped line is never reported as a pass or a failure
// whatever its passed flag holds. Totals::add and module_suite test in the same order; they must
// agree or the counts would not match the verdicts listed.
const char* verdict_of(const CheckLine& l) { return l.skipped ? "skipped" : l.passed ? "pass" : "fail"; }

// Each line lands in exactly one of the last three counts, so checks equals passed + failed +
// skipped. One pass, one failure and one skip give 3, 1, 1, 1. add accumulates, so one Totals can
// cover a single module or a whole run.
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

// Builds one element of the modules array, indented to sit inside json_report's text. Size and
// hash are the bare word null when the bytes were not read, which keeps an unread file apart from
// an empty one.
std::string json_module(const CheckedModule& m) {
    std::string out = "    {\n      \"file\": " + json_quoted(m.report.file) + ",\n      \"path\": " + json_quoted(m.path) +
                      ",\n      \"size\": " + (m.read ? std::to_string(m.size) : "null") +
                      ",\n      \"sha256\": " + (m.read ? json_quoted(m.sha256) : "null") + ",\n      \"checks\": [";
    for (size_t i = 0; i < m.report.lines.size(); ++i) {
        const CheckLine& l = m.report.lines[i];
        // The comma goes before every element but the first, so none trails the last one, which
        // JSON would not allow.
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

// A null bytes means the file could not be read, and size and hash are then not set. An empty file
// comes as a non-null pointer to an empty string, so it counts as read, with size 0 and the hash
// of no bytes.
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

// A run passes only if it is complete, has at least one module and no module failed. A run that
// checked nothing is therefore a failure, not an empty success.
bool CheckRunReport::passed() const {
    for (const CheckedModule& m : modules)
        if (!m.report.passed()) return false;
    return complete && !modules.empty();
}

// Two things here are called skipped: the top-level array lists paths left out of the run, each
// with its reason, while the number under totals counts skipped checks inside the modules that
// were run.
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

namespace {

// The name of the machine the checks ran on, as a JUnit suite names it.
std::string host_name() {
    // Both calls take the buffer's size in characters, not bytes, and on success set it to the
    // name's length without the terminating null, which is why the string is built from name and
    // size.
    wchar_t name[256];
    DWORD size = sizeof name / sizeof name[0];
    if (GetComputerNameExW(ComputerNameDnsHostname, name, &size) && size) return narrow(std::wstring(name, size));
    // The first call may have changed size, so it is set back to the full capacity before the
    // second.
    size = sizeof name / sizeof name[0];
    if (GetComputerNameW(name, &size) && size) return narrow(std::wstring(name, size));
    return "localhost";
}

// Zero, negative and NaN values all fail the > 0 test and print as 0.000; 1.23456 prints as 1.235.
std::string seconds_text(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds > 0 ? seconds : 0.0);
    return text;
}

// One test suite: a module's checks, or the error of a run not yet
// complete. The attributes and the order of the elements are those both
// the Ant task's JUnit schema and Jenkins' xUnit one accept.
struct JunitSuite {
    // The name is held raw and escaped by junit_suite. The properties, cases and out strings are
    // put in as they are, so whoever fills them must have escaped them already.
    std::string name, timestamp;
    double seconds = 0;
    Totals totals;
    size_t errors = 0;
    std::string properties, cases, out;
};

// Errors are not among the checks in Totals, so they are added to the tests count: a module with 5
// checks gives 5 + 0, and the suite for an incomplete run gives 0 + 1.
std::string junit_suite(const JunitSuite& s, size_t id, const std::string& host) {
    return "  <testsuite name=\"" + xml_escaped(s.name) + "\" package=\"panelhost check\" id=\"" +
           std::to_string(id) + "\" timestamp=\"" + s.timestamp + "\" hostname=\"" + xml_escaped(host) +
           "\" tests=\"" + std::to_string(s.totals.checks + s.errors) + "\" failures=\"" +
           std::to_string(s.totals.failed) + "\" errors=\"" + std::to_string(s.errors) + "\" skipped=\"" +
           std::to_string(s.totals.skipped) + "\" time=\"" + seconds_text(s.seconds) + "\">\n    <properties>\n" +
           s.properties + "    </properties>\n" + s.cases + "    <system-out>" + s.out +
           "</system-out>\n    <system-err></system-err>\n  </testsuite>\n";
}

// Only the value is escaped, so the name must be text that needs no escaping, as the fixed names
// passed here are.
std::string property(const std::string& name, const std::string& value) {
    return "      <property name=\"" + name + "\" value=\"" + xml_escaped(value) + "\"/>\n";
}

// The run's settings, which every suite names so that it can be replayed.
std::string run_properties(const CheckRunReport& run) {
    return property("host_version", kHostVersion) + property("seed", std::to_string(run.seed)) +
           property("rounds", std::to_string(run.rounds)) + property("strict", run.strict ? "true" : "false");
}

// Fills one suite from a module's lines: the counts through Totals, a testcase element for each
// line, and the same lines as plain text for system-out. A module without a start time of its own
// takes the run's.
JunitSuite module_suite(const CheckRunReport& run, const CheckedModule& m) {
    JunitSuite s;
    s.name = !m.report.file.empty() ? m.report.file : !m.path.empty() ? m.path : "(no name)";
    s.timestamp = m.began.empty() ? run.began : m.began;
    s.seconds = m.seconds;
    s.totals.add(m.report);
    s.properties = property("path", m.path) + property("size", m.read ? std::to_string(m.size) : "") +
                   property("sha256", m.read ? m.sha256 : "") + run_properties(run);
    // Escaped once here for the classname attributes. s.name itself stays raw because junit_suite
    // escapes it; doing both would turn & into &amp;amp;.
    const std::string suite = xml_escaped(s.name);
    for (const CheckLine& l : m.report.lines) {
        // Checks are timed as a module, not one by one: the suite has the time.
        const std::string id = check_id_name(l.id);
        s.cases += "    <testcase classname=\"" + suite + "." + id + "\" name=\"" + xml_escaped(id + ": " + l.subject) +
                   "\" time=\"0\"";
        const std::string message = xml_escaped(l.detail);
        if (l.skipped)
            s.cases += ">\n      <skipped message=\"" + message + "\"/>\n    </testcase>\n";
        else if (!l.passed)
            s.cases += ">\n      <failure type=\"" + id + "\" message=\"" + message + "\">" + message +
                       "</failure>\n    </testcase>\n";
        else
            s.cases += "/>\n";
        // Every check as a line of its own, as the lines for people give it,
        // with its id, and its message whatever the verdict.
        s.out += std::string(l.skipped ? "SKIP " : l.passed ? "PASS " : "FAIL ") +
                 xml_escaped(one_line(id + ": " + l.subject + (l.detail.empty() ? "" : ": " + l.detail))) + "\n";
    }
    return s;
}

}  // namespace

std::string junit_report(const CheckRunReport& run) {
    // Looked up on the first call only; later rewrites of the report reuse it.
    static const std::string host = host_name();
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    // The index serves as the suite's id, and the suite for an incomplete run takes the next free
    // one: with three modules the ids are 0 to 2, then 3.
    for (size_t i = 0; i < run.modules.size(); ++i) out += junit_suite(module_suite(run, run.modules[i]), i, host);
    // A report of a run that has not checked every module yet carries an
    // error of its own, so that a test view does not show it as a pass.
    if (!run.complete) {
        JunitSuite s;
        s.name = "panelhost check";
        s.timestamp = run.began;
        s.errors = 1;
        s.properties = run_properties(run);
        s.cases = "    <testcase classname=\"panelhost check.run\" name=\"run: complete\" time=\"0\">\n"
                  "      <error type=\"incomplete\" message=\"the checker has not checked every module given: it "
                  "was ended, or is still running\"/>\n    </testcase>\n";
        out += junit_suite(s, run.modules.size(), host);
    }
    return out + "</testsuites>\n";
}

// The time is UTC, though the text carries no zone mark. Fields are padded with zeros, so month 3
// is written 03.
std::string report_timestamp() {
    SYSTEMTIME t;
    GetSystemTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    return text;
}

namespace {

// What stops a report file being written, in words, by the system's error.
struct WriteError {
    DWORD code;
    const char* words;
};
const WriteError kWriteErrors[] = {
    {ERROR_FILE_NOT_FOUND, "the file is not there"},
    {ERROR_PATH_NOT_FOUND, "its folder does not exist"},
    {ERROR_ACCESS_DENIED, "access is denied: it is a folder, a read-only file, or not ours to write"},
    {ERROR_WRITE_PROTECT, "the disk is write-protected"},
    {ERROR_SHARING_VIOLATION, "another program has it open"},
    {ERROR_LOCK_VIOLATION, "another program has locked it"},
    {ERROR_HANDLE_DISK_FULL, "the disk is full"},
    {ERROR_DISK_FULL, "the disk is full"},
    {ERROR_INVALID_NAME, "its name is not a file name Windows allows"},
    {ERROR_DIRECTORY, "its folder's name is not a folder"},
    {ERROR_FILENAME_EXCED_RANGE, "its name is too long"},
};

// Looks the code up in kWriteErrors and always ends with the number, so a code missing from the
// table can still be identified. Code 112 gives "cannot be written: the disk is full (error 112)".
std::string write_error(const char* what, DWORD code) {
    for (const WriteError& e : kWriteErrors)
        if (e.code == code) return std::string(what) + ": " + e.words + " (error " + std::to_string(code) + ")";
    return std::string(what) + " (error " + std::to_string(code) + ")";
}

}  // namespace

// Replaces the file's contents with text. On failure it returns false with the reason in why; on
// success why is left alone.
bool write_report_file(const std::string& path, const std::string& text, std::string& why) {
    const HANDLE file =
        CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = write_error("cannot be written", GetLastError());
        return false;
    }
    DWORD wrote = 0;
    const BOOL ok = WriteFile(file, text.data(), DWORD(text.size()), &wrote, nullptr);
    // Taken before CloseHandle, which could replace the error left by the write.
    const DWORD error = GetLastError();
    CloseHandle(file);
    // A write that succeeds but stores fewer bytes than asked is a failure too.
    if (!ok || wrote != text.size()) {
        why = write_error("could not be written whole", error);
        return false;
    }
    return true;
}

namespace {

// Where a name leads, so that two spellings of one file are told from two
// files: the file's index when it is there, else its folder's and its name.
struct FileKey {
    // Set only when the system lookup worked; same_file treats a key that is not known as matching
    // nothing.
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
    // Names are empty for files that exist, so there the index alone decides; for missing files
    // both folder and name must agree. An index is unique only within its volume, hence the second
    // lookup below.
    if (!a.known || !b.known || a.exists != b.exists || !a.file.same_file(b.file) || a.name != b.name) return false;
    FileIdentity x, y;
    std::string why;
    return file_identity(a.at, x, why) && file_identity(b.at, y, why) && x.same_file(y);
}

// Raw performance counter units, meaningful only as differences; write_when_due divides them by
// the counter's frequency to get seconds.
int64_t ticks() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

}  // namespace

// The clock that write_when_due measures the run by starts here, so the object should be made when
// the run begins.
ReportFiles::ReportFiles(std::string json, std::string junit)
    : json_(std::move(json)), junit_(std::move(junit)), began_(ticks()) {}

// Returns a message for the first clash found, or an empty string when there is none. The two
// outputs are compared with each other first, then each input with both.
std::string ReportFiles::clash_with(const std::vector<std::string>& inputs) const {
    struct Output {
        const char* option;
        const std::string* path;
        FileKey key;
    };
    std::vector<Output> outputs;
    // An empty path or "-" names no file to write here, and write passes over the same two.
    for (const auto& [option, path] : {std::make_pair("--json", &json_), std::make_pair("--junit", &junit_)})
        if (!path->empty() && *path != "-") outputs.push_back({option, path, file_key(*path)});
    if (outputs.empty()) return {};
    if (outputs.size() == 2 && same_file(outputs[0].key, outputs[1].key))
        return "--json and --junit name the same file (" + *outputs[0].path + ", " + *outputs[1].path +
               "): one report would overwrite the other";
    for (const std::string& input : inputs) {
        // An input that is missing or is not a file has no contents a report could overwrite.
        if (path_kind(input) != PathKind::file) continue;
        const FileKey key = file_key(input);
        for (const Output& o : outputs)
            if (same_file(o.key, key))
                return std::string(o.option) + " names " + *o.path + ", which is a module being checked (" + input +
                       "): the report would overwrite it";
    }
    return {};
}

// Writes the JSON first, then the JUnit file. The first failure ends the call, so if the JSON
// cannot be written the JUnit file is not attempted in that call.
bool ReportFiles::write(const CheckRunReport& run, std::string& why) {
    const int64_t start = ticks();
    // Its destructor adds the elapsed ticks to writing_ on every way out, so failed writes count
    // towards the time spent as well.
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

// Writing may take one second plus a tenth of the run so far. After 50 seconds the allowance is 6:
// with 5.9 spent another rewrite is due, with 6.1 it has to wait.
bool report_rewrite_due(double writing_seconds, double run_seconds) {
    return writing_seconds <= 1.0 + run_seconds / 10;
}

// Returns true without writing when no rewrite is due, so true does not mean the files are
// current. A report that must be on disk, such as the last one, needs write itself.
bool ReportFiles::write_when_due(const CheckRunReport& run, std::string& why) {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    const double per_second = double(frequency.QuadPart);
    return !report_rewrite_due(double(writing_) / per_second, double(ticks() - began_) / per_second) ||
           write(run, why);
}

}  // namespace panelhost
