// How much of a module's records and resources the host is willing to walk
// or allocate. A module file is untrusted: its tables may be huge, share
// entries, loop back on themselves or claim sizes it does not hold. Every
// walk the host makes over a module stops at these limits, and every size
// it allocates or draws from is held to them, so a hostile file costs a
// bounded amount of time and memory and gets a clear refusal.
#pragma once

#include <stdint.h>

namespace panelhost {

struct ModuleLimits {
    // The file and its image: at most this many bytes of either, and the
    // loader's own limit of sections.
    static constexpr uint32_t kImageBytes = 64u << 20;
    static constexpr uint32_t kSections = 96;
    // Import directory: libraries named, and functions from one of them.
    static constexpr uint32_t kImportedLibraries = 256;
    static constexpr uint32_t kImportsPerLibrary = 4096;
    // Export directory.
    static constexpr uint32_t kExports = 4096;
    static constexpr uint32_t kExportName = 512;
    // Resource tree: entries in one directory, and in the whole walk
    // (directory entries visited, counting every level).
    static constexpr uint32_t kResourceDirectoryEntries = 4096;
    static constexpr uint32_t kResourceWalk = 16384;
    // Defects of one walk reported one by one; the rest are counted.
    static constexpr uint32_t kReportedDefects = 8;
    // Gauge records.
    static constexpr uint32_t kGauges = 16;
    static constexpr uint32_t kElementList = 64;
    static constexpr uint32_t kElements = 256;
    static constexpr uint32_t kChildren = 64;
    static constexpr uint32_t kDepth = 16;
    static constexpr uint32_t kFailureRecords = 64;
    static constexpr uint32_t kPictures = 64;
    static constexpr uint32_t kTableRows = 256;
    static constexpr uint32_t kChars = 4096;
    // A gauge's name, in characters before its zero byte: what the run's
    // status block holds whole (96 bytes with the zero).
    static constexpr uint32_t kName = 95;
    static constexpr uint32_t kMouseRows = 256;
    // Pictures and boxes, in pixels: a bitmap's sides and its pixel count,
    // a string element's box, a gauge's drawn surface.
    static constexpr int32_t kBitmapSide = 8192;
    static constexpr uint32_t kBitmapPixels = 16u << 20;
    static constexpr int32_t kBoxSide = 4096;
    static constexpr int32_t kSurfaceSide = 8192;
    static constexpr uint32_t kSurfacePixels = 32u << 20;
};

// a * b when it fits 32 bits unsigned, else false.
inline bool multiply_fits(uint32_t a, uint32_t b, uint32_t& product) {
    const uint64_t p = uint64_t(a) * b;
    if (p > 0xFFFFFFFFull) return false;
    product = uint32_t(p);
    return true;
}

}  // namespace panelhost
