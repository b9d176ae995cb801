#include "text.h"

#include <cctype>
#include <cmath>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace panelhost {

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(value));
    return text;
}

std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    for (int digits = 1; digits < 17; ++digits) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
        if (std::strtod(shorter, nullptr) == value) return shorter;
    }
    return text;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string windows_path(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::string lower(std::string text) {
    for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string number_text(double value) {
    char text[64];
    const double magnitude = value < 0 ? -value : value;
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e15)) {
        // Plain notation: the fewest decimals that read back exactly.
        for (int decimals = 0; decimals <= 20; ++decimals) {
            std::snprintf(text, sizeof text, "%.*f", decimals, value);
            if (std::strtod(text, nullptr) == value) return text;
        }
    }
    // Very large, very small or not a number: the fewest significant digits.
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

namespace {

// The C parsers skip leading blanks and stop at a zero byte: the text is a
// number only when nothing precedes it and they read to its very end.
bool read_whole(const std::string& text, const char* end) {
    return !text.empty() && !isspace(static_cast<unsigned char>(text[0])) && end == text.c_str() + text.size();
}

}  // namespace

bool parse_integer(const std::string& text, long long& out, int base) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtoll(text.c_str(), &end, base);
    return errno == 0 && read_whole(text, end);
}

bool parse_double(const std::string& text, double& out) {
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // A number below the normal range that reads as a subnormal double is
    // still that number (number_text prints such doubles); one that reads as
    // 0 or overflows is out of range.
    const bool in_range = errno == 0 || (errno == ERANGE && out != 0 && std::isfinite(out));
    return in_range && read_whole(text, end);
}

std::string one_line(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7F) {
            out += char(c);
        } else if (c == '\n' || c == '\r' || c == '\t') {
            out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : "\\t";
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            out += escaped;
        }
    }
    return out;
}

}  // namespace panelhost
