// The gauge script reader: a script file's bytes, and the same words as a
// command line's steps, split into steps or refused with where. Only the
// reading: the steps that load and drive a gauge are not reached
// (shim/unreached.cpp stops the run if they are).
#include "../../../host/script/panel_script.cpp"

#include <stdio.h>
#include <unistd.h>

namespace {
std::string script_path;

void check(const std::vector<panelhost::Step>& steps) {
    for (const panelhost::Step& s : steps)
        if (s.words.empty() || !panelhost::find_step(s.words[0])) abort();
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = getenv("TMPDIR");
    script_path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-gauge-script-" + std::to_string(getpid()) + ".txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(script_path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    try {
        check(panelhost::steps_from_script(script_path));
    } catch (const panelhost::UsageError& u) {
        if (u.message.empty()) abort();
    }
    // The words of the text as a command line's arguments.
    std::vector<std::string> args;
    std::string word;
    for (size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            args.push_back(word);
            word.clear();
        } else {
            word.push_back(char(data[i]));
        }
    }
    try {
        check(panelhost::steps_from_args(args, 0));
    } catch (const panelhost::UsageError& u) {
        if (u.message.empty()) abort();
    }
    unlink(script_path.c_str());
    return 0;
}
