// One gauge of one module, loaded and driven by the panel host the way the
// simulator's panel system would: through the module's two exports, its
// gauge header's seven routines, the panel-service table and the records.
//
// Every call into module code runs under a guard: a service the host does not
// provide, or a fault inside the module, ends that call and is reported as
// the call's failure instead of bringing the host down.
#pragma once

#include <stdint.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_checks.h"
#include "element_state.h"
#include "gauge_records.h"
#include "host_log.h"
#include "module_image.h"
#include "module_records.h"
#include "module_threads.h"
#include "mouse_list.h"
#include "panel_services.h"
#include "sim_model.h"

namespace panelhost {

// Outcome of a host operation: ok, or a one-line error naming the module
// file and the defect.
struct HostResult {
    bool ok = true;
    std::string error;
    explicit operator bool() const { return ok; }
    static HostResult failure(std::string message) { return {false, std::move(message)}; }
};

struct ClickOutcome {
    bool reached = false;         // a handler was called
    std::optional<size_t> row;    // mouse-list row hit (index from 0, the parent row is 0)
    int32_t result = 0;           // the handler's result
    uint32_t flags = 0;           // mouse flags handed to the handler
    HostResult status;            // failure if the handler trapped or faulted
};

class GaugeInstance;
struct GuardOutcome;

// The host's drawing of a gauge: element_list_generate and element_list_plot
// hand the instance to its painter, if it has one (render.h).
class ElementPainter {
public:
    virtual ~ElementPainter() = default;
    virtual void generate(const GaugeInstance& gauge, uint32_t phase) = 0;
    virtual void plot(const GaugeInstance& gauge) = 0;
};

class GaugeInstance {
public:
    // Loads `path`, binds the service table, runs module init and picks the
    // gauge called `gauge_name` (empty: the first gauge the module lists).
    // Null with *error ("file: defect") and *defect (the defect alone) set
    // on any defect.
    static std::unique_ptr<GaugeInstance> load(const std::string& path,
                                               const std::string& gauge_name,
                                               SimModel& model, std::string* error,
                                               std::string* defect = nullptr);
    // Kills the gauge if still installed, runs module deinit and unloads
    // the library, once; the failures of it (a deinit that calls a service
    // or faults) are the result. The destructor does it if nobody did.
    HostResult unload();
    ~GaugeInstance();
    GaugeInstance(const GaugeInstance&) = delete;
    GaugeInstance& operator=(const GaugeInstance&) = delete;

    // --- The seven gauge routines --------------------------------------------
    HostResult query();
    HostResult install();  // resource handle: the module's HMODULE
    HostResult initialize();
    HostResult update();
    HostResult generate(uint32_t phase = 0);
    HostResult draw();
    HostResult kill();
    // One panel frame: the model's queued events are carried out, then
    // update, generate and draw.
    HostResult frame();
    // install and initialize unless already installed.
    HostResult ensure_installed();

    // A click in gauge pixels, with the row's mouse flags.
    ClickOutcome click(int32_t x, int32_t y);
    RowUnderPoint row_under_point(int32_t x, int32_t y) const;

    // --- State ---------------------------------------------------------------
    bool installed() const { return installed_; }
    // First failure of the run (a trap, a fault, a broken record), if any.
    std::optional<std::string> failure() const;
    const std::vector<std::string>& failures() const { return failures_; }
    // The same, each without the module file's name in front.
    const std::vector<std::string>& failure_details() const { return failure_details_; }

    // Elements in depth-first order (root 0), known after install.
    const std::vector<ElementState>& elements() const { return elements_; }
    const ElementState* element(size_t index) const;
    const ElementState* element_at(const ElementHeader* element) const;
    // First element of a kind, in depth-first order.
    const ElementState* first_of_kind(uint32_t kind) const;

    const MouseListState& mouse() const { return mouse_; }
    // Stand-alone variables prepared with initialize_var, in order.
    const std::vector<ModuleVar*>& prepared_vars() const { return prepared_vars_; }

    // Who draws the gauge when its generate and draw routines run; not owned.
    void set_painter(ElementPainter* painter) { painter_ = painter; }
    ElementPainter* painter() const { return painter_; }

    HostLog& log() { return log_; }
    const HostLog& log() const { return log_; }
    SimModel& model() { return model_; }

    const std::string& file() const { return file_; }  // file name, for messages
    const std::string& path() const { return path_; }
    void* module() const { return module_; }
    const ModuleImage& image() const { return image_; }
    GaugeHeader* header() const { return header_; }
    ElementHeader* root() const;
    // The gauge names the module's linkage record lists.
    const std::vector<std::string>& gauge_names() const { return gauge_names_; }

    // Used by the panel services while this instance is running module code.
    void record_failure(const std::string& defect);  // keeps the first one
    // This gauge's own service table (null until loaded that far).
    ServiceTable* services() const { return services_.get(); }
    // How the calls into this gauge's module code nest (call_checks.h).
    ModuleCallState& call_state() { return call_state_; }
    const ModuleCallState& call_state() const { return call_state_; }
    // After the outermost call into module code: reports text buffers whose
    // canaries the module wrote over (or whose guard page it faulted in) and
    // sets the canaries again.
    void check_lent_text(const GuardOutcome& outcome);
    void on_element_list_install(ElementHeader* root, void* resources);
    void on_element_list_update(ElementHeader* root);
    void on_element_list_kill(ElementHeader* root);
    void on_element_list_generate(ElementHeader* root, uint32_t phase);
    void on_element_list_plot(ElementHeader* root);
    void on_mouse_list_install(MouseRect* list, GaugeHeader* gauge, const HostImageSize* size);
    void on_mouse_list_register(MouseRect* list, GaugeHeader* gauge, bool on);
    // These two log the call themselves: what the log says depends on the
    // variable's checks.
    void on_initialize_var(const ServiceCall& call, ModuleVar* var);
    void on_lookup_var(const ServiceCall& call, ModuleVar* var);
    // How many times a module variable's pages were checked (the rest of
    // the look-ups found the address checked already).
    uint64_t var_page_checks() const { return var_page_checks_; }
    std::string describe_element(uint32_t address) const;
    std::string describe_size(const HostImageSize* size) const;

private:
    GaugeInstance(SimModel& model) : model_(model) {}
    HostResult run_routine(const char* what, void* fn, bool has_arg, uint32_t arg);
    // Module init or deinit under the guard: empty, or what went wrong.
    std::string run_lifecycle(const char* what, uint32_t fn);
    void release_library();
    void check_threads_left(uint32_t base, uint32_t size);
    void note_outcome(const char* what, const GuardOutcome& outcome);
    HostResult result_since(size_t mark);
    void refresh_var(ModuleVar& var);
    bool module_var_writable(const ModuleVar* var);
    double source_value(const ModuleVar& var) const;
    bool walk_elements(ElementHeader* root, ElementTree& tree, std::vector<ElementState>& out,
                       std::string& why);
    using BitmapSource = std::function<std::shared_ptr<const Bitmap>(int32_t id, const std::string& role)>;
    void install_element(ElementState& state, const ElementView& view, const BitmapSource& bitmap);
    void release_elements();
    bool refused_during_update(const char* service);
    void update_icon(ElementState& state);
    void update_needle(ElementState& state, bool at_rest);
    void update_string(ElementState& state);

    SimModel& model_;
    HostLog log_;
    std::unique_ptr<ServiceTable> services_;
    ModuleCallState call_state_;
    std::string path_, file_;
    std::string gauge_name_;  // the chosen gauge's name, read once at load (for the supervisor's notes)
    void* module_ = nullptr;
    bool pinned_ = false;  // the host holds a second reference to the library
    ThreadMark threads_before_;  // where the process's threads stood before the load
    ModuleImage image_;
    void* linkage_ = nullptr;
    GaugeHeader* header_ = nullptr;
    std::vector<std::string> gauge_names_;
    bool init_done_ = false;
    bool installed_ = false;
    std::vector<std::string> failures_;
    std::vector<std::string> failure_details_;

    std::vector<ElementState> elements_;
    ElementHeader* installed_root_ = nullptr;
    // The element element_list_update is at, and the call depth it was
    // called at, while it runs (null, 0 otherwise).
    ElementState* updating_ = nullptr;
    uint32_t update_depth_ = 0;
    MouseListState mouse_;
    std::vector<ModuleVar*> prepared_vars_;
    std::vector<uint32_t> checked_vars_;  // module variable addresses whose pages passed
    uint64_t var_page_checks_ = 0;
    ElementPainter* painter_ = nullptr;
};

}  // namespace panelhost
