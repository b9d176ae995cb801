// The reader of a module's symbols file, on any bytes. Read: the header
// was there, the function and line rows each rise without overlapping and
// hold printable names, and looking an offset up finds the row holding it
// and no other. Refused: the reason names the file, and the line it names
// is a line of the text. A promise that does not hold stops the run with
// what broke.
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "module_symbols.h"

namespace {

using panelhost::ModuleSymbols;

bool printable(const std::string& name) {
    if (name.empty() || name.size() > panelhost::kMaxSymbolName) return false;
    for (char c : name)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

// The rows rise without overlapping, each with a printable name.
template <class Row, class Named>
std::string rows_defect(const std::vector<Row>& rows, Named named) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const Row& r = rows[i];
        if (r.start >= r.end) return "a row with an empty range was read";
        if (i && r.start < rows[i - 1].end) return "rows that overlap were read";
        if (!named(r)) return "a row without a printable name was read";
    }
    return {};
}

std::string defect(std::string_view bytes) {
    const std::string file = "symbols.lines";
    ModuleSymbols s;
    std::string error;
    if (!panelhost::read_module_symbols(bytes, file, s, error)) {
        if (error.compare(0, file.size() + 1, file + ":") != 0) return "a refusal does not start with the file's name";
        const char* after = error.c_str() + file.size() + 1;
        if (*after >= '0' && *after <= '9') {
            const unsigned long line = strtoul(after, nullptr, 10);
            size_t lines = 1;
            for (char c : bytes) lines += c == '\n';
            if (line == 0 || line > lines) return "a refusal names a line past the text: " + error;
        }
        return {};
    }
    if (s.sha256.size() != 64 || !printable(s.module)) return "a header without its SHA-256 or module was read";
    if (std::string why = rows_defect(s.functions, [](const auto& f) { return printable(f.name); }); !why.empty())
        return "functions: " + why;
    if (std::string why = rows_defect(s.lines, [](const auto& l) { return printable(l.file) && l.line > 0; });
        !why.empty())
        return "lines: " + why;
    for (size_t i = 0; i < s.functions.size(); ++i) {
        const auto& f = s.functions[i];
        if (s.at(f.start).function != f.name || s.at(f.end - 1).function != f.name)
            return "a function's own range does not find it";
        const bool next = i + 1 < s.functions.size() && s.functions[i + 1].start == f.end;
        if (s.at(f.end).function != (next ? s.functions[i + 1].name : ""))
            return "the byte past a function's end finds it";
    }
    for (const auto& l : s.lines)
        if (s.at(l.start).line != l.line || s.at(l.end - 1).file != l.file)
            return "a line row's own range does not find it";
    return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string why = defect(std::string_view(reinterpret_cast<const char*>(data), size));
    if (why.empty()) return 0;
    fprintf(stderr, "symbols reader: %s\n", why.c_str());
    abort();
}
