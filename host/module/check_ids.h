// The kinds of check the module checker makes, each with the id it carries
// in every report: a stable name that CI scripts and the report files key
// on. The ids never change meaning; a new kind of check gets a new id.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace panelhost {

enum class CheckId : uint8_t {
    file,
    imports,
    exports,
    export_linkage,
    export_import_table,
    resources,
    linkage_record,
    import_table,
    gauge_header,
    element_record,
    element_tree,
    version_resource,
    run,
    run_load,
    run_library_entry,
    run_query,
    run_install,
    mouse_list,
    mouse_boxes,
    run_initialize,
    run_update,
    run_generate,
    run_draw,
    run_frames,
    run_click,
    run_kill,
    run_cycle,
    run_value_callbacks,
    run_unload,
    run_output,
};

struct CheckKind {
    CheckId id;
    const char* name;  // "export.linkage"
    const char* what;  // one line: what the check holds the module to
};

// Every kind, in report order; the one place ids are named.
extern const CheckKind kCheckKinds[];
extern const size_t kCheckKindCount;

const char* check_id_name(CheckId id);
// False when `name` is no check's id.
bool check_id_from_name(const std::string& name, CheckId& id);

}  // namespace panelhost
