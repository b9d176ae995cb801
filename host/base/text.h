// Small text helpers the whole host shares: numbers as a panel designer
// reads them in a report, and parsing of the numbers a command line or a
// script gives.
#pragma once

#include <stdint.h>

#include <string>

namespace panelhost {

// "0x3F": upper-case hexadecimal with the 0x prefix.
std::string hex(uint32_t value);

// The shortest decimal that reads back as exactly `value` ("0.1", "1e+09").
std::string number(double value);

// The shortest decimal text that reads back as the same double, in plain
// notation unless the number is very large or very small (40, not 4e+01).
std::string number_text(double value);

// Whole text as a number, nothing before or after it and nothing out of
// range; false otherwise. `base` 0 takes 0x... as hexadecimal and a leading
// 0 as octal, as C does.
bool parse_integer(const std::string& text, long long& out, int base = 0);
bool parse_double(const std::string& text, double& out);

// The last part of a path, after its last slash or backslash.
std::string base_name(const std::string& path);

// `path` with every slash written as a backslash, the one separator of
// the paths the host reports.
std::string windows_path(std::string path);

// ASCII lower case.
std::string lower(std::string text);

// Text for a line of its own, as a module may have supplied it (a gauge's
// name with line breaks): every control character written as its escape,
// \n, \r, \t or \xNN.
std::string one_line(const std::string& text);

}  // namespace panelhost
