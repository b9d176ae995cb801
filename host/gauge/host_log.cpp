/*
 * Appends service calls, notes and errors to one list, so their order in it is the order they were
 * reported. The query methods copy out the service entries and leave the list as it is, and
 * print() writes each entry through format_entry(), followed by a newline.
 */
#include "host_log.h"

#include <cstdio>
#include <cstdlib>

namespace panelhost {

void HostLog::service(uint32_t entry, const char* name, std::vector<uint32_t> args,
                      std::string meaning) {
    if (!service_calls_) return;
    // Counted only past the switch above, and clear() does not reset it: three logged calls and a
    // clear() still give 3.
    ++service_calls_logged_;
    entries_.push_back({LogEntry::Kind::Service, entry, name, std::move(args), std::move(meaning)});
}

void HostLog::note(std::string text) {
    entries_.push_back({LogEntry::Kind::Note, 0, {}, {}, std::move(text)});
}

void HostLog::error(std::string text) {
    entries_.push_back({LogEntry::Kind::Error, 0, {}, {}, std::move(text)});
}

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
    // The longest piece is ", 0xFFFFFFFF", 12 characters and the terminator, so 13 of the 16
    // bytes.
    char word[16];
    for (size_t i = 0; i < e.args.size(); ++i) {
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
