// The check command: its options, the modules its words name (a file, or
// every module file of a folder), the lines for people and the report files.
#include "checker.h"

#include <chrono>

#include "check_run.h"
#include "command_words.h"
#include "module_files.h"
#include "step_args.h"
#include "supervisor.h"
#include "text.h"

namespace panelhost {

void print_report(const CheckReport& report, std::ostream& out, bool only_failed) {
    for (const CheckLine& l : report.lines) {
        if (only_failed && (l.passed || l.skipped)) continue;
        out << (l.skipped ? "SKIP " : l.passed ? "PASS " : "FAIL ") << one_line(l.subject)
            << (l.detail.empty() ? "" : ": ") << one_line(l.detail) << "\n";
    }
    const size_t failed = report.failures();
    const size_t skipped = report.skipped();
    const std::string skips = skipped ? " (" + std::to_string(skipped) + " skipped)" : "";
    if (failed)
        out << report.file << ": " << failed << " of " << report.lines.size() << " checks failed" << skips << "\n";
    else
        out << report.file << ": all " << report.lines.size() - skipped << " checks passed" << skips << "\n";
}

bool is_check_command(const std::string& word) { return word == "check" || word == kCheckRunCommand; }

namespace {

struct CheckCommand {
    CheckOptions options;
    bool only_failed = false;
    std::string json, junit;  // report files; "-": the standard output
    std::vector<std::string> given;
};

// One option of the command: its value read by the step arguments' parser
// as `value` says (none: a switch), then taken; a value that is not one, or
// one `take` refuses, is said as `needs`. The usage shows the value as
// `shown`.
struct CheckOption {
    const char* name;
    const StepArg* value;
    const char* needs;
    bool (*take)(CheckCommand& c, const ArgValue& v);
    const char* shown = "";
};

constexpr StepArg kRoundsArg{ArgKind::whole, "a number of rounds", 1, kMaxCheckRounds};
constexpr StepArg kFileArg{ArgKind::word, "a file name", 0, 0};

const CheckOption kCheckOptions[] = {
    {"--only-failed", nullptr, "", [](CheckCommand& c, const ArgValue&) { return c.only_failed = true; }},
    {"--strict", nullptr, "", [](CheckCommand& c, const ArgValue&) { return c.options.strict = true; }},
    // Whole milliseconds: the limit the guard holds a call to, and the report says.
    {"--timeout", &kWordArg, kCallLimitNeeds,
     [](CheckCommand& c, const ArgValue& v) { return read_call_limit(v.text, c.options.step_timeout_ms); }, "<seconds>"},
    {"--rounds", &kRoundsArg, "--rounds needs a whole number of rounds from 1 to 100000",
     [](CheckCommand& c, const ArgValue& v) { return c.options.frames = uint32_t(v.whole), true; }, "<n>"},
    {"--seed", &kSeedArg, "--seed needs a whole number from 0 to 18446744073709551615",
     [](CheckCommand& c, const ArgValue& v) { return c.options.seed = v.whole64, true; }, "<n>"},
    {"--json", &kFileArg, "--json needs a file name, or - for the standard output",
     [](CheckCommand& c, const ArgValue& v) { return c.json = v.text, !v.text.empty(); }, "<file>|-"},
    {"--junit", &kFileArg, "--junit needs a file name, or - for the standard output",
     [](CheckCommand& c, const ArgValue& v) { return c.junit = v.text, !v.text.empty(); }, "<file>|-"},
};
static_assert(kMaxCheckRounds == 100000, "the --rounds refusal names the limit");

// The command's words; empty, or what is wrong with them.
std::string parse_check_command(const std::vector<std::string>& args, CheckCommand& c) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        const CheckOption* option = nullptr;
        for (const CheckOption& o : kCheckOptions)
            if (a == o.name) option = &o;
        if (!option && a.size() > 1 && a[0] == '-')
            return "unknown option '" + a + "'" + did_you_mean(a, check_option_names());
        if (!option) {
            c.given.push_back(a);
            continue;
        }
        ArgValue value;
        std::string why;
        if (option->value && !(i + 1 < args.size() && read_step_arg(*option->value, args[++i], value, why)))
            return option->needs;
        if (!option->take(c, value)) return option->needs;
    }
    if (c.given.empty()) return "check needs a module file or a folder of them";
    if (c.json == "-" && c.junit == "-") return "only one of --json and --junit can go to the standard output";
    return {};
}

}  // namespace

std::vector<std::string> check_option_names() {
    std::vector<std::string> names;
    for (const CheckOption& o : kCheckOptions) names.push_back(o.name);
    return names;
}

const char* check_usage() {
    static const std::string text = [] {
        std::vector<std::string> items{"<module or folder>..."};
        for (const CheckOption& o : kCheckOptions)
            items.push_back(std::string("[") + o.name + (*o.shown ? " " : "") + o.shown + "]");
        return usage_lines("       panelhost check", items) +
               "         checks gauge module files against the panel system's contract\n";
    }();
    return text.c_str();
}

namespace {

// The line after a run of more than one module: how many failed, and the
// checks of all of them.
void print_grand_total(const CheckRunReport& run, std::ostream& out) {
    size_t failed_modules = 0, checks = 0, failed = 0, skipped = 0;
    for (const CheckedModule& m : run.modules) {
        failed_modules += !m.report.passed();
        checks += m.report.lines.size();
        failed += m.report.failures();
        skipped += m.report.skipped();
    }
    const std::string skips = skipped ? " (" + std::to_string(skipped) + " skipped)" : "";
    const std::string modules = std::to_string(run.modules.size()) + " modules";
    if (failed_modules)
        out << "total: " << failed_modules << " of " << modules << " failed, " << failed << " of " << checks
            << " checks failed" << skips << "\n";
    else
        out << "total: all " << modules << " passed, " << checks - skipped << " checks passed" << skips << "\n";
}

// The modules one word names: the file, or every module file of a folder,
// and the folder's entries that are named like one but are no file to read.
// A folder with none is a failing report of its own. Each path is written
// with backslashes alone, as Windows writes them, however it was spelled.
void expand_given(const std::string& given, std::vector<std::string>& paths, std::vector<CheckReport>& empty,
                  std::vector<SkippedEntry>& skipped) {
    const std::string found = find_module_file(given, {default_module_dir()});
    const std::string path = windows_path(found.empty() ? given : found);
    if (path_kind(path) != PathKind::directory) {
        paths.push_back(path);
        return;
    }
    ModuleFolder folder = module_folder(path);
    for (FolderEntry& e : folder.skipped) skipped.push_back({windows_path(e.path), std::move(e.why)});
    if (!folder.files.empty()) {
        for (const std::string& file : folder.files) paths.push_back(windows_path(file));
        return;
    }
    CheckReport report;
    report.file = base_name(path);
    CheckLines(report.lines).fail(CheckId::file, "file",
                                  "is a directory, not a module file, and holds no module files (.gau, .dll): " + path);
    empty.push_back(report);
    paths.push_back(path);
}

}  // namespace

int run_check_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && args[0] == kCheckRunCommand) return run_check_child(args, out);
    CheckCommand c;
    if (const std::string wrong = parse_check_command(args, c); !wrong.empty()) {
        err << "error: " << wrong << "\nusage:\n" << check_usage();
        return 2;
    }
    c.options.module_output = &err;
    // With a report on the standard output, the lines for people go to the
    // standard error, so the output is the report alone.
    std::ostream& people = c.json == "-" || c.junit == "-" ? err : out;
    CheckRunReport run;
    run.rounds = c.options.frames;
    run.seed = c.options.seed;
    run.strict = c.options.strict;
    run.timeout_ms = c.options.step_timeout_ms;
    std::vector<std::string> paths;
    std::vector<CheckReport> empty_folders;
    for (const std::string& given : c.given) expand_given(given, paths, empty_folders, run.skipped);
    ReportFiles files(c.json, c.junit);
    if (const std::string clash = files.clash_with(paths); !clash.empty()) {
        err << "error: " << clash << "\n";
        return 2;
    }
    std::string why;
    if (!files.write(run, why)) {
        err << "error: " << why << "\n";
        return 2;
    }
    for (const SkippedEntry& e : run.skipped) people << "skipped " << e.path << ": " << e.why << "\n";
    size_t next_empty = 0;
    for (const std::string& path : paths) {
        people << "checking " << path << " (seed " << c.options.seed << ", " << c.options.frames << " rounds"
               << (c.options.strict ? ", strict" : "") << ")\n";
        const bool folder = path_kind(path) == PathKind::directory && next_empty < empty_folders.size();
        const std::string began = report_timestamp();
        const auto start = std::chrono::steady_clock::now();
        CheckedModule checked =
            folder ? checked_module(path, nullptr, empty_folders[next_empty++]) : check_module_file(path, c.options);
        checked.began = began;
        checked.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        print_report(checked.report, people, c.only_failed);
        run.modules.push_back(std::move(checked));
        if (!files.write_when_due(run, why)) {
            err << "error: " << why << "\n";
            return 1;
        }
    }
    run.complete = true;
    if (run.modules.size() > 1) print_grand_total(run, people);
    if (!files.write(run, why)) {
        err << "error: " << why << "\n";
        return 1;
    }
    people.flush();
    if (c.json == "-") out << json_report(run) << std::flush;
    if (c.junit == "-") out << junit_report(run) << std::flush;
    return run.passed() ? 0 : 1;
}

}  // namespace panelhost
