/*
 * Turns the export and resource tables of a module image into flat lists, and a version resource
 * into dotted version strings. The table readers first find their table through the PE headers,
 * and a module without that table gives an empty list and success. Counts taken from the image are
 * capped before they size a buffer or drive a loop, and reads go through the image object, so a
 * bad offset ends in a reason text. A version is read in sequence: list the resources, find one by
 * type and number, then decode it.
 */
#include "module_directories.h"

#include <windows.h>

#include <cstdio>

namespace panelhost {

namespace {

// Checked before the count sizes two vectors, so a directory claiming 5000 functions is refused
// without allocating for them.
constexpr uint32_t kMaxExports = 4096;
constexpr uint32_t kMaxResourceEntries = 4096;  // per directory
constexpr uint32_t kMaxExportName = 512;

// The optional header's data directory `which`, or false.
bool data_directory(const ModuleImage& image, int which, IMAGE_DATA_DIRECTORY& out) {
    // e_lfanew is signed, so it is tested for being positive before the cast; a negative value
    // would otherwise wrap into a huge offset.
    IMAGE_DOS_HEADER dos;
    IMAGE_NT_HEADERS32 nt;
    if (!image.read(image.base(), dos) || dos.e_lfanew <= 0 ||
        !image.read(image.base() + uint32_t(dos.e_lfanew), nt))
        return false;
    // Headers may declare fewer directories than the full table. An index past that count reads as
    // a zeroed entry, which the callers take as "no such table", not as an error.
    if (uint32_t(which) >= nt.OptionalHeader.NumberOfRvaAndSizes) {
        out = {};
        return true;
    }
    out = nt.OptionalHeader.DataDirectory[which];
    return true;
}

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(value));
    return text;
}

}  // namespace

// The list is filled in the last loop, which has no failing exit, so a false return leaves it
// empty.
bool read_exports(const ModuleImage& image, std::vector<ModuleExport>& out, std::string& why) {
    out.clear();
    IMAGE_DATA_DIRECTORY dir;
    if (!data_directory(image, IMAGE_DIRECTORY_ENTRY_EXPORT, dir)) {
        why = "the PE headers cannot be read";
        return false;
    }
    if (dir.VirtualAddress == 0) return true;
    const uint32_t base = image.base();
    IMAGE_EXPORT_DIRECTORY exports;
    if (!image.read(base + dir.VirtualAddress, exports)) {
        why = "the export directory at RVA " + hex(dir.VirtualAddress) + " lies outside the module";
        return false;
    }
    if (exports.NumberOfFunctions > kMaxExports || exports.NumberOfNames > exports.NumberOfFunctions) {
        why = "the export directory claims " + std::to_string(exports.NumberOfFunctions) +
              " functions and " + std::to_string(exports.NumberOfNames) + " names";
        return false;
    }
    // Both vectors are indexed by function slot. A slot that no name refers to keeps an empty
    // string and is exported by ordinal alone.
    std::vector<uint32_t> functions(exports.NumberOfFunctions);
    std::vector<std::string> names(exports.NumberOfFunctions);
    for (uint32_t i = 0; i < exports.NumberOfFunctions; ++i) {
        if (!image.read(base + exports.AddressOfFunctions + 4 * i, functions[i])) {
            why = "export address table runs outside the module";
            return false;
        }
    }
    for (uint32_t i = 0; i < exports.NumberOfNames; ++i) {
        // The name table and the index table run in parallel: entry i of one belongs to entry i of
        // the other. The index is a slot in the address table without Base added, so it is
        // compared with the slot count.
        uint32_t name_rva;
        uint16_t index;
        if (!image.read(base + exports.AddressOfNames + 4 * i, name_rva) ||
            !image.read(base + exports.AddressOfNameOrdinals + 2 * i, index)) {
            why = "export name table runs outside the module";
            return false;
        }
        const auto name = image.text(base + name_rva, kMaxExportName);
        if (!name) {
            why = "export name " + std::to_string(i) + " is not readable text";
            return false;
        }
        if (index >= functions.size()) {
            why = "export \"" + *name + "\" names function " + std::to_string(index) + " of " +
                  std::to_string(functions.size());
            return false;
        }
        names[index] = *name;
    }
    for (uint32_t i = 0; i < exports.NumberOfFunctions; ++i) {
        if (functions[i] == 0) continue;  // an unused slot
        ModuleExport e;
        e.name = names[i];
        // The ordinal comes from the slot, so skipped slots still count: with Base 1 and slot 1
        // unused, slots 0 and 2 get ordinals 1 and 3.
        e.ordinal = exports.Base + i;
        // An address inside the export directory is a forwarder's text.
        if (functions[i] >= dir.VirtualAddress && functions[i] - dir.VirtualAddress < dir.Size) {
            // A forwarder gets text in place of an address. Unreadable text becomes "?" and does
            // not fail the whole table.
            e.forwarded = image.text(base + functions[i], kMaxExportName).value_or("?");
        } else {
            e.address = base + functions[i];
        }
        out.push_back(std::move(e));
    }
    return true;
}

// Resources are added while the tree is walked, so after a false return the list can hold those
// found before the defect. Use it on true only.
bool read_resources(const ModuleImage& image, std::vector<ModuleResource>& out, uint32_t& named,
                    std::string& why) {
    out.clear();
    named = 0;
    IMAGE_DATA_DIRECTORY dir;
    if (!data_directory(image, IMAGE_DIRECTORY_ENTRY_RESOURCE, dir)) {
        why = "the PE headers cannot be read";
        return false;
    }
    if (dir.VirtualAddress == 0) return true;
    const uint32_t root = image.base() + dir.VirtualAddress;

    // Three levels: type, name, language. Offsets are relative to the root;
    // the fixed depth means a directory pointing back at itself ends too.
    struct Level {
        // Each level writes its identifier into path[depth] before descending, so at the language
        // level path holds all three, such as {16, 1, 1033}. The array is shared by the whole
        // walk, and a false return from a lower level stops it.
        static bool walk(const ModuleImage& image, uint32_t root, uint32_t offset, int depth,
                         uint32_t path[3], std::vector<ModuleResource>& out, uint32_t& named,
                         std::string& why) {
            IMAGE_RESOURCE_DIRECTORY directory;
            if (!image.read(root + offset, directory)) {
                why = "resource directory at offset " + hex(offset) + " lies outside the module";
                return false;
            }
            // Widened before adding: two 16-bit counts can reach 131070, which would not fit in 16
            // bits.
            const uint32_t count =
                uint32_t(directory.NumberOfNamedEntries) + directory.NumberOfIdEntries;
            if (count > kMaxResourceEntries) {
                why = "resource directory with " + std::to_string(count) + " entries";
                return false;
            }
            for (uint32_t i = 0; i < count; ++i) {
                IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
                // Entries follow the 16-byte directory header directly and take 8 bytes each, so
                // entry 3 lies 40 bytes after the directory's start.
                const uint32_t at = root + offset + sizeof directory + i * sizeof entry;
                if (!image.read(at, entry)) {
                    why = "resource directory entry runs outside the module";
                    return false;
                }
                // The top bit is a flag in both fields and the rest is the value: OffsetToData
                // 0x80000018 means a subdirectory 0x18 bytes from the root.
                const bool is_named = entry.Name & 0x80000000u;
                const bool subdirectory = entry.OffsetToData & 0x80000000u;
                const uint32_t target = entry.OffsetToData & 0x7FFFFFFFu;
                // An entry identified by text has no number to store in path, so it is counted and
                // skipped together with everything below it.
                if (is_named) {
                    ++named;
                    continue;
                }
                path[depth] = entry.Name & 0xFFFFu;
                if (depth < 2) {
                    if (!subdirectory) {
                        why = "resource directory level " + std::to_string(depth) + " holds data, not a directory";
                        return false;
                    }
                    if (!walk(image, root, target, depth + 1, path, out, named, why)) return false;
                    continue;
                }
                if (subdirectory) {
                    why = "resource directory nests deeper than type, name and language";
                    return false;
                }
                IMAGE_RESOURCE_DATA_ENTRY data;
                if (!image.read(root + target, data)) {
                    why = "resource data entry lies outside the module";
                    return false;
                }
                ModuleResource r;
                r.type = path[0], r.id = path[1], r.language = path[2];
                // The data entry itself was found relative to the resource root, but the offset it
                // holds is relative to the image base.
                r.address = image.base() + data.OffsetToData;
                r.size = data.Size;
                // An empty resource is tested as one byte, so its address must still lie inside
                // the image.
                if (!image.readable(r.address, r.size ? r.size : 1)) {
                    why = "data of resource type " + std::to_string(r.type) + " number " +
                          std::to_string(r.id) + " lies outside the module";
                    return false;
                }
                out.push_back(r);
            }
            return true;
        }
    };
    uint32_t path[3] = {0, 0, 0};
    return Level::walk(image, root, 0, 0, path, out, named, why);
}

// The language is ignored and the first match wins. The pointer refers into the caller's vector,
// so it lasts only while that vector is unchanged; null means no match.
const ModuleResource* find_resource(const std::vector<ModuleResource>& resources, uint32_t type,
                                    uint32_t id) {
    for (const ModuleResource& r : resources)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

bool read_version_resource(const ModuleImage& image, const ModuleResource& resource,
                           std::string& file_version, std::string& product_version, std::string& why) {
    // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO" in
    // UTF-16 with its terminator, padding to a 4-byte boundary, then the
    // fixed file information.
    constexpr uint32_t kFixedAt = 40;
    // Three 16-bit fields take 6 bytes and the key with its terminator 32, which makes 38; padding
    // to a multiple of 4 gives the 40 of kFixedAt.
    const wchar_t kKey[] = L"VS_VERSION_INFO";
    VS_FIXEDFILEINFO fixed;
    uint16_t lengths[2];
    wchar_t key[16];
    // The fixed information is 52 bytes, so a resource under 92 bytes is refused before its fields
    // are read.
    if (resource.size < kFixedAt + sizeof fixed || !image.read(resource.address, lengths) ||
        !image.read(resource.address + 6, key) || !image.read(resource.address + kFixedAt, fixed)) {
        why = "too short for a version resource (" + std::to_string(resource.size) + " bytes)";
        return false;
    }
    // The key is built with an explicit length because bytes from the file need not contain a
    // terminator.
    if (std::wstring(key, 15) != std::wstring(kKey) || lengths[1] < sizeof fixed) {
        why = "does not start with VS_VERSION_INFO and its fixed file information";
        return false;
    }
    if (fixed.dwSignature != 0xFEEF04BD) {
        why = "fixed file information has signature " + hex(fixed.dwSignature) + ", expected 0xFEEF04BD";
        return false;
    }
    auto version = [](DWORD ms, DWORD ls) {
        return std::to_string(HIWORD(ms)) + "." + std::to_string(LOWORD(ms)) + "." +
               std::to_string(HIWORD(ls)) + "." + std::to_string(LOWORD(ls));
    };
    file_version = version(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
    product_version = version(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    return true;
}

}  // namespace panelhost
