// Simulator failures applied to an element, inside element_list_update: the
// gauge's own code runs as usual (the module is not told), and the host
// then shows the element by the action of its failure record in force
// (failures.h). Made before the element's own update, so that a held
// element keeps what it showed; applied after it.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "element_state.h"
#include "failures.h"
#include "sim_model.h"

namespace panelhost {

// The first of the records whose key has failed in the model, or null.
const FailureRecord* failure_in_force(const std::vector<FailureRecord>& records, const SimModel& model);

class ElementFailure {
public:
    ElementFailure(const ElementState& element, const SimModel& model);

    // A needle at rest is placed as if its value were its table's first
    // row's; its own update asks.
    bool needle_at_rest() const { return effect_.shows == FailureEffect::at_rest; }
    // Applies the action to the element's state after its own update, and
    // says in `change` when the failure in force changed ("" otherwise).
    void apply(ElementState& element, std::string& change) const;

private:
    const FailureRecord* record_ = nullptr;
    FailureEffect effect_;  // its action's, or none
    // What the element showed before the update, for hold.
    double icon_value_ = 0.0;
    uint32_t picture_ = 0;
    bool picture_in_range_ = true;
    double needle_value_ = 0.0;
    NeedlePlacement placement_;
    double target_sweep_ = 0.0, sweep_ = 0.0, angle_ = 0.0;
    std::string text_;
    double string_result_ = 0.0;
};

// What the element's failure in force does (failures.h): its action's
// effect; the default (drawn as updated) with none in force or an action the
// host does not know.
const FailureEffect& failure_effect(const ElementState& element);

// The failure keys the host knows that a gauge's elements name, in key order.
std::vector<uint32_t> declared_failure_keys(const std::vector<ElementState>& elements);

// "failure 2 (electrical): hold", or "" with no failure in force; an
// action the host does not know is said to have no effect.
std::string failure_text(uint32_t key, uint32_t action);

}  // namespace panelhost
