// What went wrong with a gauge while the host ran it, kept as a value: the
// module file, where in it (a routine, a callback, an element, a record;
// empty when the text says it whole) and what. It is made text once, where
// it is shown.
#pragma once

#include <string>

namespace panelhost {

struct GaugeFailure {
    std::string module;  // the module file's name
    std::string where;
    std::string what;

    // "where: what", without the module file's name.
    std::string detail() const { return where.empty() ? what : where + ": " + what; }
    // "file: where: what", the line the host prints.
    std::string line() const { return module + ": " + detail(); }
};

}  // namespace panelhost
