// The host's service path as a panel runs it: no service call logged unless
// asked (scripts and `panel --log` ask), and a module variable's page check
// made once for as long as the module's image stays loaded, and again after
// a reload.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <sstream>

#include "gauge_instance.h"
#include "host_panel_services.h"
#include "panel_layout.h"
#include "text.h"

using namespace panelhost;

namespace {

const std::string kExamplePanel = std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel";
constexpr uint32_t kLookupVar = 40;

uint64_t calls_logged(const Panel& panel) {
    uint64_t n = 0;
    for (const PanelGauge& g : panel.gauges()) n += g.gauge->log().service_calls_logged();
    return n;
}

// The update count of every gauge's root element: proof that its update
// routine reached element_list_update.
std::vector<uint32_t> root_updates(const Panel& panel) {
    std::vector<uint32_t> out;
    for (const PanelGauge& g : panel.gauges()) out.push_back(g.gauge->elements().at(0).updates);
    return out;
}

TEST(ServiceLog, APanelLogsNoServiceCallUnlessAsked) {
    PanelLayout layout;
    std::string error;
    ASSERT_TRUE(read_panel_layout(kExamplePanel, {GAUGE_MODULE_DIR}, layout, error)) << error;
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    ASSERT_TRUE(panel) << error;
    ASSERT_EQ(panel->gauges().size(), 8u);

    const uint64_t before = calls_logged(*panel);
    const std::vector<uint32_t> updates = root_updates(*panel);
    ASSERT_TRUE(panel->frame());
    EXPECT_EQ(calls_logged(*panel) - before, 0u) << "a panel frame logged service calls";
    const std::vector<uint32_t> after = root_updates(*panel);
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], updates[i] + 1) << "gauge " << i;

    panel->set_service_log(true);
    ASSERT_TRUE(panel->frame());
    for (const PanelGauge& g : panel->gauges()) {
        bool updated = false;
        for (const LogEntry& e : g.gauge->log().entries())
            updated = updated || (e.kind == LogEntry::Kind::Service && e.name == "element_list_update");
        EXPECT_TRUE(updated) << g.entry.module << ": no element_list_update logged with the service log on";
    }
}

// --- The variable check --------------------------------------------------------

std::string own_page_module() { return std::string(DEFECTIVE_MODULE_DIR) + "/defective_var_own_page.gau"; }

TEST(VariableCheck, MadeOnceWhileLoadedAndAgainAfterAReload) {
    SimModel model;
    std::string error;
    uint32_t base = 0, var = 0;
    {
        auto gauge = GaugeInstance::load(own_page_module(), "defective_gauge", model, &error);
        ASSERT_TRUE(gauge) << error;
        ASSERT_TRUE(gauge->ensure_installed());
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(gauge->frame()) << *gauge->failure();
        const std::vector<LogEntry> lookups = gauge->log().calls(kLookupVar);
        ASSERT_EQ(lookups.size(), 3u);
        EXPECT_EQ(gauge->vars().page_checks(), 1u) << "three look-ups of one variable";
        var = lookups[0].args.at(0);
        base = reinterpret_cast<uint32_t>(gauge->module());
        ASSERT_TRUE(gauge->unload());
    }
    // The same file again, at the same address, but with its variable's page
    // no longer writable: the host must check it again and refuse it,
    // before it writes there.
    auto gauge = GaugeInstance::load(own_page_module(), "defective_gauge", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_EQ(reinterpret_cast<uint32_t>(gauge->module()), base) << "reloaded elsewhere: nothing to compare";
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(var), 4096, PAGE_READONLY, &old));
    ASSERT_TRUE(gauge->ensure_installed());
    EXPECT_FALSE(gauge->frame());
    ASSERT_TRUE(gauge->failure());
    EXPECT_EQ(*gauge->failure(), "defective_var_own_page.gau: lookup_var on " + gauge->image().describe(var) +
                                     ", which is not writable module data");
    EXPECT_EQ(gauge->vars().page_checks(), 1u);
}

// A module that makes its variable's page unwritable after the check is
// caught in the host's write, under the guard, and told so.
TEST(VariableCheck, APageMadeUnwritableAfterTheCheckIsThatModulesFault) {
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(own_page_module(), "defective_gauge", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed());
    ASSERT_TRUE(gauge->frame());
    const std::vector<LogEntry> lookups = gauge->log().calls(kLookupVar);
    ASSERT_EQ(lookups.size(), 1u);
    const uint32_t var = lookups[0].args.at(0);
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(reinterpret_cast<void*>(var), 4096, PAGE_READONLY, &old));
    EXPECT_FALSE(gauge->frame());
    ASSERT_TRUE(gauge->failure());
    EXPECT_NE(gauge->failure()->find("update routine: access violation"), std::string::npos) << *gauge->failure();
    EXPECT_NE(gauge->failure()->find("the module made the page of its variable at " + hex(var) +
                                     " unwritable after the host had checked it"),
              std::string::npos)
        << *gauge->failure();
    VirtualProtect(reinterpret_cast<void*>(var), 4096, PAGE_READWRITE, &old);
}

}  // namespace
