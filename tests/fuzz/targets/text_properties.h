// What the host's one text reader (split_text_lines) promises of a layout's
// or a script's bytes, as one check the fuzz target and the replay of kept
// findings (findings_test.cpp, under Wine) both make:
// - read: the lines are numbered 1, 2, ... and, each followed by its line
//   end (LF or CR LF, none after the last), are the bytes after a leading
//   byte-order mark; no line holds a line feed, a NUL byte or a
//   byte-order mark, nor keeps the CR of a CR LF;
// - refused: the reason names the file, and a line and column where the
//   bytes hold the NUL byte or byte-order mark it names (or the text is too
//   long, or UTF-16).
// Empty when every promise holds, else which broke.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <string_view>
#include <vector>

#include "text_lines.h"

namespace text_properties {

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// Where a refusal says the bad byte is, checked against the bytes.
inline std::string refusal_defect(std::string_view bytes, const std::string& file, const std::string& error) {
    if (error.compare(0, file.size() + 1, file + ":") != 0) return "a refusal does not start with the file's name";
    if (bytes.size() > panelhost::kMaxTextFileBytes) return {};
    if (bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return {};
    const bool nul = error.find(": a NUL byte at column ") != std::string::npos;
    const bool mark = error.find(": a byte-order mark past the start of the file at column ") != std::string::npos;
    if (nul == mark) return "a refusal names neither a NUL byte nor a misplaced byte-order mark: " + error;
    const unsigned long line = strtoul(error.c_str() + file.size() + 1, nullptr, 10);
    const unsigned long column = strtoul(error.c_str() + error.find("at column ") + 10, nullptr, 10);
    // The line's bytes as they lie in the file.
    size_t start = 0;
    for (unsigned long n = 1; n < line; ++n) {
        start = bytes.find('\n', start);
        if (start == std::string_view::npos) return "a refusal names line " + std::to_string(line) + ", past the end";
        ++start;
    }
    const size_t at = start + column - 1;
    if (line == 0 || column == 0 || at >= bytes.size()) return "a refusal's line and column lie outside the text";
    if (nul ? bytes[at] != '\0' : bytes.substr(at, kMark.size()) != kMark)
        return "line " + std::to_string(line) + ", column " + std::to_string(column) + " does not hold the " +
               (nul ? "NUL byte" : "byte-order mark") + " the refusal names";
    if (line == 1 && !nul && at == 0) return "a leading byte-order mark is refused";
    return {};
}

inline std::string defect(std::string_view bytes) {
    const std::string file = "text.txt";
    std::vector<panelhost::TextLine> lines;
    std::string error;
    if (!panelhost::split_text_lines(bytes, file, lines, error)) return refusal_defect(bytes, file, error);
    if (!error.empty()) return "a text read with an error";
    size_t at = bytes.substr(0, kMark.size()) == kMark ? kMark.size() : 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& t = lines[i].text;
        if (lines[i].number != int(i + 1)) return "line " + std::to_string(i + 1) + " is numbered " + std::to_string(lines[i].number);
        if (t.find('\n') != std::string::npos || t.find('\0') != std::string::npos || t.find(kMark) != std::string::npos)
            return "line " + std::to_string(i + 1) + " holds a line feed, a NUL byte or a byte-order mark";
        if (bytes.substr(at, t.size()) != t) return "line " + std::to_string(i + 1) + " is not the text's bytes";
        at += t.size();
        if (!t.empty() && t.back() == '\r' && bytes.substr(at, 1) == "\n")
            return "line " + std::to_string(i + 1) + " keeps the CR of its CR LF";
        if (bytes.substr(at, 2) == "\r\n") at += 2;
        else if (bytes.substr(at, 1) == "\n") at += 1;
        else if (at + 1 == bytes.size() && bytes[at] == '\r') at += 1;
        else if (at != bytes.size()) return "line " + std::to_string(i + 1) + " does not end at a line end";
    }
    if (at != bytes.size()) return "the lines stop before the end of the text";
    return {};
}

}  // namespace text_properties
