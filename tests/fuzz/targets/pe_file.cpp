// The PE file reader alone, on a file's bytes held in a buffer of exactly
// their size: the headers and section table, the raw data's bounds, the
// image laid out, its base relocations applied at its own base and at
// another, and its import directory walked. Each step either refuses with
// where and what or keeps the reader's promises, checked here:
// - sections lie in order past the headers and inside SizeOfImage, the
//   section table inside the file and the headers;
// - the laid-out image is SizeOfImage bytes;
// - relocating at the image's own base changes no byte, and the relocation
//   walk's verdict does not depend on where the image is placed;
// - imports are named within their limits.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

#include "module_limits.h"
#include "pe_file.h"

namespace {

[[noreturn]] void broken(const char* promise) {
    fprintf(stderr, "pe file reader: %s\n", promise);
    abort();
}

void refused(const panelhost::PeDefect& d) {
    if (d.where.empty() || d.what.empty()) broken("a refusal does not say where and what");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace panelhost;
    const std::vector<uint8_t> file(data, data + size);
    PeHeaders h;
    PeDefect defect;
    if (!read_pe_headers(file.data(), file.size(), h, defect)) return refused(defect), 0;
    if (uint64_t(h.section_table) + 40ull * h.sections.size() > size || h.size_of_headers > h.size_of_image)
        broken("the section table or the headers run past the file or the image");
    uint64_t end = h.size_of_headers;
    for (const PeSection& s : h.sections) {
        if (s.rva < end || uint64_t(s.rva) + s.extent > h.size_of_image)
            broken("a section overlaps the one before it or runs past the image");
        end = uint64_t(s.rva) + s.extent;
    }
    if (!check_raw_data(h, file.size(), defect)) return refused(defect), 0;
    const std::vector<uint8_t> laid = lay_out_image(file.data(), file.size(), h);
    if (laid.size() != h.size_of_image) broken("the laid-out image is not SizeOfImage bytes");

    std::vector<uint8_t> own = laid, moved = laid;
    PeDefect own_defect, moved_defect;
    const bool own_ok = relocate_image(own, h, h.image_base, own_defect);
    // Another 64 KiB-aligned place, as the host picks for an image whose
    // own base the loader could not give.
    const uint32_t elsewhere = h.image_base == 0x10000000u ? 0x20000000u : 0x10000000u;
    const bool moved_ok = relocate_image(moved, h, elsewhere, moved_defect);
    if (own_ok != moved_ok || own_defect.where != moved_defect.where || own_defect.what != moved_defect.what)
        broken("the relocations' verdict depends on where the image is placed");
    if (!own_ok) return refused(own_defect), 0;
    if (own != laid) broken("relocating at the image's own base changed its bytes");

    std::vector<PeImportedLibrary> libraries;
    if (!read_pe_imports(moved, h, libraries, defect)) return refused(defect), 0;
    if (libraries.size() > ModuleLimits::kImportedLibraries) broken("more libraries than the limit");
    for (const PeImportedLibrary& l : libraries) {
        if (l.imports.size() > ModuleLimits::kImportsPerLibrary) broken("more imports than the limit");
        for (const PeImport& i : l.imports)
            if (i.name.size() > ModuleLimits::kExportName) broken("an import's name past the limit");
    }
    return 0;
}
