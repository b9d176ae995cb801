// The panel script reader (the scripts a live session records): a script's
// bytes read into steps, or refused with the line that is wrong. Only the
// reading: the steps that open a panel and run its gauges are not reached
// (shim/unreached.cpp stops the run if they are).
#include <stdint.h>

#include "panel_session.h"
#include "script_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace panelhost;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<ScriptStep> steps;
    std::string error;
    fuzzcheck::check_read(read_script(text, "fuzz.txt", Subject::panel, script_step_tables(), steps, error),
                          Subject::panel, steps, error);
    if (panel_script_error(text, "fuzz.txt").empty() != error.empty()) abort();
    return 0;
}
