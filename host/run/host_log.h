// The panel host's log: every panel service a gauge calls (entry number,
// name, arguments as 32-bit words and what they mean), plus the host's own
// notes and errors, in the order they happened.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

namespace panelhost {


struct LogEntry {
    enum class Kind { Service, Note, Error };
    Kind kind = Kind::Note;
    uint32_t entry = 0;           // service table entry (Service)
    std::string name;             // service name (Service)
    std::vector<uint32_t> args;   // arguments in order, as 32-bit words
    std::string meaning;          // decoded arguments, result or note text
};

class HostLog {
public:
    void service(uint32_t entry, const char* name, std::vector<uint32_t> args,
                 std::string meaning = {});
    void note(std::string text);
    void error(std::string text);

    const std::vector<LogEntry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

    // The service calls made to one entry, in order.
    std::vector<LogEntry> calls(uint32_t entry) const;
    // Entry numbers of every service call, in order (handy for comparing a
    // routine's calls with what is expected).
    std::vector<uint32_t> service_sequence() const;

    void print(std::ostream& out) const;

private:
    std::vector<LogEntry> entries_;
};

// One log line, e.g. "36 trigger_key_event(0x10188, 0x0)  event 65928 ...".
std::string format_entry(const LogEntry& entry);

}  // namespace panelhost
