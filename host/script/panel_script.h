// The panel host's step scripts: one gauge driven step by step, as a
// library function so that tests can run a script in-process and read what
// it printed.
//
//   panelhost run <module> <gauge name> [steps...]
//   panelhost run <module> <gauge name> --script <file>
//   panelhost --script <file>        (the script loads with "load <module> <gauge>")
// A gauge name of "-" picks the module's first gauge. The program runs
// these in a supervised child (supervisor.h); this function runs them here.
//
// Steps, one per line in a script, are the rows of the steps' table in
// panel_script.cpp that a gauge script takes (script_step_forms() lists
// them, and `panelhost` alone prints them); the script engine
// (script_engine.h) reads and runs them. Steps that need an installed gauge
// install it first.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "script_engine.h"

namespace panelhost {

// The usage text: the command lines above and every step the steps' table
// lists, in its order.
const char* script_usage();
// Each listed step with its arguments, as the usage shows it ("set <id> <double>").
std::vector<std::string> script_step_forms();
// The rows of this layer's steps: those of gauge scripts and those both
// kinds of script take (the panel layer adds its own).
StepTable script_step_table();

// A script's text read as its steps would be run, each argument checked
// against its step, without running any: empty when all is well, else
// "file:line: what is wrong" (`file` names the text).
std::string script_text_error(const std::string& text, const std::string& file);

// "run" or "--script".
bool is_script_command(const std::string& word);

// Runs one of the command lines above (without the program name). Returns
// the exit status: 0 success, 1 a step failed or the module is broken, 2
// bad usage.
int run_script_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
// The same, its steps found in `tables`: this layer's and those of the
// layers above it (panel_session.h), so that a step of a panel script is
// said to be one.
int run_script_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                       const StepTables& tables);

}  // namespace panelhost
