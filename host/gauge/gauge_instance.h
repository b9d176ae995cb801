// One gauge of one module, loaded and driven by the panel host the way the
// simulator's panel system would: through the module's two exports, its
// gauge header's seven routines, the panel-service table and the records.
//
// Every call into module code runs under a guard: a service the host does not
// provide, or a fault inside the module, ends that call and is reported as
// the call's failure instead of bringing the host down. The gauge's element
// list, mouse list and module variables, and the services that change them,
// are parts of their own (element_list.h, mouse_list.h, module_vars.h).
#pragma once

#include <stdint.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "call_checks.h"
#include "call_names.h"
#include "call_site.h"
#include "element_list.h"
#include "gauge_failure.h"
#include "loaded_library.h"
#include "gauge_records.h"
#include "host_log.h"
#include "module_image.h"
#include "module_records.h"
#include "module_symbols.h"
#include "module_threads.h"
#include "module_vars.h"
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

struct GuardOutcome;
struct ReadModule;  // record_check.h

// What the host says of a gauge whose module let go of its own library.
std::string library_loss_text(LibraryLoss loss);

class GaugeInstance : public CallSite {
public:
    // Loads the module the static checks read, binds the service table,
    // runs module init and picks the gauge called `gauge_name` (empty: the
    // first gauge the module lists). The file is not read or judged again:
    // a module they refused, or a file changed on disk since, is refused.
    // Null with *error ("file: defect") and *defect (the defect alone) set
    // on any defect.
    static std::unique_ptr<GaugeInstance> load(const ReadModule& module, const std::string& gauge_name,
                                               SimModel& model, std::string* error,
                                               std::string* defect = nullptr);
    // The same for a module file not read yet: it is read and checked once.
    static std::unique_ptr<GaugeInstance> load(const std::string& path, const std::string& gauge_name,
                                               SimModel& model, std::string* error,
                                               std::string* defect = nullptr);
    // Kills the gauge if still installed, runs module deinit and unloads
    // the library, once; the failures of it (a deinit that calls a service
    // or faults) are the result. The destructor does it if nobody did.
    HostResult unload();
    ~GaugeInstance() override;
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

    // --- State ---------------------------------------------------------------
    bool installed() const { return installed_; }
    // Every failure of the run (a trap, a fault, a broken record), in order.
    const std::vector<GaugeFailure>& failures() const { return failures_; }
    // The first of them as its line, if any.
    std::optional<std::string> failure() const;
    // Keeps a failure: the parts and the checks after a call report here.
    void record_failure(const std::string& where, const std::string& what);
    void record_failure(const std::string& detail) override { record_failure("", detail); }
    // Whether the module let go of its own library until it was unloaded
    // (or something else lies at its address now): the gauge is lost. Its
    // states are cleared without a write into the image, and nothing of it
    // is called or read again; its routines fail, saying so.
    bool lost() const { return library_.lost(); }
    // Records the loss under `where` (the call it was seen after), once.
    void tell_library_loss(const std::string& where);

    ElementList& elements() { return elements_; }
    const ElementList& elements() const { return elements_; }
    MouseList& mouse() { return mouse_; }
    const MouseList& mouse() const { return mouse_; }
    ModuleVars& vars() { return vars_; }
    const ModuleVars& vars() const { return vars_; }
    HostLog& log() { return log_; }
    const HostLog& log() const { return log_; }
    SimModel& model() { return model_; }

    // --- The loaded module ---------------------------------------------------
    const std::string& file() const { return file_; }  // file name, for messages
    const std::string& gauge_name() const { return gauge_name_; }  // as read at load
    // The file's and the gauge's names as the supervisor's notes of its calls
    // give them (written into the status block once, at load).
    const CallNames& call_names() const { return call_names_; }
    void* module() const { return module_; }
    const ModuleImage& image() const { return image_; }
    GaugeHeader* header() const { return header_; }
    // Where an address of a fault lies, for its report: "module+0x11E0"
    // followed by the function and the source line when the module's
    // symbols file says (": heading_needle_cb(ModuleVar*) at
    // gauges/compass/compass.cpp:23"), or why that file was not used;
    // "outside the module". The symbols are read at the first fault.
    std::string fault_place(uint32_t address);
    // A guarded call's outcome as a failure's words: a fault with its place.
    std::string describe(const GuardOutcome& outcome);

    // --- What the guard and the checks after a call use ----------------------
    // This gauge's own service table (null until loaded that far).
    ServiceTable* services() const override { return services_.get(); }
    // How the calls into this gauge's module code nest (call_checks.h).
    ModuleCallState& call_state() override { return call_state_; }
    const ModuleCallState& call_state() const { return call_state_; }
    // After the outermost call into module code, for each string element
    // that lends a text buffer: reports a buffer whose canaries the module
    // wrote over (or whose guard page it faulted in) and sets them again.
    void check_lent_text(ElementState& s, const GuardOutcome& outcome);
    // The gauge as the guard's call site (call_site.h).
    const std::string& module_name() const override { return file_; }
    ImageRange image_range() const override { return {image_.base(), image_.size()}; }
    LoadedLibrary* library() override { return module_ ? &library_ : nullptr; }
    void after_outermost_call(const GuardOutcome& outcome) override;

private:
    GaugeInstance(SimModel& model) : model_(model), elements_(*this), mouse_(*this), vars_(*this) {}
    bool bind(const ReadModule& read, std::string& why);
    bool choose(const std::string& gauge_name, RecordDefect& why);
    // The routine at `routine`, an offset into the header's GaugeRoutines.
    HostResult run_routine(const char* what, size_t routine, bool has_arg, uint32_t arg);
    // Module init or deinit under the guard: empty, or what went wrong.
    std::string run_lifecycle(const char* what, uint32_t fn);
    void release_library();
    // What the host keeps of a lost gauge's image goes, nothing written there.
    void forget_image();
    void check_threads_left(uint32_t base, uint32_t size);
    // What an outermost call's outcome leaves to say, said; nothing, as
    // nearly every call goes (defined where its callers are).
    void note_outcome(const char* what, const GuardOutcome& outcome);
    static bool nothing_to_note(const GuardOutcome& outcome);
    void note_trouble(const char* what, const GuardOutcome& outcome);
    // A routine that returned having popped other than its arguments' bytes.
    void note_popped(const char* what, uint32_t popped, uint32_t expected);
    // The first failure since `mark`, if any: the routines' result, three
    // times a frame for every gauge, so the usual answer is made in place.
    HostResult result_since(size_t mark) { return failures_.size() > mark ? failure_since(mark) : HostResult{}; }
    HostResult failure_since(size_t mark) const;

    SimModel& model_;
    HostLog log_;
    std::unique_ptr<ServiceTable> services_;
    ModuleCallState call_state_;
    std::string file_;
    std::string path_;  // the module file as read, where its symbols file is looked for
    std::optional<FoundSymbols> symbols_;  // read at the first fault that needs them
    std::string gauge_name_;  // the chosen gauge's name, read once at load (for the supervisor's notes)
    CallNames call_names_;    // file_ and the gauge's name: the one asked for, then the one chosen
    void* module_ = nullptr;
    bool pinned_ = false;  // the host holds a second reference to the library
    LoadedLibrary library_;  // whether the library is still the one loaded
    bool loss_told_ = false;
    ThreadMark threads_before_;  // where the process's threads stood before the load
    ModuleImage image_;
    void* linkage_ = nullptr;
    GaugeHeader* header_ = nullptr;
    std::vector<std::string> gauge_names_;
    bool init_done_ = false;
    bool installed_ = false;
    std::vector<GaugeFailure> failures_;

    ElementList elements_;
    MouseList mouse_;
    ModuleVars vars_;
};

}  // namespace panelhost
