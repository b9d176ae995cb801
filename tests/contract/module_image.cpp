/*
 * Loads a built module into the test process, reads its headers and records straight from memory,
 * and gives it a stub service table to call. Addresses travel as uint32_t, so the code needs a
 * 32-bit process. The builders of expected words pair with compare_words, which reports mismatches
 * as text. StubServices is one shared object: bind puts its table into a module, the stubs append
 * each call to its list, and tests read that list afterwards. Bind before running a module routine
 * that uses the services, and reset when earlier calls or values must not carry over.
 */
#include "module_image.h"

#include <windows.h>

#include <cstddef>
#include <cstring>
#include <sstream>

namespace contract {

// A failed load leaves the reason in error_ and no module, a state that the export and import
// readers answer with empty results or 0. LoadLibraryA also runs the module's library entry, and
// loading a file that is already loaded gives the same base, so writes to its data are shared.
ModuleImage::ModuleImage(const std::string& file_name) {
    const std::string path = std::string(GAUGE_MODULE_DIR) + "/" + file_name;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        error_ = path + ": LoadLibrary failed, error " + std::to_string(GetLastError());
        return;
    }
    module_ = module;
    base_ = reinterpret_cast<uint32_t>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base_ + dos->e_lfanew);
    size_ = nt->OptionalHeader.SizeOfImage;
}

ModuleImage::~ModuleImage() {
    if (module_) FreeLibrary(static_cast<HMODULE>(module_));
}

namespace {
// Finds a data directory through the mapped headers: e_lfanew is the offset from the base to the
// NT headers. Directory addresses are relative to the base too, and 0 means the module has no such
// table.
const IMAGE_DATA_DIRECTORY& directory(uint32_t base, int which) {
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.DataDirectory[which];
}
}  // namespace

std::vector<std::string> ModuleImage::export_names() const {
    std::vector<std::string> names;
    if (!module_) return names;
    const IMAGE_DATA_DIRECTORY& dir = directory(base_, IMAGE_DIRECTORY_ENTRY_EXPORT);
    if (!dir.VirtualAddress) return names;
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base_ + dir.VirtualAddress);
    auto name_rvas = reinterpret_cast<const uint32_t*>(base_ + exports->AddressOfNames);
    for (uint32_t i = 0; i < exports->NumberOfNames; ++i) names.push_back(text(base_ + name_rvas[i]));
    // Exports by ordinal only would have no name: count them as nameless.
    for (uint32_t i = exports->NumberOfNames; i < exports->NumberOfFunctions; ++i) names.push_back("");
    return names;
}

// Gives names such as "KERNEL32.DLL!Sleep": the library is put in upper case so that its spelling
// in the file does not matter, while the function name keeps its case. A descriptor with no name
// ends the outer walk and a zero thunk the inner one.
std::set<std::string> ModuleImage::imports() const {
    std::set<std::string> found;
    if (!module_) return found;
    const IMAGE_DATA_DIRECTORY& dir = directory(base_, IMAGE_DIRECTORY_ENTRY_IMPORT);
    if (!dir.VirtualAddress) return found;
    for (auto d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base_ + dir.VirtualAddress); d->Name; ++d) {
        std::string library = text(base_ + d->Name);
        for (char& c : library) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        // The name table, or the address table where a linker left none.
        const uint32_t names = d->OriginalFirstThunk ? d->OriginalFirstThunk : d->FirstThunk;
        for (auto t = reinterpret_cast<const IMAGE_THUNK_DATA32*>(base_ + names); t->u1.AddressOfData; ++t) {
            // The top bit marks an import by ordinal, held in the low 16 bits: 0x80000011 is
            // listed as "#17". Otherwise the thunk is the offset of a hint followed by the name,
            // and the hint is skipped.
            if (IMAGE_SNAP_BY_ORDINAL32(t->u1.Ordinal))
                found.insert(library + "!#" + std::to_string(IMAGE_ORDINAL32(t->u1.Ordinal)));
            else
                found.insert(library + "!" + text(base_ + t->u1.AddressOfData + offsetof(IMAGE_IMPORT_BY_NAME, Name)));
        }
    }
    return found;
}

// Answers 0 both for a name that is not exported and for a module that did not load.
uint32_t ModuleImage::exported(const char* name) const {
    if (!module_) return 0;
    return reinterpret_cast<uint32_t>(GetProcAddress(static_cast<HMODULE>(module_), name));
}

// Checking bytes against size_ first keeps the last subtraction from wrapping. With size 0x5000,
// four bytes at offset 0x4FFE fail because 0x4FFE is above 0x4FFC; at 0x4FFC they just fit.
bool ModuleImage::contains(uint32_t address, uint32_t bytes) const {
    return address >= base_ && bytes <= size_ && address - base_ <= size_ - bytes;
}

std::vector<uint32_t> words(uint32_t address, uint32_t count) {
    const auto* p = reinterpret_cast<const uint32_t*>(address);
    return std::vector<uint32_t>(p, p + count);
}

// Reads at most 256 characters, so an address that holds no terminated string gives a bounded
// result.
std::string text(uint32_t address) {
    const char* p = reinterpret_cast<const char*>(address);
    return std::string(p, strnlen(p, 256));
}

// Copied bytewise because a double inside a record need not lie on an eight-byte boundary.
double real(uint32_t address) {
    double d;
    std::memcpy(&d, reinterpret_cast<const void*>(address), sizeof d);
    return d;
}

// Each row holds two signed words, a double at byte 8 and, from byte 16, a value kept as raw bits
// so that it can be compared exactly. A table that does not fit in the module gives no rows.
std::vector<TableRow> table_rows(const ModuleImage& image, uint32_t table, uint32_t rows) {
    std::vector<TableRow> out;
    if (!image.contains(table, rows * kTableRowBytes)) return out;
    for (uint32_t i = 0; i < rows; ++i) {
        const uint32_t row = table + i * kTableRowBytes;
        TableRow r{static_cast<int32_t>(word(row, 0)), static_cast<int32_t>(word(row, 1)), real(row + 8), 0};
        std::memcpy(&r.degrees_bits, reinterpret_cast<const void*>(row + 16), sizeof r.degrees_bits);
        out.push_back(r);
    }
    return out;
}

// An empty result means that every word matched; otherwise each differing word gets a line.
// kAnyPointer accepts any address inside the module, so a null pointer fails there. The range is
// checked before anything is read, which turns a bad record address into a message.
std::string compare_words(const ModuleImage& image, uint32_t address,
                          const std::vector<uint32_t>& expected) {
    std::ostringstream out;
    if (!image.contains(address, 4 * expected.size())) {
        out << "record at 0x" << std::hex << address << " lies outside the module";
        return out.str();
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t got = word(address, i);
        const bool ok = expected[i] == kAnyPointer ? image.contains(got, 1) : got == expected[i];
        if (!ok) {
            out << "word " << i << ": got 0x" << std::hex << got << ", expected ";
            if (expected[i] == kAnyPointer)
                out << "a pointer into the module";
            else
                out << "0x" << expected[i];
            out << std::dec << "\n";
        }
    }
    return out.str();
}

std::vector<uint32_t> linkage_words(uint32_t header) { return {0x13, kAnyPointer, kAnyPointer, 0, 0, 0, header, 0}; }

// Describes the table before StubServices::bind, which overwrites word 1.
std::vector<uint32_t> import_table_words() { return {0x0F, 0, 0, 0}; }

std::vector<uint32_t> gauge_header_words(uint32_t width_mm) {
    const uint32_t P = kAnyPointer;
    return {610, P, P, P, P, P, P, P, P, P, 0, width_mm,  //
            0,   0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Rows are eleven words long: an opening row of kind 1, one of kind 2 per box with its handler in
// word 9, a closing row of kind 3 and a row starting with 0 that ends the list. Two boxes
// therefore give 55 words.
std::vector<uint32_t> mouse_list_words(uint32_t help_id, const std::vector<ClickBox>& boxes) {
    std::vector<uint32_t> list = {1, 0, 0, 0, 0, kNone, help_id, 0, 0, 0, 0};
    for (const ClickBox& b : boxes)
        list.insert(list.end(), {2, b.x, b.y, b.width, b.height, 5, 0, 0x20000000, 0, kAnyPointer, 0});
    list.insert(list.end(), {3, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0,  //
                             0, 0, 0, 0, 0, kNone, 0, 0, 0, 0, 0});
    return list;
}

// --- Stub panel services -----------------------------------------------------

namespace {

StubServices& stub() { return StubServices::instance(); }

void record(uint32_t entry, std::vector<uint32_t> args) {
    stub().calls.push_back({entry, std::move(args)});
}

// The record's first word selects the value, and its eight bytes go in at byte 12. Values are raw
// bits, and an id the test has not set reads as zero bits, which is 0.0 as a double.
void write_value(uint32_t var) {
    const uint32_t id = word(var, 0);
    const auto found = stub().values.find(id);
    const uint64_t value = found == stub().values.end() ? 0 : found->second;
    std::memcpy(reinterpret_cast<void*>(var + 12), &value, 8);
}

void __stdcall s24(uint32_t root) { record(24, {root}); }
// Fills words 1 and 2 of the image record with the size chosen by the test and points word 15 of
// the root at it. The record belongs to the shared StubServices, so the pointer outlives this
// call.
void __stdcall s25(uint32_t root, uint32_t handle) {
    record(25, {root, handle});
    auto& s = stub();
    s.image_record[1] = static_cast<uint32_t>(s.image_width);
    s.image_record[2] = static_cast<uint32_t>(s.image_height);
    reinterpret_cast<uint32_t*>(root)[15] = reinterpret_cast<uint32_t>(s.image_record);
}
void __stdcall s26(uint32_t root) { record(26, {root}); }
void __stdcall s27(uint32_t root) { record(27, {root}); }
void __stdcall s28(uint32_t root, uint32_t phase) { record(28, {root, phase}); }
void __stdcall s29(uint32_t root) { record(29, {root}); }
void __stdcall s31(uint32_t root) { record(31, {root}); }
void __stdcall s32(uint32_t list, uint32_t header, uint32_t size) { record(32, {list, header, size}); }
void __stdcall s33(uint32_t list, uint32_t header) { record(33, {list, header}); }
void __stdcall s34(uint32_t list, uint32_t header) { record(34, {list, header}); }
uint32_t __stdcall s35(uint32_t window) {
    record(35, {window});
    return stub().window_toggle_result;
}
void __stdcall s36(uint32_t event, uint32_t value) { record(36, {event, value}); }
void __stdcall s38(uint32_t var) {
    record(38, {var});
    write_value(var);
}
void __stdcall s40(uint32_t var) {
    record(40, {var});
    write_value(var);
}

// Entries a gauge must never call: recorded with no arguments (the caller's
// arguments cannot be known), so a test sees the entry number.
template <uint32_t N>
void __stdcall unused() {
    record(N, {});
}

// One word per service entry, 0 to 40, outside StubServices so that reset leaves the table filled.
uint32_t g_table[41];

template <uint32_t... N>
void fill_unused(std::integer_sequence<uint32_t, N...>) {
    ((g_table[N] = reinterpret_cast<uint32_t>(&unused<N>)), ...);
}

}  // namespace

StubServices& StubServices::instance() {
    static StubServices services;
    return services;
}

// Assigns in place, so references from instance() stay valid. Recorded calls and test settings
// return to their defaults, but a module already bound keeps its table.
void StubServices::reset() { *this = StubServices(); }

uint32_t StubServices::table_address() const {
    static const bool filled = [] {
        // This must come first, as it writes all 41 entries; the lines below then replace those
        // that have a stub of their own.
        fill_unused(std::make_integer_sequence<uint32_t, 41>());
        g_table[24] = reinterpret_cast<uint32_t>(&s24);
        g_table[25] = reinterpret_cast<uint32_t>(&s25);
        g_table[26] = reinterpret_cast<uint32_t>(&s26);
        g_table[27] = reinterpret_cast<uint32_t>(&s27);
        g_table[28] = reinterpret_cast<uint32_t>(&s28);
        g_table[29] = reinterpret_cast<uint32_t>(&s29);
        g_table[31] = reinterpret_cast<uint32_t>(&s31);
        g_table[32] = reinterpret_cast<uint32_t>(&s32);
        g_table[33] = reinterpret_cast<uint32_t>(&s33);
        g_table[34] = reinterpret_cast<uint32_t>(&s34);
        g_table[35] = reinterpret_cast<uint32_t>(&s35);
        g_table[36] = reinterpret_cast<uint32_t>(&s36);
        g_table[38] = reinterpret_cast<uint32_t>(&s38);
        g_table[40] = reinterpret_cast<uint32_t>(&s40);
        return true;
    }();
    (void)filled;
    return reinterpret_cast<uint32_t>(g_table);
}

// The image must be loaded and export ImportTable, whose word 1 receives the table's address.
void StubServices::bind(const ModuleImage& image) const {
    const uint32_t import_table = image.exported("ImportTable");
    reinterpret_cast<uint32_t*>(import_table)[1] = table_address();
}

std::string describe(const std::vector<Call>& calls) {
    std::ostringstream out;
    for (const Call& c : calls) {
        out << "  entry " << c.entry << "(";
        for (size_t i = 0; i < c.args.size(); ++i) out << (i ? ", " : "") << "0x" << std::hex << c.args[i] << std::dec;
        out << ")\n";
    }
    return out.str();
}

// These wrappers call by bare address as __stdcall, where the callee removes its arguments from
// the stack. The wrapper chosen must match the routine's real parameters, or the stack is left
// unbalanced.
void call_routine(uint32_t fn) { reinterpret_cast<void(__stdcall*)()>(fn)(); }
void call_routine(uint32_t fn, uint32_t arg) { reinterpret_cast<void(__stdcall*)(uint32_t)>(fn)(arg); }
double call_value_callback(uint32_t fn, uint32_t var) {
    return reinterpret_cast<double(__stdcall*)(uint32_t)>(fn)(var);
}
double call_string_callback(uint32_t fn, double value) {
    return reinterpret_cast<double(__stdcall*)(double)>(fn)(value);
}
int32_t call_mouse_handler(uint32_t fn, uint32_t point, uint32_t flags) {
    return reinterpret_cast<int32_t(__stdcall*)(uint32_t, uint32_t)>(fn)(point, flags);
}

uint32_t gauge_header(const ModuleImage& image) {
    const uint32_t linkage = image.exported("Linkage");
    return linkage ? word(linkage, 6) : 0;
}

// Handlers come in list order from rows of kind 2, up to the row that starts with 0. A list
// address of 0 gives an empty result, so the answer of install_and_capture_mouse_list can be
// passed straight in.
std::vector<uint32_t> mouse_handlers(uint32_t list) {
    std::vector<uint32_t> handlers;
    // At most a few hundred rows: a list that never ends is not walked for ever.
    for (uint32_t row = list, n = 0; list && word(row, 0) != 0 && n < 256; row += 4 * kMouseRowWords, ++n)
        if (word(row, 0) == 2) handlers.push_back(word(row, kMouseRowHandler));
    return handlers;
}

// Runs the module's install routine and returns the list passed to entry 32, or 0 if that entry
// was not called. The size is set beforehand because entry 25 copies it during the install.
uint32_t install_and_capture_mouse_list(const ModuleImage& image, int32_t width, int32_t height) {
    StubServices& s = StubServices::instance();
    s.bind(image);
    s.image_width = width;
    s.image_height = height;
    // Starting the search here skips calls recorded earlier, such as another module's install.
    const size_t first = s.calls.size();
    call_routine(word(gauge_header(image), kHeaderInstall), image.base());
    for (size_t i = first; i < s.calls.size(); ++i)
        if (s.calls[i].entry == 32) return s.calls[i].args[0];
    return 0;
}

}  // namespace contract
