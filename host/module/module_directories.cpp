/*
 * Turns the PE structures inside a laid-out or loaded module into plain lists and strings. The
 * entry point, export and resource readers all start from the NT headers, the last two through a
 * data directory that may be absent, which counts as success with nothing in it. Exports are all
 * or nothing: one bad table entry fails the call. Resources are tolerant: a bad entry becomes a
 * defect and the walk goes on. The version reader takes a resource the walk has already found and
 * decodes its fixed part.
 */
#include "module_directories.h"

#include <windows.h>

#include <cstdio>
#include <set>

#include "module_limits.h"
#include "text.h"

namespace panelhost {

namespace {

// Caps the function count before any vector is sized from it, so a damaged directory cannot ask
// for a huge allocation.
constexpr uint32_t kMaxExports = ModuleLimits::kExports;
constexpr uint32_t kMaxExportName = ModuleLimits::kExportName;

// The e_lfanew field is signed, so it is tested above zero before the cast; a negative value would
// otherwise become a large unsigned offset.
bool read_nt_headers(const ModuleImage& image, IMAGE_NT_HEADERS32& nt) {
    IMAGE_DOS_HEADER dos;
    return image.read(image.base(), dos) && dos.e_lfanew > 0 && image.read(image.base() + uint32_t(dos.e_lfanew), nt);
}

// The optional header's data directory `which`, or false.
bool data_directory(const ModuleImage& image, int which, IMAGE_DATA_DIRECTORY& out) {
    IMAGE_NT_HEADERS32 nt;
    if (!read_nt_headers(image, nt)) return false;
    // The header may declare fewer directories than the array has room for. One past that count is
    // given as all zeros with success, which callers take as absent: with a count of 2, asking for
    // the resource directory (index 2) gives address 0. False is kept for unreadable headers.
    if (uint32_t(which) >= nt.OptionalHeader.NumberOfRvaAndSizes) {
        out = {};
        return true;
    }
    out = nt.OptionalHeader.DataDirectory[which];
    return true;
}

}  // namespace

bool read_entry_point(const ModuleImage& image, uint32_t& address, std::string& why) {
    IMAGE_NT_HEADERS32 nt;
    if (!read_nt_headers(image, nt)) {
        why = "the PE headers cannot be read";
        return false;
    }
    const uint32_t rva = nt.OptionalHeader.AddressOfEntryPoint;
    // RVA 0 means no entry point, so it stays 0 instead of becoming the image base, which would
    // look like a callable address.
    address = rva ? image.base() + rva : 0;
    return true;
}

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
    // Runs before the two vectors are sized and the loops start, so both loops are bounded by
    // kMaxExports.
    if (exports.NumberOfFunctions > kMaxExports || exports.NumberOfNames > exports.NumberOfFunctions) {
        why = "the export directory claims " + std::to_string(exports.NumberOfFunctions) +
              " functions and " + std::to_string(exports.NumberOfNames) + " names";
        return false;
    }
    std::vector<uint32_t> functions(exports.NumberOfFunctions);
    // Indexed by function slot, not by position in the name table, so a slot that no name points
    // to keeps an empty string and is reported as an export by ordinal only.
    std::vector<std::string> names(exports.NumberOfFunctions);
    for (uint32_t i = 0; i < exports.NumberOfFunctions; ++i) {
        if (!image.read(base + exports.AddressOfFunctions + 4 * i, functions[i])) {
            why = "export address table runs outside the module";
            return false;
        }
    }
    for (uint32_t i = 0; i < exports.NumberOfNames; ++i) {
        // The name and ordinal tables run in parallel: entry i of the first (4 bytes each) is the
        // RVA of a name, entry i of the second (2 bytes each) is the function slot it belongs to.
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
        // The index counts from 0 and does not include the ordinal base, so it is checked against
        // the function table as it stands.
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
        // Computed from the slot, so skipped empty slots still use up their numbers: with Base 5,
        // slot 2 is ordinal 7 whether or not slot 1 is in use.
        e.ordinal = exports.Base + i;
        // An address inside the export directory is a forwarder's text.
        if (functions[i] >= dir.VirtualAddress && functions[i] - dir.VirtualAddress < dir.Size) {
            // With the directory at 0x5000 and size 0x200, a value of 0x5100 is a forwarder and
            // 0x5200 is an ordinary address. Unreadable text becomes "?", so the export is still
            // marked as forwarded, with its address left at 0.
            e.forwarded = image.text(base + functions[i], kMaxExportName).value_or("?");
        } else {
            e.address = base + functions[i];
        }
        out.push_back(std::move(e));
    }
    return true;
}

// Walks the tree depth first with its own stack instead of recursion. Whatever ends the walk, the
// resources gathered up to then stay in `out`.
void walk_resources(const ModuleImage& image, ResourceList& out) {
    out = ResourceList{};
    auto defect = [&](const std::string& what) {
        if (out.defects.size() < ModuleLimits::kReportedDefects)
            out.defects.push_back(what);
        else
            ++out.more_defects;
    };
    IMAGE_DATA_DIRECTORY dir;
    if (!data_directory(image, IMAGE_DIRECTORY_ENTRY_RESOURCE, dir)) {
        defect("the PE headers cannot be read");
        return;
    }
    if (dir.VirtualAddress == 0) return;
    const uint32_t root = image.base() + dir.VirtualAddress;

    // Three levels: type, name, language. Offsets are relative to the root.
    // Each directory is walked once: a tree whose directories share a
    // subdirectory, or point back up, is reported where it does, and the
    // walk as a whole visits at most a fixed number of entries.
    struct Pending {
        // Position of a directory still to be read, not yet checked against the image; the check
        // comes when it is popped.
        uint32_t offset;
        int depth;
        // Identifiers gathered on the way down; only the first `depth` of them are set for a
        // directory waiting on the stack.
        uint32_t path[3];
    };
    std::vector<Pending> stack{{0, 0, {0, 0, 0}}};
    std::set<uint32_t> directories;
    // Counts entries over the whole tree, named and bad ones included, while the check on `count`
    // below limits a single directory.
    uint32_t work = 0;
    while (!stack.empty()) {
        const Pending p = stack.back();
        stack.pop_back();
        if (!directories.insert(p.offset).second) {
            defect("resource directory at offset " + hex(p.offset) +
                   " is reached a second time: its directories share a subdirectory or loop back");
            continue;
        }
        IMAGE_RESOURCE_DIRECTORY directory;
        if (!image.read(root + p.offset, directory)) {
            defect("resource directory at offset " + hex(p.offset) + " lies outside the module");
            continue;
        }
        // Both counts are 16 bits wide; the sum is made in 32 so that two large ones cannot wrap
        // to a small number.
        const uint32_t count = uint32_t(directory.NumberOfNamedEntries) + directory.NumberOfIdEntries;
        if (count > ModuleLimits::kResourceDirectoryEntries) {
            defect("resource directory at offset " + hex(p.offset) + " claims " + std::to_string(count) +
                   " entries, more than " + std::to_string(ModuleLimits::kResourceDirectoryEntries));
            continue;
        }
        std::vector<Pending> below;
        for (uint32_t i = 0; i < count; ++i) {
            if (++work > ModuleLimits::kResourceWalk) {
                defect("the resource tree holds more than " + std::to_string(ModuleLimits::kResourceWalk) +
                       " directory entries; the rest is not read");
                return;
            }
            IMAGE_RESOURCE_DIRECTORY_ENTRY entry;
            // Entries follow the 16-byte directory header, 8 bytes each: entry 2 of the root
            // directory is at offset 16 + 2 * 8 = 32.
            const uint32_t at = root + p.offset + sizeof directory + i * sizeof entry;
            if (!image.read(at, entry)) {
                defect("resource directory at offset " + hex(p.offset) + ": entry " + std::to_string(i) +
                       " runs outside the module");
                // Ends this directory only; subdirectories already collected from it are still
                // pushed and walked.
                break;
            }
            // The top bit of each field is a flag and the rest is the value: an OffsetToData of
            // 0x80000018 is a subdirectory at offset 0x18, while 0x18 alone is a data entry there.
            const bool is_named = entry.Name & 0x80000000u;
            const bool subdirectory = entry.OffsetToData & 0x80000000u;
            const uint32_t target = entry.OffsetToData & 0x7FFFFFFFu;
            if (is_named) {
                // Counts the entry at whichever level it occurs and does not descend, so a named
                // type counts once however many resources lie under it.
                ++out.named;
                continue;
            }
            // The copy carries the identifiers of the levels above; this entry adds its own at the
            // current depth.
            Pending next = p;
            next.path[p.depth] = entry.Name & 0xFFFFu;
            // Said only of an entry that is refused.
            const auto which = [&] {
                std::string text = "resource type " + std::to_string(next.path[0]);
                if (p.depth >= 1) text += " number " + std::to_string(next.path[1]);
                if (p.depth >= 2) text += " language " + std::to_string(next.path[2]);
                return text;
            };
            if (p.depth < 2) {
                if (!subdirectory) {
                    defect(which() + ": level " + std::to_string(p.depth) + " holds data, not a directory");
                    continue;
                }
                next.offset = target;
                // Only depths 0 and 1 get here, so depth never passes 2 and `path` is never
                // indexed past its end.
                next.depth = p.depth + 1;
                below.push_back(next);
                continue;
            }
            if (subdirectory) {
                defect(which() + ": the directory nests deeper than type, name and language");
                continue;
            }
            IMAGE_RESOURCE_DATA_ENTRY data;
            if (!image.read(root + target, data)) {
                defect(which() + ": its data entry at offset " + hex(target) + " lies outside the module");
                continue;
            }
            ModuleResource r;
            r.type = next.path[0], r.id = next.path[1], r.language = next.path[2];
            // Unlike the offsets in the tree, which count from the resource root, this one is an
            // RVA and is added to the image base.
            r.address = image.base() + data.OffsetToData;
            r.size = data.Size;
            // The RVA is compared with the image size first, because the 32-bit sum in r.address
            // could wrap for a large one. An empty resource is tested as one byte, so its address
            // must still lie in the image.
            if (data.OffsetToData >= image.size() || !image.readable(r.address, r.size ? r.size : 1)) {
                const std::string why = "its " + std::to_string(r.size) + " bytes of data at RVA " +
                                        hex(data.OffsetToData) + " lie outside the module";
                defect(which() + ": " + why);
                // Recorded only at this point, where type, number and language are all known;
                // other defects leave just their line of text.
                out.refused.push_back({r.type, r.id, r.language, why});
                continue;
            }
            out.resources.push_back(r);
        }
        // In directory order: the first entry is walked first.
        for (auto it = below.rbegin(); it != below.rend(); ++it) stack.push_back(*it);
    }
}

// A false result does not mean an empty list: `out` and `named` are filled before the defects are
// looked at.
bool read_resources(const ModuleImage& image, std::vector<ModuleResource>& out, uint32_t& named,
                    std::string& why) {
    ResourceList list;
    walk_resources(image, list);
    out = std::move(list.resources);
    named = list.named;
    if (list.defects.empty()) return true;
    why = list.defects.front();
    return false;
}

// The pointer leads into the caller's vector and is good only while that vector is left unchanged.
const ModuleResource* find_resource(const std::vector<ModuleResource>& resources, uint32_t type,
                                    uint32_t id) {
    for (const ModuleResource& r : resources)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

const RefusedResource* find_refused(const ResourceList& list, uint32_t type, uint32_t id) {
    for (const RefusedResource& r : list.refused)
        if (r.type == type && r.id == id) return &r;
    return nullptr;
}

bool read_version_resource(const ModuleImage& image, const ModuleResource& resource,
                           std::string& file_version, std::string& product_version, std::string& why) {
    // VS_VERSIONINFO: length, value length, type, "VS_VERSION_INFO" in
    // UTF-16 with its terminator, padding to a 4-byte boundary, then the
    // fixed file information.
    constexpr uint32_t kFixedAt = 40;
    // The key is UTF-16 in the file, 16 bits a character whatever the
    // compiler's wchar_t.
    const char16_t kKey[] = u"VS_VERSION_INFO";
    VS_FIXEDFILEINFO fixed;
    uint16_t lengths[2];
    char16_t key[16];
    // The size is tested separately because the reads are checked against the image, not against
    // the end of this resource. The key starts at 6, after three 16-bit fields, and its 16
    // characters take 32 bytes, ending at 38; padding brings the fixed information to 40.
    if (resource.size < kFixedAt + sizeof fixed || !image.read(resource.address, lengths) ||
        !image.read(resource.address + 6, key) || !image.read(resource.address + kFixedAt, fixed)) {
        why = "too short for a version resource (" + std::to_string(resource.size) + " bytes)";
        return false;
    }
    // Compares the 15 characters of the key without its terminator.
    if (std::u16string(key, 15) != std::u16string(kKey) || lengths[1] < sizeof fixed) {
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
    // Both strings are assigned only after every check has passed, so a failed call leaves the
    // caller's values as they were.
    file_version = version(fixed.dwFileVersionMS, fixed.dwFileVersionLS);
    product_version = version(fixed.dwProductVersionMS, fixed.dwProductVersionLS);
    return true;
}

}  // namespace panelhost
