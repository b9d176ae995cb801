// panelhost: runs a gauge module the way the simulator's panel system would
// and prints what it does. See commands.h for the commands,
// supervisor.h for how module code is run in a supervised child.
//
// The arguments are taken as the wide command line and kept as UTF-8, so
// file names outside the ANSI code page reach the host intact.
#include <windows.h>

#include <shellapi.h>

#include <iostream>

#include "module_files.h"
#include "commands.h"

int main() {
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.push_back(panelhost::narrow(argv[i]));
        LocalFree(argv);
    }
    return panelhost::run_program(args, std::cout, std::cerr);
}
