// Which module call a supervised child is in, as its status block says it
// for the parent: a table of names the child writes each name into once
// (a module's file with a gauge's name when the gauge is loaded, a routine's
// words the first time they are used), and the call in progress named by
// its places in that table. A call then costs a few stores, whatever the
// names' lengths.
//
// The table lies in the block, which module code can write as it can all
// of the child's memory; so the parent reads it as it read the names
// before: whole names up to their fields' sizes, a place outside the table
// read as no name, and what it says is where a run ended, never whether it
// passed.
#pragma once

#include <stdint.h>

#include <string>

namespace panelhost {

// Whole: a file's name of 255 characters in UTF-8, a gauge name as long as
// the host reads one (256 bytes), the host's own routine words.
constexpr size_t kNoteModuleBytes = 800, kNoteGaugeBytes = 264, kNoteRoutineBytes = 96;

// Laid out in the status block. Place 0 of each table is written on every
// call that needs it: names that came once the rest was full.
struct CallNameTable {
    enum : uint32_t { kGauges = 128, kRoutines = 64 };
    struct Gauge {
        char module[kNoteModuleBytes];
        char gauge[kNoteGaugeBytes];
    } gauges[kGauges];
    char routines[kRoutines][kNoteRoutineBytes];
    // The call begun last: its gauge's and routine's places, and the number
    // the routine's words are followed by ("mouse handler of row 3"), if
    // not negative.
    volatile int32_t gauge, routine, number;
};

// In the child: a gauge's names, written into the table once, at the next
// free place (none: every call writes them into place 0).
class CallNames {
public:
    CallNames() = default;  // no module, no gauge
    CallNames(const std::string& module, const std::string& gauge);
    uint32_t place() const { return place_; }
    const std::string& module() const { return module_; }
    const std::string& gauge() const { return gauge_; }

private:
    uint32_t place_ = 0;
    std::string module_, gauge_;
};

// In the child: the table the child writes, its block's (null: one of its
// own, as outside a supervised child). Set before any module code runs;
// names written before are not carried over.
void use_call_name_table(CallNameTable* table);

// In the child: notes a call of `names`' gauge in the routine `what`, the
// host's own words. `what` is kept by its address, so it must be a string
// that lives as long as the program does (a literal).
void note_call_names(const CallNames& names, const char* what, long number);

// In the parent: the names of the call the table names, as read.
struct NamedCall {
    std::string module, gauge, routine;
};
NamedCall read_call_names(const CallNameTable& table);

}  // namespace panelhost
