// The live panel: a real window that runs a panel at 18 frames a second.
// Clicks reach the gauges' mouse lists (scaled with the gauges), the hand
// cursor shows over child regions and the status line gives the help
// identifier under the mouse; keys change the simulator values the gauges
// read, and the recent events are listed beside the panel.
//
// Keys (Shift: ten times the step):
//   A / Z  airspeed +5 / -5 knots          H / N  head temperature +20 / -20
//   T / G  outside air temperature +5 / -5 degrees Celsius
//   U      units of measure: 0 (Fahrenheit) or 1 (metric)
//   D      day / night          O  click-box overlay
//   S      save the window's contents (--snapshot file, else live.png)
//   Esc    close
#pragma once

#include <ostream>
#include <string>

#include "panel_layout.h"

namespace panelhost {

constexpr double kLiveFramesPerSecond = 18.0;

struct LiveOptions {
    std::string snapshot = "live.png";  // where S saves the window's contents
    double quit_after = 0;              // seconds; 0: run until closed
};

// Opens the window and runs until it is closed. Exit status 0, or 1 with the
// reason on err if no window can be opened, or 1 if a gauge failed while it
// ran (the panel goes on running; the error is listed and printed).
int run_live_window(Panel& panel, const LiveOptions& options, std::ostream& out, std::ostream& err);

}  // namespace panelhost
