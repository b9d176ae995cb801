// SHA-256 of a byte string, as 64 lower-case hexadecimal digits: what a
// report says a module file is, so a CI log names the exact build checked.
#pragma once

#include <string>

namespace panelhost {

std::string sha256_hex(const std::string& bytes);

}  // namespace panelhost
