/*
 * Gives gauge names and routine words fixed places in a table and notes a call there as two places
 * and a number, which read_call_names turns back into text. A gauge takes its place when its
 * CallNames is built, a routine at its first note. One lock guards the handing out of places;
 * finding a known routine again takes no lock. use_call_name_table forgets the places given, but a
 * CallNames built earlier keeps its old number, so the table must be set first.
 */
#include "call_names.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

namespace panelhost {

namespace {

CallNameTable g_own_table;  // outside a supervised child: written, never read
using call_name_state::RoutinePlace;
using call_name_state::kRoutineSlots;
using call_name_state::slot_of;
CallNameTable*& g_table = call_name_state::table;
RoutinePlace (&g_routine_places)[kRoutineSlots] = call_name_state::routine_places;
CallNameTable* own_table() {
    if (!g_table) g_table = &g_own_table;
    return g_table;
}
SRWLOCK g_lock = SRWLOCK_INIT;  // taking a place

// Cuts the text to size - 1 characters and ends it with a zero; a null from gives an empty text.
// size must be at least 1.
void copy_text(char* to, size_t size, const char* from) {
    size_t i = 0;
    for (; from && from[i] && i + 1 < size; ++i) to[i] = from[i];
    to[i] = 0;
}

// The field may have lost its closing zero, so the read stops at size.
std::string table_text(const char* text, size_t size) { return std::string(text, strnlen(text, size)); }

// The gauges' names given places so far, in the child's own memory: the
// same names loaded again take the same place.
std::vector<std::pair<std::string, std::string>> g_gauges;

uint32_t g_routines_used = 1;  // place 0 is every call's own

// The routine's place, taken the first time its words come; 0 once the
// table is full.
int32_t routine_place(const char* words) {
    // At most 63 of the 128 slots are ever filled, so the probe always meets an empty one and
    // ends.
    for (uint32_t i = slot_of(words);; i = (i + 1) % kRoutineSlots) {
        const char* const seen = g_routine_places[i].words;
        if (seen == words) return g_routine_places[i].place;
        if (!seen) break;
    }
    // The search is repeated under the lock, since another thread may have added the same words
    // after the first look.
    AcquireSRWLockExclusive(&g_lock);
    int32_t place = 0;
    uint32_t i = slot_of(words);
    for (; g_routine_places[i].words && g_routine_places[i].words != words; i = (i + 1) % kRoutineSlots) {
    }
    if (g_routine_places[i].words) {
        place = g_routine_places[i].place;
    } else if (g_routines_used < CallNameTable::kRoutines) {
        place = int32_t(g_routines_used++);
        copy_text(own_table()->routines[place], kNoteRoutineBytes, words);
        g_routine_places[i].place = place;
        // place must be visible before words: a reader without the lock takes matching words as
        // proof that place is set.
        MemoryBarrier();
        g_routine_places[i].words = words;
    }
    ReleaseSRWLockExclusive(&g_lock);
    return place;
}

}  // namespace

CallNames::CallNames(const std::string& module, const std::string& gauge) : module_(module), gauge_(gauge) {
    AcquireSRWLockExclusive(&g_lock);
    for (size_t i = 0; i < g_gauges.size() && !place_; ++i)
        if (g_gauges[i].first == module && g_gauges[i].second == gauge) place_ = uint32_t(i + 1);
    // Place 0 is shared, so the 127 gauges that fit take places 1 to 127; a later one keeps 0.
    if (!place_ && g_gauges.size() + 1 < CallNameTable::kGauges) {
        g_gauges.emplace_back(module, gauge);
        place_ = uint32_t(g_gauges.size());
        CallNameTable::Gauge& names = own_table()->gauges[place_];
        copy_text(names.module, sizeof names.module, module.c_str());
        copy_text(names.gauge, sizeof names.gauge, gauge.c_str());
    }
    ReleaseSRWLockExclusive(&g_lock);
}

void use_call_name_table(CallNameTable* table) {
    AcquireSRWLockExclusive(&g_lock);
    g_table = table ? table : &g_own_table;
    g_gauges.clear();
    for (RoutinePlace& r : g_routine_places) r = RoutinePlace{};
    g_routines_used = 1;
    ReleaseSRWLockExclusive(&g_lock);
}

void call_name_state::note_slowly(const CallNames& names, const char* what, long number) {
    CallNameTable& table = *own_table();
    if (names.place() == 0) {
        copy_text(table.gauges[0].module, kNoteModuleBytes, names.module().c_str());
        copy_text(table.gauges[0].gauge, kNoteGaugeBytes, names.gauge().c_str());
    }
    const int32_t routine = routine_place(what);
    if (routine == 0) copy_text(table.routines[0], kNoteRoutineBytes, what);
    table.gauge = int32_t(names.place());
    table.routine = routine;
    table.number = number >= 0 && number <= INT32_MAX ? int32_t(number) : -1;
}

NamedCall read_call_names(const CallNameTable& table) {
    NamedCall call;
    // Each place is read once, so the value checked is the value used. As unsigned, -1 becomes
    // 4294967295 and fails the same upper bound as a place that is too large.
    const uint32_t gauge = uint32_t(table.gauge), routine = uint32_t(table.routine);
    const int32_t number = table.number;
    if (gauge < CallNameTable::kGauges) {
        call.module = table_text(table.gauges[gauge].module, kNoteModuleBytes);
        call.gauge = table_text(table.gauges[gauge].gauge, kNoteGaugeBytes);
    } else {
        call.module = "a module the status block no longer names (module code overwrote its note)";
    }
    if (routine < CallNameTable::kRoutines)
        call.routine = table_text(table.routines[routine], kNoteRoutineBytes);
    else
        call.routine = "routine (module code overwrote the status block's note of it)";
    if (number >= 0) call.routine += " " + std::to_string(number);
    return call;
}

}  // namespace panelhost
