#include "module_image.h"

#include <windows.h>

#include <cstdio>

namespace panelhost {

ModuleImage::ModuleImage(void* module) {
    const uint32_t base = reinterpret_cast<uint32_t>(module);
    // The headers are the first thing the loader maps; check them before use.
    MEMORY_BASIC_INFORMATION info{};
    if (!module || !VirtualQuery(module, &info, sizeof info) || info.State != MEM_COMMIT) return;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || dos->e_lfanew <= 0 || dos->e_lfanew > 4096) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE ||
        nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC)
        return;
    base_ = base;
    size_ = nt->OptionalHeader.SizeOfImage;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections && i < 96; ++i, ++section) {
        char name[9] = {};
        memcpy(name, section->Name, 8);
        const uint32_t size = section->Misc.VirtualSize ? section->Misc.VirtualSize
                                                        : section->SizeOfRawData;
        sections_.push_back({name, base + section->VirtualAddress, size,
                             (section->Characteristics & IMAGE_SCN_MEM_EXECUTE) != 0,
                             (section->Characteristics & IMAGE_SCN_MEM_WRITE) != 0});
    }
}

bool ModuleImage::contains(uint32_t address, uint32_t bytes) const {
    return size_ != 0 && address >= base_ && bytes <= size_ && address - base_ <= size_ - bytes;
}

bool ModuleImage::pages_allow(uint32_t address, uint32_t bytes, bool write) const {
    if (!contains(address, bytes ? bytes : 1)) return false;
    uint32_t at = address;
    const uint32_t end = address + (bytes ? bytes : 1);
    while (at < end) {
        MEMORY_BASIC_INFORMATION info{};
        if (!VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info)) return false;
        if (info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
        const DWORD readable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                               PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        const DWORD writable =
            PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
        if (!(info.Protect & (write ? writable : readable))) return false;
        const uint32_t region_end =
            reinterpret_cast<uint32_t>(info.BaseAddress) + uint32_t(info.RegionSize);
        if (region_end <= at) return false;
        at = region_end;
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
    for (uint32_t i = 0; i <= max_length; ++i) {
        if (!readable(address + i, 1)) return std::nullopt;
        const char c = *reinterpret_cast<const char*>(address + i);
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
        if (i == limit) {
            why = "list at " + describe(address) + " has no null end within " +
                  std::to_string(limit) + " entries";
            return false;
        }
        out.push_back(*entry);
    }
}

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
