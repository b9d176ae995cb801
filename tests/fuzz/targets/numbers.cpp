// Number parsing: the whole text is a number or it is refused, and a
// number the host prints reads back as exactly that number. The input is
// the text; each property that does not hold stops the run with the text
// and what went wrong.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cctype>
#include <string>

#include "text.h"

namespace {

[[noreturn]] void broken(const std::string& text, const char* what) {
    fprintf(stderr, "number parsing: %s, for the text \"", what);
    for (const unsigned char c : text) fprintf(stderr, isprint(c) ? "%c" : "\\x%02X", c);
    fprintf(stderr, "\"\n");
    abort();
}

bool same_bits(double a, double b) {
    if (a != a && b != b) return true;  // both not a number
    return memcmp(&a, &b, sizeof a) == 0;
}

// Nothing before or after the number: no blank first (the C parsers skip
// it), no byte after the part they read.
bool whole(const std::string& text) {
    return !text.empty() && !isspace(static_cast<unsigned char>(text[0])) && strlen(text.c_str()) == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const int base : {0, 10, 16}) {
        long long value = 0;
        if (panelhost::parse_integer(text, value, base) && !whole(text))
            broken(text, "an integer was read from more than a number");
    }
    double value = 0;
    if (panelhost::parse_double(text, value)) {
        if (!whole(text)) broken(text, "a double was read from more than a number");
        // What the host prints of it reads back as the same double.
        for (const std::string& printed : {panelhost::number_text(value), panelhost::number(value)}) {
            double again = 0;
            if (!panelhost::parse_double(printed, again) || !same_bits(again, value))
                broken(text, ("printed as \"" + printed + "\", which does not read back as the same double").c_str());
        }
    }
    // Any double's bits, printed, read back the same.
    if (size >= sizeof value) {
        double bits;
        memcpy(&bits, data, sizeof bits);
        const std::string printed = panelhost::number_text(bits);
        double again = 0;
        if (!panelhost::parse_double(printed, again) || !same_bits(again, bits))
            broken(printed, "the printed text of a double does not read back as it");
    }
    return 0;
}
