// Panel layouts: a small text file that places gauges on one panel, and the
// panel that runs them all against one simulator model.
//
//   # comment (to the end of the line, outside quotes)
//   panel 1000 600 colour 3C4650
//   gauge compass.gau "compass.magnetic" at 20 20
//
// Each line is of a kind in the reader's table of line kinds (in
// panel_layout.cpp; layout_line_forms() lists them): panel, gauge, label,
// fail and window lines.
//
// A window line declares a panel window, as the simulator's panel windows
// the gauges open and close by identifier; the gauge and label lines after
// it, up to the next window line or the end of the file, belong to it, so
// the main panel's lines come first. The window's box (title bar and frame
// included) lies wholly on the panel; its gauges and labels are placed from
// the top left corner of its inside (window_inside()) and must lie in it.
// A window starts closed unless `open` is given.
//
// A gauge name with blanks or dots is quoted ("compass.magnetic"); a quoted
// name ending in '*' picks the module's one gauge whose name starts with what
// precedes it ("compass *" for a gauge named "compass" and a maker's notice).
// A module file without a folder is looked for beside the layout, then in
// the modules folders. `width` scales the gauge from its root bitmap's width
// (its height and click boxes with it). Each module appears at most once: a
// loaded module holds one gauge's records.
#pragma once

#include <stdint.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gauge_instance.h"
#include "pixel_loops.h"  // NeedleLay: needles laid straight onto the picture
#include "record_check.h"
#include "render.h"
#include "sim_model.h"
#include "text_lines.h"  // tokenize_line, which reads a layout's lines

namespace panelhost {

struct LayoutGauge {
    int line = 0;
    int32_t window = -1;      // index in PanelLayout::windows; -1: the main panel
    std::string module;       // as written
    std::string module_path;  // found on disk
    // The module file as the layout's reading read and checked it: the
    // panel loads it from this, not reading the file again (a copy made to
    // load from, or a reload, is read afresh).
    std::shared_ptr<const ReadModule> read;
    std::string name;         // the module's gauge name it picks
    int32_t x = 0, y = 0;
    std::optional<int32_t> width;
};

struct LayoutLabel {
    int line = 0;
    int32_t window = -1;  // as LayoutGauge::window
    int32_t x = 0, y = 0;
    std::string text;
};

struct LayoutWindow {
    int line = 0;
    uint32_t id = 0;             // the identifier gauges toggle it by
    std::string title;
    int32_t x = 0, y = 0, w = 0, h = 0;  // the whole window on the panel
    uint32_t colour = 0x202830;  // its inside, 0x00RRGGBB
    bool open = false;           // open when the panel starts
};

// A window's frame width and title bar height, and the inside they leave:
// where its gauges and labels are placed from.
constexpr int32_t kWindowFrame = 2;
constexpr int32_t kWindowTitleBar = 20;
inline PixelRect window_inside(const LayoutWindow& w) {
    return {w.x + kWindowFrame, w.y + kWindowFrame + kWindowTitleBar, w.w - 2 * kWindowFrame,
            w.h - 2 * kWindowFrame - kWindowTitleBar};
}

struct PanelLayout {
    std::string file;
    int32_t width = 0, height = 0;  // 0: fit the gauges
    uint32_t colour = 0x3C4650;     // 0x00RRGGBB
    std::vector<LayoutGauge> gauges;
    std::vector<LayoutLabel> labels;
    std::vector<uint32_t> failed;  // failure keys (failures.h) failed when the panel opens
    std::vector<LayoutWindow> windows;  // in layout order: the last is on top
    // When set, each module file is loaded from a copy made in this folder,
    // so that the file itself can be rebuilt while its gauges run (a loaded
    // library's file cannot be replaced); reload() copies it afresh.
    std::string copies_folder;
};

// The kinds of layout line, one a row of the reader's table: the line's
// form ("label <x> <y> <text>") and what it builds.
struct LayoutLineForm {
    std::string form;
    std::string builds;
};
std::vector<LayoutLineForm> layout_line_forms();

// Reads and checks a layout: every line, every module file and gauge name.
// False with "file:line: what is wrong" on the first bad line. A module
// file its checks refuse is no bad line: the panel fails that gauge.
bool read_panel_layout(const std::string& path, const std::vector<std::string>& module_dirs,
                       PanelLayout& out, std::string& error);
// The same from text, with `file` naming it in messages and modules beside it.
bool parse_panel_layout(const std::string& text, const std::string& file,
                        const std::vector<std::string>& module_dirs, PanelLayout& out, std::string& error);

struct PanelGauge {
    LayoutGauge entry;
    std::unique_ptr<GaugeRenderer> renderer;  // before the gauge: it outlives the gauge's kill
    std::unique_ptr<GaugeInstance> gauge;     // null while the gauge is shown failed
    std::string failure;                      // why its module failed to load again
    double scale = 1.0;
    double numerals = 1.0;  // its dial face's numerals per unit of the needle's value (its gauge data's)
    PixelRect rect;  // where its surface lies on the panel
};

// What lies under a panel point: the topmost gauge there, the gauge pixel,
// and the mouse row under it (a child row only if one is hit).
// What reloading a module file did to one gauge of it.
struct ReloadOutcome {
    size_t gauge = 0;
    std::string error;         // empty: running again from the new file
    std::string unload_error;  // the old module's deinit or unloading failed
};

struct PanelHit {
    size_t gauge = 0;
    int32_t gx = 0, gy = 0;
    RowUnderPoint row;
};

struct PanelView {
    bool night = false;
    bool overlay = false;  // outline child click boxes and print help identifiers
};

class Panel {
public:
    // Loads and installs every gauge against one model. Null with
    // "file:line: module: defect" on the first gauge that fails.
    static std::unique_ptr<Panel> open(const PanelLayout& layout, std::string* error);
    // The same, but a gauge that fails to load or install stays in its
    // place shown failed, a box saying why, as after a failed reload; the
    // others run. `failures` gets "file:line: module: defect" for each.
    static std::unique_ptr<Panel> open_showing_failures(const PanelLayout& layout,
                                                        std::vector<std::string>& failures);

    // One panel frame: each gauge's update, generate and draw, in layout
    // order. Each gauge's log is emptied after its frame.
    HostResult frame();
    // A panel's gauges log no service calls (they cost more than the calls
    // themselves). On: every call is logged and frame() leaves the logs to
    // the caller to read and empty (`panel --log`).
    void set_service_log(bool on);
    bool service_log() const { return service_log_; }
    void set_night(bool night);
    // Every gauge killed, its module deinit run and its library unloaded, in
    // layout order; the failures of it, one a gauge. Nothing runs the
    // gauges afterwards.
    std::vector<std::string> unload();
    ~Panel();
    // Unloads every gauge of the module file and loads and installs them
    // again from the file as it is now, in their places; the model and the
    // other gauges are kept. A gauge that fails to load holds no module and
    // is drawn as a box saying why until the next reload. One outcome a
    // gauge of the file.
    std::vector<ReloadOutcome> reload(const std::string& module_path);
    bool night() const { return night_; }

    // The panel: its colour, the labels, a dial face under needle gauges,
    // the gauges in layout order, and the overlay if asked; then the open
    // windows over it, in layout order, each with its own gauges.
    void render(Surface& out, const PanelView& view) const;
    // The host's own art under the gauges (colour, labels, dial faces,
    // failure boxes), by day or by night.
    const Surface& art(bool night) const {
        ensure_art(night);
        return art_;
    }
    // The same picture, kept between calls and brought up to date only
    // where a gauge's surface changed since the last call (all of it when
    // the night changes): for a panel shown frame after frame.
    const Surface& picture(const PanelView& view);

    // Whether a window of the layout (by index) is open in the model now.
    bool window_open(size_t window) const;
    // The topmost open window whose box holds the point.
    std::optional<size_t> window_at(int32_t px, int32_t py) const;
    // A line for each window identifier the gauges toggled that the layout
    // does not declare, once each: the model keeps its state, nothing shows.
    std::vector<std::string> window_notices();

    // Only the gauges of the topmost open window under the point, or of the
    // main panel if none: the topmost with a child row under the point, else
    // the topmost whose box holds it (for its help identifier), else nothing.
    std::optional<PanelHit> hit(int32_t px, int32_t py) const;
    // A click on the panel reaches the child row under it, in gauge pixels.
    // False if no child row lies there.
    bool click(int32_t px, int32_t py, ClickOutcome* outcome = nullptr, size_t* gauge = nullptr);

    SimModel& model() { return model_; }
    const SimModel& model() const { return model_; }
    const PanelLayout& layout() const { return layout_; }
    const std::vector<PanelGauge>& gauges() const { return gauges_; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }

private:
    static std::unique_ptr<Panel> open_gauges(const PanelLayout& layout, std::string* first_failure,
                                              std::vector<std::string>* failures);
    void draw_windows(Surface& out, const PanelView& view) const;
    void recompose(const PanelGauge& changed);
    void place_needles_on_top();
    bool load_gauge(PanelGauge& g, std::string& why);
    // The file to load for a module file: itself, or its current copy.
    std::string load_path(const std::string& module_path, bool fresh);
    void remove_copies();
    void draw_failure(Surface& out, const PanelGauge& g, bool night) const;

    PanelLayout layout_;
    SimModel model_;
    std::vector<PanelGauge> gauges_;
    int32_t width_ = 0, height_ = 0;
    bool night_ = false;
    bool service_log_ = false;
    std::set<uint32_t> told_windows_;  // undeclared windows already said
    std::map<std::string, std::string> copies_;  // module file -> the copy loaded
    uint32_t copies_made_ = 0;
    // The host's own art (colour, labels, dial faces) changes only with the
    // night, so it is drawn once for each and reused every frame. True if
    // it was drawn now.
    bool ensure_art(bool night) const;
    mutable Surface art_;
    mutable bool art_night_ = false, art_ready_ = false;
    mutable uint32_t art_drawings_ = 0;
    Surface composed_, overlaid_;  // picture(): the main panel, and it with the overlay and windows
    uint32_t composed_on_ = 0;     // the art drawing composed_ lies on; 0: none
    // picture()'s: the needles laid straight onto it, and of them and the
    // gauges those that meet the gauge being put right.
    std::vector<NeedleLay> lays_, near_lays_;
    bool lays_gathered_ = false;  // lays_ made ready this picture()
    std::vector<const PanelGauge*> near_;
};

}  // namespace panelhost
