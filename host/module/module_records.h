// The one reader of a module's gauge records: the linkage record, the
// import table, each gauge header and its name, the element tree with each
// element's failure records, pictures, nonlinearity rows and text sizes.
// It reads a ModuleImage (one laid out from the file's bytes, or a loaded
// module) with every read bounded against the image and every list walked
// with ModuleLimits. It hands back typed views with copies of the records,
// and what stops it or what lies beyond a limit as defects: where it was
// found and what is wrong, as two texts, never joined.
//
// The reader judges only what it needs to read on. The rules of the records'
// content (identifiers, reserved and host fields, bitmaps) are the
// checker's; the loader adds its own few.
#pragma once

#include <stdint.h>

#include <optional>
#include <string>
#include <vector>

#include "gauge_records.h"
#include "module_image.h"

namespace panelhost {

// --- Element kinds -----------------------------------------------------------------

struct ElementKindInfo {
    uint32_t kind;         // ElementKind
    uint32_t record_size;  // bytes, header included
    const char* name;      // "static image", "needle", "string", "icon"
};
// The kinds the panel system knows, in kind order.
extern const ElementKindInfo kElementKinds[4];
// Null for a kind the panel system does not know.
const ElementKindInfo* find_element_kind(uint32_t kind);
// The kind's name, or "unknown kind".
const char* element_kind_name(uint32_t kind);

// --- Defects -----------------------------------------------------------------------

// Which part of a record a defect is in, so that a report can put it in
// its place among its own findings.
enum class RecordPart {
    record,    // the record itself: unreadable, unknown kind, not writable
    name,      // a gauge's name
    list,      // a list of pointers: gauge headers, element list, child list
    tree,      // the element tree: an element listed twice, too many, too deep
    failures,  // an element's failure-record list
    pictures,  // an icon's picture count
    table,     // a needle's nonlinearity table
    chars,     // a string element's number of characters
    box,       // a string element's text box
};

struct RecordDefect {
    std::string where;  // "linkage record", "gauge header 1", "element 2 (needle)", ...
    std::string what;   // "nonlinearity table has 0 rows, expected 1 to 256"
    RecordPart part = RecordPart::record;
};

// --- Views ---------------------------------------------------------------------------

struct LinkageView {
    uint32_t address = 0;
    uint32_t module_id = 0;
    uint32_t init = 0, deinit = 0;
    uint32_t reserved[3] = {};
    std::vector<uint32_t> headers;      // the gauge headers listed, before the null
    std::vector<RecordDefect> defects;  // of the header list
};
// Null with a defect when the record's fixed words are not readable.
std::optional<LinkageView> read_linkage(const ModuleImage& image, uint32_t address,
                                        std::vector<RecordDefect>& defects);

struct ImportTableView {
    uint32_t address = 0;
    ImportTableRecord record{};
    bool pointer_writable = false;  // the host can fill in the first entry's pointer
};
std::optional<ImportTableView> read_import_table(const ModuleImage& image, uint32_t address,
                                                 std::vector<RecordDefect>& defects);

struct GaugeView {
    uint32_t address = 0;
    size_t index = 0;  // in the linkage record, from 0
    GaugeHeader header{};
    std::optional<std::string> name;  // null: not a name (read_name)
    uint32_t routines[7] = {};        // query, install, initialize, update, generate, draw, kill
    // The element list's entries, roots first; a broken list keeps its
    // first entry, the one the routines hand the host.
    std::vector<uint32_t> element_list;
    std::vector<RecordDefect> defects;  // name and list
    // "gauge \"name\"", or "gauge header N" without a name.
    std::string label() const;
};
extern const char* const kRoutineNames[7];
// A gauge's name at `address`: printable ASCII of at most ModuleLimits::kName
// characters whose zero byte lies inside the section it starts in. Null
// with `why` naming the first byte that is not.
std::optional<std::string> read_name(const ModuleImage& image, uint32_t address, std::string& why);
std::optional<GaugeView> read_gauge(const ModuleImage& image, uint32_t address, size_t index,
                                    std::vector<RecordDefect>& defects);

struct ElementView {
    uint32_t address = 0;
    uint32_t parent = 0;  // 0 for a root
    size_t index = 0;     // depth-first position, from 0
    uint32_t depth = 0;   // a root is 0
    const ElementKindInfo* kind = nullptr;
    std::vector<uint8_t> record;  // a copy of the whole record

    bool has_failure_list = false;
    std::vector<FailureRecord> failures;  // the key-0 end not included
    std::vector<int32_t> pictures;        // bitmap resources an icon shows, in picture order
    std::vector<NonlinearityRow> table;   // a needle's rows, when readable
    std::vector<uint32_t> children;       // the child list's entries
    std::vector<RecordDefect> defects;    // failures, pictures, table, chars, box, list

    const ElementHeader& header() const { return *reinterpret_cast<const ElementHeader*>(record.data()); }
    template <class T>
    const T& as() const { return *reinterpret_cast<const T*>(record.data()); }
    std::string name() const;  // "element 2 (needle)"
};

// The element tree below `roots`, depth first in list order. An element
// that cannot be read (outside the module, unknown kind, not writable,
// listed twice, beyond the limits) has no view: a tree defect stands in
// its place, `position` views into the walk, and nothing below it is read.
struct TreeDefect {
    size_t position = 0;  // the number of views before it
    RecordDefect defect;
};
struct ElementTree {
    std::vector<ElementView> elements;
    std::vector<TreeDefect> defects;
};
// `label`: the gauge's label, for the tree's defects.
ElementTree read_element_tree(const ModuleImage& image, const std::vector<uint32_t>& roots,
                              const std::string& label);

// The gauges the Linkage export lists, by name. False with the first
// defect. Runs no module code.
bool read_gauge_names(const ModuleImage& image, std::vector<std::string>& names, RecordDefect& defect);

}  // namespace panelhost
