/*
 * Turns a live panel session into a script that can be replayed and checks its own result. begin
 * must come first: it writes the opening lines and keeps the variables and failure keys the
 * session started with. Events then append lines through step, which puts the frames passed so far
 * ahead of them. finish compares the model with the starting values, adds the expectations and
 * writes the file.
 */
#include "panel_session.h"

#include <windows.h>

#include <algorithm>

#include "failures.h"
#include "module_files.h"
#include "text.h"

namespace panelhost {

namespace {

// A word in quotes if it needs them to read back as one.
std::string quoted(const std::string& word) {
    // The empty word needs quotes too, or it would leave no trace on the line, and a bare # would
    // start a comment. my panel gets quotes, panel.txt stays bare.
    return word.find_first_of(" \t#") == std::string::npos && !word.empty() ? word : "\"" + word + "\"";
}

}  // namespace

std::string SessionRecorder::set_line(const Panel& panel, uint32_t id) const {
    const SimModel& m = panel.model();
    if (m.type(id) == VarType::Integer) return "seti " + std::to_string(id) + " " + std::to_string(m.get_int(id));
    return "set " + std::to_string(id) + " " + number_text(m.get_double(id));
}

void SessionRecorder::begin(const Panel& panel, const std::string& layout, const std::string& modules) {
    lines_.push_back("# a live session on " + layout + ", recorded by panelhost live --record");
    lines_.push_back("panel " + quoted(layout) + (modules.empty() ? "" : " " + quoted(modules)));
    start_ = panel.model().variables();
    for (const auto& [id, raw] : start_) {
        const std::string name = variable_name(id);
        lines_.push_back(set_line(panel, id) + (name.empty() ? "" : "   # " + name));
    }
    if (panel.night()) lines_.push_back("night on");
    // The layout's fail lines are in force again when the script opens the
    // panel; the others (--fail) only if the script says so. Both are
    // written, so that a reader sees what the pictures were made under.
    const std::vector<uint32_t>& from_layout = panel.layout().failed;
    for (const uint32_t key : panel.model().failed_keys()) {
        const bool layout = std::find(from_layout.begin(), from_layout.end(), key) != from_layout.end();
        lines_.push_back("fail " + std::to_string(key) + " on   # " + find_failure_key(key)->name +
                         (layout ? ", the layout's fail line" : ", given with --fail"));
        // failures writes only differences from this set, so keys noted here are not written again
        // at the first change.
        failed_.insert(key);
    }
}

void SessionRecorder::step(const std::string& line) {
    // A count of zero writes no line. With frames_ at 12, a click at 40, 60 gives frames 12 and
    // then click 40 60, so a replay clicks after the same number of frames.
    if (frames_) lines_.push_back("frames " + std::to_string(frames_));
    frames_ = 0;
    lines_.push_back(line);
}

void SessionRecorder::click(int32_t x, int32_t y) { step("click " + std::to_string(x) + " " + std::to_string(y)); }

void SessionRecorder::variable(const Panel& panel, uint32_t id) {
    // Remembered so that finish checks this variable even if it ends at the value it started with.
    touched_.insert(id);
    step(set_line(panel, id));
}

void SessionRecorder::night(bool on) { step(on ? "night on" : "night off"); }

void SessionRecorder::failures(const Panel& panel) {
    const std::set<uint32_t> now(panel.model().failed_keys().begin(), panel.model().failed_keys().end());
    // Going from keys 3 and 5 to 5 and 7 writes fail 3 off, then fail 7 on; 5 is in both sets and
    // gets no line.
    for (const uint32_t key : failed_)
        if (!now.count(key)) step("fail " + std::to_string(key) + " off");
    for (const uint32_t key : now)
        if (!failed_.count(key)) step("fail " + std::to_string(key) + " on   # " + find_failure_key(key)->name);
    failed_ = now;
}

void SessionRecorder::reload(const std::string& module) { step("reload " + quoted(module)); }

bool SessionRecorder::finish(const Panel& panel, const std::string& file, std::string& why) {
    std::vector<std::string> lines = lines_;
    if (frames_) lines.push_back("frames " + std::to_string(frames_));
    lines.push_back("# what the session ended with");
    const SimModel& m = panel.model();
    for (const auto& [id, raw] : m.variables()) {
        const auto was = start_.find(id);
        // A variable missing from start_ was not there when recording began, so it is written too.
        if (was != start_.end() && was->second == raw && !touched_.count(id)) continue;
        std::string line = set_line(panel, id);
        // Only the word before the first space is swapped: seti 12 3 becomes expect-int 12 3.
        line.replace(0, line.find(' '), m.type(id) == VarType::Integer ? "expect-int" : "expect");
        const std::string name = variable_name(id);
        lines.push_back(line + (name.empty() ? "" : "   # " + name));
    }
    for (const PanelGauge& g : panel.gauges()) {
        if (!g.gauge) {
            lines.push_back("# " + g.entry.module + " was shown failed: " + g.failure);
            continue;
        }
        for (const ElementState& e : g.gauge->elements())
            if (e.kind == kElementIcon)
                lines.push_back("expect-picture " + quoted(g.entry.module) + " " + std::to_string(e.index) + " " +
                                std::to_string(e.picture));
    }
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    // Written aside and moved in place, so that a reader never sees half a file.
    return write_aside_then_move(file, text, why);
}

}  // namespace panelhost
