// The call guard against modules that misbehave in ways a fault handler on
// one thread does not see coming: threads of their own, breakpoints, stack
// overflows, hangs and eating the address space. Each time the gauge fails
// with the routine named, and the host carries on: the same host then runs
// a sound gauge through install, frames, a click and kill.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "call_guard.h"
#include "gauge_instance.h"
#include "module_image.h"

using namespace panelhost;

namespace {

std::string hostile(const std::string& name) {
    return std::string(HOSTILE_MODULE_DIR) + "/hostile_" + name + ".gau";
}

bool starts_with(const std::string& text, const std::string& start) {
    return text.compare(0, start.size(), start) == 0;
}

// The host can still run a gauge after whatever came before.
void expect_host_still_runs_a_gauge() {
    SCOPED_TRACE("a sound gauge afterwards");
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(hostile("nothing"), "hostile", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed()) << *gauge->failure();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(gauge->frame()) << *gauge->failure();
    const ClickOutcome click = gauge->click(5, 5);
    EXPECT_TRUE(click.status);
    EXPECT_EQ(click.result, 7);
    EXPECT_TRUE(gauge->kill());
    EXPECT_FALSE(gauge->failure());
}

struct Case {
    const char* module;
    const char* step;   // install, update or click
    const char* error;  // how the whole message starts
};

// Runs `step` on a fresh gauge of the module `c.module` and checks its failure.
void expect_step_fails(const Case& c, int times = 1) {
    SCOPED_TRACE(c.module);
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(hostile(c.module), "hostile", model, &error);
    ASSERT_TRUE(gauge) << error;
    const std::string step = c.step;
    if (step != "install") {
        ASSERT_TRUE(gauge->ensure_installed()) << *gauge->failure();
    }
    for (int i = 0; i < times; ++i) {
        SCOPED_TRACE("call " + std::to_string(i + 1));
        const HostResult result = step == "install" ? gauge->install()
                                  : step == "click" ? gauge->click(5, 5).status
                                                    : gauge->update();
        ASSERT_FALSE(result);
        EXPECT_TRUE(starts_with(result.error, c.error)) << "got: " << result.error;
        EXPECT_EQ(result.error.find('\n'), std::string::npos) << "one line";
    }
}

// --- Threads the module started --------------------------------------------------

TEST(ModuleThreads, AFaultOrTrapOnTheModulesThreadEndsThatThreadAndFailsTheRoutine) {
    const Case cases[] = {
        {"thread_fault", "install",
         "hostile_thread_fault.gau: install routine: a thread the module started faulted: access "
         "violation at 0x"},
        {"thread_trap", "install",
         "hostile_thread_trap.gau: install routine: a thread the module started called service 7, "
         "which is not provided"},
        {"thread_service", "install",
         "hostile_thread_service.gau: install routine: a thread the module started called service 36 "
         "(trigger_key_event) outside any gauge routine"},
    };
    for (const Case& c : cases) expect_step_fails(c);
    expect_host_still_runs_a_gauge();
}

TEST(ModuleThreads, AFaultBetweenCallsIsReportedWithTheNextRoutine) {
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(hostile("thread_fault_later"), "hostile", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed()) << *gauge->failure();
    Sleep(1000);  // the thread faults 200 ms after install, outside any call
    const HostResult result = gauge->update();
    ASSERT_FALSE(result);
    EXPECT_TRUE(starts_with(result.error,
                            "hostile_thread_fault_later.gau: update routine: a thread the module "
                            "started faulted: access violation at 0x"))
        << "got: " << result.error;
    EXPECT_TRUE(gauge->update()) << "reported once";
    expect_host_still_runs_a_gauge();
}

// --- Breakpoints and stack overflows ---------------------------------------------

TEST(Traps, BreakpointsAndSingleStepsFailTheCallLikeAnyFault) {
    const Case cases[] = {
        {"breakpoint", "update", "hostile_breakpoint.gau: update routine: breakpoint at 0x"},
        {"single_step", "update", "hostile_single_step.gau: update routine: single-step trap at 0x"},
    };
    for (const Case& c : cases) expect_step_fails(c, 2);
    expect_host_still_runs_a_gauge();
}

TEST(StackOverflow, FailsTheCallEveryTimeAndTheHostGoesOn) {
    // Three in a row each: the second and third find the stack's guard page
    // put back.
    const Case cases[] = {
        {"recurse", "update", "hostile_recurse.gau: update routine: stack overflow at 0x"},
        {"alloca", "update", "hostile_alloca.gau: update routine: stack overflow at 0x"},
    };
    for (const Case& c : cases) expect_step_fails(c, 3);
    expect_host_still_runs_a_gauge();
}

// --- Hangs -----------------------------------------------------------------------

class Hangs : public ::testing::Test {
protected:
    void SetUp() override { set_call_time_limit(500); }
    void TearDown() override { set_call_time_limit(5000); }
};

TEST_F(Hangs, ASpinningRoutineHandlerOrCallbackIsStopped) {
    const Case cases[] = {
        {"spin", "update", "hostile_spin.gau: update routine: did not return within 0.5 s"},
        {"click_spin", "click", "hostile_click_spin.gau: mouse handler of row 1: did not return within 0.5 s"},
        {"callback_spin", "update",
         "hostile_callback_spin.gau: string callback of string element 1: did not return within 0.5 s"},
    };
    for (const Case& c : cases) expect_step_fails(c, 2);
    expect_host_still_runs_a_gauge();
}

// Under Wine a thread blocked in a system call does not take a new context
// until the call returns, which these never do: the watchdog hands them to
// the unrecoverable-hang handler. The update runs on a thread of its own
// that stays blocked; the test's thread carries on.
HANDLE g_unrecoverable_seen = CreateEventA(nullptr, FALSE, FALSE, nullptr);
char g_unrecoverable_what[256];
void note_unrecoverable(const char* what) {
    std::snprintf(g_unrecoverable_what, sizeof g_unrecoverable_what, "%s", what);
    SetEvent(g_unrecoverable_seen);
}

DWORD WINAPI run_update(void* gauge) { return static_cast<GaugeInstance*>(gauge)->update().ok; }

void start_update_on_own_thread(const std::string& module) {
    auto* model = new SimModel;  // both left to the blocked thread
    std::string error;
    GaugeInstance* gauge = GaugeInstance::load(hostile(module), "hostile", *model, &error).release();
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed());
    HANDLE thread = CreateThread(nullptr, 0, run_update, gauge, 0, nullptr);
    ASSERT_TRUE(thread);
    CloseHandle(thread);
}

TEST_F(Hangs, ARoutineBlockedInTheSystemGoesToTheUnrecoverableHandler) {
    set_unrecoverable_handler(note_unrecoverable);
    for (const char* module : {"sleep", "wait"}) {
        SCOPED_TRACE(module);
        ResetEvent(g_unrecoverable_seen);
        start_update_on_own_thread(module);
        ASSERT_EQ(WaitForSingleObject(g_unrecoverable_seen, 10000), WAIT_OBJECT_0);
        const std::string what = g_unrecoverable_what;
        EXPECT_TRUE(starts_with(what, "a call into hostile_" + std::string(module) +
                                          ".gau did not return within 0.5 s and its thread (id "))
            << "got: " << what;
        EXPECT_NE(what.find("could not be stopped"), std::string::npos) << what;
        expect_host_still_runs_a_gauge();
    }
    set_unrecoverable_handler(nullptr);
}

TEST_F(Hangs, TheDefaultUnrecoverableHandlerEndsTheProcessSayingWhy) {
    EXPECT_EXIT(
        {
            set_call_time_limit(500);
            SimModel model;
            auto gauge = GaugeInstance::load(hostile("sleep"), "hostile", model, nullptr);
            if (gauge && gauge->ensure_installed()) gauge->update();
            std::exit(0);
        },
        ::testing::ExitedWithCode(4),
        "panel host: a call into hostile_sleep.gau did not return within 0.5 s and its thread");
}

TEST(HangLimit, IsFiveSecondsUnlessSet) {
    ASSERT_EQ(call_time_limit(), 5000u);
    expect_step_fails({"spin", "update", "hostile_spin.gau: update routine: did not return within 5 s"});
}

TEST(HangLimit, ZeroMeansNoLimit) {
    // A call that sleeps 1.5 s under no limit completes (Sleep itself
    // stands in for the module's code).
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(hostile("nothing"), "hostile", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed());
    set_call_time_limit(0);
    const GuardOutcome outcome = guarded_call(gauge.get(), reinterpret_cast<void*>(&Sleep), 1500);
    set_call_time_limit(5000);
    EXPECT_TRUE(outcome.completed()) << outcome.describe();
    EXPECT_NE(outcome.cause, GuardCause::timeout);
}

// --- What the host knows of a loaded image's pages ----------------------------------

// Module code making one of its pages unreadable, as a module may in any routine.
void __stdcall make_no_access(uint32_t page) {
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(page), 4096, PAGE_NOACCESS, &old);
}

// The host asks the system about a library's pages once per region while no
// module code runs; a call into module code in between makes it ask again,
// so it never reads a page the module made unreadable since.
TEST(ImagePages, AModuleCallInBetweenMakesTheHostLookAgain) {
    HMODULE module = LoadLibraryExW(L"" HOSTILE_MODULE_DIR "/hostile_nothing.gau", nullptr,
                                    DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_TRUE(module);
    const ModuleImage image(module);
    ASSERT_TRUE(image.valid());
    uint32_t page = 0;
    for (const ModuleImage::Section& s : image.sections())
        if (s.writable && !page) page = s.start & ~0xFFFu;
    ASSERT_NE(page, 0u) << "the module has no writable section";
    EXPECT_TRUE(image.readable(page, 4));
    EXPECT_TRUE(image.writable(page, 4));
    const GuardOutcome outcome = guarded_call(nullptr, reinterpret_cast<void*>(&make_no_access), page);
    EXPECT_TRUE(outcome.completed()) << outcome.describe();
    EXPECT_FALSE(image.readable(page, 4));
    EXPECT_FALSE(image.writable(page, 4));
    DWORD old = 0;
    VirtualProtect(reinterpret_cast<void*>(page), 4096, PAGE_READWRITE, &old);
    FreeLibrary(module);
}

// --- Memory exhaustion -------------------------------------------------------------

TEST(OutOfMemory, AllocatingUntilMallocFailsFailsTheRoutineNotTheHost) {
    expect_step_fails({"malloc_hog", "update",
                       "hostile_malloc_hog.gau: update routine: the process ran out of memory while or "
                       "after it ran"});
    expect_host_still_runs_a_gauge();
}

TEST(OutOfMemory, TakingAllAddressSpaceThenFaultingFailsTheRoutineNotTheHost) {
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(hostile("virtual_hog"), "hostile", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed());
    const HostResult result = gauge->update();
    ASSERT_FALSE(result);
    EXPECT_TRUE(starts_with(result.error, "hostile_virtual_hog.gau: update routine: access violation at 0x"))
        << "got: " << result.error;
    ASSERT_EQ(gauge->failures().size(), 2u);
    EXPECT_EQ(gauge->failures()[1].line(),
              "hostile_virtual_hog.gau: update routine: the process ran out of memory while or after it ran");
    expect_host_still_runs_a_gauge();
}

}  // namespace
