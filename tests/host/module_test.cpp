// The panel host handed a broken module: each defect gives one clear line
// naming the file and the defect, and the host carries on.
#include <gtest/gtest.h>

#include <string>

#include "gauge_instance.h"

using namespace panelhost;

namespace {

// A build of the defective stand-in gauge (tests/defective).
std::string defective(const std::string& name) {
    return std::string(DEFECTIVE_MODULE_DIR) + "/defective_" + name + ".gau";
}

constexpr const char* kGauge = "defective_gauge";

struct LoadCase {
    const char* module;
    const char* gauge;
    const char* error;  // the whole message
};

// The host refuses what the module checker's record checks refuse, with
// the checker's line: what was checked, then what is wrong.
const LoadCase kLoadCases[] = {
    {"no_linkage_export", kGauge,
     "defective_no_linkage_export.gau: export Linkage: missing (the module exports \"ImportTable\")"},
    {"no_import_table_export", kGauge,
     "defective_no_import_table_export.gau: export ImportTable: missing (the module exports \"Linkage\")"},
    {"wrong_module_id", kGauge,
     "defective_wrong_module_id.gau: linkage record: module identifier is 0x12, expected 0x13"},
    {"wrong_import_id", kGauge,
     "defective_wrong_import_id.gau: import table: first entry's identifier is 0x10, expected 0x0F"},
    {"wrong_version", kGauge, "defective_wrong_version.gau: gauge header 1: version is 600, expected 610"},
    {"missing_bitmap", kGauge,
     "defective_missing_bitmap.gau: element 1 (icon): bitmap 8195 (picture 1) is missing from the module's "
     "resources"},
    // A name is never echoed with a line break in it.
    {"name_line_break", kGauge, "defective_name_line_break.gau: gauge header 1: name at 0x"},
    {"sound", "missing", "defective_sound.gau: no gauge named \"missing\" (the module holds \"defective_gauge\")"},
    {"not_there", kGauge, "defective_not_there.gau: file: no such file: "},
};

TEST(BrokenModule, LoadDefectsAreReportedByFileAndDefect) {
    for (const LoadCase& c : kLoadCases) {
        SCOPED_TRACE(c.module);
        SimModel model;
        std::string error;
        auto gauge = GaugeInstance::load(defective(c.module), c.gauge, model, &error);
        EXPECT_EQ(gauge, nullptr);
        EXPECT_EQ(error.substr(0, std::string(c.error).size()), c.error) << "got: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
    }
}

TEST(BrokenModule, SoundStandInLoadsAndWorks) {
    // The control: the same source without a defect runs cleanly, so the
    // failures below come from the defects.
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(defective("sound"), kGauge, model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed()) << *gauge->failure();
    EXPECT_TRUE(gauge->frame());
    // The left region sends the right magneto's event; the right region's
    // handler returns 7, handed back as it is.
    ClickOutcome click = gauge->click(5, 5);
    EXPECT_TRUE(click.reached);
    EXPECT_EQ(click.result, 0);
    EXPECT_TRUE(click.status);
    EXPECT_EQ(model.get_int(400), 1);
    click = gauge->click(30, 5);
    EXPECT_TRUE(click.reached);
    EXPECT_EQ(click.result, 7);
    EXPECT_TRUE(click.status);
    EXPECT_EQ(model.get_int(399), 1);
    EXPECT_TRUE(gauge->kill());
    EXPECT_FALSE(gauge->failure());
}

struct RunCase {
    const char* module;
    const char* step;   // install, update or click
    const char* error;  // the whole message
};

const RunCase kRunCases[] = {
    {"install_calls_7", "install", "defective_install_calls_7.gau: install routine: service 7 is not provided"},
    {"install_calls_50", "install", "defective_install_calls_50.gau: install routine: service 50 is not provided"},
    {"click_calls_30", "click", "defective_click_calls_30.gau: mouse handler of row 1: service 30 is not provided"},
    {"update_faults", "update", "defective_update_faults.gau: update routine: access violation at 0x"},
};

TEST(BrokenModule, RunDefectsFailTheCallAndTheHostCarriesOn) {
    for (const RunCase& c : kRunCases) {
        SCOPED_TRACE(c.module);
        SimModel model;
        std::string error;
        auto gauge = GaugeInstance::load(defective(c.module), kGauge, model, &error);
        ASSERT_TRUE(gauge) << error;
        const std::string step = c.step;
        HostResult result;
        if (step == "install") {
            result = gauge->install();
        } else {
            ASSERT_TRUE(gauge->ensure_installed());
            result = step == "update" ? gauge->update() : gauge->click(5, 5).status;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error.substr(0, std::string(c.error).size()), c.error) << "got: " << result.error;
        ASSERT_TRUE(gauge->failure());
        EXPECT_EQ(*gauge->failure(), result.error);
        // The host is still sound: the log can be read and the gauge torn
        // down (the destructor kills it and unloads the module).
        EXPECT_FALSE(gauge->log().entries().empty());
    }
}

TEST(BrokenModule, TrapUnwindsCleanlyAndLaterCallsStillWork) {
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(defective("click_calls_30"), kGauge, model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed());
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const ClickOutcome click = gauge->click(5, 5);
        EXPECT_TRUE(click.reached);
        EXPECT_FALSE(click.status);
        EXPECT_TRUE(model.events().empty()) << "the handler stopped at the trap";
        EXPECT_TRUE(gauge->update()) << "an ordinary routine after the trap";
    }
    EXPECT_EQ(gauge->failures().size(), 3u);
}

}  // namespace
