#include "module_code.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "call_guard.h"
#include "module_threads.h"

namespace panelhost {

namespace {

// Image ranges of every module a guarded call has run. They stay after the
// module is unloaded: a thread it started may still be running there.
struct ModuleRange {
    volatile uint32_t base;
    uint32_t size;
};
constexpr int kMaxModules = 64;
ModuleRange g_modules[kMaxModules];
volatile LONG g_module_count = 0;
SRWLOCK g_modules_lock = SRWLOCK_INIT;

uint32_t image_size(uint32_t base) {
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    return nt->OptionalHeader.SizeOfImage;
}

}  // namespace

void note_other_module(const ImageRange& image) {
    const uint32_t base = image.base;
    if (!base || !image.size || base == g_noted_last) return;
    const LONG count = g_module_count;
    for (LONG i = 0; i < count; ++i)
        if (g_modules[i].base == base) return void(g_noted_last = base);
    AcquireSRWLockExclusive(&g_modules_lock);
    bool known = false;
    for (LONG i = 0; i < g_module_count; ++i) known = known || g_modules[i].base == base;
    if (!known && g_module_count < kMaxModules) {
        g_modules[g_module_count].size = image.size;
        g_modules[g_module_count].base = base;
        InterlockedIncrement(&g_module_count);
    }
    ReleaseSRWLockExclusive(&g_modules_lock);
    g_noted_last = base;
}

// The module whose image holds `address`, or 0.
uint32_t module_at(uint32_t address) {
    const LONG count = g_module_count;
    for (LONG i = 0; i < count; ++i)
        if (address - g_modules[i].base < g_modules[i].size) return g_modules[i].base;
    return 0;
}

// Where the host's own code lies: a thread stopped there may hold a lock
// the host needs (the heap's, the log's), so the watchdog waits for it to
// go back into module code.
namespace {
const uint32_t g_host_base = reinterpret_cast<uint32_t>(GetModuleHandleA(nullptr));
const uint32_t g_host_size = image_size(g_host_base);
}  // namespace

bool in_host_image(uint32_t address) { return address - g_host_base < g_host_size; }

// The module that started this thread or whose code it is running, or 0:
// such a thread is the module's, not the host's.
uint32_t owning_module(uint32_t eip) {
    if (const uint32_t m = module_at(eip)) return m;
    return module_at(thread_start_address(GetCurrentThread()));
}

// --- Reports of module threads -------------------------------------------------------

namespace {
struct ThreadReport {
    volatile LONG state;  // 0 free, 1 being written, 2 ready
    uint32_t module;
    char text[192];
};
constexpr int kMaxReports = 32;
ThreadReport g_reports[kMaxReports];
using thread_reports::waiting;
}  // namespace

void post_thread_report(uint32_t module, const char* text) {
    for (ThreadReport& r : g_reports) {
        if (InterlockedCompareExchange(&r.state, 1, 0) == 0) {
            r.module = module;
            std::snprintf(r.text, sizeof r.text, "%s", text);
            MemoryBarrier();
            r.state = 2;
            InterlockedIncrement(&waiting);
            return;
        }
    }
}

std::vector<std::string> take_module_thread_faults(void* module) {
    std::vector<std::string> out;
    if (waiting == 0) return out;
    const uint32_t base = reinterpret_cast<uint32_t>(module);
    for (ThreadReport& r : g_reports) {
        if (r.state == 2 && r.module == base) {
            out.emplace_back(r.text);
            MemoryBarrier();
            r.state = 0;
            InterlockedDecrement(&waiting);
        }
    }
    return out;
}

}  // namespace panelhost
