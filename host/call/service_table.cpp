#include "service_table.h"

#include <emmintrin.h>
#include <windows.h>

#include <cstring>
#include <new>
#include <utility>

#include "call_guard.h"

namespace panelhost {

namespace {

// Entries the host does not serve. A trap cannot return: it does not know
// how many argument words its caller pushed.
template <uint32_t N>
void __stdcall trap() {
    trap_unwind(N);
}

// Aligned to 16 bytes wherever it lies (a page's start or end, or the
// heap), so that the compare after every call reads it in whole SSE2 words.
struct alignas(16) Table {
    void* entries[kServiceTableEntries];
};

constexpr uint32_t kPage = 4096;
static_assert(sizeof(Table) <= kPage);

template <uint32_t... N>
Table make_trap_table(std::integer_sequence<uint32_t, N...>) {
    return Table{{reinterpret_cast<void*>(&trap<N>)...}};
}

template <uint32_t... N>
Table make_earlier_table(std::integer_sequence<uint32_t, N...>) {
    return Table{{reinterpret_cast<void*>(&trap<N | kEarlierTable>)...}};
}

// A table in a page made read-only once it is filled: module code writing
// through a stale pointer faults instead of changing it.
const Table* read_only_table(const Table& filled) {
    void* page = VirtualAlloc(nullptr, kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!page) return new Table(filled);
    const Table* table = new (page) Table(filled);
    DWORD old = 0;
    VirtualProtect(page, kPage, PAGE_READONLY, &old);
    return table;
}

// Table i of the ring: pages alternate no-access and table, starting and
// ending with no-access.
uint8_t* ring_page(uint8_t* base, uint32_t i) { return base + (1 + 2 * i) * kPage; }
void** table_in(uint8_t* page) { return reinterpret_cast<void**>(page + kPage - sizeof(Table)); }
bool open_page(uint8_t* page) {
    DWORD old = 0;
    return VirtualProtect(page, kPage, PAGE_READWRITE, &old) != 0;
}

}  // namespace

void* const* trap_table() {
    static const Table* t =
        read_only_table(make_trap_table(std::make_integer_sequence<uint32_t, kServiceTableEntries>()));
    return t->entries;
}

void* const* earlier_table() {
    static const Table* t =
        read_only_table(make_earlier_table(std::make_integer_sequence<uint32_t, kServiceTableEntries>()));
    return t->entries;
}

// --- The host's table ---------------------------------------------------------------

ServiceSet::ServiceSet(const ServedEntry* served, size_t count) : served_(served), count_(count) {
    Table table = make_trap_table(std::make_integer_sequence<uint32_t, kServiceTableEntries>());
    for (size_t i = 0; i < count; ++i)
        if (served[i].entry < kServiceTableEntries) table.entries[served[i].entry] = served[i].function;
    entries_ = read_only_table(table)->entries;
}

const char* ServiceSet::name(uint32_t entry) const {
    for (size_t i = 0; i < count_; ++i)
        if (served_[i].entry == entry) return served_[i].name;
    return "";
}

// --- A call site's ring of tables ----------------------------------------------------

std::unique_ptr<ServiceTable> ServiceTable::create(const ServiceSet& set) {
    constexpr uint32_t pages = 2 * kTablePages + 1;
    auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    if (!base) return nullptr;
    for (uint32_t i = 0; i < kTablePages; ++i) {
        if (!open_page(ring_page(base, i))) {
            VirtualFree(base, 0, MEM_RELEASE);
            return nullptr;
        }
        std::memcpy(table_in(ring_page(base, i)), i ? earlier_table() : set.entries(), sizeof(Table));
    }
    std::unique_ptr<ServiceTable> t(new ServiceTable);
    t->set_ = &set;
    t->earlier_ = earlier_table();
    t->base_ = base;
    t->entries_ = table_in(ring_page(base, 0));
    return t;
}

// The module's import entry is left alone: the module may be unloaded by
// now, and another site of it rebinds the entry before its next call.
ServiceTable::~ServiceTable() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

void* const* ServiceTable::bound() const { return serving_ ? entries_ : trap_table(); }

// The table left is sound (restore() ran after the call that used it); it
// gets the earlier-call traps, the next one the set's entries.
void ServiceTable::move() {
    if (serving_) {
        // Copies of a size known here, which the compiler writes out in
        // place: this runs before every outermost call.
        __builtin_memcpy(entries_, earlier_, sizeof(Table));
        current_ = (current_ + 1) % kTablePages;
        entries_ = table_in(ring_page(base_, current_));
        __builtin_memcpy(entries_, set_->entries(), sizeof(Table));
    }
    rebind();
}

namespace {
// Whether the two tables differ anywhere: 16 bytes at a time, in four
// chains so that no load waits for the one before. This runs after every
// module call.
bool tables_differ(void* const* a, void* const* b) {
    const auto* x = reinterpret_cast<const __m128i*>(a);
    const auto* y = reinterpret_cast<const __m128i*>(b);
    __m128i d0 = _mm_xor_si128(_mm_load_si128(x + 0), _mm_load_si128(y + 0));
    __m128i d1 = _mm_xor_si128(_mm_load_si128(x + 1), _mm_load_si128(y + 1));
    __m128i d2 = _mm_xor_si128(_mm_load_si128(x + 2), _mm_load_si128(y + 2));
    __m128i d3 = _mm_xor_si128(_mm_load_si128(x + 3), _mm_load_si128(y + 3));
    static_assert(sizeof(Table) % 64 == 0);
#pragma GCC unroll 4
    for (uint32_t i = 4; i < sizeof(Table) / 16; i += 4) {
        d0 = _mm_or_si128(d0, _mm_xor_si128(_mm_load_si128(x + i + 0), _mm_load_si128(y + i + 0)));
        d1 = _mm_or_si128(d1, _mm_xor_si128(_mm_load_si128(x + i + 1), _mm_load_si128(y + i + 1)));
        d2 = _mm_or_si128(d2, _mm_xor_si128(_mm_load_si128(x + i + 2), _mm_load_si128(y + i + 2)));
        d3 = _mm_or_si128(d3, _mm_xor_si128(_mm_load_si128(x + i + 3), _mm_load_si128(y + i + 3)));
    }
    const __m128i d = _mm_or_si128(_mm_or_si128(d0, d1), _mm_or_si128(d2, d3));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(d, _mm_setzero_si128())) != 0xFFFF;
}
}  // namespace

uint32_t ServiceTable::restore(uint32_t* changed, uint32_t capacity) {
    void* const* host = set_->entries();
    if (!tables_differ(entries_, host)) return 0;
    uint32_t count = 0;
    for (uint32_t i = 0; i < kServiceTableEntries; ++i) {
        if (entries_[i] == host[i]) continue;
        if (count < capacity) changed[count] = i;
        ++count;
        entries_[i] = host[i];
    }
    return count;
}

bool ServiceTable::intact() const { return !tables_differ(entries_, set_->entries()); }

bool ServiceTable::in_guard_pages(uint32_t address) const {
    const uint32_t offset = address - reinterpret_cast<uint32_t>(base_);
    return offset < (2 * kTablePages + 1) * kPage && (offset / kPage) % 2 == 0;
}

}  // namespace panelhost
