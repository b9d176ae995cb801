#include "live_window.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <memory>
#include <vector>

#include "dib_canvas.h"
#include "element_failure.h"
#include "failures.h"
#include "gauge_data.h"
#include "module_files.h"
#include "panel_session.h"
#include "png_file.h"
#include "sim_model.h"
#include "text.h"

namespace panelhost {

namespace {

constexpr int32_t kSideWidth = 330;
constexpr int32_t kStatusHeight = 24;
constexpr size_t kRecentLines = 16;
constexpr UINT_PTR kFrameTimer = 1;
constexpr const char kWindowClass[] = "PanelHostLive";

constexpr COLORREF kSideColour = RGB(30, 33, 38);
constexpr COLORREF kStatusColour = RGB(18, 20, 24);
constexpr COLORREF kTextColour = RGB(215, 220, 225);
constexpr COLORREF kHeadColour = RGB(232, 216, 160);
constexpr COLORREF kDimColour = RGB(150, 158, 166);
constexpr COLORREF kFailColour = RGB(240, 96, 80);

std::string format(const char* pattern, double value) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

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
    void run_frame();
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
    void draw_failures(int32_t x, int32_t& y);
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
    std::deque<LONGLONG> frame_times_;  // the last two seconds' frames
};

bool LiveWindow::open(std::string& why) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        why = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    width_ = panel_.width() + kSideWidth;
    height_ = std::max(panel_.height(), 560) + kStatusHeight;
    RECT r{0, 0, width_, height_};
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    AdjustWindowRect(&r, style, FALSE);
    std::string file = panel_.layout().file;
    file = file.substr(file.find_last_of("/\\") + 1);
    hwnd_ = CreateWindowExA(0, kWindowClass, ("panelhost live - " + file).c_str(), style, 0, 0, r.right - r.left,
                            r.bottom - r.top, nullptr, nullptr, instance, this);
    if (!hwnd_) {
        why = "cannot open a window (error " + std::to_string(GetLastError()) +
              "); is there a display (DISPLAY for Wine's X11 driver)?";
        return false;
    }
    back_ = std::make_unique<DibCanvas>(width_, height_);
    if (!back_->ok()) {
        why = "cannot make the window's drawing surface";
        return false;
    }
    mem_ = back_->dc();
    bits_ = back_->bits();
    font_ = CreateFontA(14, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        ANTIALIASED_QUALITY, DEFAULT_PITCH, "Tahoma");
    bold_ = CreateFontA(15, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                        ANTIALIASED_QUALITY, DEFAULT_PITCH, "Tahoma");
    SetBkMode(mem_, TRANSPARENT);

    watch_module_files();
    recorder_.begin(panel_, options_.layout_given.empty() ? panel_.layout().file : options_.layout_given,
                    options_.modules_given);
    QueryPerformanceFrequency(&frequency_);
    run_frame();
    draw();
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    // The clock starts once the window is up: the first drawing loads fonts.
    QueryPerformanceCounter(&start_);
    next_ = start_;
    SetTimer(hwnd_, kFrameTimer, 5, nullptr);
    out_ << "live: window " << width_ << " x " << height_ << ", panel " << panel_.width() << " x "
         << panel_.height() << " at (0, 0), " << kLiveFramesPerSecond << " frames a second" << std::endl;
    return true;
}

int LiveWindow::run() {
    MSG msg;
    while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    // From the clock's start to the last frame (closing a window can take Wine a while).
    const double seconds = double(last_frame_.QuadPart - start_.QuadPart) / frequency_.QuadPart;
    out_ << "live: closed after " << frames_ << " frames in " << format("%.1f s", seconds)
         << format(" (%.1f frames a second)", seconds > 0 ? frames_ / seconds : 0.0) << std::endl;
    if (!options_.record.empty() && !finish_recording()) failed_ = true;
    for (const PanelGauge& g : panel_.gauges())
        if (!g.gauge) {
            out_ << "live: " << g.entry.module << " is still shown failed: " << g.failure << std::endl;
            failed_ = true;
        }
    // The panel ran on past a failing gauge; the run still failed.
    if (failed_) out_ << "live: a gauge failed while the panel ran (the first error is above)" << std::endl;
    return failed_ ? 1 : 0;
}

LRESULT CALLBACK LiveWindow::procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<LiveWindow*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<LiveWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self && self->hwnd_ == hwnd) return self->handle(message, w, l);
    return DefWindowProcA(hwnd, message, w, l);
}

LRESULT LiveWindow::handle(UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_TIMER:
        if (w == kFrameTimer) tick();
        return 0;
    case WM_PAINT: {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd_, &ps);
        BitBlt(dc, 0, 0, width_, height_, mem_, 0, 0, SRCCOPY);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_MOUSEMOVE:
        mouse_x_ = short(LOWORD(l));
        mouse_y_ = short(HIWORD(l));
        return 0;
    case WM_SETCURSOR:
        if (LOWORD(l) == HTCLIENT) {
            // Sent before the move's WM_MOUSEMOVE: ask where the pointer is now.
            POINT p;
            if (GetCursorPos(&p) && ScreenToClient(hwnd_, &p)) mouse_x_ = p.x, mouse_y_ = p.y;
            const bool hand = over_child();
            SetCursor(LoadCursor(nullptr, hand ? IDC_HAND : IDC_ARROW));
            // The trace says when the pointer moves onto another region.
            const std::string where = under_mouse();
            const std::string region = where.substr(0, where.find(" at ("));
            if (region != pointer_region_) {
                pointer_region_ = region;
                out_ << "pointer: " << region << (hand ? ", hand cursor" : ", arrow cursor") << std::endl;
            }
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN: {
        const int32_t x = short(LOWORD(l)), y = short(HIWORD(l));
        mouse_x_ = x, mouse_y_ = y;
        ClickOutcome outcome;
        size_t gauge = 0;
        if (panel_.click(x, y, &outcome, &gauge)) {
            recorder_.click(x, y);
            const PanelGauge& g = panel_.gauges()[gauge];
            note("click (" + std::to_string(x) + ", " + std::to_string(y) + ") " + g.entry.module + " row " +
                 std::to_string(*outcome.row) + ", result " + std::to_string(outcome.result));
            if (!outcome.status) {
                failed_ = true;
                note("error: " + outcome.status.error);
            }
            collect_events();
        }
        return 0;
    }
    case WM_KEYDOWN:
        key(w);
        return 0;
    case WM_CLOSE:
        DestroyWindow(hwnd_);
        return 0;
    case WM_DESTROY:
        KillTimer(hwnd_, kFrameTimer);
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(hwnd_, message, w, l);
}

// Runs the frames that are due, so that the panel keeps 18 a second
// whatever the timer's granularity; after a stall it starts afresh.
void LiveWindow::tick() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    const LONGLONG period = LONGLONG(frequency_.QuadPart / kLiveFramesPerSecond);
    if (now.QuadPart - next_.QuadPart > 5 * period) next_ = now;
    bool ran = false;
    while (now.QuadPart >= next_.QuadPart) {
        run_frame();
        next_.QuadPart += period;
        ran = true;
    }
    if (options_.quit_after > 0 && double(now.QuadPart - start_.QuadPart) / frequency_.QuadPart >= options_.quit_after)
        PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    if (ran) {
        draw();
        InvalidateRect(hwnd_, nullptr, FALSE);
    }
}

void LiveWindow::run_frame() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    frame_times_.push_back(now.QuadPart);
    last_frame_ = now;
    while (!frame_times_.empty() && now.QuadPart - frame_times_.front() >= 2 * frequency_.QuadPart)
        frame_times_.pop_front();
    ++frames_;
    recorder_.frame();
    // Twice a second: a module file rebuilt since is loaded again.
    if (frames_ % 9 == 0) check_module_files();
    const HostResult r = panel_.frame();
    if (!r && !failed_) {
        failed_ = true;
        note("error: " + r.error);
    }
    collect_events();
}

void LiveWindow::note(const std::string& line) {
    out_ << line << std::endl;
    recent_.push_back(line);
    while (recent_.size() > kRecentLines) recent_.pop_front();
}

void LiveWindow::collect_events() {
    const auto& events = panel_.model().events();
    for (; events_seen_ < events.size(); ++events_seen_) {
        const SimModel::Event& e = events[events_seen_];
        const std::string name = event_name(e.id);
        note("event " + std::to_string(e.id) + (name.empty() ? "" : " (" + name + ")") +
             (e.applied ? ": " + e.effect : ": queued"));
    }
    for (const std::string& notice : panel_.window_notices()) note(notice);
    // Windows are drawn as the model has them; the trace says when one
    // opens or closes.
    std::vector<bool> now(panel_.layout().windows.size());
    for (size_t i = 0; i < now.size(); ++i) {
        now[i] = panel_.window_open(i);
        if (i < windows_open_.size() && now[i] != windows_open_[i])
            note(describe_window(i) + (now[i] ? " opened" : " closed"));
    }
    windows_open_ = now;
}

// The window's own keys, after the ones the gauges' data gives.
const LiveKey kWindowKeys[] = {
    {'D', 0, "D", "day / night", &LiveWindow::toggle_night},
    {'O', 0, "O", "click boxes", &LiveWindow::toggle_overlay},
    {'F', 0, "F", "next failure", &LiveWindow::cycle_failure},
    {'S', 0, "S", "save window", &LiveWindow::snapshot},
    {'R', 0, "R", "reload modules", &LiveWindow::reload_all},
    {VK_ESCAPE, 0, "Esc", "close", &LiveWindow::close},
};

// Every key the window takes (Shift: ten times a nudge's step): the gauges'
// in their order, then the window's own. False with why for a key two rows
// claim.
bool live_keys(const std::vector<GaugeData>& data, std::vector<LiveKey>& out, std::string& why) {
    std::string own;
    for (const LiveKey& w : kWindowKeys) own += char(w.key);
    std::vector<LiveKeyData> keys;
    if (!panel_keys(data, own, keys, why)) return false;
    out.clear();
    for (const LiveKeyData& k : keys)
        out.push_back({WPARAM(k.key), WPARAM(k.back), std::string(1, k.key) + (k.back ? std::string(" / ") + k.back : ""),
                       k.help, k.toggle ? &LiveWindow::toggle : &LiveWindow::nudge, k.variable, k.step, k.scale});
    out.insert(out.end(), std::begin(kWindowKeys), std::end(kWindowKeys));
    return true;
}

// The keys' help as the side panel shows it: a nudge's two keys on a line of
// their own, the other keys side by side as far as the panel is wide.
std::vector<std::string> key_help_lines(const std::vector<LiveKey>& keys) {
    constexpr size_t kLineWidth = 55;
    std::vector<std::string> lines;
    std::string shared;
    for (const LiveKey& k : keys) {
        const std::string item = k.label + "   " + k.help;
        if (k.back) {
            lines.push_back(item);
        } else if (shared.empty() || shared.size() + 6 + item.size() > kLineWidth) {
            if (!shared.empty()) lines.push_back(shared);
            shared = item;
        } else {
            shared += "      " + item;
        }
    }
    if (!shared.empty()) lines.push_back(shared);
    return lines;
}

bool LiveWindow::nudge(const LiveKey& row, double times) {
    SimModel& m = panel_.model();
    m.set_double(row.variable, m.get_double(row.variable) + row.step * times / row.scale);
    recorder_.variable(panel_, row.variable);
    note("key: " + variable_name(row.variable) + format(" %.1f", m.get_double(row.variable) * row.scale));
    return true;
}

bool LiveWindow::toggle(const LiveKey& row, double) {
    SimModel& m = panel_.model();
    m.set_double(row.variable, m.get_double(row.variable) == 0.0 ? 1.0 : 0.0);
    recorder_.variable(panel_, row.variable);
    note("key: " + variable_name(row.variable) + format(" %.0f", m.get_double(row.variable)));
    return true;
}

bool LiveWindow::toggle_night(const LiveKey&, double) {
    view_.night = !view_.night;
    panel_.set_night(view_.night);
    recorder_.night(view_.night);
    note(view_.night ? "night" : "day");
    return true;
}

bool LiveWindow::toggle_overlay(const LiveKey&, double) {
    view_.overlay = !view_.overlay;
    return true;
}

// The failures the panel's gauges declare, one at a time, then none again.
bool LiveWindow::cycle_failure(const LiveKey&, double) {
    std::vector<uint32_t> declared;
    for (const PanelGauge& g : panel_.gauges())
        if (g.gauge)
            for (const uint32_t key : declared_failure_keys(g.gauge->elements().states()))
            if (std::find(declared.begin(), declared.end(), key) == declared.end()) declared.push_back(key);
    std::sort(declared.begin(), declared.end());
    SimModel& m = panel_.model();
    // After the first key failed now (or from the start, with none failed).
    size_t next = 0;
    if (!m.failed_keys().empty()) {
        const auto at = std::find(declared.begin(), declared.end(), *m.failed_keys().begin());
        next = at == declared.end() ? declared.size() : size_t(at - declared.begin()) + 1;
    }
    for (const uint32_t key : std::vector<uint32_t>(m.failed_keys().begin(), m.failed_keys().end()))
        m.set_failed(key, false);
    if (next < declared.size()) m.set_failed(declared[next], true);
    recorder_.failures(panel_);
    note("key: " + failed_text());
    return true;
}

std::string LiveWindow::failed_text() const {
    const SimModel& m = panel_.model();
    if (m.failed_keys().empty()) return "failed: nothing";
    std::string text = "failed:";
    for (const uint32_t key : m.failed_keys()) text += " " + std::to_string(key) + " " + find_failure_key(key)->name;
    return text;
}

bool LiveWindow::snapshot(const LiveKey&, double) {
    save_snapshot();
    return false;
}

bool LiveWindow::close(const LiveKey&, double) {
    PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    return false;
}

void LiveWindow::key(WPARAM vk) {
    const double times = (GetKeyState(VK_SHIFT) & 0x8000) ? 10.0 : 1.0;
    for (const LiveKey& k : keys_) {
        if (vk != k.key && vk != k.back) continue;
        if ((this->*k.press)(k, vk == k.key ? times : -times)) {
            draw();
            InvalidateRect(hwnd_, nullptr, FALSE);
        }
        return;
    }
}

bool LiveWindow::over_child() const {
    const std::optional<PanelHit> h = panel_.hit(mouse_x_, mouse_y_);
    return h && h->row.row && h->row.cursor == kCursorHand;
}

std::string LiveWindow::describe_window(size_t window) const {
    const LayoutWindow& w = panel_.layout().windows[window];
    return "window " + std::to_string(w.id) + " \"" + w.title + "\"";
}

std::string LiveWindow::under_mouse() const {
    const std::optional<PanelHit> h = panel_.hit(mouse_x_, mouse_y_);
    const std::optional<size_t> window = panel_.window_at(mouse_x_, mouse_y_);
    if (!h) return window ? "help -   " + describe_window(*window) : "help -";
    const PanelGauge& g = panel_.gauges()[h->gauge];
    std::string s = "help " + (h->row.help_id ? hex(h->row.help_id) : std::string("0 (none)")) + "   " +
                    g.entry.module + " \"" + g.entry.name.substr(0, 24) + (g.entry.name.size() > 24 ? "...\"" : "\"");
    if (window) s += " in window " + std::to_string(panel_.layout().windows[*window].id);
    if (h->row.row) s += ", click row " + std::to_string(*h->row.row);
    s += " at (" + std::to_string(h->gx) + ", " + std::to_string(h->gy) + ")";
    return s;
}

void LiveWindow::text(int32_t x, int32_t y, const std::string& s, COLORREF colour, HFONT font) {
    SelectObject(mem_, font ? font : font_);
    SetTextColor(mem_, colour);
    TextOutA(mem_, x, y, s.c_str(), int(s.size()));
}

void LiveWindow::draw() {
    const Surface& picture = panel_.picture(view_);
    HBRUSH side = CreateSolidBrush(kSideColour), status = CreateSolidBrush(kStatusColour);
    RECT all{0, 0, width_, height_ - kStatusHeight};
    FillRect(mem_, &all, side);
    GdiFlush();
    const int32_t across = std::min(picture.width, width_);
    for (int32_t y = 0; y < picture.height && y < height_; ++y) {
        const uint32_t* from = picture.pixels.data() + size_t(y) * picture.width;
        uint32_t* to = bits_ + size_t(y) * width_;
        for (int32_t x = 0; x < across; ++x) to[x] = from[x] & 0xFFFFFF;
    }

    const SimModel& m = panel_.model();
    int32_t x = panel_.width() + 14, y = 10;
    auto line = [&](const std::string& s, COLORREF c = kTextColour, HFONT f = nullptr) {
        text(x, y, s, c, f);
        y += f == bold_ ? 20 : 17;
    };
    line("Simulator", kHeadColour, bold_);
    for (const std::vector<WatchPiece>& w : watches_) line(watch_text(w, m));
    const std::vector<LayoutWindow>& windows = panel_.layout().windows;
    for (size_t i = 0; i < windows.size(); ++i)
        line("window " + std::to_string(windows[i].id) + (panel_.window_open(i) ? " open: " : " closed: ") +
             windows[i].title.substr(0, 32));
    for (const uint32_t id : m.toggled_windows())
        if (std::none_of(windows.begin(), windows.end(), [id](const LayoutWindow& w) { return w.id == id; }))
            line("panel window " + std::to_string(id) + (m.window_open(id) ? " open" : " closed") + " (not in the layout)");
    line(std::string(view_.night ? "night" : "day") + (view_.overlay ? ", click boxes shown" : ""));
    line(failed_text(), m.failed_keys().empty() ? kTextColour : kFailColour);
    draw_failures(x, y);
    y += 8;
    line("Keys (Shift: ten times)", kHeadColour, bold_);
    for (const std::string& help : key_help_lines(keys_)) line(help, kDimColour);
    line("click a gauge's click boxes (O outlines them)", kDimColour);
    y += 8;
    line("Recent events", kHeadColour, bold_);
    for (auto it = recent_.rbegin(); it != recent_.rend(); ++it) {
        std::string s = *it;
        if (s.size() > 52) s = s.substr(0, 50) + "...";
        line(s);
    }

    RECT bar{0, height_ - kStatusHeight, width_, height_};
    FillRect(mem_, &bar, status);
    // Frames run in the last two seconds, halved.
    const double fps = frame_times_.size() / 2.0;
    text(8, height_ - kStatusHeight + 5, under_mouse(), kTextColour);
    text(width_ - 210, height_ - kStatusHeight + 5,
         format("%.1f frames/s", fps) + "   frame " + std::to_string(frames_), kDimColour);
    DeleteObject(side);
    DeleteObject(status);
    GdiFlush();
}

void LiveWindow::watch_module_files() {
    for (const PanelGauge& g : panel_.gauges()) {
        bool seen = false;
        for (const WatchedFile& w : watched_) seen = seen || w.path == g.entry.module_path;
        if (seen) continue;
        WatchedFile w{g.entry.module_path, g.entry.module};
        std::string why;
        w.present = file_version(w.path, w.identity, why);
        watched_.push_back(w);
    }
}

// A file that is another file now (a build writes aside and moves it over),
// or the same one written since, or gone or back, is loaded again.
void LiveWindow::check_module_files() {
    for (size_t k = 0; k < watched_.size(); ++k) {
        FileIdentity now;
        std::string why;
        const bool present = file_version(watched_[k].path, now, why);
        if (present == watched_[k].present && (!present || now.same_version(watched_[k].identity))) continue;
        reload_module(k);
    }
}

void LiveWindow::reload_module(size_t watched) {
    WatchedFile& w = watched_[watched];
    std::string why;
    w.present = file_version(w.path, w.identity, why);
    recorder_.reload(w.module);
    for (const ReloadOutcome& o : panel_.reload(w.path)) {
        const PanelGauge& g = panel_.gauges()[o.gauge];
        if (!o.unload_error.empty()) note("error: unloading " + w.module + ": " + o.unload_error);
        note(o.error.empty() ? "reload: " + w.module + " \"" + g.entry.name + "\" running again"
                             : "reload: " + w.module + " failed: " + o.error);
    }
    draw();
    InvalidateRect(hwnd_, nullptr, FALSE);
}

bool LiveWindow::reload_all(const LiveKey&, double) {
    for (size_t k = 0; k < watched_.size(); ++k) reload_module(k);
    return true;
}

// The side panel's list of gauges shown failed, and why, in lines as wide
// as the panel.
void LiveWindow::draw_failures(int32_t x, int32_t& y) {
    constexpr size_t kWidth = 52;
    for (const PanelGauge& g : panel_.gauges()) {
        if (g.gauge) continue;
        y += 4;
        text(x, y, "FAILED " + g.entry.module, RGB(240, 90, 90), bold_);
        y += 20;
        for (size_t at = 0; at < g.failure.size() && at < 4 * kWidth; at += kWidth) {
            text(x, y, g.failure.substr(at, kWidth), RGB(240, 170, 170));
            y += 17;
        }
    }
}

bool LiveWindow::finish_recording() {
    std::string why;
    if (!recorder_.finish(panel_, options_.record, why)) {
        out_ << "live: error: the session was not recorded: " << why << std::endl;
        return false;
    }
    out_ << "live: the session is recorded in " << options_.record << " (" << recorder_.steps() << " lines)" << std::endl;
    return true;
}

// The window's own contents, as they are on the screen, read back from the
// window's device context.
bool LiveWindow::save_snapshot() {
    RECT client;
    GetClientRect(hwnd_, &client);
    const int32_t w = client.right, h = client.bottom;
    UpdateWindow(hwnd_);  // what was drawn since the last paint, on the screen first
    HDC window = GetDC(hwnd_);
    bool ok = false;
    std::string why = "cannot read the window's contents";
    {
        DibCanvas canvas(w, h, window);
        ok = w > 0 && h > 0 && canvas.ok() && BitBlt(canvas.dc(), 0, 0, w, h, window, 0, 0, SRCCOPY) != 0;
        GdiFlush();
        if (ok) {
            Surface shot;
            shot.resize(w, h);
            for (size_t i = 0; i < shot.pixels.size(); ++i) shot.pixels[i] = opaque(canvas.bits()[i]);
            // Written aside and moved in place, so that a reader never sees half a file.
            ok = write_aside_then_move(
                options_.snapshot,
                [&](const std::string& aside, std::string& error) { return write_png(aside, shot, &error); }, why);
        }
    }
    ReleaseDC(hwnd_, window);
    note(ok ? "snapshot: " + options_.snapshot : "snapshot failed: " + why);
    return ok;
}

}  // namespace

LiveWindow::LiveWindow(Panel& panel, const LiveOptions& options, const std::vector<GaugeData>& data,
                       std::ostream& out)
    : panel_(panel), options_(options), out_(out), watches_(panel_watches(data)) {
    std::string why;
    live_keys(data, keys_, why);  // run_live_window has checked them
}

std::vector<std::string> live_key_names(const std::vector<GaugeData>& data) {
    std::vector<std::string> names;
    std::vector<LiveKey> keys;
    std::string why;
    live_keys(data, keys, why);
    for (const LiveKey& k : keys) {
        const std::string label = k.label;
        for (size_t at = 0; at != std::string::npos;) {
            const size_t slash = label.find(" / ", at);
            names.push_back(label.substr(at, slash == std::string::npos ? slash : slash - at));
            at = slash == std::string::npos ? slash : slash + 3;
        }
    }
    return names;
}

int run_live_window(Panel& panel, const LiveOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<std::string> modules;
    for (const LayoutGauge& g : panel.layout().gauges) modules.push_back(g.module_path);
    std::vector<GaugeData> data;
    std::vector<LiveKey> keys;
    std::string why;
    if (!gauge_data_of_modules(modules, data, why) || !live_keys(data, keys, why)) {
        err << "error: live: " << why << "\n";
        return 1;
    }
    LiveWindow window(panel, options, data, out);
    if (!window.open(why)) {
        err << "error: live: " << why << "\n";
        return 1;
    }
    return window.run();
}

}  // namespace panelhost
