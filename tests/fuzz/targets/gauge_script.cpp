// The gauge script reader: a script's bytes read into steps, and the same
// text's lines as a command line's steps, or refused with where. Only the
// reading: the steps that load and drive a gauge are not reached
// (shim/unreached.cpp stops the run if they are).
#include <stdint.h>

#include "panel_script.h"
#include "script_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace panelhost;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const StepTables tables{script_step_table()};
    std::vector<ScriptStep> steps;
    std::string error;
    fuzzcheck::check_read(read_script(text, "fuzz.txt", Subject::gauge, tables, steps, error), Subject::gauge, steps,
                          error);
    if (script_text_error(text, "fuzz.txt").empty() != error.empty()) abort();
    steps.clear(), error.clear();
    fuzzcheck::check_read(read_script_words(fuzzcheck::lines_as_words(text), 0, Subject::gauge, tables, steps, error),
                          Subject::gauge, steps, error);
    return 0;
}
