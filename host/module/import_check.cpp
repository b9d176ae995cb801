#include "import_check.h"

#include <windows.h>

#include <map>
#include <set>
#include <utility>

#include "module_directories.h"
#include "module_limits.h"

namespace panelhost {

namespace {

// What a library exports, read from its file once per version of it (its
// size, write and change times, looked at without opening it).
struct LibraryExports {
    std::string why;  // empty when read
    std::set<std::string> names;
    std::set<uint32_t> ordinals;
};

const LibraryExports& exports_of(const std::string& path) {
    static std::map<std::string, std::pair<FileIdentity, LibraryExports>> cache;
    FileIdentity version;
    std::string why;
    const bool known = file_times(path, version, why);
    const std::string key = full_path(path);
    auto found = cache.find(key);
    if (known && found != cache.end() && found->second.first.same_times(version)) return found->second.second;
    LibraryExports out;
    const ModuleMapping library(path);
    std::vector<ModuleExport> exports;
    if (!library.valid()) {
        out.why = library.refusal();
    } else if (!read_exports(library.image(), exports, why)) {
        out.why = "exports: " + why;
    } else {
        for (const ModuleExport& e : exports) {
            if (!e.name.empty()) out.names.insert(e.name);
            out.ordinals.insert(e.ordinal);
        }
    }
    auto& slot = cache[key];
    slot = {version, std::move(out)};
    return slot.second;
}

// The file at `path` by the name the file system stores it under (its
// name's case as stored), or empty when there is no file: a name in
// another case costs Wine a scan of the whole folder at every look (the
// system folder holds some 800 files), the stored one a single look. Found
// once per process for a name, and kept while a file is there under it.
std::string stored_file(const std::string& path) {
    static std::map<std::string, std::string> stored;
    auto found = stored.find(path);
    if (found != stored.end() && is_file(found->second)) return found->second;
    // A name with wildcards names no file (the search would take it for a pattern).
    if (path.find_first_of("*?") != std::string::npos) return {};
    WIN32_FIND_DATAW data{};
    const HANDLE search = FindFirstFileW(wide_path(path).c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return {};
    FindClose(search);
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return {};
    const std::string name = folder_of(path) + narrow(data.cFileName);
    if (!is_file(name)) return {};
    stored[path] = name;
    return name;
}

std::string system_folder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
    return n && n <= MAX_PATH ? narrow(std::wstring(folder, n)) : std::string("C:\\windows\\system32");
}

std::string plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void check_imports(const ModuleMapping& module, const std::string& module_path, CheckLines& lines) {
    std::vector<PeImportedLibrary> libraries;
    PeDefect defect;
    if (!read_pe_imports(module.bytes(), module.headers(), libraries, defect)) {
        lines.fail(CheckId::imports, "imports", defect.where + ": " + defect.what);
        return;
    }
    if (libraries.empty()) {
        lines.pass(CheckId::imports, "imports", "the module imports from no library");
        return;
    }
    const std::string system = system_folder();
    for (const PeImportedLibrary& library : libraries) {
        const std::string subject = "import " + library.name;
        if (library.name.empty() || library.name.find_first_of("/\\:") != std::string::npos) {
            lines.fail(CheckId::imports, subject, "names its library by a path, not by a library's name");
            continue;
        }
        // A name without an extension is a library's: the loader adds .dll.
        const std::string file = library.name.find('.') == std::string::npos ? library.name + ".dll" : library.name;
        // Beside the module first, as the loader looks (a folder of a few
        // files); in the system folder by the name the file is stored under.
        std::string path, stored;
        const std::string beside = folder_of(module_path) + file, in_system = system + "\\" + file;
        if (is_file(beside)) path = stored = beside;
        else if (!(stored = stored_file(in_system)).empty()) path = in_system;
        if (path.empty()) {
            lines.fail(CheckId::imports, subject,
                       "library " + library.name + " is not found beside the module or in the system folder (" +
                           system + "): the loader refuses a module whose library is missing");
            continue;
        }
        const LibraryExports& exports = exports_of(stored);
        if (!exports.why.empty()) {
            lines.fail(CheckId::imports, subject, path + " cannot be read as a library: " + exports.why);
            continue;
        }
        std::vector<std::string> missing;
        for (const PeImport& i : library.imports) {
            const bool there = i.name.empty() ? exports.ordinals.count(i.ordinal) != 0 : exports.names.count(i.name) != 0;
            if (!there) missing.push_back(i.name.empty() ? "ordinal " + std::to_string(i.ordinal) : i.name);
        }
        if (missing.empty()) {
            lines.pass(CheckId::imports, subject,
                       plural(library.imports.size(), "function", "functions") + ", all exported by " + path);
            continue;
        }
        std::string list;
        for (size_t k = 0; k < missing.size() && k < ModuleLimits::kReportedDefects; ++k)
            list += (k ? ", " : "") + missing[k];
        if (missing.size() > ModuleLimits::kReportedDefects)
            list += " and " + std::to_string(missing.size() - ModuleLimits::kReportedDefects) + " more";
        lines.fail(CheckId::imports, subject,
                   path + " does not export " + list +
                       ": the loader refuses a module that imports a function its library does not export");
    }
}

}  // namespace panelhost
