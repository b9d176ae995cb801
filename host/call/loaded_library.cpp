#include "loaded_library.h"

#include <windows.h>

#include <cstring>

namespace panelhost {

namespace {

// Whether the system loader has a library whose image starts at `module`.
// The loader's own list, under its lock: no call to the Wine server, some
// 50 ns.
bool loader_has(void* module) {
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(module), &found) &&
           found == static_cast<HMODULE>(module);
}

constexpr uint32_t kPeOffsetField = 0x3C;  // in the DOS header
constexpr uint32_t kMaxPeOffset = 0x1000;  // the headers' first page

}  // namespace

LoadedLibrary::LoadedLibrary(void* module) : module_(module) {
    const auto* base = static_cast<const uint8_t*>(module);
    uint32_t pe = 0;
    if (!module || IsBadReadPtr(base, kPeOffsetField + 4)) return;
    std::memcpy(&pe, base + kPeOffsetField, sizeof pe);
    if (pe < kPeOffsetField + 4 || pe > kMaxPeOffset || IsBadReadPtr(base + pe, sizeof headers_)) return;
    std::memcpy(headers_, base + pe, sizeof headers_);
    pe_offset_ = pe;
}

// IsBadReadPtr looks under a handler of its own, so a module that made its
// header page unreadable (or let it go) cannot make this read fault; some
// 10 ns with the comparison.
bool LoadedLibrary::same_headers() const {
    const auto* base = static_cast<const uint8_t*>(module_);
    if (!pe_offset_ || IsBadReadPtr(base, pe_offset_ + sizeof headers_)) return false;
    uint32_t pe = 0;
    std::memcpy(&pe, base + kPeOffsetField, sizeof pe);
    if (pe != pe_offset_) return false;
    uint32_t differ = 0;
    for (uint32_t i = 0; i < kHeaderWords; ++i) {
        uint32_t word;
        std::memcpy(&word, base + pe + 4 * i, sizeof word);
        differ |= word ^ headers_[i];
    }
    return differ == 0;
}

bool LoadedLibrary::present(bool read_headers) {
    if (lost() || !module_) return !lost();
    if (read_headers ? same_headers() : loader_has(module_)) return true;
    loss_ = loader_has(module_) ? LibraryLoss::changed : LibraryLoss::unloaded;
    return false;
}

}  // namespace panelhost
