// panelhost: runs a gauge module the way the simulator's panel system would
// and prints what it does. See panel_script.h for the commands and steps.
#include <iostream>

#include "panel_script.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return panelhost::run_command_line(args, std::cout, std::cerr);
}
