// A gauge's installed element list as the host keeps it: the element
// states in depth-first order (root 0), and the services that change them,
// element_list_install, _update, _kill, _generate and _plot, with the icon,
// needle and string updates they run.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "call_checks.h"  // LentText
#include "element_state.h"
#include "gauge_records.h"
#include "module_records.h"

namespace panelhost {

class GaugeInstance;

// How a lent text buffer's damage is said: an address as the guard's fault
// reports write it ("0x0012F000"); "3 bytes past", "2 bytes before", or both.
std::string address_text(uint32_t address);
std::string text_damage(const LentText::Damage& damage);

// The host's drawing of a gauge: element_list_generate and element_list_plot
// hand the instance to its painter, if it has one (render.h).
class ElementPainter {
public:
    virtual ~ElementPainter() = default;
    virtual void generate(const GaugeInstance& gauge, uint32_t phase) = 0;
    virtual void plot(const GaugeInstance& gauge) = 0;
};

class ElementList {
public:
    // The list of `gauge`, which it reports failures to and reads the
    // module's image and the simulator model through.
    explicit ElementList(GaugeInstance& gauge) : gauge_(gauge) {}
    ElementList(const ElementList&) = delete;
    ElementList& operator=(const ElementList&) = delete;

    // --- The element states, known after install -----------------------------
    const std::vector<ElementState>& states() const { return states_; }
    std::vector<ElementState>::const_iterator begin() const { return states_.begin(); }
    std::vector<ElementState>::const_iterator end() const { return states_.end(); }
    size_t size() const { return states_.size(); }
    bool empty() const { return states_.empty(); }
    const ElementState& at(size_t index) const { return states_.at(index); }
    const ElementState& operator[](size_t index) const { return states_[index]; }
    const ElementState* element(size_t index) const;
    const ElementState* element_at(const ElementHeader* element) const;
    // First element of a kind, in depth-first order.
    const ElementState* first_of_kind(uint32_t kind) const;

    // Who draws the gauge when its generate and draw routines run; not owned.
    void set_painter(ElementPainter* painter) { painter_ = painter; }
    ElementPainter* painter() const { return painter_; }

    // --- The services --------------------------------------------------------
    void install(ElementHeader* root, void* resources);
    void update(ElementHeader* root);
    void kill(ElementHeader* root);
    void generate(ElementHeader* root, uint32_t phase);
    void plot(ElementHeader* root);
    // Hands the module's records back as the host found them (its host
    // fields cleared) and forgets the states: at unload, and before an
    // install again.
    void release();
    // Forgets the states without touching the records: the module's image
    // is gone (its library was let go of).
    void forget();

    // For the service log: an element or an image size as the host knows it.
    std::string describe_element(uint32_t address) const;
    std::string describe_size(const HostImageSize* size) const;
    // The host's loaded image record whose size is `size`, if one is.
    bool is_loaded_size(const HostImageSize* size) const;

    // The string elements' lent text buffers, for the checks after a call.
    std::vector<ElementState>& lent() { return states_; }

private:
    using BitmapSource = std::function<std::shared_ptr<const Bitmap>(int32_t id, const std::string& role)>;
    bool walk(ElementHeader* root, ElementTree& tree, std::vector<ElementState>& out, RecordDefect& why);
    void install_element(ElementState& state, const ElementView& view, const BitmapSource& bitmap);
    bool refused_during_update(const char* service);
    void refresh_var(ModuleVar& var);
    double source_value(const ModuleVar& var) const;
    bool call_value_callback(const ElementState& state, const char* what, void* callback, ModuleVar& source,
                             double& value);
    void update_icon(ElementState& state);
    void update_needle(ElementState& state, bool at_rest);
    void update_string(ElementState& state);

    GaugeInstance& gauge_;
    std::vector<ElementState> states_;
    ElementHeader* installed_root_ = nullptr;
    // The element update is at, and the call depth it was called at, while
    // it runs (null, 0 otherwise).
    ElementState* updating_ = nullptr;
    uint32_t update_depth_ = 0;
    ElementPainter* painter_ = nullptr;
};

}  // namespace panelhost
