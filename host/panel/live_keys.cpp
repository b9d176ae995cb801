// The live window's keys: the rows the gauges' data gives their variables,
// the window's own, their help as the side panel shows it, and what
// pressing each does.
#include <windows.h>

#include <algorithm>

#include "element_failure.h"
#include "failures.h"
#include "live_window_class.h"
#include "sim_model.h"
#include "text.h"

namespace panelhost {

namespace live {

// The window's own keys, after the ones the gauges' data gives.
const LiveKey kWindowKeys[] = {
    {'D', 0, "D", "day / night", &LiveWindow::toggle_night},
    {'O', 0, "O", "click boxes", &LiveWindow::toggle_overlay},
    {'F', 0, "F", "next failure", &LiveWindow::cycle_failure},
    {'S', 0, "S", "save window", &LiveWindow::snapshot},
    {'R', 0, "R", "reload modules", &LiveWindow::reload_all},
    {VK_ESCAPE, 0, "Esc", "close", &LiveWindow::close},
};

// The window's own key codes go into panel_keys as a string together with the data. out is cleared
// only once panel_keys has agreed, so a refusal leaves the caller's list as it was.
bool live_keys(const std::vector<GaugeData>& data, std::vector<LiveKey>& out, std::string& why) {
    std::string own;
    // The virtual-key code of a letter is its ASCII capital, so one value serves as a character
    // here and as the code that key() compares.
    for (const LiveKey& w : kWindowKeys) own += char(w.key);
    std::vector<LiveKeyData> keys;
    if (!panel_keys(data, own, keys, why)) return false;
    out.clear();
    for (const LiveKeyData& k : keys)
        out.push_back({WPARAM(k.key), WPARAM(k.back), std::string(1, k.key) + (k.back ? std::string(" / ") + k.back : ""),
                       k.help, k.toggle ? &LiveWindow::toggle : &LiveWindow::nudge, k.variable, k.step, k.scale});
    // The window's keys come last, so the help ends with them, and key(), which takes the first
    // match, tries the data's rows before them.
    out.insert(out.end(), std::begin(kWindowKeys), std::end(kWindowKeys));
    return true;
}

// The keys' help as the side panel shows it: a nudge's two keys on a line of
// their own, the other keys side by side as far as the panel is wide.
std::vector<std::string> key_help_lines(const std::vector<LiveKey>& keys) {
    // Counted in characters, not pixels. With the window's own keys alone, D and O take 15 + 6 +
    // 15 = 36; F would make it 36 + 6 + 16 = 58, so F starts the next line.
    constexpr size_t kLineWidth = 55;
    std::vector<std::string> lines;
    std::string shared;
    for (const LiveKey& k : keys) {
        const std::string item = k.label + "   " + k.help;
        // A two-key line goes out at once while shared is still being filled, so it can come
        // before single keys that precede it in the list.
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

// Whether a gauge of the panel running now has a click box.
bool takes_clicks(const Panel& panel) {
    for (const PanelGauge& g : panel.gauges()) {
        if (!g.gauge) continue;
        for (const MouseRect& row : g.gauge->mouse().rows) {
            // The rows end at a kMouseEnd entry; what follows it is not read.
            if (row.kind == kMouseEnd) break;
            if (row.kind == kMouseChild) return true;
        }
    }
    return false;
}

std::vector<std::string> help_lines(const Panel& panel, const std::vector<LiveKey>& keys) {
    std::vector<std::string> lines = key_help_lines(keys);
    if (takes_clicks(panel)) lines.push_back("click a gauge's click boxes (O outlines them)");
    return lines;
}

// Step and shown figure are in display units, the model's value is display divided by scale. With
// step 5, scale 10 and times 10, the variable grows by 5 * 10 / 10 = 5 and the note shows 50 more.
// A negative times steps back.
bool LiveWindow::nudge(const LiveKey& row, double times) {
    SimModel& m = panel_.model();
    m.set_double(row.variable, m.get_double(row.variable) + row.step * times / row.scale);
    recorder_.variable(panel_, row.variable);
    note("key: " + variable_name(row.variable) + format(" %.1f", m.get_double(row.variable) * row.scale));
    return true;
}

// Any value other than 0 counts as on and becomes 0; 0 becomes 1. Shift makes no difference here.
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

// Changes only how the picture is drawn, so unlike night it is neither recorded nor noted.
bool LiveWindow::toggle_overlay(const LiveKey&, double) {
    view_.overlay = !view_.overlay;
    return true;
}

// The failures the panel's gauges declare, one at a time, then none again.
bool LiveWindow::cycle_failure(const LiveKey&, double) {
    // Gathered anew at each press, because a reload can change which gauges run and what they
    // declare. Sorting gives the cycle a fixed order whatever the order of the gauges.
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
        // With 3, 7 and 12 declared and 7 failed, next is 2, which is 12; with 12 failed it is 3,
        // past the end, so nothing fails. A failed key that no gauge declares also leads to
        // nothing failed.
        next = at == declared.end() ? declared.size() : size_t(at - declared.begin()) + 1;
    }
    // Walks a copy, since set_failed changes the very collection that failed_keys gives.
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

// False tells key() not to redraw; the note from save_snapshot shows with the next drawing.
bool LiveWindow::snapshot(const LiveKey&, double) {
    save_snapshot();
    return false;
}

// Posted rather than sent, so that key() has returned before the window is destroyed.
bool LiveWindow::close(const LiveKey&, double) {
    PostMessageA(hwnd_, WM_CLOSE, 0, 0);
    return false;
}

void LiveWindow::key(WPARAM vk) {
    // The high bit of GetKeyState means the key is down now; the low bit is only its toggle state.
    const double times = (GetKeyState(VK_SHIFT) & 0x8000) ? 10.0 : 1.0;
    for (const LiveKey& k : keys_) {
        if (vk != k.key && vk != k.back) continue;
        // The row's second key runs the same method with the sign turned. The result says whether
        // the window must be drawn again.
        if ((this->*k.press)(k, vk == k.key ? times : -times)) {
            draw();
            InvalidateRect(hwnd_, nullptr, FALSE);
        }
        return;
    }
}

}  // namespace live

using live::LiveKey;
using live::live_keys;

std::vector<std::string> live_key_names(const std::vector<GaugeData>& data) {
    std::vector<std::string> names;
    std::vector<LiveKey> keys;
    std::string why;
    // When the data's keys are refused, keys stays empty and so does the list of names.
    live_keys(data, keys, why);
    for (const LiveKey& k : keys) {
        const std::string label = k.label;
        for (size_t at = 0; at != std::string::npos;) {
            const size_t slash = label.find(" / ", at);
            // For a label "Q / A" the first pass takes "Q" and moves on to 4, the second takes "A"
            // and ends the loop. A label with no slash is taken whole.
            names.push_back(label.substr(at, slash == std::string::npos ? slash : slash - at));
            at = slash == std::string::npos ? slash : slash + 3;
        }
    }
    return names;
}

std::vector<std::string> live_help_lines(const Panel& panel, const std::vector<GaugeData>& data) {
    std::vector<LiveKey> keys;
    std::string why;
    live_keys(data, keys, why);
    return help_lines(panel, keys);
}

}  // namespace panelhost
