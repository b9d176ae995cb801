/*
 * Checks a gauge module without running its code and reports the outcome as lines.
 * check_statically prepares the result and calls check_file, which goes through the file, imports,
 * exports and resources and then hands the records to one RecordCheck. That object carries state
 * from call to call: the init and deinit addresses, the gauge names and whether the gauges can be
 * loaded. linkage has to run before gauge, because it supplies the header addresses. The order of
 * the lines matters too, as the first one that did not pass becomes the module's refusal.
 */
#include "record_check.h"

#include <windows.h>

#include <cmath>
#include <cstring>

#include "bitmap.h"
#include "gauge_records.h"
#include "import_check.h"
#include "module_directories.h"
#include "module_files.h"
#include "module_image.h"
#include "module_limits.h"
#include "module_records.h"
#include "text.h"

namespace panelhost {

namespace {

template <class T>
uint32_t addr(const T* pointer) {
    // Relies on pointers of 32 bits, so that an address from a record can be compared and printed
    // as a plain word.
    return reinterpret_cast<uint32_t>(pointer);
}


// --- Exports -------------------------------------------------------------------------

// The export named exactly `name`; a failure naming any decorated look-alike.
uint32_t check_export(const std::vector<ModuleExport>& exports, const ModuleImage& image, const char* name,
                      CheckId id, CheckLines& lines) {
    // Every failure below returns 0, which check_file takes as "no record here" and so skips the
    // record's own check.
    const std::string subject = std::string("export ") + name;
    for (const ModuleExport& e : exports) {
        if (e.name != name) continue;
        // A forwarded export stands for something in another module, so there is no record here to
        // read.
        if (!e.forwarded.empty()) {
            lines.fail(id, subject, "is forwarded to \"" + e.forwarded + "\", not a record of this module");
            return 0;
        }
        // Asks just for the first word; whether the whole record can be read is left to its
        // reader.
        if (!image.contains(e.address, 4)) {
            lines.fail(id, subject, "points at " + image.describe(e.address) + ", outside the module");
            return 0;
        }
        const ModulePlace place = image.place(e.address);
        lines.pass(id, subject, place.where() + " in " + (place.section.empty() ? "no section" : place.section));
        return e.address;
    }
    // Reached when no name matched exactly. Both lists serve the message alone and do not change
    // the result.
    std::vector<std::string> lookalikes, all;
    for (const ModuleExport& e : exports) {
        all.push_back(e.name.empty() ? "ordinal " + std::to_string(e.ordinal) : "\"" + e.name + "\"");
        // Ignores case and looks for the name anywhere inside, so "_Linkage@0" counts as a
        // look-alike of "Linkage".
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
    lines.fail(id, subject, detail);
    return 0;
}

// --- Records -------------------------------------------------------------------------

bool all_zero(const uint32_t* words, size_t count) {
    // A count of 0 gives true.
    for (size_t i = 0; i < count; ++i)
        if (words[i]) return false;
    return true;
}

// The reader's defects of one part, after the rules checked before it.
void add_part(std::vector<std::string>& defects, const std::vector<RecordDefect>& found, RecordPart part) {
    // Takes the text without its place, as the check line these defects go into already names the
    // record.
    for (const RecordDefect& d : found)
        if (d.part == part) defects.push_back(d.what);
}

// Lets a check leave out a summary or a follow-up test that would rest on a part the reader found
// broken.
bool has_part(const std::vector<RecordDefect>& found, RecordPart part) {
    for (const RecordDefect& d : found)
        if (d.part == part) return true;
    return false;
}

// The static half of the check, for one mapped module: the reader's views
// held to the records' rules, as check lines.
class RecordCheck {
public:
    // Keeps references to all three arguments, so they have to outlive this object; in check_file
    // they are locals declared before it.
    RecordCheck(const ModuleImage& image, const ResourceList& resources, CheckLines& lines)
        : image_(image), resources_(resources.resources), walked_(resources), lines_(lines) {}

    // Returns the gauge headers the linkage record lists (empty if it is
    // broken).
    std::vector<uint32_t> linkage(uint32_t address) {
        // Holds the reasons when there is no view at all. Defects found in a record that could be
        // read come with the view instead.
        std::vector<RecordDefect> unread;
        const std::optional<LinkageView> view = read_linkage(image_, address, unread);
        if (!view) {
            fail_all(CheckId::linkage_record, unread);
            return {};
        }
        // Faults are gathered rather than returned one at a time, so a single check line can carry
        // all of them for this record.
        std::vector<std::string> defects;
        if (view->module_id != kModuleIdentifier)
            defects.push_back("module identifier is " + hex(view->module_id) + ", expected 0x13");
        routine_defect(defects, "module-init function", view->init);
        routine_defect(defects, "module-deinit function", view->deinit);
        for (int i = 0; i < 3; ++i)
            if (view->reserved[i])
                defects.push_back("reserved word " + std::to_string(i + 1) + " is " + hex(view->reserved[i]) +
                                  ", expected 0");
        // The list comes last in the message, after the identifier, functions and reserved words.
        add_part(defects, view->defects, RecordPart::list);
        // Kept even when defects were found; check_file then withholds `loadable` because the
        // linkage line did not pass.
        init_ = view->init;
        deinit_ = view->deinit;
        lines_.record(CheckId::linkage_record, "linkage record", defects,
                      "identifier 0x13, init and deinit in module code, reserved words 0, " +
                          std::to_string(view->headers.size()) + " gauge header(s) then null");
        // The headers go back despite defects in the record, so the gauges are still checked and
        // reported in the same run.
        return view->headers;
    }

    void import_table(uint32_t address) {
        std::vector<RecordDefect> unread;
        const std::optional<ImportTableView> view = read_import_table(image_, address, unread);
        if (!view) return fail_all(CheckId::import_table, unread);
        const ImportTableRecord& record = view->record;
        std::vector<std::string> defects;
        if (record.services.id != kServiceImportId)
            defects.push_back("first entry's identifier is " + hex(record.services.id) + ", expected 0x0F");
        // A value already present here would be overwritten when the host fills in its service
        // table.
        if (record.services.table)
            defects.push_back("first entry's pointer is " + hex(addr(record.services.table)) +
                              ", expected null (the host fills it)");
        // Null alone is not enough: the host writes to this very place, so read-only memory would
        // make that write fault.
        if (!view->pointer_writable)
            defects.push_back("first entry's pointer is not writable: the host cannot fill in its service table");
        if (record.end.id != 0 || record.end.table)
            defects.push_back("second entry is (" + hex(record.end.id) + ", " + hex(addr(record.end.table)) +
                              "), expected (0, null) to end the table");
        lines_.record(CheckId::import_table, "import table", defects, "(0x0F, null) then (0, null)");
    }

    // `index` counts from 0, the subject from 1. Each call adds to names_ and can turn runnable_
    // off, but none turns it back on.
    void gauge(uint32_t address, size_t index) {
        const std::string subject = "gauge header " + std::to_string(index + 1);
        std::vector<RecordDefect> unread;
        const std::optional<GaugeView> view = read_gauge(image_, address, index, unread);
        if (!view) {
            fail_all(CheckId::gauge_header, unread);
            // A header that cannot be read rules out loading the module, even if the gauges after
            // it are sound.
            runnable_ = false;
            return;
        }
        const GaugeHeader& header = view->header;
        const std::optional<std::string>& name = view->name;
        std::vector<std::string> defects;
        if (header.version != kGaugeHeaderVersion)
            defects.push_back("version is " + std::to_string(header.version) + ", expected 610");
        add_part(defects, view->defects, RecordPart::name);
        // A name without a value is left to the reader's defects added just before; this line
        // judges one that was read but has no characters.
        if (name && name->empty()) defects.push_back("name is empty");
        for (int i = 0; i < 7; ++i)
            routine_defect(defects, std::string(kRoutineNames[i]) + " routine", view->routines[i]);
        if (header.reserved) defects.push_back("reserved word 11 is " + hex(header.reserved) + ", expected 0");
        // These ten fields are words 13 to 22 of the header.
        for (int i = 0; i < 10; ++i)
            if (header.host[i])
                defects.push_back("host field (word " + std::to_string(13 + i) + ") is " + hex(header.host[i]) +
                                  ", expected 0");
        add_part(defects, view->defects, RecordPart::list);
        const std::vector<uint32_t>& elements = view->element_list;
        // What the host's loading refuses.
        runnable_ = runnable_ && header.version == kGaugeHeaderVersion && name && !elements.empty();
        for (int i = 0; i < 7; ++i) runnable_ = runnable_ && image_.executable(view->routines[i]);
        lines_.record(CheckId::gauge_header, subject, defects,
                      (name ? "\"" + *name + "\"" : std::string("?")) + ", version 610, " +
                          std::to_string(header.width_mm) + " mm wide, seven routines in module code, " +
                          std::to_string(elements.size()) + " element list entr" +
                          (elements.size() == 1 ? "y" : "ies") + ", host fields 0");
        // A gauge without a name leaves no entry. While runnable_ holds, each gauge had one, so
        // the names then line up with the headers.
        if (name) names_.push_back(*name);
        // Has to be set before the elements are checked, since element() compares each gauge
        // pointer with it.
        header_ = address;
        const ElementTree tree = read_element_tree(image_, elements, view->label());
        // Merges two lists into one report: a defect with position i is told before element i.
        // With two elements and defects at positions 1 and 2, the order is element, defect,
        // element, defect. The outer loop goes one past the last element for defects at the end,
        // and the merge relies on positions that do not fall.
        size_t next = 0;  // the tree's next defect
        for (size_t i = 0; i <= tree.elements.size(); ++i) {
            for (; next < tree.defects.size() && tree.defects[next].position == i; ++next)
                lines_.fail(CheckId::element_tree, tree.defects[next].defect.where, tree.defects[next].defect.what);
            if (i < tree.elements.size()) element(tree.elements[i]);
        }
    }

    void version_resource() {
        const ModuleResource* found = find_resource(resources_, kResourceVersion, 1);
        if (!found) {
            lines_.fail(CheckId::version_resource, "version resource", "missing: the module has no VERSIONINFO resource 1");
            return;
        }
        std::string file, product, why;
        // On failure `why` completes the sentence begun with "resource 1"; the two version texts
        // are used on success alone.
        if (!read_version_resource(image_, *found, file, product, why)) {
            lines_.fail(CheckId::version_resource, "version resource", "resource 1 " + why);
            return;
        }
        lines_.pass(CheckId::version_resource, "version resource", "file version " + file + ", product version " + product +
                                            ", language " + std::to_string(found->language));
    }

    // The host can load every gauge header checked so far.
    bool runnable() const { return runnable_; }
    // What the loading takes from the records: the linkage record's
    // functions, the names of the gauges read so far.
    uint32_t init() const { return init_; }
    uint32_t deinit() const { return deinit_; }
    // Refers into this object; keep_for_loading copies the names before check_file lets it go.
    const std::vector<std::string>& names() const { return names_; }

private:
    // For a record that could not be read: each defect becomes a line of its own, with the place
    // the reader gave.
    void fail_all(CheckId id, const std::vector<RecordDefect>& defects) {
        for (const RecordDefect& d : defects) lines_.fail(id, d.where, d.what);
    }

    // For functions a module has to supply, so null is a defect. callback_defect is the
    // counterpart for optional ones.
    void routine_defect(std::vector<std::string>& defects, const std::string& what, uint32_t fn) {
        if (!fn)
            defects.push_back(what + " is null");
        else if (!image_.executable(fn))
            defects.push_back(what + " " + image_.describe(fn) + " does not lie in the module's code");
    }

    // Null passes, as an element may do without a value callback; contents() then says "no
    // callback" for an icon.
    void callback_defect(std::vector<std::string>& defects, uint32_t fn) {
        if (fn && !image_.executable(fn))
            defects.push_back("value callback " + image_.describe(fn) + " does not lie in the module's code");
    }

    // Checks bitmap `id` for an element's picture; a defect names it.
    void bitmap(std::vector<std::string>& defects, std::vector<std::string>& shown, int32_t id,
                const std::string& role) {
        // An empty role adds nothing; for an icon the text reads like "bitmap 12 (picture 0)".
        const std::string what = "bitmap " + std::to_string(id) + (role.empty() ? "" : " (" + role + ")");
        // Resource numbers have 16 bits. The test comes before the conversion to unsigned, so a
        // negative id is reported as it stands and not looked up as a huge number.
        if (id <= 0 || id > 0xFFFF) {
            defects.push_back(what + ": not a resource number");
            return;
        }
        const ModuleResource* found = find_resource(resources_, kResourceBitmap, uint32_t(id));
        if (!found) {
            // An entry the resource walk refused is said as refused, for the reason it gave.
            const RefusedResource* refused = find_refused(walked_, kResourceBitmap, uint32_t(id));
            defects.push_back(what + (refused ? " was refused with the module's resources: " + refused->why
                                              : " is missing from the module's resources"));
            return;
        }
        // Read in place (the walk held the resource's size against the
        // image), its header alone: the checks need not decode it.
        static const uint8_t kNoBytes = 0;
        // An empty resource gets the address of a dummy byte. A null pointer means unreadable
        // here, so read_dib_shape can give its own reason for a size of 0.
        const uint8_t* bytes = found->size ? image_.view(found->address, found->size) : &kNoBytes;
        DibShape shape;
        std::string why;
        if (!bytes) why = "its bytes cannot be read";
        // The order protects the call: without bytes, read_dib_shape is not reached and the reason
        // set above is kept.
        if (!bytes || !read_dib_shape(bytes, found->size, shape, why)) {
            defects.push_back(what + " has the wrong format: " + why +
                              "; the host draws uncompressed 8-bit bitmaps with a 256-colour palette");
            return;
        }
        // A smaller palette can be read, yet is still refused: an 8-bit bitmap with 16 colours
        // stops here.
        if (shape.colours != 256) {
            defects.push_back(what + " has a " + std::to_string(shape.colours) +
                              "-colour palette, expected 256 colours");
            return;
        }
        // Reached by accepted bitmaps only, so the summary does not list one that has a defect.
        shown.push_back(std::to_string(id) + " " + std::to_string(shape.width) + "x" +
                        std::to_string(shape.height));
    }

    // One element the reader read, held to the rules of its kind.
    void element(const ElementView& view) {
        // Yields one check line per element: `defects` collects what is wrong, `summary` what is
        // said of a sound one.
        const ElementHeader& header = view.header();
        std::vector<std::string> defects, summary;
        // The pointer has to lead back to the gauge whose tree is being walked, not merely to some
        // gauge of the module.
        if (addr(header.gauge) != header_)
            defects.push_back("gauge header pointer is " + image_.describe(addr(header.gauge)) +
                              ", not its gauge's header " + image_.describe(header_));
        if (header.previous_x || header.previous_y || header.previous)
            defects.push_back("host fields (previous position, previous element) are not 0");
        if (header.kind != kElementNeedle && (header.rotation_x || header.rotation_y))
            defects.push_back("rotation point is (" + std::to_string(header.rotation_x) + ", " +
                              std::to_string(header.rotation_y) + "), expected (0, 0) outside a needle");
        // Index 0 is the root, the one element whose kind is restricted.
        if (view.index == 0 && header.kind != kElementStaticImage)
            defects.push_back("the root element is a " + std::string(view.kind->name) +
                              " element: the root must be a static image, whose loaded size install hands on");
        add_part(defects, view.defects, RecordPart::failures);
        // The count is given for a sound list; with defects in it, the number of records read
        // would mislead.
        if (view.has_failure_list && !has_part(view.defects, RecordPart::failures))
            summary.push_back(std::to_string(view.failures.size()) + " failure record" +
                              (view.failures.size() == 1 ? "" : "s"));
        // Kept apart from the summary, so that all pictures form one phrase, which goes in front
        // of the failure count.
        std::vector<std::string> bitmaps;
        contents(view, defects, summary, bitmaps);
        // Defects of the child list follow those of the element's own contents.
        add_part(defects, view.defects, RecordPart::list);
        if (!bitmaps.empty()) {
            std::string list;
            for (const std::string& b : bitmaps) list += (list.empty() ? "" : ", ") + b;
            summary.insert(summary.begin(), "bitmap" + std::string(bitmaps.size() > 1 ? "s " : " ") + list +
                                                " (8-bit, 256 colours)");
        }
        summary.push_back(std::to_string(view.children.size()) + " child" +
                          (view.children.size() == 1 ? "" : "ren"));
        std::string text = "at " + image_.place(view.address).where();
        for (const std::string& s : summary) text += ", " + s;
        lines_.record(CheckId::element_record, view.name(), defects, text);
    }

    void contents(const ElementView& view, std::vector<std::string>& defects, std::vector<std::string>& summary,
                  std::vector<std::string>& bitmaps) {
        const ElementHeader& header = view.header();
        // The kind selects the type that as<> is asked for, so a new kind needs a case of its own
        // here.
        switch (header.kind) {
        case kElementStaticImage:
            bitmap(defects, bitmaps, header.resource, "");
            if (!all_zero(view.as<StaticImageElement>().host, 5)) defects.push_back("host words are not 0");
            break;
        case kElementIcon: {
            const auto& e = view.as<IconElement>();
            // addr takes a pointer to const data, so the function pointer is turned into a const
            // void* first.
            callback_defect(defects, addr(reinterpret_cast<const void*>(e.callback)));
            // With a broken picture list the bitmap numbers cannot be relied on. The reader's
            // defects are reported, and neither the bitmaps nor the summary follow.
            if (has_part(view.defects, RecordPart::pictures)) {
                add_part(defects, view.defects, RecordPart::pictures);
                break;
            }
            for (size_t k = 0; k < view.pictures.size(); ++k)
                bitmap(defects, bitmaps, view.pictures[k], "picture " + std::to_string(k));
            summary.push_back(std::to_string(e.picture_count) + " pictures");
            summary.push_back(e.callback ? "value callback" : "no callback");
            break;
        }
        case kElementNeedle: {
            const auto& e = view.as<NeedleElement>();
            bitmap(defects, bitmaps, header.resource, "");
            callback_defect(defects, addr(reinterpret_cast<const void*>(e.callback)));
            // The reader's own complaints about the table come first; table() then judges the
            // values of the rows that were copied.
            add_part(defects, view.defects, RecordPart::table);
            table(defects, summary, view.table);
            if (!all_zero(e.host, 25)) defects.push_back("host words are not 0");
            break;
        }
        case kElementString: {
            const auto& e = view.as<StringElement>();
            // A string element draws text, so its bitmap field has to hold the "none" value -1 and
            // bitmap() is not called.
            if (header.resource != kBitmapNone)
                defects.push_back("bitmap resource is " + std::to_string(header.resource) +
                                  ", expected -1 for a string element");
            callback_defect(defects, addr(reinterpret_cast<const void*>(e.callback)));
            if (e.text) defects.push_back("text-buffer pointer is " + hex(addr(e.text)) + ", expected 0 (host field)");
            if (e.char_count == 0) defects.push_back("number of characters is 0");
            add_part(defects, view.defects, RecordPart::chars);
            add_part(defects, view.defects, RecordPart::box);
            // The search is limited to the array itself. Without a zero in these 32 bytes, reading
            // the name as a C string would run on into the fields behind it.
            if (!std::memchr(e.font_face, 0, sizeof e.font_face))
                defects.push_back("font face name does not end within its 32 bytes");
            summary.push_back(std::to_string(e.char_count) + " characters");
            break;
        }
        }
    }

    // The rows the reader copied (none when it could not): values are
    // numbers and rise.
    void table(std::vector<std::string>& defects, std::vector<std::string>& summary,
               const std::vector<NonlinearityRow>& rows) {
        // No rows means there is nothing to judge; the reader's defects, where there are any, were
        // added by the caller.
        if (rows.empty()) return;
        for (size_t i = 0; i < rows.size(); ++i) {
            // Has to precede the comparison: anything compared with NaN is false, so such a row
            // would otherwise be reported as not rising.
            if (std::isnan(rows[i].value)) {
                defects.push_back("nonlinearity table row " + std::to_string(i + 1) + " has a value that is not a number");
                return;
            }
            // Equal neighbours are refused as well: 10, 20, 20 fails at row 3. The first fault
            // ends the check, so the summary does not call such a table rising.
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
    // The same list as walked_.resources, kept under a short name for lookups; walked_ is needed
    // for the refused entries.
    const std::vector<ModuleResource>& resources_;
    const ResourceList& walked_;
    CheckLines& lines_;
    // Address of the header of the gauge now being checked, 0 before the first.
    uint32_t header_ = 0;
    // Starts as true, so a module without gauges leaves it true; check_file therefore asks for a
    // non-empty header list as well.
    bool runnable_ = true;
    uint32_t init_ = 0, deinit_ = 0;
    std::vector<std::string> names_;
};

// The module as read, for the loading: offsets of the records found and
// the gauges' names.
void keep_for_loading(ReadModule& module, const ModuleImage& image, const RecordCheck& records, uint32_t linkage,
                      uint32_t imports) {
    // Stores offsets, which hold wherever the module is placed later. 0 stays 0 for "not found";
    // subtracting the base from it would wrap to a meaningless offset.
    const auto rva = [&](uint32_t address) { return address ? address - image.base() : 0; };
    module.linkage_rva = rva(linkage);
    module.imports_rva = rva(imports);
    module.init_rva = rva(records.init());
    module.deinit_rva = rva(records.deinit());
    module.gauge_names = records.names();
}

// Declared ahead because check_statically calls it before its definition in the second unnamed
// namespace, which is the same namespace within this source file.
void check_file(const std::string& path, StaticCheck& result);

}  // namespace

size_t CheckReport::failures() const {
    size_t n = 0;
    // Adds 1 for a line that neither passed nor was skipped, since a bool counts as 0 or 1.
    for (const CheckLine& l : lines) n += !l.passed && !l.skipped;
    return n;
}

size_t CheckReport::skipped() const {
    size_t n = 0;
    for (const CheckLine& l : lines) n += l.skipped;
    return n;
}

// The checks that run none of the module's code, and the first failure
// as the refusal the loading says.
StaticCheck check_statically(const std::string& path) {
    StaticCheck result;
    result.report.file = base_name(path);
    result.module.path = path;
    result.module.file = result.report.file;
    check_file(path, result);
    // Clears whatever text the refusal started with once there are lines to judge by; if all of
    // them passed, it stays empty.
    if (!result.report.lines.empty()) result.module.refusal.clear();
    for (const CheckLine& l : result.report.lines)
        if (!l.passed) {
            result.module.refusal = l.subject + ": " + l.detail;
            break;
        }
    return result;
}

namespace {

// The file read and its records checked, into `result`. `loadable`: the
// host's loading can go on to run the gauge.
void check_file(const std::string& path, StaticCheck& result) {
    CheckReport& report = result.report;
    bool& walked = result.walked;
    bool& loadable = result.loadable;
    std::vector<uint32_t>& headers = result.headers;
    CheckLines lines(report.lines);
    // Set before the early returns below, so a check that stops half-way leaves the module not
    // loadable and without headers.
    loadable = false;
    headers.clear();

    std::string why;
    // The file is read and laid out by the host; nothing of it is mapped or
    // run. Its identity is taken as it is read (before its bytes): a file
    // changed while it is read is then one the loading sees changed. What
    // is at a path that cannot be opened is asked only then.
    const ModuleMapping mapping(path);
    // A path that names a plain file has no answer in the switch and goes on to the valid() test,
    // where the mapping gives its own refusal.
    if (!mapping.opened()) {
        switch (path_kind(path)) {
        case PathKind::missing: lines.fail(CheckId::file, "file", "no such file: " + path); return;
        case PathKind::directory: lines.fail(CheckId::file, "file", "is a directory, not a module file: " + path); return;
        case PathKind::file: break;
        }
    }
    // Taken before the validity test, so a refused file also carries its identity.
    result.module.versioned = mapping.versioned();
    result.module.version = mapping.version();
    if (!mapping.valid()) {
        lines.fail(CheckId::file, "file", mapping.refusal());
        return;
    }
    // Refers into `mapping`, which therefore has to live until the end of this function.
    const ModuleImage& image = mapping.image();
    lines.pass(CheckId::file, "file", "32-bit Windows library, " + std::to_string(mapping.file_size()) + " bytes, " +
                           std::to_string(image.sections().size()) + " sections");
    // Does not end the check: whatever lines the imports add, the exports and records are still
    // examined.
    check_imports(mapping, path, lines);

    std::vector<ModuleExport> exports;
    // Without exports the records cannot be found, so nothing further can be checked.
    if (!read_exports(image, exports, why)) {
        lines.fail(CheckId::exports, "exports", why);
        return;
    }
    // Both names are looked up before either record is read, so a module that lacks both hears of
    // both.
    const uint32_t linkage = check_export(exports, image, "Linkage", CheckId::export_linkage, lines);
    const uint32_t imports = check_export(exports, image, "ImportTable", CheckId::export_import_table, lines);

    // A bad resource entry is reported and skipped; the good ones still count.
    ResourceList resources;
    walk_resources(image, resources);
    for (const std::string& d : resources.defects) lines.fail(CheckId::resources, "resources", d);
    if (resources.more_defects)
        lines.fail(CheckId::resources, "resources", std::to_string(resources.more_defects) + " more defects of the same tree");
    RecordCheck records(image, resources, lines);
    // Tells the caller that the check got as far as the records, whether or not they are sound.
    walked = true;
    // Without a linkage record the header list stays empty and the gauge loop below does nothing,
    // but the version resource is still checked.
    if (linkage) headers = records.linkage(linkage);
    if (imports) records.import_table(imports);
    for (size_t i = 0; i < headers.size(); ++i) records.gauge(headers[i], i);
    records.version_resource();

    // The run needs what the host's loading relies on: both exports, a sound
    // linkage record and import table, and each gauge's header.
    loadable = linkage && imports && !headers.empty() && records.runnable();
    // Other failed lines, such as a wrong bitmap or a missing version resource, set the refusal
    // but leave `loadable` as it is.
    for (const CheckLine& l : report.lines)
        if (!l.passed && (l.id == CheckId::linkage_record || l.id == CheckId::import_table)) loadable = false;
    // Done even for a module that is not loadable; what was not found is stored as 0.
    keep_for_loading(result.module, image, records, linkage, imports);
}

}  // namespace

// Runs the whole static check and keeps its text alone; an empty result means that each line
// passed.
std::string static_refusal(const std::string& path) { return check_statically(path).module.refusal; }

}  // namespace panelhost
