#include "call_guard.h"

#include <windows.h>

#include <cstdio>

namespace panelhost {

namespace {

// One guard per nested call into module code (a service may call a value
// callback while the update routine that called it is still running).
struct GuardFrame {
    void* context[5];  // __builtin_setjmp buffer
    GaugeInstance* instance;
    uint32_t trap_entry;
    bool trapped;
    bool faulted;
    uint32_t fault_code;
    uint32_t fault_address;
    uint32_t fault_data;  // address accessed, for access violations
};

constexpr int kMaxDepth = 16;
GuardFrame g_frames[kMaxDepth];
int g_depth = 0;

// One call in the host's calling convention: argument words pushed right to
// left, the callee pops them. The stack pointer is put back from a saved copy
// afterwards, so a callee that pops the wrong number of words cannot upset
// the host; `popped` says how many bytes it took.
struct RawCall {
    void* fn;
    const uint32_t* words;
    uint32_t count;
    uint32_t eax = 0, edx = 0, popped = 0;
    double fp = 0.0;
};

// Pushes c.count words from c.words, calls c.fn, measures what the callee
// popped and restores the stack pointer. ebx holds the function, edi the
// caller's stack pointer, esi the stack pointer at the call.
#define RAW_CALL_BODY                      \
    "movl %%esp, %%edi\n\t"                \
    "1:\n\t"                               \
    "testl %%ecx, %%ecx\n\t"               \
    "jz 2f\n\t"                            \
    "pushl -4(%%esi,%%ecx,4)\n\t"          \
    "decl %%ecx\n\t"                       \
    "jmp 1b\n"                             \
    "2:\n\t"                               \
    "movl %%esp, %%esi\n\t"                \
    "call *%%ebx\n\t"                      \
    "movl %%esp, %%ecx\n\t"                \
    "subl %%esi, %%ecx\n\t"                \
    "movl %%edi, %%esp\n\t"

void raw_call_integer(RawCall& c) {
    uint32_t eax, edx;
    uint32_t count = c.count;
    const uint32_t* words = c.words;
    asm volatile(RAW_CALL_BODY
                 : "=&a"(eax), "=&d"(edx), "+c"(count), "+S"(words)
                 : "b"(c.fn)
                 : "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6",
                   "xmm7");
    c.eax = eax;
    c.edx = edx;
    c.popped = count;
}

void raw_call_double(RawCall& c) {
    double fp;
    uint32_t count = c.count;
    const uint32_t* words = c.words;
    asm volatile(RAW_CALL_BODY
                 : "=t"(fp), "+c"(count), "+S"(words)
                 : "b"(c.fn)
                 : "eax", "edx", "edi", "memory", "cc", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4",
                   "xmm5", "xmm6", "xmm7");
    c.fp = fp;
    c.popped = count;
}

#undef RAW_CALL_BODY

// The one place that unwinds to: returns false when the call was cut short.
__attribute__((noinline)) bool run_guarded(GuardFrame& frame, RawCall& call, bool returns_double) {
    if (__builtin_setjmp(frame.context)) return false;
    if (returns_double)
        raw_call_double(call);
    else
        raw_call_integer(call);
    return true;
}

[[noreturn]] __attribute__((noinline)) void unwind_innermost() {
    __builtin_longjmp(g_frames[g_depth - 1].context, 1);
}

bool is_fault(DWORD code) {
    switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_STACK_CHECK:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
        return true;
    default:
        return false;
    }
}

// A fault inside a guarded call: note it and resume at a landing function
// that unwinds to the guard, outside the exception dispatcher.
LONG CALLBACK fault_handler(EXCEPTION_POINTERS* info) {
    if (g_depth == 0 || !is_fault(info->ExceptionRecord->ExceptionCode))
        return EXCEPTION_CONTINUE_SEARCH;
    GuardFrame& frame = g_frames[g_depth - 1];
    frame.faulted = true;
    frame.fault_code = info->ExceptionRecord->ExceptionCode;
    frame.fault_address = reinterpret_cast<uint32_t>(info->ExceptionRecord->ExceptionAddress);
    frame.fault_data = info->ExceptionRecord->NumberParameters >= 2
                           ? uint32_t(info->ExceptionRecord->ExceptionInformation[1])
                           : 0;
    CONTEXT* context = info->ContextRecord;
    // A fresh, aligned bit of stack below the faulting one, with a dummy
    // return address: the landing never returns.
    uint32_t esp = (context->Esp - 256) & ~15u;
    esp -= 4;
    *reinterpret_cast<uint32_t*>(esp) = 0;
    context->Esp = esp;
    context->Eip = reinterpret_cast<DWORD>(&unwind_innermost);
    return EXCEPTION_CONTINUE_EXECUTION;
}

void install_fault_handler() {
    static void* handler = AddVectoredExceptionHandler(1, fault_handler);
    (void)handler;
}

GuardOutcome guarded(GaugeInstance* instance, RawCall& call, bool returns_double) {
    install_fault_handler();
    GuardOutcome outcome;
    if (g_depth == kMaxDepth) {
        outcome.completed = false;
        outcome.trapped = true;  // reported as too deep by describe()
        outcome.trap_entry = ~0u;
        return outcome;
    }
    GuardFrame& frame = g_frames[g_depth++];
    frame = GuardFrame{};
    frame.instance = instance;
    const bool completed = run_guarded(frame, call, returns_double);
    --g_depth;
    outcome.completed = completed;
    outcome.trapped = frame.trapped;
    outcome.trap_entry = frame.trap_entry;
    outcome.faulted = frame.faulted;
    outcome.fault_code = frame.fault_code;
    outcome.fault_address = frame.fault_address;
    outcome.fault_data = frame.fault_data;
    outcome.popped = call.popped;
    return outcome;
}

}  // namespace

std::string GuardOutcome::describe() const {
    char text[160];
    if (trapped && trap_entry == ~0u)
        return "module calls nest deeper than the host allows";
    if (trapped) {
        std::snprintf(text, sizeof text, "service %u is not provided", unsigned(trap_entry));
        return text;
    }
    if (faulted) {
        if (fault_code == EXCEPTION_ACCESS_VIOLATION)
            std::snprintf(text, sizeof text, "access violation at 0x%08X (reading or writing 0x%08X)",
                          unsigned(fault_address), unsigned(fault_data));
        else
            std::snprintf(text, sizeof text, "exception 0x%08X at 0x%08X", unsigned(fault_code),
                          unsigned(fault_address));
        return text;
    }
    return completed ? "completed" : "cut short";
}

GaugeInstance* current_instance() { return g_depth ? g_frames[g_depth - 1].instance : nullptr; }

GuardOutcome guarded_call(GaugeInstance* instance, void* fn) {
    RawCall call{fn, nullptr, 0};
    return guarded(instance, call, false);
}

GuardOutcome guarded_call(GaugeInstance* instance, void* fn, uint32_t arg) {
    const uint32_t words[1] = {arg};
    RawCall call{fn, words, 1};
    return guarded(instance, call, false);
}

GuardOutcome guarded_value_callback(GaugeInstance* instance, void* fn, void* var, double& result) {
    const uint32_t words[1] = {reinterpret_cast<uint32_t>(var)};
    RawCall call{fn, words, 1};
    GuardOutcome outcome = guarded(instance, call, true);
    if (outcome.completed) result = call.fp;
    return outcome;
}

GuardOutcome guarded_string_callback(GaugeInstance* instance, void* fn, double value, double& result) {
    uint32_t words[2];
    static_assert(sizeof words == sizeof value);
    __builtin_memcpy(words, &value, sizeof value);  // a double by value: low word pushed last
    RawCall call{fn, words, 2};
    GuardOutcome outcome = guarded(instance, call, true);
    if (outcome.completed) result = call.fp;
    return outcome;
}

GuardOutcome guarded_mouse_handler(GaugeInstance* instance, void* fn, void* point, uint32_t flags,
                                   int32_t& result) {
    const uint32_t words[2] = {reinterpret_cast<uint32_t>(point), flags};
    RawCall call{fn, words, 2};
    GuardOutcome outcome = guarded(instance, call, false);
    if (outcome.completed) result = int32_t(call.eax);
    return outcome;
}

void trap_unwind(uint32_t entry) {
    if (g_depth == 0) {
        std::fprintf(stderr, "panel host: service %u is not provided (called outside any gauge call)\n",
                     unsigned(entry));
        std::fflush(stderr);
        ExitProcess(3);
    }
    GuardFrame& frame = g_frames[g_depth - 1];
    frame.trapped = true;
    frame.trap_entry = entry;
    unwind_innermost();
}

}  // namespace panelhost
