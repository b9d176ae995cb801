// The panel host's command line: which command runs where.
//
//   panelhost [--timeout <seconds>] [--symbols <file or folder>] <command> ...
//
// The commands come from one table: the step runner (run, --script), the
// seeing commands (sheet, panel, live) and the checker (check). A command
// that runs module code runs supervised in a child process (supervisor.h);
// the others run here.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace panelhost {

// The words that name the commands, in the order the usage lists them
// (the host's hidden commands aside).
std::vector<std::string> command_names();

// Runs a command line here, without the program name and without
// supervision. Returns the exit status: 0 success, 1 a step, a gauge or a
// check failed, 2 bad usage.
int run_command_line(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The program's whole command line: a command that runs module code is run
// supervised in a child; the hidden command is the child's side; anything
// else runs here. Exit status: the command's, or 3 if the module ended,
// crashed or hung the process, or the child could not be run.
int run_program(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace panelhost
