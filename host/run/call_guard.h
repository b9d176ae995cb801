// Calls into module code under a guard. A module may call a service entry
// the host does not provide (a trap), fault, hit a breakpoint, overflow its
// stack, hang or eat the address space; none of it may bring the host down.
// The guard saves the stack context before the call; a trap or a fault
// records what happened and unwinds straight back to it. This is the only
// safe way out of a trap: a callee-pops service does not know how many
// argument words its caller pushed, so it can never simply return.
//
// Guard state is kept per thread: a fault on another thread is never taken
// for this thread's call. A thread the module started that faults outside
// any guarded call is ended (not the host) and reported against the module.
// A watchdog thread stops a call that does not return within the call time
// limit by redirecting the calling thread to the guard.
//
// Nothing with a destructor may be alive between the guard and the point
// that unwinds: module frames have none, and traps are plain functions.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace panelhost {

class GaugeInstance;

enum : uint32_t { kEarlierTable = 0x100 };

struct GuardOutcome {
    bool completed = true;     // the call returned normally
    uint32_t trap_entry = 0;   // service entry a trap stood for (if trapped),
                               // with kEarlierTable set if it was called through
                               // a service table from an earlier call
    bool trapped = false;
    bool faulted = false;
    uint32_t fault_code = 0;     // exception code
    uint32_t fault_address = 0;  // where it happened
    uint32_t fault_data = 0;     // address accessed, for access violations
    uint32_t popped = 0;         // argument bytes the callee popped
    bool hung = false;           // stopped by the watchdog
    uint32_t time_limit_ms = 0;  // the limit it overran, if hung
    bool out_of_memory = false;  // the process ran out of memory during or after the call
    std::string describe() const;  // "service 7 is not provided", ...
};

// The instance whose module code is running on this thread (services route
// to it); null outside any guarded call.
GaugeInstance* current_instance();

// Module calls in the host's calling convention, under a guard. `instance`
// becomes current for the call's duration.
GuardOutcome guarded_call(GaugeInstance* instance, void* fn);
GuardOutcome guarded_call(GaugeInstance* instance, void* fn, uint32_t arg);
GuardOutcome guarded_value_callback(GaugeInstance* instance, void* fn, void* var, double& result);
GuardOutcome guarded_string_callback(GaugeInstance* instance, void* fn, double value, double& result);
// A library's entry point, DllMain(module, reason, reserved = null);
// `result` is what it returned.
GuardOutcome guarded_library_entry(GaugeInstance* instance, void* fn, void* module, uint32_t reason,
                                   uint32_t& result);
GuardOutcome guarded_mouse_handler(GaugeInstance* instance, void* fn, void* point, uint32_t flags,
                                   int32_t& result);

// Called by a trap entry of the service table: records the entry number and
// unwinds to the innermost guard. On a thread the module started it ends
// that thread and reports it; anywhere else outside a guard it ends the
// process with a message, the one thing left that cannot crash.
[[noreturn]] void trap_unwind(uint32_t entry);

// Called by a served entry of the service table outside any guarded call,
// `caller` its return address: the host's services are for gauge routines,
// on the host's thread. A thread the module started is ended and reported
// (as a fault of its own is); on a thread of the host's the call does
// nothing and is reported with the module's next routine. Returns when the
// caller is no module's code, and then the call does nothing.
void refuse_service_outside_call(uint32_t entry, uint32_t caller);

// How long one outermost call into module code may run before the watchdog
// stops it; 0: no limit. Default 5000 ms. Takes effect for calls that start
// afterwards.
void set_call_time_limit(uint32_t ms);
uint32_t call_time_limit();

// Called (on the watchdog thread) when a hung call cannot be stopped: the
// thread would not come back to its guard. The default prints `what` on
// stderr and ends the process with status 4. Null restores the default.
void set_unrecoverable_handler(void (*handler)(const char* what));

// Faults, breakpoints and traps on threads a module started, outside any
// guarded call, since the last take: one line each ("a thread the module
// started faulted: access violation at ..."). `module` is the module's
// HMODULE, as GaugeInstance::module() gives it.
std::vector<std::string> take_module_thread_faults(void* module);

}  // namespace panelhost
