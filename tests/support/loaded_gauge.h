// A built gauge loaded into the panel host the way the host-driven tests use
// it: from the modules folder, against a simulator model of its own, with
// the routines run one by one against the service entries each must make.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gauge_instance.h"

namespace gaugetest {

using panelhost::GaugeInstance;
using panelhost::HostResult;
using panelhost::SimModel;

using Entries = std::vector<uint32_t>;  // service table entry numbers
using Events = std::vector<uint32_t>;   // event identifiers

// A built module's path as the host loads it.
inline std::string module_path(const char* file) { return std::string(GAUGE_MODULE_DIR) + "/" + file; }

// One gauge of a built module (gauge_name empty: the module's first gauge)
// with a model of its own; a null `gauge` and the reason in `error` when it
// did not load.
struct LoadedGauge {
    LoadedGauge(const char* file, const char* gauge_name)
        : gauge(GaugeInstance::load(module_path(file), gauge_name, model, &error)) {}

    SimModel model;
    std::string error;
    std::unique_ptr<GaugeInstance> gauge;
};

// The same, installed at once.
struct InstalledGauge : LoadedGauge {
    InstalledGauge(const char* file, const char* gauge_name) : LoadedGauge(file, gauge_name) {
        if (gauge) installed = gauge->install();
    }
    bool ready() const { return gauge && installed; }
    std::string why() const { return gauge ? installed.error : error; }

    HostResult installed = HostResult::failure("not loaded");
};

#define ASSERT_LOADED(g) ASSERT_TRUE((g).gauge) << (g).error
#define ASSERT_READY(g) ASSERT_TRUE((g).ready()) << (g).why()

// "{1, 2, 3}", for failure messages.
inline std::string list(const std::vector<uint32_t>& ids) {
    std::ostringstream out;
    out << '{';
    for (size_t i = 0; i < ids.size(); ++i) out << (i ? ", " : "") << ids[i];
    out << '}';
    return out.str();
}

// The events the model received from position `first` on; a gauge sends
// every one of ours with the value 0.
inline Events events_since(const SimModel& model, size_t first) {
    Events sent;
    for (size_t i = first; i < model.events().size(); ++i) {
        EXPECT_EQ(model.events()[i].value, 0u) << "event value of " << model.events()[i].id;
        sent.push_back(model.events()[i].id);
    }
    return sent;
}

// --- Routines ----------------------------------------------------------------

enum class Routine { Query, Install, Initialize, Update, Generate, Draw, Kill };

// A routine and the service entries it must make, in order.
struct RoutineStep {
    Routine routine;
    Entries calls;
    uint32_t phase = 0;  // generate's argument
};

inline const char* routine_name(Routine r) {
    switch (r) {
        case Routine::Query: return "query";
        case Routine::Install: return "install";
        case Routine::Initialize: return "initialize";
        case Routine::Update: return "update";
        case Routine::Generate: return "generate";
        case Routine::Draw: return "draw";
        case Routine::Kill: return "kill";
    }
    return "?";
}

inline HostResult run_routine(GaugeInstance& g, const RoutineStep& step) {
    switch (step.routine) {
        case Routine::Query: return g.query();
        case Routine::Install: return g.install();
        case Routine::Initialize: return g.initialize();
        case Routine::Update: return g.update();
        case Routine::Generate: return g.generate(step.phase);
        case Routine::Draw: return g.draw();
        case Routine::Kill: return g.kill();
    }
    return HostResult::failure("no such routine");
}

// Runs the steps in order, each on a cleared log: every routine succeeds and
// makes exactly its service entries.
inline void expect_service_calls(GaugeInstance& g, const std::vector<RoutineStep>& steps) {
    for (const RoutineStep& step : steps) {
        SCOPED_TRACE(routine_name(step.routine));
        g.log().clear();
        const HostResult result = run_routine(g, step);
        EXPECT_TRUE(result) << result.error;
        EXPECT_EQ(g.log().service_sequence(), step.calls)
            << "got " << list(g.log().service_sequence()) << ", expected " << list(step.calls);
    }
}

}  // namespace gaugetest
