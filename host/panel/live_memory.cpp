/*
 * Writes the process's memory use at ever wider spaced frame counts. The constructor sets the
 * first mark; after() is cheap until a frame count reaches it, then sets the next mark and writes
 * one line. Past the last frame, or with no end given, the mark is one that no run reaches.
 */
#include "live_memory.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "process_memory.h"

namespace panelhost {

namespace {

constexpr uint64_t kNone = UINT64_MAX;

// The first of 1,000, 10,000, 100,000, ... past `frames`, or the last frame.
uint64_t next_mark(uint64_t frames, uint64_t last) {
    if (frames >= last) return kNone;
    // With last 65000, 1000 leads to 10000, and 10000 to min(100000, 65000) = 65000.
    uint64_t mark = 1000;
    while (mark <= frames) mark *= 10;
    return std::min(mark, last);
}

std::string figure(uint64_t bytes) {
    char text[64];
    std::snprintf(text, sizeof text, "%llu (%.1f MiB)", static_cast<unsigned long long>(bytes), bytes / 1048576.0);
    return text;
}

}  // namespace

LiveMemoryReport::LiveMemoryReport(uint64_t last) : last_(last), next_(last ? next_mark(0, last) : kNone) {}

void LiveMemoryReport::after(uint64_t frames, std::ostream& out) {
    if (frames < next_) return;
    next_ = next_mark(frames, last_);
    const ProcessMemory m = own_process_memory();
    if (!m.known) {
        out << "live: memory after " << frames << " frames: unknown (error " << GetLastError() << ")" << std::endl;
        return;
    }
    out << "live: memory after " << frames << " frames: private bytes " << figure(m.private_bytes)
        << ", working set " << figure(m.working_set) << std::endl;
}

}  // namespace panelhost
