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

// In the child: the table written, and each routine's place found again by
// its words' address (an open-addressed table twice the size of the
// block's), so that the usual note is three stores. call_names.cpp writes
// them; note_call_names only reads.
namespace call_name_state {
struct RoutinePlace {
    const char* volatile words;
    int32_t place;
};
constexpr uint32_t kRoutineSlots = 2 * CallNameTable::kRoutines;
inline CallNameTable* table = nullptr;  // null until use_call_name_table or the first gauge's names
inline RoutinePlace routine_places[kRoutineSlots];
inline uint32_t slot_of(const char* words) {
    return (uint32_t(reinterpret_cast<uintptr_t>(words)) * 2654435761u) >> (32 - 7);
}
static_assert(kRoutineSlots == 1u << 7);
// The rest of a note: a gauge without a place of its own, a routine's words
// the first time, one past the first slot or without a place.
void note_slowly(const CallNames& names, const char* what, long number);
}  // namespace call_name_state

// In the child: notes a call of `names`' gauge in the routine `what`, the
// host's own words. `what` is kept by its address, so it must be a string
// that lives as long as the program does (a literal).
inline void note_call_names(const CallNames& names, const char* what, long number) {
    using namespace call_name_state;
    const RoutinePlace& first = routine_places[slot_of(what)];
    CallNameTable* const t = table;
    if (!t || names.place() == 0 || first.words != what || first.place == 0)
        return note_slowly(names, what, number);
    t->gauge = int32_t(names.place());
    t->routine = first.place;
    t->number = number >= 0 && number <= INT32_MAX ? int32_t(number) : -1;
}

// In the parent: the names of the call the table names, as read.
struct NamedCall {
    std::string module, gauge, routine;
};
NamedCall read_call_names(const CallNameTable& table);

}  // namespace panelhost
