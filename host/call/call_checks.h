// What the host puts right around every call into module code, on top of
// the guard: module code shares the host's process, so anything it can
// leave behind is checked and put back after each call, and the damage is
// reported to the call site (call_site.h) against that module.
//
//  - Floating-point state: the x87 control word and MXCSR are saved before
//    the call and restored after it (also after a trap or a fault), pending
//    x87 exceptions are cleared and the x87 register stack is emptied. A
//    module that leaves rounding, precision or exception masks changed
//    would otherwise alter the host's own arithmetic, or crash it outside
//    any guard.
//  - The site's service table: each site has its own, in pages of its own,
//    moved to another page before each outermost call (service_table.h);
//    an entry the module rewrote is reported and put back, and a call
//    through a table address kept from an earlier call is reported as such.
//  - Text buffers lent to module code: each lies in pages of its own with
//    canary bytes on both sides and a no-access page after the canary
//    (LentText below); the site that lent them checks them after the
//    outermost call.
#pragma once

#include <stdint.h>

#include <memory>

namespace panelhost {

class CallSite;
struct CallSiteFacts;
struct GuardOutcome;

// The host's state saved before a call into module code.
struct CallCheck {
    uint32_t mxcsr = 0;
    uint16_t x87_control = 0;
};

// Kept by each call site: how deep calls into its module code nest (a
// service may call back into the module while the routine that called it
// still runs) and the host's modes as the outermost one began.
struct ModuleCallState {
    uint32_t depth = 0;
    CallCheck host;
};

// Right before the call: saves the floating-point control state and binds
// the site's own service table into its module (moved first, for an
// outermost call). `facts` are the site's (CallSite::call_facts), read
// once for the call; all null for a call with no site. `fixed`: the calling
// thread's own modes, kept since its first call into module code, for an
// outermost call; they are loaded rather than read (a load costs a fraction
// of a read), so the module is handed exactly them and whatever differs
// after the call is its doing. A change the host's own code made to its
// modes since (a system library it called) is thereby put back as the call
// begins. Null, for a call nested in another: the modes are read as they
// are (the served entry that made the nested call chose them).
CallCheck before_module_call(const CallSiteFacts& facts, const CallCheck* fixed);

// The floating-point state as a call left it, and the time-stamp counter
// as it returned, read in one go the moment the call is back (the guard's
// landing after a trap or a fault included): the four reads are slow ones
// (some 7, 1, 6.5 and 13 ns each alone), and side by side they overlap. MXCSR first, so
// that its store is done by the time the word is used; the x87 status word
// straight into a register.
struct ModesLeft {
    uint32_t mxcsr;
    uint16_t x87_control;
    uint16_t x87_status;
    uint64_t stamp;  // time-stamp counts (the address-space probe's clock)
};
inline ModesLeft modes_left() {
    ModesLeft left;
    uint32_t low, high;
    asm volatile("stmxcsr %0\n\tfnstcw %1\n\tfnstsw %%ax\n\tmovl %%eax, %%ecx\n\trdtsc"
                 : "=m"(left.mxcsr), "=m"(left.x87_control), "=c"(left.x87_status), "=a"(low), "=d"(high));
    left.stamp = uint64_t(high) << 32 | low;
    return left;
}

// Right after the call (also when it trapped or faulted), with the modes it
// left: puts the saved state back and reports what the module changed to
// `site`; after the outermost call the site checks its own
// (CallSite::after_outermost_call).
void after_module_call(CallSite* site, const CallSiteFacts& facts, const CallCheck& before, const ModesLeft& left,
                       const GuardOutcome& outcome);

// Host code that module code calls (the served service entries) runs with
// the host's floating-point modes, not whatever the module has set: the
// host's own arithmetic (needle placement, the model) stays exact. Made at
// the start of a served entry; puts the module's modes back at its end.
class HostFloatingPoint {
public:
    HostFloatingPoint();
    ~HostFloatingPoint();
    HostFloatingPoint(const HostFloatingPoint&) = delete;
    HostFloatingPoint& operator=(const HostFloatingPoint&) = delete;

private:
    CallCheck module_;
    bool switched_ = false;
};

// The x87 control word and MXCSR as they are now.
uint16_t x87_control_word();
uint32_t mxcsr_word();
// Both, as a call's check would keep them.
CallCheck modes_now();

// MXCSR bits that are control (rounding, masks, flush-to-zero), not the
// sticky exception flags any arithmetic may set.
enum : uint32_t { kMxcsrControlBits = 0xFFC0 };

// A text buffer lent to module code: `size` bytes, with
// kCanaryBytes canary bytes right before and right after it, all in pages of
// their own with a no-access page on either side; the canary after the
// buffer ends at the no-access page, so a long overrun faults there.
class LentText {
public:
    enum : uint32_t { kCanaryBytes = 16 };
    enum : uint8_t { kCanary = 0xCD };

    // Null if the pages cannot be had.
    static std::shared_ptr<LentText> create(uint32_t size);
    ~LentText();
    LentText(const LentText&) = delete;
    LentText& operator=(const LentText&) = delete;

    char* data() const { return text_; }
    uint32_t size() const { return size_; }

    // Bytes written over the canaries since they were last set: how far past
    // the buffer's end the furthest changed byte lies, and how far before
    // its start.
    struct Damage {
        uint32_t past = 0;
        uint32_t before = 0;
        explicit operator bool() const { return past || before; }
    };
    Damage damage() const;
    // Sets the canaries again.
    void rearm();
    // Whether `address` lies in the no-access pages around the buffer.
    bool in_guard_pages(uint32_t address) const;

private:
    LentText() = default;
    uint8_t* base_ = nullptr;  // first no-access page
    uint32_t pages_ = 0;       // all of them, no-access ones included
    char* text_ = nullptr;
    uint32_t size_ = 0;
};

}  // namespace panelhost
