/*
 * Turns absolute 32-bit addresses into checked bytes of one module image. The reading methods come
 * down to view(), which asks pages_allow(), which bounds the range with contains() before it looks
 * at permissions. A laid-out image is then indexed through bytes_, a loaded one is read at the
 * address itself. Both constructors set base_ and size_ only once their input has passed, so a
 * refused image keeps size_ 0 and contains() turns down whatever it is asked. Const reads of a
 * loaded module also update the page regions kept in regions_.
 */
#include "module_image.h"

#include <windows.h>

#include <cstdio>

#include "module_code_runs.h"

namespace panelhost {

ModuleImage::ModuleImage(void* module) {
    const uint32_t base = reinterpret_cast<uint32_t>(module);
    // The headers are the first thing the loader maps: read them, and the
    // section table in them, only as far as their pages are readable.
    MEMORY_BASIC_INFORMATION info{};
    if (!module || !VirtualQuery(module, &info, sizeof info) || info.State != MEM_COMMIT ||
        (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
        return;
    // BaseAddress is the start of the page holding `module`, so this is what remains of its
    // region: a region of 0x1000 bytes at the base gives 4096. At most 65536 of them are copied
    // for parsing.
    const uint32_t readable = uint32_t(reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize - base);
    std::vector<uint8_t> header(readable < 65536 ? readable : 65536);
    memcpy(header.data(), module, header.size());
    PeHeaders headers;
    PeDefect defect;
    if (!read_pe_headers(header.data(), header.size(), headers, defect)) return;
    base_ = base;
    size_ = headers.size_of_image;
    add_sections(headers);
}

ModuleImage::ModuleImage(std::shared_ptr<const std::vector<uint8_t>> image, uint32_t base, const PeHeaders& headers)
    : bytes_(std::move(image)) {
    // view() indexes bytes_ after a check against size_ alone, so the two sizes must agree. The
    // end is summed in 64 bits: base 0xFFFFF000 with size 0x2000 gives 0x100001000 and is refused,
    // where a 32-bit sum would wrap to 0x1000.
    if (!bytes_ || bytes_->size() != headers.size_of_image || base == 0 ||
        uint64_t(base) + headers.size_of_image > 0x100000000ull)
        return;
    base_ = base;
    size_ = headers.size_of_image;
    add_sections(headers);
    const uint32_t alignment = headers.section_alignment;
    // Rounded up to whole alignment units, which needs a nonzero alignment: headers of 0x400 bytes
    // at alignment 0x1000 take 0x1000.
    const uint32_t header_part = (headers.size_of_headers + alignment - 1) / alignment * alignment;
    parts_.push_back({base, header_part < size_ ? header_part : size_, true, false});
    for (const PeSection& s : headers.sections)
        parts_.push_back({base + s.rva, s.extent, s.readable(), s.writable()});
}

// base_ must be set before this runs. A section with virtual size 0 is given its raw size,
// otherwise no address would fall in it.
void ModuleImage::add_sections(const PeHeaders& headers) {
    for (const PeSection& s : headers.sections)
        sections_.push_back({s.name, base_ + s.rva, s.virtual_size ? s.virtual_size : s.raw_size, s.executable(),
                             s.writable()});
}

bool ModuleImage::copy(uint32_t address, void* out, uint32_t bytes) const {
    const uint8_t* from = view(address, bytes);
    if (!from) return false;
    memcpy(out, from, bytes);
    return true;
}

// A request for zero bytes is checked as one byte, so a non-null result points at a readable byte
// of the image.
const uint8_t* ModuleImage::view(uint32_t address, uint32_t bytes) const {
    if (!readable(address, bytes ? bytes : 1)) return nullptr;
    if (bytes_) return bytes_->data() + (address - base_);
    return reinterpret_cast<const uint8_t*>(address);
}

// Testing `bytes` against size_ first keeps the subtraction from wrapping, and address + bytes is
// not computed. With size 0x5000, four bytes at offset 0x4FFE fail, since 0x4FFE exceeds 0x4FFC.
bool ModuleImage::contains(uint32_t address, uint32_t bytes) const {
    return size_ != 0 && address >= base_ && bytes <= size_ && address - base_ <= size_ - bytes;
}

bool ModuleImage::pages_allow(uint32_t address, uint32_t bytes, bool write) const {
    if (!contains(address, bytes ? bytes : 1)) return false;
    uint32_t at = address;
    const uint32_t end = address + (bytes ? bytes : 1);
    if (bytes_) {
        // Parts lie in address order and do not overlap.
        for (const Part& p : parts_) {
            if (at >= end) break;
            if (at < p.start) return false;  // a gap between parts
            if (at - p.start >= p.size) continue;
            if (!(write ? p.writable : p.readable)) return false;
            // Go on from this part's end, so a range over two parts needs both to allow it. Eight
            // bytes at 0x10000FFC pass a header part ending at 0x10001000, then ask the section
            // that starts there.
            at = p.start + p.size;
        }
        return at >= end;
    }
    const uint32_t runs = module_code_runs();
    while (at < end) {
        // A slot filled under another run count is passed over, because module code may have
        // changed the protection since. An unfilled slot has start and end 0 and matches no
        // address.
        const PageRegion* kept = nullptr;
        for (const PageRegion& r : regions_)
            if (r.runs == runs && at >= r.start && at < r.end) kept = &r;
        if (!kept) {
            MEMORY_BASIC_INFORMATION info{};
            if (!VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info)) return false;
            const uint32_t start = reinterpret_cast<uint32_t>(info.BaseAddress);
            const uint32_t region_end = start + uint32_t(info.RegionSize);
            // An end that wrapped past 32 bits would move `at` backwards and keep the loop from
            // ending.
            if (region_end <= at) return false;
            PageRegion& slot = regions_[next_region_];
            next_region_ = (next_region_ + 1) % kKeptRegions;
            slot = {start, region_end, info.State, info.Protect, runs};
            kept = &slot;
        }
        const PageRegion& r = *kept;
        // PAGE_GUARD is a flag added to an ordinary protection, so the masks below would not
        // notice it.
        if (r.state != MEM_COMMIT || (r.protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        const DWORD writable =
            PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (!(r.protect & (write ? writable : readable))) return false;
        at = r.end;
    }
    return true;
}

bool ModuleImage::readable(uint32_t address, uint32_t bytes) const {
    return pages_allow(address, bytes, false);
}

bool ModuleImage::writable(uint32_t address, uint32_t bytes) const {
    return pages_allow(address, bytes, true);
}

bool ModuleImage::executable(uint32_t address) const {
    if (!contains(address)) return false;
    for (const Section& s : sections_)
        if (s.executable && address >= s.start && address - s.start < s.size) return true;
    return false;
}

std::optional<uint32_t> ModuleImage::word(uint32_t address) const {
    uint32_t value;
    if (!read(address, value)) return std::nullopt;
    return value;
}

std::optional<std::string> ModuleImage::text(uint32_t address, uint32_t max_length) const {
    std::string out;
    // One byte at a time, so text may end right before an unreadable page. With max_length 3,
    // "abc" and its zero pass; a fourth character fails.
    for (uint32_t i = 0; i <= max_length; ++i) {
        const uint8_t* at = view(address + i, 1);
        if (!at) return std::nullopt;
        const char c = char(*at);
        if (c == 0) return out;
        out.push_back(c);
    }
    return std::nullopt;  // no terminator within the limit
}

bool ModuleImage::pointer_list(uint32_t address, uint32_t limit, std::vector<uint32_t>& out,
                               std::string& why) const {
    out.clear();
    for (uint32_t i = 0;; ++i) {
        const auto entry = word(address + 4 * i);
        if (!entry) {
            why = "list entry " + std::to_string(i) + " at " + describe(address + 4 * i) +
                  " lies outside the module";
            return false;
        }
        if (*entry == 0) return true;
        // Tested after the null, so a list of exactly `limit` entries passes. With limit 2, {A, B,
        // 0} is accepted and {A, B, C} fails at entry 2, leaving A and B in `out`.
        if (i == limit) {
            why = "list at " + describe(address) + " has no null end within " +
                  std::to_string(limit) + " entries";
            return false;
        }
        out.push_back(*entry);
    }
}

// An inside address that no section covers, such as one in the headers, keeps an empty section
// name.
ModulePlace ModuleImage::place(uint32_t address) const {
    ModulePlace p;
    p.address = address;
    p.inside = contains(address);
    if (!p.inside) return p;
    p.offset = address - base_;
    for (const Section& s : sections_)
        if (address >= s.start && address - s.start < s.size) {
            p.section = s.name;
            break;
        }
    return p;
}

std::string ModulePlace::where() const {
    if (!inside) return "outside the module";
    char text[32];
    std::snprintf(text, sizeof text, "module+0x%X", unsigned(offset));
    return text;
}

std::string ModulePlace::text() const {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(address));
    return std::string(text) + " (" + where() + ")";
}

}  // namespace panelhost
