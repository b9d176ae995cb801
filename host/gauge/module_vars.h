// A gauge's module variables as the host serves them: initialize_var and
// lookup_var fill a variable the module keeps in its own data with the
// simulator's value, after the host has made sure the variable lies in
// writable pages of the module's image.
#pragma once

#include <stdint.h>

#include <vector>

#include "gauge_records.h"

namespace panelhost {

class GaugeInstance;
class SimModel;
struct ServiceCall;

// The variable's value moves to its previous-value field and the model's
// eight bytes for its identifier are the value.
void refresh_module_var(ModuleVar& var, const SimModel& model);

class ModuleVars {
public:
    explicit ModuleVars(GaugeInstance& gauge) : gauge_(gauge) {}
    ModuleVars(const ModuleVars&) = delete;
    ModuleVars& operator=(const ModuleVars&) = delete;

    // The services. These log the call themselves: what the log says
    // depends on the variable's checks.
    void initialize(const ServiceCall& call, ModuleVar* var);
    void look_up(const ServiceCall& call, ModuleVar* var);

    // Stand-alone variables prepared with initialize_var, in order.
    const std::vector<ModuleVar*>& prepared() const { return prepared_; }
    // How many times a module variable's pages were checked (the rest of
    // the look-ups found the address checked already).
    uint64_t page_checks() const { return page_checks_; }
    // Module variable addresses whose pages passed the check.
    const std::vector<uint32_t>& checked() const { return checked_; }
    // The image goes: its addresses mean nothing now.
    void forget_checked() { checked_.clear(); }

private:
    bool writable(const ModuleVar* var);
    bool accepted(const ServiceCall& call, ModuleVar* var);

    GaugeInstance& gauge_;
    std::vector<ModuleVar*> prepared_;
    std::vector<uint32_t> checked_;
    uint64_t page_checks_ = 0;
};

}  // namespace panelhost
