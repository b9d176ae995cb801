// A stand-in gauge module that misbehaves in one way per build, for the
// panel host's call guard. It is not one of the product's gauges: it writes
// its records by hand, and each build variant (see CMakeLists.txt here)
// does one thing a routine must never do:
//   HOSTILE_THREAD_FAULT        install starts a thread that writes through a
//                               null pointer, and waits for it
//   HOSTILE_THREAD_FAULT_LATER  the same thread, left running: it faults
//                               a moment after install has returned
//   HOSTILE_THREAD_TRAP         install's thread calls a service the host
//                               does not provide
//   HOSTILE_THREAD_SERVICE      install's thread calls a service the host
//                               provides, outside any routine
//   HOSTILE_BREAKPOINT          update runs into an int3
//   HOSTILE_SINGLE_STEP         update sets the trap flag
//   HOSTILE_RECURSE             update recurses without end
//   HOSTILE_ALLOCA              update takes 64 MB of stack at once
//   HOSTILE_SPIN                update spins for ever
//   HOSTILE_CLICK_SPIN          so does the mouse handler
//   HOSTILE_CALLBACK_SPIN       so does the string element's callback
//   HOSTILE_SLEEP               update sleeps for ever
//   HOSTILE_WAIT                update waits for an event nobody sets
//   HOSTILE_MALLOC_HOG          update allocates until malloc fails, returns
//   HOSTILE_VIRTUAL_HOG         update takes address space until none is
//                               left, then writes through a null pointer
//   HOSTILE_NOTHING             the control: behaves
#include <windows.h>

#include <malloc.h>
#include <stdlib.h>

#include "gauge_records.h"
#include "host_panel_services.h"

extern "C" {
extern ImportTableRecord ImportTable;
}

namespace {

void* const* services() { return static_cast<void* const*>(*static_cast<void* volatile*>(&ImportTable.services.table)); }
const PanelServices* panel() { return reinterpret_cast<const PanelServices*>(services()); }

extern GaugeHeader gauge_header;
extern MouseRect mouse_list[];

volatile int sink;
[[maybe_unused]] void* volatile hoard;

[[maybe_unused]] DWORD WINAPI faulting_thread(void* delay) {
    Sleep(reinterpret_cast<DWORD>(delay));
    *static_cast<volatile int*>(nullptr) = 1;
    return 0;
}

[[maybe_unused]] DWORD WINAPI trapping_thread(void*) {
    reinterpret_cast<void(HOST_CALL*)(uint32_t, uint32_t, uint32_t)>(services()[7])(1, 2, 3);
    return 0;
}

[[maybe_unused]] DWORD WINAPI serving_thread(void*) {
    panel()->trigger_key_event(65928, 0);
    return 0;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winfinite-recursion"
[[maybe_unused]] __attribute__((noinline)) int recurse(int depth) {
    volatile char frame[512];
    frame[0] = char(depth);
    return recurse(depth + 1) + frame[depth & 511];
}
#pragma GCC diagnostic pop

[[maybe_unused]] void spin() {
    for (;;) sink = sink + 1;
}

double HOST_CALL text_callback(double value) {
#ifdef HOSTILE_CALLBACK_SPIN
    spin();
#endif
    return value;
}

StringElement text = {
    .header = {.kind = kElementString, .resource = -1, .gauge = &gauge_header},
    .callback = text_callback,
    .box_width = 20,
    .box_height = 10,
    .char_count = 4,
};
ElementHeader* const background_children[] = {&text.header, nullptr};
StaticImageElement background = {
    .header = {.kind = kElementStaticImage, .resource = kBitmapBackground, .gauge = &gauge_header,
               .children = background_children},
};
ElementHeader* const elements[] = {&background.header, nullptr};

ElementHeader* root() { return &background.header; }

void HOST_CALL query() { panel()->element_list_query(root()); }
void HOST_CALL install(void* resources) {
#if defined(HOSTILE_THREAD_FAULT) || defined(HOSTILE_THREAD_TRAP) || defined(HOSTILE_THREAD_SERVICE)
#ifdef HOSTILE_THREAD_FAULT
    HANDLE thread = CreateThread(nullptr, 0, faulting_thread, nullptr, 0, nullptr);
#elif defined(HOSTILE_THREAD_SERVICE)
    HANDLE thread = CreateThread(nullptr, 0, serving_thread, nullptr, 0, nullptr);
#else
    HANDLE thread = CreateThread(nullptr, 0, trapping_thread, nullptr, 0, nullptr);
#endif
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
#endif
#ifdef HOSTILE_THREAD_FAULT_LATER
    CloseHandle(CreateThread(nullptr, 0, faulting_thread, reinterpret_cast<void*>(200), 0, nullptr));
#endif
    panel()->element_list_install(root(), resources);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(background.host[0]);
    panel()->mouse_list_install(mouse_list, &gauge_header, reinterpret_cast<const HostImageSize*>(image + 1));
    panel()->mouse_list_register(mouse_list, &gauge_header);
}
void HOST_CALL initialize() { panel()->element_list_initialize(root()); }
void HOST_CALL update() {
#ifdef HOSTILE_BREAKPOINT
    __debugbreak();
#endif
#ifdef HOSTILE_SINGLE_STEP
    asm volatile("pushfl; orl $0x100, (%%esp); popfl; nop; nop" ::: "memory", "cc");
#endif
#ifdef HOSTILE_RECURSE
    sink = recurse(0);
#endif
#ifdef HOSTILE_ALLOCA
    volatile char* block = static_cast<volatile char*>(alloca(64 << 20));
    block[0] = 1;
    sink = block[0];
#endif
#ifdef HOSTILE_SPIN
    spin();
#endif
#ifdef HOSTILE_SLEEP
    Sleep(INFINITE);
#endif
#ifdef HOSTILE_WAIT
    WaitForSingleObject(CreateEventA(nullptr, TRUE, FALSE, nullptr), INFINITE);
#endif
#ifdef HOSTILE_MALLOC_HOG
    for (size_t size = 1u << 20; size >= 64;) {
        if (void* block = malloc(size))
            hoard = block;
        else
            size /= 2;
    }
#endif
#ifdef HOSTILE_VIRTUAL_HOG
    for (SIZE_T size = 256u << 20; size >= 4096;)
        if (!VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE)) size /= 2;
    *static_cast<volatile int*>(nullptr) = 1;
#endif
    panel()->element_list_update(root());
}
void HOST_CALL generate(uint32_t phase) { panel()->element_list_generate(root(), phase); }
void HOST_CALL draw() { panel()->element_list_plot(root()); }
void HOST_CALL kill() {
    panel()->mouse_list_unregister(mouse_list, &gauge_header);
    panel()->element_list_kill(root());
}

int32_t HOST_CALL click(MousePoint*, uint32_t) {
#ifdef HOSTILE_CLICK_SPIN
    spin();
#endif
    return 7;
}

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = "hostile",
    .elements = elements,
    .routines = {.query = query, .install = install, .initialize = initialize, .update = update,
                 .generate = generate, .draw = draw, .kill = kill},
    .width_mm = 10,
};

MouseRect mouse_list[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .width = 20, .height = 20, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = click},
    {.kind = kMouseEndParent, .cursor = kCursorNone},
    {.kind = kMouseEnd, .cursor = kCursorNone},
};

void HOST_CALL module_init() {}
void HOST_CALL module_deinit() {}

}  // namespace

#include "stand_in_exports.h"
