// The one bounded reader of a module's PE file, from its bytes: the
// headers, the section table, the image laid out at its RVAs in a buffer
// the host owns, the base relocations applied by the host itself, and the
// import directory. Nothing here asks the Windows loader for anything or
// calls Windows at all: a hostile file costs a bounded read and gets a
// defect naming what is wrong and where, never a fault in the host.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace panelhost {

// What is wrong and where, formatted by the caller.
struct PeDefect {
    std::string where;  // "section 6 (.reloc)", "base relocations", "PE header"
    std::string what;
};

struct PeSection {
    std::string name;  // at most 8 characters
    uint32_t rva = 0, virtual_size = 0;
    uint32_t raw_offset = 0, raw_size = 0;
    uint32_t characteristics = 0;
    // Bytes the image gives it: its virtual size (or raw size when that is
    // 0), rounded up to the section alignment.
    uint32_t extent = 0;
    bool executable() const { return characteristics & 0x20000000u; }
    bool readable() const { return characteristics & (0x40000000u | 0x80000000u); }
    bool writable() const { return characteristics & 0x80000000u; }
};

struct PeDirectory {
    uint32_t rva = 0, size = 0;
};

enum : int {
    kPeExports = 0,
    kPeImports = 1,
    kPeResources = 2,
    kPeRelocations = 5,
};

struct PeHeaders {
    uint32_t nt_offset = 0;  // e_lfanew
    uint16_t machine = 0, characteristics = 0, magic = 0;
    uint32_t image_base = 0, size_of_image = 0, size_of_headers = 0;
    uint32_t section_alignment = 0, file_alignment = 0, entry_rva = 0;
    uint32_t section_table = 0;  // file offset of the section table
    std::vector<PeDirectory> directories;
    std::vector<PeSection> sections;

    PeDirectory directory(int which) const {
        return size_t(which) < directories.size() ? directories[size_t(which)] : PeDirectory{};
    }
    bool is_library() const { return characteristics & 0x2000u; }
    bool is_x86_32() const { return machine == 0x14C && magic == 0x10B; }
};

// The DOS and NT headers and the section table, each read inside `size`
// bytes; the section table's entries held to the image (in order, inside
// SizeOfImage, past the headers). `size` is the file's size, or for a
// mapped image the bytes of its header that are readable.
bool read_pe_headers(const uint8_t* bytes, size_t size, PeHeaders& out, PeDefect& defect);

// Every section's raw data lies inside a file of `file_size` bytes.
bool check_raw_data(const PeHeaders& headers, size_t file_size, PeDefect& defect);

// The image as the loader lays it out: SizeOfImage bytes, the headers at
// 0 and each section's raw data at its RVA, the rest zero. The file must
// have passed read_pe_headers and check_raw_data.
std::vector<uint8_t> lay_out_image(const uint8_t* file, size_t size, const PeHeaders& headers);
// The same into `image`, whose storage is kept when it is large enough.
void lay_out_image(const uint8_t* file, size_t size, const PeHeaders& headers, std::vector<uint8_t>& image);

// Applies the base relocations for an image placed at `base` (no change
// when it is the image's own base): every block inside the relocation
// directory and the image, every entry of a known type, every target
// inside a section, none in the headers.
bool relocate_image(std::vector<uint8_t>& image, const PeHeaders& headers, uint32_t base, PeDefect& defect);

struct PeImport {
    std::string name;      // empty for an import by ordinal
    uint32_t ordinal = 0;  // when by ordinal
};
struct PeImportedLibrary {
    std::string name;  // as the module names it, "USER32.dll"
    std::vector<PeImport> imports;
};

// The import directory of a laid-out image, walked with limits.
bool read_pe_imports(const std::vector<uint8_t>& image, const PeHeaders& headers,
                     std::vector<PeImportedLibrary>& out, PeDefect& defect);

}  // namespace panelhost
