#include "call_guard.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>

#include "call_checks.h"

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
struct GuardFrame {
    uint32_t saved_esp;  // 0: the guard's stack, to unwind to
    GaugeInstance* instance;
    uint32_t trap_entry;
    bool trapped;
    bool faulted;
    uint32_t fault_code;
    uint32_t fault_address;
    uint32_t fault_data;  // address accessed, for access violations
};
static_assert(offsetof(GuardFrame, saved_esp) == 0);

constexpr int kMaxDepth = 16;
GuardFrame g_frames[kMaxDepth];
int g_depth = 0;

}  // namespace
}  // namespace panelhost

// guard_invoke(frame, call): saves the callee-saved registers and the stack
// pointer in the frame, makes the call, stores its results and returns 1.
// guard_resume(frame): unwinds to the saved stack pointer, so that the
// pending guard_invoke returns 0 to its caller. Written in assembly so that
// nothing the compiler arranges lies between the two.
extern "C" uint32_t panelhost_guard_invoke(void* frame, void* call);
extern "C" [[noreturn]] void panelhost_guard_resume(void* frame);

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
    xorl %eax, %eax
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret
)");

namespace panelhost {
namespace {

[[noreturn]] void unwind_innermost() { panelhost_guard_resume(&g_frames[g_depth - 1]); }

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
    call.returns_double = returns_double;
    const CallCheck before = before_module_call(instance);
    const bool completed = panelhost_guard_invoke(&frame, &call) != 0;
    --g_depth;
    outcome.completed = completed;
    outcome.trapped = frame.trapped;
    outcome.trap_entry = frame.trap_entry;
    outcome.faulted = frame.faulted;
    outcome.fault_code = frame.fault_code;
    outcome.fault_address = frame.fault_address;
    outcome.fault_data = frame.fault_data;
    outcome.popped = call.popped;
    after_module_call(instance, before, outcome);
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
    RawCall call{.fn = fn, .words = nullptr, .count = 0, .returns_double = 0};
    return guarded(instance, call, false);
}

GuardOutcome guarded_call(GaugeInstance* instance, void* fn, uint32_t arg) {
    const uint32_t words[1] = {arg};
    RawCall call{.fn = fn, .words = words, .count = 1, .returns_double = 0};
    return guarded(instance, call, false);
}

GuardOutcome guarded_value_callback(GaugeInstance* instance, void* fn, void* var, double& result) {
    const uint32_t words[1] = {reinterpret_cast<uint32_t>(var)};
    RawCall call{.fn = fn, .words = words, .count = 1, .returns_double = 0};
    GuardOutcome outcome = guarded(instance, call, true);
    if (outcome.completed) result = call.fp;
    return outcome;
}

GuardOutcome guarded_string_callback(GaugeInstance* instance, void* fn, double value, double& result) {
    uint32_t words[2];
    static_assert(sizeof words == sizeof value);
    __builtin_memcpy(words, &value, sizeof value);  // a double by value: low word pushed last
    RawCall call{.fn = fn, .words = words, .count = 2, .returns_double = 0};
    GuardOutcome outcome = guarded(instance, call, true);
    if (outcome.completed) result = call.fp;
    return outcome;
}

GuardOutcome guarded_mouse_handler(GaugeInstance* instance, void* fn, void* point, uint32_t flags,
                                   int32_t& result) {
    const uint32_t words[2] = {reinterpret_cast<uint32_t>(point), flags};
    RawCall call{.fn = fn, .words = words, .count = 2, .returns_double = 0};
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
