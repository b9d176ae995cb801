// The panel host's seeing commands, beside the step runner of panel_script.h:
//
//   panelhost sheet [--out <file.png>] [--overlay] [--modules <dir>]
//   panelhost panel <layout> [--out <file.png>] [--night] [--overlay] [--modules <dir>]
//                   [--frames <n>] [--click <x> <y>]...
//   panelhost live <layout> [--modules <dir>] [--snapshot <file.png>] [--quit-after <seconds>]
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace panelhost {

extern const char* const kViewUsage;

bool is_view_command(const std::string& word);

// Runs one of the commands above (args without the program name). Exit
// status: 0 success, 1 a failure (named on err), 2 bad usage.
int run_view_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace panelhost
