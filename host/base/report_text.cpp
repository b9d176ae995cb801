/*
 * Turns arbitrary bytes into valid text for streams, JSON and XML. All three outputs rest on
 * utf8_length, which decides at each position whether a well-formed sequence starts there. The
 * JSON and XML writers share one loop and differ in how they write ASCII and malformed bytes. The
 * stream writer can also stop before an unfinished character, and its caller must then pass those
 * bytes again in front of the next ones.
 */
#include "report_text.h"

#include <cstdio>

namespace panelhost {

namespace {

// The length of the well-formed UTF-8 sequence at `at` (shortest form, no
// surrogates, at most U+10FFFF, not U+FFFE or U+FFFF), or 0.
size_t utf8_length(std::string_view s, size_t at) {
    const unsigned char c = static_cast<unsigned char>(s[at]);
    size_t n;
    unsigned long code;
    if (c < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so neither is
    // taken as a lead byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2, code = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, code = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, code = c & 0x07;
    else return 0;
    if (at + n > s.size()) return 0;
    for (size_t i = 1; i < n; ++i) {
        const unsigned char k = static_cast<unsigned char>(s[at + i]);
        if ((k & 0xC0) != 0x80) return 0;
        code = code << 6 | (k & 0x3F);
    }
    // Indexed by sequence length. E0 80 80 decodes to 0, below the 0x800 that three bytes must
    // reach, so it is refused.
    const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE ||
        code == 0xFFFF)
        return 0;
    return n;
}

std::string escape(const char* format, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// `text` with each byte that is not well-formed UTF-8 written by
// `bad_byte`, each ASCII character by `ascii`, the rest as they are.
template <class Ascii>
std::string escaped(const std::string& text, const char* bad_byte, Ascii ascii) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = utf8_length(text, i);
        if (n == 0)
            out += escape(bad_byte, c);
        else if (n == 1)
            ascii(c, out);
        else
            out.append(text, i, n);
        // A malformed byte advances by one only, so a good character right after it is still
        // recognised.
        i += n ? n : 1;
    }
    return out;
}

}  // namespace

size_t append_utf8(std::string_view bytes, bool more, std::string& out) {
    for (size_t i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const size_t n = utf8_length(bytes, i);
        if (n) {
            out.append(bytes, i, n);
            i += n;
            continue;
        }
        if (more && c >= 0xC2 && c <= 0xF4) {
            // A lead byte whose sequence the bytes end inside of: kept for
            // the bytes that follow.
            const size_t needs = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            size_t k = i + 1;
            while (k < bytes.size() && (static_cast<unsigned char>(bytes[k]) & 0xC0) == 0x80) ++k;
            // Held only if continuation bytes run to the end and are too few: E2 82 waits for a
            // third byte, while E2 41 is settled now.
            if (k == bytes.size() && k - i < needs) return i;
        }
        // Only bytes from 0x80 up get here, so two bytes always suffice: E9 becomes C3 A9.
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
        ++i;
    }
    return bytes.size();
}

std::string json_quoted(const std::string& text) {
    return "\"" + escaped(text, "\\u%04x", [](unsigned char c, std::string& out) {
               switch (c) {
               case '"': out += "\\\""; break;
               case '\\': out += "\\\\"; break;
               case '\n': out += "\\n"; break;
               case '\r': out += "\\r"; break;
               case '\t': out += "\\t"; break;
               default: out += c < 0x20 || c == 0x7F ? escape("\\u%04x", c) : std::string(1, char(c));
               }
           }) + "\"";
}

// Tab, line feed and carriage return become references because an XML parser would turn them into
// spaces in an attribute value. Other control characters are not allowed even as references, hence
// the visible form.
std::string xml_escaped(const std::string& text) {
    return escaped(text, "&#x%X;", [](unsigned char c, std::string& out) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        case '\t': out += "&#x9;"; break;
        case '\n': out += "&#xA;"; break;
        case '\r': out += "&#xD;"; break;
        default: out += c < 0x20 ? escape("\\x%02X", c) : std::string(1, char(c));
        }
    });
}

}  // namespace panelhost
