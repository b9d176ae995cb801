#include "commands.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "call_guard.h"
#include "check_report_files.h"
#include "checker.h"
#include "command_words.h"
#include "module_symbols.h"
#include "panel_script.h"
#include "panel_session.h"
#include "run_end.h"
#include "supervisor.h"
#include "text.h"
#include "view_commands.h"

namespace panelhost {

namespace {

struct Command {
    std::vector<std::string> (*names)();  // the words that name it, as help and suggestions know them
    bool (*is)(const std::string& word);  // those, and a hidden word of the host's own
    std::string (*usage)(const std::string& name);  // the command's lines of the usage
    bool runs_modules;  // runs module code: supervised in a child
    // Its words are options, their values and files, so a --help among
    // them asks for its usage; a script's steps take only the word after
    // the command as one.
    bool help_anywhere;
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

// A script whose first step is `panel` drives a whole panel; any other
// drives one gauge.
int run_any_script(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 2 && args[0] == "--script" && is_panel_script(args[1])) return run_panel_script(args[1], out, err);
    return run_script_command(args, out, err, script_step_tables());
}

std::string scripts_usage(const std::string&) { return std::string(script_usage()) + panel_script_usage(); }

bool is_help_word(const std::string& word) { return word == "--help" || word == "-h"; }

// The host's own words: its usage and its version.
const char kHelpUsage[] =
    "       panelhost help [<command>]   every command's usage, or one's (also: panelhost <command> --help)\n";
const char kVersionUsage[] = "       panelhost --version   the version of this panel host, as its release names it\n";

int print_help(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
int print_version(const std::vector<std::string>&, std::ostream& out, std::ostream&) {
    out << "panelhost " << kHostVersion << "\n";
    return 0;
}

const Command kCommands[] = {
    {[] { return std::vector<std::string>{"run", "--script"}; }, is_script_command, scripts_usage, true, false,
     run_any_script},
    {view_command_names, is_view_command, view_command_usage, true, true, run_view_command},
    // The checker supervises each gauge run itself.
    {[] { return std::vector<std::string>{"check"}; }, is_check_command,
     [](const std::string&) { return std::string(check_usage()); }, false, true, run_check_command},
    {[] { return std::vector<std::string>{"help", "--help", "-h"}; },
     [](const std::string& w) { return w == "help" || is_help_word(w); },
     [](const std::string&) { return std::string(kHelpUsage); }, false, false, print_help},
    {[] { return std::vector<std::string>{"--version"}; }, [](const std::string& w) { return w == "--version"; },
     [](const std::string&) { return std::string(kVersionUsage); }, false, false, print_version},
};

const Command* find_command(const std::string& word) {
    for (const Command& c : kCommands)
        if (c.is(word)) return &c;
    return nullptr;
}

// Every command's lines in the table's order, each once (run and
// --script share theirs).
void print_usage(std::ostream& to) {
    for (const Command& c : kCommands) {
        std::string last;
        for (const std::string& name : c.names())
            if (std::string text = c.usage(name); text != last) to << (last = text);
    }
}

// One command's lines, the first of them as "usage: panelhost ...".
void print_command_usage(const Command& c, const std::string& name, std::ostream& to) {
    std::string text = c.usage(name);
    const std::string indent(7, ' ');
    if (text.compare(0, indent.size(), indent) == 0) text.replace(0, indent.size(), "usage: ");
    to << text;
}

// `help` alone: every command; `help <command>`: that one.
int print_help(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        print_usage(out);
        return 0;
    }
    const Command* command = find_command(args[1]);
    if (args.size() > 2 || !command) {
        err << "error: help takes one command, one of " << word_list(command_names())
            << (command ? "" : did_you_mean(args[1], command_names())) << "\n";
        return 2;
    }
    print_command_usage(*command, args[1], out);
    return 0;
}

// `<command> --help`: the command's own usage, whatever else is given.
bool asks_for_help(const Command* command, const std::vector<std::string>& args) {
    if (!command || args.size() < 2) return false;
    if (is_help_word(args[1])) return true;
    return command->help_anywhere && std::any_of(args.begin() + 1, args.end(), is_help_word);
}

// A command in the supervised child: the guard stops a hung call itself at
// the parent's call limit, so the gauge fails and the others go on; the
// parent's deadline is the backstop. A call it cannot stop ends the child
// with the guard's last word in the status block.
int run_guarded_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    set_call_time_limit(supervised_call_limit_ms());
    set_unrecoverable_handler(end_unrecoverable);
    return run_command_line(args, out, err);
}

}  // namespace

std::vector<std::string> command_names() {
    std::vector<std::string> names;
    for (const Command& c : kCommands)
        for (const std::string& n : c.names()) names.push_back(n);
    return names;
}

int run_command_line(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    std::vector<std::string> args = given;
    // Where module symbols are looked for, here and in the runs' children.
    if (!args.empty() && args[0] == "--symbols") {
        if (args.size() < 2 || args[1].empty()) {
            err << "error: --symbols needs a symbols file or a folder of them, before the command\n";
            return 2;
        }
        set_symbols_given(args[1]);
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        print_usage(err);
        return 2;
    }
    const Command* command = find_command(args[0]);
    if (asks_for_help(command, args)) return print_help({"help", args[0]}, out, err);
    if (command) return command->run(args, out, err);
    err << "error: unknown command '" << args[0] << "'" << did_you_mean(args[0], command_names())
        << "\nthe commands: " << word_list(command_names())
        << " (panelhost help lists their usage)\n";
    return 2;
}

int run_program(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    if (!given.empty() && given[0] == kSupervisedCommand) return run_supervised_child(given, out, err, run_guarded_command_line);
    std::vector<std::string> args = given;
    uint32_t limit_ms = kDefaultCallLimitMs;
    std::string limit_given, symbols;
    // The options before the command, in either order: --symbols goes on
    // to the command line of the run (or of the checker, which hands it to
    // its runs), the call limit to the supervisor.
    for (bool taken = true; taken && args.size() > 1;) {
        taken = false;
        if (args[0] == "--timeout") {
            if (!read_call_limit(args[1], limit_ms)) break;
            limit_given = args[1];
            args.erase(args.begin(), args.begin() + 2);
            taken = true;
        } else if (args[0] == "--symbols" && symbols.empty() && !args[1].empty()) {
            symbols = args[1];
            args.erase(args.begin(), args.begin() + 2);
            taken = true;
        }
    }
    if (!args.empty() && args[0] == "--timeout") {
        err << "error: " << kCallLimitNeeds << ", before the command\n";
        return 2;
    }
    const Command* command = args.empty() ? nullptr : find_command(args[0]);
    const bool help = command && asks_for_help(command, args);
    // The checker supervises each gauge run itself, with its own option.
    if (command && !help && args[0] == "check" && !limit_given.empty())
        args.insert(args.begin() + 1, {"--timeout", limit_given});
    if (!symbols.empty()) args.insert(args.begin(), {"--symbols", symbols});
    if (!command || help || !command->runs_modules) return run_command_line(args, out, err);
    // The child's bytes pass through as they are: its line ends are made
    // already, text mode would double them.
    std::fflush(stdout);
    std::fflush(stderr);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SuperviseOptions options;
    options.args = args;
    options.call_limit_ms = limit_ms;
    options.out = &out;
    options.err = &err;
    options.draws = args[0] == "panel" || args[0] == "sheet" || args[0] == "live";
    const SuperviseOutcome o = supervise(options);
    out.flush();
    for (const auto& [dropped, name] : {std::make_pair(o.dropped_out, "output"), std::make_pair(o.dropped_err, "error")})
        if (dropped)
            err << "panelhost: the run's standard " << name << " passed " << (options.output_cap >> 20)
                << " MiB; " << dropped << " more bytes were dropped\n";
    if (o.finished) {
        if ((o.dropped_out || o.dropped_err) && o.status == 0) return 1;
        return o.status;
    }
    err << "error: " << run_end_for_people(run_end_of(o, limit_ms)) << "\n";
    return 3;
}

}  // namespace panelhost
