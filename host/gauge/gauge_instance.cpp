#include "gauge_instance.h"

#include <windows.h>

#include <cstddef>
#include <cstdio>

#include "call_checks.h"
#include "call_guard.h"
#include "module_files.h"
#include "record_check.h"
#include "module_threads.h"
#include "supervisor.h"
#include "panel_services.h"
#include "text.h"

namespace panelhost {

namespace {

template <class T>
uint32_t addr(const T* pointer) {
    return reinterpret_cast<uint32_t>(pointer);
}

// A fault in a library's start-up (its DllMain, run by the system loader
// inside LoadLibrary), noted on the loading thread. The system loader
// catches it and fails the load; this only keeps what it was and where.
struct StartupFault {
    DWORD thread = 0;  // the loading thread
    bool seen = false;
    uint32_t code = 0, address = 0, data = 0, module_base = 0;
};
StartupFault* g_startup = nullptr;

LONG CALLBACK note_startup_fault(EXCEPTION_POINTERS* info) {
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    // Errors only: warnings and information (debug output) pass.
    StartupFault* fault = g_startup;
    if (fault && fault->thread == GetCurrentThreadId() && !fault->seen &&
        (record->ExceptionCode & 0xC0000000u) == 0xC0000000u) {
        fault->seen = true;
        fault->code = record->ExceptionCode;
        fault->address = reinterpret_cast<uint32_t>(record->ExceptionAddress);
        fault->data = record->NumberParameters >= 2 ? uint32_t(record->ExceptionInformation[1]) : 0;
        MEMORY_BASIC_INFORMATION where{};
        if (VirtualQuery(record->ExceptionAddress, &where, sizeof where))
            fault->module_base = reinterpret_cast<uint32_t>(where.AllocationBase);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// The function and the source line at `offset` in the module, from its
// symbols file, after the offset in a fault's report (": ..."), or why the
// file was not used ("; ..."); empty when it has no symbols there.
std::string source_note(const FoundSymbols& symbols, uint32_t offset) {
    if (!symbols.found) return "";
    if (!symbols.usable) return "; its symbols were not used: " + symbols.why;
    const SourcePlace source = symbols.symbols.at(offset);
    return source.known() ? ": " + source.text() : "";
}

// LoadLibraryW, saying what went wrong: a start-up that faulted (code and
// address) or returned FALSE, or what the loader reports.
HMODULE load_library(const std::string& path, std::string& why) {
    StartupFault fault;
    fault.thread = GetCurrentThreadId();
    g_startup = &fault;
    void* handler = AddVectoredExceptionHandler(1, note_startup_fault);
    const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryW(wide_path(path).c_str());
    const DWORD error = module ? 0 : GetLastError();
    SetErrorMode(mode);
    if (handler) RemoveVectoredExceptionHandler(handler);
    g_startup = nullptr;
    // A start-up that faulted leaves a library that did not initialise,
    // even when the system loader carries on as if it had.
    if (module && fault.seen) FreeLibrary(module);
    else if (module) return module;
    char text[200];
    if (fault.seen) {
        const uint32_t base = fault.module_base;
        if (fault.code == EXCEPTION_ACCESS_VIOLATION)
            std::snprintf(text, sizeof text,
                          "its library start-up (DllMain) faulted: access violation at 0x%08X (reading or "
                          "writing 0x%08X)",
                          unsigned(fault.address), unsigned(fault.data));
        else
            std::snprintf(text, sizeof text, "its library start-up (DllMain) faulted: exception 0x%08X at 0x%08X",
                          unsigned(fault.code), unsigned(fault.address));
        why = text;
        if (base && fault.address >= base) {
            std::snprintf(text, sizeof text, " (module+0x%X", unsigned(fault.address - base));
            why += text + source_note(find_module_symbols(path), fault.address - base) + ")";
        }
        return nullptr;
    }
    if (error == ERROR_DLL_INIT_FAILED) {
        why = "its library start-up (DllMain) returned FALSE: the library refused to load";
        return nullptr;
    }
    why = "cannot be loaded as a 32-bit Windows library (error " + std::to_string(error) + ")";
    return nullptr;
}

}  // namespace

// --- Loading -------------------------------------------------------------------

std::unique_ptr<GaugeInstance> GaugeInstance::load(const std::string& path, const std::string& gauge_name,
                                                   SimModel& model, std::string* error, std::string* defect) {
    return load(check_statically(path).module, gauge_name, model, error, defect);
}

std::unique_ptr<GaugeInstance> GaugeInstance::load(const ReadModule& read, const std::string& gauge_name,
                                                   SimModel& model, std::string* error, std::string* defect_out) {
    std::unique_ptr<GaugeInstance> g(new GaugeInstance(model));
    g->file_ = read.file;
    g->path_ = read.path;
    auto fail = [&](const std::string& defect) {
        if (error) *error = g->file_ + ": " + defect;
        if (defect_out) *defect_out = defect;
        g->log_.error(g->file_ + ": " + defect);
        return nullptr;
    };
    const auto refuse = [&](const RecordDefect& d) { return fail(d.where + ": " + d.what); };

    // What the checker refuses without running the module, the host does
    // not load: the system loader's own look-ups trust the directories. The
    // file the system loads must be the one they read.
    if (!read.refusal.empty()) return fail(read.refusal);
    FileIdentity now;
    std::string why;
    if (read.versioned && (!file_version(read.path, now, why) || !now.same_version(read.version)))
        return fail("file: changed on disk since the host read and checked it; read it again to load it");

    std::string startup_failure;
    HMODULE module;
    g->threads_before_ = thread_mark();  // whatever runs now is none of the module's
    g->call_names_ = CallNames(g->file_, gauge_name);
    {
        ModuleCallNote note(g->call_names_, "library start-up (DllMain)");
        module = load_library(read.path, startup_failure);
    }
    if (!module) return fail(startup_failure);
    g->module_ = module;
    // A reference of the host's own besides the load's: a module that lets
    // go of its library (FreeLibrary on its module handle, from a routine or
    // a thread of its own) does not unmap it under the host.
    HMODULE pin = nullptr;
    g->pinned_ = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(module), &pin) &&
                 pin == module;
    // More calls than that take the library away: the guard looks before
    // and after every call whether it is still there.
    g->library_ = LoadedLibrary(module);
    g->image_ = ModuleImage(module);
    g->keep_call_facts();  // the guard's look-ups change only here, at the table's making and at unload
    if (!g->image_.valid()) return fail("has no readable PE image headers");
    if (!g->bind(read, why)) return fail(why);

    // Module init, then the gauge by name.
    const uint32_t init = read.init_rva ? g->image_.base() + read.init_rva : 0;
    if (init) {
        ModuleCallNote note(g->call_names_, "module init");
        if (const std::string why = g->run_lifecycle("module init", init); !why.empty()) return fail(why);
    }
    g->init_done_ = true;
    if (!g->failures_.empty()) return fail(g->failures_.front().detail());
    RecordDefect unread;
    if (!g->choose(gauge_name, unread)) return unread.where.empty() ? fail(unread.what) : refuse(unread);
    g->log_.note("loaded " + g->file_ + ", gauge \"" + gauge_name + "\" (" +
                 std::to_string(g->header_->width_mm) + " mm wide)");
    return g;
}

// The records the static checks found, where the system loaded them: the
// import entry bound to this gauge's service table, init and deinit in
// module code. The checks held them to their rules in the file; what the
// library's start-up may have changed since is what is looked at here.
bool GaugeInstance::bind(const ReadModule& read, std::string& why) {
    const uint32_t base = image_.base();
    const uint32_t imports = base + read.imports_rva;
    linkage_ = reinterpret_cast<void*>(base + read.linkage_rva);
    if (!image_.writable(imports + offsetof(ImportEntry, table), sizeof(void*))) {
        why = "the import table entry 0x0F is not writable";
        return false;
    }
    services_ = ServiceTable::create(host_services());
    if (!services_) {
        why = "the host has no memory left for the gauge's service table";
        return false;
    }
    services_->bind(reinterpret_cast<void**>(imports + offsetof(ImportEntry, table)));
    keep_call_facts();
    const struct {
        const char* what;
        uint32_t rva;
    } functions[] = {{"module-init function", read.init_rva}, {"module-deinit function", read.deinit_rva}};
    for (const auto& f : functions) {
        if (f.rva && !image_.executable(base + f.rva)) {
            why = std::string(f.what) + " " + image_.describe(base + f.rva) + " is not module code";
            return false;
        }
    }
    return true;
}

// The gauge list as module init left it, and the gauge called `gauge_name`
// in it (empty: the first). False with the defect; a `where` left empty
// when the defect is the loading's own words.
bool GaugeInstance::choose(const std::string& gauge_name, RecordDefect& why) {
    std::vector<RecordDefect> unread;
    const std::optional<LinkageView> after_init = read_linkage(image_, addr(linkage_), unread);
    if (!after_init) return why = unread.front(), false;
    if (!after_init->defects.empty()) return why = after_init->defects.front(), false;
    std::optional<GaugeView> chosen;
    for (uint32_t h : after_init->headers) {
        std::optional<GaugeView> view = read_gauge(image_, h, gauge_names_.size(), unread);
        if (!view) return why = unread.front(), false;
        if (!view->name) return why = view->defects.front(), false;
        gauge_names_.push_back(*view->name);
        if ((*view->name == gauge_name || gauge_name.empty()) && !chosen) chosen = std::move(view);
    }
    const auto own = [&](std::string what) { return why = RecordDefect{}, why.what = std::move(what), false; };
    if (!chosen) {
        std::string names;
        for (const std::string& n : gauge_names_) names += (names.empty() ? "\"" : ", \"") + n + "\"";
        return own("no gauge named \"" + gauge_name + "\" (the module holds " + names + ")");
    }
    const GaugeHeader& header = chosen->header;
    if (header.version != kGaugeHeaderVersion)
        return own("gauge \"" + gauge_name + "\" has header version " + std::to_string(header.version) +
                   ", expected 610");
    for (int i = 0; i < 7; ++i) {
        if (!image_.executable(chosen->routines[i]))
            return own(std::string("gauge \"") + gauge_name + "\": " + kRoutineNames[i] + " routine " +
                       image_.describe(chosen->routines[i]) + " is not module code");
    }
    // The routines hand the host the element list's first entry, its root.
    if (chosen->element_list.empty()) return why = chosen->defects.back(), false;
    header_ = reinterpret_cast<GaugeHeader*>(chosen->address);
    gauge_name_ = *chosen->name;
    call_names_ = CallNames(file_, gauge_name_);
    return true;
}

GaugeInstance::~GaugeInstance() { unload(); }

HostResult GaugeInstance::unload() {
    const size_t mark = failures_.size();
    // The library may have gone since the last call (a thread of the
    // module's let go of it): then neither kill nor deinit is there to run.
    if (module_ && !library_.present(true)) forget_image();
    if (library_.lost() && module_)
        record_failure("library unload", "module deinit was not called and the host did not free the library: the "
                                         "module had let go of it while the gauge ran");
    if (installed_ && header_) kill();
    if (!elements_.empty()) elements_.release();
    if (init_done_ && linkage_) {
        init_done_ = false;
        const uint32_t deinit = *image_.word(addr(linkage_) + offsetof(ModuleLinkage, deinit));
        ModuleCallNote note(call_names_, "module deinit");
        if (deinit) {
            if (const std::string why = run_lifecycle("module deinit", deinit); !why.empty()) record_failure(why);
        }
    }
    vars_.forget_checked();  // the image goes: its addresses mean nothing now
    if (module_) {
        ModuleCallNote note(call_names_, "library unload (DllMain)");
        const uint32_t base = image_.base(), size = image_.size();
        release_library();
        module_ = nullptr;
        keep_call_facts();
        header_ = nullptr;
        check_threads_left(base, size);
    }
    return result_since(mark);
}

namespace {
// Whether the library is still mapped, without taking a reference.
bool still_loaded(HMODULE module) {
    HMODULE found = nullptr;
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              reinterpret_cast<LPCWSTR>(module), &found) &&
           found == module;
}
}  // namespace

// The host's two references go, the load's first: a library unloaded by
// that one had lost the other to the module itself. A library already gone
// is not freed: whatever lies at its address now is not the host's.
void GaugeInstance::release_library() {
    const auto module = static_cast<HMODULE>(module_);
    if (library_.lost()) return;
    library_.released();  // what the loader unloads now is the host's doing
    FreeLibrary(module);
    if (!pinned_) return;
    if (still_loaded(module))
        FreeLibrary(module);
    else
        record_failure("library unload", "the module had let go of its own library (FreeLibrary on its module "
                                         "handle); the host kept it loaded while it ran the gauge");
}

// After unload nothing of the module may run on: a thread it started that
// is still there (given a moment to end) fails it, and so does what its
// threads did outside any routine since the last one.
void GaugeInstance::check_threads_left(uint32_t base, uint32_t size) {
    constexpr uint32_t kGraceMs = 1000;
    for (uint32_t id : module_threads_left(base, size, threads_before_, kGraceMs))
        record_failure("library unload", "a thread the module started (id " + std::to_string(id) +
                                             ") still runs after the host unloaded its library: a module ends its "
                                             "threads in module deinit");
    for (const std::string& report : take_module_thread_faults(reinterpret_cast<void*>(base)))
        record_failure("library unload", report);
}

// Module init and deinit run when no gauge is running: the import entry
// points at a table of traps meanwhile, so a service they call is refused.
std::string GaugeInstance::run_lifecycle(const char* what, uint32_t fn) {
    if (services_) services_->serve(false);
    const GuardOutcome outcome = guarded_call(this, reinterpret_cast<void*>(fn));
    if (services_) services_->serve(true);
    if (outcome.library_lost) return loss_told_ = true, std::string(what) + ": " + library_loss_text(library_.loss());
    if (outcome.completed()) return "";
    if (outcome.cause == GuardCause::trap) {
        const std::string name = service_name(outcome.trap_entry);
        return std::string(what) + " called service " + std::to_string(outcome.trap_entry) +
               (name.empty() ? "" : " (" + name + ")") + ": the host's services are for gauge routines";
    }
    return std::string(what) + ": " + describe(outcome);
}

std::string GaugeInstance::fault_place(uint32_t address) {
    const ModulePlace place = image_.place(address);
    if (!place.inside) return place.where();
    if (!symbols_) symbols_ = find_module_symbols(path_);
    return place.where() + source_note(*symbols_, place.offset);
}

std::string GaugeInstance::describe(const GuardOutcome& outcome) {
    if (!outcome.faulted()) return outcome.describe();
    return outcome.describe() + " (" + fault_place(outcome.fault_address) + ")";
}

std::optional<std::string> GaugeInstance::failure() const {
    if (failures_.empty()) return std::nullopt;
    return failures_.front().line();
}

void GaugeInstance::record_failure(const std::string& where, const std::string& what) {
    failures_.push_back({file_, where, what});
    log_.error(failures_.back().line());
}

HostResult GaugeInstance::failure_since(size_t mark) const { return HostResult::failure(failures_[mark].line()); }

// --- Gauge routines ------------------------------------------------------------

// How an outermost call into the module went, as failures of the gauge
// under `what` ("update routine", "mouse handler of row 1"): the call cut
// short (a trap, a fault, a hang), faults of threads the module started
// that came in meanwhile, and the process running out of memory.
// Nearly every call returned and left nothing waiting: that is told in
// place, the rest by note_trouble().
inline bool GaugeInstance::nothing_to_note(const GuardOutcome& outcome) {
    return outcome.completed() && !outcome.library_lost && !outcome.out_of_memory && !module_thread_faults_waiting();
}

inline void GaugeInstance::note_outcome(const char* what, const GuardOutcome& outcome) {
    if (!nothing_to_note(outcome)) note_trouble(what, outcome);
}

void GaugeInstance::note_trouble(const char* what, const GuardOutcome& outcome) {
    // A call that ended by returning into the code it had just unmapped
    // faults there: the loss says what happened, once.
    if (outcome.library_lost) {
        if (!loss_told_) tell_library_loss(what);
        else if (outcome.cause == GuardCause::library_gone) record_failure(what + (": " + describe(outcome)));
    } else if (!outcome.completed()) {
        std::string why = describe(outcome);
        if (outcome.faulted() && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION) {
            for (uint32_t checked : vars_.checked())
                if (outcome.fault_data - checked < sizeof(ModuleVar))
                    why += ": the module made the page of its variable at " + hex(checked) +
                           " unwritable after the host had checked it";
        }
        record_failure(what + (": " + why));
    }
    for (const std::string& report : take_module_thread_faults(module_))
        record_failure(what + (": " + report));
    if (outcome.out_of_memory)
        record_failure(std::string(what) + ": the process ran out of memory while or after it ran");
}

// `what` names the routine for the supervisor's notes and the failures:
// "update routine". Nothing is built from it unless something went wrong:
// this runs three times a frame for every gauge.
HostResult GaugeInstance::run_routine(const char* what, size_t routine, bool has_arg, uint32_t arg) {
    const size_t mark = failures_.size();
    // A lost gauge's header went with its image: the guard refuses the call.
    void* const fn = library_.lost() ? nullptr
                                     : *reinterpret_cast<void* const*>(reinterpret_cast<const char*>(&header_->routines) +
                                                                       routine);
    ModuleCallNote note(call_names_, what);
    const GuardOutcome outcome = has_arg ? guarded_call(this, fn, arg) : guarded_call(this, fn);
    note_outcome(what, outcome);
    const uint32_t expected = has_arg ? 4u : 0u;
    if (outcome.completed() && outcome.popped != expected) note_popped(what, outcome.popped, expected);
    return result_since(mark);
}

void GaugeInstance::note_popped(const char* what, uint32_t popped, uint32_t expected) {
    record_failure(std::string(what) + " popped " + std::to_string(popped) + " argument bytes, expected " +
                   std::to_string(expected) + " (not the host's calling convention)");
}

HostResult GaugeInstance::query() { return run_routine("query routine", offsetof(GaugeRoutines, query), false, 0); }

HostResult GaugeInstance::install() {
    if (installed_) return HostResult::failure(file_ + ": the gauge is already installed");
    const HostResult result = run_routine("install routine", offsetof(GaugeRoutines, install), true, addr(module_));
    installed_ = !library_.lost();
    return result;
}

HostResult GaugeInstance::initialize() {
    return run_routine("initialize routine", offsetof(GaugeRoutines, initialize), false, 0);
}

HostResult GaugeInstance::update() { return run_routine("update routine", offsetof(GaugeRoutines, update), false, 0); }

HostResult GaugeInstance::generate(uint32_t phase) {
    return run_routine("generate routine", offsetof(GaugeRoutines, generate), true, phase);
}

HostResult GaugeInstance::draw() { return run_routine("draw routine", offsetof(GaugeRoutines, draw), false, 0); }

HostResult GaugeInstance::kill() {
    // A lost gauge's kill fails as its other routines do: not called.
    if (!installed_ && !library_.lost()) return HostResult::failure(file_ + ": the gauge is not installed");
    const HostResult result = run_routine("kill routine", offsetof(GaugeRoutines, kill), false, 0);
    installed_ = false;
    return result;
}

HostResult GaugeInstance::ensure_installed() {
    if (installed_) return {};
    if (HostResult r = install(); !r) return r;
    return initialize();
}

HostResult GaugeInstance::frame() {
    const size_t mark = failures_.size();
    const size_t applied = model_.apply_pending_events();
    if (applied) log_.note("the simulator carried out " + std::to_string(applied) + " queued event(s)");
    update();
    generate(0);
    draw();
    return result_since(mark);
}

// --- A library the module let go of -----------------------------------------------

std::string library_loss_text(LibraryLoss loss) {
    const char* const lost = ": the gauge is lost, the host calls none of its code and touches nothing of its image "
                             "again";
    if (loss == LibraryLoss::changed)
        return std::string("the library at the module's address is no longer the one loaded (the module let go of "
                           "its own and another was mapped there, or it made the headers unreadable or wrote over "
                           "them)") + lost;
    return std::string("the module let go of its own library until the system unloaded it (FreeLibrary on its module "
                       "handle, more often than it had taken it)") + lost;
}

void GaugeInstance::tell_library_loss(const std::string& where) {
    if (loss_told_) return;
    loss_told_ = true;
    record_failure(where, library_loss_text(library_.loss()));
}

void GaugeInstance::after_outermost_call(const GuardOutcome& outcome) {
    // Most gauges lend no text: a look along the states, and no call.
    for (ElementState& s : elements_.lent())
        if (s.text_buffer) check_lent_text(s, outcome);
    if (outcome.library_lost) forget_image();
}

// The states point into the image (records, host fields, the mouse list
// and the variables it handed over): they are let go of as they are, and
// the import entry is no longer bound. Init is taken as undone: module
// deinit is gone with the rest.
void GaugeInstance::forget_image() {
    elements_.forget();
    static_cast<MouseListState&>(mouse_) = MouseListState{};
    vars_.forget_checked();
    if (services_) services_->bind(nullptr);
    installed_ = false;
    init_done_ = false;
}

// --- Lent text buffers ----------------------------------------------------------

void GaugeInstance::check_lent_text(ElementState& s, const GuardOutcome& outcome) {
    LentText& buffer = *s.text_buffer;
    auto whose = [&] {
        return "the " + std::to_string(buffer.size()) + "-byte text buffer of string element " +
               std::to_string(s.index);
    };
    if (outcome.faulted() && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION &&
        buffer.in_guard_pages(outcome.fault_data)) {
        record_failure("module code wrote outside " + whose() + ", into the guard page at " +
                       address_text(outcome.fault_data));
        buffer.rearm();
    } else if (const LentText::Damage damage = buffer.damage()) {
        record_failure("module code wrote " + text_damage(damage) + " " + whose());
        buffer.rearm();
    }
}

// --- Clicks --------------------------------------------------------------------

ClickOutcome GaugeInstance::click(int32_t x, int32_t y) {
    ClickOutcome out;
    const std::string at = "click at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
    if (!mouse_.installed || !mouse_.registered) {
        log_.note(at + " reaches nothing: no mouse list is registered");
        return out;
    }
    out.row = hit_test(mouse_.rows, x, y);
    if (!out.row) {
        log_.note(at + " reaches nothing: outside every click box");
        return out;
    }
    const MouseRect& row = mouse_.rows[*out.row];
    out.flags = row.flags;
    if (!row.handler) {
        log_.note(at + " hits row " + std::to_string(*out.row) + ", which has no handler");
        return out;
    }
    log_.note(at + " hits row " + std::to_string(*out.row) + ": calling its handler with flags " +
              hex(row.flags));
    const size_t mark = failures_.size();
    MousePoint point{x, y};
    int32_t result = 0;
    ModuleCallNote note(call_names_, "mouse handler of row", long(*out.row));
    const GuardOutcome outcome = guarded_point_handler(this, reinterpret_cast<void*>(row.handler),
                                                       &point, row.flags, result);
    out.reached = true;
    note_outcome(("mouse handler of row " + std::to_string(*out.row)).c_str(), outcome);
    if (outcome.completed() && outcome.popped != 8) {
        record_failure("mouse handler of row " + std::to_string(*out.row) + " popped " +
                       std::to_string(outcome.popped) + " argument bytes, expected 8");
    }
    out.result = result;
    out.status = result_since(mark);
    if (out.status) log_.note("handler returned " + std::to_string(result));
    return out;
}

}  // namespace panelhost