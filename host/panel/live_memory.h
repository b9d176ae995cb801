// The live window's memory while it runs a number of frames: the process's
// private bytes (the commit Wine counts for it) and working set after
// 1,000, 10,000 and 100,000 frames and after the last, each a line
//   live: memory after 65000 frames: private bytes 16465920 (15.7 MiB), working set 31391744 (29.9 MiB)
// so that a long run shows whether what the window holds grows with its
// frames.
#pragma once

#include <stdint.h>

#include <ostream>

namespace panelhost {

class LiveMemoryReport {
public:
    // For a run that ends after `last` frames (0: no end, no report).
    explicit LiveMemoryReport(uint64_t last);
    // After a frame's drawing, `frames` run so far: the figures once the
    // run reaches or passes the next mark.
    void after(uint64_t frames, std::ostream& out);

private:
    uint64_t last_, next_;
};

}  // namespace panelhost
