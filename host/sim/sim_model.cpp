/*
 * Holds the simulated aircraft's state: variables, events, windows and failed parts. Each variable
 * is a raw 64-bit word with its type kept apart; the typed setters write both, and the getters
 * reinterpret the word. Events are logged as they are sent and either carried out at once or,
 * while deferred, queued until apply_pending_events() runs them in the order sent. Both ways end
 * in carry_out(), which changes variables through the same setters.
 */
#include "sim_model.h"

#include <cstring>
#include <sstream>

#include "failures.h"

namespace panelhost {

std::string variable_name(uint32_t id) {
    switch (id) {
    case kVarAirspeedKnots: return "airspeed (knots)";
    case kVarHeadTemperature: return "cylinder head temperature";
    case kVarFuelSelector: return "fuel selector";
    case kVarUnitsOfMeasure: return "units of measure";
    case kVarOutsideAirTemperature: return "outside air temperature";
    case kVarSecondMaster: return "second master";
    case kVarShownMaster: return "shown master";
    case kVarLeftMagneto: return "left magneto";
    case kVarRightMagneto: return "right magneto";
    default: return {};
    }
}

// An empty name also means an unknown event: send_event() judges queued events by it. The ids here
// and in carry_out() therefore have to stay the same set.
std::string event_name(uint32_t id) {
    switch (id) {
    case kEventMagnetosOff: return "magnetos off";
    case kEventRightMagnetoOnly: return "right magneto only";
    case kEventLeftMagnetoOnly: return "left magneto only";
    case kEventBothMagnetos: return "both magnetos";
    case kEventShownMasterToggle: return "shown master toggle";
    case kEventSecondMasterToggle: return "second master toggle";
    default:
        if (id >= kEventFuelSelectorFirst && id <= kEventFuelSelectorLast)
            return "fuel selector " + std::to_string(id - kEventFuelSelectorFirst);
        return {};
    }
}

void SimModel::set_double(uint32_t id, double value) {
    uint64_t bytes;
    std::memcpy(&bytes, &value, 8);
    variables_[id] = bytes;
    types_[id] = VarType::Double;
}

void SimModel::set_int(uint32_t id, int32_t value) {
    // Going through uint32_t keeps the upper half zero: -1 is stored as 0x00000000FFFFFFFF, not
    // sign-extended.
    variables_[id] = uint32_t(value);
    types_[id] = VarType::Integer;
}

// The type of the last typed write wins, even over the defaults below, which serve variables that
// no typed setter has written.
VarType SimModel::type(uint32_t id) const {
    if (const auto found = types_.find(id); found != types_.end()) return found->second;
    switch (id) {
    case kVarLeftMagneto:
    case kVarRightMagneto:
    case kVarFuelSelector: return VarType::Integer;
    default: return VarType::Double;
    }
}

double SimModel::value(uint32_t id) const {
    return type(id) == VarType::Integer ? double(get_int(id)) : get_double(id);
}

// Leaves the type alone, so value() reads the new bytes by the earlier or default type.
void SimModel::set_raw(uint32_t id, uint64_t bytes) { variables_[id] = bytes; }

uint64_t SimModel::get_raw(uint32_t id) const {
    const auto found = variables_.find(id);
    // A variable never written reads as 0, which is also 0.0 as a double; has() tells the two
    // cases apart.
    return found == variables_.end() ? 0 : found->second;
}

// Reinterprets all eight bytes and converts nothing: an integer 1 read this way is a tiny
// denormal, not 1.0. value() picks the right reading by type.
double SimModel::get_double(uint32_t id) const {
    const uint64_t bytes = get_raw(id);
    double value;
    std::memcpy(&value, &bytes, 8);
    return value;
}

// Takes the low half only, so a variable holding the double 1.0 reads as 0 here.
int32_t SimModel::get_int(uint32_t id) const { return int32_t(uint32_t(get_raw(id))); }

bool SimModel::has(uint32_t id) const { return variables_.count(id) != 0; }

void SimModel::send_event(uint32_t id, uint32_t value) {
    Event event{.sequence = ++sent_, .id = id, .value = value, .known = false, .applied = false, .effect = {}};
    if (defer_events_) {
        // Nothing has been carried out yet, so whether the event is known comes from its name;
        // apply_pending_events() sets it again along with the effect.
        event.known = !event_name(id).empty();
        event.effect = "queued";
        events_.push_back(event);
        pending_.push_back({event.sequence, id, value});
        return;
    }
    event.effect = carry_out(id, value, event.known);
    event.applied = true;
    events_.push_back(event);
}

size_t SimModel::apply_pending_events() {
    // The queue is emptied before any effect is carried out, so no event can be applied twice.
    const std::vector<Pending> queue = std::move(pending_);
    pending_.clear();
    for (const Pending& p : queue) {
        bool known = false;
        const std::string effect = carry_out(p.id, p.value, known);
        // Searched from the newest record back, as queued events sit near the log's end. Sequence
        // numbers are unique, so the first match is the one; without a match the effect still
        // stands.
        for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
            if (it->sequence == p.sequence) {
                it->applied = true;
                it->known = known;
                it->effect = effect;
                break;
            }
        }
    }
    // Counts every event taken from the queue, unknown ones included.
    return queue.size();
}

// Every effect the model has for an event; unknown events change nothing.
std::string SimModel::carry_out(uint32_t id, uint32_t /*value*/, bool& known) {
    known = true;
    auto magnetos = [&](int32_t left, int32_t right) {
        set_int(kVarLeftMagneto, left);
        set_int(kVarRightMagneto, right);
        std::ostringstream out;
        out << kVarLeftMagneto << " := " << left << ", " << kVarRightMagneto << " := " << right;
        return out.str();
    };
    // Flips between zero and non-zero: 0 becomes 1.0, anything else 0.0.
    auto flip = [&](uint32_t var) {
        // Reads the variable as a double: 3.5 becomes 0.0, and the next flip makes it 1.0. A
        // variable never set counts as 0.0, so its first flip gives 1.0.
        const double next = get_double(var) == 0.0 ? 1.0 : 0.0;
        set_double(var, next);
        return std::to_string(var) + " := " + (next == 0.0 ? "0.0" : "1.0");
    };
    switch (id) {
    case kEventMagnetosOff: return magnetos(0, 0);
    case kEventRightMagnetoOnly: return magnetos(0, 1);
    case kEventLeftMagnetoOnly: return magnetos(1, 0);
    case kEventBothMagnetos: return magnetos(1, 1);
    case kEventShownMasterToggle: return flip(kVarShownMaster);
    case kEventSecondMasterToggle: return flip(kVarSecondMaster);
    default:
        if (id >= kEventFuelSelectorFirst && id <= kEventFuelSelectorLast) {
            // The position is the id's distance from the first selector event: first + 2 sets the
            // selector to 2.
            const int32_t position = int32_t(id - kEventFuelSelectorFirst);
            set_int(kVarFuelSelector, position);
            return std::to_string(kVarFuelSelector) + " := " + std::to_string(position);
        }
        known = false;
        return "unknown event: nothing changed";
    }
}

// A window not yet seen counts as closed, so its first toggle opens it.
uint32_t SimModel::toggle_window(uint32_t window) {
    ++window_toggles_;
    toggled_windows_.insert(window);
    const bool open = !window_open(window);
    set_window_open(window, open);
    // A preset result replaces only the answer; the window has changed state and the toggle has
    // been counted by then.
    if (toggle_result_) return *toggle_result_;
    return open ? 1 : 0;
}

void SimModel::set_window_open(uint32_t window, bool open) {
    if (open)
        open_windows_.insert(window);
    else
        open_windows_.erase(window);
}

// False means an unknown key and no change; key 0 is among those, as the key table is checked to
// have none. Repeating a state already in force changes nothing and still returns true.
bool SimModel::set_failed(uint32_t key, bool failed) {
    if (!find_failure_key(key)) return false;
    if (failed)
        failed_.insert(key);
    else
        failed_.erase(key);
    return true;
}

}  // namespace panelhost
