/*
 * Parses a module's symbols text and finds which function and source line hold an offset. A lookup
 * picks the symbols file's path, reads it row by row into a ModuleSymbols, then hashes the module
 * file and marks the result usable only if the hash matches. Row checks return an error text,
 * empty meaning the row was accepted, and reading stops at the first that is not empty. They also
 * enforce the rising, non-overlapping order that the binary search behind the offset lookup relies
 * on. The path given by the command is kept in one file-wide string, so it has to be set before
 * the lookup.
 */
#include "module_symbols.h"

#include <algorithm>

#include "module_files.h"
#include "sha256.h"
#include "text.h"
#include "text_lines.h"

namespace panelhost {

namespace {

// The row's words: `count` words parted by single blanks, then the rest of
// the row (empty when `rest` is false, and then nothing may follow).
bool split_row(const std::string& row, size_t count, bool rest, std::vector<std::string>& words) {
    words.clear();
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t end = row.find(' ', at);
        const bool last = i + 1 == count && !rest;
        // The last word must run to the end of the row, and any other must be followed by a blank.
        // With `rest`, no counted word is last, so "function 0x10 0x20" without a trailing blank
        // fails here.
        if (last != (end == std::string::npos)) return false;
        words.push_back(row.substr(at, last ? std::string::npos : end - at));
        // Two blanks in a row or a leading blank would give an empty word.
        if (words.back().empty()) return false;
        at = end + 1;
    }
    if (rest) words.push_back(row.substr(at));
    return true;
}

// "0x11e0": an offset of the image, which is at most 4 GiB.
bool read_offset(const std::string& word, uint32_t& out) {
    // Ten characters are "0x" and eight digits, so the shifts below cannot push a digit out of 32
    // bits.
    if (word.size() < 3 || word.size() > 10 || word[0] != '0' || (word[1] != 'x' && word[1] != 'X')) return false;
    uint32_t value = 0;
    for (size_t i = 2; i < word.size(); ++i) {
        const char c = word[i];
        const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (digit < 0) return false;
        // For "0x11e0" the value goes 0x1, 0x11, 0x11e, 0x11e0.
        value = value << 4 | uint32_t(digit);
    }
    out = value;
    return true;
}

// A name or a path: printable ASCII, so that it stays one line of a report
// whatever the file holds.
std::string name_defect(const std::string& name, const char* what) {
    if (name.empty()) return std::string("no ") + what;
    if (name.size() > kMaxSymbolName)
        return std::string(what) + " of more than " + std::to_string(kMaxSymbolName) + " characters";
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second. The report counts bytes from 1.
    for (size_t i = 0; i < name.size(); ++i)
        if (name[i] < 0x20 || name[i] > 0x7E)
            return std::string(what) + " byte " + std::to_string(i + 1) + " is " +
                   hex(uint32_t(uint8_t(name[i]))) + ": a " + what + " is printable text";
    return {};
}

bool is_sha256(const std::string& word) {
    return word.size() == 64 &&
           std::all_of(word.begin(), word.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One function or line row: [start, end) after the row before it.
template <class Row>
std::string range_defect(const Row& row, const std::vector<Row>& before) {
    if (row.start >= row.end) return "its range " + hex(row.start) + " to " + hex(row.end) + " is empty";
    if (!before.empty() && row.start < before.back().end)
        return "its range starts at " + hex(row.start) + ", before the row above it ends (" + hex(before.back().end) +
               "): rows rise and do not overlap";
    return {};
}

// The row holding `offset`, or null.
template <class Row>
const Row* row_at(const std::vector<Row>& rows, uint32_t offset) {
    // Finds the first row starting beyond `offset`; only the row before it can hold the offset.
    // With rows [0x10, 0x20) and [0x30, 0x40), offset 0x25 steps back to the first row, whose end
    // 0x20 is not above it, so the result is null.
    auto it = std::upper_bound(rows.begin(), rows.end(), offset, [](uint32_t o, const Row& r) { return o < r.start; });
    if (it == rows.begin()) return nullptr;
    --it;
    return offset < it->end ? &*it : nullptr;
}

// What is wrong with one row, or empty; `header` counts the header rows
// read so far (symbols, module, sha256 in that order).
std::string row_defect(const std::string& row, int& header, ModuleSymbols& out) {
    std::vector<std::string> w;
    const std::string keyword = row.substr(0, row.find(' '));
    static const char* const kHeader[] = {"symbols", "module", "sha256"};
    if (header < 3) {
        if (keyword != kHeader[header])
            return header == 0 ? "is not a module's symbols file: it starts with '" + keyword + "', not 'symbols 1'"
                               : std::string("'") + kHeader[header] + "' was expected here, not '" + keyword + "'";
        if (!split_row(row, 2, false, w)) return "'" + keyword + "' takes one word";
        if (header == 0 && w[1] != "1") return "symbols version '" + w[1] + "' is not one the host reads (1)";
        if (header == 1) {
            if (std::string why = name_defect(w[1], "module name"); !why.empty()) return why;
            out.module = w[1];
        }
        if (header == 2) {
            if (!is_sha256(w[1])) return "'" + w[1] + "' is no SHA-256 (64 lower-case hexadecimal digits)";
            out.sha256 = w[1];
        }
        // Counted only once the row has passed. After the third, a repeated header row falls
        // through to the unknown-keyword error.
        ++header;
        return {};
    }
    if (keyword == "function") {
        ModuleSymbols::Function f{};
        if (!split_row(row, 3, true, w) || !read_offset(w[1], f.start) || !read_offset(w[2], f.end))
            return "a function row is: function <start> <end> <name>, the offsets as 0x...";
        f.name = w[3];
        if (std::string why = name_defect(f.name, "function name"); !why.empty()) return why;
        if (std::string why = range_defect(f, out.functions); !why.empty()) return "function " + f.name + ": " + why;
        out.functions.push_back(std::move(f));
        return {};
    }
    if (keyword == "line") {
        ModuleSymbols::Line l{};
        long long number = 0;
        // Line numbers start at 1 because a SourcePlace uses 0 for "no line"; the upper bound
        // keeps the cast to uint32_t lossless.
        if (!split_row(row, 4, true, w) || !read_offset(w[1], l.start) || !read_offset(w[2], l.end) ||
            !parse_integer(w[3], number, 10) || number < 1 || number > 100000000)
            return "a line row is: line <start> <end> <line number from 1> <source file>, the offsets as 0x...";
        l.line = uint32_t(number);
        l.file = w[4];
        if (std::string why = name_defect(l.file, "source file"); !why.empty()) return why;
        if (std::string why = range_defect(l, out.lines); !why.empty()) return "line " + w[3] + ": " + why;
        out.lines.push_back(std::move(l));
        return {};
    }
    return "'" + keyword + "' is no row of a symbols file (function, line)";
}

std::string g_given;

}  // namespace

// A file without a line number is left out, and the text is empty when neither half is known.
std::string SourcePlace::text() const {
    const std::string where = line ? file + ":" + std::to_string(line) : "";
    if (function.empty()) return where;
    return line ? function + " at " + where : function;
}

// The two tables are searched separately, so an offset may get a function without a line, or a
// line without a function.
SourcePlace ModuleSymbols::at(uint32_t offset) const {
    SourcePlace p;
    if (const Function* f = row_at(functions, offset)) p.function = f->name;
    if (const Line* l = row_at(lines, offset)) {
        p.file = l->file;
        p.line = l->line;
    }
    return p;
}

bool read_module_symbols(std::string_view bytes, const std::string& file, ModuleSymbols& out, std::string& error) {
    // Clears what an earlier read left. After a failure `out` still holds the rows accepted before
    // the bad one.
    out = {};
    std::vector<TextLine> lines;
    if (!split_text_lines(bytes, file, lines, error)) return false;
    int header = 0;
    for (const TextLine& line : lines) {
        if (line.text.empty() || line.text[0] == '#') continue;
        if (std::string why = row_defect(line.text, header, out); !why.empty()) {
            error = file + ":" + std::to_string(line.number) + ": " + why;
            return false;
        }
    }
    // `header` is also the index of the first header row still missing. A file with all three and
    // no function or line rows is accepted.
    if (header < 3) {
        error = file + ": ends before its " + std::string(header == 0 ? "'symbols 1'" : header == 1 ? "'module'" : "'sha256'") +
                " row";
        return false;
    }
    return true;
}

void set_symbols_given(const std::string& given) { g_given = given; }
const std::string& symbols_given() { return g_given; }

FoundSymbols find_module_symbols(const std::string& module_path) {
    FoundSymbols found;
    const std::string name = base_name(module_path) + ".lines";
    if (g_given.empty()) found.file = module_path + ".lines";
    else if (path_kind(g_given) == PathKind::directory)
        found.file = g_given + (g_given.back() == '/' || g_given.back() == '\\' ? "" : "/") + name;
    else found.file = g_given;
    // Beside the module a symbols file is optional; one given must be there.
    if (g_given.empty() && path_kind(found.file) == PathKind::missing) return found;
    // Set before reading, so a given file that is missing is reported through `why` instead of
    // passing as no symbols.
    found.found = true;
    std::string bytes, why;
    if (!read_text_file(found.file, bytes, why)) {
        found.why = found.file + ": " + why;
        return found;
    }
    if (!read_module_symbols(bytes, base_name(found.file), found.symbols, found.why)) return found;
    std::string module;
    if (!read_whole_file(module_path, module, why)) {
        found.why = "the module file " + why;
        return found;
    }
    // A plain text comparison, which is why the sha256 row must be in lower case. The symbols stay
    // filled in on a mismatch, so callers must check `usable` before using them.
    if (sha256_hex(module) != found.symbols.sha256) {
        found.why = base_name(found.file) + " is for another build of " + found.symbols.module + " (SHA-256 " +
                    found.symbols.sha256.substr(0, 12) + "..., the module's is " + sha256_hex(module).substr(0, 12) +
                    "...)";
        return found;
    }
    found.usable = true;
    return found;
}

}  // namespace panelhost
