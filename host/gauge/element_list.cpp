#include "element_list.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "call_checks.h"
#include "call_guard.h"
#include "element_failure.h"
#include "gauge_instance.h"
#include "module_directories.h"
#include "module_limits.h"
#include "module_vars.h"
#include "supervisor.h"
#include "text.h"

namespace panelhost {

namespace {

// Limits on what a module's records may ask the host to walk.
constexpr uint32_t kMaxPictures = ModuleLimits::kPictures;
constexpr uint32_t kMaxTableRows = ModuleLimits::kTableRows;
constexpr uint32_t kImageTag = 0x474D4948;  // "HIMG"

template <class T>
uint32_t addr(const T* pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}

std::string element_name(const ElementState& s) {
    return std::string(element_kind_name(s.kind)) + " element " + std::to_string(s.index);
}

}  // namespace

std::string address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(address));
    return text;
}

std::string text_damage(const LentText::Damage& damage) {
    std::string text;
    if (damage.past)
        text = std::to_string(damage.past) + " byte" + (damage.past == 1 ? "" : "s") + " past";
    if (damage.before)
        text += (text.empty() ? "" : " and ") + std::to_string(damage.before) + " byte" +
                (damage.before == 1 ? "" : "s") + " before";
    return text;
}

const ElementState* ElementList::element(size_t index) const {
    return index < states_.size() ? &states_[index] : nullptr;
}

const ElementState* ElementList::element_at(const ElementHeader* element) const {
    for (const ElementState& e : states_)
        if (e.element == element) return &e;
    return nullptr;
}

const ElementState* ElementList::first_of_kind(uint32_t kind) const {
    for (const ElementState& e : states_)
        if (e.kind == kind) return &e;
    return nullptr;
}

std::string ElementList::describe_element(uint32_t address) const {
    for (const ElementState& e : states_) {
        if (addr(e.element) == address) {
            std::string text = element_name(e);
            if (e.kind != kElementString) text += " (bitmap " + std::to_string(e.element->resource) + ")";
            return text;
        }
    }
    return "element " + gauge_.image().describe(address);
}

bool ElementList::is_loaded_size(const HostImageSize* size) const {
    for (const ElementState& e : states_)
        if (e.image && size == reinterpret_cast<const HostImageSize*>(&e.image->width)) return true;
    return false;
}

std::string ElementList::describe_size(const HostImageSize* size) const {
    for (const ElementState& e : states_) {
        if (e.image && size == reinterpret_cast<const HostImageSize*>(&e.image->width))
            return "size " + std::to_string(size->width) + " x " + std::to_string(size->height) +
                   " (the loaded image of " + element_name(e) + ")";
    }
    HostImageSize s;
    if (gauge_.image().read(addr(size), s))
        return "size " + std::to_string(s.width) + " x " + std::to_string(s.height) +
               " (from the module, not a loaded image)";
    return "size at " + hex(addr(size)) + " (not a loaded image's size)";
}

// --- Install -------------------------------------------------------------------

// The tree below `root` as the module-record reader reads it, as element
// states; the first defect in `why` when the tree cannot be read whole.
bool ElementList::walk(ElementHeader* root, ElementTree& tree, std::vector<ElementState>& out, RecordDefect& why) {
    tree = read_element_tree(gauge_.image(), {addr(root)}, "gauge \"" + gauge_.gauge_name() + "\"");
    if (!tree.defects.empty()) {
        why = tree.defects.front().defect;
        return false;
    }
    for (const ElementView& view : tree.elements) {
        for (const RecordDefect& d : view.defects)
            if (d.part == RecordPart::list) {
                why = d;
                return false;
            }
        ElementState state;
        state.element = reinterpret_cast<ElementHeader*>(view.address);
        state.parent = reinterpret_cast<ElementHeader*>(view.parent);
        state.index = view.index;
        state.depth = view.depth;
        state.kind = view.kind->kind;
        state.failures = view.failures;
        out.push_back(std::move(state));
    }
    return true;
}

// One element of the tree being installed: the reader's defects of it are
// the run's failures; bitmaps loaded, a needle put at rest, a string's
// text buffer lent.
void ElementList::install_element(ElementState& s, const ElementView& view, const BitmapSource& bitmap) {
    ElementHeader* e = s.element;
    const std::string name = element_name(s);
    for (const RecordDefect& d : view.defects)
        if (d.part != RecordPart::list) gauge_.record_failure(d.where, d.what);
    switch (s.kind) {
    case kElementStaticImage: {
        auto* image = reinterpret_cast<StaticImageElement*>(e);
        std::shared_ptr<const Bitmap> b = bitmap(e->resource, name + ", bitmap " + std::to_string(e->resource));
        s.image = std::make_unique<ElementState::ImageRecord>(ElementState::ImageRecord{
            kImageTag, b ? b->width : 0, b ? b->height : 0, uint32_t(e->resource)});
        if (b) s.bitmaps.push_back(b);
        image->host[0] = addr(s.image.get());
        break;
    }
    case kElementNeedle: {
        if (auto b = bitmap(e->resource, name + ", bitmap " + std::to_string(e->resource))) s.bitmaps.push_back(b);
        if (view.table.empty()) break;
        // At rest on the first row until the first update moves it.
        const std::vector<NonlinearityRow>& rows = view.table;
        s.placement = place_on_table(rows.data(), rows.size(), rows[0].value);
        s.sweep = s.target_sweep = sweep_degrees(e->x, e->y, rows.data(), rows.size(), s.placement);
        s.angle = normalise_degrees(s.sweep);
        s.needle_value = rows[0].value;
        break;
    }
    case kElementIcon: {
        s.picture_count = view.as<IconElement>().picture_count;
        for (size_t k = 0; k < view.pictures.size(); ++k) {
            const int32_t id = view.pictures[k];
            s.bitmaps.push_back(
                bitmap(id, name + ", bitmap " + std::to_string(id) + " (picture " + std::to_string(k) + ")"));
        }
        break;
    }
    case kElementString: {
        auto* text = reinterpret_cast<StringElement*>(e);
        for (const RecordDefect& d : view.defects)
            if (d.part == RecordPart::chars || d.part == RecordPart::box) return;
        s.text_buffer = LentText::create(view.as<StringElement>().char_count + 1);
        if (!s.text_buffer) {
            gauge_.record_failure(name, "the host has no memory left for its text buffer");
            break;
        }
        text->text = s.text_buffer->data();
        break;
    }
    }
}

// A callback the host's element update calls may call element_list_kill or
// element_list_install on the list being updated: the host would free the
// element states (and the text buffers) it is working through. It is
// refused and reported against the callback; the list stays installed.
bool ElementList::refused_during_update(const char* service) {
    if (!updating_ || gauge_.call_state().depth <= update_depth_) return false;
    gauge_.record_failure(std::string(updating_->kind == kElementString ? "string" : "value") + " callback of " +
                              element_name(*updating_),
                          std::string(service) +
                              " while the host updates that element list: refused, the list stays installed");
    return true;
}

void ElementList::install(ElementHeader* root, void* resources) {
    if (refused_during_update("element_list_install")) return;
    HostLog& log = gauge_.log();
    const ModuleImage& image = gauge_.image();
    if (!states_.empty()) {
        log.note("element_list_install again: releasing the previous install first");
        release();
    }
    if (resources != gauge_.module())
        log.note("resource handle " + hex(addr(resources)) +
                 " is not the one the host gave install; loading from the module");
    std::vector<ElementState> states;
    ElementTree tree;
    RecordDefect why;
    if (!walk(root, tree, states, why)) {
        gauge_.record_failure(why.where, why.what);
        return;
    }
    std::map<int32_t, std::shared_ptr<const Bitmap>> loaded;
    ResourceList module_resources;
    walk_resources(image, module_resources);
    const BitmapSource bitmap = [&](int32_t id, const std::string& role) -> std::shared_ptr<const Bitmap> {
        if (auto found = loaded.find(id); found != loaded.end()) return found->second;
        auto b = new_bitmap();
        std::string reason;
        if (!load_bitmap_resource(image, module_resources.resources, id, *b, reason)) {
            gauge_.record_failure(role, reason);
            return nullptr;
        }
        loaded[id] = b;
        return b;
    };
    for (size_t i = 0; i < states.size(); ++i) install_element(states[i], tree.elements[i], bitmap);
    if (states.front().kind != kElementStaticImage)
        gauge_.record_failure("", std::string("the root element is a ") + element_kind_name(states.front().kind) +
                                      " element, not a static image");
    states_ = std::move(states);
    installed_root_ = root;
    std::string summary = "installed " + std::to_string(states_.size()) + " element(s):";
    for (const ElementState& s : states_) {
        summary += " " + std::string(element_kind_name(s.kind));
        if (!s.bitmaps.empty() && s.bitmaps.front())
            summary += " " + std::to_string(s.bitmaps.front()->width) + "x" +
                       std::to_string(s.bitmaps.front()->height);
        if (s.kind == kElementIcon) summary += " (" + std::to_string(s.picture_count) + " pictures)";
        summary += ";";
    }
    summary.pop_back();
    log.note(summary);
}

void ElementList::release() {
    for (ElementState& s : states_) {
        if (s.kind == kElementStaticImage)
            reinterpret_cast<StaticImageElement*>(s.element)->host[0] = 0;
        else if (s.kind == kElementString)
            reinterpret_cast<StringElement*>(s.element)->text = nullptr;
    }
    forget();
}

void ElementList::forget() {
    states_.clear();
    installed_root_ = nullptr;
}

void ElementList::kill(ElementHeader* root) {
    if (refused_during_update("element_list_kill")) return;
    if (states_.empty()) {
        gauge_.log().note("element_list_kill with no installed element list");
        return;
    }
    if (root != installed_root_)
        gauge_.log().note("element_list_kill names " + gauge_.image().describe(addr(root)) +
                          ", not the installed root; releasing the installed list");
    release();
}

void ElementList::generate(ElementHeader* root, uint32_t phase) {
    if (painter_ && !states_.empty() && root == installed_root_) painter_->generate(gauge_, phase);
}

void ElementList::plot(ElementHeader* root) {
    if (painter_ && !states_.empty() && root == installed_root_) painter_->plot(gauge_);
}

// --- Update --------------------------------------------------------------------

void ElementList::refresh_var(ModuleVar& var) { refresh_module_var(var, gauge_.model()); }

// The value an element without a callback shows: the variable read as the
// simulator keeps it (an empty slot: its value field as a double).
double ElementList::source_value(const ModuleVar& var) const {
    return var.id != 0 ? gauge_.model().value(var.id) : var.value.number;
}

void ElementList::update(ElementHeader* root) {
    if (states_.empty() || root != installed_root_) {
        gauge_.record_failure("", "element_list_update on " + gauge_.image().describe(addr(root)) +
                                      ", which is not an installed element list");
        return;
    }
    // The update's caller's depth: callbacks run deeper. A fault in the
    // host's own code here unwinds past the end of this loop, leaving
    // these stale but harmless (no callback runs outside an update).
    ElementState* const outer = updating_;
    const uint32_t outer_depth = update_depth_;
    update_depth_ = gauge_.call_state().depth;
    const SimModel& model = gauge_.model();
    for (ElementState& s : states_) {
        updating_ = &s;
        ++s.updates;
        // The failure in force is taken before the element's own update
        // (a held element keeps what it showed) and applied after it. With
        // no part failed and none in force before, there is nothing to take
        // or apply, as nearly always.
        std::optional<ElementFailure> failure;
        if (!model.failed_keys().empty() || s.failure_key != 0 || s.failure_action != 0)
            failure.emplace(s, model);
        switch (s.kind) {
        case kElementIcon: update_icon(s); break;
        case kElementNeedle: update_needle(s, failure && failure->needle_at_rest()); break;
        case kElementString: update_string(s); break;
        default: break;
        }
        // A callback that let go of the module's library took the records
        // with it: the states are the gauge's to forget after this call.
        if (gauge_.lost()) break;
        if (!failure) continue;
        std::string change;
        failure->apply(s, change);
        if (!change.empty()) gauge_.log().note(element_name(s) + ": " + change);
    }
    updating_ = outer;
    update_depth_ = outer_depth;
}

// An icon's or a needle's value callback under the guard: false, with its
// failure recorded, if the call did not complete.
bool ElementList::call_value_callback(const ElementState& s, const char* what, void* callback, ModuleVar& source,
                                      double& value) {
    ModuleCallNote note(gauge_.call_names(), what, long(s.index));
    const GuardOutcome outcome = guarded_value_callback(&gauge_, callback, &source, value);
    if (outcome.library_lost) return gauge_.tell_library_loss(std::string(what) + " " + std::to_string(s.index)), false;
    if (outcome.completed()) return true;
    gauge_.record_failure(std::string(what) + " " + std::to_string(s.index), gauge_.describe(outcome));
    return false;
}

void ElementList::update_icon(ElementState& s) {
    auto* icon = reinterpret_cast<IconElement*>(s.element);
    if (s.picture_count == 0 || s.picture_count > kMaxPictures) return;
    if (icon->source.id != 0) refresh_var(icon->source);
    double value = icon->callback ? 0.0 : source_value(icon->source);
    if (icon->callback &&
        !call_value_callback(s, "value callback of icon element", reinterpret_cast<void*>(icon->callback),
                             icon->source, value))
        return;
    s.icon_value = value;
    // Pictures are whole numbers from 0; anything else is clamped into range.
    uint32_t picture;
    bool in_range = true;
    if (!(value >= 0.0)) {
        picture = 0, in_range = false;
    } else if (value >= double(s.picture_count)) {
        picture = s.picture_count - 1, in_range = false;
    } else {
        picture = uint32_t(value);
    }
    if (!in_range && (s.picture_in_range || picture != s.picture))
        gauge_.log().note("icon element " + std::to_string(s.index) + ": value " + number_text(value) +
                          " lies outside pictures 0.." + std::to_string(s.picture_count - 1) + ", showing " +
                          std::to_string(picture));
    s.picture = picture;
    s.picture_in_range = in_range;
}

void ElementList::update_needle(ElementState& s, bool at_rest) {
    auto* needle = reinterpret_cast<NeedleElement*>(s.element);
    // The module may point its record anywhere, also after install: the
    // table is read only while it lies inside the module (the update runs
    // under the guard, which catches the rest).
    if (needle->table_rows == 0 || needle->table_rows > kMaxTableRows ||
        !gauge_.image().contains(addr(needle->table), needle->table_rows * uint32_t(sizeof(NonlinearityRow))))
        return;
    if (needle->source.id != 0) refresh_var(needle->source);
    // A callback's result replaces the variable's: read only without one.
    double value = needle->callback ? 0.0 : source_value(needle->source);
    if (needle->callback &&
        !call_value_callback(s, "value callback of needle element", reinterpret_cast<void*>(needle->callback),
                             needle->source, value))
        return;
    // A failed part can leave the needle resting on its first row.
    if (at_rest) value = needle->table[0].value;
    s.needle_value = value;
    s.placement = place_on_table(needle->table, needle->table_rows, value);
    s.target_sweep = s.sweeps.sweep(needle->header.x, needle->header.y, needle->table, needle->table_rows,
                                    s.placement);
    s.sweep = limit_step(s.sweep, s.target_sweep, needle->max_degrees_per_tick);
    s.angle = normalise_degrees(s.sweep);
}

void ElementList::update_string(ElementState& s) {
    auto* text = reinterpret_cast<StringElement*>(s.element);
    if (!s.text_buffer) return;
    LentText& buffer = *s.text_buffer;
    for (ModuleVar& var : text->sources)
        if (var.id != 0) refresh_var(var);
    const size_t chars = buffer.size() - 1;
    text->text = buffer.data();
    double result = text->sources[0].value.number;
    // Said only when something is wrong: an update that goes well makes no text.
    auto who = [&] { return "string callback of string element " + std::to_string(s.index); };
    auto whose = [&] { return "its " + std::to_string(buffer.size()) + "-byte text buffer"; };
    if (text->callback) {
        ModuleCallNote note(gauge_.call_names(), "string callback of string element",
                            long(s.index));
        const GuardOutcome outcome = guarded_string_callback(
            &gauge_, reinterpret_cast<void*>(text->callback), text->sources[0].value.number, result);
        if (outcome.library_lost) return gauge_.tell_library_loss(who());
        if (!outcome.completed()) {
            if (outcome.faulted() && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION &&
                buffer.in_guard_pages(outcome.fault_data))
                gauge_.record_failure("", who() + " wrote " +
                                              (outcome.fault_data < addr(buffer.data()) ? "before" : "past") + " " +
                                              whose() + ", into the guard page at " +
                                              address_text(outcome.fault_data));
            else
                gauge_.record_failure(who(), gauge_.describe(outcome));
            buffer.rearm();
            return;
        }
    }
    s.string_result = result;
    if (const LentText::Damage damage = buffer.damage()) {
        gauge_.record_failure("", who() + " wrote " + text_damage(damage) + " " + whose());
        buffer.rearm();
    }
    s.text.assign(buffer.data(), strnlen(buffer.data(), chars + 1));
    if (s.text.size() > chars) {
        gauge_.record_failure(element_name(s), "text of more than " + std::to_string(chars) + " characters");
        s.text.resize(chars);
    }
}

}  // namespace panelhost
