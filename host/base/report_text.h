// Text as machine-readable reports must carry it. What they quote (module
// file names, gauge names, a module's own messages) may hold any bytes:
// well-formed UTF-8 passes as it is, and every other byte is taken as the
// Latin-1 character of its value, so nothing is lost and the report stays
// valid.
#pragma once

#include <string>

namespace panelhost {

// A JSON string literal, quotes included: control characters and the bytes
// that are not well-formed UTF-8 as \u escapes.
std::string json_quoted(const std::string& text);

// Text for an XML 1.0 attribute value or element content: markup escaped,
// bytes that are not well-formed UTF-8 as character references, and the
// control characters XML cannot hold at all as the visible text "\xNN".
std::string xml_escaped(const std::string& text);

}  // namespace panelhost
