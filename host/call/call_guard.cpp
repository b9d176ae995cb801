#include "call_guard.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdlib>

#include "call_checks.h"
#include "call_site.h"
#include "fault_words.h"
#include "loaded_library.h"
#include "memory_reserve.h"
#include "module_code.h"
#include "module_code_runs.h"
#include "module_threads.h"
#include "service_table.h"

namespace panelhost {

namespace {

// One call in the host's calling convention: argument words pushed right to
// left, the callee pops them. The stack pointer is put back from a saved copy
// afterwards, so a callee that pops the wrong number of words cannot upset
// the host; `popped` says how many bytes it took. Offsets are read by the
// assembly below.
struct RawCall {
    void* fn;                 // 0
    const uint32_t* words;    // 4
    uint32_t count;           // 8
    uint32_t eax = 0;         // 12
    uint32_t edx = 0;         // 16
    uint32_t popped = 0;      // 20
    uint32_t returns_double;  // 24: take the result from the x87 stack
    uint32_t padding = 0;     // 28
    double fp = 0.0;          // 32
};
static_assert(offsetof(RawCall, count) == 8 && offsetof(RawCall, popped) == 20 &&
              offsetof(RawCall, returns_double) == 24 && offsetof(RawCall, fp) == 32);

// One guard per nested call into module code (a service may call a value
// callback while the update routine that called it is still running).
struct GuardedCall {
    uint32_t saved_esp;  // 0: the guard's stack, to unwind to
    CallSite* site;
    uint32_t trap_entry;
    bool trapped;
    bool faulted;
    bool hung;
    uint32_t fault_code;
    uint32_t fault_address;
    uint32_t fault_data;  // address accessed, for access violations
    uint32_t time_limit_ms;
};
static_assert(offsetof(GuardedCall, saved_esp) == 0);

constexpr int kMaxDepth = 16;

// The guard state of one thread that calls module code. Claimed from a
// fixed table on the thread's first guarded call (no allocation, so the
// fault handler and the watchdog never allocate) and found again through a
// TLS slot. The watchdog reads `nested` and `depth` from its own thread.
struct ThreadGuard {
    volatile LONG claimed;  // 0 free, 1 in use
    DWORD thread_id;
    HANDLE thread;          // for the watchdog: suspend, context, resume
    GuardedCall nested[kMaxDepth];
    volatile LONG depth;
    // Odd while an outermost call runs: bumped on its entry and its exit.
    // The watchdog polls it; a value that stays the same and odd for longer
    // than the limit is a call that does not return.
    volatile LONG calls;
    volatile LONG limit_ms;  // the limit of the running outermost call
    // The thread's floating-point modes as its first guarded call found
    // them: every outermost call hands the module these and checks against
    // them (call_checks.h).
    CallCheck modes;
};

constexpr int kMaxThreads = 64;
ThreadGuard g_threads[kMaxThreads];
SRWLOCK g_threads_lock = SRWLOCK_INIT;  // claiming and reclaiming entries vs. the watchdog
const DWORD g_tls = TlsAlloc();

// A word of the running thread's thread block.
uint32_t teb_word(uint32_t offset) {
    uint32_t value;
    asm volatile("movl %%fs:(%1), %0" : "=r"(value) : "r"(offset));
    return value;
}

// The TLS slot read straight from the thread block (TlsGetValue would
// clear the thread's last error, and this runs in the fault handler).
ThreadGuard* this_thread_guard() {
    if (g_tls < 64) return reinterpret_cast<ThreadGuard*>(teb_word(0xE10 + g_tls * 4));
    const DWORD error = GetLastError();
    void* value = TlsGetValue(g_tls);
    SetLastError(error);
    return static_cast<ThreadGuard*>(value);
}

ThreadGuard* claim_thread_guard() {
    if (ThreadGuard* t = this_thread_guard()) return t;
    AcquireSRWLockExclusive(&g_threads_lock);
    ThreadGuard* found = nullptr;
    for (ThreadGuard& t : g_threads) {
        if (!t.claimed) {
            found = &t;
            break;
        }
    }
    if (!found) {  // reuse the entry of a thread that has ended
        for (ThreadGuard& t : g_threads) {
            if (WaitForSingleObject(t.thread, 0) == WAIT_OBJECT_0) {
                CloseHandle(t.thread);
                found = &t;
                break;
            }
        }
    }
    if (found) {
        note_host_thread(GetCurrentThreadId());
        found->thread_id = GetCurrentThreadId();
        found->thread = nullptr;
        DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &found->thread,
                        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT |
                            SYNCHRONIZE | THREAD_QUERY_INFORMATION,
                        FALSE, 0);
        found->depth = 0;
        found->calls = 0;
        found->modes = modes_now();
        found->claimed = 1;
        TlsSetValue(g_tls, found);
    }
    ReleaseSRWLockExclusive(&g_threads_lock);
    return found;
}

}  // namespace
}  // namespace panelhost

// guard_invoke(guarded, call): saves the callee-saved registers and the stack
// pointer in the guarded, makes the call, stores its results and returns 1.
// guard_resume(guarded): unwinds to the saved stack pointer, so that the
// pending guard_invoke returns 0 to its caller. guard_landing is the same
// unwind for a thread whose context is redirected (by the fault handler or
// the watchdog) with its stack pointer already set to the saved one: it
// needs no stack of its own, so it works after a stack overflow too.
// Written in assembly so that nothing the compiler arranges lies between
// them.
extern "C" uint32_t panelhost_guard_invoke(void* guarded, void* call);
extern "C" [[noreturn]] void panelhost_guard_resume(void* guarded);
extern "C" void panelhost_guard_landing();

asm(R"(
    .text
    .globl _panelhost_guard_invoke
    .def _panelhost_guard_invoke; .scl 2; .type 32; .endef
_panelhost_guard_invoke:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl 20(%esp), %eax
    movl %esp, (%eax)
    movl 24(%esp), %ebp
    movl 0(%ebp), %ebx
    movl 4(%ebp), %esi
    movl 8(%ebp), %ecx
    movl %esp, %edi
1:
    testl %ecx, %ecx
    jz 2f
    pushl -4(%esi,%ecx,4)
    decl %ecx
    jmp 1b
2:
    movl %esp, %esi
    call *%ebx
    movl %esp, %ecx
    subl %esi, %ecx
    movl %edi, %esp
    movl %eax, 12(%ebp)
    movl %edx, 16(%ebp)
    movl %ecx, 20(%ebp)
    cmpl $0, 24(%ebp)
    je 3f
    fstpl 32(%ebp)
3:
    movl $1, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

    .globl _panelhost_guard_resume
    .def _panelhost_guard_resume; .scl 2; .type 32; .endef
_panelhost_guard_resume:
    movl 4(%esp), %eax
    movl (%eax), %esp
    .globl _panelhost_guard_landing
    .def _panelhost_guard_landing; .scl 2; .type 32; .endef
_panelhost_guard_landing:
    cld
    xorl %eax, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace panelhost {
namespace {

constexpr DWORD kTrapFlag = 0x100, kDirectionFlag = 0x400;

// Sends a thread (stopped, or in the fault handler) back to its innermost
// guard: the landing runs on the guard's own saved stack.
void redirect_to_guard(CONTEXT& context, const GuardedCall& guarded) {
    context.Esp = guarded.saved_esp;
    context.Eip = reinterpret_cast<DWORD>(&panelhost_guard_landing);
    context.EFlags &= ~(kTrapFlag | kDirectionFlag);
}

// Ends a thread of the module's own that faulted, trapped or hung outside
// any guarded call: the report goes to the module, the host goes on.
[[noreturn]] void end_module_thread(uint32_t module, const char* text) {
    post_thread_report(module, text);
    ExitThread(0xDEAD);
}

LONG CALLBACK fault_handler(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    if (!is_fault(record->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    const uint32_t code = record->ExceptionCode;
    const uint32_t address = reinterpret_cast<uint32_t>(record->ExceptionAddress);
    const uint32_t data =
        record->NumberParameters >= 2 ? uint32_t(record->ExceptionInformation[1]) : 0;
    ThreadGuard* t = this_thread_guard();
    if (t && t->depth > 0) {
        // A fault inside this thread's guarded call: note it and resume at
        // the landing, outside the exception dispatcher.
        GuardedCall& guarded = t->nested[t->depth - 1];
        guarded.faulted = true;
        guarded.fault_code = code;
        guarded.fault_address = address;
        guarded.fault_data = data;
        redirect_to_guard(*info->ContextRecord, guarded);
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    const uint32_t module = owning_module(info->ContextRecord->Eip);
    if (!module) return EXCEPTION_CONTINUE_SEARCH;  // the host's own: not ours to hide
    char text[192];
    describe_fault_into(text, sizeof text, code, address, data);
    end_module_thread(module, text);
}

}  // namespace
}  // namespace panelhost

namespace panelhost {
namespace {

// --- Stack overflow --------------------------------------------------------------

// A stack overflow uses up the guard page at the end of the thread's stack;
// without it the next overflow runs into the inaccessible bottom page, and
// that ends the whole process. Under Wine the whole stack is committed, the
// bottom page is inaccessible and the guard page lies just above it; on
// Windows the stack is reserved below its committed part. Either way the
// guard goes back on the lowest accessible committed page. (The run time's
// _resetstkoflw does not help: under Wine it guards the page of its own
// frame.)
void restore_stack_guard() {
    const uint32_t bottom = teb_word(0xE0C);  // TEB DeallocationStack
    const uint32_t top = teb_word(4);          // TIB StackBase
    uint32_t page = bottom;
    MEMORY_BASIC_INFORMATION m;
    while (page < top && VirtualQuery(reinterpret_cast<void*>(page), &m, sizeof m)) {
        if (m.State == MEM_COMMIT && !(m.Protect & (PAGE_NOACCESS | PAGE_GUARD))) break;
        if (m.State == MEM_COMMIT && (m.Protect & PAGE_GUARD)) return;  // still guarded
        page = reinterpret_cast<uint32_t>(m.BaseAddress) + m.RegionSize;
    }
    const uint32_t esp = reinterpret_cast<uint32_t>(__builtin_frame_address(0));
    if (page >= top || page + 0x1000 > esp - 0x1000) return;  // nothing sensible to guard
    DWORD old;
    VirtualProtect(reinterpret_cast<void*>(page), 0x1000, PAGE_READWRITE | PAGE_GUARD, &old);
    NT_TIB* tib = reinterpret_cast<NT_TIB*>(teb_word(0x18));
    if (reinterpret_cast<uint32_t>(tib->StackLimit) < page + 0x1000)
        tib->StackLimit = reinterpret_cast<void*>(page + 0x1000);
}

// --- Watchdog ----------------------------------------------------------------------

volatile LONG g_time_limit_ms = 5000;
void (*volatile g_unrecoverable)(const char*) = nullptr;
volatile LONG g_watchdog_started = 0;
constexpr DWORD kPollMs = 50;
// How long a stopped thread has to get back to its guard, and how long the
// watchdog waits for one in host code to go back into module code.
constexpr DWORD kComebackMs = 2000;
constexpr DWORD kHostCodeGraceMs = 10000;

void default_unrecoverable(const char* what) {
    std::fprintf(stderr, "panel host: %s\n", what);
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 4);
}

void unrecoverable(const char* what) {
    void (*handler)(const char*) = g_unrecoverable;
    (handler ? handler : default_unrecoverable)(what);
}

// What the watchdog knows of one thread's running call.
struct Watch {
    LONG calls = 0;          // the call seen last (odd: running)
    DWORD since = 0;         // when it was first seen
    LONG stopped_depth = 0;  // depth at the last redirect, 0: none pending
    DWORD stopped_at = 0;
    bool given_up = false;
    // Where the thread was last seen outside module code, and how many
    // polls in a row it was there: one that keeps still in system code is
    // blocked; one seen there once may be holding a lock (the heap's) for
    // host code.
    DWORD eip = 0, esp = 0;
    int still = 0;
};

enum class StopResult { stopped, not_now, gone };

// Stops the innermost guarded call of `t`, still `calls`, if the thread is
// in module code or blocked in system code; a thread in the host's own code
// is left to go back into module code first. Nothing between suspend and
// resume may allocate: the stopped thread may hold the heap's lock.
StopResult stop_call(ThreadGuard& t, LONG calls, uint32_t limit_ms, Watch& w, LONG& depth_out) {
    if (SuspendThread(t.thread) == DWORD(-1)) return StopResult::gone;
    CONTEXT context;
    context.ContextFlags = CONTEXT_FULL;
    StopResult result = StopResult::not_now;
    const bool seen = GetThreadContext(t.thread, &context) != 0;
    bool may_stop = seen && !in_host_image(context.Eip);
    if (may_stop && !module_at(context.Eip)) {
        w.still = context.Eip == w.eip && context.Esp == w.esp ? w.still + 1 : 0;
        w.eip = context.Eip;
        w.esp = context.Esp;
        may_stop = w.still >= 2;
    }
    if (may_stop && t.calls == calls && t.depth > 0) {
        GuardedCall& guarded = t.nested[t.depth - 1];
        guarded.hung = true;
        guarded.time_limit_ms = limit_ms;
        redirect_to_guard(context, guarded);
        context.ContextFlags = CONTEXT_CONTROL;
        if (SetThreadContext(t.thread, &context)) {
            depth_out = t.depth;
            result = StopResult::stopped;
        } else {
            guarded.hung = false;
        }
    } else if (t.calls != calls || t.depth == 0) {
        result = StopResult::gone;
    }
    ResumeThread(t.thread);
    return result;
}

// "a call into x.gau did not return within 5 s and its thread (id 36) could
// not be stopped": under Wine a thread blocked in a system call (Sleep,
// WaitForSingleObject) keeps waiting whatever its context is set to.
void describe_unstoppable(char* text, size_t size, const ThreadGuard& t, uint32_t limit_ms,
                          const char* why) {
    const LONG depth = t.depth;
    CallSite* site = depth > 0 ? t.nested[depth - 1].site : nullptr;
    std::snprintf(text, size, "a call into %s did not return within %g s and its thread (id %lu) %s",
                  site ? site->module_name().c_str() : "module code", limit_ms / 1000.0,
                  static_cast<unsigned long>(t.thread_id), why);
}

DWORD WINAPI watchdog(void* running) {
    SetEvent(static_cast<HANDLE>(running));  // its first act: see start_watchdog
    static Watch watches[kMaxThreads];
    char what[160];
    for (;;) {
        Sleep(kPollMs);
        const DWORD now = GetTickCount();
        what[0] = 0;
        AcquireSRWLockShared(&g_threads_lock);
        for (int i = 0; i < kMaxThreads; ++i) {
            ThreadGuard& t = g_threads[i];
            Watch& w = watches[i];
            const LONG calls = t.calls;
            if (!t.claimed || !(calls & 1)) {
                w = Watch{};
                continue;
            }
            if (calls != w.calls) {
                w = Watch{};
                w.calls = calls;
                w.since = now;
                continue;
            }
            const uint32_t limit = uint32_t(t.limit_ms);
            if (limit == 0 || w.given_up || now - w.since < limit) continue;
            if (w.stopped_depth && t.depth >= w.stopped_depth) {
                // Redirected, but not back at its guard yet.
                if (now - w.stopped_at < kComebackMs) continue;
                w.given_up = true;
                describe_unstoppable(what, sizeof what, t, limit, "could not be stopped");
                break;
            }
            LONG depth = 0;
            const StopResult r = stop_call(t, calls, limit, w, depth);
            if (r == StopResult::stopped) {
                w.stopped_depth = depth;
                w.stopped_at = now;
            } else if (r == StopResult::not_now && now - w.since >= limit + kHostCodeGraceMs) {
                w.given_up = true;
                describe_unstoppable(what, sizeof what, t, limit, "stays in the host's own code");
                break;
            }
        }
        ReleaseSRWLockShared(&g_threads_lock);
        if (what[0]) unrecoverable(what);
    }
}

// Returns once the watchdog runs. Under Wine a thread is still starting
// when CreateThread returns: it has yet to hand its own pipes to the Wine
// server over the process's connection. A process that ends meanwhile has
// closed that connection, its number may name another file by then, and the
// thread fails on its way out saying "wine client error:<id>: sendmsg:
// Socket operation on non-socket" on the process's standard error. A short
// run ends a few milliseconds after its first call, and on a loaded machine
// a new thread can wait longer than that to run. By the time the thread
// runs its own code it has started wholly.
// (The wait is bounded: a thread held at its start, by a loader lock a
// module keeps, must not hold the host up for good; its event is then
// left to it.)
constexpr DWORD kWatchdogStartMs = 10000;

void start_watchdog() {
    if (g_watchdog_started || InterlockedCompareExchange(&g_watchdog_started, 1, 0) != 0) return;
    const HANDLE running = CreateEventW(nullptr, TRUE, FALSE, nullptr);  // none: started without the wait
    DWORD id = 0;
    if (HANDLE thread = CreateThread(nullptr, 64 << 10, watchdog, running, 0, &id)) {
        note_host_thread(id);
        CloseHandle(thread);
        if (running && WaitForSingleObject(running, kWatchdogStartMs) != WAIT_OBJECT_0) return;
    }
    if (running) CloseHandle(running);
}

// Installed with the program's start, before any call into module code.
const bool g_fault_handler_installed = AddVectoredExceptionHandler(1, fault_handler) != nullptr;

// Why the call ended, from what its guard recorded.
GuardCause cause_of(const GuardedCall& guarded) {
    if (guarded.trapped)
        return guarded.trap_entry & kEarlierTable ? GuardCause::earlier_table : GuardCause::trap;
    if (guarded.faulted) return GuardCause::fault;
    if (guarded.hung) return GuardCause::timeout;
    return GuardCause::cut_short;
}

// What a call cut short recorded in its guard, into its outcome.
void note_cut_short(GuardOutcome& outcome, const GuardedCall& guarded) {
    outcome.cause = cause_of(guarded);
    if (guarded.trapped) outcome.trap_entry = guarded.trap_entry & ~kEarlierTable;
    if (outcome.faulted()) {
        outcome.fault_code = guarded.fault_code;
        outcome.fault_address = guarded.fault_address;
        outcome.fault_data = guarded.fault_data;
    }
    if (outcome.cause == GuardCause::timeout) outcome.time_limit_ms = guarded.time_limit_ms;
}

// Every way out returns `outcome`, so that it is made in the caller's place.
GuardOutcome guarded(CallSite* site, RawCall& call, bool returns_double) {
    GuardOutcome outcome;
    ThreadGuard* t = claim_thread_guard();
    if (!t || t->depth == kMaxDepth) {
        outcome.cause = t ? GuardCause::too_deep : GuardCause::too_many_threads;
        return outcome;
    }
    // Nothing of a library the module let go of is touched: its code, its import entry.
    const CallSiteFacts facts = site ? site->call_facts() : CallSiteFacts{};
    LoadedLibrary* const library = facts.library;
    if (library && !library->present(false)) {
        outcome.cause = GuardCause::library_gone;
        outcome.library_lost = true;
        return outcome;
    }
    if (site) note_module(facts.image);
    const bool outermost = t->depth == 0;
    uint32_t memory_events = 0;
    if (outermost) {
        take_reserve_again();
        memory_events = out_of_memory_events();
        const LONG limit_ms = g_time_limit_ms;
        t->limit_ms = limit_ms;
        if (limit_ms && !g_watchdog_started) start_watchdog();
        // Only this thread writes its count, and the watchdog only reads it:
        // a plain store is seen whole, in order with the depth's.
        t->calls = t->calls + 1;  // odd: a call runs
    }
    GuardedCall& guarded = t->nested[t->depth];
    guarded = GuardedCall{};
    guarded.site = site;
    call.returns_double = returns_double;
    const CallCheck before = before_module_call(facts, outermost ? &t->modes : nullptr);
    t->depth = t->depth + 1;
    note_module_code_runs();
    const bool completed = panelhost_guard_invoke(&guarded, &call) != 0;
    const ModesLeft left = modes_left();
    note_module_code_runs();
    t->depth = t->depth - 1;
    if (guarded.faulted && guarded.fault_code == EXCEPTION_STACK_OVERFLOW) restore_stack_guard();
    if (outermost) {
        t->calls = t->calls + 1;  // even: none runs
        probe_address_space(left.stamp);
        outcome.out_of_memory = out_of_memory_events() != memory_events;
    }
    if (!completed) note_cut_short(outcome, guarded);
    outcome.popped = call.popped;
    // By the loader's notice of an unload, at every depth. An outermost
    // call cut short also has the headers read (a fault there is no call's
    // now): its code may have faulted because the module made its image
    // unreadable or took it away behind the loader's back.
    outcome.library_lost = library && !library->present(!completed && t->depth == 0);
    after_module_call(site, facts, before, left, outcome);
    return outcome;
}

}  // namespace

std::string GuardOutcome::describe() const {
    char text[160];
    switch (cause) {
    case GuardCause::returned:
        return out_of_memory ? "the process ran out of memory while or after it ran" : "completed";
    case GuardCause::trap:
        std::snprintf(text, sizeof text, "service %u is not provided", unsigned(trap_entry));
        return text;
    case GuardCause::earlier_table:
        std::snprintf(text, sizeof text, "service %u called through a service table from an earlier call",
                      unsigned(trap_entry));
        return text;
    case GuardCause::fault:
        return describe_fault(fault_code, fault_address, fault_data);
    case GuardCause::timeout:
        std::snprintf(text, sizeof text, "did not return within %g s", time_limit_ms / 1000.0);
        return text;
    case GuardCause::too_deep:
        return "module calls nest deeper than the host allows";
    case GuardCause::too_many_threads:
        return "more threads call module code than the host allows";
    case GuardCause::library_gone:
        return "not called: the module's library is no longer loaded";
    case GuardCause::cut_short:
        break;
    }
    return "cut short";
}

CallSite* current_call_site() {
    ThreadGuard* t = this_thread_guard();
    return t && t->depth ? t->nested[t->depth - 1].site : nullptr;
}

GuardOutcome guarded_call(CallSite* site, void* fn) {
    RawCall call{.fn = fn, .words = nullptr, .count = 0, .returns_double = 0};
    return guarded(site, call, false);
}

GuardOutcome guarded_call(CallSite* site, void* fn, uint32_t arg) {
    const uint32_t words[1] = {arg};
    RawCall call{.fn = fn, .words = words, .count = 1, .returns_double = 0};
    return guarded(site, call, false);
}

GuardOutcome guarded_value_callback(CallSite* site, void* fn, void* var, double& result) {
    const uint32_t words[1] = {reinterpret_cast<uint32_t>(var)};
    RawCall call{.fn = fn, .words = words, .count = 1, .returns_double = 0};
    GuardOutcome outcome = guarded(site, call, true);
    if (outcome.completed()) result = call.fp;
    return outcome;
}

GuardOutcome guarded_string_callback(CallSite* site, void* fn, double value, double& result) {
    uint32_t words[2];
    static_assert(sizeof words == sizeof value);
    __builtin_memcpy(words, &value, sizeof value);  // a double by value: low word pushed last
    RawCall call{.fn = fn, .words = words, .count = 2, .returns_double = 0};
    GuardOutcome outcome = guarded(site, call, true);
    if (outcome.completed()) result = call.fp;
    return outcome;
}

GuardOutcome guarded_library_entry(CallSite* site, void* fn, void* module, uint32_t reason, uint32_t& result) {
    const uint32_t words[3] = {reinterpret_cast<uint32_t>(module), reason, 0};
    RawCall call{.fn = fn, .words = words, .count = 3, .returns_double = 0};
    GuardOutcome outcome = guarded(site, call, false);
    if (outcome.completed()) result = call.eax;
    return outcome;
}

GuardOutcome guarded_point_handler(CallSite* site, void* fn, void* point, uint32_t flags, int32_t& result) {
    const uint32_t words[2] = {reinterpret_cast<uint32_t>(point), flags};
    RawCall call{.fn = fn, .words = words, .count = 2, .returns_double = 0};
    GuardOutcome outcome = guarded(site, call, false);
    if (outcome.completed()) result = int32_t(call.eax);
    return outcome;
}

namespace {
// "a thread the module started called service 36 (trigger_key_event)
// outside any gauge routine", or "... service 7, which is not provided".
// On a thread of the host's, outside any call, module code runs only when
// the system calls it: its library entry, or a callback it handed over.
const ServiceSet* volatile g_named_services = nullptr;

void describe_service_outside_call(char* text, size_t size, uint32_t entry) {
    const char* who = is_host_thread(GetCurrentThreadId())
                          ? "the module, called by the system on the host's thread,"
                          : "a thread the module started";
    const ServiceSet* services = g_named_services;
    if (services && services->provided(entry))
        std::snprintf(text, size, "%s called service %u (%s) outside any gauge routine", who, unsigned(entry),
                      services->name(entry));
    else
        std::snprintf(text, size, "%s called service %u, which is not provided", who, unsigned(entry));
}
}  // namespace

void refuse_service_outside_call(uint32_t entry, uint32_t caller) {
    const uint32_t module = owning_module(caller);
    if (!module) return;  // the host's own code
    char text[160];
    describe_service_outside_call(text, sizeof text, entry);
    // A thread of the host's is never ended; its call does nothing, and the
    // module is told with its next routine.
    if (is_host_thread(GetCurrentThreadId())) {
        post_thread_report(module, text);
        return;
    }
    end_module_thread(module, text);
}

void trap_unwind(uint32_t entry) {
    ThreadGuard* t = this_thread_guard();
    if (!t || t->depth == 0) {
        entry &= ~kEarlierTable;  // outside any call every table is an earlier one
        char text[160];
        describe_service_outside_call(text, sizeof text, entry);
        // A trap cannot return; a thread of the module's is ended, one of
        // the host's ends the process below, saying why.
        if (const uint32_t module = owning_module(reinterpret_cast<uint32_t>(__builtin_return_address(0))))
            if (!is_host_thread(GetCurrentThreadId())) end_module_thread(module, text);
        std::fprintf(stderr, "panel host: service %u is not provided (called outside any gauge call)\n",
                     unsigned(entry));
        std::fflush(stderr);
        ExitProcess(3);
    }
    GuardedCall& guarded = t->nested[t->depth - 1];
    guarded.trapped = true;
    guarded.trap_entry = entry;
    panelhost_guard_resume(&guarded);
}

void set_named_services(const ServiceSet* services) { g_named_services = services; }

void set_call_time_limit(uint32_t ms) { g_time_limit_ms = LONG(ms); }
uint32_t call_time_limit() { return uint32_t(g_time_limit_ms); }

void set_unrecoverable_handler(void (*handler)(const char* what)) { g_unrecoverable = handler; }


}  // namespace panelhost
