// The libraries a module imports from, checked as the loader would bind
// them, without loading any: each library found where the loader looks
// for it (beside the module, then the system folder), read as bytes, and
// every function imported by name or ordinal found among its exports. A
// missing library or function is one the loader refuses the module for.
#pragma once

#include <string>

#include "module_files.h"
#include "record_check.h"

namespace panelhost {

// Adds one line per imported library (or one for a module that imports
// nothing, or for an import directory that cannot be read).
void check_imports(const ModuleMapping& module, const std::string& module_path, CheckLines& lines);

}  // namespace panelhost
