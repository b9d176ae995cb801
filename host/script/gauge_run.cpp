/*
 * Runs a script's steps against one loaded gauge and reports what the driving ones changed. For
 * such a step prepare() installs the gauge if needed, takes a snapshot and clears `result`; the
 * step leaves its outcome in `result`, and complete() prints the differences before it turns a
 * failure into an exit status. A status of 0 means carry on. Elements are compared by the text
 * element_line() gives them, so that text serves both the state listing and the change report.
 */
#include "gauge_run.h"

#include <cstdio>
#include <sstream>

#include "element_failure.h"
#include "failures.h"
#include "module_files.h"
#include "record_check.h"
#include "text.h"

namespace panelhost {

namespace {

// A bare module name is also looked for in the modules folder next to the
// program's own folder (build/host/panelhost.exe -> build/modules).
std::string resolve_module(const std::string& given) {
    // A name that is not found goes on as it was given, so the static check works on the user's
    // own spelling.
    const std::string found = find_module_file(given, {default_module_dir()});
    return found.empty() ? given : found;
}

}  // namespace

int GaugeRun::load(const std::string& module, const std::string& gauge_name) {
    // The gauge loaded before goes first; if its unloading fails, the new module is not even read.
    if (int status = unload()) return status;
    std::string error;
    const ReadModule read = check_statically(resolve_module(module)).module;
    // "-" stands for the module's first gauge; a name ending in '*' for its
    // one gauge whose name starts with the rest, as a layout picks it.
    std::string name = gauge_name == "-" ? "" : gauge_name;
    // A refused module skips the pattern and goes on to GaugeInstance::load with the name as it
    // is. The empty test guards back(), since "-" has become an empty name by now.
    if (read.refusal.empty() && !name.empty() && name.back() == '*') {
        name = pick_gauge_name(read.gauge_names, name, error);
        if (name.empty()) return fail(read.file + ": " + error);
    }
    gauge_ = GaugeInstance::load(read, name, model_, &error);
    if (!gauge_) return fail(error);
    out() << "loaded " << gauge_->file() << ": gauge \"" << gauge_->header()->name << "\", "
          << gauge_->header()->width_mm << " mm wide\n";
    return 0;
}

// The gauge is dropped even when its unload fails, so a later unload() finds none and returns 0
// instead of reporting the same failure twice.
int GaugeRun::unload() {
    if (!gauge_) return 0;
    const HostResult r = gauge_->unload();
    gauge_.reset();
    return r ? 0 : fail(r.error);
}

// Kill comes before unloading, and the first of the two to fail gives the status; unload() is not
// reached after a failed kill.
int GaugeRun::finish(const std::vector<ScriptStep>&) {
    if (gauge_ && gauge_->installed()) {
        if (HostResult r = gauge_->kill(); !r) return fail(r.error);
    }
    return unload();
}

int GaugeRun::ensure_installed() {
    if (gauge_->installed()) return 0;
    out() << "install (automatic)\n";
    if (HostResult r = gauge_->ensure_installed(); !r) return fail(r.error);
    print_install();
    return 0;
}

// Steps that need nothing or the model may run before any load; the rest need a gauge, but only
// driving steps get it installed for them. The install comes before the snapshot, so elements it
// creates are not listed as changes of the step.
int GaugeRun::prepare(const ScriptStep& step) {
    const Needs needs = step.row->needs;
    if (needs == Needs::nothing || needs == Needs::model) return 0;
    if (!gauge_) return usage(step, "no module is loaded (use load <module> <gauge> first)");
    if (needs != Needs::drives) return 0;
    if (int status = ensure_installed()) return status;
    before_ = snapshot();
    // Drops the outcome of an earlier driving step, which would otherwise keep frames() from
    // running its first frame.
    result = HostResult{};
    return 0;
}

int GaugeRun::complete(const ScriptStep& step) {
    if (step.row->needs != Needs::drives) return 0;
    print_changes(before_);
    return result ? 0 : fail(result.error);
}

int GaugeRun::frames(const ScriptStep&, long long count) {
    out() << "frames " << count << "\n";
    // Stops after the first failing frame: with a count of 10 and a failure in the third, seven
    // are not run. The method still returns 0, as complete() reports the failure.
    for (long long i = 0; i < count && result; ++i) result = gauge_->frame();
    return 0;
}

int GaugeRun::click(const ScriptStep&, int32_t x, int32_t y) {
    const ClickOutcome click = gauge_->click(x, y);
    out() << "click (" << x << ", " << y << "): ";
    if (click.reached)
        out() << "mouse list row " << *click.row << " handler returned " << click.result << "\n";
    else if (click.row)
        out() << "mouse list row " << *click.row << " has no handler\n";
    else
        out() << (gauge_->mouse().registered ? "outside every click box, nothing reached\n"
                                             : "clicks are off, nothing reached\n");
    // The handler's returned value is only printed; whether the step fails depends on the status
    // alone.
    result = click.status;
    return 0;
}

void GaugeRun::print_install() {
    for (const ElementState& e : gauge_->elements()) {
        out() << "  element " << e.index << ": " << std::string(e.depth * 2, ' ') << element_kind_name(e.kind);
        if (e.kind != kElementString) out() << " bitmap " << e.element->resource;
        if (const Bitmap* b = e.bitmap()) out() << " (" << b->width << " x " << b->height << ")";
        if (e.kind == kElementIcon) out() << ", " << e.picture_count << " pictures";
        out() << " at (" << e.element->x << ", " << e.element->y << ")\n";
    }
    const MouseListState& m = gauge_->mouse();
    if (m.installed) {
        size_t boxes = 0;
        // Adds 1 for each kMouseChild row, so five rows with three of that kind print as "5 rows,
        // 3 click box(es)".
        for (const MouseRect& r : m.rows) boxes += r.kind == kMouseChild;
        out() << "  mouse list: " << m.rows.size() << " rows, " << boxes << " click box(es), size " << m.size.width
              << " x " << m.size.height << ", clicks " << (m.registered ? "on" : "off") << "\n";
    }
}

// print_changes() sees an element only through this line: a field left out of it can change
// without being reported.
std::string GaugeRun::element_line(const ElementState& e) const {
    std::ostringstream line;
    line << "element " << e.index << " " << element_kind_name(e.kind);
    switch (e.kind) {
    case kElementIcon:
        line << ": picture " << e.picture << " of " << e.picture_count << " (value " << number_text(e.icon_value)
             << (e.picture_in_range ? "" : ", out of range") << ")";
        break;
    case kElementNeedle:
        line << ": value " << number_text(e.needle_value) << ", point (" << number_text(e.placement.x) << ", "
             << number_text(e.placement.y) << "), angle " << number_text(e.angle) << " deg (target "
             << number_text(normalise_degrees(e.target_sweep)) << ")";
        break;
    case kElementString:
        line << ": text \"" << e.text << "\" (result " << number_text(e.string_result) << ")";
        break;
    default:
        line << " bitmap " << e.element->resource;
        break;
    }
    // Key 0 stands for no failure. As the text is part of the line, a failure that sets in or ends
    // counts as a change.
    if (e.failure_key) line << "; " << failure_text(e.failure_key, e.failure_action);
    return line.str();
}

void GaugeRun::print_state() {
    out() << "state:\n  variables:";
    if (model_.variables().empty()) out() << " none set";
    out() << "\n";
    for (const auto& [id, raw] : model_.variables()) {
        const std::string name = variable_name(id);
        char bytes[24];
        // Sixteen hex digits and the terminator take 17 of the 24 bytes; a raw value of 1 prints
        // as 0000000000000001.
        std::snprintf(bytes, sizeof bytes, "%016llX", (unsigned long long)raw);
        out() << "    " << id << (name.empty() ? "" : " " + name) << ": int " << model_.get_int(id) << ", double "
              << number_text(model_.get_double(id)) << " (bytes 0x" << bytes << ")\n";
    }
    out() << "  failed:";
    if (model_.failed_keys().empty()) out() << " nothing";
    for (const uint32_t key : model_.failed_keys()) out() << " " << key << " (" << find_failure_key(key)->name << ")";
    out() << "\n";
    if (!gauge_) return;
    out() << "  elements:" << (gauge_->elements().empty() ? " not installed" : "") << "\n";
    for (const ElementState& e : gauge_->elements()) out() << "    " << element_line(e) << "\n";
    const MouseListState& m = gauge_->mouse();
    out() << "  mouse list: " << (!m.installed ? "not installed" : m.registered ? "clicks on" : "clicks off") << "\n";
    if (model_.pending_events()) out() << "  events waiting: " << model_.pending_events() << "\n";
}

GaugeRun::Snapshot GaugeRun::snapshot() const {
    // The event count marks where the step's new events will start; without a gauge the element
    // lines stay empty.
    Snapshot s{model_.events().size(), {}};
    if (gauge_)
        for (const ElementState& e : gauge_->elements()) s.lines.push_back(element_line(e));
    return s;
}

void GaugeRun::print_changes(const Snapshot& before) {
    // With 5 events in the snapshot and 7 now, entries 5 and 6 are printed.
    for (size_t i = before.events; i < model_.events().size(); ++i) {
        const SimModel::Event& e = model_.events()[i];
        const std::string name = event_name(e.id);
        out() << "  event " << e.id << (name.empty() ? "" : " (" + name + ")") << " sent: " << e.effect << "\n";
    }
    if (!gauge_) return;
    const Snapshot after = snapshot();
    // An element past the end of the old list counts as changed; testing the size first keeps the
    // index in range.
    for (size_t i = 0; i < after.lines.size(); ++i)
        if (i >= before.lines.size() || before.lines[i] != after.lines[i]) out() << "  now " << after.lines[i] << "\n";
}

}  // namespace panelhost
