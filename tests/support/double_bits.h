// Doubles as the tests compare and print them: bit for bit, so that -0.0
// and 0.0 differ and a NaN matches a NaN, and with all seventeen digits, so
// that neighbouring doubles print apart.
#pragma once

#include <stdint.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

namespace gaugetest {

inline uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}

inline std::string exact(double d) {
    std::ostringstream out;
    out << std::setprecision(17) << d;
    return out.str();
}

}  // namespace gaugetest
