// The text files a panel designer writes for the host (panel layouts, gauge
// scripts, panel scripts and recorded sessions) as lines: one set of rules
// for all of them, applied to the bytes before any reader looks at a word.
//
// - At most kMaxTextFileBytes bytes: a layout or a script is a page of text,
//   and anything longer is the wrong file.
// - UTF-8, with or without a byte-order mark as its first three bytes; a
//   byte-order mark anywhere else, a NUL byte or UTF-16 text is refused with
//   its line and column.
// - Lines end with LF or CR LF; the CR is not part of the line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <string_view>
#include <vector>

namespace panelhost {

// The limit of every text file the host reads, 1 MiB.
constexpr uint32_t kMaxTextFileBytes = 1u << 20;

struct TextLine {
    int number = 0;  // from 1
    std::string text;
};

// The lines of a text file's bytes, numbered as an editor numbers them.
// False with "file:line: what is wrong" (or "file: ...") if the bytes break
// a rule above; `file` names them in the message.
bool split_text_lines(std::string_view bytes, const std::string& file, std::vector<TextLine>& lines,
                      std::string& error);

// One word of a layout or script line: blanks part words, a word in
// double quotes keeps its blanks, '#' outside quotes starts a comment.
struct LineToken {
    std::string text;
    bool quoted = false;
    size_t begin = 0, end = 0;  // where it lies in the line, its quotes included
};
// A line's words. False with a reason for an unterminated quote or text
// right after a closing one.
bool tokenize_line(const std::string& line, std::vector<LineToken>& out, std::string& why);

}  // namespace panelhost
