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

// The loader's notice of a library loaded or unloaded, as ntdll hands it:
// the reason, then the library's names, base and size.
struct LoaderNoticeName {
    uint16_t length, maximum_length;
    const wchar_t* buffer;
};
struct LoaderNotice {
    uint32_t flags;
    const LoaderNoticeName* full_name;
    const LoaderNoticeName* base_name;
    void* base;
    uint32_t size;
};
constexpr uint32_t kNoticeUnloaded = 2;
using LoaderNoticeFn = void(__stdcall*)(uint32_t reason, const LoaderNotice* notice, void* context);
using RegisterNoticeFn = long(__stdcall*)(uint32_t flags, LoaderNoticeFn fn, void* context, void** cookie);

// The marks of the libraries the host watches: a fixed table, for the
// notice runs under the loader's lock on whichever thread unloads and may
// neither allocate nor wait.
constexpr int kMarks = 64;
LibraryMark g_marks[kMarks];

void __stdcall library_notice(uint32_t reason, const LoaderNotice* notice, void*) {
    if (reason != kNoticeUnloaded || !notice) return;
    for (LibraryMark& m : g_marks)
        if (m.claimed && m.base == notice->base)
            InterlockedCompareExchange(&m.loss, long(LibraryLoss::unloaded), long(LibraryLoss::none));
}

// Registered with the program's start, before any library is loaded; for
// the program's life.
bool register_notice() {
    const auto reg = reinterpret_cast<RegisterNoticeFn>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "LdrRegisterDllNotification")));
    void* cookie = nullptr;
    return reg && reg(0, library_notice, nullptr, &cookie) >= 0;
}
const bool g_notice_registered = register_notice();

LibraryMark* claim_mark(void* module) {
    if (!g_notice_registered || !module) return nullptr;
    for (LibraryMark& m : g_marks) {
        if (InterlockedCompareExchange(&m.claimed, 1, 0) != 0) continue;
        m.loss = long(LibraryLoss::none);
        m.base = module;
        // An unload between the load and the mark's claim went unnoticed.
        if (!loader_has(module)) m.loss = long(LibraryLoss::unloaded);
        return &m;
    }
    return nullptr;
}

void release_mark(LibraryMark* m) {
    if (!m) return;
    m->base = nullptr;
    InterlockedExchange(&m->claimed, 0);
}

}  // namespace

LoadedLibrary::LoadedLibrary(void* module) : module_(module), mark_(claim_mark(module)) {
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
    if (read_headers) return same_headers() || gone();
    return mark_ || loader_has(module_) || gone();
}

bool LoadedLibrary::gone() {
    const LibraryLoss loss = loader_has(module_) ? LibraryLoss::changed : LibraryLoss::unloaded;
    if (mark_)
        InterlockedCompareExchange(&mark_->loss, long(loss), long(LibraryLoss::none));
    else
        loss_ = loss;
    return false;
}

void LoadedLibrary::released() {
    loss_ = loss();
    release_mark(mark_);
    mark_ = nullptr;
}

void LoadedLibrary::take(LoadedLibrary& other) {
    module_ = other.module_;
    mark_ = other.mark_;
    loss_ = other.loss_;
    pe_offset_ = other.pe_offset_;
    std::memcpy(headers_, other.headers_, sizeof headers_);
    other.mark_ = nullptr;
}

LoadedLibrary& LoadedLibrary::operator=(LoadedLibrary&& other) noexcept {
    if (this != &other) {
        release_mark(mark_);
        take(other);
    }
    return *this;
}

LoadedLibrary::~LoadedLibrary() { release_mark(mark_); }

}  // namespace panelhost
