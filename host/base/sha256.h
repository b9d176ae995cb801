// SHA-256 of a byte string, as 64 lower-case hexadecimal digits: what a
// report says a module file is, so a CI log names the exact build checked,
// and under the seal of what a gauge run reports to the checker. Computed
// by the system's own provider (BCrypt), which Wine provides as well.
#pragma once

#include <string>

namespace panelhost {

std::string sha256_hex(const std::string& bytes);

}  // namespace panelhost
