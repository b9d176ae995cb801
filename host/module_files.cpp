/*
 * Locates module files on disk and finds out which gauges they hold. A bare file name is tried as
 * given and then in a list of folders; the gauge names are read from the loaded library, and a
 * user's exact or prefix pattern is resolved against them. Failures come back as an empty string
 * or as false with a reason.
 */
#include "module_files.h"

#include <windows.h>

#include <cstddef>

#include "gauge_records.h"
#include "module_image.h"

namespace panelhost {

bool is_file(const std::string& path) {
    const DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string full_path(const std::string& path) {
    char full[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof full, full, nullptr);
    // When the buffer is too small the call returns the size it needs, so a result of sizeof full
    // or more means nothing usable was written.
    return n > 0 && n < sizeof full ? std::string(full, n) : path;
}

std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string default_module_dir() {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    if (n == 0 || n >= sizeof self) return "modules";
    const std::string dir = folder_of(std::string(self, n));
    const std::string beside = dir + "../modules";
    const DWORD a = GetFileAttributesA(beside.c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) return full_path(beside);
    return dir + "modules";
}

std::string find_module_file(const std::string& file, const std::vector<std::string>& dirs) {
    if (is_file(file)) return file;
    // A path with a folder or a drive, such as "C:x.dll", names one place and is not searched for
    // elsewhere.
    if (file.find_first_of("/\\") != std::string::npos || (file.size() > 1 && file[1] == ':')) return {};
    for (std::string dir : dirs) {
        // back() needs a non-empty string, and adding a slash to an empty one would point at the
        // root folder.
        if (dir.empty()) continue;
        if (dir.back() != '/' && dir.back() != '\\') dir += '/';
        if (is_file(dir + file)) return dir + file;
    }
    return {};
}

bool read_gauge_names(const std::string& path, std::vector<std::string>& names, std::string& why) {
    names.clear();
    // Keeps Windows from showing a dialog when loading fails, so the error reaches the caller as
    // text. The mode applies to the whole process and is not restored here.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    // Unlike the static checks, this runs the library's own entry point.
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        why = "cannot be loaded as a 32-bit Windows library (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    const ModuleImage image(module);
    const uint32_t linkage = reinterpret_cast<uint32_t>(GetProcAddress(module, "Linkage"));
    std::vector<uint32_t> headers;
    bool ok = false;
    if (!image.valid()) {
        why = "has no readable PE image headers";
    } else if (!linkage) {
        why = "no export named \"Linkage\"";
    } else if (!image.pointer_list(linkage + offsetof(ModuleLinkage, gauges), 64, headers, why)) {
        why = "linkage record's gauge list: " + why;
    } else {
        ok = true;
        for (uint32_t h : headers) {
            const auto name_pointer = image.word(h + offsetof(GaugeHeader, name));
            const auto name = name_pointer ? image.text(*name_pointer) : std::nullopt;
            if (!name) {
                why = "gauge header at " + image.describe(h) + " has no readable name";
                ok = false;
                break;
            }
            names.push_back(*name);
        }
    }
    // The image reads the mapped library, so it is released only after the last read. The branches
    // above set ok instead of returning so that they reach this call.
    FreeLibrary(module);
    return ok;
}

// With "Fuel" and "Flaps", "Fu*" picks "Fuel" while "F*" fails with two matches. A lone "*" has an
// empty stem that fits every name, so it succeeds only for a module with one gauge.
std::string pick_gauge_name(const std::vector<std::string>& names, const std::string& wanted,
                            std::string& why) {
    const bool prefix = !wanted.empty() && wanted.back() == '*';
    const std::string stem = prefix ? wanted.substr(0, wanted.size() - 1) : wanted;
    std::vector<std::string> found;
    for (const std::string& n : names)
        if (prefix ? n.compare(0, stem.size(), stem) == 0 : n == wanted) found.push_back(n);
    if (found.size() == 1) return found.front();
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "\"" : ", \"") + n + "\"";
    why = (found.empty() ? "no gauge named \"" + wanted + "\"" : "\"" + wanted + "\" matches " +
                                                                       std::to_string(found.size()) + " gauges") +
          " (the module holds " + list + ")";
    return {};
}

}  // namespace panelhost
