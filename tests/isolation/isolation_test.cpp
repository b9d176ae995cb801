// Module code shares the host's process: what it leaves behind after a call
// (a rewritten service table, changed floating-point modes, a text buffer
// written past its end) is put right, reported against that module, and
// never reaches the host or the other gauges.
#include <gtest/gtest.h>

#include <stdint.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gauge_instance.h"

using namespace panelhost;

namespace {

std::string module_path(const char* file) { return std::string(GAUGE_MODULE_DIR) + "/" + file; }
std::string hostile_path(const std::string& variant) {
    return std::string(HOSTILE_MODULE_DIR) + "/hostile_" + variant + ".gau";
}

struct Gauge {
    Gauge(const std::string& path, const char* name) : gauge(GaugeInstance::load(path, name, model, &error)) {}
    SimModel model;
    std::string error;
    std::unique_ptr<GaugeInstance> gauge;
};

// A hostile stand-in, loaded.
struct Hostile : Gauge {
    explicit Hostile(const std::string& variant) : Gauge(hostile_path(variant), "hostile") {}
};

// A real gauge next to the hostile one: its clicks must still reach the
// host's services and its own model.
struct Neighbour : Gauge {
    Neighbour() : Gauge(module_path("ignition_starboard.gau"), "ignition_starboard") {}
};

void expect_carries_on(Neighbour& n) {
    ASSERT_TRUE(n.gauge) << n.error;
    if (!n.gauge->installed()) {
        ASSERT_TRUE(n.gauge->ensure_installed()) << *n.gauge->failure();
    }
    n.model.set_int(399, 0);
    n.model.set_int(400, 0);
    const size_t events = n.model.events().size();
    const HostResult framed = n.gauge->frame();
    EXPECT_TRUE(framed) << framed.error;
    const ClickOutcome click = n.gauge->click(10, 10);
    EXPECT_TRUE(click.reached);
    EXPECT_TRUE(click.status) << click.status.error;
    ASSERT_EQ(n.model.events().size(), events + 1) << "the click's event reached the model";
    EXPECT_EQ(n.model.events().back().id, 65928u);
    EXPECT_EQ(n.model.get_int(400), 1);
}

// --- The host's own floating-point view ------------------------------------------

uint16_t x87_control() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
uint16_t x87_status() {
    uint16_t word;
    asm volatile("fnstsw %0" : "=m"(word));
    return word;
}
uint32_t mxcsr() {
    uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}
// a / b in the x87 unit, as host library code computes it.
double x87_divide(double a, double b) {
    double out;
    asm volatile("fldl %1\n\tfdivl %2\n\tfstpl %0" : "=m"(out) : "m"(a), "m"(b));
    return out;
}
double sse_divide(double a, double b) {
    volatile double x = a, y = b;
    return x / y;
}
uint64_t bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, 8);
    return b;
}
std::string hex4(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(word));
    return text;
}

// --- Service table ----------------------------------------------------------------

TEST(ServiceTable, RewrittenEntriesAreReportedAndPutBackForEveryGauge) {
    Neighbour neighbour;
    ASSERT_TRUE(neighbour.gauge) << neighbour.error;
    ASSERT_TRUE(neighbour.gauge->ensure_installed()) << *neighbour.gauge->failure();
    Hostile hostile("rewrites_entries");
    ASSERT_TRUE(hostile.gauge) << hostile.error;

    const HostResult installed = hostile.gauge->install();
    EXPECT_FALSE(installed);
    EXPECT_EQ(installed.error, "hostile_rewrites_entries.gau: rewrote service table entries 12, 36");

    // The module's own next calls go to the host's services again.
    const size_t events = hostile.model.events().size();
    const ClickOutcome click = hostile.gauge->click(10, 10);
    EXPECT_TRUE(click.status) << click.status.error;
    ASSERT_EQ(hostile.model.events().size(), events + 1);
    EXPECT_EQ(hostile.model.events().back().id, 65928u);
    const HostResult framed = hostile.gauge->frame();
    EXPECT_TRUE(framed) << framed.error;

    expect_carries_on(neighbour);
    EXPECT_EQ(neighbour.gauge->failures().size(), 0u);
}

TEST(ServiceTable, WritingPastTheTableFaultsAsThatModulesDefect) {
    Neighbour neighbour;
    Hostile hostile("writes_past_table");
    ASSERT_TRUE(hostile.gauge) << hostile.error;
    ASSERT_TRUE(hostile.gauge->ensure_installed()) << *hostile.gauge->failure();
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const size_t mark = hostile.gauge->failures().size();
        const HostResult updated = hostile.gauge->update();
        EXPECT_FALSE(updated);
        EXPECT_EQ(updated.error.rfind("hostile_writes_past_table.gau: wrote outside its service table (at 0x", 0), 0u)
            << updated.error;
        ASSERT_EQ(hostile.gauge->failures().size(), mark + 2);
        EXPECT_NE(hostile.gauge->failures()[mark + 1].line().find("update routine: access violation"), std::string::npos)
            << hostile.gauge->failures()[mark + 1].line();
    }
    expect_carries_on(neighbour);
    // The hostile gauge's other routines still reach the host.
    const ClickOutcome click = hostile.gauge->click(10, 10);
    EXPECT_TRUE(click.status) << click.status.error;
    EXPECT_EQ(hostile.model.events().size(), 1u);
}

TEST(ServiceTable, ATableKeptFromAnEarlierCallFailsAtOnceAndSaysWhy) {
    // The stand-in keeps the table's address from install, its first call,
    // and calls through it in every later routine.
    Neighbour neighbour;
    Hostile hostile("caches_table");
    ASSERT_TRUE(hostile.gauge) << hostile.error;
    const HostResult installed = hostile.gauge->install();
    ASSERT_TRUE(installed) << installed.error;
    const std::string file = "hostile_caches_table.gau: ";
    const struct {
        const char* routine;
        uint32_t entry;  // the service it calls first
    } calls[] = {{"initialize", 26}, {"update", 27}};
    for (const auto& c : calls) {
        SCOPED_TRACE(c.routine);
        const size_t mark = hostile.gauge->failures().size();
        const HostResult result = c.entry == 27 ? hostile.gauge->update() : hostile.gauge->initialize();
        EXPECT_EQ(result.error, file + "used a service table from an earlier call: the host moves it between "
                                       "calls, read it from the import table each time");
        ASSERT_EQ(hostile.gauge->failures().size(), mark + 2);
        EXPECT_EQ(hostile.gauge->failures()[mark + 1].line(), file + c.routine + " routine: service " +
                                                            std::to_string(c.entry) +
                                                            " called through a service table from an earlier call");
    }
    EXPECT_EQ(hostile.gauge->elements().element(1)->updates, 0u) << "the update never reached the host";
    expect_carries_on(neighbour);
}

TEST(ServiceTable, GaugesOfOneModuleEachKeepWorkingWhenAnotherGoes) {
    // One module file loaded twice shares one import entry; each gauge's
    // calls must find a live table, also after the gauge loaded last is gone.
    Hostile first("sound");
    auto second = std::make_unique<Hostile>("sound");
    ASSERT_TRUE(first.gauge) << first.error;
    ASSERT_TRUE(second->gauge) << second->error;
    ASSERT_TRUE(first.gauge->ensure_installed()) << *first.gauge->failure();
    ASSERT_TRUE(second->gauge->ensure_installed()) << *second->gauge->failure();

    EXPECT_TRUE(second->gauge->click(10, 10).status);
    EXPECT_EQ(second->model.events().size(), 1u);
    EXPECT_EQ(first.model.events().size(), 0u) << "a service routes to the running gauge";

    second.reset();
    const HostResult framed = first.gauge->frame();
    EXPECT_TRUE(framed) << framed.error;
    const ClickOutcome click = first.gauge->click(10, 10);
    EXPECT_TRUE(click.status) << click.status.error;
    EXPECT_EQ(first.model.events().size(), 1u);
    EXPECT_EQ(first.gauge->elements().element(1)->text, "abc");
}

// --- Floating-point state ----------------------------------------------------------

TEST(FloatingPoint, HostArithmeticIsExactAfterAModuleChangesItsModes) {
    const uint16_t host_x87 = x87_control();
    const uint32_t host_mxcsr = mxcsr() & 0xFFC0;
    const uint64_t sse_third = bits(sse_divide(1.0, 3.0));
    const uint64_t x87_third = bits(x87_divide(1.0, 3.0));
    const uint64_t x87_tenth = bits(x87_divide(-1.0, 10.0));
    ASSERT_EQ(sse_third, 0x3FD5555555555555u);
    ASSERT_EQ(x87_third, 0x3FD5555555555555u);

    struct Case {
        const char* variant;
        const char* last_failure;  // after the two floating-point reports
    };
    const Case cases[] = {
        {"fp_modes", nullptr},
        {"fp_modes_then_faults", "update routine: access violation at 0x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        Hostile hostile(c.variant);
        ASSERT_TRUE(hostile.gauge) << hostile.error;
        ASSERT_TRUE(hostile.gauge->ensure_installed()) << *hostile.gauge->failure();
        const std::string file = std::string("hostile_") + c.variant + ".gau: ";

        EXPECT_FALSE(hostile.gauge->update());
        EXPECT_EQ(x87_control(), host_x87);
        EXPECT_EQ(mxcsr() & 0xFFC0, host_mxcsr);
        EXPECT_EQ(bits(sse_divide(1.0, 3.0)), sse_third);
        EXPECT_EQ(bits(x87_divide(1.0, 3.0)), x87_third);
        EXPECT_EQ(bits(x87_divide(-1.0, 10.0)), x87_tenth);

        std::vector<std::string> failures;
        for (const GaugeFailure& f : hostile.gauge->failures()) failures.push_back(f.line());
        ASSERT_EQ(failures.size(), c.last_failure ? 3u : 2u);
        EXPECT_EQ(failures[0], file + "left the x87 control word changed: " + hex4(host_x87) + " -> 0x087B");
        EXPECT_EQ(failures[1], file + "left the SSE control word (MXCSR) changed: " + hex4(host_mxcsr) + " -> 0x5D80");
        if (c.last_failure) {
            EXPECT_EQ(failures[2].rfind(file + c.last_failure, 0), 0u) << failures[2];
        }

        // Unmasked in the module, masked again for the host: a quiet infinity.
        EXPECT_EQ(bits(sse_divide(1.0, 0.0)), 0x7FF0000000000000u);
        EXPECT_EQ(bits(x87_divide(1.0, 0.0)), 0x7FF0000000000000u);
    }
}

TEST(FloatingPoint, APendingX87ExceptionIsClearedBeforeTheHostGoesOn) {
    const uint16_t host_x87 = x87_control();
    Hostile hostile("fp_pending");
    ASSERT_TRUE(hostile.gauge) << hostile.error;
    ASSERT_TRUE(hostile.gauge->ensure_installed()) << *hostile.gauge->failure();

    const HostResult updated = hostile.gauge->update();
    EXPECT_EQ(updated.error, "hostile_fp_pending.gau: left the x87 control word changed: " + hex4(host_x87) +
                                 " -> 0x027B");
    EXPECT_EQ(x87_status() & 0xFF, 0) << "no exception flag is left set";
    // The host's next x87 instructions do not raise what the module left.
    EXPECT_EQ(bits(x87_divide(1.0, 3.0)), 0x3FD5555555555555u);
}

TEST(FloatingPoint, ServicesComputeWithTheHostsModesWhateverTheModuleSet) {
    // The module sets upward rounding and single precision, calls
    // element_list_update and puts its modes back: the host's needle
    // arithmetic in between is as exact as outside.
    Hostile hostile("fp_modes_for_services");
    ASSERT_TRUE(hostile.gauge) << hostile.error;
    ASSERT_TRUE(hostile.gauge->ensure_installed()) << *hostile.gauge->failure();
    hostile.model.set_double(9001, 1.0);
    const HostResult updated = hostile.gauge->update();
    EXPECT_TRUE(updated) << updated.error;

    const ElementState& needle = *hostile.gauge->elements().element(2);
    ASSERT_EQ(needle.kind, kElementNeedle);
    const auto* record = reinterpret_cast<const NeedleElement*>(needle.element);
    const NeedlePlacement placement = place_on_table(record->table, record->table_rows, 1.0);
    const double sweep = sweep_degrees(record->header.x, record->header.y, record->table, record->table_rows, placement);
    EXPECT_EQ(bits(needle.placement.x), 0x3FD5555555555555u) << "1/3 rounded to nearest";
    EXPECT_EQ(bits(needle.placement.x), bits(placement.x));
    EXPECT_EQ(bits(needle.target_sweep), bits(sweep));
}

// --- Lent text buffers -----------------------------------------------------------

TEST(LentText, WritesOutsideTheBufferAreReportedAgainstTheModule) {
    struct Case {
        const char* variant;
        const char* failure;  // empty: none
        const char* text;     // what the element shows after the frame
        size_t per_frame = 1;  // failures each frame records
    };
    const Case cases[] = {
        {"sound", "", "abc"},
        {"text_overrun_3", "string callback of string element 1 wrote 3 bytes past its 4-byte text buffer", "abc"},
        {"text_overrun_16", "string callback of string element 1 wrote 16 bytes past its 4-byte text buffer", "abc"},
        {"text_underrun_2", "string callback of string element 1 wrote 2 bytes before its 4-byte text buffer", "abc"},
        // Four characters and their zero byte: the terminator is the overrun,
        // and the element shows the three characters it has.
        {"text_minus_100", "string callback of string element 1 wrote 1 byte past its 4-byte text buffer", "-10", 2},
        {"text_overrun_huge",
         "string callback of string element 1 wrote past its 4-byte text buffer, into the guard page at 0x", ""},
        {"update_overrun_5", "module code wrote 5 bytes past the 4-byte text buffer of string element 1", "abc"},
        // Then the update routine's own fault follows.
        {"update_overrun_huge",
         "module code wrote outside the 4-byte text buffer of string element 1, into the guard page at 0x", "abc", 2},
    };
    Neighbour neighbour;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        Hostile hostile(c.variant);
        ASSERT_TRUE(hostile.gauge) << hostile.error;
        ASSERT_TRUE(hostile.gauge->ensure_installed()) << *hostile.gauge->failure();
        // Every frame that does it is reported: the canaries are set again.
        for (int pass = 0; pass < 2; ++pass) {
            SCOPED_TRACE(pass);
            const HostResult framed = hostile.gauge->frame();
            if (!*c.failure) {
                EXPECT_TRUE(framed) << framed.error;
            } else {
                const std::string expected = std::string("hostile_") + c.variant + ".gau: " + c.failure;
                EXPECT_EQ(framed.error.substr(0, expected.size()), expected) << framed.error;
            }
            EXPECT_EQ(hostile.gauge->elements().element(1)->text, c.text);
        }
        EXPECT_EQ(hostile.gauge->failures().size(), *c.failure ? 2 * c.per_frame : 0u);
        EXPECT_TRUE(hostile.gauge->click(10, 10).status);
        expect_carries_on(neighbour);
    }
}

// --- The element list ------------------------------------------------------------

TEST(ElementList, AKillFromACallbackDuringItsUpdateIsRefusedAndTheListStaysWhole) {
    // The string callback kills the list the host is updating: the host
    // refuses it, reads nothing freed, and the gauge goes on as installed.
    Neighbour neighbour;
    Hostile hostile("kills_list_in_callback");
    ASSERT_TRUE(hostile.gauge) << hostile.error;
    ASSERT_TRUE(hostile.gauge->ensure_installed()) << *hostile.gauge->failure();
    const std::string refused = "hostile_kills_list_in_callback.gau: string callback of string element 1: "
                                "element_list_kill while the host updates that element list: refused, the list "
                                "stays installed";
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const size_t mark = hostile.gauge->failures().size();
        const HostResult framed = hostile.gauge->frame();
        EXPECT_EQ(framed.error, refused);
        ASSERT_EQ(hostile.gauge->failures().size(), mark + 1) << hostile.gauge->failures().back().line();
        ASSERT_EQ(hostile.gauge->elements().size(), 3u);
        EXPECT_EQ(hostile.gauge->elements().element(1)->text, "abc");
        EXPECT_EQ(hostile.gauge->elements().element(2)->updates, pass + 1u);
    }
    EXPECT_TRUE(hostile.gauge->click(10, 10).status);
    EXPECT_TRUE(hostile.gauge->kill());
    EXPECT_TRUE(hostile.gauge->elements().empty()) << "the kill routine's own kill still works";
    expect_carries_on(neighbour);
}

// --- Services outside any routine ---------------------------------------------------

TEST(Services, ModuleCodeTheSystemCallsOnTheHostsThreadIsRefusedAndToldWithTheNextRoutine) {
    // Module code run on the host's thread outside any routine, as a
    // callback handed to the system would be: its service call does
    // nothing, the host's thread goes on, and the gauge's next routine fails.
    Hostile hostile("sound");
    ASSERT_TRUE(hostile.gauge) << hostile.error;
    ASSERT_TRUE(hostile.gauge->ensure_installed()) << *hostile.gauge->failure();
    const MouseRect& row = hostile.gauge->mouse().rows.at(1);
    MousePoint point{10, 10};
    EXPECT_EQ(row.handler(&point, row.flags), 1) << "the handler ran to its end";
    EXPECT_TRUE(hostile.model.events().empty()) << "the event reached the model";
    const HostResult framed = hostile.gauge->frame();
    EXPECT_EQ(framed.error, "hostile_sound.gau: update routine: the module, called by the system on the host's "
                            "thread, called service 36 (trigger_key_event) outside any gauge routine");
    EXPECT_TRUE(hostile.gauge->frame()) << "told once";
    EXPECT_TRUE(hostile.gauge->click(10, 10).status);
    EXPECT_EQ(hostile.model.events().size(), 1u);
}

}  // namespace
