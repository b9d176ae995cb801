// Number parsing: the input is a text to parse and, in its first eight
// bytes, a double to print (number_properties.h says what must hold). A
// promise that does not hold stops the run with the text and what broke.
#include <stdio.h>
#include <stdlib.h>

#include <cctype>

#include "number_properties.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = number_properties::defect(data, size);
    if (why.empty()) return 0;
    fprintf(stderr, "number parsing: %s, for the input \"", why.c_str());
    for (size_t i = 0; i < size; ++i) fprintf(stderr, isprint(data[i]) ? "%c" : "\\x%02X", data[i]);
    fprintf(stderr, "\"\n");
    abort();
}
