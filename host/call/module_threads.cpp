#include "module_threads.h"

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <vector>

namespace panelhost {

namespace {

// Ids of the host's threads, appended without a lock; an id is never
// removed (a thread id the system gives out again is rare, and would only
// keep a thread of a module's from being blamed).
constexpr LONG kMaxHostThreads = 256;
volatile LONG g_host_threads[kMaxHostThreads];
volatile LONG g_host_thread_count = 0;

struct RecordStartupThread {
    RecordStartupThread() { note_host_thread(GetCurrentThreadId()); }
} g_record_startup_thread;

// Every thread's start, the host's and any module's, runs the program's
// thread-attach callback on that thread: a count of them tells at no cost
// whether any thread has started since a mark.
volatile LONG g_threads_started = 0;

void NTAPI count_thread_start(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) InterlockedIncrement(&g_threads_started);
}

}  // namespace

extern "C" __attribute__((section(".CRT$XLP"), used)) const PIMAGE_TLS_CALLBACK panelhost_count_thread_start =
    count_thread_start;

namespace {

uint64_t file_time(const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; }

// The ids of the process's threads created at `since` or later (a toolhelp
// snapshot).
std::vector<uint32_t> threads_created_since(uint64_t since) {
    std::vector<uint32_t> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return ids;
    const DWORD process = GetCurrentProcessId();
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != process) continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread) continue;  // gone already
        FILETIME created, exited, kernel, user;
        if (GetThreadTimes(thread, &created, &exited, &kernel, &user) && file_time(created) >= since)
            ids.push_back(entry.th32ThreadID);
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return ids;
}

bool in_image(uint32_t address, uint32_t base, uint32_t size) { return address && address - base < size; }

// Whether the thread started in the image or is running in it now. Nothing
// between suspend and resume allocates: the thread may hold the heap's lock.
bool runs_in_image(uint32_t id, uint32_t base, uint32_t size) {
    HANDLE thread =
        OpenThread(THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, DWORD(id));
    if (!thread) return false;  // gone already
    bool ours = in_image(thread_start_address(thread), base, size);
    if (!ours && SuspendThread(thread) != DWORD(-1)) {
        CONTEXT context;
        context.ContextFlags = CONTEXT_CONTROL;
        ours = GetThreadContext(thread, &context) && in_image(context.Eip, base, size);
        ResumeThread(thread);
    }
    CloseHandle(thread);
    return ours;
}

}  // namespace

void note_host_thread(uint32_t id) {
    if (is_host_thread(id)) return;
    const LONG slot = InterlockedIncrement(&g_host_thread_count) - 1;
    if (slot < kMaxHostThreads) g_host_threads[slot] = LONG(id);
}

bool is_host_thread(uint32_t id) {
    const LONG count = std::min<LONG>(LONG(g_host_thread_count), kMaxHostThreads);
    for (LONG i = 0; i < count; ++i)
        if (uint32_t(g_host_threads[i]) == id) return true;
    return false;
}

uint32_t thread_start_address(void* thread) {
    using Query = LONG(WINAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const Query query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread")));
    uint32_t start = 0;
    constexpr int kThreadQuerySetWin32StartAddress = 9;
    if (!query || query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) != 0) return 0;
    return start;
}

ThreadMark thread_mark() {
    ThreadMark mark;
    mark.started = uint32_t(g_threads_started);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    mark.time = file_time(now);
    return mark;
}

std::vector<uint32_t> module_threads_left(uint32_t base, uint32_t size, const ThreadMark& mark, uint32_t grace_ms) {
    if (uint32_t(g_threads_started) == mark.started) return {};
    constexpr DWORD kPollMs = 20;
    const DWORD began = GetTickCount();
    for (;;) {
        std::vector<uint32_t> left;
        for (uint32_t id : threads_created_since(mark.time))
            if (!is_host_thread(id) && runs_in_image(id, base, size)) left.push_back(id);
        if (left.empty() || GetTickCount() - began >= grace_ms) return left;
        Sleep(kPollMs);
    }
}

}  // namespace panelhost
