#include "call_floor.h"

#include <cstddef>

// floor_invoke(fn, has_arg, arg): puts an exception-handler record on the
// thread's handler chain (fs:0), calls fn with one argument word or none,
// takes the record off again and returns. The stack pointer comes back from
// the frame, not from what the callee popped.
extern "C" void panelbench_floor_invoke(void* fn, uint32_t has_arg, uint32_t arg);

asm(R"(
    .text
    .def _panelbench_floor_handler; .scl 3; .type 32; .endef
_panelbench_floor_handler:
    movl $1, %eax
    ret

    .globl _panelbench_floor_invoke
    .def _panelbench_floor_invoke; .scl 2; .type 32; .endef
_panelbench_floor_invoke:
    pushl %ebp
    movl %esp, %ebp
    pushl $_panelbench_floor_handler
    pushl %fs:0
    movl %esp, %fs:0
    movl 8(%ebp), %eax
    cmpl $0, 12(%ebp)
    je 1f
    pushl 16(%ebp)
1:
    call *%eax
    leal -8(%ebp), %esp
    popl %ecx
    movl %ecx, %fs:0
    movl %ebp, %esp
    popl %ebp
    ret
)");

namespace panelbench {

namespace {
constexpr size_t kTableBytes = 64 * sizeof(void*);

uint16_t x87_control() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
uint32_t mxcsr() {
    uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}
}  // namespace

bool floor_call(void* fn, uint32_t has_arg, uint32_t arg, void** table, void** fresh, void* const* host,
                void* const* stale) {
    const uint16_t x87 = x87_control();
    const uint32_t sse = mxcsr();
    __builtin_memcpy(table, stale, kTableBytes);
    __builtin_memcpy(fresh, host, kTableBytes);
    panelbench_floor_invoke(fn, has_arg, arg);
    uint32_t difference = 0;
    for (size_t i = 0; i < kTableBytes / sizeof(void*); ++i)
        difference |= reinterpret_cast<uint32_t>(fresh[i]) ^ reinterpret_cast<uint32_t>(host[i]);
    const bool kept = difference == 0;
    asm volatile("fldcw %0" : : "m"(x87) : "memory");
    asm volatile("ldmxcsr %0" : : "m"(sse) : "memory");
    return kept;
}

}  // namespace panelbench
