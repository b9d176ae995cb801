// Lifecycle soak: every module loaded, installed, run for a number of frames,
// killed and unloaded, over and over in one host process, with the
// process's heap, private bytes and handle count measured before and after.
// Nothing may grow with the number of rounds. Also the state a gauge keeps
// while it stays loaded: across kill and install it survives, a reload
// resets it.
//
//   lifecycle_soak_test.exe [--rounds=N] [--frames=F]   (default 1000 x 1000)
//
// The test suite passes its counts from tests/soak/CMakeLists.txt (the full
// 1000 x 1000 unless lowered there); tools/bench --soak runs the full one.
#include <gtest/gtest.h>

#include <windows.h>
#include <psapi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "gauge_instance.h"
#include "sim_model.h"
#include "test_program.h"

using namespace panelhost;

namespace {

uint32_t g_rounds = 1000;
uint32_t g_frames = 1000;

// Heap bytes and blocks in use, from a walk of every heap of the process,
// private bytes and working set from the memory counters, open handles.
struct Footprint {
    uint64_t heap_bytes = 0;
    uint64_t heap_blocks = 0;
    uint64_t private_bytes = 0;
    uint64_t working_set = 0;
    DWORD handles = 0;         // open handle values of this process
    DWORD handle_count = 0;    // GetProcessHandleCount
};

// GetProcessHandleCount answers 0 under Wine (checked: it stays 0 when a
// handle is opened), so the process's open handles are counted by asking
// about every handle value in turn: GetHandleInformation answers for an open
// handle and fails for any other. Handle values are multiples of 4 handed
// out from the lowest free one, so the search stops after a long run of
// values that are not open.
//
// Not from the system's handle list (NtQuerySystemInformation with
// SystemHandleInformation), though Wine keeps one: Wine 8.0's server, when
// it builds that list while some process's handle table is empty (as it is
// for a moment in every program started from Linux, such as the other tests
// of a parallel run), runs off its heap and crashes, and every Wine program
// of the prefix ends with it.
DWORD count_own_handles() {
    constexpr uintptr_t kHandleStep = 4;
    constexpr unsigned kMissesBeforeTheEnd = 4096;
    DWORD open = 0;
    unsigned misses = 0;
    for (uintptr_t value = kHandleStep; misses < kMissesBeforeTheEnd; value += kHandleStep) {
        DWORD flags;
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++open;
            misses = 0;
        } else {
            ++misses;
        }
    }
    return open;
}

// Committed private memory, from a walk of the address space: the
// counters' PrivateUsage is 0 under Wine.
uint64_t private_committed() {
    uint64_t bytes = 0;
    MEMORY_BASIC_INFORMATION info;
    for (uintptr_t at = 0; VirtualQuery(reinterpret_cast<void*>(at), &info, sizeof info) == sizeof info;) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) bytes += info.RegionSize;
        const uintptr_t next = reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return bytes;
}

Footprint measure() {
    Footprint f;
    GetProcessHandleCount(GetCurrentProcess(), &f.handle_count);
    f.handles = count_own_handles();
    HANDLE heaps[256];
    const DWORD count = GetProcessHeaps(256, heaps);
    for (DWORD i = 0; i < count && i < 256; ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) {
                f.heap_bytes += entry.cbData;
                ++f.heap_blocks;
            }
        }
        HeapUnlock(heaps[i]);
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters))
        f.working_set = counters.WorkingSetSize;
    f.private_bytes = private_committed();
    return f;
}

std::string show(const Footprint& f) {
    char text[240];
    std::snprintf(text, sizeof text,
                  "heap %llu bytes in %llu blocks, private %llu KiB, working set %llu KiB, %lu handles "
                  "(GetProcessHandleCount %lu)",
                  static_cast<unsigned long long>(f.heap_bytes), static_cast<unsigned long long>(f.heap_blocks),
                  static_cast<unsigned long long>(f.private_bytes / 1024),
                  static_cast<unsigned long long>(f.working_set / 1024), static_cast<unsigned long>(f.handles),
                  static_cast<unsigned long>(f.handle_count));
    return text;
}

std::string module_path(const char* file) { return std::string(GAUGE_MODULE_DIR) + "/" + file; }

// One round: load, install, frames, kill, unload, as a panel runs a gauge
// (no service calls logged), against a model of its own (the model keeps every event sent, which is the model's record, not
// the host's or the module's state). Returns the first failure, if any.
std::string round_trip(const std::string& path, uint32_t frames) {
    SimModel model;
    std::string error;
    std::unique_ptr<GaugeInstance> gauge = GaugeInstance::load(path, "", model, &error);
    if (!gauge) return error;
    gauge->log().set_service_calls(false);  // as a panel runs it
    if (HostResult r = gauge->install(); !r) return r.error;
    if (HostResult r = gauge->initialize(); !r) return r.error;
    for (uint32_t f = 0; f < frames; ++f)
        if (HostResult r = gauge->frame(); !r) return r.error;
    if (HostResult r = gauge->kill(); !r) return r.error;
    gauge.reset();  // module deinit, FreeLibrary
    return {};
}

// --- Tests ---------------------------------------------------------------------

// The counts measured after the warm-up rounds may differ from the ones
// after the soak by at most these. The first round of a module pays for what
// happens once per process: the loader's own tables, the libraries a module
// imports loading for the first time (USER32 for the LCD's text brings ten
// handles and 20 KiB of heap with it), the C run time's buffers reaching
// their size; the warm-up takes all that. After it the soak measures no
// growth at all here; the tolerance leaves room for allocator noise only (a
// block split or merged differently). A leak of 2 bytes a round over 1000
// rounds, or 11 over the 100 rounds of a shortened run, outgrows it; a
// handle, never.
constexpr uint64_t kHeapBytesTolerance = 1024;
constexpr uint64_t kHeapBlocksTolerance = 8;
constexpr uint64_t kPrivateBytesTolerance = 256 * 1024;
constexpr DWORD kHandleTolerance = 0;

class Soak : public testing::TestWithParam<const char*> {};

TEST_P(Soak, NothingGrowsWithTheRounds) {
    const std::string path = module_path(GetParam());
    // Warm-up: two rounds, so that whatever the first unload frees lazily
    // has settled too.
    for (int i = 0; i < 2; ++i) {
        const std::string error = round_trip(path, g_frames);
        ASSERT_TRUE(error.empty()) << "warm-up round: " << error;
    }
    const Footprint before = measure();
    ASSERT_GT(before.handles, 0u) << "no open handle found in this process";
    ASSERT_GT(before.heap_blocks, 0u) << "the heap walk found nothing";
    ASSERT_GT(before.private_bytes, 0u) << "the address space walk found no private memory";
    ASSERT_GT(before.working_set, 0u) << "GetProcessMemoryInfo gave no working set";
    for (uint32_t i = 0; i < g_rounds; ++i) {
        const std::string error = round_trip(path, g_frames);
        ASSERT_TRUE(error.empty()) << "round " << i << ": " << error;
    }
    const Footprint after = measure();
    std::printf("%s, %u rounds of %u frames\n  before: %s\n  after:  %s\n", GetParam(), g_rounds, g_frames,
                show(before).c_str(), show(after).c_str());
    EXPECT_LE(after.heap_bytes, before.heap_bytes + kHeapBytesTolerance) << show(before) << "\n" << show(after);
    EXPECT_LE(after.heap_blocks, before.heap_blocks + kHeapBlocksTolerance) << show(before) << "\n" << show(after);
    EXPECT_LE(after.private_bytes, before.private_bytes + kPrivateBytesTolerance)
        << show(before) << "\n" << show(after);
    EXPECT_LE(after.handles, before.handles + kHandleTolerance) << show(before) << "\n" << show(after);
}

INSTANTIATE_TEST_SUITE_P(AllModules, Soak,
                         testing::Values("ignition_starboard.gau", "ignition_port.gau", "mainpower_key.gau",
                                         "airtemp_lcd.gau", "speed_dial.gau", "headtemp_dial.gau",
                                         "window_hotspot.dll", "tank_valve.gau"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

// The measurement itself works here: a handle opened shows in the count and
// a block allocated shows in the heap walk, so "no growth" means something.
TEST(Footprint, SeesAHandleAndAHeapBlock) {
    const Footprint before = measure();
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    void* block = HeapAlloc(GetProcessHeap(), 0, 4096);
    const Footprint during = measure();
    HeapFree(GetProcessHeap(), 0, block);
    CloseHandle(event);
    const Footprint after = measure();
    EXPECT_EQ(during.handles, before.handles + 1) << show(before) << "\n" << show(during);
    EXPECT_GE(during.heap_bytes, before.heap_bytes + 4096) << show(before) << "\n" << show(during);
    EXPECT_EQ(after.handles, before.handles) << show(after);
    EXPECT_EQ(after.heap_bytes, before.heap_bytes) << show(after);
}

// --- State across install and kill ------------------------------------------------

struct Gauge {
    explicit Gauge(const char* file) : gauge(GaugeInstance::load(module_path(file), "", model, &error)) {}
    SimModel model;
    std::string error;
    std::unique_ptr<GaugeInstance> gauge;
};

// The magneto switch's caches outlive a kill and a second install (a click
// before any update works from them), and start at 0 again after a reload.
TEST(KeptState, MagnetoCachesSurviveKillAndInstallAndAReloadResetsThem) {
    {
        Gauge g("ignition_starboard.gau");
        ASSERT_TRUE(g.gauge) << g.error;
        g.model.set_int(kVarLeftMagneto, 1);
        g.model.set_int(kVarRightMagneto, 1);
        ASSERT_TRUE(g.gauge->ensure_installed());
        ASSERT_TRUE(g.gauge->frame());  // caches both magnetos on
        ASSERT_TRUE(g.gauge->kill());
        g.model.set_int(kVarLeftMagneto, 0);
        g.model.set_int(kVarRightMagneto, 0);
        ASSERT_TRUE(g.gauge->ensure_installed());
        g.model.clear_events();
        // No update since the install: the click still sees both on.
        ASSERT_TRUE(g.gauge->click(21, 22).reached);
        ASSERT_EQ(g.model.events().size(), 1u);
        EXPECT_EQ(g.model.events()[0].id, uint32_t(kEventLeftMagnetoOnly)) << "both on: own off, other stays on";
    }
    Gauge g("ignition_starboard.gau");
    ASSERT_TRUE(g.gauge) << g.error;
    ASSERT_TRUE(g.gauge->ensure_installed());
    ASSERT_TRUE(g.gauge->click(21, 22).reached);
    ASSERT_EQ(g.model.events().size(), 1u);
    EXPECT_EQ(g.model.events()[0].id, uint32_t(kEventRightMagnetoOnly)) << "reloaded: both caches 0 again";
}

// The tank valve's picture outlives a kill and a second install (a selector
// outside 0..3 keeps the last picture chosen), and is picture 0 again after
// a reload.
TEST(KeptState, LeverPictureSurvivesKillAndInstallAndAReloadResetsIt) {
    auto lever_picture = [](const Gauge& g) {
        const ElementState* icon = g.gauge->elements().first_of_kind(kElementIcon);
        return icon ? int(icon->picture) : -1;
    };
    {
        Gauge g("tank_valve.gau");
        ASSERT_TRUE(g.gauge) << g.error;
        g.model.set_int(kVarFuelSelector, 2);
        ASSERT_TRUE(g.gauge->ensure_installed());
        ASSERT_TRUE(g.gauge->frame());
        ASSERT_EQ(lever_picture(g), 1);
        ASSERT_TRUE(g.gauge->kill());
        g.model.set_int(kVarFuelSelector, 7);
        ASSERT_TRUE(g.gauge->ensure_installed());
        ASSERT_TRUE(g.gauge->frame());
        EXPECT_EQ(lever_picture(g), 1) << "kept across kill and install";
    }
    Gauge g("tank_valve.gau");
    ASSERT_TRUE(g.gauge) << g.error;
    g.model.set_int(kVarFuelSelector, 7);
    ASSERT_TRUE(g.gauge->ensure_installed());
    ASSERT_TRUE(g.gauge->frame());
    EXPECT_EQ(lever_picture(g), 0) << "reloaded: picture 0 until a selector in 0..3 is seen";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) g_rounds = uint32_t(std::strtoul(argv[i] + 9, nullptr, 10));
        if (std::strncmp(argv[i], "--frames=", 9) == 0) g_frames = uint32_t(std::strtoul(argv[i] + 9, nullptr, 10));
    }
    std::printf("lifecycle soak: %u rounds of %u frames per module\n", g_rounds, g_frames);
    gaugetest::start_test_program();
    return gaugetest::end_test_program(RUN_ALL_TESTS());
}
