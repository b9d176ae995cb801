// The live window's parts that its two files share: the rows of its keys'
// table and the window itself. live_window.cpp opens the window and runs
// its frames, drawing and module files; live_keys.cpp has the keys and what
// pressing them does.
#pragma once

#include <windows.h>

#include <deque>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dib_canvas.h"
#include "gauge_data.h"
#include "live_layout.h"
#include "live_memory.h"
#include "live_window.h"
#include "module_files.h"
#include "panel_layout.h"
#include "panel_session.h"

namespace panelhost::live {

// printf's pattern for one value.
std::string format(const char* pattern, double value);

class LiveWindow;

// One row of the keys' table: a key (and, for a nudge, the key that nudges
// the other way), its label and help as the side panel shows them, and what
// pressing it does.
struct LiveKey {
    WPARAM key, back;   // back: the same nudge the other way (0: none)
    std::string label;  // "A / Z"
    std::string help;   // "airspeed +5 / -5 kt"
    // Returns whether the window is to be drawn again.
    bool (LiveWindow::*press)(const LiveKey& row, double times);
    uint32_t variable = 0;  // a nudge's or toggle's variable, a nudge's step
    double step = 0.0;      // and the scale the step is in (the variable
    double scale = 1.0;     // times the scale)
};

class LiveWindow {
public:
    LiveWindow(Panel& panel, const LiveOptions& options, const std::vector<GaugeData>& data, std::ostream& out);
    ~LiveWindow() {
        if (font_) DeleteObject(font_);
        if (bold_) DeleteObject(bold_);
    }

    bool open(std::string& why);
    int run();

    // What the keys do (the keys' table names them).
    bool nudge(const LiveKey& row, double times);
    bool toggle(const LiveKey& row, double);
    bool toggle_night(const LiveKey&, double);
    bool toggle_overlay(const LiveKey&, double);
    bool cycle_failure(const LiveKey&, double);
    bool snapshot(const LiveKey&, double);
    bool reload_all(const LiveKey&, double);
    bool close(const LiveKey&, double);

private:
    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    void tick();
    void run_unpaced();
    void run_frame();
    void frames_drawn();
    void note(const std::string& line);
    void collect_events();
    void key(WPARAM vk);
    void draw();
    void text(int32_t x, int32_t y, const std::string& s, COLORREF colour, HFONT font = nullptr);
    bool save_snapshot();
    std::string under_mouse() const;
    std::string failed_text() const;
    std::string describe_window(size_t window) const;
    bool over_child() const;
    // Reloading module files that changed on disk.
    void watch_module_files();
    void check_module_files();
    void reload_module(size_t watched);
    std::vector<SideEntry> side_entries() const;
    bool finish_recording();

    Panel& panel_;
    LiveOptions options_;
    std::ostream& out_;
    // What the gauges' data adds: keys for their variables, lines that show them.
    std::vector<LiveKey> keys_;
    std::vector<std::vector<WatchPiece>> watches_;
    HWND hwnd_ = nullptr;
    // The back buffer: the window's whole client area, drawn each frame.
    std::unique_ptr<DibCanvas> back_;
    HDC mem_ = nullptr;          // back_'s
    uint32_t* bits_ = nullptr;   // back_'s
    HFONT font_ = nullptr, bold_ = nullptr;
    int32_t width_ = 0, height_ = 0;
    // The panel as shown (scaled to fit the screen, if it must be).
    LiveGeometry geometry_;
    std::unique_ptr<ScaledView> view_pixels_;

    PanelView view_;
    int32_t mouse_x_ = -1, mouse_y_ = -1;
    std::string pointer_region_;
    std::deque<std::string> recent_;
    size_t events_seen_ = 0;
    std::vector<bool> windows_open_;  // the layout's windows as last drawn
    bool failed_ = false;

    // Each module file of the layout, as it was when last loaded (or found
    // missing).
    struct WatchedFile {
        std::string path, module;
        bool present = false;
        FileIdentity identity;
    };
    std::vector<WatchedFile> watched_;
    SessionRecorder recorder_;

    LARGE_INTEGER frequency_{}, start_{}, next_{}, last_frame_{};
    uint64_t frames_ = 0;
    LiveMemoryReport memory_;
    bool closing_ = false;  // asked to close after its frames
    std::deque<LONGLONG> frame_times_;  // the last two seconds' frames
};

// Every key the window takes (Shift: ten times a nudge's step): the gauges'
// in their order, then the window's own. False with why for a key two rows
// claim.
bool live_keys(const std::vector<GaugeData>& data, std::vector<LiveKey>& out, std::string& why);
// The side panel's help: the keys', then what a click does where a gauge
// takes clicks.
std::vector<std::string> help_lines(const Panel& panel, const std::vector<LiveKey>& keys);

}  // namespace panelhost::live
