// The gauge data reader: the text a modules folder carries beside its
// modules. It reads or says which line is wrong; a crash, a silent
// refusal, or gauges read with a state the sheet would index past is a
// finding.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "gauge_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<panelhost::GaugeData> gauges;
    std::string error;
    const bool read = panelhost::parse_gauge_data(text, "fuzz-gauges.txt", gauges, error);
    if (read != error.empty()) abort();  // a refusal says why, data read says nothing
    if (read && gauges.empty()) abort();
    for (const panelhost::GaugeData& g : gauges) {
        if (g.gauge.empty() || g.states.empty()) abort();
        if (g.night >= g.states.size() || g.failed_from >= g.states.size() || g.failed_to >= g.states.size()) abort();
    }
    return 0;
}
