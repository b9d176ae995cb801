#include "call_checks.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "call_guard.h"
#include "gauge_instance.h"
#include "panel_services.h"

namespace panelhost {

namespace {

constexpr uint32_t kPage = 4096;

// Module calls nest (a service may call a value callback while the update
// routine that called it still runs); lent text is checked when the
// outermost one returns, string callbacks check their own buffer at once.
thread_local uint32_t t_depth = 0;
// The host's modes, saved as the outermost call into module code began.
thread_local CallCheck t_host;

std::string hex4(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(word));
    return text;
}

// The calling convention leaves the x87 register stack empty at every call
// and return (a double result has been taken off it by then), so it can be
// reset outright: that clears pending exceptions and any registers the
// module left in use. Then the saved control words go back.
void restore_floating_point(const CallCheck& saved) {
    asm volatile(
        "fninit\n\t"
        "fldcw %0\n\t"
        "ldmxcsr %1"
        :
        : "m"(saved.x87_control), "m"(saved.mxcsr)
        : "memory");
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

CallCheck before_module_call(GaugeInstance* instance) {
    CallCheck check;
    check.x87_control = x87_control_word();
    check.mxcsr = mxcsr_word();
    if (instance)
        if (const ServiceTable* table = instance->services()) table->rebind();
    if (t_depth++ == 0) t_host = check;
    return check;
}

void after_module_call(GaugeInstance* instance, const CallCheck& before, const GuardOutcome& outcome) {
    const uint16_t x87 = x87_control_word();
    const uint32_t mxcsr = mxcsr_word();
    restore_floating_point(before);
    if (t_depth) --t_depth;
    if (!instance) return;

    if (x87 != before.x87_control)
        instance->record_failure("left the x87 control word changed: " + hex4(before.x87_control) + " -> " +
                                 hex4(x87));
    if ((mxcsr ^ before.mxcsr) & kMxcsrControlBits)
        instance->record_failure("left the SSE control word (MXCSR) changed: " +
                                 hex4(before.mxcsr & kMxcsrControlBits) + " -> " +
                                 hex4(mxcsr & kMxcsrControlBits));

    if (ServiceTable* table = instance->services()) {
        if (outcome.faulted && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION &&
            table->in_guard_pages(outcome.fault_data)) {
            char text[96];
            std::snprintf(text, sizeof text, "wrote outside its service table (at 0x%08X)",
                          unsigned(outcome.fault_data));
            instance->record_failure(text);
        }
        uint32_t changed[kServiceTableEntries];
        const uint32_t count = table->restore(changed, kServiceTableEntries);
        if (count) {
            std::string list;
            for (uint32_t i = 0; i < count; ++i) list += (i ? ", " : "") + std::to_string(changed[i]);
            instance->record_failure(std::string("rewrote service table ") + (count == 1 ? "entry " : "entries ") +
                                     list);
        }
    }
    if (t_depth == 0) instance->check_lent_text(outcome);
}

// Exception flags the module raised are its own; they are cleared before the
// host's control word goes in (loading it checks for pending exceptions),
// and so are the host's before the module's goes back.
HostFloatingPoint::HostFloatingPoint() {
    if (t_depth == 0) return;
    module_.x87_control = x87_control_word();
    module_.mxcsr = mxcsr_word();
    switched_ = true;
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(t_host.x87_control), "m"(t_host.mxcsr) : "memory");
}

HostFloatingPoint::~HostFloatingPoint() {
    if (!switched_) return;
    asm volatile("fnclex\n\tfldcw %0\n\tldmxcsr %1" : : "m"(module_.x87_control), "m"(module_.mxcsr) : "memory");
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
