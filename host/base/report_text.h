// Text as machine-readable reports and the standard streams carry it. What
// they quote (module file names, gauge names, a module's own messages) may
// hold any bytes: well-formed UTF-8 passes as it is, and every other byte is
// taken as the Latin-1 character of its value, so nothing is lost and the
// text stays valid.
#pragma once

#include <string>
#include <string_view>

namespace panelhost {

// Appends `bytes` to `out` as well-formed UTF-8, by the rule above.
// Returns how many bytes it took: all of them, unless `more` says more
// bytes follow and the last ones begin a sequence those may complete.
size_t append_utf8(std::string_view bytes, bool more, std::string& out);

// A JSON string literal, quotes included: control characters and the bytes
// that are not well-formed UTF-8 as \u escapes.
std::string json_quoted(const std::string& text);

// Text for an XML 1.0 attribute value or element content: markup escaped,
// bytes that are not well-formed UTF-8 as character references, and the
// control characters XML cannot hold at all as the visible text "\xNN".
std::string xml_escaped(const std::string& text);

}  // namespace panelhost
