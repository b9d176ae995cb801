// What the tests know about each of the eight gauge modules, in one table:
// the file, the gauge's name and width, its bitmaps and their sizes, the
// help identifier and click boxes of its mouse list, the service entries each
// routine makes and what it imports. Written from the gauges'
// documented behaviour, never read back from a module: a test that checks a
// module against this table fails when the module drifts from it.
#pragma once

#include <stdint.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace gaugetest {

using Entries = std::vector<uint32_t>;  // service table entry numbers

struct BitmapFacts {
    uint32_t id;            // resource number
    int32_t width, height;  // in pixels
};

struct BoxFacts {
    int32_t x, y, width, height;  // a child row of the mouse list, in background pixels
};

// The service entries each routine makes, in order, as the host sees them.
struct RoutineCalls {
    Entries query, install, initialize, update, generate, draw, kill;
    // What the elements' value callbacks add when the host's
    // element_list_update (27) runs them: after the update's own 27, before
    // whatever the routine does next. A stub element_list_update runs none.
    Entries update_callbacks;
};

struct ModuleFacts {
    const char* file;        // in the modules folder
    const char* gauge_name;  // the gauge header's name; with `name_has_notice`, only its start
    bool name_has_notice;    // the name goes on: one blank and a maker's notice
    uint32_t width_mm;       // the gauge header's width
    std::vector<BitmapFacts> bitmaps;  // the first is the background
    uint32_t help_id;                  // on the mouse list's parent row
    std::vector<BoxFacts> click_boxes; // in row order
    RoutineCalls routines;
    std::set<std::string> imports;  // exactly what it imports: "LIBRARY.DLL!function"
    std::vector<uint32_t> prepared_vars;  // identifiers install hands to initialize_var (38)

    const BitmapFacts& background() const { return bitmaps.front(); }
    // The name to hand the host's loader: the exact name, or empty (the
    // module's one gauge) where a notice follows the name.
    const char* load_name() const { return name_has_notice ? "" : gauge_name; }
    // For test names: the file name without its extension.
    std::string stem() const {
        const std::string name = file;
        return name.substr(0, name.find('.'));
    }
};

inline void PrintTo(const ModuleFacts& m, std::ostream* out) { *out << m.file; }

// A module imports only what its own code calls, and no C run time: nothing
// for most (they call only the panel services), USER32's wsprintfA for the
// LCD's text.
inline const std::set<std::string> kNoImports = {};
inline const std::set<std::string> kFormatsTextImports = {"USER32.DLL!wsprintfA"};

// Both magneto switches and the key: one box over the whole 42 x 44 switch;
// update looks up two variables after element_list_update.
inline const RoutineCalls kSwitchRoutines = {
    .query = {24}, .install = {25, 32, 33}, .initialize = {26}, .update = {27, 40, 40},
    .generate = {28}, .draw = {29}, .kill = {34, 31}, .update_callbacks = {}};
inline const std::vector<BitmapFacts> kSwitchBitmaps = {{4096, 42, 44}, {8192, 42, 44}, {8195, 42, 44}};

inline const std::vector<ModuleFacts> kModules = {
    {"ignition_starboard.gau", "ignition_starboard", false, 42, kSwitchBitmaps, 0, {{0, 0, 42, 44}},
     kSwitchRoutines, kNoImports, {}},
    {"ignition_port.gau", "ignition_port", false, 42, kSwitchBitmaps, 0, {{0, 0, 42, 44}},
     kSwitchRoutines, kNoImports, {}},
    // The same gauge name as the left magneto switch; the module tells them apart.
    {"mainpower_key.gau", "ignition_port", false, 42, kSwitchBitmaps, 0xAB4B, {{0, 0, 42, 44}},
     kSwitchRoutines, kNoImports, {}},
    // Displays and dials take no clicks: only the help identifier.
    {"airtemp_lcd.gau", "SDK.Temperature", false, 40,
     {{4096, 167, 139}, {5376, 146, 75}, {8192, 36, 34}, {8195, 36, 34}}, 0xA00E, {},
     {.query = {24}, .install = {25, 32, 33}, .initialize = {26}, .update = {27}, .generate = {28},
      .draw = {29}, .kill = {34, 31}, .update_callbacks = {}},
     kFormatsTextImports, {}},
    {"speed_dial.gau", "speed_dial.kmh", false, 57, {{4096, 284, 284}, {8192, 154, 19}}, 0xA409, {},
     // Kill releases the elements before the mouse list.
     {.query = {24}, .install = {25, 32, 33}, .initialize = {26}, .update = {27}, .generate = {28},
      .draw = {29}, .kill = {31, 34}, .update_callbacks = {}},
     kNoImports, {}},
    {"headtemp_dial.gau", "headtemp_dial", false, 57, {{4096, 302, 302}, {8192, 130, 21}}, 0xA032, {},
     {.query = {24}, .install = {25, 32, 33}, .initialize = {26}, .update = {27}, .generate = {28},
      .draw = {29}, .kill = {34, 31}, .update_callbacks = {}},
     kNoImports, {}},
    // One box two pixels short of the background on the right and bottom.
    {"window_hotspot.dll", "window_hotspot", false, 40, {{4096, 125, 112}}, 0, {{0, 0, 123, 110}},
     {.query = {24}, .install = {25, 32, 33}, .initialize = {26}, .update = {27}, .generate = {28},
      .draw = {29}, .kill = {34, 31}, .update_callbacks = {}},
     kNoImports, {}},
    // Four regions: bottom centre, left, right, top centre. Install prepares
    // the selector (307) between the element list and the mouse list; the
    // lever's callback looks it up on every update.
    {"tank_valve.gau", "tank_valve", true, 102,
     {{4096, 102, 68}, {8192, 102, 68}, {8195, 102, 68}, {8198, 102, 68}, {8201, 102, 68}}, 0,
     {{30, 48, 40, 20}, {0, 15, 20, 30}, {82, 15, 20, 30}, {30, 0, 40, 20}},
     {.query = {24}, .install = {25, 38, 32, 33}, .initialize = {26}, .update = {27}, .generate = {28},
      .draw = {29}, .kill = {34, 31}, .update_callbacks = {40}},
     kNoImports, {307}},
};

}  // namespace gaugetest
