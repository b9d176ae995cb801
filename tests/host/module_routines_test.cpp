// Every one of the eight modules driven by the panel host through its seven
// routines, against the module table: the service entries each routine makes
// in order, the mouse list sized from the loaded background with the table's
// help identifier and click boxes, the variables install prepares, and a
// lifecycle that sends nothing to the simulator.
#include <gtest/gtest.h>

#include "support/loaded_gauge.h"
#include "support/module_table.h"

using namespace panelhost;
using namespace gaugetest;

namespace {

class RoutinesThroughTheHost : public testing::TestWithParam<ModuleFacts> {};

TEST_P(RoutinesThroughTheHost, ServiceCallsInOrder) {
    const ModuleFacts& m = GetParam();
    LoadedGauge loaded(m.file, m.load_name());
    ASSERT_LOADED(loaded);
    GaugeInstance& g = *loaded.gauge;
    expect_service_calls(g, {{Routine::Query, m.routines.query}, {Routine::Install, m.routines.install}});

    // The loaded background's size in pixels, not the width in millimetres.
    EXPECT_EQ(g.mouse().size.width, m.background().width);
    EXPECT_EQ(g.mouse().size.height, m.background().height);
    EXPECT_TRUE(g.mouse().registered);
    // Parent, the click boxes, end of parent, end.
    ASSERT_EQ(g.mouse().rows.size(), m.click_boxes.size() + 3);
    EXPECT_EQ(g.mouse().rows[0].help_id, m.help_id);
    for (size_t i = 0; i < m.click_boxes.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "click box " << i + 1);
        const MouseRect& row = g.mouse().rows[i + 1];
        const BoxFacts& box = m.click_boxes[i];
        EXPECT_EQ(row.kind, kMouseChild);
        EXPECT_EQ((std::vector<int32_t>{row.x, row.y, row.width, row.height}),
                  (std::vector<int32_t>{box.x, box.y, box.width, box.height}));
    }
    std::vector<uint32_t> prepared;
    for (const auto* var : g.vars().prepared()) prepared.push_back(var->id);
    EXPECT_EQ(prepared, m.prepared_vars);

    Entries update = m.routines.update;
    update.insert(update.end(), m.routines.update_callbacks.begin(), m.routines.update_callbacks.end());
    expect_service_calls(g, {
                                {Routine::Initialize, m.routines.initialize},
                                {Routine::Update, update},
                                {Routine::Generate, m.routines.generate, 1},
                                {Routine::Draw, m.routines.draw},
                                {Routine::Kill, m.routines.kill},
                            });
    EXPECT_FALSE(g.mouse().registered);
    EXPECT_FALSE(g.failure().has_value()) << *g.failure();
    EXPECT_TRUE(loaded.model.events().empty()) << "a lifecycle with every variable at 0 sends nothing";
    EXPECT_EQ(loaded.model.window_toggles(), 0u);
}

INSTANTIATE_TEST_SUITE_P(EveryModule, RoutinesThroughTheHost, testing::ValuesIn(kModules),
                         [](const auto& info) { return info.param.stem(); });

}  // namespace
