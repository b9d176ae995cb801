#include "module_vars.h"

#include <cstring>
#include <string>

#include "gauge_instance.h"
#include "panel_services.h"
#include "sim_model.h"
#include "text.h"

namespace panelhost {

namespace {

// Module variable addresses remembered as checked; past these (no gauge of
// ours looks up more than a handful) each look-up is checked again.
constexpr size_t kMaxCheckedVars = 64;

uint32_t addr(const ModuleVar* var) { return reinterpret_cast<uint32_t>(var); }

std::string describe_value(const ModuleVar& var) {
    std::string name = variable_name(var.id);
    return "var " + std::to_string(var.id) + (name.empty() ? "" : " (" + name + ")") + " = int " +
           std::to_string(var.value.integer) + ", double " + number_text(var.value.number);
}

}  // namespace

void refresh_module_var(ModuleVar& var, const SimModel& model) {
    std::memcpy(var.previous, var.value.bytes, 8);
    const uint64_t raw = model.get_raw(var.id);
    std::memcpy(var.value.bytes, &raw, 8);
}

// A module variable the host writes must lie in writable pages of the
// module's image. The page check is a VirtualQuery (about a microsecond
// under Wine, more than the rest of a look-up), so an address that passed is
// remembered for as long as this image stays loaded: a reload is another
// instance, and unload() forgets them too. A module that makes its own
// variable's page unwritable after the check faults in the host's write,
// under the guard, and is reported as doing so (note_outcome).
bool ModuleVars::writable(const ModuleVar* var) {
    const uint32_t at = addr(var);
    for (uint32_t checked : checked_)
        if (checked == at) return true;
    ++page_checks_;
    if (!gauge_.image().writable(at, sizeof(ModuleVar))) return false;
    if (checked_.size() < kMaxCheckedVars) checked_.push_back(at);
    return true;
}

// A variable the service may write: writable module data, or the call is
// logged and the module told.
bool ModuleVars::accepted(const ServiceCall& call, ModuleVar* var) {
    if (writable(var)) return true;
    gauge_.log().service(call.entry, call.name, call.arg_words(), "not a module variable");
    gauge_.record_failure("", std::string(call.name) + " on " + gauge_.image().describe(addr(var)) +
                                  ", which is not writable module data");
    return false;
}

void ModuleVars::initialize(const ServiceCall& call, ModuleVar* var) {
    HostLog& log = gauge_.log();
    if (!accepted(call, var)) return;
    bool known = false;
    for (ModuleVar* v : prepared_) known = known || v == var;
    if (!known) prepared_.push_back(var);
    refresh_module_var(*var, gauge_.model());
    if (log.service_calls()) log.service(call.entry, call.name, call.arg_words(), "prepared " + describe_value(*var));
}

void ModuleVars::look_up(const ServiceCall& call, ModuleVar* var) {
    HostLog& log = gauge_.log();
    if (!accepted(call, var)) return;
    refresh_module_var(*var, gauge_.model());
    if (log.service_calls()) log.service(call.entry, call.name, call.arg_words(), describe_value(*var));
}

}  // namespace panelhost
