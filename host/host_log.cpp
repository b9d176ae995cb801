/*
 * Turns numbers into short text that reads back exactly, and keeps a running list of service
 * calls, notes and errors in the order they were logged. The filters walk that list and return
 * copies, so later logging leaves an earlier result alone. Printing sends entries through the same
 * formatter that callers can use for a single one.
 */
#include "host_log.h"

#include <cstdio>
#include <cstdlib>

namespace panelhost {

std::string number_text(double value) {
    char text[64];
    const double magnitude = value < 0 ? -value : value;
    if (magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e15)) {
        // Plain notation: the fewest decimals that read back exactly.
        for (int decimals = 0; decimals <= 20; ++decimals) {
            // Twenty decimals are enough here: at 1e-4 the first significant digit is the fourth
            // decimal, so the seventeenth is the twentieth. 0.25 fails as "0" and "0.2", then
            // returns as "0.25".
            std::snprintf(text, sizeof text, "%.*f", decimals, value);
            if (std::strtod(text, nullptr) == value) return text;
        }
    }
    // Very large, very small or not a number: the fewest significant digits.
    for (int digits = 1; digits <= 17; ++digits) {
        // Seventeen digits bring back any finite double. A NaN equals nothing, so the loop runs
        // out and the last text stands.
        std::snprintf(text, sizeof text, "%.*g", digits, value);
        if (std::strtod(text, nullptr) == value) break;
    }
    return text;
}

void HostLog::service(uint32_t entry, const char* name, std::vector<uint32_t> args,
                      std::string meaning) {
    entries_.push_back({LogEntry::Kind::Service, entry, name, std::move(args), std::move(meaning)});
}

void HostLog::note(std::string text) {
    entries_.push_back({LogEntry::Kind::Note, 0, {}, {}, std::move(text)});
}

void HostLog::error(std::string text) {
    entries_.push_back({LogEntry::Kind::Error, 0, {}, {}, std::move(text)});
}

// The kind is tested too, because notes and errors also carry entry 0.
std::vector<LogEntry> HostLog::calls(uint32_t entry) const {
    std::vector<LogEntry> out;
    for (const LogEntry& e : entries_)
        if (e.kind == LogEntry::Kind::Service && e.entry == entry) out.push_back(e);
    return out;
}

std::vector<uint32_t> HostLog::service_sequence() const {
    std::vector<uint32_t> out;
    for (const LogEntry& e : entries_)
        if (e.kind == LogEntry::Kind::Service) out.push_back(e.entry);
    return out;
}

std::string format_entry(const LogEntry& e) {
    switch (e.kind) {
    case LogEntry::Kind::Note: return "  note: " + e.meaning;
    case LogEntry::Kind::Error: return "  ERROR: " + e.meaning;
    case LogEntry::Kind::Service: break;
    }
    std::string line = "  [" + std::to_string(e.entry) + "] " + e.name + "(";
    char word[16];
    for (size_t i = 0; i < e.args.size(); ++i) {
        // The longest piece, ", 0xFFFFFFFF", takes 13 bytes with its terminator.
        std::snprintf(word, sizeof word, "%s0x%X", i ? ", " : "", unsigned(e.args[i]));
        line += word;
    }
    line += ")";
    if (!e.meaning.empty()) line += "  " + e.meaning;
    return line;
}

void HostLog::print(std::ostream& out) const {
    for (const LogEntry& e : entries_) out << format_entry(e) << "\n";
}

}  // namespace panelhost
