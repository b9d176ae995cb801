// The two magneto switches on one panel: two modules, one simulator model.
// They never call each other; each learns the other magneto's state only
// from the host at its updates.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/loaded_gauge.h"

using namespace panelhost;
using gaugetest::module_path;

namespace {

std::unique_ptr<GaugeInstance> load_switch(const char* file, const char* name, SimModel& model) {
    std::string error;
    auto gauge = GaugeInstance::load(module_path(file), name, model, &error);
    EXPECT_TRUE(gauge) << error;
    if (gauge) {
        EXPECT_TRUE(gauge->ensure_installed()) << gauge->failure().value_or("");
    }
    return gauge;
}

class MagnetoPair : public testing::Test {
protected:
    void SetUp() override {
        model.set_int(kVarLeftMagneto, 0);
        model.set_int(kVarRightMagneto, 0);
        starboard = load_switch("ignition_starboard.gau", "ignition_starboard", model);
        port = load_switch("ignition_port.gau", "ignition_port", model);
        ASSERT_TRUE(starboard && port);
        frame();
    }
    void frame() {
        ASSERT_TRUE(starboard->frame());
        ASSERT_TRUE(port->frame());
    }
    // The last event the model received.
    uint32_t click(GaugeInstance& gauge) {
        const size_t before = model.events().size();
        const ClickOutcome outcome = gauge.click(21, 22);
        EXPECT_TRUE(outcome.reached);
        EXPECT_EQ(outcome.result, 0);
        EXPECT_EQ(model.events().size(), before + 1) << "one event a click";
        return model.events().empty() ? 0 : model.events().back().id;
    }
    uint32_t lever(const GaugeInstance& gauge) { return gauge.elements().element(1)->picture; }

    SimModel model;
    std::unique_ptr<GaugeInstance> starboard, port;
};

// Each switch flips its own magneto and keeps the other as the other switch
// left it; each lever follows its own magneto.
TEST_F(MagnetoPair, EachSwitchKeepsTheOtherMagneto) {
    EXPECT_EQ(click(*starboard), kEventRightMagnetoOnly);
    frame();
    EXPECT_EQ(lever(*starboard), 1u);
    EXPECT_EQ(lever(*port), 0u);

    EXPECT_EQ(click(*port), kEventBothMagnetos) << "the port switch saw the right magneto on";
    frame();
    EXPECT_EQ(lever(*starboard), 1u);
    EXPECT_EQ(lever(*port), 1u);

    EXPECT_EQ(click(*starboard), kEventLeftMagnetoOnly) << "right off, left stays on";
    frame();
    EXPECT_EQ(lever(*starboard), 0u);
    EXPECT_EQ(lever(*port), 1u);

    EXPECT_EQ(click(*port), kEventMagnetosOff);
    frame();
    EXPECT_EQ(lever(*starboard), 0u);
    EXPECT_EQ(lever(*port), 0u);
}

// Without an update between, the second switch works from the host's state
// as it last reported it: here both switches turn their own magneto on alone
// and the second click undoes the first.
TEST_F(MagnetoPair, NoUpdateBetweenClicksOnBothSwitches) {
    EXPECT_EQ(click(*starboard), kEventRightMagnetoOnly);
    EXPECT_EQ(click(*port), kEventLeftMagnetoOnly);
    frame();
    EXPECT_EQ(model.get_int(kVarLeftMagneto), 1);
    EXPECT_EQ(model.get_int(kVarRightMagneto), 0);
    EXPECT_EQ(lever(*starboard), 0u);
    EXPECT_EQ(lever(*port), 1u);
}

// The update looks up the two stand-alone magneto records, left then right,
// not the lever's own source variable, which lies inside the icon element's
// record and is the host's to refresh in element_list_update.
TEST_F(MagnetoPair, UpdatesLookUpTheStandAloneRecordsNotTheLeversOwn) {
    for (GaugeInstance* gauge : {starboard.get(), port.get()}) {
        SCOPED_TRACE(gauge->file());
        gauge->log().clear();
        ASSERT_TRUE(gauge->update());
        const std::vector<LogEntry> lookups = gauge->log().calls(40);
        ASSERT_EQ(lookups.size(), 2u);
        const uint32_t ids[] = {kVarLeftMagneto, kVarRightMagneto};
        for (size_t i = 0; i < 2; ++i) {
            const uint32_t record = lookups[i].args.at(0);
            EXPECT_EQ(reinterpret_cast<const ModuleVar*>(record)->id, ids[i]);
            for (const ElementState& e : gauge->elements()) {
                const uint32_t start = reinterpret_cast<uint32_t>(e.element);
                const uint32_t size = e.kind == kElementIcon ? sizeof(IconElement) : sizeof(StaticImageElement);
                EXPECT_FALSE(record - start < size) << "lookup_var on " << std::hex << record << ", inside element "
                                                    << e.index << "'s record at " << start;
            }
        }
        EXPECT_NE(lookups[0].args.at(0), lookups[1].args.at(0));
    }
}

}  // namespace
