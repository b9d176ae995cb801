// The panel host's seeing commands, beside the step runner of panel_script.h:
// sheet (the preview sheet of every gauge), panel (a layout drawn into a
// PNG file after settings and clicks) and live (a window on a layout).
// Their options are the rows of one table in view_commands.cpp, read by
// the step arguments' parser (step_args.h) with its ranges; view_usage()
// lists them and view_option_forms() gives each with an example.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace panelhost {

// The commands' lines of the usage, drawn from the options' table: all of
// them, or one command's.
const char* view_usage();
std::string view_command_usage(const std::string& command);
// "sheet", "panel", "live": the commands' table's names.
std::vector<std::string> view_command_names();

// One option of a command as the usage shows it, and values it takes.
struct ViewOptionForm {
    std::string command, option, args;  // "panel", "--click", "<x> <y>"
    std::vector<std::string> example;   // {"1", "1"}
};
std::vector<ViewOptionForm> view_option_forms();

// A command line of a seeing command read as its options, without running
// it: empty when all is well, else what is wrong.
std::string view_options_error(const std::vector<std::string>& args);

bool is_view_command(const std::string& word);

// Runs one of the commands above (args without the program name). Exit
// status: 0 success, 1 a failure (named on err), 2 bad usage.
int run_view_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace panelhost
