// Calls into module code under a guard. A module may call a service entry
// the host does not provide (a trap) or fault; neither may bring the host
// down. The guard saves the stack context before the call; a trap or a
// fault records what happened and unwinds straight back to it. This is the
// only safe way out of a trap: a callee-pops service does not know how many
// argument words its caller pushed, so it can never simply return.
//
// Nothing with a destructor may be alive between the guard and the point
// that unwinds: module frames have none, and traps are plain functions.
#pragma once

#include <stdint.h>

#include <string>

namespace panelhost {

class GaugeInstance;

struct GuardOutcome {
    bool completed = true;     // the call returned normally
    uint32_t trap_entry = 0;   // service entry a trap stood for (if trapped)
    bool trapped = false;
    bool faulted = false;
    uint32_t fault_code = 0;     // exception code
    uint32_t fault_address = 0;  // where it happened
    uint32_t fault_data = 0;     // address accessed, for access violations
    uint32_t popped = 0;         // argument bytes the callee popped
    std::string describe() const;  // "service 7 is not provided", ...
};

// The instance whose module code is running (services route to it); null
// outside any guarded call.
GaugeInstance* current_instance();

// Module calls in the host's calling convention, under a guard. `instance`
// becomes current for the call's duration.
GuardOutcome guarded_call(GaugeInstance* instance, void* fn);
GuardOutcome guarded_call(GaugeInstance* instance, void* fn, uint32_t arg);
GuardOutcome guarded_value_callback(GaugeInstance* instance, void* fn, void* var, double& result);
GuardOutcome guarded_string_callback(GaugeInstance* instance, void* fn, double value, double& result);
GuardOutcome guarded_mouse_handler(GaugeInstance* instance, void* fn, void* point, uint32_t flags,
                                   int32_t& result);

// Called by a trap entry of the service table: records the entry number and
// unwinds to the innermost guard. Outside any guard it ends the process with
// a message, the one thing left that cannot crash.
[[noreturn]] void trap_unwind(uint32_t entry);

}  // namespace panelhost
