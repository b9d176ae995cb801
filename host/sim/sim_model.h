// The simulator model behind the panel host: the variables, key events and
// panel windows the gauges reach through the panel services, and the parts
// of the aircraft that have failed (failures.h). One model is
// shared by every gauge loaded into a panel, so two gauges that read the same
// variable see the same value.
#pragma once

#include <stdint.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace panelhost {

// Host identifiers the model knows by name.
enum : uint32_t {
    kVarAirspeedKnots = 61,
    kVarHeadTemperature = 146,
    kVarFuelSelector = 307,
    kVarUnitsOfMeasure = 335,
    kVarOutsideAirTemperature = 350,
    kVarSecondMaster = 363,
    kVarShownMaster = 364,
    kVarLeftMagneto = 399,
    kVarRightMagneto = 400,

    kEventMagnetosOff = 65927,
    kEventRightMagnetoOnly = 65928,
    kEventLeftMagnetoOnly = 65929,
    kEventBothMagnetos = 65930,
    kEventFuelSelectorFirst = 0x101A3,  // + position 0..3
    kEventFuelSelectorLast = 0x101A6,
    kEventShownMasterToggle = 66241,
    kEventSecondMasterToggle = 66242,
};

// Name of a variable or event the model knows, or empty.
std::string variable_name(uint32_t id);
std::string event_name(uint32_t id);

// How the simulator keeps a variable: as a double in all eight bytes, or as
// a signed 32-bit integer in the first four. Where the host itself takes "the
// variable's value" (an icon or needle without a value callback) it reads
// it the way the variable is kept.
enum class VarType { Double, Integer };

class SimModel {
public:
    // --- Variables: 8-byte values by identifier; unset ones read 0. ---------
    // Makes the variable a double variable.
    void set_double(uint32_t id, double value);
    // Writes the low four bytes and zeroes the high four; makes the variable
    // an integer variable.
    void set_int(uint32_t id, int32_t value);
    // All eight bytes as they lie in a module variable's value field; the
    // variable keeps its type.
    void set_raw(uint32_t id, uint64_t bytes);
    double get_double(uint32_t id) const;
    int32_t get_int(uint32_t id) const;  // low four bytes
    uint64_t get_raw(uint32_t id) const;
    bool has(uint32_t id) const;
    // The type a variable is kept as: the last set_double/set_int decides;
    // before that the magnetos (399, 400) and the fuel selector (307) are
    // integers and every other variable is a double.
    VarType type(uint32_t id) const;
    void set_type(uint32_t id, VarType type) { types_[id] = type; }
    // The variable's value as a number, read as its type says.
    double value(uint32_t id) const;
    const std::map<uint32_t, uint64_t>& variables() const { return variables_; }

    // --- Key events ---------------------------------------------------------
    struct Event {
        uint64_t sequence;  // counts every event sent, from 1
        uint32_t id;
        uint32_t value;
        bool known;         // the model has an effect for it
        bool applied;       // carried out (false while queued)
        std::string effect; // what it did, e.g. "399 := 0, 400 := 1"
    };
    // Sends an event: carried out at once, or queued while events are
    // deferred until apply_pending_events().
    void send_event(uint32_t id, uint32_t value = 0);
    void set_defer_events(bool defer) { defer_events_ = defer; }
    bool defer_events() const { return defer_events_; }
    // Carries out the queued events in order; returns how many.
    size_t apply_pending_events();
    size_t pending_events() const { return pending_.size(); }
    // Every event sent, in order, with what it did.
    const std::vector<Event>& events() const { return events_; }
    void clear_events() { events_.clear(); }

    // --- Panel windows ------------------------------------------------------
    // Opens the window if it is closed, closes it if it is open, and returns
    // the toggle result: the fixed result if one is set, else 1 when the
    // window is now open and 0 when it is now closed.
    uint32_t toggle_window(uint32_t window);
    bool window_open(uint32_t window) const { return open_windows_.count(window) != 0; }
    void set_window_open(uint32_t window, bool open);
    void set_toggle_result(uint32_t result) { toggle_result_ = result; }
    void clear_toggle_result() { toggle_result_.reset(); }
    std::optional<uint32_t> toggle_result() const { return toggle_result_; }
    uint32_t window_toggles() const { return window_toggles_; }
    // Every window identifier toggled so far, whatever its state now.
    const std::set<uint32_t>& toggled_windows() const { return toggled_windows_; }

    // --- Failures: the failure keys (failures.h) failed now ------------------
    // Fails a key or puts it right; false, changing nothing, for a key the
    // host does not know. Elements take it up at their next update.
    bool set_failed(uint32_t key, bool failed);
    bool failed(uint32_t key) const { return failed_.count(key) != 0; }
    const std::set<uint32_t>& failed_keys() const { return failed_; }

private:
    std::string carry_out(uint32_t id, uint32_t value, bool& known);

    std::map<uint32_t, uint64_t> variables_;
    std::map<uint32_t, VarType> types_;
    bool defer_events_ = false;
    uint64_t sent_ = 0;
    struct Pending {
        uint64_t sequence;
        uint32_t id, value;
    };
    std::vector<Pending> pending_;
    std::vector<Event> events_;
    std::set<uint32_t> open_windows_;
    std::set<uint32_t> toggled_windows_;
    std::optional<uint32_t> toggle_result_;
    uint32_t window_toggles_ = 0;
    std::set<uint32_t> failed_;
};

}  // namespace panelhost
