// A small pseudo-random generator of a fixed algorithm (splitmix64), so that
// one seed draws the same values on any machine and with any compiler: the
// checker's swept values are replayed from the seed its report prints.
#pragma once

#include <stdint.h>

namespace panelhost {

class SeededDraws {
public:
    explicit SeededDraws(uint64_t seed) : state_(seed) {}
    uint64_t next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1), 53 bits.
    double unit() { return double(next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    uint64_t state_;
};

}  // namespace panelhost
