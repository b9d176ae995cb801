/*
 * Copies a module's gauge records out of a ModuleImage into views and describes what is wrong with
 * them. read_gauge_names() goes from the Linkage export through read_linkage() to read_gauge() for
 * each header; read_element_tree() walks the elements below the root addresses it is given. A
 * linkage, import or gauge record that cannot be read yields no view and adds a defect to the
 * caller's list, while a fault in something a readable record points at goes into the view's own
 * defects, so the rest stays usable. Pointers in the copied records are still module addresses and
 * have to be read through the image.
 */
#include "module_records.h"

#include <cstring>
#include <set>

#include "module_directories.h"
#include "module_limits.h"

namespace panelhost {

// The row's size decides how many bytes of an element must be writable and are copied, and
// find_element_kind() searches the rows by kind, since kind values are not row numbers (icon is
// 4). A new kind needs a row here, and a case in contents() if the host reads more than its
// header.
const ElementKindInfo kElementKinds[4] = {
    {kElementStaticImage, sizeof(StaticImageElement), "static image"},
    {kElementNeedle, sizeof(NeedleElement), "needle"},
    {kElementString, sizeof(StringElement), "string"},
    {kElementIcon, sizeof(IconElement), "icon"},
};

const ElementKindInfo* find_element_kind(uint32_t kind) {
    for (const ElementKindInfo& k : kElementKinds)
        if (k.kind == kind) return &k;
    return nullptr;
}

const char* element_kind_name(uint32_t kind) {
    const ElementKindInfo* k = find_element_kind(kind);
    return k ? k->name : "unknown kind";
}

const char* const kRoutineNames[7] = {"query", "install", "initialize", "update", "generate", "draw", "kill"};

namespace {

// Makes a plain number of a pointer field from a copied record. Code here hands that number to
// ModuleImage instead of following the pointer, because the module may have put anything in it.
template <class T>
uint32_t addr(const T* pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}

// "kinds are 0 static image, 1 needle, 2 string, 4 icon", from the table.
std::string known_kinds() {
    std::string text;
    for (const ElementKindInfo& k : kElementKinds)
        text += (text.empty() ? "" : ", ") + std::to_string(k.kind) + " " + k.name;
    return "kinds are " + text;
}

}  // namespace

std::optional<LinkageView> read_linkage(const ModuleImage& image, uint32_t address,
                                        std::vector<RecordDefect>& defects) {
    // The gauge pointers form an array of unknown length at the record's end, so only the bytes
    // before it are checked and copied. record.gauges stays unset and is not read.
    const uint32_t fixed = offsetof(ModuleLinkage, gauges);
    ModuleLinkage record;
    if (!image.readable(address, fixed)) {
        defects.push_back({"linkage record", "at " + image.describe(address) + " is not readable module data"});
        return std::nullopt;
    }
    image.copy(address, &record, fixed);
    LinkageView view;
    view.address = address;
    view.module_id = record.module_id;
    view.init = addr(reinterpret_cast<const void*>(record.init));
    view.deinit = addr(reinterpret_cast<const void*>(record.deinit));
    for (int i = 0; i < 3; ++i) view.reserved[i] = record.reserved[i];
    std::string why;
    // The list begins inside the record itself, at address + fixed, and not behind a pointer as a
    // gauge's element list does.
    if (!image.pointer_list(address + fixed, ModuleLimits::kGauges, view.headers, why)) {
        view.defects.push_back({"linkage record", "gauge header list: " + why, RecordPart::list});
        // pointer_list() leaves the entries it read before failing; dropping them keeps a broken
        // list from yielding some of its gauges.
        view.headers.clear();
    } else if (view.headers.empty()) {
        view.defects.push_back(
            {"linkage record", "lists no gauge header (the first pointer is null)", RecordPart::list});
    }
    return view;
}

std::optional<ImportTableView> read_import_table(const ModuleImage& image, uint32_t address,
                                                 std::vector<RecordDefect>& defects) {
    ImportTableView view;
    view.address = address;
    if (!image.read(address, view.record)) {
        defects.push_back(
            {"import table", "at " + image.describe(address) + " is not readable module data (16 bytes)"});
        return std::nullopt;
    }
    // Only the four bytes of the `table` field are tested. A field that cannot be written is noted
    // for the caller and is no defect here.
    view.pointer_writable = image.writable(address + offsetof(ImportEntry, table), 4);
    return view;
}

namespace {

// What a byte that cannot be in a gauge's name is.
const char* unprintable(uint8_t byte) {
    // Line breaks are also below 0x20, so they must be tested before the control bytes to get
    // their own wording.
    if (byte == '\n' || byte == '\r') return "a line break";
    if (byte < 0x20 || byte == 0x7F) return "a control byte";
    return "not printable ASCII";
}

// High half first: byte 10 gives digits[0] and digits[10], "0x0A".
std::string byte_hex(uint8_t byte) {
    static const char digits[] = "0123456789ABCDEF";
    return std::string("0x") + digits[byte >> 4] + digits[byte & 15];
}

}  // namespace

// A gauge's name as the host takes it: printable ASCII (0x20 to 0x7E), at
// most ModuleLimits::kName characters, its zero byte inside the section it
// starts in. Reports, panel layouts and the run's status block carry it as
// it is, so a byte past its section, a line break or a control byte never
// reaches them; `why` names the first byte that is wrong.
std::optional<std::string> read_name(const ModuleImage& image, uint32_t address, std::string& why) {
    // Being inside the image is not enough: an address in the headers belongs to no section and is
    // refused. If sections overlap, the first in the table counts.
    const ModuleImage::Section* section = nullptr;
    if (image.contains(address))
        for (const ModuleImage::Section& s : image.sections())
            if (!section && address >= s.start && address - s.start < s.size) section = &s;
    if (!section) {
        why = "name pointer " + image.describe(address) + " does not point into a section of the module";
        return std::nullopt;
    }
    // For a section at 0x10003000 of 0x200 bytes, a name at 0x100031F0 has 16 bytes of room,
    // numbered 0 to 15.
    const uint32_t room = section->start + section->size - address;  // bytes to the section's end
    std::string name;
    for (uint32_t i = 0;; ++i) {
        // Said only of the byte that is wrong.
        const auto at = [&] { return "name at " + image.describe(address) + ": byte " + std::to_string(i); };
        uint8_t byte = 0;
        // Tested before the read, since bytes past the section's size can still be readable, as
        // padding or as the next section.
        if (i == room) {
            why = at() + " lies past the end of its section " + section->name + ": it has no zero byte inside it";
            return std::nullopt;
        }
        if (!image.read(address + i, byte)) {
            why = at() + " is not readable module data";
            return std::nullopt;
        }
        if (byte == 0) return name;
        // Tested after the zero byte, so 95 characters with the zero at byte 95 pass, and any
        // other value there is refused. An empty name is returned as an empty string, not as a
        // failure.
        if (i == ModuleLimits::kName) {
            why = at() + " is " + byte_hex(byte) + ", past the " + std::to_string(ModuleLimits::kName) +
                  " characters a name may have";
            return std::nullopt;
        }
        if (byte < 0x20 || byte > 0x7E) {
            why = at() + " is " + byte_hex(byte) + ", " + unprintable(byte) +
                  ": a gauge name is printable text";
            return std::nullopt;
        }
        name.push_back(char(byte));
    }
}

// A missing or empty name falls back to the position counted from 1, so index 0 reads "gauge
// header 1".
std::string GaugeView::label() const {
    return name && !name->empty() ? "gauge \"" + *name + "\"" : "gauge header " + std::to_string(index + 1);
}

std::optional<GaugeView> read_gauge(const ModuleImage& image, uint32_t address, size_t index,
                                    std::vector<RecordDefect>& defects) {
    const std::string where = "gauge header " + std::to_string(index + 1);
    GaugeView view;
    view.address = address;
    view.index = index;
    if (!image.read(address, view.header)) {
        defects.push_back({where, "at " + image.describe(address) + " is not readable module data (88 bytes)"});
        return std::nullopt;
    }
    std::string why;
    view.name = read_name(image, addr(view.header.name), why);
    if (!view.name) view.defects.push_back({where, why, RecordPart::name});
    // Takes the block of routine pointers as an array of addresses. The number of bytes comes from
    // view.routines, so the two layouts must stay in step.
    std::memcpy(view.routines, &view.header.routines, sizeof view.routines);
    why.clear();
    // On failure the entries before the bad one are still in the list: if entry 2 cannot be read,
    // entries 0 and 1 are there and the list is cut to entry 0. If entry 0 itself fails, nothing
    // is left.
    if (!image.pointer_list(addr(view.header.elements), ModuleLimits::kElementList, view.element_list, why)) {
        view.defects.push_back({where, "element list: " + why, RecordPart::list});
        // The host uses the first entry, the root, alone.
        view.element_list.resize(view.element_list.empty() ? 0 : 1);
    } else if (view.element_list.empty()) {
        view.defects.push_back({where, "element list is empty: it has no root element", RecordPart::list});
    }
    return view;
}

std::string ElementView::name() const {
    return "element " + std::to_string(index) + " (" + kind->name + ")";
}

namespace {

// The depth-first walk of one gauge's element tree.
class TreeReader {
public:
    // The label and the tree are held by reference and must outlive the reader. One reader serves
    // all roots of a gauge, so numbering, the element limit and the addresses already met carry
    // over from root to root.
    TreeReader(const ModuleImage& image, const std::string& label, ElementTree& out)
        : image_(image), label_(label), out_(out) {}

    // `listed_in`: the list the element is in, the element list (parent 0)
    // or a child list of element `parent_index`. `ancestors`: the path from
    // the root, to tell a cycle from a child two lists share. What an
    // element is called in a defect is said only of a defect.
    void element(uint32_t address, uint32_t parent, size_t parent_index, uint32_t depth,
                 std::vector<uint32_t>& ancestors) {
        const auto where = [&] { return image_.describe(address); };
        const auto tree = [&] { return label_ + " element tree"; };
        const auto listed_in = [&] {
            return parent ? "element " + std::to_string(parent_index) + "'s child list" : std::string("the element list");
        };
        // Noted before any other check, so an address is taken up once even if its record turns
        // out bad; this is also what ends a cycle. If A lists B and B lists A, the second A is
        // among the ancestors {A, B}: a cycle. If B and C both list D, the second D is not among
        // {A, C}: a shared child.
        if (!seen_.insert(address).second) {
            bool cycle = false;
            for (uint32_t a : ancestors) cycle = cycle || a == address;
            stop(tree(), cycle ? "element at " + where() + " is listed again in " + listed_in() +
                                     ", below itself: the child lists form a cycle"
                               : "element at " + where() + " is listed again in " + listed_in() +
                                     ": an element may have one parent only",
                 RecordPart::tree);
            return;
        }
        // Elements are numbered 0 to 255, and the next one is refused before it takes a number.
        if (count_ == ModuleLimits::kElements)
            return stop(tree(), "more than " + std::to_string(ModuleLimits::kElements) + " elements", RecordPart::tree);
        // The root has depth 0, so an element at depth 16 is still read and one at 17 is not. This
        // also bounds the recursion.
        if (depth > ModuleLimits::kDepth)
            return stop(tree(), "element at " + where() + " lies deeper than " + std::to_string(ModuleLimits::kDepth) +
                                    " levels",
                        RecordPart::tree);
        // The number is taken before the record is read, so a failed element keeps it and numbers
        // can run ahead of positions: if element 1 is unreadable, element 2 is stored at
        // elements[1].
        const size_t index = count_++;
        const auto subject = [&] { return "element " + std::to_string(index); };
        ElementHeader header;
        // The header comes first because its kind tells how long the whole record is.
        if (!image_.read(address, header))
            return stop(subject(), "listed in " + listed_in() + " at " + where() + ", which is not readable module data");
        const ElementKindInfo* kind = find_element_kind(header.kind);
        if (!kind)
            return stop(subject(), "at " + where() + " has unknown kind " + std::to_string(header.kind) + " (" +
                                       known_kinds() + ")");
        if (!image_.writable(address, kind->record_size))
            return stop(subject() + " (" + kind->name + ")",
                        "at " + where() + ": its " + std::to_string(kind->record_size) +
                            " bytes are not writable module data (the host writes its host fields)");
        ElementView view;
        view.address = address;
        view.parent = parent;
        view.index = index;
        view.depth = depth;
        view.kind = kind;
        // A copy of the whole record: its bytes were found writable above.
        view.record.resize(kind->record_size);
        image_.copy(address, view.record.data(), kind->record_size);
        // Defects found from here on go into the view, and the element is kept with them. Both
        // calls must come before the view is moved into the tree.
        failures(view);
        contents(view);
        if (header.children) {
            std::string why;
            if (!image_.pointer_list(addr(header.children), ModuleLimits::kChildren, view.children, why)) {
                view.defects.push_back({view.name(), "child list: " + why, RecordPart::list});
                // Unlike a gauge's element list, a broken child list keeps nothing: the element
                // stays and is walked as a leaf.
                view.children.clear();
            }
        }
        // A copy, because the view is moved away next and out_.elements may reallocate while the
        // children add their own.
        const std::vector<uint32_t> children = view.children;
        out_.elements.push_back(std::move(view));
        // On the path only while its children are read, so siblings do not see each other as
        // ancestors. Storing the parent first puts the elements in depth-first order.
        ancestors.push_back(address);
        for (uint32_t child : children) element(child, address, index, depth + 1, ancestors);
        ancestors.pop_back();
    }

private:
    // Drops one element, not the walk: its siblings are still read. The count of elements stored
    // so far goes with the defect and gives its place in the order, so 3 means after elements[2].
    void stop(const std::string& where, const std::string& what, RecordPart part = RecordPart::record) {
        out_.defects.push_back({out_.elements.size(), {where, what, part}});
    }

    void failures(ElementView& view) {
        const ElementHeader& header = view.header();
        // A null pointer means no list. A list that holds only its end record sets
        // has_failure_list and leaves view.failures empty.
        if (!header.failures) return;
        view.has_failure_list = true;
        for (uint32_t i = 0;; ++i) {
            FailureRecord record;
            const uint32_t at = addr(header.failures) + i * uint32_t(sizeof record);
            if (!image_.read(at, record)) {
                view.defects.push_back({view.name(),
                                        "failure list at " + image_.describe(addr(header.failures)) +
                                            " runs outside the module at record " + std::to_string(i),
                                        RecordPart::failures});
                return;
            }
            // The end record is recognised before the limit is tested, so 64 records and an end
            // pass, while a 65th with a nonzero key is reported. Records read before a defect are
            // kept.
            if (record.key == 0) return;
            if (i == ModuleLimits::kFailureRecords) {
                view.defects.push_back({view.name(),
                                        "failure list has no key-0 end within " +
                                            std::to_string(ModuleLimits::kFailureRecords) + " records",
                                        RecordPart::failures});
                return;
            }
            view.failures.push_back(record);
        }
    }

    // What each kind holds beyond its header that the host reads.
    void contents(ElementView& view) {
        switch (view.kind->kind) {
        case kElementIcon: {
            const auto& e = view.as<IconElement>();
            if (e.picture_count == 0 || e.picture_count > ModuleLimits::kPictures) {
                view.defects.push_back({view.name(),
                                        "picture count is " + std::to_string(e.picture_count) + ", expected 1 to " +
                                            std::to_string(ModuleLimits::kPictures),
                                        RecordPart::pictures});
                break;
            }
            // Picture k lies k strides after the element's own resource number: with a count of 3,
            // the offsets are 0, 1 and 2 strides. The count was checked above, so the list is
            // never longer than kPictures.
            for (uint32_t k = 0; k < e.picture_count; ++k)
                view.pictures.push_back(e.header.resource + int32_t(kBitmapPictureStride * k));
            break;
        }
        case kElementNeedle: table(view, view.as<NeedleElement>()); break;
        case kElementString: {
            const auto& e = view.as<StringElement>();
            // Only the count is looked at here, and a count of 0 is accepted. A string with a bad
            // count can still get a second defect for its box.
            if (e.char_count > ModuleLimits::kChars)
                view.defects.push_back(
                    {view.name(), "number of characters is " + std::to_string(e.char_count), RecordPart::chars});
            // The sides are signed, so zero and negative ones are caught apart from the upper
            // limit: 4096 passes, 4097 does not.
            if (e.box_width <= 0 || e.box_height <= 0 || e.box_width > ModuleLimits::kBoxSide ||
                e.box_height > ModuleLimits::kBoxSide)
                view.defects.push_back({view.name(),
                                        "text box is " + std::to_string(e.box_width) + " x " +
                                            std::to_string(e.box_height) + " pixels, expected 1 to " +
                                            std::to_string(ModuleLimits::kBoxSide) + " each way",
                                        RecordPart::box});
            break;
        }
        default: break;
        }
    }

    void table(ElementView& view, const NeedleElement& e) {
        if (e.table_rows == 0 || e.table_rows > ModuleLimits::kTableRows) {
            view.defects.push_back({view.name(),
                                    "nonlinearity table has " + std::to_string(e.table_rows) + " rows, expected 1 to " +
                                        std::to_string(ModuleLimits::kTableRows),
                                    RecordPart::table});
            return;
        }
        // The row count was bounded first, so the product stays small: 256 rows of 24 bytes are
        // 6144. view.table is filled only if all of them can be read.
        const uint32_t bytes = e.table_rows * uint32_t(sizeof(NonlinearityRow));
        if (!image_.readable(addr(e.table), bytes)) {
            view.defects.push_back({view.name(),
                                    "nonlinearity table pointer " + image_.describe(addr(e.table)) + " (" +
                                        std::to_string(e.table_rows) + " rows of 24 bytes) is not readable module data",
                                    RecordPart::table});
            return;
        }
        view.table.resize(e.table_rows);
        image_.copy(addr(e.table), view.table.data(), bytes);
    }

    const ModuleImage& image_;
    const std::string& label_;
    ElementTree& out_;
    // Addresses listed so far under any root, refused ones included.
    std::set<uint32_t> seen_;
    // Numbers given out, including those of elements that then failed, so it can exceed
    // out_.elements.size().
    size_t count_ = 0;
};

}  // namespace

ElementTree read_element_tree(const ModuleImage& image, const std::vector<uint32_t>& roots,
                              const std::string& label) {
    ElementTree tree;
    TreeReader reader(image, label, tree);
    std::vector<uint32_t> ancestors;
    // Each root starts at depth 0 with parent 0, which stands for the element list; no element has
    // address 0, since a null ends a list. `ancestors` is empty again after each root.
    for (uint32_t root : roots) reader.element(root, 0, 0, 0, ancestors);
    return tree;
}

// All or nothing: the names are returned only if the linkage record and every gauge's header and
// name are in order.
bool read_gauge_names(const ModuleImage& image, std::vector<std::string>& names, RecordDefect& defect) {
    names.clear();
    std::vector<ModuleExport> exports;
    std::string why;
    if (!read_exports(image, exports, why)) {
        defect = {"exports", why};
        return false;
    }
    uint32_t linkage = 0;
    // A forwarded export points to another library and has no record here. If several exports
    // match, the last one counts.
    for (const ModuleExport& e : exports)
        if (e.name == "Linkage" && e.forwarded.empty()) linkage = e.address;
    if (!linkage) {
        defect = {"export Linkage", "missing"};
        return false;
    }
    std::vector<RecordDefect> defects;
    const std::optional<LinkageView> view = read_linkage(image, linkage, defects);
    if (view) defects.insert(defects.end(), view->defects.begin(), view->defects.end());
    // With no view the loop is skipped, and the defect read_linkage() added makes the call fail
    // below.
    for (size_t i = 0; view && i < view->headers.size(); ++i) {
        const std::optional<GaugeView> gauge = read_gauge(image, view->headers[i], i, defects);
        if (!gauge) break;
        // Other defects of a gauge, such as a broken element list, do not matter for its name and
        // are left out.
        for (const RecordDefect& d : gauge->defects)
            if (d.part == RecordPart::name) defects.push_back(d);
        if (gauge->name) names.push_back(*gauge->name);
    }
    // The first defect in reading order is the one reported. If the second of two gauges has a bad
    // name, the first name is dropped too and the defect speaks of gauge header 2.
    if (!defects.empty()) {
        defect = defects.front();
        names.clear();
        return false;
    }
    return true;
}

}  // namespace panelhost
