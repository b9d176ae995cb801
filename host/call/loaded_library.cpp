#include "loaded_library.h"

#include <windows.h>

#include <cstring>

namespace panelhost {

namespace {

// Whether the system loader has a library whose image starts at `module`.
// The loader's own list, under its lock: no call to the Wine server, some
// 50 ns.
bool loader_has(void* module) {
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(module), &found) &&
           found == static_cast<HMODULE>(module);
}

constexpr uint32_t kPeOffsetField = 0x3C;  // in the DOS header
constexpr uint32_t kMaxPeOffset = 0x1000;  // the headers' first page

}  // namespace

LoadedLibrary::LoadedLibrary(void* module) : module_(module) {
    const auto* base = static_cast<const uint8_t*>(module);
    uint32_t pe = 0;
    if (!module || IsBadReadPtr(base, kPeOffsetField + 4)) return;
    std::memcpy(&pe, base + kPeOffsetField, sizeof pe);
    if (pe < kPeOffsetField + 4 || pe > kMaxPeOffset || IsBadReadPtr(base + pe, sizeof headers_)) return;
    std::memcpy(headers_, base + pe, sizeof headers_);
    pe_offset_ = pe;
}

}  // namespace panelhost

// The look at the headers is a handful of loads, compared 16 bytes at a
// time: it runs before and after every outermost call. A module may have
// made the header page unreadable or let the library go, so a read may
// fault: the loads lie between two labels, and a fault there (and only
// there) resumes at the look's "not the same" return, through a handler of
// this file's own. No frame is set up for it: the loads push nothing, so
// the return works from where they stopped. (IsBadReadPtr did the same
// under a frame of the system's, at several times the cost.)
extern "C" const char panelhost_header_reads[], panelhost_header_reads_end[], panelhost_headers_unreadable[];

asm(R"(
    .text
    .globl _panelhost_headers_differ
    .def _panelhost_headers_differ; .scl 2; .type 32; .endef
_panelhost_headers_differ:
    movl 4(%esp), %ecx
    movl 8(%esp), %eax
    movl 12(%esp), %edx
    .globl _panelhost_header_reads
_panelhost_header_reads:
    cmpl 0x3C(%ecx), %eax
    jne _panelhost_headers_unreadable
    addl %eax, %ecx
    movdqu 0(%ecx), %xmm0
    movdqu 16(%ecx), %xmm1
    movdqu 32(%ecx), %xmm2
    movdqu 48(%ecx), %xmm3
    movdqu 64(%ecx), %xmm4
    movdqu 76(%ecx), %xmm5
    .globl _panelhost_header_reads_end
_panelhost_header_reads_end:
    movdqu 0(%edx), %xmm6
    pcmpeqb %xmm6, %xmm0
    movdqu 16(%edx), %xmm7
    pcmpeqb %xmm7, %xmm1
    movdqu 32(%edx), %xmm6
    pcmpeqb %xmm6, %xmm2
    movdqu 48(%edx), %xmm7
    pcmpeqb %xmm7, %xmm3
    movdqu 64(%edx), %xmm6
    pcmpeqb %xmm6, %xmm4
    movdqu 76(%edx), %xmm7
    pcmpeqb %xmm7, %xmm5
    pand %xmm1, %xmm0
    pand %xmm3, %xmm2
    pand %xmm5, %xmm4
    pand %xmm2, %xmm0
    pand %xmm4, %xmm0
    pmovmskb %xmm0, %eax
    xorl $0xFFFF, %eax
    ret
    .globl _panelhost_headers_unreadable
_panelhost_headers_unreadable:
    movl $1, %eax
    ret
)");

namespace panelhost {
namespace {

// A fault of the look's own loads: the headers are not the ones kept. Any
// other fault is not this file's to handle.
LONG CALLBACK header_read_fault(EXCEPTION_POINTERS* info) {
    const uint32_t eip = info->ContextRecord->Eip;
    if (eip < reinterpret_cast<uint32_t>(panelhost_header_reads) ||
        eip >= reinterpret_cast<uint32_t>(panelhost_header_reads_end))
        return EXCEPTION_CONTINUE_SEARCH;
    switch (info->ExceptionRecord->ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_GUARD_PAGE:
    case EXCEPTION_IN_PAGE_ERROR:
        info->ContextRecord->Eip = reinterpret_cast<DWORD>(panelhost_headers_unreadable);
        return EXCEPTION_CONTINUE_EXECUTION;
    default:
        return EXCEPTION_CONTINUE_SEARCH;
    }
}

// Installed with the program's start, before any library is loaded.
const bool g_header_read_handler = g_header_look_guarded = AddVectoredExceptionHandler(1, header_read_fault) != nullptr;

}  // namespace

bool LoadedLibrary::present_otherwise(bool read_headers) {
    if (lost() || !module_) return !lost();
    return (read_headers ? same_headers() : loader_has(module_)) || gone();
}

bool LoadedLibrary::gone() {
    loss_ = loader_has(module_) ? LibraryLoss::changed : LibraryLoss::unloaded;
    return false;
}

}  // namespace panelhost
