/*
 * Opens and runs the window that shows a running panel. Windows messages reach handle through
 * procedure; frames come from a timer or back to back, and draw composes the panel, side panel and
 * status bar in a memory bitmap that WM_PAINT only copies. What happens is told through note,
 * which feeds both the trace and the side panel's recent events. Errors are remembered in failed_,
 * which run turns into the exit code. open must have succeeded before run is called, as it makes
 * the bitmap, the fonts and the clock that the rest uses.
 */
#include "live_window.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "live_window_class.h"
#include "png_file.h"
#include "sim_model.h"
#include "text.h"

namespace panelhost {

namespace {

constexpr size_t kRecentLines = 16;
constexpr UINT_PTR kFrameTimer = 1;
constexpr const char kWindowClass[] = "PanelHostLive";

constexpr COLORREF kSideColour = RGB(30, 33, 38);
constexpr COLORREF kStatusColour = RGB(18, 20, 24);
constexpr COLORREF kTextColour = RGB(215, 220, 225);
constexpr COLORREF kHeadColour = RGB(232, 216, 160);
constexpr COLORREF kDimColour = RGB(150, 158, 166);
constexpr COLORREF kFailColour = RGB(240, 96, 80);

}  // namespace

namespace live {

// The pattern must take exactly one double. Longer results are cut at 95 characters.
std::string format(const char* pattern, double value) {
    char text[96];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// The order matters: the geometry sizes the window and bitmap, the recorder begins before the
// first frame so that it gets that one too, and the first frame is drawn before the window is
// shown, so that its first paint has a picture to copy.
bool LiveWindow::open(std::string& why) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = instance;
    wc.hCursor = LoadCursor(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    // A class still registered from an earlier window of this process will do as well.
    if (!RegisterClassA(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        why = "cannot register the window class (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    // The window fits the screen's work area, frame and all: the panel is
    // shown smaller where it and the side panel would not.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    // The 1280 x 800 stands if the system call for the work area fails.
    RECT work{0, 0, 1280, 800}, frame{0, 0, 0, 0};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    // Adjusting an empty rectangle leaves just the frame: left and top go negative, right and
    // bottom positive, so the differences are the pixels the borders and caption take from the
    // work area.
    AdjustWindowRect(&frame, style, FALSE);
    geometry_ = fit_live_window(panel_.width(), panel_.height(), (work.right - work.left) - (frame.right - frame.left),
                                (work.bottom - work.top) - (frame.bottom - frame.top));
    view_pixels_ = std::make_unique<ScaledView>(geometry_);
    width_ = geometry_.width;
    height_ = geometry_.height;
    RECT r{0, 0, width_, height_};
    AdjustWindowRect(&r, style, FALSE);
    std::string file = panel_.layout().file;
    // Without a folder in the name find_last_of gives npos, and npos + 1 is 0, so the whole name
    // is kept.
    file = file.substr(file.find_last_of("/\\") + 1);
    // The last argument hands this object to procedure, which picks it up in WM_NCCREATE.
    hwnd_ = CreateWindowExA(0, kWindowClass, ("panelhost live - " + file).c_str(), style, work.left, work.top,
                            r.right - r.left, r.bottom - r.top, nullptr, nullptr, instance, this);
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
    // Both are borrowed from back_, which must live as long as anything is drawn or painted.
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
    // Must come before run_frame: with a frequency of 0 the frame times would be dropped as soon
    // as they are stored.
    QueryPerformanceFrequency(&frequency_);
    run_frame();
    draw();
    ShowWindow(hwnd_, SW_SHOW);
    UpdateWindow(hwnd_);
    // The clock starts once the window is up: the first drawing loads fonts.
    QueryPerformanceCounter(&start_);
    next_ = start_;
    // The 5 ms only sets how often tick looks at the clock; the pace comes from next_.
    if (!options_.unpaced) SetTimer(hwnd_, kFrameTimer, 5, nullptr);
    out_ << "live: window " << width_ << " x " << height_ << ", panel " << panel_.width() << " x "
         << panel_.height() << " at (0, 0)";
    if (geometry_.scaled())
        out_ << " shown " << geometry_.view_w << " x " << geometry_.view_h << " to fit the screen's work area";
    if (options_.unpaced)
        out_ << ", frames unpaced";
    else
        out_ << ", " << kLiveFramesPerSecond << " frames a second";
    if (options_.frames) out_ << ", closing after " << options_.frames << " frames";
    out_ << std::endl;
    return true;
}

int LiveWindow::run() {
    MSG msg;
    // The paced loop ends on WM_QUIT, for which GetMessageA returns 0, and also on its error value
    // -1.
    if (options_.unpaced)
        run_unpaced();
    else
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    // From the clock's start to the last frame (closing a window can take Wine a while).
    const double seconds = double(last_frame_.QuadPart - start_.QuadPart) / frequency_.QuadPart;
    out_ << "live: closed after " << frames_ << " frames in " << format("%.1f s", seconds)
         << format(" (%.1f frames a second)", seconds > 0 ? frames_ / seconds : 0.0) << std::endl;
    if (!options_.record.empty() && !finish_recording()) failed_ = true;
    // A failed reload only notes its error, so gauges left without a running instance at the end
    // are counted here.
    for (const PanelGauge& g : panel_.gauges())
        if (!g.gauge) {
            out_ << "live: " << g.entry.module << " is still shown failed: " << g.failure << std::endl;
            failed_ = true;
        }
    // The panel ran on past a failing gauge; the run still failed.
    if (failed_) out_ << "live: a gauge failed while the panel ran (the first error is above)" << std::endl;
    return failed_ ? 1 : 0;
}

// The object travels in the window's user data, since Windows calls a static function that knows
// only the handle.
LRESULT CALLBACK LiveWindow::procedure(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
    if (message == WM_NCCREATE) {
        auto* self = static_cast<LiveWindow*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<LiveWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    // hwnd_ is set when CreateWindowExA returns. Messages sent during creation therefore get the
    // default handling, before the bitmap and fonts that handle relies on exist.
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
        // Nothing is composed here: a change shows only after draw has run and the window was
        // invalidated.
        BitBlt(dc, 0, 0, width_, height_, mem_, 0, 0, SRCCOPY);
        EndPaint(hwnd_, &ps);
        return 0;
    }
    case WM_MOUSEMOVE:
        // The coordinates are signed 16-bit values. Without the cast a pointer one pixel left of
        // the window would read 65535 instead of -1.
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
            // The position is cut off before comparing; otherwise each pixel of movement would
            // count as a new region and write a line.
            const std::string region = where.substr(0, where.find(" at ("));
            if (region != pointer_region_) {
                pointer_region_ = region;
                out_ << "pointer: " << region << (hand ? ", hand cursor" : ", arrow cursor") << std::endl;
            }
            // TRUE ends the handling; the default procedure would set the class's arrow again over
            // the hand.
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN: {
        mouse_x_ = short(LOWORD(l)), mouse_y_ = short(HIWORD(l));
        // In the panel's pixels, as the gauges and a recorded session see it.
        const int32_t x = geometry_.panel_x(mouse_x_), y = geometry_.panel_y(mouse_y_);
        ClickOutcome outcome;
        size_t gauge = 0;
        if (panel_.click(x, y, &outcome, &gauge)) {
            // Only clicks that a gauge's row took are recorded, in panel pixels, so that the
            // recording does not depend on the scale of this screen.
            recorder_.click(x, y);
            const PanelGauge& g = panel_.gauges()[gauge];
            note("click (" + std::to_string(x) + ", " + std::to_string(y) + ") " + g.entry.module + " row " +
                 std::to_string(*outcome.row) + ", result " + std::to_string(outcome.result));
            if (!outcome.status) {
                failed_ = true;
                note("error: " + outcome.status.error);
            }
            // Collected now rather than at the next frame, so the click's events follow its note
            // directly.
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
        // The quit message ends whichever loop run is in; the closing lines and the recording come
        // after that.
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
    // Whole counter ticks: at 10 MHz and 18 frames a second, 555555.
    const LONGLONG period = LONGLONG(frequency_.QuadPart / kLiveFramesPerSecond);
    // Up to five periods late, the missed frames are made up: three periods behind runs four
    // frames in this call. Beyond that the backlog is dropped and a single frame runs.
    if (now.QuadPart - next_.QuadPart > 5 * period) next_ = now;
    bool ran = false;
    while (now.QuadPart >= next_.QuadPart) {
        run_frame();
        next_.QuadPart += period;
        ran = true;
    }
    if (ran) {
        // Drawn once however many frames were made up, so catching up costs no extra drawing. The
        // frame limit can thus be passed by a few frames before frames_drawn sees it.
        draw();
        InvalidateRect(hwnd_, nullptr, FALSE);
        frames_drawn();
    }
}

// Frames back to back, each as a paced one runs: the messages waiting, the
// frame, its drawing and its painting on the screen.
void LiveWindow::run_unpaced() {
    for (;;) {
        MSG msg;
        // Emptied before each frame, so that a posted WM_CLOSE takes effect before another frame
        // runs.
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // PeekMessageA hands over WM_QUIT like any other message, so the loop has to look for
            // it itself.
            if (msg.message == WM_QUIT) return;
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
        run_frame();
        draw();
        InvalidateRect(hwnd_, nullptr, FALSE);
        // Has WM_PAINT handled at once instead of leaving it to wait in the queue.
        UpdateWindow(hwnd_);
        frames_drawn();
    }
}

// After a frame's drawing: the memory report's figures when they are due,
// and the window closed once it has run the frames or the time it was to.
void LiveWindow::frames_drawn() {
    memory_.after(frames_, out_);
    const double seconds = double(last_frame_.QuadPart - start_.QuadPart) / frequency_.QuadPart;
    // A limit of 0 means none; with both given, the one reached first closes the window.
    const bool done = (options_.frames && frames_ >= options_.frames) ||
                      (options_.quit_after > 0 && seconds >= options_.quit_after);
    if (done && !closing_) {
        // Frames can still run before the posted message is handled; the flag keeps them from
        // posting it again.
        closing_ = true;
        PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    }
}

void LiveWindow::run_frame() {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    frame_times_.push_back(now.QuadPart);
    last_frame_ = now;
    // Keeps the times of the last two seconds only, from which draw works out the frame rate.
    while (!frame_times_.empty() && now.QuadPart - frame_times_.front() >= 2 * frequency_.QuadPart)
        frame_times_.pop_front();
    ++frames_;
    recorder_.frame();
    // Twice a second: a module file rebuilt since is loaded again.
    if (frames_ % 9 == 0) check_module_files();
    const HostResult r = panel_.frame();
    // A panel that keeps failing would otherwise write the same error at every frame. The flag is
    // not reset, so the exit code stays 1 even if later frames succeed.
    if (!r && !failed_) {
        failed_ = true;
        note("error: " + r.error);
    }
    collect_events();
}

// The trace keeps everything, flushed line by line; the side panel's list drops its oldest line
// beyond kRecentLines.
void LiveWindow::note(const std::string& line) {
    out_ << line << std::endl;
    recent_.push_back(line);
    while (recent_.size() > kRecentLines) recent_.pop_front();
}

void LiveWindow::collect_events() {
    const auto& events = panel_.model().events();
    // events_seen_ carries over between calls, so an event is told once. This relies on the model
    // adding to its list at the end and not shortening it.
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
        // At the first call there is no earlier state to compare with, so the windows open at the
        // start are not reported as opening.
        if (i < windows_open_.size() && now[i] != windows_open_[i])
            note(describe_window(i) + (now[i] ? " opened" : " closed"));
    }
    windows_open_ = now;
}


// The hand shows only over a click row that asks for it. Outside the shown panel the mapped
// position lies off the panel, so there is nothing to hit.
bool LiveWindow::over_child() const {
    const std::optional<PanelHit> h = panel_.hit(geometry_.panel_x(mouse_x_), geometry_.panel_y(mouse_y_));
    return h && h->row.row && h->row.cursor == kCursorHand;
}

std::string LiveWindow::describe_window(size_t window) const {
    const LayoutWindow& w = panel_.layout().windows[window];
    return "window " + std::to_string(w.id) + " \"" + w.title + "\"";
}

std::string LiveWindow::under_mouse() const {
    const int32_t px = geometry_.panel_x(mouse_x_), py = geometry_.panel_y(mouse_y_);
    const std::optional<PanelHit> h = panel_.hit(px, py);
    const std::optional<size_t> window = panel_.window_at(px, py);
    if (!h) return window ? "help -   " + describe_window(*window) : "help -";
    const PanelGauge& g = panel_.gauges()[h->gauge];
    // Long gauge names are cut at 24 characters, which keeps the rest of the line in view on the
    // status bar.
    std::string s = "help " + (h->row.help_id ? hex(h->row.help_id) : std::string("0 (none)")) + "   " +
                    g.entry.module + " \"" + g.entry.name.substr(0, 24) + (g.entry.name.size() > 24 ? "...\"" : "\"");
    if (window) s += " in window " + std::to_string(panel_.layout().windows[*window].id);
    if (h->row.row) s += ", click row " + std::to_string(*h->row.row);
    // WM_SETCURSOR looks for this exact " at (" to cut the position off, so the two must change
    // together.
    s += " at (" + std::to_string(h->gx) + ", " + std::to_string(h->gy) + ")";
    return s;
}

// Without a font given, the regular one is used. The font is selected on each call because
// measuring leaves either one in the device context.
void LiveWindow::text(int32_t x, int32_t y, const std::string& s, COLORREF colour, HFONT font) {
    SelectObject(mem_, font ? font : font_);
    SetTextColor(mem_, colour);
    TextOutA(mem_, x, y, s.c_str(), int(s.size()));
}

// The side panel's entries, before they are wrapped to its width.
std::vector<SideEntry> LiveWindow::side_entries() const {
    // The order decides what is lost on a low window: the layout stops at the first entry without
    // room, so the keys and events go before the simulator's state does.
    const SimModel& m = panel_.model();
    std::vector<SideEntry> e;
    e.push_back({"Simulator", SideStyle::head});
    for (const std::vector<WatchPiece>& w : watches_) e.push_back({watch_text(w, m)});
    const std::vector<LayoutWindow>& windows = panel_.layout().windows;
    for (size_t i = 0; i < windows.size(); ++i)
        e.push_back({"window " + std::to_string(windows[i].id) + (panel_.window_open(i) ? " open: " : " closed: ") +
                     windows[i].title});
    // The model can hold windows toggled by an event that the layout does not describe; they are
    // listed by number, as they have no title here.
    for (const uint32_t id : m.toggled_windows())
        if (std::none_of(windows.begin(), windows.end(), [id](const LayoutWindow& w) { return w.id == id; }))
            e.push_back({"panel window " + std::to_string(id) + (m.window_open(id) ? " open" : " closed") +
                         " (not in the layout)"});
    e.push_back({std::string(view_.night ? "night" : "day") + (view_.overlay ? ", click boxes shown" : "")});
    e.push_back({failed_text(), m.failed_keys().empty() ? SideStyle::text : SideStyle::alarm});
    // The gauges shown failed, and why.
    for (const PanelGauge& g : panel_.gauges())
        if (!g.gauge) {
            e.push_back({"FAILED " + g.entry.module, SideStyle::failed_head, 4});
            e.push_back({g.failure, SideStyle::failed_text});
        }
    e.push_back({"Keys (Shift: ten times)", SideStyle::head, 8});
    // Worked out at each drawing, so the line about click boxes comes and goes with the gauges
    // that run.
    for (const std::string& help : help_lines(panel_, keys_)) e.push_back({help, SideStyle::dim});
    e.push_back({"Recent events", SideStyle::head, 8});
    return e;
}

void LiveWindow::draw() {
    const Surface& picture = panel_.picture(view_);
    HBRUSH side = CreateSolidBrush(kSideColour), status = CreateSolidBrush(kStatusColour);
    RECT all{0, 0, width_, geometry_.status_y()};
    FillRect(mem_, &all, side);
    // GDI may hold the fill back. It has to be in the bitmap before the panel's pixels are written
    // there directly, or it could land on top of them.
    GdiFlush();
    view_pixels_->draw(picture, bits_, width_);

    constexpr int32_t kMargin = 14;
    // Measures with the same two fonts that text draws with, so that a line wrapped to the width
    // also fits it when drawn.
    const TextWidth measure = [this](const std::string& s, bool bold) {
        SelectObject(mem_, bold ? bold_ : font_);
        SIZE size{};
        GetTextExtentPoint32A(mem_, s.c_str(), int(s.size()), &size);
        return int32_t(size.cx);
    };
    // recent_ has its newest line at the end, while the layout takes the newest first.
    const std::vector<std::string> recent(recent_.rbegin(), recent_.rend());
    const int32_t x = geometry_.side_x() + kMargin;
    // The text gets 330 - 2 * 14 = 302 pixels.
    for (const SideLine& line : lay_out_side_panel(side_entries(), recent, kLiveSideWidth - 2 * kMargin, 10,
                                                   geometry_.status_y() - 4, measure)) {
        // Indexed by SideStyle, so the colours must stay in the order of its values: a new style
        // needs its colour at the same place.
        static const COLORREF colours[] = {kHeadColour, kTextColour, kDimColour, kFailColour, RGB(240, 90, 90),
                                           RGB(240, 170, 170)};
        const bool bold = line.style == SideStyle::head || line.style == SideStyle::failed_head;
        text(x, line.y, line.text, colours[size_t(line.style)], bold ? bold_ : nullptr);
    }

    RECT bar{0, geometry_.status_y(), width_, height_};
    FillRect(mem_, &bar, status);
    // Frames run in the last two seconds, halved.
    const double fps = frame_times_.size() / 2.0;
    text(8, geometry_.status_y() + 5, under_mouse(), kTextColour);
    text(width_ - 210, geometry_.status_y() + 5, format("%.1f frames/s", fps) + "   frame " + std::to_string(frames_),
         kDimColour);
    DeleteObject(side);
    DeleteObject(status);
    GdiFlush();
}

void LiveWindow::watch_module_files() {
    for (const PanelGauge& g : panel_.gauges()) {
        bool seen = false;
        // Several gauges can come from one module file; it is watched once, so that a change
        // reloads it once.
        for (const WatchedFile& w : watched_) seen = seen || w.path == g.entry.module_path;
        if (seen) continue;
        WatchedFile w{g.entry.module_path, g.entry.module};
        std::string why;
        // A file that is missing now is watched too, and its turning up later counts as a change.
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
        // Left alone when it is missing as before, or present as before in the same version; any
        // other combination reloads it.
        if (present == watched_[k].present && (!present || now.same_version(watched_[k].identity))) continue;
        reload_module(k);
    }
}

void LiveWindow::reload_module(size_t watched) {
    WatchedFile& w = watched_[watched];
    std::string why;
    // Read again before loading, so a version that fails to load is not tried at each check, only
    // once the file changes again. A write that comes after this reading is caught by the next
    // check.
    w.present = file_version(w.path, w.identity, why);
    recorder_.reload(w.module);
    // One outcome for each gauge concerned; a failure is noted and the other gauges carry on.
    for (const ReloadOutcome& o : panel_.reload(w.path)) {
        const PanelGauge& g = panel_.gauges()[o.gauge];
        if (!o.unload_error.empty()) note("error: unloading " + w.module + ": " + o.unload_error);
        note(o.error.empty() ? "reload: " + w.module + " \"" + g.entry.name + "\" running again"
                             : "reload: " + w.module + " failed: " + o.error);
    }
    draw();
    InvalidateRect(hwnd_, nullptr, FALSE);
}

// Loads every watched file again, changed or not.
bool LiveWindow::reload_all(const LiveKey&, double) {
    for (size_t k = 0; k < watched_.size(); ++k) reload_module(k);
    return true;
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
    // A client rectangle starts at 0, 0, so right and bottom are its size.
    const int32_t w = client.right, h = client.bottom;
    UpdateWindow(hwnd_);  // what was drawn since the last paint, on the screen first
    HDC window = GetDC(hwnd_);
    bool ok = false;
    // Stands for a failure before the file is written; writing gets the same string for its own
    // reason.
    std::string why = "cannot read the window's contents";
    {
        // The block ends the canvas, which was made from the window's device context, before that
        // context is released.
        DibCanvas canvas(w, h, window);
        ok = w > 0 && h > 0 && canvas.ok() && BitBlt(canvas.dc(), 0, 0, w, h, window, 0, 0, SRCCOPY) != 0;
        // The copy must have reached the bitmap before its pixels are read from memory.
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

// Makes no window yet: that is left to open, which can report a failure.
LiveWindow::LiveWindow(Panel& panel, const LiveOptions& options, const std::vector<GaugeData>& data,
                       std::ostream& out)
    : panel_(panel), options_(options), out_(out), watches_(panel_watches(data)), memory_(options.frames) {
    std::string why;
    live_keys(data, keys_, why);  // run_live_window has checked them
}

}  // namespace live

int run_live_window(Panel& panel, const LiveOptions& options, std::ostream& out, std::ostream& err) {
    std::vector<std::string> modules;
    for (const LayoutGauge& g : panel.layout().gauges) modules.push_back(g.module_path);
    std::vector<GaugeData> data;
    std::vector<live::LiveKey> keys;
    std::string why;
    // The keys are built here only to have their error reported, since the constructor builds its
    // own list and cannot return one. The modules' data has to be read first.
    if (!gauge_data_of_modules(modules, data, why) || !live::live_keys(data, keys, why)) {
        err << "error: live: " << why << "\n";
        return 1;
    }
    live::LiveWindow window(panel, options, data, out);
    if (!window.open(why)) {
        err << "error: live: " << why << "\n";
        return 1;
    }
    return window.run();
}

}  // namespace panelhost
