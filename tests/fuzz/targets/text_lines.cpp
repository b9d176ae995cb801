// The host's one text reader, on a layout's or a script's bytes:
// text_properties.h says what must hold. A promise that does not hold stops
// the run with what broke.
#include <stdio.h>
#include <stdlib.h>

#include "text_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = text_properties::defect(std::string_view(reinterpret_cast<const char*>(data), size));
    if (why.empty()) return 0;
    fprintf(stderr, "text reader: %s\n", why.c_str());
    abort();
}
