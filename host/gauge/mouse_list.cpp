/*
 * Copies a module's mouse rectangle list into the host, checks it, and finds the row under a
 * point. install() reads and checks the whole list before it replaces any state, and
 * register_list() then turns clicks on or off for that same list. Hit tests work on the copied
 * rows, not on the module's memory. A refused call is recorded as a failure of the gauge and
 * leaves the state as it was.
 */
#include "mouse_list.h"

#include "gauge_instance.h"
#include "module_image.h"
#include "module_limits.h"
#include "text.h"

namespace panelhost {

bool read_mouse_list(const ModuleImage& image, uint32_t address, uint32_t limit,
                     std::vector<MouseRect>& rows, std::string& why) {
    // Filled row by row, so after a false return it holds what was read up to the defect;
    // install() therefore passes a local vector.
    rows.clear();
    // parent, children, end of parent, end
    int depth = 0;
    // The rows parent, child, end of parent, end take depth through 1, 1, 0 and return true at i =
    // 3, with all four rows kept, the end row included.
    for (uint32_t i = 0; i < limit; ++i) {
        MouseRect row;
        const uint32_t at = address + i * uint32_t(sizeof(MouseRect));
        if (!image.read(at, row)) {
            why = "mouse list row " + std::to_string(i) + " at " + image.describe(at) +
                  " lies outside the module";
            return false;
        }
        rows.push_back(row);
        switch (row.kind) {
        case kMouseParent: ++depth; break;
        case kMouseChild:
            if (depth == 0) {
                why = "mouse list row " + std::to_string(i) + " is a child outside any parent";
                return false;
            }
            break;
        case kMouseEndParent:
            if (depth == 0) {
                why = "mouse list row " + std::to_string(i) + " ends a parent that was never opened";
                return false;
            }
            --depth;
            break;
        case kMouseEnd:
            if (depth != 0) {
                why = "mouse list ends inside a parent (row " + std::to_string(i) + ")";
                return false;
            }
            // An end row in first place passes the depth test, as depth is still 0, so a list
            // without rows needs this test of its own.
            if (i == 0) {
                why = "mouse list has no parent row";
                return false;
            }
            return true;
        default:
            why = "mouse list row " + std::to_string(i) + " has unknown kind " + std::to_string(row.kind);
            return false;
        }
    }
    // The end row counts towards the limit: with a limit of 4 it must be row 3 or earlier.
    why = "mouse list has no end row within " + std::to_string(limit) + " rows";
    return false;
}

namespace {
// The far edges are outside: x 10 with width 20 holds 10 to 29, and a zero width or height holds
// no point.
bool inside(const MouseRect& r, int32_t px, int32_t py) {
    // 64-bit sums: a hostile width must not wrap round.
    return int64_t(r.x) <= px && px < int64_t(r.x) + r.width && int64_t(r.y) <= py &&
           py < int64_t(r.y) + r.height;
}
}  // namespace

std::optional<size_t> hit_test(const std::vector<MouseRect>& rows, int32_t px, int32_t py) {
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].kind == kMouseEnd) break;
        if (rows[i].kind == kMouseChild && inside(rows[i], px, py)) return i;
    }
    return std::nullopt;
}

RowUnderPoint row_under_point(const std::vector<MouseRect>& rows, int32_t px, int32_t py) {
    RowUnderPoint out;
    out.row = hit_test(rows, px, py);
    // The enclosing parent of the hit row, or the first parent for a miss.
    std::optional<size_t> parent;
    // With parent, child, child and a hit on row 2, the loop passes all three rows and keeps
    // parent 0. A miss stops at the first parent, and with no rows the defaults stand.
    for (size_t i = 0; i < rows.size(); ++i) {
        if (out.row && i > *out.row) break;
        if (rows[i].kind == kMouseParent) {
            parent = i;
            if (!out.row) break;
        }
    }
    if (out.row) {
        out.cursor = rows[*out.row].cursor;
        out.help_id = rows[*out.row].help_id;
    }
    // A help identifier of 0 in the child means it has none, so the parent's is used. The cursor
    // has no such fallback: a hit child's own is kept.
    if (parent && out.help_id == 0) out.help_id = rows[*parent].help_id;
    if (parent && !out.row) out.cursor = rows[*parent].cursor;
    return out;
}

const char* mouse_kind_name(uint32_t kind) {
    switch (kind) {
    case kMouseEnd: return "end";
    case kMouseParent: return "parent";
    case kMouseChild: return "child";
    case kMouseEndParent: return "end of parent";
    default: return "unknown";
    }
}

// --- The services --------------------------------------------------------------

void MouseList::install(MouseRect* list, GaugeHeader* gauge, const HostImageSize* size) {
    const ModuleImage& image = gauge_.image();
    const auto addr = [](const void* pointer) { return reinterpret_cast<uint32_t>(pointer); };
    std::vector<MouseRect> read;
    std::string why;
    if (!read_mouse_list(image, addr(list), ModuleLimits::kMouseRows, read, why)) {
        gauge_.record_failure("mouse_list_install", why);
        return;
    }
    // A zero handler is accepted; any other must point at executable pages of the image.
    for (size_t i = 0; i < read.size(); ++i) {
        const uint32_t handler = addr(reinterpret_cast<void*>(read[i].handler));
        if (handler && !image.executable(handler)) {
            gauge_.record_failure("", "mouse list row " + std::to_string(i) + ": handler " + image.describe(handler) +
                                          " is not module code");
            return;
        }
    }
    // Only a note: the install goes on and keeps the header pointer it was given.
    if (gauge != gauge_.header())
        gauge_.log().note("mouse_list_install names gauge header " + image.describe(addr(gauge)) +
                          ", not the loaded gauge's");
    // The size comes from the host's own image record, or the module.
    HostImageSize s{};
    // A pointer to a loaded image's size can be read directly; any other goes through the image's
    // checked read.
    if (gauge_.elements().is_loaded_size(size))
        s = *size;
    else if (!image.read(addr(size), s)) {
        gauge_.record_failure("mouse_list_install", "size pointer " + hex(addr(size)) +
                                                        " is neither a loaded image's size nor module data");
        return;
    }
    // Stored only now that every check has passed. The parameters hide the members of the same
    // names, hence this->.
    this->list = list;
    this->gauge = gauge;
    this->size = s;
    rows = std::move(read);
    installed = true;
}

void MouseList::register_list(MouseRect* list, GaugeHeader* /*gauge*/, bool on) {
    // The list pointer is null before the first install, so without the installed test a null
    // argument would match it.
    if (!installed || list != this->list) {
        gauge_.record_failure("", std::string(on ? "mouse_list_register" : "mouse_list_unregister") + " on " +
                                      gauge_.image().describe(reinterpret_cast<uint32_t>(list)) +
                                      ", which is not the installed mouse list");
        return;
    }
    registered = on;
}

}  // namespace panelhost
