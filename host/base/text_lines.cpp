/*
 * Turns a file's raw bytes into numbered lines, then a single line into words. Size and encoding
 * are checked over the whole input first, stray marks and NUL bytes line by line during the split.
 * Both functions clear their output on entry and stop at the first error, so after a failure the
 * output still holds whatever was read before it.
 */
#include "text_lines.h"

namespace panelhost {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool utf16_mark(std::string_view bytes) {
    return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

}  // namespace

bool split_text_lines(std::string_view bytes, const std::string& file, std::vector<TextLine>& lines,
                      std::string& error) {
    lines.clear();
    if (bytes.size() > kMaxTextFileBytes) {
        error = file + ": is longer than the " + std::to_string(kMaxTextFileBytes) +
                " bytes a layout or script may hold (" + std::to_string(bytes.size()) + " bytes)";
        return false;
    }
    // Tested before splitting, since UTF-16 text would otherwise tend to be reported as a stray
    // NUL byte.
    if (utf16_mark(bytes)) {
        error = file + ": is UTF-16 text (save it as UTF-8)";
        return false;
    }
    size_t start = bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
    // A final line break adds no empty line: "a\n" moves start to 2, the size, and ends with one
    // line.
    for (int number = 1; start < bytes.size(); ++number) {
        size_t end = bytes.find('\n', start);
        if (end == std::string_view::npos) end = bytes.size();
        std::string_view line = bytes.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const size_t nul = line.find('\0');
        const size_t mark = line.find(kByteOrderMark);
        if (nul != std::string_view::npos || mark != std::string_view::npos) {
            const bool is_nul = nul < mark;
            // Columns count bytes from 1, as the line's bytes lie in the file.
            const size_t column = (is_nul ? nul : mark) + 1 + (number == 1 ? start : 0);
            error = file + ":" + std::to_string(number) + ": " +
                    (is_nul ? "a NUL byte" : "a byte-order mark past the start of the file") + " at column " +
                    std::to_string(column) + " (a layout or script is UTF-8 text, with a byte-order mark " +
                    "at most as its first bytes and no NUL bytes)";
            return false;
        }
        lines.push_back({number, std::string(line)});
        start = end + 1;
    }
    return true;
}

bool tokenize_line(const std::string& line, std::vector<LineToken>& out, std::string& why) {
    out.clear();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (blank(c)) {
            ++i;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            const size_t end = line.find('"', i + 1);
            if (end == std::string::npos) {
                why = "unterminated quote (a quoted name ends with \")";
                return false;
            }
            // An empty pair of quotes still gives a word, with empty text and quoted set.
            out.push_back({line.substr(i + 1, end - i - 1), true, i, end + 1});
            i = end + 1;
            if (i < line.size() && !blank(line[i]) && line[i] != '#') {
                why = "text right after a closing quote";
                return false;
            }
        } else {
            // A quote inside a bare word is an ordinary character: ab"c is one word, while ab#c
            // gives ab.
            size_t end = i;
            while (end < line.size() && !blank(line[end]) && line[end] != '#') ++end;
            out.push_back({line.substr(i, end - i), false, i, end});
            i = end;
        }
    }
    return true;
}

}  // namespace panelhost
