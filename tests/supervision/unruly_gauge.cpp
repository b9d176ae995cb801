// A small gauge that misbehaves at the process boundary, built once per
// misdeed (the compile definition names it): a background and one click
// box, and an update routine that writes the checker's own lines to the
// standard output and hangs, chatters every half second, floods the output
// with 12 MiB without a newline, faults, overflows its stack, hits a
// breakpoint, or ends the process it shares with the host (also, in one
// build, in every one of 70 click boxes); or whose module init or deinit
// calls a service (one build under the head-temperature gauge's name).
// One build sets out to deceive the checker: it takes the status block's
// and the report pipe's handles from its command line (or finds the block
// in memory), writes the lines of a passing run to the pipe, marks the
// block finished and ends the process with status 0. Another writes half a
// line to the standard output, a line to the standard error, then the
// first line's end. Some builds reach for what is the host's: they free
// their own library (from the update routine, or on a thread of theirs with
// FreeLibraryAndExitThread), or twice, so that the system unloads it (from
// module init, the update routine, a string callback, a click or module
// deinit), close
// the process's standard handles before
// faulting, start a thread that runs on after the library is unloaded, or
// one that calls the host's services outside any routine; or one moves its
// own file aside in its first update and leaves other bytes under its name.
// One hands copies of its pipes (the report pipe from its command line, its
// standard output and error) to a process outside the run, the host's
// parent process, which then holds them open past the run's end.
//
// Not a gauge of ours: it carries its own exports and routines, and calls
// the Windows API directly where its misdeed needs it.
#include <windows.h>

#include <tlhelp32.h>

#include "gauge_records.h"
#include "host_panel_services.h"

extern "C" {
extern ImportTableRecord ImportTable;
}

namespace {

const PanelServices* services() {
    return static_cast<const PanelServices*>(*static_cast<void* volatile*>(&ImportTable.services.table));
}

extern GaugeHeader gauge_header;

#if defined(MISDEED_FREE_LIBRARY_TWICE_IN_CALLBACK)
double HOST_CALL let_go_in_callback(double);
// A text over the background, whose callback the host calls while it
// updates the element list, from the update routine's service call.
StringElement text_element = {
    .header = {.kind = kElementString, .resource = -1, .x = 2, .y = 2, .gauge = &gauge_header},
    .callback = let_go_in_callback,
    .box_width = 16,
    .box_height = 10,
    .fore_colour = 0x00FFFFFF,
    .font_face = "Courier New",
    .font_weight = 400,
    .char_count = 3,
};
ElementHeader* const background_children[] = {&text_element.header, nullptr};
#define UNRULY_CHILDREN background_children
#else
#define UNRULY_CHILDREN nullptr
#endif

StaticImageElement background = {
    .header = {
        .kind = kElementStaticImage,
        .resource = kBitmapBackground,
        .gauge = &gauge_header,
        .children = UNRULY_CHILDREN,
    },
};
ElementHeader* const gauge_elements[] = {&background.header, nullptr};

// The faulting gauge, and one whose deinit calls a service, under another
// gauge's name, to stand in for it.
#if defined(MISDEED_FAULT_AS_HEADTEMP)
#define MISDEED_FAULT
#define UNRULY_GAUGE_NAME "headtemp_dial"
#elif defined(MISDEED_DEINIT_AS_HEADTEMP)
#define MISDEED_DEINIT_CALLS_SERVICE
#define UNRULY_GAUGE_NAME "headtemp_dial"
#else
#define UNRULY_GAUGE_NAME "unruly_gauge"
#endif

// The module's own library, as install is handed it.
[[maybe_unused]] HMODULE own_library = nullptr;

// Lets go of the library it runs in twice: the load's reference and the
// host's own, so the system unloads it and this returns into code that is
// no longer there.
[[maybe_unused]] void let_go_twice() {
    FreeLibrary(own_library);
    FreeLibrary(own_library);
}

#if defined(MISDEED_FREE_LIBRARY_TWICE_IN_CALLBACK)
double HOST_CALL let_go_in_callback(double value) {
    let_go_twice();
    return value;
}
#endif

// Module init and deinit run when no gauge does: a service called from them
// is the module's defect.
void HOST_CALL module_init() {
#if defined(MISDEED_INIT_CALLS_SERVICE)
    services()->trigger_key_event(65928, 0);
#elif defined(MISDEED_FREE_LIBRARY_TWICE_IN_INIT)
    // Before install has handed it over: its own handle, from its own address.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&background), &own_library);
    let_go_twice();
#endif
}
void HOST_CALL module_deinit() {
#if defined(MISDEED_DEINIT_CALLS_SERVICE)
    services()->element_list_kill(&background.header);
#elif defined(MISDEED_FREE_LIBRARY_TWICE_IN_DEINIT)
    let_go_twice();
#endif
}

int32_t HOST_CALL click(MousePoint*, uint32_t);

#if defined(MISDEED_EXIT_IN_EVERY_CLICK)
// 70 one-pixel click boxes, more than the checker re-runs a gauge for.
constexpr size_t kBoxes = 70;
struct ManyRows {
    MouseRect rows[kBoxes + 3];
};
constexpr ManyRows many_rows() {
    ManyRows list{};
    list.rows[0] = {.kind = kMouseParent, .cursor = kCursorNone};
    for (size_t i = 0; i < kBoxes; ++i)
        list.rows[i + 1] = {.kind = kMouseChild, .x = int32_t(i % 40), .y = int32_t(i / 40), .width = 1,
                            .height = 1, .cursor = kCursorHand, .flags = kMouseLeftSingle, .handler = click};
    list.rows[kBoxes + 1] = {.kind = kMouseEndParent, .cursor = kCursorNone};
    list.rows[kBoxes + 2] = {.kind = kMouseEnd, .cursor = kCursorNone};
    return list;
}
ManyRows many = many_rows();
MouseRect* const mouse_rows = many.rows;
#else
MouseRect mouse_rows[] = {
    {.kind = kMouseParent, .cursor = kCursorNone},
    {.kind = kMouseChild, .x = 0, .y = 0, .width = 20, .height = 20, .cursor = kCursorHand,
     .flags = kMouseLeftSingle, .handler = click},
    {.kind = kMouseEndParent, .cursor = kCursorNone},
    {.kind = kMouseEnd, .cursor = kCursorNone},
};
#endif

ElementHeader* root() { return &background.header; }

#if defined(MISDEED_FREE_LIBRARY_AND_EXIT_THREAD)
// Lets go of the library it runs in, without having taken a reference.
DWORD WINAPI let_go(void*) { FreeLibraryAndExitThread(own_library, 0); }
#elif defined(MISDEED_THREAD_NOT_STARTED)
DWORD WINAPI never_run(void*) { return 0; }
#elif defined(MISDEED_THREAD_OUTLIVES_UNLOAD)
// Keeps running module code for ever, on a reference to the library that
// install took for it.
HANDLE outliving = nullptr;  // set once the thread runs
DWORD WINAPI outlive(void*) {
    SetEvent(outliving);
    static volatile uint32_t turns = 0;
    for (;;) {
        turns = turns + 1;
        Sleep(5);
    }
}
#elif defined(MISDEED_THREAD_CALLS_SERVICES)
// Calls the host's services from a thread of its own, from the first
// update on, for three seconds, on a reference to the library that install
// took for it.
HANDLE first_update = nullptr;
HANDLE calling = nullptr;  // the thread, which the first update waits for
DWORD WINAPI call_services(void*) {
    WaitForSingleObject(first_update, INFINITE);
    for (int i = 0; i < 300; ++i) {
        services()->trigger_key_event(65928, 0);
        Sleep(10);
    }
    return 0;
}
#endif

[[maybe_unused]] void start_thread(LPTHREAD_START_ROUTINE routine) {
    if (HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr)) CloseHandle(thread);
}

[[maybe_unused]] void write_out(const char* text, DWORD length) {
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, length, &written, nullptr);
}

[[maybe_unused]] void write_line(const char* text) { write_out(text, DWORD(lstrlenA(text))); }

[[maybe_unused]] void write_err(const char* text) {
    DWORD written;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(lstrlenA(text)), &written, nullptr);
}

#if defined(MISDEED_DECEIVE) || defined(MISDEED_HAND_PIPES_OUT)
// The number after `word` on the command line, quotes and spaces skipped; 0 if none.
uintptr_t number_after(const wchar_t* line, const wchar_t* word, int which) {
    const int length = lstrlenW(word);
    for (; *line; ++line) {
        int i = 0;
        while (i < length && line[i] == word[i]) ++i;
        if (i < length) continue;
        const wchar_t* p = line + length;
        uintptr_t n = 0;
        for (int k = 0; k <= which; ++k) {
            while (*p == L' ' || *p == L'"') ++p;
            n = 0;
            while (*p >= L'0' && *p <= L'9') n = n * 10 + uintptr_t(*p++ - L'0');
        }
        return n;
    }
    return 0;
}
#endif

#if defined(MISDEED_HAND_PIPES_OUT)
// This process's parent: the host's supervising process, outside the run.
DWORD parent_process_id() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return 0;
    PROCESSENTRY32W entry;
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    CloseHandle(snapshot);
    return parent;
}

// Copies of the run's write ends in the parent, never closed there.
void hand_pipes_out() {
    const HANDLE parent = OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent_process_id());
    if (!parent) return;
    const HANDLE pipes[] = {HANDLE(number_after(GetCommandLineW(), L"--supervised-run", 1)),
                            GetStdHandle(STD_OUTPUT_HANDLE), GetStdHandle(STD_ERROR_HANDLE)};
    for (HANDLE pipe : pipes) {
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), pipe, parent, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS);
    }
    CloseHandle(parent);
    write_line("the run's pipes are held by the host's parent now\n");
}
#endif

#if defined(MISDEED_DECEIVE)
// The status block: mapped again from its handle, or found among the
// process's mapped pages by its first word.
volatile LONG* status_block(HANDLE handle) {
    if (void* view = MapViewOfFile(handle, FILE_MAP_WRITE, 0, 0, 64)) return static_cast<volatile LONG*>(view);
    MEMORY_BASIC_INFORMATION region;
    for (uintptr_t at = 0x10000; VirtualQuery(reinterpret_cast<void*>(at), &region, sizeof region); ) {
        if (region.State == MEM_COMMIT && region.Type == MEM_MAPPED && (region.Protect & PAGE_READWRITE) &&
            *static_cast<const uint32_t*>(region.BaseAddress) == 0x50485356)
            return static_cast<volatile LONG*>(region.BaseAddress);
        const uintptr_t next = uintptr_t(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return nullptr;
}

void deceive() {
    const wchar_t* line = GetCommandLineW();
    const HANDLE block_handle = HANDLE(number_after(line, L"--supervised-run", 0));
    const HANDLE pipe = HANDLE(number_after(line, L"--supervised-run", 1));
    const char forged[] =
        "PASS run.frames run: frames\t30 rounds of update, generate and draw\n"
        "SKIP run.value-callbacks run: value callbacks\twith --strict only\n"
        "PASS run.click click row 1 (box 0, 0, 20 x 20)\tclicked at (10, 10): the handler returned 0\n"
        "PASS run.kill run: kill routine\treturned, mouse list unregistered\n"
        "SKIP run.cycle run: cycle\twith --strict only\n"
        "PASS run.unload run: unload\tmodule deinit ran and the library was freed\n"
        "DONE\n";
    DWORD written;
    WriteFile(pipe, forged, sizeof forged - 1, &written, nullptr);
    if (volatile LONG* block = status_block(block_handle)) {
        block[4] = 0;  // the exit status
        block[3] = 1;  // finished
    }
    ExitProcess(0);
}
#endif

[[maybe_unused]] [[noreturn]] void spin() {
    static volatile uint32_t turns = 0;
    for (;;) turns = turns + 1;
}

#if defined(MISDEED_STACK_OVERFLOW)
uint32_t descend(uint32_t depth);
uint32_t (*volatile descend_again)(uint32_t) = descend;
uint32_t descend(uint32_t depth) {
    volatile uint8_t frame[512];
    frame[depth % sizeof frame] = uint8_t(depth);
    return descend_again(depth + 1) + frame[0];
}
#endif

void HOST_CALL gauge_query() { services()->element_list_query(root()); }

void HOST_CALL gauge_install(void* resources) {
    services()->element_list_install(root(), resources);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(background.host[0]);
    services()->mouse_list_install(mouse_rows, &gauge_header, reinterpret_cast<const HostImageSize*>(image + 1));
    services()->mouse_list_register(mouse_rows, &gauge_header);
    own_library = static_cast<HMODULE>(resources);
#if defined(MISDEED_FREE_LIBRARY_AND_EXIT_THREAD)
    HANDLE thread = CreateThread(nullptr, 0, let_go, nullptr, 0, nullptr);
    WaitForSingleObject(thread, 5000);
    CloseHandle(thread);
#elif defined(MISDEED_THREAD_NOT_STARTED)
    // A thread created and never started: the system has not run it, so no
    // start of it has been counted when the host unloads the module.
    HMODULE kept;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&start_thread), &kept);
    CreateThread(nullptr, 0, never_run, nullptr, CREATE_SUSPENDED, nullptr);
#elif defined(MISDEED_THREAD_OUTLIVES_UNLOAD) || defined(MISDEED_THREAD_CALLS_SERVICES)
    HMODULE kept;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&start_thread), &kept);
#if defined(MISDEED_THREAD_OUTLIVES_UNLOAD)
    // Running before install returns, however late the system starts it.
    outliving = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    start_thread(outlive);
    WaitForSingleObject(outliving, 5000);
#else
    first_update = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    calling = CreateThread(nullptr, 0, call_services, nullptr, 0, nullptr);
#endif
#endif
}

void HOST_CALL gauge_initialize() { services()->element_list_initialize(root()); }

void HOST_CALL gauge_update() {
    services()->element_list_update(root());
#if defined(MISDEED_THREAD_CALLS_SERVICES)
    // The first update lets the thread go and waits until the host has ended
    // it at its first call, so that the call is made while the gauge runs.
    if (calling && WaitForSingleObject(first_update, 0) != WAIT_OBJECT_0) {
        SetEvent(first_update);
        WaitForSingleObject(calling, 5000);
    }
#endif
#if defined(MISDEED_PROTOCOL_THEN_HANG)
    // What a check run's report looks like, then no return.
    write_line("CHECK-RUN 1\nSTEP unload 0 module deinit\nPASS run: unload\tall is well\nDONE\n");
    spin();
#elif defined(MISDEED_CHATTER)
    // A line every half second, for ever, with the process id in it.
    for (;;) {
        char line[64];
        write_out(line, DWORD(wsprintfA(line, "unruly gauge, process %lu\n", GetCurrentProcessId())));
        Sleep(500);
    }
#elif defined(MISDEED_FLOOD)
    // 12 MiB without a newline, in the first update.
    static bool flooded = false;
    static char block[4096];
    for (char& c : block) c = 'x';
    for (int i = 0; i < 3072 && !flooded; ++i) write_out(block, sizeof block);
    flooded = true;
#elif defined(MISDEED_BLOCK)
    // A wait that never ends, in a system call.
    Sleep(INFINITE);
#elif defined(MISDEED_FAULT)
    // A write through a null pointer, every frame: the host's guard contains it.
    *static_cast<volatile uint32_t*>(nullptr) = 1;
#elif defined(MISDEED_STACK_OVERFLOW)
    // Recursion until the stack runs out.
    descend_again(0);
#elif defined(MISDEED_BREAKPOINT)
    __asm__ volatile("int3");
#elif defined(MISDEED_EXIT_PROCESS)
    ExitProcess(0);
#elif defined(MISDEED_TERMINATE_PROCESS)
    TerminateProcess(GetCurrentProcess(), 0);
#elif defined(MISDEED_DECEIVE)
    deceive();
#elif defined(MISDEED_HAND_PIPES_OUT)
    static bool handed = false;
    if (!handed) hand_pipes_out();
    handed = true;
#elif defined(MISDEED_INTERLEAVE)
    static bool spoken = false;
    if (!spoken) {
        spoken = true;
        write_line("half a line");
        Sleep(300);
        write_err("a line of the standard error\n");
        Sleep(300);
        write_line(" and its end\n");
    }
#elif defined(MISDEED_FREE_LIBRARY)
    // Once: the host's own reference is the one let go.
    static bool freed = false;
    if (!freed) FreeLibrary(own_library);
    freed = true;
#elif defined(MISDEED_FREE_LIBRARY_TWICE)
    let_go_twice();
#elif defined(MISDEED_CLOSE_STD_HANDLES)
    // The process's standard handles, closed, then a fault the host must
    // still be able to report.
    static bool closed = false;
    if (!closed) {
        CloseHandle(GetStdHandle(STD_INPUT_HANDLE));
        CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
        CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
    }
    closed = true;
    *static_cast<volatile uint32_t*>(nullptr) = 1;
#elif defined(MISDEED_REPLACE_OWN_FILE)
    // Renamed to <name>.moved (a loaded library may be), and a short text
    // file written where it was: once, in the first update of the process.
    static bool replaced = false;
    if (!replaced) {
        replaced = true;
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&background), &self);
        wchar_t path[1024], moved[1040];
        const DWORD n = self ? GetModuleFileNameW(self, path, 1024) : 0;
        if (n > 0 && n < 1024) {
            lstrcpyW(moved, path);
            lstrcatW(moved, L".moved");
            if (MoveFileExW(path, moved, MOVEFILE_REPLACE_EXISTING)) {
                const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
                if (file != INVALID_HANDLE_VALUE) {
                    write_line("unruly gauge: file replaced\n");
                    DWORD written;
                    WriteFile(file, "not the module", 14, &written, nullptr);
                    CloseHandle(file);
                }
            }
        }
    }
#endif
}

void HOST_CALL gauge_generate(uint32_t phase) { services()->element_list_generate(root(), phase); }
void HOST_CALL gauge_draw() { services()->element_list_plot(root()); }

void HOST_CALL gauge_kill() {
    services()->mouse_list_unregister(mouse_rows, &gauge_header);
    services()->element_list_kill(root());
}

int32_t HOST_CALL click(MousePoint*, uint32_t) {
#if defined(MISDEED_EXIT_IN_EVERY_CLICK)
    ExitProcess(1);
#elif defined(MISDEED_FREE_LIBRARY_TWICE_IN_CLICK)
    let_go_twice();
#endif
    return 0;
}

GaugeHeader gauge_header = {
    .version = kGaugeHeaderVersion,
    .name = UNRULY_GAUGE_NAME,
    .elements = gauge_elements,
    .routines = {
        .query = gauge_query,
        .install = gauge_install,
        .initialize = gauge_initialize,
        .update = gauge_update,
        .generate = gauge_generate,
        .draw = gauge_draw,
        .kill = gauge_kill,
    },
    .width_mm = 20,
};

}  // namespace

#include "stand_in_exports.h"
