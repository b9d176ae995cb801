// What the host's number parsing promises, as one check the fuzz target and
// the replay of kept findings (findings_test.cpp, under Wine) both make:
// the whole text is a number or it is refused (no blank before it, nothing
// after it, not even a zero byte), and a double the host prints reads back
// as exactly that double. Empty when every promise holds, else which broke.
#pragma once

#include <stdint.h>
#include <string.h>

#include <cctype>
#include <string>

#include "text.h"

namespace number_properties {

inline bool same_bits(double a, double b) {
    if (a != a && b != b) return true;  // both not a number
    return memcmp(&a, &b, sizeof a) == 0;
}

inline bool whole(const std::string& text) {
    return !text.empty() && !isspace(static_cast<unsigned char>(text[0])) && strlen(text.c_str()) == text.size();
}

// The printed forms of `value` that do not read back as it.
inline std::string unread_print(double value) {
    for (const std::string& printed : {panelhost::number_text(value), panelhost::number(value)}) {
        double again = 0;
        if (!panelhost::parse_double(printed, again) || !same_bits(again, value))
            return "printed as \"" + printed + "\", which does not read back as the same double";
    }
    return {};
}

// `data`: a text to parse; its first eight bytes are also taken as a
// double's bits to print.
inline std::string defect(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (const int base : {0, 10, 16}) {
        long long value = 0;
        if (panelhost::parse_integer(text, value, base) && !whole(text))
            return "an integer was read from more than a number (base " + std::to_string(base) + ")";
    }
    double value = 0;
    if (panelhost::parse_double(text, value)) {
        if (!whole(text)) return "a double was read from more than a number";
        if (std::string why = unread_print(value); !why.empty()) return "the text's double " + why;
    }
    if (size >= sizeof value) {
        double bits;
        memcpy(&bits, data, sizeof bits);
        if (std::string why = unread_print(bits); !why.empty()) return "the input's bits as a double, " + why;
    }
    return {};
}

}  // namespace number_properties
