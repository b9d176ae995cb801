#include "live_memory.h"

#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace panelhost {

namespace {

constexpr uint64_t kNone = UINT64_MAX;

// The first of 1,000, 10,000, 100,000, ... past `frames`, or the last frame.
uint64_t next_mark(uint64_t frames, uint64_t last) {
    if (frames >= last) return kNone;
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
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)) {
        out << "live: memory after " << frames << " frames: unknown (error " << GetLastError() << ")" << std::endl;
        return;
    }
    // PagefileUsage: Wine leaves PrivateUsage 0 and counts the private commit here.
    out << "live: memory after " << frames << " frames: private bytes " << figure(counters.PagefileUsage)
        << ", working set " << figure(counters.WorkingSetSize) << std::endl;
}

}  // namespace panelhost
