// Reading a built gauge module back as the panel system sees it: raw 32-bit
// words reached through its two exports, with no help from the project's own
// record definitions. A stub service table records the calls a module makes,
// so routines and handlers can be driven word by word.
//
// Deliberately independent of frame/: if a record definition drifts, these
// readers and the literal tables in the tests disagree with it.
#pragma once

#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace contract {

// A loaded module, addressed by raw words.
class ModuleImage {
public:
    explicit ModuleImage(const std::string& file_name);  // in the modules folder
    ~ModuleImage();
    ModuleImage(const ModuleImage&) = delete;
    ModuleImage& operator=(const ModuleImage&) = delete;

    bool loaded() const { return module_ != nullptr; }
    const std::string& error() const { return error_; }

    // Address of an export, 0 if absent.
    uint32_t exported(const char* name) const;
    // Does [address, address + bytes) lie inside the mapped image?
    bool contains(uint32_t address, uint32_t bytes = 4) const;

    uint32_t base() const { return base_; }

    // Names in the export directory, in table order.
    std::vector<std::string> export_names() const;
    // Every function the import directory names, as "LIBRARY.DLL!name"
    // (the library upper-cased; "LIBRARY.DLL!#n" for one by ordinal).
    std::set<std::string> imports() const;
    // The library handle, for resource look-ups.
    void* handle() const { return module_; }

private:
    void* module_ = nullptr;
    uint32_t base_ = 0;
    uint32_t size_ = 0;
    std::string error_;
};

inline uint32_t word(uint32_t address, uint32_t index) {
    return reinterpret_cast<const uint32_t*>(address)[index];
}
std::vector<uint32_t> words(uint32_t address, uint32_t count);
std::string text(uint32_t address);  // zero-terminated, at most 256 bytes
double real(uint32_t address);       // 8 bytes, unaligned-safe

// Words of a record in the order of the tables, for expectations; a marker
// value stands for "a pointer: checked separately".
constexpr uint32_t kAnyPointer = 0xA5A5A5A5u;
// Compares `count` words at `address` with `expected`, where kAnyPointer
// means "non-zero and inside the module". Returns a description of every
// mismatch, empty when all match.
std::string compare_words(const ModuleImage& image, uint32_t address,
                          const std::vector<uint32_t>& expected);
// A cursor or a bitmap of -1: none.
constexpr uint32_t kNone = 0xFFFFFFFFu;

// Expected words of the records every one-gauge module has in the same shape.
// The linkage record naming `header` (kAnyPointer: some gauge header).
std::vector<uint32_t> linkage_words(uint32_t header);
// The import table as the module ships it: the services entry, no table yet.
std::vector<uint32_t> import_table_words();
// The gauge header of a gauge `width_mm` wide: version, name and the nine
// pointers, no flags, then ten zero host words.
std::vector<uint32_t> gauge_header_words(uint32_t width_mm);
// A mouse list: the parent row with the gauge's help identifier, one row per
// click box (hand cursor, left single click, a handler of its own), the end
// of the parent, the end.
struct ClickBox {
    uint32_t x, y, width, height;
};
std::vector<uint32_t> mouse_list_words(uint32_t help_id, const std::vector<ClickBox>& boxes);

// --- Stub panel services -----------------------------------------------------

struct Call {
    uint32_t entry;               // service table entry number
    std::vector<uint32_t> args;   // as 32-bit words, in argument order
    bool operator==(const Call&) const = default;
};

// One recorder for the stub table: modules under test all point at it.
struct StubServices {
    std::vector<Call> calls;
    // lookup_var and initialize_var write these 8-byte values, by identifier.
    std::map<uint32_t, uint64_t> values;
    uint32_t window_toggle_result = 0;
    // Size of the image element_list_install hangs on the root element.
    int32_t image_width = 0, image_height = 0;
    // The image record: a word, then width and height.
    uint32_t image_record[3] = {0, 0, 0};

    static StubServices& instance();
    void reset();
    uint32_t table_address() const;  // the 41-entry table
    // Writes the table into a module's ImportTable entry.
    void bind(const ModuleImage& image) const;
};

std::string describe(const std::vector<Call>& calls);

// Calls through raw addresses, in the host's calling convention.
void call_routine(uint32_t fn);
void call_routine(uint32_t fn, uint32_t arg);
double call_value_callback(uint32_t fn, uint32_t module_var);
double call_string_callback(uint32_t fn, double value);
int32_t call_mouse_handler(uint32_t fn, uint32_t point, uint32_t flags);

// Header word numbers (0-based) the tests walk by.
enum : uint32_t {
    kHeaderElementList = 2,
    kHeaderQuery = 3,
    kHeaderInstall = 4,
    kHeaderInitialize = 5,
    kHeaderUpdate = 6,
    kHeaderGenerate = 7,
    kHeaderDraw = 8,
    kHeaderKill = 9,
};

// Word numbers (and byte offsets, where named so) inside the element,
// variable and mouse records, for tests that reach into a loaded module.
enum : uint32_t {
    kElementHeaderWords = 20,
    kElementChildren = 10,              // element header word: the child list
    kElementFailures = 11,              // ... and the failure list
    kNeedleWords = 56,
    kNeedleTable = 28,                  // needle word: the nonlinearity table
    kSourceVar = 15 * 4,                // icon and needle: bytes to the source variable
    kStringSecondSource = 15 * 4 + 28,  // string element: bytes to the second source
    kStringCallback = 45,               // string element words
    kStringText = 46,
    kValueCallback = 22,                // icon and needle word
    kVarValue = 12,                     // variable: bytes to the 8-byte value field
    kVarPrevious = 20,                  // ... and to the host's previous value
    kVarBytes = 28,
    kMouseRowWords = 11,
    kMouseRowHandler = 9,               // child row word
};

// A row of a needle's nonlinearity table, as the module has it.
struct TableRow {
    int32_t x, y;
    double value;
    uint64_t degrees_bits;  // the degrees field, as its 8 bytes
};
constexpr uint32_t kTableRowBytes = 24;
// `rows` rows of the table at `table`; empty if they lie outside the module.
std::vector<TableRow> table_rows(const ModuleImage& image, uint32_t table, uint32_t rows);

// The gauge header a one-gauge module's linkage record names.
uint32_t gauge_header(const ModuleImage& image);
// The root element a gauge header's element list names first.
inline uint32_t root_element(uint32_t header) { return word(word(header, kHeaderElementList), 0); }
// Child `i` of a gauge's root element.
inline uint32_t child_element(uint32_t header, uint32_t i) {
    return word(word(root_element(header), kElementChildren), i);
}
// The handlers of a mouse list's child rows, in row order.
std::vector<uint32_t> mouse_handlers(uint32_t list);
// Installs the gauge against the stub and returns the mouse list it handed
// to mouse_list_install (0 if none).
uint32_t install_and_capture_mouse_list(const ModuleImage& image, int32_t width, int32_t height);

}  // namespace contract
