// The live panel: a real window that runs a panel at 18 frames a second,
// fitting the screen's work area (the panel shown smaller where it must be:
// live_layout.h). Clicks reach the gauges' mouse lists (scaled with the
// gauges, in the panel's own pixels), the hand
// cursor shows over child regions and the status line gives the help
// identifier under the mouse; keys change the simulator values the gauges
// read, and the recent events are listed beside the panel.
//
// The keys for the gauges' variables and the side panel's lines that show
// them come from the gauge data beside the layout's modules (gauge_data.h):
// a panel shows the keys and lines of the gauges it places. The window's
// own keys are the rows of a table in live_window.cpp; the side panel lists
// every key with its help. Shift gives ten times a nudge's step. S saves the window's contents (--snapshot file, else live.png).
//
// The layout's module files are watched: one that changes on disk (or every
// one, on R) is unloaded and loaded again in its place, the simulator model
// and the other gauges running on; one that now fails is drawn failed, with
// the reason, until its file changes again.
#pragma once

#include <stdint.h>

#include <ostream>
#include <string>
#include <vector>

#include "gauge_data.h"
#include "panel_layout.h"

namespace panelhost {

constexpr double kLiveFramesPerSecond = 18.0;

struct LiveOptions {
    std::string snapshot = "live.png";  // where S saves the window's contents
    double quit_after = 0;              // seconds; 0: run until closed
    uint64_t frames = 0;                // closes after these frames; 0: run until closed
    // Frames back to back rather than 18 a second: the same frame, drawing
    // and messages, as fast as they go (to measure the window over many).
    bool unpaced = false;
    // A file to write the session to as a panel script (panel_session.h),
    // with the layout and modules folder as the command was given them.
    std::string record, layout_given, modules_given;
};

// The names of the keys the window takes, in the keys' table's order: those
// the gauges' data gives their variables ("A", "Z", ...), then the window's
// own ("D", ..., "Esc").
std::vector<std::string> live_key_names(const std::vector<GaugeData>& data);

// The side panel's help lines for a panel: its keys' (from the gauge data
// of its modules), and how to click where a gauge of it takes clicks.
std::vector<std::string> live_help_lines(const Panel& panel, const std::vector<GaugeData>& data);

// Opens the window and runs until it is closed. Exit status 0, or 1 with the
// reason on err if no window can be opened, or 1 if a gauge failed while it
// ran (the panel goes on running; the error is listed and printed).
int run_live_window(Panel& panel, const LiveOptions& options, std::ostream& out, std::ostream& err);

}  // namespace panelhost
