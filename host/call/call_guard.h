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

class CallSite;
class ServiceSet;

// Why a guarded call ended.
enum class GuardCause : uint8_t {
    returned,          // it returned normally (out_of_memory may still be set)
    trap,              // it called trap_entry, an entry the host does not serve
    earlier_table,     // it called trap_entry through a service table from an
                       // earlier call (the host moves the table between calls)
    fault,             // an exception in its code: fault_code says which (access
                       // violation, breakpoint, single step, stack overflow, ...)
    timeout,           // it ran past time_limit_ms and the watchdog stopped it
    too_deep,          // calls into module code nest deeper than the guard keeps
    too_many_threads,  // more threads call module code than the guard keeps
    cut_short,         // it unwound to its guard with none of these recorded
    library_gone,      // not called: the site's library is no longer loaded
};

struct GuardOutcome {
    GuardCause cause = GuardCause::returned;
    uint32_t trap_entry = 0;     // service entry a trap stood for (trap, earlier_table)
    uint32_t fault_code = 0;     // exception code (fault)
    uint32_t fault_address = 0;  // where it happened
    uint32_t fault_data = 0;     // address accessed, for access violations
    uint32_t popped = 0;         // argument bytes the callee popped
    uint32_t time_limit_ms = 0;  // the limit it overran (timeout)
    bool out_of_memory = false;  // the process ran out of memory during or after the call
    bool library_lost = false;   // the site's library was gone before or after the call
    bool completed() const { return cause == GuardCause::returned; }
    bool faulted() const { return cause == GuardCause::fault; }
    std::string describe() const;  // "service 7 is not provided", ...
};

// The call site whose module code is running on this thread (services
// route to it); null outside any guarded call.
CallSite* current_call_site();

// Module calls in the host's calling convention, under a guard. `site`
// becomes current for the call's duration; null: a call with no site, only
// the guard and the floating-point state.
GuardOutcome guarded_call(CallSite* site, void* fn);
GuardOutcome guarded_call(CallSite* site, void* fn, uint32_t arg);
GuardOutcome guarded_value_callback(CallSite* site, void* fn, void* var, double& result);
GuardOutcome guarded_string_callback(CallSite* site, void* fn, double value, double& result);
// A library's entry point, DllMain(module, reason, reserved = null);
// `result` is what it returned.
GuardOutcome guarded_library_entry(CallSite* site, void* fn, void* module, uint32_t reason, uint32_t& result);
// A handler handed a point and flags, returning a word (a click's handler).
GuardOutcome guarded_point_handler(CallSite* site, void* fn, void* point, uint32_t flags, int32_t& result);

// The services the guard names entries by when module code calls one
// outside any guarded call ("service 36 (trigger_key_event)"); null: it
// names none. Set once by the layer that serves them.
void set_named_services(const ServiceSet* services);

// Called by a trap entry of the service table: records the entry number and
// unwinds to the innermost guard. On a thread the module started it ends
// that thread and reports it; anywhere else outside a guard it ends the
// process with a message, the one thing left that cannot crash.
[[noreturn]] void trap_unwind(uint32_t entry);

// Called by a served entry of the service table outside any guarded call,
// `caller` its return address: the host's services are for the module's
// routines, on the host's thread. A thread the module started is ended and reported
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
// started faulted: access violation at ..."). `module` is the base of the
// module's image (its HMODULE).
std::vector<std::string> take_module_thread_faults(void* module);
// Whether any such report waits to be taken, for any module: after every
// routine the host asks, and almost never is there one.
namespace thread_reports {
inline volatile long waiting = 0;  // posted and not yet taken
}
inline bool module_thread_faults_waiting() { return thread_reports::waiting != 0; }

}  // namespace panelhost
