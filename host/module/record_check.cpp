#include "record_check.h"

#include <windows.h>

#include <cmath>
#include <cstring>
#include <set>

#include "bitmap.h"
#include "gauge_records.h"
#include "module_directories.h"
#include "module_files.h"
#include "module_image.h"
#include "module_limits.h"
#include "text.h"

namespace panelhost {

namespace {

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

template <class T>
uint32_t addr(T* pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}


// The PE headers as the file holds them, read before the loader sees it.
bool looks_like_library(const std::string& path, uint32_t& file_size, std::string& why) {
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
    IMAGE_DOS_HEADER dos;
    std::memcpy(&dos, head, sizeof dos);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE) {
        why = "is not a Windows library: no MZ header";
        return false;
    }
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
    for (const ModuleImage::Section& s : image.sections())
        if (address >= s.start && address - s.start < s.size) return s.name;
    return "no section";
}

// --- Exports -------------------------------------------------------------------------

// The export named exactly `name`; a failure naming any decorated look-alike.
uint32_t check_export(const std::vector<ModuleExport>& exports, const ModuleImage& image, const char* name,
                      CheckLines& lines) {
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
    RecordCheck(const ModuleImage& image, const std::vector<ModuleResource>& resources, CheckLines& lines)
        : image_(image), resources_(resources), lines_(lines) {}

    // Returns the gauge headers the linkage record lists (empty if it is
    // broken).
    std::vector<uint32_t> linkage(uint32_t address) {
        std::vector<std::string> defects;
        ModuleLinkage record;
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
        if (!image_.writable(address + offsetof(ImportEntry, table), 4))
            defects.push_back("first entry's pointer is not writable: the host cannot fill in its service table");
        if (record.end.id != 0 || record.end.table)
            defects.push_back("second entry is (" + hex(record.end.id) + ", " + hex(addr(record.end.table)) +
                              "), expected (0, null) to end the table");
        lines_.record("import table", defects, "(0x0F, null) then (0, null)");
    }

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
        if (!image_.pointer_list(addr(header.elements), kMaxElementList, elements, why)) {
            defects.push_back("element list: " + why);
            // The host uses the first entry, the root, alone: check its tree.
            elements.resize(elements.empty() ? 0 : 1);
        } else if (elements.empty()) {
            defects.push_back("element list is empty: it has no root element");
        }
        // What the host's loading refuses.
        runnable_ = runnable_ && header.version == kGaugeHeaderVersion && name && !elements.empty();
        for (int i = 0; i < 7; ++i) runnable_ = runnable_ && image_.executable(addr(routines[i]));
        lines_.record(subject, defects,
                      (name ? "\"" + *name + "\"" : std::string("?")) + ", version 610, " +
                          std::to_string(header.width_mm) + " mm wide, seven routines in module code, " +
                          std::to_string(elements.size()) + " element list entr" +
                          (elements.size() == 1 ? "y" : "ies") + ", host fields 0");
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
        if (!bytes.empty()) std::memcpy(bytes.data(), reinterpret_cast<const void*>(found->address), bytes.size());
        Bitmap decoded;
        std::string why;
        if (!decode_dib(bytes.data(), uint32_t(bytes.size()), decoded, why)) {
            defects.push_back(what + " has the wrong format: " + why +
                              "; the host draws uncompressed 8-bit bitmaps with a 256-colour palette");
            return;
        }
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
        if (depth > kMaxDepth) {
            lines_.fail(label_ + " element tree", "element at " + where + " lies deeper than " +
                                                      std::to_string(kMaxDepth) + " levels");
            return;
        }
        const size_t index = count_++;
        const std::string subject = "element " + std::to_string(index);
        ElementHeader header;
        if (!image_.read(address, header)) {
            lines_.fail(subject, "listed in " + listed_in + " at " + where + ", which is not readable module data");
            return;
        }
        const uint32_t size = element_size(header.kind);
        if (!size) {
            lines_.fail(subject, "at " + where + " has unknown kind " + std::to_string(header.kind) +
                                     " (kinds are 0 static image, 1 needle, 2 string, 4 icon)");
            return;
        }
        const std::string named = subject + " (" + kind_name(header.kind) + ")";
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
        if (index == 0 && header.kind != kElementStaticImage)
            defects.push_back("the root element is a " + std::string(kind_name(header.kind)) +
                              " element: the root must be a static image, whose loaded size install hands on");
        failures(defects, summary, header);
        std::vector<std::string> bitmaps;
        // A copy of the whole record: its bytes were found writable above.
        std::vector<uint8_t> record(size);
        std::memcpy(record.data(), reinterpret_cast<const void*>(address), size);
        const uint8_t* raw = record.data();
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
            if (e.picture_count == 0 || e.picture_count > kMaxPictures) {
                defects.push_back("picture count is " + std::to_string(e.picture_count) + ", expected 1 to " +
                                  std::to_string(kMaxPictures));
                break;
            }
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
            if (!std::memchr(e.font_face, 0, sizeof e.font_face))
                defects.push_back("font face name does not end within its 32 bytes");
            summary.push_back(std::to_string(e.char_count) + " characters");
            break;
        }
        }
        std::vector<uint32_t> children;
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

        ancestors.push_back(address);
        for (uint32_t child : children)
            element(child, subject + "'s child list", depth + 1, ancestors);
    }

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
            if (i == kMaxFailureRecords) {
                defects.push_back("failure list has no key-0 end within " + std::to_string(kMaxFailureRecords) +
                                  " records");
                return;
            }
        }
    }

    void table(std::vector<std::string>& defects, std::vector<std::string>& summary, const NeedleElement& e) {
        if (e.table_rows == 0 || e.table_rows > kMaxTableRows) {
            defects.push_back("nonlinearity table has " + std::to_string(e.table_rows) + " rows, expected 1 to " +
                              std::to_string(kMaxTableRows));
            return;
        }
        const uint32_t bytes = e.table_rows * uint32_t(sizeof(NonlinearityRow));
        if (!image_.readable(addr(e.table), bytes)) {
            defects.push_back("nonlinearity table pointer " + image_.describe(addr(e.table)) + " (" +
                              std::to_string(e.table_rows) + " rows of 24 bytes) is not readable module data");
            return;
        }
        std::vector<NonlinearityRow> rows(e.table_rows);
        std::memcpy(rows.data(), reinterpret_cast<const void*>(addr(e.table)), bytes);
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
    CheckLines& lines_;
    uint32_t header_ = 0;
    std::string label_;
    std::set<uint32_t> seen_;
    size_t count_ = 0;
    bool runnable_ = true;
};

}  // namespace

size_t CheckReport::failures() const {
    size_t n = 0;
    for (const CheckLine& l : lines) n += !l.passed;
    return n;
}

// The checks that run none of the module's code. `loadable`: the host's
// loading can go on to run the gauge.
StaticCheck check_statically(const std::string& path) {
    StaticCheck result;
    CheckReport& report = result.report;
    bool& walked = result.walked;
    bool& loadable = result.loadable;
    std::vector<uint32_t>& headers = result.headers;
    report.file = base_name(path);
    CheckLines lines(report.lines);
    loadable = false;
    headers.clear();

    uint32_t file_size = 0;
    std::string why;
    switch (path_kind(path)) {
    case PathKind::missing: lines.fail("file", "no such file: " + path); return result;
    case PathKind::directory: lines.fail("file", "is a directory, not a module file: " + path); return result;
    case PathKind::file: break;
    }
    if (!looks_like_library(path, file_size, why)) {
        lines.fail("file", why);
        return result;
    }
    const ModuleMapping mapping(path);
    if (!mapping.module() || !mapping.image().valid()) {
        lines.fail("file", "the Windows loader cannot map it as a library (error " + std::to_string(mapping.error()) + ")");
        return result;
    }
    const ModuleImage& image = mapping.image();
    lines.pass("file", "32-bit Windows library, " + std::to_string(file_size) + " bytes, " +
                           std::to_string(image.sections().size()) + " sections");

    std::vector<ModuleExport> exports;
    if (!read_exports(image, exports, why)) {
        lines.fail("exports", why);
        return result;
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
    if (linkage) headers = records.linkage(linkage);
    if (imports) records.import_table(imports);
    for (size_t i = 0; i < headers.size(); ++i) records.gauge(headers[i], i);
    records.version_resource();

    // The run needs what the host's loading relies on: both exports, a sound
    // linkage record and import table, and each gauge's header.
    loadable = linkage && imports && !headers.empty() && records.runnable();
    for (const CheckLine& l : report.lines)
        if (!l.passed && (l.subject == "linkage record" || l.subject == "import table")) loadable = false;
    return result;
}

std::string static_refusal(const std::string& path) {
    // Modules that passed, by file identity and version: a module stays
    // loaded while its gauges run, and its records then hold what the host
    // wrote into them, so the same file is not checked again.
    static std::vector<FileIdentity> passed;
    FileIdentity identity;
    std::string why;
    const bool known = path_kind(path) == PathKind::file && file_identity(path, identity, why);
    if (known)
        for (const FileIdentity& p : passed)
            if (p.same_version(identity)) return {};
    const CheckReport report = check_statically(path).report;
    for (const CheckLine& l : report.lines)
        if (!l.passed) return l.subject + ": " + l.detail;
    if (report.lines.empty()) return "file: not checked";
    if (known) passed.push_back(identity);
    return {};
}

}  // namespace panelhost
