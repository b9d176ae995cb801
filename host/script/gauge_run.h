// A gauge script's context: one gauge, loaded by the script's load step (or
// the command line), against a simulator model of its own. The gauge
// script steps' handlers (panel_script.cpp) work on it; what the scripts of
// both kinds do (frames, clicks, the model) it does in a gauge's way.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "gauge_instance.h"
#include "script_engine.h"
#include "sim_model.h"

namespace panelhost {

class GaugeRun : public ScriptContext {
public:
    GaugeRun(std::ostream& out, std::ostream& err) : ScriptContext(out, err) {}

    // The context of a gauge script's step (the engine runs a gauge row's
    // handler only on a gauge run).
    static GaugeRun& of(ScriptContext& context) { return static_cast<GaugeRun&>(context); }

    Subject subject() const override { return Subject::gauge; }
    int prepare(const ScriptStep& step) override;
    int complete(const ScriptStep& step) override;
    // Kills the gauge if it is installed, then unloads it.
    int finish(const std::vector<ScriptStep>& steps) override;
    SimModel& model() override { return model_; }
    int frames(const ScriptStep& step, long long count) override;
    int click(const ScriptStep& step, int32_t x, int32_t y) override;

    // Loads the module's gauge ("-": its first), unloading one loaded before.
    int load(const std::string& module, const std::string& gauge_name);
    // Installs the gauge if it is not (printed as automatic).
    int ensure_installed();
    // Module deinit and unloading: a failure there is the module's too.
    int unload();

    GaugeInstance& gauge() { return *gauge_; }
    bool loaded() const { return bool(gauge_); }
    // A driving step's gauge result, failed after its changes are printed.
    HostResult result;

    void print_install();
    void print_state();

    // What a step changed: new events and element states.
    struct Snapshot {
        size_t events = 0;
        std::vector<std::string> lines;
    };
    Snapshot snapshot() const;
    void print_changes(const Snapshot& before);

private:
    std::string element_line(const ElementState& e) const;

    SimModel model_;
    std::unique_ptr<GaugeInstance> gauge_;
    Snapshot before_;  // a driving step's
};

}  // namespace panelhost
