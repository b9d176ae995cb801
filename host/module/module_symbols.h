// A module's symbols file, <module>.lines, which the build writes beside
// every module it links: the module's functions and the source line of its
// code bytes, as offsets from the image base, tied to one build of the
// module by that file's SHA-256. With it a fault at a module address names
// the function and the line of source it was in.
//
//   # comment
//   symbols 1
//   module compass.gau
//   sha256 ef9da4bed1a2dc05c7d775d101c462fdc4b34be2cd0e9265f1aa9ae74127f528
//   function 0x11e0 0x1220 (anonymous namespace)::heading_needle_cb(ModuleVar*)
//   line 0x11e0 0x11e8 23 gauges/compass/compass.cpp
//
// A function or line row is [start, end) as hexadecimal offsets, the rows
// of each kind in rising order without overlaps; a name or a file is the
// rest of its row, printable text. The file is untrusted input like the
// module it names: it is read within the text reader's limit, a broken one
// is refused with its line, and one for another build of the module is
// not used. Neither ever stops a fault from being reported: the report
// only goes without a name.
#pragma once

#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace panelhost {

// Where an offset of a module lies in its source: the function holding it
// and the line, each empty (line 0) when the symbols do not say.
struct SourcePlace {
    std::string function;
    std::string file;
    uint32_t line = 0;
    bool known() const { return !function.empty() || line != 0; }
    // "heading_needle_cb(ModuleVar*) at gauges/compass/compass.cpp:23", or
    // either half alone.
    std::string text() const;
};

struct ModuleSymbols {
    struct Function {
        uint32_t start, end;
        std::string name;
    };
    struct Line {
        uint32_t start, end, line;
        std::string file;
    };
    std::string module;  // the module's file name, as the file says
    std::string sha256;  // of the module file the symbols are for
    std::vector<Function> functions;
    std::vector<Line> lines;

    SourcePlace at(uint32_t offset) const;
};

// The longest function name and source path a row may hold.
constexpr size_t kMaxSymbolName = 1024;

// Reads a symbols file's bytes; `file` names it in the error
// ("compass.gau.lines:7: ...").
bool read_module_symbols(std::string_view bytes, const std::string& file, ModuleSymbols& out, std::string& error);

// Where a module's symbols are looked for when a command is given none:
// beside the module. `given` (--symbols) is a symbols file, or a folder
// holding <module file name>.lines; empty for beside the module.
void set_symbols_given(const std::string& given);
const std::string& symbols_given();

// The symbols of the module file at `module_path`, as far as they go.
struct FoundSymbols {
    bool found = false;  // a symbols file was there (or was given)
    bool usable = false;
    std::string file;    // the symbols file, as found
    std::string why;     // when found but not usable: what is wrong with it
    ModuleSymbols symbols;
};
// Looks the module's symbols file up (set_symbols_given, else beside the
// module), reads it and checks it is for these bytes of the module.
FoundSymbols find_module_symbols(const std::string& module_path);

}  // namespace panelhost
