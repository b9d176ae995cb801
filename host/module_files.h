// Where the panel host looks for gauge module files named without a folder.
#pragma once

#include <string>
#include <vector>

namespace panelhost {

// The modules folder beside the program's own folder
// (build/host/panelhost.exe -> build/modules), else "modules" inside it.
std::string default_module_dir();

// `file` as given when it exists or names a folder; otherwise the first
// folder of `dirs` that holds it. Empty when none does.
std::string find_module_file(const std::string& file, const std::vector<std::string>& dirs);

// The gauge names a module's linkage record lists, read the way the host
// reads them (bounded reads of the loaded image). False with a reason.
bool read_gauge_names(const std::string& path, std::vector<std::string>& names, std::string& why);

// The one name that `wanted` picks: the exact name, or with a trailing '*'
// every name that starts with what precedes it. Empty with a reason when
// none or several match.
std::string pick_gauge_name(const std::vector<std::string>& names, const std::string& wanted,
                            std::string& why);

bool is_file(const std::string& path);
std::string full_path(const std::string& path);  // absolute, or as given if that fails
std::string folder_of(const std::string& path);  // with its trailing slash, or ""

}  // namespace panelhost
