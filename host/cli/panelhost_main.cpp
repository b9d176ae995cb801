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
#include "standard_streams.h"

namespace {

// Modules share the process and may close its standard handles
// (CloseHandle(GetStdHandle(...))). The host's C run time keeps writing its
// output and errors through the handles the process started with; from
// here on the process's standard handles, the ones GetStdHandle gives a
// module, are copies of them, so a module that closes those closes only
// its copies. Done before any module is loaded.
void hand_modules_copies_of_the_standard_handles() {
    const HANDLE process = GetCurrentProcess();
    for (DWORD which : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE own = GetStdHandle(which);
        HANDLE copy = nullptr;
        if (own && own != INVALID_HANDLE_VALUE &&
            DuplicateHandle(process, own, process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS))
            SetStdHandle(which, copy);
    }
}

}  // namespace

int main() {
    panelhost::use_utf8_standard_streams();
    hand_modules_copies_of_the_standard_handles();
    std::vector<std::string> args;
    int count = 0;
    if (wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.push_back(panelhost::narrow(argv[i]));
        LocalFree(argv);
    }
    return panelhost::run_program(args, std::cout, std::cerr);
}
