/*
 * Turns the bytes of a 32-bit x86 DLL into checked headers, a memory image, a relocated image and
 * a list of imports, by plain byte arithmetic. read_pe_headers has to come first, since the
 * PeHeaders it fills gives the bounds that the later functions copy and index by. check_raw_data
 * then holds the sections to the file before lay_out_image copies them. relocate_image and
 * read_pe_imports work on that laid-out buffer, where an RVA is simply an index. Each function
 * returning bool stops at its first fault with a PeDefect filled in, and nothing is kept between
 * calls.
 */
#include "pe_file.h"

#include <string.h>

#include "module_limits.h"
#include "text.h"

namespace panelhost {

namespace {

// Built byte by byte, lowest first, so `at` may have any alignment; the bytes 4D 5A give 0x5A4D.
// The caller has checked the bounds.
uint16_t u16(const uint8_t* at) { return uint16_t(at[0] | (at[1] << 8)); }
// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by 24
// would not fit.
uint32_t u32(const uint8_t* at) { return uint32_t(at[0]) | (uint32_t(at[1]) << 8) | (uint32_t(at[2]) << 16) | (uint32_t(at[3]) << 24); }
void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = uint8_t(v >> (8 * i));
}

// [offset, offset + bytes) inside `size`.
bool inside(uint64_t offset, uint64_t bytes, uint64_t size) { return offset <= size && bytes <= size - offset; }

// Rounds up to a multiple of `alignment`: 0x1234 at 0x1000 gives 0x2000. The sum is taken in 64
// bits, and a result past 32 bits is capped rather than wrapped: 0xFFFFF001 at 0x1000 gives
// 0xFFFFFFFF, not 0, so an oversized section cannot pass as an empty one.
uint32_t round_up(uint32_t value, uint32_t alignment) {
    if (alignment == 0) return value;
    const uint64_t r = (uint64_t(value) + alignment - 1) / alignment * alignment;
    return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(r);
}

// Sections are counted from 1 in messages, from 0 in the code.
std::string section_label(size_t index, const std::string& name) {
    return "section " + std::to_string(index + 1) + " (" + (name.empty() ? "no name" : name) + ")";
}

// Returns false so that a caller can fill in the defect and leave in one statement.
bool fail(PeDefect& defect, const std::string& where, const std::string& what) {
    defect = {where, what};
    return false;
}

// The section table's entries, each held to the image and to those before it.
bool read_sections(const uint8_t* bytes, PeHeaders& out, uint32_t count, PeDefect& defect) {
    // The first section is held to the end of the headers just as a later one is held to the
    // section before it.
    uint32_t end_of_last = out.size_of_headers;
    out.sections.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Not bounded here: read_pe_headers has already found all `count` entries of 40 bytes
        // inside the file.
        const uint8_t* s = bytes + out.section_table + 40 * i;
        PeSection section;
        // One byte more than the field, because a name of exactly eight characters has no
        // terminator in the file.
        char name[9] = {};
        memcpy(name, s, 8);
        section.name = name;
        section.virtual_size = u32(s + 8);
        section.rva = u32(s + 12);
        section.raw_size = u32(s + 16);
        section.raw_offset = u32(s + 20);
        section.characteristics = u32(s + 36);
        const uint32_t size = section.virtual_size ? section.virtual_size : section.raw_size;
        section.extent = round_up(size, out.section_alignment);
        // Gaps are allowed, overlap and disorder are not, so the accepted sections rise by RVA and
        // no image byte belongs to two of them.
        if (section.rva < end_of_last)
            return fail(defect, section_label(i, section.name),
                        "starts at RVA " + hex(section.rva) + ", inside the " +
                            (i ? "section before it" : "headers") + " (which end at RVA " + hex(end_of_last) + ")");
        // This also keeps the sum for end_of_last below from wrapping, since it cannot exceed
        // size_of_image.
        if (!inside(section.rva, section.extent, out.size_of_image))
            return fail(defect, section_label(i, section.name),
                        "RVA " + hex(section.rva) + " and " + hex(section.extent) + " bytes run past the image's " +
                            hex(out.size_of_image) + " bytes");
        end_of_last = section.rva + section.extent;
        out.sections.push_back(std::move(section));
    }
    return true;
}

}  // namespace

// The order of the checks matters: each one bounds the reads that follow it. After a failure `out`
// holds whatever was read up to that point, so it is of use only when the result is true.
bool read_pe_headers(const uint8_t* bytes, size_t size, PeHeaders& out, PeDefect& defect) {
    out = PeHeaders{};
    const std::string header = "PE header";
    // The PE header offset is the four bytes at 0x3C, which end at byte 64.
    if (size < 64) return fail(defect, "file", "is too short for a Windows library (" + std::to_string(size) + " bytes)");
    if (u16(bytes) != 0x5A4D) return fail(defect, "file", "is not a Windows library: no MZ header");
    const uint32_t nt = u32(bytes + 0x3C);
    // 24 bytes are the signature and the file header, all read below. Offsets from 0x80000000 up
    // are refused and shown as negative numbers, 0xFFFFFFFF as -1.
    if (nt == 0 || nt >= 0x80000000u || !inside(nt, 24, size))
        return fail(defect, "file", "is not a Windows library: PE header offset " + std::to_string(int32_t(nt)) +
                                        " out of range");
    out.nt_offset = nt;
    if (u32(bytes + nt) != 0x00004550u) return fail(defect, "file", "is not a Windows library: no PE signature");
    out.machine = u16(bytes + nt + 4);
    const uint32_t section_count = u16(bytes + nt + 6);
    const uint32_t optional_size = u16(bytes + nt + 20);
    out.characteristics = u16(bytes + nt + 22);
    const uint32_t optional = nt + 24;
    // A file that ends right after its file header gets magic 0, which the next check refuses,
    // instead of a read past the end.
    out.magic = inside(optional, 2, size) ? u16(bytes + optional) : 0;
    if (!out.is_x86_32())
        return fail(defect, "file", "is not 32-bit x86 code (machine " + hex(out.machine) + ", optional header " +
                                        hex(out.magic) + "): the panel system loads 32-bit modules only");
    if (!out.is_library())
        return fail(defect, "file", "is a program, not a library (no DLL flag in its PE header)");
    // 96 bytes is the fixed part of the 32-bit optional header; the fields read below end there
    // and the data directories follow.
    if (optional_size < 96 || !inside(optional, optional_size, size))
        return fail(defect, header, "its optional header of " + std::to_string(optional_size) + " bytes at file offset " +
                                        hex(optional) + " does not fit the file's " + std::to_string(size) + " bytes");
    const uint8_t* o = bytes + optional;
    out.entry_rva = u32(o + 16);
    out.image_base = u32(o + 28);
    out.section_alignment = u32(o + 32);
    out.file_alignment = u32(o + 36);
    out.size_of_image = u32(o + 56);
    out.size_of_headers = u32(o + 60);
    const uint32_t directory_count = u32(o + 92);
    // lay_out_image allocates this many bytes, so the limit has to hold before anyone uses the
    // headers.
    if (out.size_of_image == 0 || out.size_of_image > ModuleLimits::kImageBytes)
        return fail(defect, header, "SizeOfImage is " + hex(out.size_of_image) + " bytes; the host reads images of 1 to " +
                                        hex(ModuleLimits::kImageBytes) + " bytes");
    // A power of two has one bit set, so clearing the lowest leaves 0: 0x1000 & 0xFFF is 0, while
    // 0x1800 & 0x17FF is 0x1000.
    if (out.section_alignment == 0 || (out.section_alignment & (out.section_alignment - 1)))
        return fail(defect, header, "section alignment " + hex(out.section_alignment) + " is not a power of two");
    // The headers are copied from the file into the image, so they have to fit both.
    if (out.size_of_headers > out.size_of_image || out.size_of_headers > size)
        return fail(defect, header, "SizeOfHeaders " + hex(out.size_of_headers) + " runs past the image (" +
                                        hex(out.size_of_image) + " bytes) or the file (" + std::to_string(size) + " bytes)");
    // A larger claim is cut to 16, not refused, which also keeps the product below small: 96 + 8 *
    // 16 is 224 bytes.
    const uint32_t directories = directory_count < 16 ? directory_count : 16;
    if (96 + 8 * directories > optional_size)
        return fail(defect, header, "its " + std::to_string(directories) + " data directories run past its optional header of " +
                                        std::to_string(optional_size) + " bytes");
    out.directories.reserve(directories);
    // The relocations, index 5, are read from byte 136. The ranges are stored unchecked;
    // relocate_image and read_pe_imports hold them to the image when they use them.
    for (uint32_t i = 0; i < directories; ++i) out.directories.push_back({u32(o + 96 + 8 * i), u32(o + 100 + 8 * i)});

    // The table starts where the declared optional header ends, whatever number of directories was
    // read.
    out.section_table = optional + optional_size;
    const std::string table = "section table";
    if (section_count > ModuleLimits::kSections)
        return fail(defect, table, "claims " + std::to_string(section_count) + " sections, more than the " +
                                       std::to_string(ModuleLimits::kSections) + " the loader takes");
    // With the PE header at 0x80 and an optional header of 224 bytes, the table starts at 0x178
    // and five sections end at 0x240. That end must lie in the file and in the headers.
    const uint64_t table_end = uint64_t(out.section_table) + 40ull * section_count;
    if (table_end > size || table_end > out.size_of_headers)
        return fail(defect, table, std::to_string(section_count) + " sections of 40 bytes at file offset " +
                                       hex(out.section_table) + " run past the " +
                                       (table_end > size ? "end of the file (" + std::to_string(size) + " bytes)"
                                                         : "headers (SizeOfHeaders " + hex(out.size_of_headers) + ")"));
    return read_sections(bytes, out, section_count, defect);
}

// A section without raw data is passed over whatever its offset says, as nothing is read for it.
// For the others the whole raw size counts, even bytes beyond the extent that lay_out_image would
// not copy.
bool check_raw_data(const PeHeaders& headers, size_t file_size, PeDefect& defect) {
    for (size_t i = 0; i < headers.sections.size(); ++i) {
        const PeSection& s = headers.sections[i];
        if (s.raw_size == 0) continue;
        if (!inside(s.raw_offset, s.raw_size, file_size))
            return fail(defect, section_label(i, s.name),
                        "its raw data at file offset " + hex(s.raw_offset) + ", " + hex(s.raw_size) +
                            " bytes, runs past the end of the file (" + std::to_string(file_size) +
                            " bytes): the loader refuses such an image");
    }
    return true;
}

std::vector<uint8_t> lay_out_image(const uint8_t* file, size_t size, const PeHeaders& headers) {
    std::vector<uint8_t> image;
    lay_out_image(file, size, headers, image);
    return image;
}

void lay_out_image(const uint8_t* file, size_t size, const PeHeaders& headers, std::vector<uint8_t>& image) {
    // Clears what a reused buffer held before; without it, old bytes would remain in the gaps and
    // in the tails of sections.
    image.assign(headers.size_of_image, 0);
    memcpy(image.data(), file, headers.size_of_headers <= size ? headers.size_of_headers : size);
    for (const PeSection& s : headers.sections) {
        // Raw data may be longer than the section's room in the image: 0x1200 raw bytes with an
        // extent of 0x1000 copy 0x1000. Shorter data leaves the rest zero.
        uint32_t bytes = s.raw_size < s.extent ? s.raw_size : s.extent;
        if (!inside(s.raw_offset, bytes, size)) continue;  // refused by check_raw_data
        memcpy(image.data() + s.rva, file + s.raw_offset, bytes);
    }
}

// Works in place, entry by entry, so after a failure the buffer may be partly adjusted and is not
// to be used. With a delta of 0 the values stay as they are, but the entries are still checked.
bool relocate_image(std::vector<uint8_t>& image, const PeHeaders& headers, uint32_t base, PeDefect& defect) {
    const PeDirectory dir = headers.directory(kPeRelocations);
    if (dir.rva == 0 && dir.size == 0) return true;
    const std::string where = "base relocations";
    if (!inside(dir.rva, dir.size, image.size()))
        return fail(defect, where, "the directory at RVA " + hex(dir.rva) + ", " + hex(dir.size) + " bytes, runs past the image");
    // Wraps on purpose, so one addition moves an address either way: from 0x10000000 to 0x0FF00000
    // the delta is 0xFFF00000, and 0x10001234 becomes 0x0FF01234.
    const uint32_t delta = base - headers.image_base;
    // The headers own their last page whole: 0x400 bytes at alignment 0x1000 bar targets below
    // 0x1000.
    const uint32_t header_end = round_up(headers.size_of_headers, headers.section_alignment);
    uint32_t at = dir.rva;
    const uint32_t end = dir.rva + dir.size;
    for (uint32_t block = 0; at < end; ++block) {
        if (end - at < 8) return fail(defect, where, "block " + std::to_string(block) + " at RVA " + hex(at) + " is cut off");
        const uint32_t page = u32(&image[at]);
        const uint32_t block_size = u32(&image[at + 4]);
        // At least 8 bytes keeps the walk moving, as a block of size 0 would be read forever.
        // Entries are two bytes each, so an odd size is refused.
        if (block_size < 8 || block_size > end - at || (block_size & 1))
            return fail(defect, where, "block " + std::to_string(block) + " at RVA " + hex(at) + " claims " +
                                           std::to_string(block_size) + " bytes, outside the directory");
        const uint32_t entries = (block_size - 8) / 2;
        for (uint32_t i = 0; i < entries; ++i) {
            // The top four bits are the type, the rest an offset in the page: 0x3A10 on page
            // 0x2000 is type 3 at RVA 0x2A10.
            const uint16_t entry = u16(&image[at + 8 + 2 * i]);
            const uint32_t type = entry >> 12;
            if (type == 0) continue;  // padding
            const uint64_t target = uint64_t(page) + (entry & 0xFFF);
            // Said only of an entry that is refused (a sound module has
            // none), by the entry's own number: a high-adjust entry takes
            // the next one as its low half.
            const auto which = [&, entry_index = i] {
                return "block " + std::to_string(block) + " (page RVA " + hex(page) + "), entry " +
                       std::to_string(entry_index) + ", ";
            };
            const uint32_t width = type == 3 ? 4 : 2;
            if (type > 4)
                return fail(defect, where, which() + "has relocation type " + std::to_string(type) +
                                               ", which a 32-bit library does not use");
            if (!inside(target, width, image.size()))
                return fail(defect, where, which() + "aims at RVA " + hex(uint32_t(target)) + ", outside the image's " +
                                               hex(uint32_t(image.size())) + " bytes");
            if (target < header_end)
                return fail(defect, where, which() + "aims at RVA " + hex(uint32_t(target)) +
                                               ", inside the PE header: the loader would write into the header");
            // The loader reads the blocks from the image it is fixing up: an
            // entry aimed at them would change what it reads next by where
            // the image lies.
            if (target < end && target + width > dir.rva)
                return fail(defect, where, which() + "aims at RVA " + hex(uint32_t(target)) +
                                               ", inside the base relocations themselves: the loader would rewrite "
                                               "the relocations it is reading");
            // The whole field has to lie in one section; one that straddles two neighbours is
            // refused.
            bool in_section = false;
            for (const PeSection& s : headers.sections)
                in_section = in_section || (target >= s.rva && target + width <= uint64_t(s.rva) + s.extent);
            if (!in_section)
                return fail(defect, where, which() + "aims at RVA " + hex(uint32_t(target)) + ", in no section");
            uint8_t* p = &image[size_t(target)];
            if (type == 3) {
                put32(p, u32(p) + delta);
            } else if (type == 2) {
                // Adjusts the low half alone; a carry out of it is dropped.
                const uint16_t v = uint16_t(u16(p) + delta);
                p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
            } else {  // 1: high half; 4: high half adjusted by the next entry's low half
                // The stored half is placed in the upper 16 bits so that the full delta can be
                // added to it.
                uint32_t value = uint32_t(u16(p)) << 16;
                if (type == 4) {
                    if (++i >= entries) return fail(defect, where, which() + "is a high-adjust entry with no low half after it");
                    // The next entry is not a target but the signed low half, and ++i above
                    // consumes it. For a high half of 0x1001 and a low half of 0x9000, which is
                    // -0x7000, the value is 0x10009000.
                    value += int16_t(u16(&image[at + 8 + 2 * i]));
                }
                value += delta;
                // Rounds so that the new high half suits a signed low half. Continuing with a
                // delta of 0x10000, 0x10019000 becomes 0x10021000 and 0x1002 is stored; 0x10020000
                // - 0x7000 is 0x10019000 again.
                if (type == 4) value += 0x8000;
                p[0] = uint8_t(value >> 16), p[1] = uint8_t(value >> 24);
            }
        }
        at += block_size;
    }
    return true;
}

bool read_pe_imports(const std::vector<uint8_t>& image, const PeHeaders& headers,
                     std::vector<PeImportedLibrary>& out, PeDefect& defect) {
    out.clear();
    const PeDirectory dir = headers.directory(kPeImports);
    // The directory's size is not used: the walk ends at a null entry or fails at the image's end
    // or at a limit.
    if (dir.rva == 0) return true;
    const size_t size = image.size();
    const std::string where = "import directory";
    // Copies a zero-terminated string of at most kExportName characters. The loop runs one step
    // further to find the terminator of a name of exactly that length.
    auto text = [&](uint32_t rva, std::string& s) {
        s.clear();
        for (uint32_t i = 0; i <= ModuleLimits::kExportName; ++i) {
            if (!inside(uint64_t(rva) + i, 1, size)) return false;
            const char c = char(image[size_t(rva) + i]);
            if (c == 0) return true;
            s.push_back(c);
        }
        return false;
    };
    for (uint32_t d = 0;; ++d) {
        const uint64_t at = uint64_t(dir.rva) + 20ull * d;
        if (!inside(at, 20, size))
            return fail(defect, where, "entry " + std::to_string(d) + " at RVA " + hex(uint32_t(at)) +
                                           " runs past the image before the table's null entry");
        const uint8_t* e = &image[size_t(at)];
        const uint32_t lookup = u32(e), name = u32(e + 12), bound = u32(e + 16);
        if (name == 0 || bound == 0) return true;
        // Tested after the null entry, so a table of exactly the permitted number of libraries
        // still passes.
        if (d == ModuleLimits::kImportedLibraries)
            return fail(defect, where, "names more than " + std::to_string(ModuleLimits::kImportedLibraries) + " libraries");
        PeImportedLibrary library;
        if (!text(name, library.name))
            return fail(defect, where, "entry " + std::to_string(d) + ": the library name at RVA " + hex(name) +
                                           " is not text inside the image");
        // The lookup table is preferred; a library without one is read from its address table at
        // `bound`.
        const uint32_t thunks = lookup ? lookup : bound;
        for (uint32_t i = 0;; ++i) {
            const uint64_t t = uint64_t(thunks) + 4ull * i;
            if (!inside(t, 4, size))
                return fail(defect, where, library.name + ": import " + std::to_string(i) + " at RVA " +
                                               hex(uint32_t(t)) + " runs past the image");
            const uint32_t thunk = u32(&image[size_t(t)]);
            if (thunk == 0) break;
            if (i == ModuleLimits::kImportsPerLibrary)
                return fail(defect, where, library.name + ": more than " +
                                               std::to_string(ModuleLimits::kImportsPerLibrary) + " imports");
            PeImport import;
            // The top bit marks an import by ordinal: 0x80000010 is ordinal 16. Otherwise the
            // value is the RVA of a two-byte hint with the name behind it, hence the + 2.
            if (thunk & 0x80000000u) {
                import.ordinal = thunk & 0xFFFF;
            } else if (!text(thunk + 2, import.name) || import.name.empty()) {
                return fail(defect, where, library.name + ": import " + std::to_string(i) + "'s name at RVA " +
                                               hex(thunk + 2) + " is not text inside the image");
            }
            library.imports.push_back(import);
        }
        out.push_back(std::move(library));
    }
}

}  // namespace panelhost
