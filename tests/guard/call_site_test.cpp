// The guard on its own, through a call site of the test's own: no module
// file, no records, no gauge. This program links the call layer and nothing
// above it, so the guard needing anything of a gauge fails its link. The
// code called is the test's own functions, and for a hang a page of code
// the test writes itself and names as the site's module image (the guard
// stops a call only in module code).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "call_checks.h"
#include "call_guard.h"
#include "call_site.h"
#include "loaded_library.h"
#include "module_threads.h"
#include "service_table.h"
#include "test_program.h"

using namespace panelhost;

namespace panelhost {
// Causes by name in a failed expectation.
void PrintTo(GuardCause cause, std::ostream* out);
}  // namespace panelhost

namespace {

class BareSite : public CallSite {
public:
    explicit BareSite(const ServiceSet* set = nullptr, ImageRange image = {}) : image_(image) {
        if (!set) return;
        table_ = ServiceTable::create(*set);
        if (table_) table_->bind(&import_entry);
    }
    ServiceTable* services() const override { return table_.get(); }
    ModuleCallState& call_state() override { return state_; }
    void record_failure(const std::string& defect) override { failures.push_back(defect); }
    const std::string& module_name() const override { return name_; }
    ImageRange image_range() const override { return image_; }
    void after_outermost_call(const GuardOutcome&) override { ++outermost_ends; }
    LoadedLibrary* library() override { return lib; }

    void* import_entry = nullptr;  // the word module code reads its table from
    LoadedLibrary* lib = nullptr;
    std::vector<std::string> failures;
    int outermost_ends = 0;

private:
    std::unique_ptr<ServiceTable> table_;
    ModuleCallState state_;
    std::string name_ = "bare.gau";
    ImageRange image_;
};

// No entry served: every one is a trap.
const ServiceSet& no_services() {
    static const ServiceSet set(nullptr, 0);
    return set;
}

// --- The code called --------------------------------------------------------------

BareSite* g_site = nullptr;
CallSite* g_seen_site = nullptr;
uint32_t g_seen_arg = 0;
volatile uintptr_t g_nowhere = 16;
void* const* g_kept_table = nullptr;

void* const* table_now() { return *static_cast<void* const* volatile*>(static_cast<void*>(&g_site->import_entry)); }

void __stdcall notes_its_site(uint32_t arg) {
    g_seen_site = current_call_site();
    g_seen_arg = arg;
}

void __stdcall writes_nowhere(uint32_t) { *reinterpret_cast<volatile int*>(g_nowhere) = 1; }

void __stdcall calls_entry_7(uint32_t) { reinterpret_cast<void(__stdcall*)(uint32_t)>(table_now()[7])(1); }

uint16_t g_changed_x87 = 0;
uint32_t g_changed_mxcsr = 0;
void __stdcall changes_rounding(uint32_t) {
    g_changed_x87 = uint16_t(x87_control_word() | 0x0C00);  // round toward zero
    g_changed_mxcsr = mxcsr_word() | 0x6000;
    asm volatile("fldcw %0" : : "m"(g_changed_x87) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(g_changed_mxcsr) : "memory");
}

void __stdcall keeps_its_table(uint32_t) { g_kept_table = table_now(); }
void __stdcall calls_the_kept_table(uint32_t) {
    reinterpret_cast<void(__stdcall*)(uint32_t)>(g_kept_table[12])(1);
}

// A page of the test's own code that spins (jmp $), standing in for a
// module's image: the watchdog stops only calls it finds in module code.
struct SpinningImage {
    uint8_t* page = nullptr;
    SpinningImage() {
        page = static_cast<uint8_t*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (!page) return;
        page[0] = 0xEB, page[1] = 0xFE;
        DWORD old = 0;
        VirtualProtect(page, 4096, PAGE_EXECUTE_READ, &old);
        FlushInstructionCache(GetCurrentProcess(), page, 4096);
    }
    ImageRange range() const { return {reinterpret_cast<uint32_t>(page), 4096}; }
};

const char* const kCauseNames[] = {"returned", "trap", "earlier_table", "fault", "timeout", "too_deep",
                                   "too_many_threads", "cut_short", "library_gone"};

std::string hex4(uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", unsigned(word));
    return text;
}

// --- One call of each kind -----------------------------------------------------------

TEST(BareCallSite, EachWayACallEndsIsItsCauseAndTheHostGoesOn) {
    const SpinningImage spinning;
    ASSERT_TRUE(spinning.page);
    struct Case {
        const char* what;
        void* fn;
        bool table;       // the site has a service table
        bool spin_image;  // the site's module image is the spinning page
        GuardCause cause;
        const char* describe;  // how describe() starts
    };
    const Case cases[] = {
        {"returns", reinterpret_cast<void*>(&notes_its_site), false, false, GuardCause::returned, "completed"},
        {"faults", reinterpret_cast<void*>(&writes_nowhere), false, false, GuardCause::fault,
         "access violation at 0x"},
        {"calls an entry not served", reinterpret_cast<void*>(&calls_entry_7), true, false, GuardCause::trap,
         "service 7 is not provided"},
        {"changes the floating-point modes", reinterpret_cast<void*>(&changes_rounding), false, false,
         GuardCause::returned, "completed"},
        {"spins", spinning.page, false, true, GuardCause::timeout, "did not return within 0.3 s"},
    };
    set_call_time_limit(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BareSite site(c.table ? &no_services() : nullptr, c.spin_image ? spinning.range() : ImageRange{});
        g_site = &site;
        g_seen_site = nullptr;
        const uint16_t x87 = x87_control_word();
        const uint32_t mxcsr = mxcsr_word();
        const GuardOutcome outcome = guarded_call(&site, c.fn, 41);
        EXPECT_EQ(outcome.cause, c.cause) << outcome.describe();
        EXPECT_EQ(outcome.describe().rfind(c.describe, 0), 0u) << outcome.describe();
        EXPECT_EQ(current_call_site(), nullptr) << "no site is current after the call";
        EXPECT_EQ(site.outermost_ends, 1) << "the site checks its own once";
        EXPECT_EQ(site.call_state().depth, 0u);
        EXPECT_EQ(x87_control_word(), x87) << "the host's x87 modes are back";
        EXPECT_EQ(mxcsr_word() & kMxcsrControlBits, mxcsr & kMxcsrControlBits) << "and its SSE modes";
        if (c.fn == reinterpret_cast<void*>(&notes_its_site)) {
            EXPECT_EQ(g_seen_site, &site) << "the site is current while its code runs";
            EXPECT_EQ(g_seen_arg, 41u);
            EXPECT_EQ(outcome.popped, 4u);
        }
        if (outcome.faulted()) {
            EXPECT_EQ(outcome.fault_data, g_nowhere);
        }
        if (c.cause == GuardCause::trap) {
            EXPECT_EQ(outcome.trap_entry, 7u);
        }
        if (c.cause == GuardCause::timeout) {
            EXPECT_EQ(outcome.time_limit_ms, 300u);
        }
        std::vector<std::string> failures;
        if (c.fn == reinterpret_cast<void*>(&changes_rounding))
            failures = {"left the x87 control word changed: " + hex4(x87) + " -> " + hex4(g_changed_x87),
                        "left the SSE control word (MXCSR) changed: " + hex4(mxcsr & kMxcsrControlBits) +
                            " -> " + hex4(g_changed_mxcsr & kMxcsrControlBits)};
        EXPECT_EQ(site.failures, failures);
    }
    set_call_time_limit(5000);
    g_site = nullptr;
}

// The modes a call is handed are the thread's own, as its first call found
// them, whatever the host's own code (a system library it called) set in
// between: what a call leaves changed is then the module's alone, and a
// change of the host's is neither handed on nor blamed.
uint16_t g_handed_x87 = 0;
uint32_t g_handed_mxcsr = 0;
void __stdcall notes_its_modes(uint32_t) {
    g_handed_x87 = x87_control_word();
    g_handed_mxcsr = mxcsr_word();
}

TEST(BareCallSite, ACallIsHandedTheThreadsOwnModesNotAChangeOfTheHosts) {
    BareSite site;
    ASSERT_TRUE(guarded_call(&site, reinterpret_cast<void*>(&notes_its_modes), 0).completed());
    const uint16_t own_x87 = g_handed_x87;
    const uint32_t own_mxcsr = g_handed_mxcsr & kMxcsrControlBits;
    const struct {
        const char* what;
        uint16_t x87;
        uint32_t mxcsr;
    } changes[] = {
        {"the x87 rounding toward zero", uint16_t(own_x87 | 0x0C00), own_mxcsr},
        {"the x87 precision single", uint16_t(own_x87 & ~0x0300), own_mxcsr},
        {"SSE rounding toward zero and flush to zero", own_x87, own_mxcsr | 0xE000},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.what);
        const uint32_t mxcsr = c.mxcsr | (mxcsr_word() & ~kMxcsrControlBits);
        asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(c.x87), "m"(mxcsr) : "memory");
        const GuardOutcome outcome = guarded_call(&site, reinterpret_cast<void*>(&notes_its_modes), 0);
        EXPECT_TRUE(outcome.completed()) << outcome.describe();
        EXPECT_EQ(hex4(g_handed_x87), hex4(own_x87)) << "handed the thread's own x87 modes";
        EXPECT_EQ(hex4(g_handed_mxcsr & kMxcsrControlBits), hex4(own_mxcsr)) << "and its own SSE modes";
        EXPECT_EQ(hex4(x87_control_word()), hex4(own_x87)) << "which the host has after the call";
        EXPECT_EQ(hex4(mxcsr_word() & kMxcsrControlBits), hex4(own_mxcsr));
        EXPECT_EQ(site.failures, std::vector<std::string>{}) << "nothing blamed on the module";
    }
}

// The first call under a time limit starts the watchdog, and returns only
// once it has started: under Wine a thread is still starting when
// CreateThread returns, and a process that ends before it has started (a
// short run ends a few milliseconds after its first call) has the thread
// fail on its way, saying "wine client error" on the standard error. In a
// process of its own, so that this call is the first; a thread that has
// passed the host's thread-attach callback has wholly started. A watchdog
// returned from while still starting is seen in most such processes, not
// all: four of them.
TEST(BareCallSite, TheFirstCallUnderATimeLimitReturnsWithTheWatchdogStarted) {
    for (int process = 1; process <= 4; ++process) {
        SCOPED_TRACE("process " + std::to_string(process));
        EXPECT_EXIT(
            {
                // On one processor, the new thread gets to start only when this one waits.
                SetProcessAffinityMask(GetCurrentProcess(), 1);
                set_call_time_limit(5000);
                BareSite site;
                g_site = &site;
                const uint32_t threads = uint32_t(gaugetest::listed_threads());
                const uint32_t started = thread_mark().started;
                const GuardOutcome outcome = guarded_call(&site, reinterpret_cast<void*>(&notes_its_site), 0);
                const uint32_t started_after = thread_mark().started;  // before the look at the threads
                const uint32_t new_threads = uint32_t(gaugetest::listed_threads()) - threads;
                std::fprintf(stderr, "call %s; threads: %u more, %u started\n",
                             outcome.completed() ? "completed" : "failed", unsigned(new_threads),
                             unsigned(started_after - started));
                std::exit(outcome.completed() && new_threads == 1 && started_after - started == 1 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "call completed; threads: 1 more, 1 started");
    }
}

// The table moves before each outermost call; the one a call kept traps.
TEST(BareCallSite, ATableKeptFromAnEarlierCallFailsTheCallThatUsesIt) {
    BareSite site(&no_services());
    g_site = &site;
    ASSERT_TRUE(site.services());
    EXPECT_TRUE(guarded_call(&site, reinterpret_cast<void*>(&keeps_its_table), 0).completed());
    EXPECT_EQ(g_kept_table, site.services()->entries());
    const GuardOutcome outcome = guarded_call(&site, reinterpret_cast<void*>(&calls_the_kept_table), 0);
    EXPECT_NE(site.services()->entries(), g_kept_table) << "moved";
    EXPECT_EQ(table_now(), site.services()->entries()) << "the import entry follows it";
    EXPECT_EQ(outcome.cause, GuardCause::earlier_table) << outcome.describe();
    EXPECT_EQ(outcome.trap_entry, 12u);
    EXPECT_EQ(outcome.describe(), "service 12 called through a service table from an earlier call");
    EXPECT_EQ(site.failures, std::vector<std::string>{"used a service table from an earlier call: the host "
                                                      "moves it between calls, read it from the import table "
                                                      "each time"});
    g_site = nullptr;
}

// Calls that nest past what the guard keeps are refused, with that cause;
// the calls around them go on.
int g_depth = 0;
GuardOutcome g_refused;
void __stdcall nests_again(uint32_t) {
    ++g_depth;
    const GuardOutcome inner = guarded_call(g_site, reinterpret_cast<void*>(&nests_again), 0);
    if (!inner.completed() && g_refused.completed()) g_refused = inner;
}

TEST(BareCallSite, CallsNestedTooDeepAreRefusedAsSuch) {
    BareSite site;
    g_site = &site;
    const GuardOutcome outcome = guarded_call(&site, reinterpret_cast<void*>(&nests_again), 0);
    EXPECT_TRUE(outcome.completed()) << outcome.describe();
    EXPECT_EQ(g_depth, 16);
    EXPECT_EQ(g_refused.cause, GuardCause::too_deep);
    EXPECT_EQ(g_refused.describe(), "module calls nest deeper than the host allows");
    EXPECT_EQ(site.outermost_ends, 1);
    EXPECT_EQ(site.call_state().depth, 0u);
    g_site = nullptr;
}

// A library let go of during a call (both of the references a host holds)
// is gone after it: the outcome says so, and the site's next call is not
// made. Headers that can no longer be read are not the library's either.
HMODULE g_library = nullptr;
int g_frees_calls = 0;
void __stdcall frees_it_twice(uint32_t) {
    ++g_frees_calls;
    FreeLibrary(g_library);
    FreeLibrary(g_library);
}

TEST(BareCallSite, ACallThatLetsGoOfTheSitesLibraryIsTheLastOneMade) {
    const std::wstring path = std::wstring(HOSTILE_MODULE_DIR L"/hostile_nothing.gau");
    g_library = LoadLibraryW(path.c_str());
    ASSERT_TRUE(g_library);
    ASSERT_EQ(LoadLibraryW(path.c_str()), g_library);  // the load's reference, and the host's own
    LoadedLibrary library(g_library);
    BareSite site;
    site.lib = &library;
    g_frees_calls = 0;
    const GuardOutcome freeing = guarded_call(&site, reinterpret_cast<void*>(&frees_it_twice), 0);
    EXPECT_TRUE(freeing.completed()) << freeing.describe();
    EXPECT_TRUE(freeing.library_lost);
    EXPECT_EQ(library.loss(), LibraryLoss::unloaded);
    const GuardOutcome next = guarded_call(&site, reinterpret_cast<void*>(&frees_it_twice), 0);
    EXPECT_EQ(next.cause, GuardCause::library_gone);
    EXPECT_TRUE(next.library_lost);
    EXPECT_EQ(next.describe(), "not called: the module's library is no longer loaded");
    EXPECT_EQ(g_frees_calls, 1) << "the call after the loss was made";
    EXPECT_EQ(site.outermost_ends, 1);
    EXPECT_EQ(site.call_state().depth, 0u);

    // Loaded again: its headers made unreadable are not taken for the ones
    // loaded. Only a look that reads them can tell.
    HMODULE again = LoadLibraryW(path.c_str());
    ASSERT_TRUE(again);
    LoadedLibrary reloaded(again);
    EXPECT_TRUE(reloaded.present(true));
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(again, 4096, PAGE_NOACCESS, &old));
    EXPECT_TRUE(reloaded.present(false));
    EXPECT_FALSE(reloaded.present(true));
    EXPECT_EQ(reloaded.loss(), LibraryLoss::changed);
    VirtualProtect(again, 4096, old, &old);
    EXPECT_FALSE(reloaded.present(true)) << "once gone, it stays gone";
    FreeLibrary(again);
}

// A library let go of by a thread of the module's while no call runs is
// unloaded, and stays so when another library is mapped at its address
// afterwards (here the same file with another time stamp, so another
// library whose image lies where the first one's did): the next call is not
// made, and the loss is the unload, not the library found there.
DWORD WINAPI frees_it_twice_on_its_own(void*) {
    FreeLibrary(g_library);
    FreeLibrary(g_library);
    return 0;
}

// The test's copy of the stand-in, one byte of its file header's time stamp
// changed.
std::wstring another_library_like(const std::wstring& path) {
    wchar_t folder[MAX_PATH];
    const DWORD length = GetTempPathW(MAX_PATH, folder);
    if (!length || length >= MAX_PATH) return {};
    const std::wstring copy = std::wstring(folder) + L"call_site_test_other_" + std::to_wstring(GetCurrentProcessId()) + L".gau";
    if (!CopyFileW(path.c_str(), copy.c_str(), FALSE)) return {};
    const HANDLE file = CreateFileW(copy.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    uint32_t pe = 0;
    uint8_t stamp = 0;
    DWORD done = 0;
    const bool changed = SetFilePointer(file, 0x3C, nullptr, FILE_BEGIN) == 0x3C && ReadFile(file, &pe, 4, &done, nullptr) &&
                         SetFilePointer(file, pe + 8, nullptr, FILE_BEGIN) == pe + 8 &&
                         ReadFile(file, &stamp, 1, &done, nullptr) && done == 1 &&
                         SetFilePointer(file, pe + 8, nullptr, FILE_BEGIN) == pe + 8 && (stamp ^= 0x10, true) &&
                         WriteFile(file, &stamp, 1, &done, nullptr) && done == 1;
    CloseHandle(file);
    return changed ? copy : std::wstring();
}

TEST(BareCallSite, ALibraryLetGoOfBetweenCallsIsUnloadedWhateverIsMappedThereAfter) {
    const std::wstring path = std::wstring(HOSTILE_MODULE_DIR L"/hostile_nothing.gau");
    const std::wstring other_path = another_library_like(path);
    ASSERT_FALSE(other_path.empty()) << "the copy with another time stamp could not be made";
    g_library = LoadLibraryW(path.c_str());
    ASSERT_TRUE(g_library);
    ASSERT_EQ(LoadLibraryW(path.c_str()), g_library);
    LoadedLibrary library(g_library);
    BareSite site;
    site.lib = &library;
    const HANDLE thread = CreateThread(nullptr, 0, frees_it_twice_on_its_own, nullptr, 0, nullptr);
    ASSERT_TRUE(thread);
    ASSERT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    CloseHandle(thread);
    HMODULE other = LoadLibraryW(other_path.c_str());
    ASSERT_TRUE(other);
    ASSERT_EQ(other, g_library) << "the other library is not where the first one was";
    g_frees_calls = 0;
    const GuardOutcome next = guarded_call(&site, reinterpret_cast<void*>(&frees_it_twice), 0);
    EXPECT_EQ(next.cause, GuardCause::library_gone);
    EXPECT_EQ(g_frees_calls, 0) << "a call was made for a library that had gone";
    EXPECT_EQ(library.loss(), LibraryLoss::unloaded);
    EXPECT_FALSE(library.present(true));
    FreeLibrary(other);
    DeleteFileW(other_path.c_str());
}

// Inside a call the library goes (the module lets go of it, both
// references), and a call nested in it through the library's site is not
// made: the look inside a call is as sound as between calls.
BareSite* g_library_site = nullptr;
GuardOutcome g_nested_after;
void __stdcall frees_it_then_nests(uint32_t) {
    FreeLibrary(g_library);
    FreeLibrary(g_library);
    g_nested_after = guarded_call(g_library_site, reinterpret_cast<void*>(&frees_it_twice), 0);
}

TEST(BareCallSite, ACallNestedAfterTheLibraryWentIsNotMade) {
    const std::wstring path = std::wstring(HOSTILE_MODULE_DIR L"/hostile_nothing.gau");
    g_library = LoadLibraryW(path.c_str());
    ASSERT_TRUE(g_library);
    ASSERT_EQ(LoadLibraryW(path.c_str()), g_library);
    LoadedLibrary library(g_library);
    BareSite outer, site;
    site.lib = &library;
    g_library_site = &site;
    g_frees_calls = 0;
    const GuardOutcome outcome = guarded_call(&outer, reinterpret_cast<void*>(&frees_it_then_nests), 0);
    EXPECT_TRUE(outcome.completed()) << outcome.describe();
    EXPECT_EQ(g_nested_after.cause, GuardCause::library_gone);
    EXPECT_TRUE(g_nested_after.library_lost);
    EXPECT_EQ(g_frees_calls, 0) << "the nested call was made for a library that had gone";
    EXPECT_EQ(library.loss(), LibraryLoss::unloaded);
    g_library_site = nullptr;
}

// The library's pages made unreadable while the loader still has it (as by
// a module that takes its image away behind the loader's back): a call
// into its code faults, and the look after it finds the library changed,
// so nothing more of it is called.
TEST(BareCallSite, ACallIntoALibraryMadeUnreadableFaultsAndTheLibraryIsChanged) {
    const std::wstring path = std::wstring(HOSTILE_MODULE_DIR L"/hostile_nothing.gau");
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_TRUE(module);
    auto* base = reinterpret_cast<uint8_t*>(module);
    uint32_t pe = 0, entry = 0;
    std::memcpy(&pe, base + 0x3C, sizeof pe);
    std::memcpy(&entry, base + pe + 40, sizeof entry);
    ASSERT_GE(entry, 4096u) << "the entry point lies in the headers' page";
    LoadedLibrary library(module);
    BareSite site;
    site.lib = &library;
    uint8_t* const code = base + (entry & ~4095u);
    DWORD headers_old = 0, code_old = 0;
    ASSERT_TRUE(VirtualProtect(code, 4096, PAGE_NOACCESS, &code_old));
    ASSERT_TRUE(VirtualProtect(base, 4096, PAGE_NOACCESS, &headers_old));
    const GuardOutcome call = guarded_call(&site, base + entry, 0);
    const LibraryLoss loss = library.loss();
    const GuardOutcome next = guarded_call(&site, base + entry, 0);
    VirtualProtect(base, 4096, headers_old, &headers_old);
    VirtualProtect(code, 4096, code_old, &code_old);
    EXPECT_EQ(call.cause, GuardCause::fault) << call.describe();
    EXPECT_TRUE(call.library_lost);
    EXPECT_EQ(loss, LibraryLoss::changed);
    EXPECT_EQ(next.cause, GuardCause::library_gone);
    FreeLibrary(module);
}

// The look at the headers takes a library whose headers differ anywhere in
// what was read at load for another one, and reads nothing beyond: the PE
// offset in the DOS header, the signature, the file header's time stamp,
// the entry point, each byte of the checksum (the headers' last word), and
// the word after it, which is not looked at.
// The look after every call finds a change to any one entry, and to any
// bit of it: each entry in turn has one bit flipped (a different one each
// time, so every byte of a word is tried), then the first and the last
// together.
TEST(ServiceTableRestore, AChangeToAnyEntryIsFoundAndPutBack) {
    std::unique_ptr<ServiceTable> table = ServiceTable::create(no_services());
    ASSERT_TRUE(table);
    void** const entries = const_cast<void**>(table->entries());
    void* const* const host = table->set().entries();
    const auto flip = [&](uint32_t entry, uint32_t bit) {
        entries[entry] = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(entries[entry]) ^ (uintptr_t(1) << bit));
    };
    for (uint32_t entry = 0; entry < kServiceTableEntries; ++entry) {
        flip(entry, entry % 32);
        uint32_t changed[kServiceTableEntries] = {};
        EXPECT_EQ(table->restore(changed, kServiceTableEntries), 1u) << "entry " << entry;
        EXPECT_EQ(changed[0], entry);
        EXPECT_EQ(entries[entry], host[entry]) << "entry " << entry << " was not put back";
    }
    flip(0, 31);
    flip(kServiceTableEntries - 1, 0);
    uint32_t changed[kServiceTableEntries] = {};
    ASSERT_EQ(table->restore(changed, kServiceTableEntries), 2u);
    EXPECT_EQ(changed[0], 0u);
    EXPECT_EQ(changed[1], kServiceTableEntries - 1);
    EXPECT_EQ(table->restore(changed, kServiceTableEntries), 0u) << "both were put back";
}

TEST(LoadedLibraryLook, AByteChangedAnywhereInTheHeadersReadAtLoadIsAnotherLibrary) {
    const std::wstring path = std::wstring(HOSTILE_MODULE_DIR L"/hostile_nothing.gau");
    HMODULE module = LoadLibraryW(path.c_str());
    ASSERT_TRUE(module);
    auto* base = reinterpret_cast<uint8_t*>(module);
    uint32_t pe = 0;
    std::memcpy(&pe, base + 0x3C, sizeof pe);
    const struct {
        uint32_t offset;  // from the image's start
        bool looked_at;
    } cases[] = {
        {0x3C, true},      {pe, true},      {pe + 8, true},   {pe + 40, true},  {pe + 88, true},
        {pe + 89, true},   {pe + 90, true}, {pe + 91, true},  {pe + 92, false},
    };
    DWORD old = 0;
    ASSERT_TRUE(VirtualProtect(base, 4096, PAGE_READWRITE, &old));
    for (const auto& c : cases) {
        LoadedLibrary library(module);
        ASSERT_TRUE(library.present(true)) << "offset 0x" << std::hex << c.offset;
        base[c.offset] ^= 0x10;
        EXPECT_EQ(library.present(true), !c.looked_at) << "offset 0x" << std::hex << c.offset;
        EXPECT_EQ(library.loss(), c.looked_at ? LibraryLoss::changed : LibraryLoss::none)
            << "offset 0x" << std::hex << c.offset;
        base[c.offset] ^= 0x10;
    }
    VirtualProtect(base, 4096, old, &old);
    FreeLibrary(module);
}

}  // namespace

void panelhost::PrintTo(GuardCause cause, std::ostream* out) {
    const size_t i = size_t(cause);
    *out << (i < sizeof kCauseNames / sizeof *kCauseNames ? kCauseNames[i] : "?");
}
