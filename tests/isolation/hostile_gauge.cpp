// A stand-in gauge module that leaves the host something to clean up after
// its calls, one kind of damage per build (tests/isolation/CMakeLists.txt).
// It is not one of the product's gauges. Its records: a root static image
// with two children, a string element with a 4-byte text buffer (3
// characters) and a string callback, and a needle on variable 9001 whose
// table puts 1.0 a third of the way along x; one click box whose handler
// sends event 65928.
//   HOSTILE_SOUND                  does nothing wrong
//   HOSTILE_REWRITES_ENTRIES       install rewrites service table entries 12 and 36
//   HOSTILE_WRITES_PAST_TABLE      update writes the 8 words after its service table
//   HOSTILE_FP_MODES               update leaves x87 and SSE rounding upward, x87
//                                  precision single, divide-by-zero unmasked
//   HOSTILE_FP_MODES_THEN_FAULTS   the same, then writes through a null pointer
//   HOSTILE_FP_MODES_FOR_SERVICES  update changes them the same way before it
//                                  calls element_list_update, and puts them back
//   HOSTILE_FP_PENDING             update leaves an unmasked x87 divide-by-zero pending
//   HOSTILE_TEXT_OVERRUN=<n>       the string callback writes n bytes past its buffer
//   HOSTILE_TEXT_UNDERRUN=<n>      the string callback writes n bytes before it
//   HOSTILE_TEXT_MINUS_100         the string callback writes "-100" and its zero
//                                  byte, one byte more than its buffer holds
//   HOSTILE_UPDATE_OVERRUN=<n>     update itself writes n bytes past the buffer
//   HOSTILE_CACHES_TABLE           keeps the service table's address from its first
//                                  call and calls through it from then on
//   HOSTILE_KILLS_LIST_IN_CALLBACK the string callback kills the element list the
//                                  host is updating
#include <windows.h>

#include "gauge_records.h"
#include "host_panel_services.h"

extern "C" {
extern ImportTableRecord ImportTable;
}

namespace {

void** services() {
    void** table = static_cast<void**>(*static_cast<void* volatile*>(&ImportTable.services.table));
#ifdef HOSTILE_CACHES_TABLE
    static void** kept = nullptr;
    if (!kept) kept = table;
    return kept;
#else
    return table;
#endif
}
const PanelServices* panel() { return reinterpret_cast<const PanelServices*>(services()); }

extern GaugeHeader gauge_header;
extern MouseRect mouse_list[];

[[maybe_unused]] void write_text(char* text, int from, int to) {
    for (int i = from; i < to; ++i) static_cast<volatile char*>(text)[i] = 'x';
}

// The string callback: "abc" into its 4-byte buffer, and the build's damage.
double HOST_CALL show_text(double value);

StringElement text_element = {
    .header = {.kind = kElementString, .resource = -1, .x = 2, .y = 2, .gauge = &gauge_header},
    .callback = show_text,
    .box_width = 30,
    .box_height = 10,
    .fore_colour = 0x00FFFFFF,
    .font_face = "Courier New",
    .font_weight = 400,
    .char_count = 3,
};
const NonlinearityRow needle_table[] = {
    {.x = 0, .y = 0, .value = 0.0, .degrees = 0.0},
    {.x = 1, .y = 0, .value = 3.0, .degrees = 0.0},
};
NeedleElement needle = {
    .header = {.kind = kElementNeedle, .resource = 4096, .gauge = &gauge_header},
    .source = {.id = 9001},
    .table = needle_table,
    .table_rows = 2,
};
ElementHeader* const children[] = {&text_element.header, &needle.header, nullptr};

StaticImageElement background = {
    .header = {.kind = kElementStaticImage, .resource = 4096, .gauge = &gauge_header, .children = children},
};
ElementHeader* const elements[] = {&background.header, nullptr};

double HOST_CALL show_text(double value) {
    char* text = text_element.text;
    text[0] = 'a', text[1] = 'b', text[2] = 'c', text[3] = 0;
#ifdef HOSTILE_TEXT_OVERRUN
    write_text(text, 4, 4 + HOSTILE_TEXT_OVERRUN);
#endif
#ifdef HOSTILE_TEXT_UNDERRUN
    write_text(text, -HOSTILE_TEXT_UNDERRUN, 0);
#endif
#ifdef HOSTILE_TEXT_MINUS_100
    const char minus_100[] = "-100";
    for (unsigned i = 0; i < sizeof minus_100; ++i) static_cast<volatile char*>(text)[i] = minus_100[i];
#endif
#ifdef HOSTILE_KILLS_LIST_IN_CALLBACK
    panel()->element_list_kill(&background.header);
#endif
    return value;
}

ElementHeader* root() { return &background.header; }

// The service the build puts in place of the host's event entry.
[[maybe_unused]] void HOST_CALL own_event(uint32_t, uint32_t) {}

// x87 and SSE control words: rounding upward, x87 precision single (24
// bits), divide-by-zero unmasked, every other exception masked.
void set_floating_point(uint16_t x87, uint32_t mxcsr);
[[maybe_unused]] void change_floating_point() { set_floating_point(0x087B, 0x5D80); }

// Divides by zero with the x87 exceptions masked (the flag is raised
// quietly), then unmasks divide-by-zero: the next waiting x87 instruction
// anywhere raises it.
[[maybe_unused]] void leave_x87_exception_pending() {
    const uint16_t masked = 0x027F;
    const uint16_t unmasked = 0x027B;
    asm volatile(
        "fldcw %0\n\t"
        "fldz\n\t"
        "fld1\n\t"
        "fdiv %%st(1), %%st\n\t"  // 1 / 0
        "fstp %%st(0)\n\t"
        "fstp %%st(0)\n\t"
        "fldcw %1"
        :
        : "m"(masked), "m"(unmasked));
}

void HOST_CALL query() { panel()->element_list_query(root()); }
void HOST_CALL install(void* resources) {
    panel()->element_list_install(root(), resources);
    const uint32_t* image = reinterpret_cast<const uint32_t*>(background.host[0]);
    panel()->mouse_list_install(mouse_list, &gauge_header, reinterpret_cast<const HostImageSize*>(image + 1));
    panel()->mouse_list_register(mouse_list, &gauge_header);
#ifdef HOSTILE_REWRITES_ENTRIES
    static_cast<void* volatile*>(services())[12] = reinterpret_cast<void*>(&own_event);
    static_cast<void* volatile*>(services())[36] = reinterpret_cast<void*>(&own_event);
#endif
}
void HOST_CALL initialize() { panel()->element_list_initialize(root()); }
[[maybe_unused]] void set_floating_point(uint16_t x87, uint32_t mxcsr) {
    asm volatile("fldcw %0\n\tldmxcsr %1" : : "m"(x87), "m"(mxcsr));
}
[[maybe_unused]] uint16_t x87_control_word() {
    uint16_t word;
    asm volatile("fnstcw %0" : "=m"(word));
    return word;
}
[[maybe_unused]] uint32_t mxcsr_word() {
    uint32_t word;
    asm volatile("stmxcsr %0" : "=m"(word));
    return word;
}

void HOST_CALL update() {
#ifdef HOSTILE_FP_MODES_FOR_SERVICES
    const uint16_t x87 = x87_control_word();
    const uint32_t mxcsr = mxcsr_word();
    change_floating_point();
    panel()->element_list_update(root());
    set_floating_point(x87, mxcsr);
#else
    panel()->element_list_update(root());
#endif
#ifdef HOSTILE_WRITES_PAST_TABLE
    for (int i = 64; i < 72; ++i) static_cast<void* volatile*>(services())[i] = nullptr;
#endif
#if defined(HOSTILE_FP_MODES) || defined(HOSTILE_FP_MODES_THEN_FAULTS)
    change_floating_point();
#endif
#ifdef HOSTILE_FP_MODES_THEN_FAULTS
    *static_cast<volatile int*>(nullptr) = 1;
#endif
#ifdef HOSTILE_FP_PENDING
    leave_x87_exception_pending();
#endif
#ifdef HOSTILE_UPDATE_OVERRUN
    write_text(text_element.text, 4, 4 + HOSTILE_UPDATE_OVERRUN);
#endif
}
void HOST_CALL generate(uint32_t phase) { panel()->element_list_generate(root(), phase); }
void HOST_CALL draw() { panel()->element_list_plot(root()); }
void HOST_CALL kill() {
    panel()->mouse_list_unregister(mouse_list, &gauge_header);
    panel()->element_list_kill(root());
}

int32_t HOST_CALL click(MousePoint*, uint32_t) {
    panel()->trigger_key_event(65928, 0);
    return 1;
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
