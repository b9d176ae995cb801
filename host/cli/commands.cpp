#include "commands.h"

#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "call_guard.h"
#include "checker.h"
#include "panel_script.h"
#include "panel_session.h"
#include "run_end.h"
#include "supervisor.h"
#include "text.h"
#include "view_commands.h"

namespace panelhost {

namespace {

struct Command {
    bool (*is)(const std::string& word);  // the words that name it
    const char* (*usage)();
    bool runs_modules;  // runs module code: supervised in a child
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

// A script whose first step is `panel` drives a whole panel; any other
// drives one gauge.
int run_any_script(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() == 2 && args[0] == "--script" && is_panel_script(args[1])) return run_panel_script(args[1], out, err);
    return run_script_command(args, out, err, script_step_tables());
}

const char* scripts_usage() {
    static const std::string text = std::string(script_usage()) + panel_script_usage();
    return text.c_str();
}

const Command kCommands[] = {
    {is_script_command, scripts_usage, true, run_any_script},
    {is_view_command, view_usage, true, run_view_command},
    // The checker supervises each gauge run itself.
    {is_check_command, [] { return static_cast<const char*>(kCheckUsage); }, false, run_check_command},
};

const Command* find_command(const std::string& word) {
    for (const Command& c : kCommands)
        if (c.is(word)) return &c;
    return nullptr;
}

void print_usage(std::ostream& to) {
    for (const Command& c : kCommands) to << c.usage();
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

int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        print_usage(err);
        return 2;
    }
    if (args[0] == "help" || args[0] == "--help" || args[0] == "-h") {
        print_usage(out);
        return 0;
    }
    if (const Command* command = find_command(args[0])) return command->run(args, out, err);
    err << "error: unknown command '" << args[0] << "'\n" << script_usage();
    return 2;
}

int run_program(const std::vector<std::string>& given, std::ostream& out, std::ostream& err) {
    if (!given.empty() && given[0] == kSupervisedCommand) return run_supervised_child(given, out, err, run_guarded_command_line);
    std::vector<std::string> args = given;
    uint32_t limit_ms = kDefaultCallLimitMs;
    std::string limit_given;
    if (!args.empty() && args[0] == "--timeout") {
        if (!(args.size() > 1 && read_call_limit(args[1], limit_ms))) {
            err << "error: " << kCallLimitNeeds << ", before the command\n";
            return 2;
        }
        limit_given = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    // The checker supervises each gauge run itself, with its own option.
    if (!args.empty() && args[0] == "check" && !limit_given.empty()) args.insert(args.begin() + 1, {"--timeout", limit_given});
    const Command* command = args.empty() ? nullptr : find_command(args[0]);
    if (!command || !command->runs_modules) return run_command_line(args, out, err);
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
