// The layout reader: a layout's text, read against a modules folder
// (FUZZ_MODULE_DIR, the pack's built modules when tools/fuzz runs it, so
// that gauge lines reach the module check and the gauge names). It reads
// or says which line is wrong; a crash or a silent refusal is a finding.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "panel_layout.h"

namespace {
std::string module_dir = "/nonexistent";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (const char* dir = getenv("FUZZ_MODULE_DIR"); dir && *dir) module_dir = dir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    panelhost::PanelLayout layout;
    std::string error;
    const bool read = panelhost::parse_panel_layout(text, module_dir + "/fuzz-layout.txt", {module_dir}, layout, error);
    if (read != error.empty()) abort();  // a refusal says why, a layout read says nothing
    if (read && layout.gauges.empty()) abort();
    return 0;
}
