// What module code the guard has seen. The image of every module a guarded
// call has run stays known after the module is unloaded, since a thread it
// started may still be running there; and the faults and traps of a
// module's threads outside any guarded call wait here as reports until the
// module's next routine takes them (take_module_thread_faults, call_guard.h).
#pragma once

#include <stdint.h>

#include "call_site.h"

namespace panelhost {

// The module noted last: the one the next call runs, nearly always.
inline volatile uint32_t g_noted_last = 0;
void note_other_module(const ImageRange& image);
// Keeps the image of a module a guarded call runs.
inline void note_module(const ImageRange& image) {
    if (image.base != g_noted_last) note_other_module(image);
}
// The module whose image holds `address`, or 0.
uint32_t module_at(uint32_t address);
// Whether `address` lies in the host program's own image.
bool in_host_image(uint32_t address);
// The module that started this thread or whose code it is running (at
// `eip`), or 0: such a thread is the module's, not the host's.
uint32_t owning_module(uint32_t eip);
// A report of one of the module's threads, for its next routine.
void post_thread_report(uint32_t module, const char* text);

}  // namespace panelhost
