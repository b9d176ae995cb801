#include "call_checks.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "call_guard.h"
#include "call_site.h"
#include "service_table.h"

namespace panelhost {

namespace {

constexpr uint32_t kPage = 4096;

// What the x87 unit must not be left with: an exception pending (a flag
// set whose exception the control word unmasks, or the error summary bit)
// or registers in use (a register stack top other than empty). Masked
// flags are only a record, and the host's own library code sets them too.
bool x87_left_behind(uint16_t status, uint16_t control) {
    return (status & 0x3880) != 0 || (status & ~control & 0x3F) != 0;
}

void load_x87_control(const uint16_t& word) { asm volatile("fldcw %0" : : "m"(word) : "memory"); }
void load_mxcsr(const uint32_t& word) { asm volatile("ldmxcsr %0" : : "m"(word) : "memory"); }

std::string hex4(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(word));
    return text;
}

// Puts the saved control words back, loading only what changed. The calling
// convention leaves the x87 register stack empty at every call and return
// (a double result has been taken off it by then), so when the module left
// an exception pending or registers in use the unit is reset outright first:
// fninit does not wait, so a pending unmasked exception is dropped, not
// raised, and loading the control word afterwards cannot raise it either.
void restore_floating_point(const CallCheck& saved, uint16_t x87, uint16_t status, uint32_t mxcsr) {
    const bool reset = x87_left_behind(status, x87);
    if (reset) asm volatile("fninit" : : : "memory");
    if (reset || x87 != saved.x87_control) load_x87_control(saved.x87_control);
    if ((mxcsr ^ saved.mxcsr) & kMxcsrControlBits) load_mxcsr(saved.mxcsr);
}

}  // namespace

uint16_t x87_control_word() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}

uint32_t mxcsr_word() {
    uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}

CallCheck modes_now() {
    CallCheck now;
    asm volatile("stmxcsr %0\n\tfnstcw %1" : "=m"(now.mxcsr), "=m"(now.x87_control));
    return now;
}

// Nested, the modes are read first and their words taken last, once the
// table is bound: the store of MXCSR is a slow one.
CallCheck before_module_call(const CallSiteFacts& facts, const CallCheck* fixed) {
    CallCheck check;
    if (fixed) {
        check = *fixed;
        load_x87_control(check.x87_control);
        load_mxcsr(check.mxcsr);
    } else {
        check = modes_now();
    }
    ModuleCallState* const calls = facts.calls;
    if (ServiceTable* table = facts.services) {
        if (calls->depth == 0)
            table->move();
        else
            table->rebind();
    }
    if (calls && calls->depth++ == 0) calls->host = check;
    return check;
}

namespace {

// What a call did wrong, said to its site: modes left changed, a table
// from an earlier call used, a write outside the table, entries rewritten
// (put back here).
void report_module_call(CallSite* site, ServiceTable* table, const CallCheck& before, const ModesLeft& left,
                        const GuardOutcome& outcome) {
    const uint16_t x87 = left.x87_control;
    const uint32_t mxcsr = left.mxcsr;
    if (x87 != before.x87_control)
        site->record_failure("left the x87 control word changed: " + hex4(before.x87_control) + " -> " +
                                 hex4(x87));
    if ((mxcsr ^ before.mxcsr) & kMxcsrControlBits)
        site->record_failure("left the SSE control word (MXCSR) changed: " +
                                 hex4(before.mxcsr & kMxcsrControlBits) + " -> " +
                                 hex4(mxcsr & kMxcsrControlBits));
    if (!table) return;
    if (outcome.cause == GuardCause::earlier_table)
        site->record_failure("used a service table from an earlier call: the host moves it between "
                                 "calls, read it from the import table each time");
    if (outcome.faulted() && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION &&
        table->in_guard_pages(outcome.fault_data)) {
        char text[96];
        std::snprintf(text, sizeof text, "wrote outside its service table (at 0x%08X)", unsigned(outcome.fault_data));
        site->record_failure(text);
    }
    uint32_t changed[kServiceTableEntries];
    const uint32_t count = table->restore(changed, kServiceTableEntries);
    if (count) {
        std::string list;
        for (uint32_t i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(changed[i]);
        site->record_failure(std::string("rewrote service table ") + (count == 1 ? "entry " : "entries ") + list);
    }
}

}  // namespace

// Nearly every call returns with the modes it was handed and its table as
// it was: that is found here, and the rest said by report_module_call().
void after_module_call(CallSite* site, const CallSiteFacts& facts, const CallCheck& before, const ModesLeft& left,
                       const GuardOutcome& outcome) {
    restore_floating_point(before, left.x87_control, left.x87_status, left.mxcsr);
    if (!site) return;
    ModuleCallState& calls = *facts.calls;
    if (calls.depth) --calls.depth;
    const bool outermost = calls.depth == 0;
    ServiceTable* const table = facts.services;
    const bool modes_kept =
        left.x87_control == before.x87_control && !((left.mxcsr ^ before.mxcsr) & kMxcsrControlBits);
    if (!modes_kept || (table && (!outcome.completed() || !table->intact())))
        report_module_call(site, table, before, left, outcome);
    if (outermost) site->after_outermost_call(outcome);
}

// Switches only when the module's modes differ from the host's. Exception
// flags the module raised are its own; they are cleared before the host's
// control word goes in (loading it checks for pending exceptions), and so
// are the host's before the module's goes back.
HostFloatingPoint::HostFloatingPoint() {
    CallSite* site = current_call_site();
    if (!site || site->call_state().depth == 0) return;
    const ModuleCallState& calls = site->call_state();
    module_.x87_control = x87_control_word();
    module_.mxcsr = mxcsr_word();
    if (module_.x87_control == calls.host.x87_control &&
        !((module_.mxcsr ^ calls.host.mxcsr) & kMxcsrControlBits))
        return;
    switched_ = true;
    asm volatile("fnclex" : : : "memory");
    load_x87_control(calls.host.x87_control);
    load_mxcsr(calls.host.mxcsr);
}

HostFloatingPoint::~HostFloatingPoint() {
    if (!switched_) return;
    asm volatile("fnclex" : : : "memory");
    load_x87_control(module_.x87_control);
    load_mxcsr(module_.mxcsr);
}

// --- Lent text -----------------------------------------------------------------

std::shared_ptr<LentText> LentText::create(uint32_t size) {
    const uint32_t span = kCanaryBytes + size + kCanaryBytes;
    const uint32_t inner = (span + kPage - 1) / kPage;
    const uint32_t pages = inner + 2;
    auto* base = static_cast<uint8_t*>(VirtualAlloc(nullptr, pages * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS));
    if (!base) return nullptr;
    DWORD old = 0;
    if (!VirtualProtect(base + kPage, inner * kPage, PAGE_READWRITE, &old)) {
        VirtualFree(base, 0, MEM_RELEASE);
        return nullptr;
    }
    std::shared_ptr<LentText> text(new LentText);
    text->base_ = base;
    text->pages_ = pages;
    text->size_ = size;
    // The canary after the buffer ends where the no-access page begins.
    text->text_ = reinterpret_cast<char*>(base + (pages - 1) * kPage - kCanaryBytes - size);
    std::memset(text->text_, kCanary, size);
    if (size) text->text_[size - 1] = 0;
    text->rearm();
    return text;
}

LentText::~LentText() {
    if (base_) VirtualFree(base_, 0, MEM_RELEASE);
}

LentText::Damage LentText::damage() const {
    Damage d;
    const auto* after = reinterpret_cast<const uint8_t*>(text_ + size_);
    for (uint32_t i = kCanaryBytes; i > 0; --i) {
        if (after[i - 1] != kCanary) {
            d.past = i;
            break;
        }
    }
    const auto* before = reinterpret_cast<const uint8_t*>(text_) - kCanaryBytes;
    for (uint32_t i = 0; i < kCanaryBytes; ++i) {
        if (before[i] != kCanary) {
            d.before = kCanaryBytes - i;
            break;
        }
    }
    return d;
}

void LentText::rearm() {
    std::memset(text_ - kCanaryBytes, kCanary, kCanaryBytes);
    std::memset(text_ + size_, kCanary, kCanaryBytes);
}

bool LentText::in_guard_pages(uint32_t address) const {
    const uint32_t base = reinterpret_cast<uint32_t>(base_);
    const uint32_t end = base + pages_ * kPage;
    return (address >= base && address < base + kPage) || (address >= end - kPage && address < end);
}

}  // namespace panelhost
