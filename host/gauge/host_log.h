// The panel host's log: every panel service a gauge calls (entry number,
// name, arguments as 32-bit words and what they mean), plus the host's own
// notes and errors, in the order they happened.
//
// The service calls are logged only when asked (scripts, `panel --log`, the
// tests that read them): a panel makes some thirty service calls a frame,
// and decoding each costs more than the call itself. Notes and errors are
// always kept.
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
    // Whether service calls are logged (by default they are); when not,
    // service() keeps nothing and callers need not decode the call.
    void set_service_calls(bool on) { service_calls_ = on; }
    bool service_calls() const { return service_calls_; }

    void service(uint32_t entry, const char* name, std::vector<uint32_t> args,
                 std::string meaning = {});
    void note(std::string text);
    void error(std::string text);

    const std::vector<LogEntry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }
    // Service calls logged since the log was made, clear() or not.
    uint64_t service_calls_logged() const { return service_calls_logged_; }

    // The service calls made to one entry, in order.
    std::vector<LogEntry> calls(uint32_t entry) const;
    // Entry numbers of every service call, in order (handy for comparing a
    // routine's calls with what is expected).
    std::vector<uint32_t> service_sequence() const;

    void print(std::ostream& out) const;

private:
    std::vector<LogEntry> entries_;
    bool service_calls_ = true;
    uint64_t service_calls_logged_ = 0;
};

// One log line, e.g. "36 trigger_key_event(0x10188, 0x0)  event 65928 ...".
std::string format_entry(const LogEntry& entry);

}  // namespace panelhost
