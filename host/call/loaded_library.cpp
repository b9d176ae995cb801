#include "loaded_library.h"

#include <windows.h>

#include <cstring>

namespace panelhost {

namespace {

// Whether the system loader has a library whose image starts at `module`.
// The loader's own list, under its lock: no call to the Wine server, a
// fraction of a microsecond.
bool loader_has(void* module) {
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(module), &found) &&
           found == static_cast<HMODULE>(module);
}

// The headers worth comparing: the DOS header and stub, the PE signature,
// the file header (its time stamp) and the optional header up to its
// checksum (entry point, image base, size of image).
constexpr uint32_t kDosHeaderBytes = 0x40;
constexpr uint32_t kPeHeadersThroughChecksum = 4 + 20 + 68;

}  // namespace

LoadedLibrary::LoadedLibrary(void* module) : module_(module) {
    const auto* base = static_cast<const uint8_t*>(module);
    if (!module || IsBadReadPtr(base, kDosHeaderBytes)) return;
    uint32_t pe = 0;
    std::memcpy(&pe, base + 0x3C, sizeof pe);
    const uint64_t wanted = uint64_t(pe) + kPeHeadersThroughChecksum;
    const uint32_t bytes = wanted < kHeaderBytes ? uint32_t(wanted) : kHeaderBytes;
    if (IsBadReadPtr(base, bytes)) return;
    std::memcpy(headers_, base, bytes);
    header_bytes_ = bytes;
}

bool LoadedLibrary::headers_now(uint8_t* out) const {
    // The module may have made its header page unreadable: IsBadReadPtr
    // looks under a handler of its own, so the host's read cannot fault.
    if (!header_bytes_ || IsBadReadPtr(module_, header_bytes_)) return false;
    std::memcpy(out, module_, header_bytes_);
    return true;
}

bool LoadedLibrary::present(bool read_headers) {
    if (lost() || !module_) return !lost();
    if (!loader_has(module_)) {
        loss_ = LibraryLoss::unloaded;
        return false;
    }
    if (!read_headers) return true;
    uint8_t now[kHeaderBytes];
    if (!headers_now(now) || std::memcmp(now, headers_, header_bytes_) != 0) loss_ = LibraryLoss::changed;
    return !lost();
}

}  // namespace panelhost
