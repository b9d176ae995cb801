// A buffer kept on a thread from one given back, for work that takes a
// buffer of about the same size over and over (a module file laid out at
// every load, a gauge's pictures at every install): without it the heap
// would take the pages from the system and give them back every time.

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace panelhost {

// `spare`'s room into `buffer`, when it has more.
inline void take_kept(std::vector<uint8_t>& spare, std::vector<uint8_t>& buffer) {
    if (spare.capacity() > buffer.capacity()) buffer.swap(spare);
}

// `done`'s room kept in `spare`, when it has more and is at most `limit` bytes.
inline void keep_room(std::vector<uint8_t>& spare, std::vector<uint8_t>& done, size_t limit) {
    if (done.capacity() <= limit && done.capacity() > spare.capacity()) {
        done.clear();
        spare.swap(done);
    }
}

}  // namespace panelhost
