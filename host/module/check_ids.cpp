/*
 * Ties each check id to its report name and a one-line description, and translates between id and
 * name in both directions. Both lookups scan the same table from the top, so a row added there
 * serves both at once. They match on the fields rather than on position, and the scan is short
 * enough to need no index.
 */
#include "check_ids.h"

namespace panelhost {

// The rows follow the order of the CheckId enumerators. The names cannot be derived from the
// enumerators by a simple rule: import_table is "import.table" while export_import_table is
// "export.import-table", so each is spelled out. An enumerator without a row still compiles, but
// its name then comes back as "unknown".
const CheckKind kCheckKinds[] = {
    {CheckId::file, "file",
     "the file exists and is a 32-bit Windows library the loader can map: its headers, sections and relocations"},
    {CheckId::imports, "imports", "every library it imports from is found and exports every function imported"},
    {CheckId::exports, "exports", "the export directory can be read"},
    {CheckId::export_linkage, "export.linkage", "Linkage is exported under its plain name, inside the module"},
    {CheckId::export_import_table, "export.import-table",
     "ImportTable is exported under its plain name, inside the module"},
    {CheckId::resources, "resources", "the resource tree can be walked: every entry inside the module, no loops"},
    {CheckId::linkage_record, "linkage.record",
     "identifier 0x13, init and deinit in module code, reserved words 0, a gauge header list that ends"},
    {CheckId::import_table, "import.table", "(0x0F, null) then (0, null), its pointer writable"},
    {CheckId::gauge_header, "gauge.header",
     "version 610, a name, seven routines in module code, an element list that ends, host fields 0"},
    {CheckId::element_record, "element.record",
     "one element: a known kind, its bitmaps 8-bit with 256 colours, lists that end, rising tables"},
    {CheckId::element_tree, "element.tree", "the element tree: every record readable, no cycles"},
    {CheckId::version_resource, "version.resource", "a VERSIONINFO resource 1"},
    {CheckId::run, "run", "the gauge run as a whole: it could be started and reached its end"},
    {CheckId::run_load, "run.load", "the library's start-up and module init run, the gauge is bound"},
    {CheckId::run_library_entry, "run.library-entry",
     "the library entry returns TRUE for DLL_THREAD_ATTACH and DLL_THREAD_DETACH"},
    {CheckId::run_query, "run.query", "the query routine returns"},
    {CheckId::run_install, "run.install", "the install routine returns, its elements and bitmaps installed"},
    {CheckId::mouse_list, "mouse.list", "install hands the host a readable mouse list and registers it"},
    {CheckId::mouse_boxes, "mouse.boxes", "every child click box lies inside the root image's bitmap"},
    {CheckId::run_initialize, "run.initialize", "the initialize routine returns"},
    {CheckId::run_update, "run.update", "the update routine returns in every frame"},
    {CheckId::run_generate, "run.generate", "the generate routine returns in every frame"},
    {CheckId::run_draw, "run.draw", "the draw routine returns in every frame"},
    {CheckId::run_frames, "run.frames", "every round of update, generate and draw, the variables swept"},
    {CheckId::run_click, "run.click", "one click region: its handler returns, and the frame after it"},
    {CheckId::run_kill, "run.kill", "the kill routine returns and unregisters the mouse list"},
    {CheckId::run_cycle, "run.cycle",
     "install again after kill, then unload and reload the library and run it once more (strict)"},
    {CheckId::run_value_callbacks, "run.value-callbacks",
     "the value callbacks under a long sweep of hostile values: no fault, no hang, numbers back (strict)"},
    {CheckId::run_unload, "run.unload", "module deinit runs and the library is freed"},
    {CheckId::run_output, "run.output", "the module writes at most 64 KiB to the standard output and error"},
};

// Computed here because the header declares the array without a bound, so sizeof works only where
// the rows are visible. Code elsewhere has to loop with this count.
const size_t kCheckKindCount = sizeof kCheckKinds / sizeof kCheckKinds[0];

// Returns a pointer to a string literal, which stays valid for the whole run and must not be
// freed.
const char* check_id_name(CheckId id) {
    for (const CheckKind& k : kCheckKinds)
        if (k.id == id) return k.name;
    // Reached only for an id with no row. No row has this name, so it does not translate back into
    // an id.
    return "unknown";
}

// The whole name must match, case included: "run" finds only the run as a whole, not "run.load",
// and "Run" finds nothing.
bool check_id_from_name(const std::string& name, CheckId& id) {
    for (const CheckKind& k : kCheckKinds)
        if (name == k.name) {
            // `id` is written only on a match, so after a false return the caller still has the
            // value it passed in.
            id = k.id;
            return true;
        }
    return false;
}

}  // namespace panelhost
