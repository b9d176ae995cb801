/*
 * Checks a gauge module in two stages and reports each finding as a pass or fail line. The static
 * stage reads the PE headers, maps the file and walks its exports, resources and records, calling
 * none of the gauge's routines. If that stage finds no failure, the second runs each listed gauge
 * in a child process, this same program by default, so a crash or hang there does not take the
 * checker with it. The child announces each step before taking it; the parent reads those lines,
 * blames a death on the last step, and starts again past a click region that ended the run.
 * static_refusal offers the static stage alone, with a memory of files that passed.
 */
#include "checker.h"

#include <windows.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <set>
#include <sstream>

#include "bitmap.h"
#include "gauge_instance.h"
#include "gauge_records.h"
#include "module_directories.h"
#include "module_files.h"
#include "module_image.h"
#include "module_limits.h"
#include "sim_model.h"
#include "supervisor.h"

namespace panelhost {

const char kCheckUsage[] =
    "       panelhost check <module>... [--only-failed] [--timeout <seconds>]\n"
    "         checks a gauge module file against the panel system's contract\n";

namespace {

// The hidden command: the gauge run, in a child process.
const char kChildCommand[] = "--check-run";
// Handshake between the two processes: run_child writes this line before anything else, and
// run_child_process sets `started` on an exact match. A program that does not print it is reported
// as not having answered, rather than as a module that crashed.
const char kChildHello[] = "CHECK-RUN 1";

// Limits on what a module's records may ask the checker to walk.
constexpr uint32_t kMaxGauges = ModuleLimits::kGauges;
constexpr uint32_t kMaxElementList = ModuleLimits::kElementList;
constexpr uint32_t kMaxElements = ModuleLimits::kElements;
constexpr uint32_t kMaxChildren = ModuleLimits::kChildren;
constexpr uint32_t kMaxDepth = ModuleLimits::kDepth;
constexpr uint32_t kMaxFailureRecords = ModuleLimits::kFailureRecords;
constexpr uint32_t kMaxPictures = ModuleLimits::kPictures;
constexpr uint32_t kMaxTableRows = ModuleLimits::kTableRows;
constexpr uint32_t kMaxChars = ModuleLimits::kChars;
constexpr uint32_t kMaxName = ModuleLimits::kName;
// Applies to one call of report_new, not to the whole run, so one routine that fails hundreds of
// times cannot flood the report.
constexpr uint32_t kMaxReportedRunFailures = 8;
// Runs of one gauge, each after a click region that ended the last one.
constexpr int kMaxRunAttempts = 64;

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", unsigned(value));
    return text;
}

// Gives the shortest decimal text that reads back as the same double. For 0.25, one digit does not
// read back as 0.25, but two digits give "0.25", which does, so the loop stops there. A NaN never
// compares equal to itself, so it falls through to the 17-digit text formatted first.
std::string number(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    for (int digits = 1; digits < 17; ++digits) {
        char shorter[40];
        std::snprintf(shorter, sizeof shorter, "%.*g", digits, value);
        if (std::strtod(shorter, nullptr) == value) return shorter;
    }
    return text;
}

std::string base_name(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Records are handled as 32-bit addresses throughout, and this cast compiles only where a pointer
// is 32 bits wide. The checker must therefore be a 32-bit build, which it also needs to be to map
// 32-bit modules into its own process.
template <class T>
uint32_t addr(T* pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}

std::string lower(std::string text) {
    for (char& c : text) c = char(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Appends to a vector owned by the caller and keeps only a reference, so the vector must outlive
// it. Several writers may share one vector: check_module makes a second one over the lines that
// check_statically has already filled.
class Lines {
public:
    explicit Lines(std::vector<CheckLine>& lines) : lines_(lines) {}
    void pass(const std::string& subject, const std::string& detail) { lines_.push_back({true, subject, detail}); }
    void fail(const std::string& subject, const std::string& detail) { lines_.push_back({false, subject, detail}); }
    // One line for a record: a pass with its summary when nothing is wrong,
    // else one failure per defect.
    void record(const std::string& subject, const std::vector<std::string>& defects, const std::string& summary) {
        if (defects.empty()) pass(subject, summary);
        for (const std::string& d : defects) fail(subject, d);
    }

private:
    std::vector<CheckLine>& lines_;
};

// --- The file and its mapping -----------------------------------------------------

// The PE headers as the file holds them, read before the loader sees it.
bool looks_like_library(const std::string& path, uint32_t& file_size, std::string& why) {
    // Reads at most the first 4096 bytes and closes the handle at once, so the file is not held
    // open when the loader maps it later. `why` is filled on each failing path and is worded to
    // follow the file's name, while `file_size` is set as soon as the file opens.
    HANDLE file = CreateFileW(wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        why = "cannot be opened (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    file_size = GetFileSize(file, nullptr);
    unsigned char head[4096] = {};
    DWORD got = 0;
    const BOOL read = ReadFile(file, head, sizeof head, &got, nullptr);
    CloseHandle(file);
    if (!read || got < sizeof(IMAGE_DOS_HEADER)) {
        why = "is too short for a Windows library (" + std::to_string(got) + " bytes)";
        return false;
    }
    // The headers are copied into local structures rather than read through a cast pointer,
    // because the offset of the PE header comes from the file and need not be aligned.
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, head, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) {
        why = "is not a Windows library: no MZ header";
        return false;
    }
    // The sign is tested first, so the cast to unsigned sees only positive offsets and the sum
    // cannot wrap. The whole NT header must lie in the bytes read: it takes 248 bytes, so with a
    // full 4096 the highest offset accepted is 3848, and a header placed further on is refused
    // even in a larger file.
    if (dos.e_lfanew <= 0 || uint32_t(dos.e_lfanew) + sizeof(IMAGE_NT_HEADERS32) > got) {
        why = "is not a Windows library: PE header offset " + std::to_string(dos.e_lfanew) + " out of range";
        return false;
    }
    IMAGE_NT_HEADERS32 nt;
    std::memcpy(&nt, head + dos.e_lfanew, sizeof nt);
    if (nt.Signature != IMAGE_NT_SIGNATURE) {
        why = "is not a Windows library: no PE signature";
        return false;
    }
    // Both fields are tested because they are separate statements in the file: the machine type
    // says which processor the code is for, and the optional header's magic says which layout
    // follows. The 32-bit structure copied above fits only the 32-bit layout.
    if (nt.FileHeader.Machine != IMAGE_FILE_MACHINE_I386 || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
        why = "is not 32-bit x86 code (machine " + hex(nt.FileHeader.Machine) + ", optional header " +
              hex(nt.OptionalHeader.Magic) + "): the panel system loads 32-bit modules only";
        return false;
    }
    if (!(nt.FileHeader.Characteristics & IMAGE_FILE_DLL)) {
        why = "is a program, not a library (no DLL flag in its PE header)";
        return false;
    }
    return true;
}

// "module+0x3000" for an address inside the module.
std::string module_offset(const ModuleImage& image, uint32_t address) {
    return "module+" + hex(address - image.base());
}

std::string section_of(const ModuleImage& image, uint32_t address) {
    // Subtracting the start before comparing with the size keeps the test right for a section near
    // the top of the address space, where start plus size could wrap to a small number.
    for (const ModuleImage::Section& s : image.sections())
        if (address >= s.start && address - s.start < s.size) return s.name;
    return "no section";
}

// --- Exports -------------------------------------------------------------------------

// The export named exactly `name`; a failure naming any decorated look-alike.
uint32_t check_export(const std::vector<ModuleExport>& exports, const ModuleImage& image, const char* name,
                      Lines& lines) {
    // Returns the address of the record, or 0 after reporting a failure, and callers take 0 to
    // mean that there is nothing to walk. The comparison is exact and case-sensitive, and the
    // first match decides. Only four bytes are tested here; whether the whole record can be read
    // is left to RecordCheck.
    const std::string subject = std::string("export ") + name;
    for (const ModuleExport& e : exports) {
        if (e.name != name) continue;
        if (!e.forwarded.empty()) {
            lines.fail(subject, "is forwarded to \"" + e.forwarded + "\", not a record of this module");
            return 0;
        }
        if (!image.contains(e.address, 4)) {
            lines.fail(subject, "points at " + image.describe(e.address) + ", outside the module");
            return 0;
        }
        lines.pass(subject, module_offset(image, e.address) + " in " + section_of(image, e.address));
        return e.address;
    }
    // Reached only when no export has the exact name. A look-alike is one that contains the name
    // in any letter case, so "_Linkage" and "linkage@4" both count for "Linkage". Exports without
    // a name are listed by ordinal and cannot match, as their name is empty.
    std::vector<std::string> lookalikes, all;
    for (const ModuleExport& e : exports) {
        all.push_back(e.name.empty() ? "ordinal " + std::to_string(e.ordinal) : "\"" + e.name + "\"");
        if (lower(e.name).find(lower(name)) != std::string::npos) lookalikes.push_back("\"" + e.name + "\"");
    }
    std::string detail = "missing";
    if (!lookalikes.empty()) {
        detail += ": the module exports it decorated as " + lookalikes.front() +
                  "; the host looks it up by the plain name (declare it extern \"C\", export it without "
                  "a leading underscore or @ suffix)";
    } else if (all.empty()) {
        detail += ": the module exports nothing";
    } else {
        std::string names;
        for (const std::string& n : all) names += (names.empty() ? "" : ", ") + n;
        detail += " (the module exports " + names + ")";
    }
    lines.fail(subject, detail);
    return 0;
}

// --- Records -------------------------------------------------------------------------

uint32_t element_size(uint32_t kind) {
    // A size of 0 stands for an unknown kind. The caller tests the size and not the kind, since
    // kind 0 is a valid static image. A new kind needs a case here, in kind_name and in the switch
    // in RecordCheck::element.
    switch (kind) {
    case kElementStaticImage: return sizeof(StaticImageElement);
    case kElementNeedle: return sizeof(NeedleElement);
    case kElementString: return sizeof(StringElement);
    case kElementIcon: return sizeof(IconElement);
    default: return 0;
    }
}

const char* kind_name(uint32_t kind) {
    switch (kind) {
    case kElementStaticImage: return "static image";
    case kElementNeedle: return "needle";
    case kElementString: return "string";
    case kElementIcon: return "icon";
    default: return "unknown";
    }
}

bool all_zero(const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (words[i]) return false;
    return true;
}

// The static half of the check, for one mapped module.
class RecordCheck {
public:
    // Holds references to the mapped image, the resource list and the line writer, so all three
    // must outlive it. linkage and gauge are called in that order because gauge takes the
    // addresses linkage returns. One object serves all gauges of a module, which is what lets
    // runnable() speak for the module as a whole.
    RecordCheck(const ModuleImage& image, const std::vector<ModuleResource>& resources, Lines& lines)
        : image_(image), resources_(resources), lines_(lines) {}

    // Returns the gauge headers the linkage record lists (empty if it is
    // broken).
    std::vector<uint32_t> linkage(uint32_t address) {
        std::vector<std::string> defects;
        ModuleLinkage record;
        // Only the part before the gauge list has a fixed size. That much is tested and copied,
        // and the null-terminated list of header pointers is then read in place from address +
        // fixed, so the `gauges` member of the local copy is never filled or used.
        const uint32_t fixed = offsetof(ModuleLinkage, gauges);
        if (!image_.readable(address, fixed)) {
            lines_.fail("linkage record", "at " + image_.describe(address) + " is not readable module data");
            return {};
        }
        std::memcpy(&record, reinterpret_cast<const void*>(address), fixed);
        if (record.module_id != kModuleIdentifier)
            defects.push_back("module identifier is " + hex(record.module_id) + ", expected 0x13");
        routine_defect(defects, "module-init function", addr(record.init));
        routine_defect(defects, "module-deinit function", addr(record.deinit));
        for (int i = 0; i < 3; ++i)
            if (record.reserved[i])
                defects.push_back("reserved word " + std::to_string(i + 1) + " is " + hex(record.reserved[i]) +
                                  ", expected 0");
        std::vector<uint32_t> headers;
        std::string why;
        // A list that fails to read is dropped whole: the empty result means no gauge is walked
        // and the module is not loadable. An empty list is a separate defect, since a first
        // pointer of null is readable but leaves nothing to load.
        if (!image_.pointer_list(address + fixed, kMaxGauges, headers, why)) {
            defects.push_back("gauge header list: " + why);
            headers.clear();
        } else if (headers.empty()) {
            defects.push_back("lists no gauge header (the first pointer is null)");
        }
        lines_.record("linkage record", defects,
                      "identifier 0x13, init and deinit in module code, reserved words 0, " +
                          std::to_string(headers.size()) + " gauge header(s) then null");
        return headers;
    }

    void import_table(uint32_t address) {
        std::vector<std::string> defects;
        ImportTableRecord record;
        if (!image_.read(address, record)) {
            lines_.fail("import table", "at " + image_.describe(address) + " is not readable module data (16 bytes)");
            return;
        }
        if (record.services.id != kServiceImportId)
            defects.push_back("first entry's identifier is " + hex(record.services.id) + ", expected 0x0F");
        if (record.services.table)
            defects.push_back("first entry's pointer is " + hex(addr(record.services.table)) +
                              ", expected null (the host fills it)");
        // Being readable is not enough here. The host stores its service table pointer into this
        // slot, so a table placed in read-only data would pass the read above and then fault when
        // the host fills it.
        if (!image_.writable(address + offsetof(ImportEntry, table), 4))
            defects.push_back("first entry's pointer is not writable: the host cannot fill in its service table");
        if (record.end.id != 0 || record.end.table)
            defects.push_back("second entry is (" + hex(record.end.id) + ", " + hex(addr(record.end.table)) +
                              "), expected (0, null) to end the table");
        lines_.record("import table", defects, "(0x0F, null) then (0, null)");
    }

    // `index` counts from 0 while the text counts from 1. Problems of the header itself go out as
    // one record line, then the element tree is walked and adds its own lines, so the header's
    // line comes before those of its elements.
    void gauge(uint32_t address, size_t index) {
        const std::string subject = "gauge header " + std::to_string(index + 1);
        GaugeHeader header;
        if (!image_.read(address, header)) {
            lines_.fail(subject, "at " + image_.describe(address) + " is not readable module data (88 bytes)");
            runnable_ = false;
            return;
        }
        std::vector<std::string> defects;
        if (header.version != kGaugeHeaderVersion)
            defects.push_back("version is " + std::to_string(header.version) + ", expected 610");
        const auto name = image_.text(addr(header.name), kMaxName);
        std::string label = subject;
        if (!name)
            defects.push_back("name pointer " + image_.describe(addr(header.name)) +
                              " is not zero-terminated text inside the module");
        else if (name->empty())
            defects.push_back("name is empty");
        else
            label = "gauge \"" + *name + "\"";
        // Reads the routine pointers as an array of seven, which relies on them lying next to each
        // other in the order of the names below. Changing the order of the members in the header
        // structure means changing the names too, or defects will blame the wrong routine.
        const void* const* routines = reinterpret_cast<const void* const*>(&header.routines);
        const char* const routine_names[] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};
        for (int i = 0; i < 7; ++i)
            routine_defect(defects, std::string(routine_names[i]) + " routine", addr(routines[i]));
        if (header.reserved) defects.push_back("reserved word 11 is " + hex(header.reserved) + ", expected 0");
        for (int i = 0; i < 10; ++i)
            if (header.host[i])
                defects.push_back("host field (word " + std::to_string(13 + i) + ") is " + hex(header.host[i]) +
                                  ", expected 0");
        std::vector<uint32_t> elements;
        std::string why;
        // When the list breaks off, the entries read before the break are still there and the
        // first is kept, so the root's tree is checked even though the list is at fault. An empty
        // list leaves nothing to walk.
        if (!image_.pointer_list(addr(header.elements), kMaxElementList, elements, why)) {
            defects.push_back("element list: " + why);
            // The host uses the first entry, the root, alone: check its tree.
            elements.resize(elements.empty() ? 0 : 1);
        } else if (elements.empty()) {
            defects.push_back("element list is empty: it has no root element");
        }
        // What the host's loading refuses.
        runnable_ = runnable_ && header.version == kGaugeHeaderVersion && name && !elements.empty();
        // The flag is only ever narrowed, never set back to true. One gauge with a routine outside
        // executable module data therefore keeps the whole module from being run, however sound
        // the gauges after it are.
        for (int i = 0; i < 7; ++i) runnable_ = runnable_ && image_.executable(addr(routines[i]));
        lines_.record(subject, defects,
                      (name ? "\"" + *name + "\"" : std::string("?")) + ", version 610, " +
                          std::to_string(header.width_mm) + " mm wide, seven routines in module code, " +
                          std::to_string(elements.size()) + " element list entr" +
                          (elements.size() == 1 ? "y" : "ies") + ", host fields 0");
        // Starts the tree walk afresh for this gauge: element numbers begin at 0 again and an
        // element is compared only with others of the same gauge. These must be set before the
        // first call of element, which reads all four.
        header_ = address;
        seen_.clear();
        count_ = 0;
        label_ = label;
        for (uint32_t root : elements) element(root, "the element list", 0, {});
    }

    void version_resource() {
        const ModuleResource* found = find_resource(resources_, kResourceVersion, 1);
        if (!found) {
            lines_.fail("version resource", "missing: the module has no VERSIONINFO resource 1");
            return;
        }
        std::string file, product, why;
        if (!read_version_resource(image_, *found, file, product, why)) {
            lines_.fail("version resource", "resource 1 " + why);
            return;
        }
        lines_.pass("version resource", "file version " + file + ", product version " + product +
                                            ", language " + std::to_string(found->language));
    }

    // The host can load every gauge header checked so far.
    bool runnable() const { return runnable_; }

private:
    // Used for pointers that must be set, so null is a defect of its own. callback_defect differs
    // in that one point: a callback may be left out, and null passes there.
    void routine_defect(std::vector<std::string>& defects, const std::string& what, uint32_t fn) {
        if (!fn)
            defects.push_back(what + " is null");
        else if (!image_.executable(fn))
            defects.push_back(what + " " + image_.describe(fn) + " does not lie in the module's code");
    }

    void callback_defect(std::vector<std::string>& defects, uint32_t fn) {
        if (fn && !image_.executable(fn))
            defects.push_back("value callback " + image_.describe(fn) + " does not lie in the module's code");
    }

    // Checks bitmap `id` for an element's picture; a defect names it.
    void bitmap(std::vector<std::string>& defects, std::vector<std::string>& shown, int32_t id,
                const std::string& role) {
        const std::string what = "bitmap " + std::to_string(id) + (role.empty() ? "" : " (" + role + ")");
        // Windows keeps integer resource numbers in 16 bits and 0 is not one of them, so the range
        // is 1 to 65535. The test comes before the cast to unsigned, which would turn -1 into a
        // huge number.
        if (id <= 0 || id > 0xFFFF) {
            defects.push_back(what + ": not a resource number");
            return;
        }
        const ModuleResource* found = find_resource(resources_, kResourceBitmap, uint32_t(id));
        if (!found) {
            defects.push_back(what + " is missing from the module's resources");
            return;
        }
        std::vector<uint8_t> bytes(found->size);
        // An empty vector's data() may be null, and memcpy may not be given a null pointer even
        // for a length of 0, hence the guard. An empty resource still goes on to decode_dib.
        if (!bytes.empty()) std::memcpy(bytes.data(), reinterpret_cast<const void*>(found->address), bytes.size());
        Bitmap decoded;
        std::string why;
        if (!decode_dib(bytes.data(), uint32_t(bytes.size()), decoded, why)) {
            defects.push_back(what + " has the wrong format: " + why +
                              "; the host draws uncompressed 8-bit bitmaps with a 256-colour palette");
            return;
        }
        // Must stay after decode_dib has accepted the bytes, because this copies a full header
        // without testing the length again. In an 8-bit bitmap a colour count of 0 means the full
        // 256, so both 0 and 256 pass, while a count of 16 is reported.
        BITMAPINFOHEADER info;
        std::memcpy(&info, bytes.data(), sizeof info);
        if (info.biClrUsed != 0 && info.biClrUsed != 256) {
            defects.push_back(what + " has a " + std::to_string(info.biClrUsed) +
                              "-colour palette, expected 256 colours");
            return;
        }
        shown.push_back(std::to_string(id) + " " + std::to_string(decoded.width) + "x" +
                        std::to_string(decoded.height));
    }

    // Walks the element tree depth first. `ancestors` is the path from the
    // root, to tell a cycle from a child two lists share.
    void element(uint32_t address, const std::string& listed_in, uint32_t depth, std::vector<uint32_t> ancestors) {
        const std::string where = image_.describe(address);
        // Each address is entered once per gauge, which is what ends the walk on a cyclic tree. If
        // A lists B and B lists A, the second visit to A finds it among the ancestors {A, B} and
        // is called a cycle. If A lists B and C and both list D, the second visit to D comes with
        // {A, C}, so it is a child with two parents.
        if (!seen_.insert(address).second) {
            bool cycle = false;
            for (uint32_t a : ancestors) cycle = cycle || a == address;
            lines_.fail(label_ + " element tree",
                        cycle ? "element at " + where + " is listed again in " + listed_in +
                                    ", below itself: the child lists form a cycle"
                              : "element at " + where + " is listed again in " + listed_in +
                                    ": an element may have one parent only");
            return;
        }
        if (count_ == kMaxElements) {
            lines_.fail(label_ + " element tree", "more than " + std::to_string(kMaxElements) + " elements");
            return;
        }
        // A root has depth 0, so an element at exactly kMaxDepth is still checked and one level
        // more is refused. The limit also bounds the recursion, since each level is one nested
        // call.
        if (depth > kMaxDepth) {
            lines_.fail(label_ + " element tree", "element at " + where + " lies deeper than " +
                                                      std::to_string(kMaxDepth) + " levels");
            return;
        }
        // Elements are numbered in the order of the walk, a parent before its children and one
        // child's whole subtree before the next child. If the root has children X and Y and X has
        // one child, Y is element 3.
        const size_t index = count_++;
        const std::string subject = "element " + std::to_string(index);
        ElementHeader header;
        if (!image_.read(address, header)) {
            lines_.fail(subject, "listed in " + listed_in + " at " + where + ", which is not readable module data");
            return;
        }
        // Only the common header has been read so far, as the kind inside it decides how long the
        // record is. The full size is tested next, before anything beyond the header is touched.
        const uint32_t size = element_size(header.kind);
        if (!size) {
            lines_.fail(subject, "at " + where + " has unknown kind " + std::to_string(header.kind) +
                                     " (kinds are 0 static image, 1 needle, 2 string, 4 icon)");
            return;
        }
        const std::string named = subject + " (" + kind_name(header.kind) + ")";
        // Asks for writable rather than readable memory because the host keeps its own state
        // inside the record. The same test covers the copy of the whole record further down, so it
        // must come before it.
        if (!image_.writable(address, size)) {
            lines_.fail(named, "at " + where + ": its " + std::to_string(size) +
                                   " bytes are not writable module data (the host writes its host fields)");
            return;
        }
        std::vector<std::string> defects, summary;
        if (addr(header.gauge) != header_)
            defects.push_back("gauge header pointer is " + image_.describe(addr(header.gauge)) +
                              ", not its gauge's header " + image_.describe(header_));
        if (header.previous_x || header.previous_y || header.previous)
            defects.push_back("host fields (previous position, previous element) are not 0");
        if (header.kind != kElementNeedle && (header.rotation_x || header.rotation_y))
            defects.push_back("rotation point is (" + std::to_string(header.rotation_x) + ", " +
                              std::to_string(header.rotation_y) + "), expected (0, 0) outside a needle");
        // Index 0 is the first element visited for this gauge, that is, the first entry of its
        // element list. Later entries of that list are walked too, but are not held to the rule
        // for a root.
        if (index == 0 && header.kind != kElementStaticImage)
            defects.push_back("the root element is a " + std::string(kind_name(header.kind)) +
                              " element: the root must be a static image, whose loaded size install hands on");
        failures(defects, summary, header);
        std::vector<std::string> bitmaps;
        // A copy of the whole record: its bytes were found writable above.
        std::vector<uint8_t> record(size);
        std::memcpy(record.data(), reinterpret_cast<const void*>(address), size);
        const uint8_t* raw = record.data();
        // The kind was matched by element_size above, so one of these cases is taken. Each views
        // the byte copy as its own record type, which fits because the copy was made with that
        // type's size. The findings go to `defects` and the facts worth printing to `summary` and
        // `bitmaps`.
        switch (header.kind) {
        case kElementStaticImage: {
            const auto& e = *reinterpret_cast<const StaticImageElement*>(raw);
            bitmap(defects, bitmaps, header.resource, "");
            if (!all_zero(e.host, 5)) defects.push_back("host words are not 0");
            break;
        }
        case kElementIcon: {
            const auto& e = *reinterpret_cast<const IconElement*>(raw);
            callback_defect(defects, addr(e.callback));
            // The count is bounded before the loop that uses it, so a wild number cannot cause
            // millions of resource look-ups. The break leaves only the switch, so the icon's
            // children are still walked and its defects are still reported.
            if (e.picture_count == 0 || e.picture_count > kMaxPictures) {
                defects.push_back("picture count is " + std::to_string(e.picture_count) + ", expected 1 to " +
                                  std::to_string(kMaxPictures));
                break;
            }
            // An icon names only its first picture. Picture k is found kBitmapPictureStride * k
            // resource numbers further on, and each must exist and have the right format.
            for (uint32_t k = 0; k < e.picture_count; ++k)
                bitmap(defects, bitmaps, header.resource + int32_t(kBitmapPictureStride * k),
                       "picture " + std::to_string(k));
            summary.push_back(std::to_string(e.picture_count) + " pictures");
            summary.push_back(e.callback ? "value callback" : "no callback");
            break;
        }
        case kElementNeedle: {
            const auto& e = *reinterpret_cast<const NeedleElement*>(raw);
            bitmap(defects, bitmaps, header.resource, "");
            callback_defect(defects, addr(e.callback));
            table(defects, summary, e);
            if (!all_zero(e.host, 25)) defects.push_back("host words are not 0");
            break;
        }
        case kElementString: {
            const auto& e = *reinterpret_cast<const StringElement*>(raw);
            if (header.resource != kBitmapNone)
                defects.push_back("bitmap resource is " + std::to_string(header.resource) +
                                  ", expected -1 for a string element");
            callback_defect(defects, addr(e.callback));
            if (e.text) defects.push_back("text-buffer pointer is " + hex(addr(e.text)) + ", expected 0 (host field)");
            if (e.char_count == 0 || e.char_count > kMaxChars)
                defects.push_back("number of characters is " + std::to_string(e.char_count));
            if (e.box_width <= 0 || e.box_height <= 0 || e.box_width > ModuleLimits::kBoxSide ||
                e.box_height > ModuleLimits::kBoxSide)
                defects.push_back("text box is " + std::to_string(e.box_width) + " x " +
                                  std::to_string(e.box_height) + " pixels, expected 1 to " +
                                  std::to_string(ModuleLimits::kBoxSide) + " each way");
            // The face name is a fixed array, so a name that fills all its bytes has no
            // terminating zero, and reading it as a C string would run on into the next field.
            if (!std::memchr(e.font_face, 0, sizeof e.font_face))
                defects.push_back("font face name does not end within its 32 bytes");
            summary.push_back(std::to_string(e.char_count) + " characters");
            break;
        }
        }
        std::vector<uint32_t> children;
        // A null pointer means no children and is no defect. A list that cannot be read to its end
        // is dropped whole, unlike the gauge's element list, where the first entry is kept because
        // it is the root.
        if (header.children) {
            std::string why;
            if (!image_.pointer_list(addr(header.children), kMaxChildren, children, why)) {
                defects.push_back("child list: " + why);
                children.clear();
            }
        }
        if (!bitmaps.empty()) {
            std::string list;
            for (const std::string& b : bitmaps) list += (list.empty() ? "" : ", ") + b;
            summary.insert(summary.begin(), "bitmap" + std::string(bitmaps.size() > 1 ? "s " : " ") + list +
                                                " (8-bit, 256 colours)");
        }
        summary.push_back(std::to_string(children.size()) + " child" + (children.size() == 1 ? "" : "ren"));
        std::string text = "at " + module_offset(image_, address);
        for (const std::string& s : summary) text += ", " + s;
        lines_.record(named, defects, text);

        // The address is added only now, after this element has been compared with its own
        // ancestors. The vector is passed by value, so each child gets its own path from the root
        // and siblings do not see one another in it.
        ancestors.push_back(address);
        for (uint32_t child : children)
            element(child, subject + "'s child list", depth + 1, ancestors);
    }

    // Counts the failure records up to the one with key 0, and a null list is allowed. Every
    // record is tested for readability before its key is looked at, because the list carries no
    // length and a missing end mark would lead the walk out of the module.
    void failures(std::vector<std::string>& defects, std::vector<std::string>& summary, const ElementHeader& header) {
        if (!header.failures) return;
        for (uint32_t i = 0;; ++i) {
            FailureRecord record;
            const uint32_t at = addr(header.failures) + i * uint32_t(sizeof record);
            if (!image_.read(at, record)) {
                defects.push_back("failure list at " + image_.describe(addr(header.failures)) +
                                  " runs outside the module at record " + std::to_string(i));
                return;
            }
            if (record.key == 0) {
                summary.push_back(std::to_string(i) + " failure record" + (i == 1 ? "" : "s"));
                return;
            }
            // Comes after the test for key 0, so a list of exactly kMaxFailureRecords records
            // followed by its end mark is accepted, and one more record before the mark is
            // reported.
            if (i == kMaxFailureRecords) {
                defects.push_back("failure list has no key-0 end within " + std::to_string(kMaxFailureRecords) +
                                  " records");
                return;
            }
        }
    }

    // Checks that a needle's table is readable and that its values rise strictly from row to row.
    // It stops at the first bad row, so one misplaced value does not produce a defect for each row
    // after it.
    void table(std::vector<std::string>& defects, std::vector<std::string>& summary, const NeedleElement& e) {
        if (e.table_rows == 0 || e.table_rows > kMaxTableRows) {
            defects.push_back("nonlinearity table has " + std::to_string(e.table_rows) + " rows, expected 1 to " +
                              std::to_string(kMaxTableRows));
            return;
        }
        // The row count was bounded just above, which keeps this product small. Without that bound
        // a huge count could wrap to a small byte count, pass the readability test and then fail
        // in the copy.
        const uint32_t bytes = e.table_rows * uint32_t(sizeof(NonlinearityRow));
        if (!image_.readable(addr(e.table), bytes)) {
            defects.push_back("nonlinearity table pointer " + image_.describe(addr(e.table)) + " (" +
                              std::to_string(e.table_rows) + " rows of 24 bytes) is not readable module data");
            return;
        }
        std::vector<NonlinearityRow> rows(e.table_rows);
        std::memcpy(rows.data(), reinterpret_cast<const void*>(addr(e.table)), bytes);
        // NaN needs its own test because the first row has no earlier row to be compared with.
        // With values 0, 10, 10 the loop stops at i = 2 and names rows 3 and 2, since equal
        // neighbours do not count as rising.
        for (size_t i = 0; i < rows.size(); ++i) {
            if (std::isnan(rows[i].value)) {
                defects.push_back("nonlinearity table row " + std::to_string(i + 1) + " has a value that is not a number");
                return;
            }
            if (i > 0 && !(rows[i].value > rows[i - 1].value)) {
                defects.push_back("nonlinearity table values must rise: row " + std::to_string(i + 1) + " holds " +
                                  number(rows[i].value) + ", row " + std::to_string(i) + " " +
                                  number(rows[i - 1].value));
                return;
            }
        }
        summary.push_back("table of " + std::to_string(rows.size()) + " rising rows " + number(rows.front().value) +
                          " to " + number(rows.back().value));
    }

    const ModuleImage& image_;
    const std::vector<ModuleResource>& resources_;
    Lines& lines_;
    // The next four fields belong to the gauge being walked and are set again by gauge(): the
    // header each element must point back to, the name used in tree failures, the addresses met,
    // and the next element number. Only runnable_ carries over from gauge to gauge.
    uint32_t header_ = 0;
    std::string label_;
    std::set<uint32_t> seen_;
    size_t count_ = 0;
    bool runnable_ = true;
};

// --- The run, in the child process -------------------------------------------------

// What the child writes, one line each, flushed at once so that the
// checker knows the last step when the child dies:
//   STEP <kind> <row> <text>      kind: load, routine, click, unload
//   PASS <subject>\t<detail>  /  FAIL <subject>\t<detail>
//   DONE
class RunWriter {
public:
    // Each line ends with std::endl for its flush: a line still in a buffer when the module kills
    // the process would be lost, and the parent would blame an earlier step. The reader splits a
    // result at its first tab, so a subject must not contain one.
    explicit RunWriter(std::ostream& out) : out_(out) {}
    void step(const char* kind, size_t row, const std::string& text) {
        out_ << "STEP " << kind << ' ' << row << ' ' << text << std::endl;
    }
    void result(bool passed, const std::string& subject, const std::string& detail) {
        if (quiet_) return;
        out_ << (passed ? "PASS " : "FAIL ") << subject << '\t' << detail << std::endl;
    }
    void done() { out_ << "DONE" << std::endl; }
    // Silences results but not steps or DONE. A resumed run repeats calls that an earlier attempt
    // has reported, so their results would appear twice, while the parent still needs the steps to
    // know where a repeat died.
    bool quiet_ = false;

private:
    std::ostream& out_;
};

// Hands the gauge values across its variables' likely ranges, and some no
// gauge should ever be given, frame by frame.
const double kFrameValues[] = {0.0, 1.0, 0.5, -1.0, 2.0, 100.0, 1000.0, 1e9, -1e9, NAN, INFINITY, -0.0};

// Failure texts may begin with the module's file name, which the report already gives in its own
// lines. With file "a.dll", the text "a.dll: no data" loses its first 7 characters and becomes "no
// data"; a text without that prefix is returned as it is.
std::string strip_file(const std::string& failure, const std::string& file) {
    return failure.compare(0, file.size() + 2, file + ": ") == 0 ? failure.substr(file.size() + 2) : failure;
}

// A point inside row `r`'s box that no earlier child row takes.
bool point_for_row(const std::vector<MouseRect>& rows, size_t r, int32_t& px, int32_t& py) {
    // A box without area cannot be hit and is refused before any point is tried. On success px and
    // py hold the point found; on failure they hold whatever was last set, so the caller may use
    // them only when this returns true.
    const MouseRect& box = rows[r];
    if (box.width <= 0 || box.height <= 0) return false;
    auto reaches = [&](int32_t x, int32_t y) {
        const auto hit = hit_test(rows, x, y);
        return hit && *hit == r;
    };
    px = int32_t(box.x + int64_t(box.width) / 2);
    py = int32_t(box.y + int64_t(box.height) / 2);
    if (reaches(px, py)) return true;
    // Tries the centres of a 16 by 16 grid when the middle of the box belongs to an earlier row.
    // For a box 32 wide the offsets are 1, 3, 5 and so on to 31; for one 10 wide they run from 0
    // to 9, so no point leaves the box. The 64-bit product keeps a very wide box from overflowing
    // before the division.
    for (int32_t gy = 0; gy < 16; ++gy)
        for (int32_t gx = 0; gx < 16; ++gx) {
            px = int32_t(box.x + int64_t(box.width) * (2 * gx + 1) / 32);
            py = int32_t(box.y + int64_t(box.height) * (2 * gy + 1) / 32);
            if (reaches(px, py)) return true;
        }
    return false;
}

// The child's whole life: load, query, install, initialize, a number of frames, one click per
// region, kill, unload. A step line goes out before each call into the module and the results
// after it. Returns 2 for a bad command line, 1 if the gauge did not load and 0 once the end is
// reached, even when checks have failed.
int run_child(const std::vector<std::string>& args, std::ostream& out) {
    // args: --check-run <module> <gauge index> <frames> <resume after row> [skip rows...]
    // The checker reads this run's lines from the supervisor's report pipe,
    // which the module's own writes to the standard output cannot reach.
    std::ostream* channel = supervised_report_channel();
    std::ostream& report = channel ? *channel : out;
    report << kChildHello << std::endl;
    RunWriter w(report);
    // The early exits also write DONE. They report their own failure, and without DONE the parent
    // would count the run as unfinished and add a second line saying the module had ended the
    // process.
    if (args.size() < 5) {
        w.result(false, "run", "the checker's run command was given too few arguments");
        w.done();
        return 2;
    }
    const std::string path = args[1];
    const std::string file = base_name(path);
    const size_t gauge_index = std::strtoul(args[2].c_str(), nullptr, 10);
    const uint32_t frames = std::strtoul(args[3].c_str(), nullptr, 10);
    const long resume_after = std::strtol(args[4].c_str(), nullptr, 10);
    std::set<size_t> skip;
    for (size_t i = 5; i < args.size(); ++i) skip.insert(std::strtoul(args[i].c_str(), nullptr, 10));
    // -1 marks the first attempt, which reports everything. A value of 0 or more is the row whose
    // click ended the last attempt, and results stay silent until the click loop reaches that row.
    w.quiet_ = resume_after >= 0;

    w.step("load", 0, "the library's start-up (DllMain) and module init");
    std::vector<std::string> names;
    std::string why;
    // The names are read first because the gauge is loaded by name, while the parent passes only
    // its position in the list. `why` is empty when the read succeeded but the index is past the
    // end, and that case gets its own message.
    if (!read_gauge_names(path, names, why) || gauge_index >= names.size()) {
        w.result(false, "run: load", why.empty() ? "the module lists no gauge " + std::to_string(gauge_index + 1) : why);
        w.done();
        return 1;
    }
    SimModel model;
    std::string error;
    std::unique_ptr<GaugeInstance> gauge = GaugeInstance::load(path, names[gauge_index], model, &error);
    if (!gauge) {
        w.result(false, "run: load", strip_file(error, file));
        w.done();
        return 1;
    }
    w.result(true, "run: load", "library start-up and module init ran; gauge \"" + names[gauge_index] + "\" bound");

    // Failures a call added, as result lines (a few at most).
    size_t mark = 0;
    // Compares the instance's growing failure list with `mark`, the part already reported, and
    // returns true if the last call added none. It must follow each call directly, or that call's
    // failures would be charged to a later step. An empty `passed_detail` means success is not
    // worth a line.
    auto report_new = [&](const std::string& subject, const std::string& passed_detail) {
        const auto& failures = gauge->failures();
        if (failures.size() == mark) {
            if (!passed_detail.empty()) w.result(true, subject, passed_detail);
            return true;
        }
        // Reports at most 8 new failures and then a count of the rest. With mark at 2 and 13
        // failures in the list, entries 2 to 9 are written and the last line speaks of 3 more.
        for (size_t i = mark; i < failures.size() && i < mark + kMaxReportedRunFailures; ++i)
            w.result(false, subject, strip_file(failures[i], file));
        if (failures.size() > mark + kMaxReportedRunFailures)
            w.result(false, subject, "... and " + std::to_string(failures.size() - mark - kMaxReportedRunFailures) +
                                         " more failures");
        mark = failures.size();
        return false;
    };

    w.step("routine", 0, "the query routine");
    gauge->query();
    report_new("run: query routine", "returned");

    w.step("routine", 0, "the install routine");
    gauge->install();
    report_new("run: install routine",
               std::to_string(gauge->elements().size()) + " element(s) installed, their bitmaps loaded");

    // The mouse list, as install handed it to the host.
    const MouseListState& mouse = gauge->mouse();
    // The root element or its picture can be absent if install failed. `background` is then null
    // and the comparisons of size and boxes are skipped, as there is nothing to measure against.
    const ElementState* root = gauge->element(0);
    const Bitmap* background = root ? root->bitmap(0) : nullptr;
    if (!mouse.installed) {
        w.result(false, "mouse list", "install did not hand the host a mouse list it could read (see the install routine)");
    } else {
        size_t children = 0;
        for (const MouseRect& r : mouse.rows) children += r.kind == kMouseChild;
        w.result(true, "mouse list", "parent, " + std::to_string(children) + " child row" + (children == 1 ? "" : "s") +
                                         ", end of parent and end: " + std::to_string(mouse.rows.size()) +
                                         " rows, every handler in module code");
        if (!mouse.registered) w.result(false, "mouse list", "install did not register it: no click reaches the gauge");
        if (background) {
            if (mouse.size.width != background->width || mouse.size.height != background->height)
                w.result(false, "mouse list",
                         "install handed mouse_list_install a size of " + std::to_string(mouse.size.width) + " x " +
                             std::to_string(mouse.size.height) + ", not the root image's loaded " +
                             std::to_string(background->width) + " x " + std::to_string(background->height));
            std::vector<std::string> outside;
            for (size_t i = 0; i < mouse.rows.size(); ++i) {
                const MouseRect& r = mouse.rows[i];
                if (r.kind != kMouseChild) continue;
                // The sums are made in 64 bits so that a huge width cannot wrap round and look as
                // if it fitted. The right and bottom edges may touch the border: on a background
                // 200 wide, a box at x 150 and 50 wide passes, and the same box at x 151 is
                // reported.
                if (r.width <= 0 || r.height <= 0 || r.x < 0 || r.y < 0 ||
                    int64_t(r.x) + r.width > background->width || int64_t(r.y) + r.height > background->height)
                    outside.push_back("row " + std::to_string(i) + " box (" + std::to_string(r.x) + ", " +
                                      std::to_string(r.y) + ", " + std::to_string(r.width) + " x " +
                                      std::to_string(r.height) + ")");
            }
            const std::string size = std::to_string(background->width) + " x " + std::to_string(background->height);
            for (const std::string& o : outside)
                w.result(false, "mouse list", o + " does not lie inside the gauge's " + size + " background bitmap");
            if (outside.empty())
                w.result(true, "mouse list boxes", children ? "every child box lies inside the " + size +
                                                                  " background bitmap"
                                                            : "no child boxes");
        }
    }

    w.step("routine", 0, "the initialize routine");
    gauge->initialize();
    report_new("run: initialize routine", "returned");

    // The variables the gauge's elements and look-ups read.
    std::set<uint32_t> ids;
    // Collects the ids from the live records of the installed elements, so it must come after
    // install. The set holds an id once even when several elements share it, and id 0 is taken out
    // below because it names no variable.
    for (const ElementState& e : gauge->elements()) {
        if (e.kind == kElementIcon) ids.insert(reinterpret_cast<IconElement*>(e.element)->source.id);
        if (e.kind == kElementNeedle) ids.insert(reinterpret_cast<NeedleElement*>(e.element)->source.id);
        if (e.kind == kElementString)
            for (const ModuleVar& v : reinterpret_cast<StringElement*>(e.element)->sources) ids.insert(v.id);
    }
    ids.erase(0);
    // The first call that adds a failure ends the frames, since a broken routine would most likely
    // repeat the same failure in each later one. The clicks and the kill routine still follow.
    // Passing frames write no line of their own; one summary stands for them all.
    bool frames_ok = true;
    for (uint32_t f = 1; f <= frames && frames_ok; ++f) {
        // Each variable moves one value further per frame, and the id shifts the start so that
        // different variables hold different values at once. With 12 values, id 5 gets entry 6
        // (1000) in frame 1, entry 7 (1e9) in frame 2 and entry 10 (infinity) in frame 5.
        for (uint32_t id : ids) model.set_double(id, kFrameValues[(f + id) % (sizeof kFrameValues / sizeof kFrameValues[0])]);
        const std::string frame = " (frame " + std::to_string(f) + " of " + std::to_string(frames) + ")";
        w.step("routine", 0, "the update routine" + frame);
        gauge->update();
        frames_ok = report_new("run: update routine" + frame, "");
        if (!frames_ok) break;
        w.step("routine", 0, "the generate routine" + frame);
        gauge->generate(0);
        frames_ok = report_new("run: generate routine" + frame, "");
        if (!frames_ok) break;
        w.step("routine", 0, "the draw routine" + frame);
        gauge->draw();
        frames_ok = report_new("run: draw routine" + frame, "");
    }
    if (frames_ok)
        w.result(true, "run: frames", std::to_string(frames) + " rounds of update, generate and draw" +
                                          (ids.empty() ? std::string() : ", variables swept through odd values"));

    // Every click region, at a point that reaches it.
    const std::vector<MouseRect> rows = mouse.rows;
    // Goes through a copy of the rows, so the loop and its numbers hold even if a handler changes
    // the gauge's own list. Row numbers are also what the parent passes back in the next attempt,
    // so a row must keep its number from one process to the next.
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].kind != kMouseChild || !rows[r].handler) continue;
        // Has to stand before the skip test, because the resume row is itself skipped. If row 4
        // ended the last attempt, rows up to 4 are passed over, results are switched on when r is
        // 4, and row 5 is the first one clicked and reported.
        if (long(r) == resume_after) w.quiet_ = false;
        if (skip.count(r) || long(r) <= resume_after) continue;
        const MouseRect& box = rows[r];
        const std::string subject = "click row " + std::to_string(r) + " (box " + std::to_string(box.x) + ", " +
                                    std::to_string(box.y) + ", " + std::to_string(box.width) + " x " +
                                    std::to_string(box.height) + ")";
        int32_t px, py;
        if (!point_for_row(rows, r, px, py)) {
            w.result(false, subject, "no point of its box reaches it: earlier rows cover it wholly");
            continue;
        }
        const std::string at = "(" + std::to_string(px) + ", " + std::to_string(py) + ")";
        w.step("click", r, "the handler of mouse row " + std::to_string(r) + ", clicked at " + at);
        const ClickOutcome click = gauge->click(px, py);
        if (!report_new(subject, "")) continue;
        // A handler can return normally and still leave the gauge in a state that breaks its next
        // frame, so one frame is run before the click counts as passed. The step kind stays
        // "click", so a death here is charged to this row and the next attempt leaves it out.
        w.step("click", r, "the update after the click on mouse row " + std::to_string(r));
        gauge->frame();
        if (!report_new(subject, "")) continue;
        w.result(true, subject, "clicked at " + at + ": the handler returned " + std::to_string(click.result) +
                                    ", and the frame after it ran");
    }
    // Makes sure the results of kill and unload are written in each attempt that gets this far,
    // even if the loop above never came to the resume row.
    w.quiet_ = false;

    w.step("routine", 0, "the kill routine");
    gauge->kill();
    // A kill that added no failure must also have unregistered the mouse list. The empty detail
    // holds back the pass line until that second condition is known.
    if (report_new("run: kill routine", "")) {
        if (gauge->mouse().registered)
            w.result(false, "run: kill routine", "left the mouse list registered: clicks would still reach the gauge");
        else
            w.result(true, "run: kill routine", "returned, mouse list unregistered");
    }

    // The step is announced first because destroying the instance runs module code again. After
    // the reset nothing may use report_new, `mouse`, `root` or `background`, all of which reach
    // into the instance. DONE comes last, so a module that dies while unloading leaves the run
    // unfinished.
    w.step("unload", 0, "module deinit and unloading the library");
    gauge.reset();
    w.result(true, "run: unload", "module deinit ran and the library was freed");
    w.done();
    return 0;
}

// --- The run, from the checker's side ----------------------------------------------

struct RunOutcome {
    bool started = false;   // the child said hello
    bool finished = false;  // ... and DONE, and reached its end
    // The last step the child announced. If the run did not finish, this is where it stopped: the
    // kind tells a click from the rest, and the row is the one to leave out next time.
    std::string step_kind, step_text;
    size_t step_row = 0;
    std::vector<CheckLine> lines;
    SuperviseOutcome process;
};

// Module output past this is dropped: it is not the report.
constexpr size_t kModuleOutputCap = 64 * 1024;

// Runs one attempt and turns the child's report lines back into an outcome. The line handler
// captures locals of this function by reference, so it is good only while supervise is running
// here. What the module itself prints goes to options.module_output and is not parsed.
RunOutcome run_child_process(const std::string& program, const std::vector<std::string>& args,
                             const CheckOptions& options) {
    RunOutcome outcome;
    bool done = false;
    SuperviseOptions supervision;
    supervision.program = program;
    supervision.args = args;
    supervision.call_limit_ms = options.step_timeout_ms;
    supervision.output_cap = kModuleOutputCap;
    supervision.out = options.module_output;
    supervision.err = options.module_output;
    supervision.started = options.run_started;
    supervision.report_line = [&](const std::string& text) {
        if (text == kChildHello) {
            outcome.started = true;
        } else if (text.compare(0, 5, "STEP ") == 0) {
            // "STEP click 4 the handler of..." gives kind "click", row 4 and the rest of the line
            // as text, with the blank before it dropped by std::ws. Each step overwrites the one
            // before.
            std::istringstream in(text.substr(5));
            in >> outcome.step_kind >> outcome.step_row;
            std::getline(in >> std::ws, outcome.step_text);
        } else if (text.compare(0, 5, "PASS ") == 0 || text.compare(0, 5, "FAIL ") == 0) {
            // The subject starts at index 5, after the word and its blank. In "PASS run: load"
            // with a tab at index 14, the subject is the 9 characters "run: load" and the detail
            // is what follows the tab. A line without a tab is taken whole as the subject.
            const size_t tab = text.find('\t');
            outcome.lines.push_back({text[0] == 'P', text.substr(5, tab == std::string::npos ? std::string::npos : tab - 5),
                                     tab == std::string::npos ? "" : text.substr(tab + 1)});
        } else if (text == "DONE") {
            done = true;
        }
    };
    outcome.process = supervise(supervision);
    // Both halves are needed. A module that calls for the process to exit may end it tidily
    // without DONE, and one that fails after DONE has still not brought the process to its proper
    // end.
    outcome.finished = done && outcome.process.finished;
    return outcome;
}

std::string own_program() {
    // GetModuleFileNameA returns the full buffer size when the path was cut short, so only a
    // smaller, non-zero length is taken. In either failing case the result is an empty string.
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    return n && n < sizeof self ? std::string(self, n) : std::string();
}

// Runs gauge `index` in child processes: when the run dies in a click
// handler, once more without that region, so every other region is still
// checked.
void run_gauge(const std::string& path, size_t index, const CheckOptions& options, Lines& lines,
               std::vector<CheckLine>& out) {
    const std::string program = options.child_program.empty() ? own_program() : options.child_program;
    std::vector<size_t> skip;
    long resume_after = -1;
    for (int attempt = 0; attempt < kMaxRunAttempts; ++attempt) {
        // Follows the argument order that run_child documents, with the rows to skip at the end.
        // The path is made absolute so that it does not depend on the directory the child works
        // in.
        std::vector<std::string> args = {kChildCommand, full_path(path), std::to_string(index),
                                         std::to_string(options.frames), std::to_string(resume_after)};
        for (size_t r : skip) args.push_back(std::to_string(r));
        RunOutcome run = run_child_process(program, args, options);
        // The child's lines go in before any verdict of the parent. In check_module `out` and the
        // vector behind `lines` are the same, so the report keeps the order in which things
        // happened.
        out.insert(out.end(), run.lines.begin(), run.lines.end());
        const SuperviseOutcome& process = run.process;
        if (process.dropped_out || process.dropped_err)
            lines.fail("run: output", "the module wrote more than " + std::to_string(kModuleOutputCap / 1024) +
                                          " KiB to the standard output and error; " +
                                          std::to_string(process.dropped_out + process.dropped_err) +
                                          " more bytes were dropped");
        // The tests run from the outside in: the process could not be run, it ran but never gave
        // the hello line, it reached its end. Only what is left after these three is a death to be
        // blamed on a step. The first two return without another attempt, as a repeat would use
        // the same program.
        if (!process.error.empty()) {
            lines.fail("run", "the gauge could not be run: " + process.error);
            return;
        }
        if (!run.started) {
            lines.fail("run", "the run program " + program + " did not answer as the checker's run (" +
                                  describe_exit_code(process.exit_code) + ")");
            return;
        }
        if (run.finished) return;
        const std::string subject =
            run.step_kind == "click" ? "click row " + std::to_string(run.step_row) : "run";
        // The order of the cases matters, since several can hold at once. A run stopped for taking
        // too long also has an exit code, so the timeout is looked at first; then the guard's own
        // message, then a crash code. Only after those is the exit itself taken as the cause, told
        // apart by whether module code was being called.
        std::string what;
        if (process.timed_out)
            what = "did not return within " + number(options.step_timeout_ms / 1000.0) +
                   " s: the gauge hangs there (the run was stopped)";
        else if (!process.fatal.empty())
            what = "hung the run's process, which the host's guard then ended: " + process.fatal;
        else if (process.crash_code)
            what = "crashed the run's process (" + describe_exit_code(process.crash_code) + " at " +
                   hex(process.crash_address) + "): the host's guard could not contain it";
        else if (process.in_call)
            what = "ended the run's process (" + describe_exit_code(process.exit_code) +
                   "): a module must never end the panel's process";
        else
            what = "ended the run's process (" + describe_exit_code(process.exit_code) +
                   ") outside module code, before the run reached its end";
        // A callback runs inside a routine: name it, the step alone does not.
        if (process.in_call && process.routine.find("callback") != std::string::npos)
            what = "(in its " + process.routine + ") " + what;
        lines.fail(subject, run.step_text + " " + what);
        // A death outside a click cannot be stepped around: a new child would have to pass through
        // the same load, routine or frame to get to anything later. What follows in this gauge's
        // run is therefore reported as not done.
        if (run.step_kind != "click") {
            lines.fail("run", "the rest of the run (the routines and regions after it) was not done");
            return;
        }
        // The next attempt skips this row and everything before it, so each attempt that dies in a
        // click dies at a higher row than the last. The rows in `skip` are thus rising and without
        // repeats, and the loop ends when the regions or the attempts run out.
        skip.push_back(run.step_row);
        resume_after = long(run.step_row);
    }
    lines.fail("click rows", "the run was ended in " + std::to_string(kMaxRunAttempts) +
                                 " click regions; the regions after row " + std::to_string(resume_after) +
                                 " were not clicked");
}

}  // namespace

size_t CheckReport::failures() const {
    size_t n = 0;
    for (const CheckLine& l : lines) n += !l.passed;
    return n;
}

namespace {

// The checks that run none of the module's code. `loadable`: the host's
// loading can go on to run the gauge.
CheckReport check_statically(const std::string& path, bool& walked, bool& loadable, std::vector<uint32_t>& headers) {
    // `walked` turns true once the exports could be read, and false means there is nothing more to
    // say about the file. `loadable` is the stricter answer. All outputs are reset first, so an
    // early return leaves them false and empty.
    CheckReport report;
    walked = false;
    report.file = base_name(path);
    Lines lines(report.lines);
    loadable = false;
    headers.clear();

    uint32_t file_size = 0;
    std::string why;
    switch (path_kind(path)) {
    case PathKind::missing: lines.fail("file", "no such file: " + path); return report;
    case PathKind::directory: lines.fail("file", "is a directory, not a module file: " + path); return report;
    case PathKind::file: break;
    }
    // Comes before the mapping so that a file of the wrong kind gets a message naming the fault in
    // its headers, where the loader would give only an error number.
    if (!looks_like_library(path, file_size, why)) {
        lines.fail("file", why);
        return report;
    }
    // The image, the resources and the record addresses all point into this mapping, which ends
    // with the function. The addresses in `headers` are therefore stale once it returns: callers
    // may use their number and order, but must not read through them.
    const ModuleMapping mapping(path);
    if (!mapping.module() || !mapping.image().valid()) {
        lines.fail("file", "the Windows loader cannot map it as a library (error " + std::to_string(mapping.error()) + ")");
        return report;
    }
    const ModuleImage& image = mapping.image();
    lines.pass("file", "32-bit Windows library, " + std::to_string(file_size) + " bytes, " +
                           std::to_string(image.sections().size()) + " sections");

    std::vector<ModuleExport> exports;
    if (!read_exports(image, exports, why)) {
        lines.fail("exports", why);
        return report;
    }
    const uint32_t linkage = check_export(exports, image, "Linkage", lines);
    const uint32_t imports = check_export(exports, image, "ImportTable", lines);

    // A bad resource entry is reported and skipped; the good ones still count.
    ResourceList resources;
    walk_resources(image, resources);
    for (const std::string& d : resources.defects) lines.fail("resources", d);
    if (resources.more_defects)
        lines.fail("resources", std::to_string(resources.more_defects) + " more defects of the same tree");
    RecordCheck records(image, resources.resources, lines);
    walked = true;
    // Each record is walked only if its export was found, and the gauges only if linkage returned
    // headers. The version resource is checked in any case, as it depends on neither export.
    if (linkage) headers = records.linkage(linkage);
    if (imports) records.import_table(imports);
    for (size_t i = 0; i < headers.size(); ++i) records.gauge(headers[i], i);
    records.version_resource();

    // The run needs what the host's loading relies on: both exports, a sound
    // linkage record and import table, and each gauge's header.
    loadable = linkage && imports && !headers.empty() && records.runnable();
    // RecordCheck reports these two records only as lines, so their failures are looked up by
    // subject. The strings must match the subjects used in linkage() and import_table(), or a
    // broken record would no longer clear the flag.
    for (const CheckLine& l : report.lines)
        if (!l.passed && (l.subject == "linkage record" || l.subject == "import table")) loadable = false;
    return report;
}

}  // namespace

// Returns an empty string if the module may be loaded, else the first failed line as "subject:
// detail". Any failed line refuses the module, not just those that clear `loadable`.
std::string static_refusal(const std::string& path) {
    // Modules that passed, by file identity and version: a module stays
    // loaded while its gauges run, and its records then hold what the host
    // wrote into them, so the same file is not checked again.
    static std::vector<FileIdentity> passed;
    // The identity is taken before the check and stored only after it passed. A module that was
    // refused is not remembered, so it is checked afresh at the next call, and a file whose
    // identity cannot be read is checked each time.
    FileIdentity identity;
    std::string why;
    const bool known = path_kind(path) == PathKind::file && file_identity(path, identity, why);
    if (known)
        for (const FileIdentity& p : passed)
            if (p.same_version(identity)) return {};
    bool walked = false, loadable = false;
    std::vector<uint32_t> headers;
    const CheckReport report = check_statically(path, walked, loadable, headers);
    for (const CheckLine& l : report.lines)
        if (!l.passed) return l.subject + ": " + l.detail;
    if (report.lines.empty()) return "file: not checked";
    if (known) passed.push_back(identity);
    return {};
}

CheckReport check_module(const std::string& path, const CheckOptions& options) {
    bool walked = false, loadable = false;
    std::vector<uint32_t> headers;
    CheckReport report = check_statically(path, walked, loadable, headers);
    if (!walked) return report;  // not a module file, or no readable exports
    // A second writer over the lines already in the report, so the findings of the run follow the
    // static ones. It must not outlive `report`.
    Lines lines(report.lines);
    // The host loads no module the static checks refuse, so neither does the run.
    if (!loadable || report.failures() != 0) {
        lines.fail("run", "not attempted: the host cannot load a module with the defects above");
        return report;
    }
    // Only the position of each header is passed on. The child finds the gauge by that index in
    // the names it reads itself, so the two lists must be in the same order.
    for (size_t i = 0; i < headers.size(); ++i) run_gauge(path, i, options, lines, report.lines);
    return report;
}

// With only_failed the passing lines are left out, but the closing line still counts all of them,
// so the totals are the same in both forms.
void print_report(const CheckReport& report, std::ostream& out, bool only_failed) {
    for (const CheckLine& l : report.lines) {
        if (only_failed && l.passed) continue;
        out << (l.passed ? "PASS " : "FAIL ") << l.subject << (l.detail.empty() ? "" : ": ") << l.detail << "\n";
    }
    const size_t failed = report.failures();
    if (failed)
        out << report.file << ": " << failed << " of " << report.lines.size() << " checks failed\n";
    else
        out << report.file << ": all " << report.lines.size() << " checks passed\n";
}

// The hidden child command must be accepted here as well as the public one; otherwise the program
// started by run_gauge would not reach run_check_command and would never give the hello line.
bool is_check_command(const std::string& word) { return word == "check" || word == kChildCommand; }

// Returns 0 if every module passed, 1 if one or more had failures and 2 for a wrong command line.
// The child command is split off before any option is parsed, because its arguments are
// positional.
int run_check_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (!args.empty() && args[0] == kChildCommand) return run_child(args, out);
    CheckOptions options;
    bool only_failed = false;
    std::vector<std::string> files;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i] == "--only-failed") {
            only_failed = true;
        } else if (args[i] == "--timeout") {
            // A missing value becomes 0, and so does text that strtod cannot read, which lets one
            // range test reject both. The test is written as a negated condition so that NaN, for
            // which each comparison is false, is rejected too. A value of 2.5 becomes 2500 ms, and
            // the upper limit of 3600 gives 3,600,000, well within 32 bits.
            const double seconds = i + 1 < args.size() ? std::strtod(args[++i].c_str(), nullptr) : 0.0;
            if (!(seconds > 0.0 && seconds <= 3600.0)) {
                err << "error: --timeout needs a number of seconds (more than 0, at most 3600)\nusage:\n" << kCheckUsage;
                return 2;
            }
            options.step_timeout_ms = uint32_t(seconds * 1000.0);
        } else if (args[i].compare(0, 2, "--") == 0) {
            err << "error: unknown option '" << args[i] << "'\nusage:\n" << kCheckUsage;
            return 2;
        } else {
            files.push_back(args[i]);
        }
    }
    if (files.empty()) {
        err << "error: check needs a module file\nusage:\n" << kCheckUsage;
        return 2;
    }
    // What the modules print goes to the error stream, so the report on `out` stays free of it.
    options.module_output = &err;
    int status = 0;
    for (const std::string& given : files) {
        // If the search finds nothing, the name is kept as given, and the static stage then
        // reports it as a missing file. A bad name therefore counts as one failed module and the
        // remaining files are still checked.
        const std::string found = find_module_file(given, {default_module_dir()});
        const std::string path = found.empty() ? given : found;
        out << "checking " << path << "\n";
        const CheckReport report = check_module(path, options);
        print_report(report, out, only_failed);
        if (!report.passed()) status = 1;
    }
    return status;
}

}  // namespace panelhost
