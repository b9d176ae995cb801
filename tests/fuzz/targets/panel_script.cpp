// The panel script reader (the scripts a live session records): a script
// file's bytes, read as the host reads a text file, split into steps, or
// refused with the line that is wrong. Only the reading: the steps that
// open a panel and run its gauges are not reached (shim/unreached.cpp
// stops the run if they are).
#include "../../../host/panel/panel_session.cpp"

#include <stdio.h>
#include <unistd.h>

namespace {
std::string script_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* dir = getenv("TMPDIR");
    script_path = std::string(dir && *dir ? dir : "/tmp") + "/fuzz-panel-script-" + std::to_string(getpid()) + ".txt";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(script_path.c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    panelhost::is_panel_script(script_path);
    try {
        const std::vector<panelhost::Step> steps = panelhost::read_steps(panelhost::script_text(script_path), script_path);
        for (const panelhost::Step& s : steps)
            if (s.words.empty() || !panelhost::find_panel_step(s.words[0])) abort();
    } catch (const panelhost::Usage& u) {
        if (u.message.empty()) abort();
    }
    unlink(script_path.c_str());
    return 0;
}
