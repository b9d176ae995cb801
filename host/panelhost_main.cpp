// panelhost: runs a gauge module the way the simulator's panel system would
// and prints what it does. See panel_script.h for the commands and steps,
// supervisor.h for how module code is run in a supervised child.
#include <iostream>

#include "supervisor.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return panelhost::run_program(args, std::cout, std::cerr);
}
