#include "gauge_instance.h"

#include <windows.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "call_checks.h"
#include "call_guard.h"
#include "element_failure.h"
#include "record_check.h"
#include "module_directories.h"
#include "module_files.h"
#include "module_limits.h"
#include "module_threads.h"
#include "supervisor.h"
#include "panel_services.h"
#include "text.h"

namespace panelhost {

namespace {

// Limits on what a module's records may ask the host to walk.
constexpr uint32_t kMaxPictures = ModuleLimits::kPictures;
constexpr uint32_t kMaxTableRows = ModuleLimits::kTableRows;
constexpr uint32_t kMaxMouseRows = ModuleLimits::kMouseRows;
constexpr uint32_t kImageTag = 0x474D4948;  // "HIMG"
// Module variable addresses remembered as checked; past these (no gauge of
// ours looks up more than a handful) each look-up is checked again.
constexpr size_t kMaxCheckedVars = 64;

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
            std::snprintf(text, sizeof text, " (module+0x%X)", unsigned(fault.address - base));
            why += text;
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

std::unique_ptr<GaugeInstance> GaugeInstance::load(const std::string& path,
                                                   const std::string& gauge_name, SimModel& model,
                                                   std::string* error, std::string* defect_out) {
    std::unique_ptr<GaugeInstance> g(new GaugeInstance(model));
    g->path_ = path;
    g->file_ = base_name(path);
    auto fail = [&](const std::string& defect) {
        if (error) *error = g->file_ + ": " + defect;
        if (defect_out) *defect_out = defect;
        g->log_.error(g->file_ + ": " + defect);
        return nullptr;
    };

    // What the checker refuses without running the module, the host does
    // not load: the system loader's own look-ups trust the directories.
    if (const std::string refusal = static_refusal(path); !refusal.empty()) return fail(refusal);

    std::string startup_failure;
    HMODULE module;
    g->threads_before_ = thread_mark();  // whatever runs now is none of the module's
    {
        ModuleCallNote note(g->file_, gauge_name.c_str(), "library start-up (DllMain)");
        module = load_library(path, startup_failure);
    }
    if (!module) return fail(startup_failure);
    g->module_ = module;
    // A reference of the host's own besides the load's: a module that lets
    // go of its library (FreeLibrary on its module handle, from a routine or
    // a thread of its own) does not unmap it under the host.
    HMODULE pin = nullptr;
    g->pinned_ = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(module), &pin) &&
                 pin == module;
    g->image_ = ModuleImage(module);
    if (!g->image_.valid()) return fail("has no readable PE image headers");

    // The exports, read the way the checker read them.
    std::vector<ModuleExport> exports;
    std::string export_why;
    if (!read_exports(g->image_, exports, export_why)) return fail("exports: " + export_why);
    uint32_t linkage = 0, imports = 0;
    for (const ModuleExport& e : exports) {
        if (e.name == "Linkage" && e.forwarded.empty()) linkage = e.address;
        if (e.name == "ImportTable" && e.forwarded.empty()) imports = e.address;
    }
    if (!linkage) return fail("no export named \"Linkage\"");
    if (!imports) return fail("no export named \"ImportTable\"");

    // Linkage record and import table, through the module-record reader.
    std::vector<RecordDefect> unread;
    auto refuse = [&](const RecordDefect& d) { return fail(d.where + ": " + d.what); };
    const std::optional<LinkageView> link = read_linkage(g->image_, linkage, unread);
    if (!link) return refuse(unread.front());
    if (link->module_id != kModuleIdentifier)
        return fail("module identifier is " + hex(link->module_id) + ", expected 0x13");
    const std::optional<ImportTableView> table = read_import_table(g->image_, imports, unread);
    if (!table) return refuse(unread.front());
    if (table->record.services.id != kServiceImportId)
        return fail("import table entry identifier is " + hex(table->record.services.id) + ", expected 0x0F");
    if (!table->pointer_writable) return fail("the import table entry 0x0F is not writable");
    g->services_ = ServiceTable::create();
    if (!g->services_) return fail("the host has no memory left for the gauge's service table");
    g->services_->bind(reinterpret_cast<void**>(imports + offsetof(ImportEntry, table)));

    // Module init, then the gauge by name.
    if (link->init && !g->image_.executable(link->init))
        return fail("module-init function " + g->image_.describe(link->init) + " is not module code");
    if (link->deinit && !g->image_.executable(link->deinit))
        return fail("module-deinit function " + g->image_.describe(link->deinit) + " is not module code");
    g->linkage_ = reinterpret_cast<void*>(linkage);
    if (link->init) {
        ModuleCallNote note(g->file_, gauge_name.c_str(), "module init");
        if (const std::string why = g->run_lifecycle("module init", link->init); !why.empty()) return fail(why);
    }
    g->init_done_ = true;
    if (!g->failure_details_.empty()) return fail(g->failure_details_.front());

    // The gauge list as module init left it.
    const std::optional<LinkageView> after_init = read_linkage(g->image_, linkage, unread);
    if (!after_init) return refuse(unread.front());
    if (!after_init->defects.empty()) return refuse(after_init->defects.front());
    std::optional<GaugeView> chosen;
    for (uint32_t h : after_init->headers) {
        std::optional<GaugeView> view = read_gauge(g->image_, h, g->gauge_names_.size(), unread);
        if (!view) return refuse(unread.front());
        if (!view->name) return refuse(view->defects.front());
        g->gauge_names_.push_back(*view->name);
        if ((*view->name == gauge_name || gauge_name.empty()) && !chosen) chosen = std::move(view);
    }
    if (!chosen) {
        std::string names;
        for (const std::string& n : g->gauge_names_) names += (names.empty() ? "\"" : ", \"") + n + "\"";
        return fail("no gauge named \"" + gauge_name + "\" (the module holds " + names + ")");
    }
    const GaugeHeader& header = chosen->header;
    if (header.version != kGaugeHeaderVersion)
        return fail("gauge \"" + gauge_name + "\" has header version " + std::to_string(header.version) +
                    ", expected 610");
    for (int i = 0; i < 7; ++i) {
        if (!g->image_.executable(chosen->routines[i]))
            return fail(std::string("gauge \"") + gauge_name + "\": " + kRoutineNames[i] + " routine " +
                        g->image_.describe(chosen->routines[i]) + " is not module code");
    }
    // The routines hand the host the element list's first entry, its root.
    if (chosen->element_list.empty()) return refuse(chosen->defects.back());
    g->header_ = reinterpret_cast<GaugeHeader*>(chosen->address);
    g->gauge_name_ = *chosen->name;
    g->log_.note("loaded " + g->file_ + ", gauge \"" + gauge_name + "\" (" +
                 std::to_string(header.width_mm) + " mm wide)");
    return g;
}

GaugeInstance::~GaugeInstance() { unload(); }

HostResult GaugeInstance::unload() {
    const size_t mark = failures_.size();
    if (installed_ && header_) kill();
    if (!elements_.empty()) release_elements();
    if (init_done_ && linkage_) {
        init_done_ = false;
        const uint32_t deinit = *image_.word(addr(linkage_) + offsetof(ModuleLinkage, deinit));
        ModuleCallNote note(file_, gauge_name_.c_str(), "module deinit");
        if (deinit) {
            if (const std::string why = run_lifecycle("module deinit", deinit); !why.empty()) record_failure(why);
        }
    }
    checked_vars_.clear();  // the image goes: its addresses mean nothing now
    if (module_) {
        ModuleCallNote note(file_, gauge_name_.c_str(), "library unload (DllMain)");
        const uint32_t base = image_.base(), size = image_.size();
        release_library();
        module_ = nullptr;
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
// that one had lost the other to the module itself.
void GaugeInstance::release_library() {
    const auto module = static_cast<HMODULE>(module_);
    FreeLibrary(module);
    if (!pinned_) return;
    if (still_loaded(module))
        FreeLibrary(module);
    else
        record_failure("library unload: the module had let go of its own library (FreeLibrary on its module "
                       "handle); the host kept it loaded while it ran the gauge");
}

// After unload nothing of the module may run on: a thread it started that
// is still there (given a moment to end) fails it, and so does what its
// threads did outside any routine since the last one.
void GaugeInstance::check_threads_left(uint32_t base, uint32_t size) {
    constexpr uint32_t kGraceMs = 1000;
    for (uint32_t id : module_threads_left(base, size, threads_before_, kGraceMs))
        record_failure("library unload: a thread the module started (id " + std::to_string(id) +
                       ") still runs after the host unloaded its library: a module ends its threads in module "
                       "deinit");
    for (const std::string& report : take_module_thread_faults(reinterpret_cast<void*>(base)))
        record_failure("library unload: " + report);
}

// Module init and deinit run when no gauge is running: the import entry
// points at a table of traps meanwhile, so a service they call is refused.
std::string GaugeInstance::run_lifecycle(const char* what, uint32_t fn) {
    if (services_) services_->serve(false);
    const GuardOutcome outcome = guarded_call(this, reinterpret_cast<void*>(fn));
    if (services_) services_->serve(true);
    if (outcome.completed) return "";
    if (outcome.trapped && outcome.trap_entry < kServiceTableEntries) {
        const std::string name = service_name(outcome.trap_entry);
        return std::string(what) + " called service " + std::to_string(outcome.trap_entry) +
               (name.empty() ? "" : " (" + name + ")") + ": the host's services are for gauge routines";
    }
    return std::string(what) + ": " + outcome.describe();
}

ElementHeader* GaugeInstance::root() const { return header_ ? header_->elements[0] : nullptr; }

std::optional<std::string> GaugeInstance::failure() const {
    if (failures_.empty()) return std::nullopt;
    return failures_.front();
}

void GaugeInstance::record_failure(const std::string& defect) {
    failure_details_.push_back(defect);
    failures_.push_back(file_ + ": " + defect);
    log_.error(failures_.back());
}

HostResult GaugeInstance::result_since(size_t mark) {
    if (failures_.size() > mark) return HostResult::failure(failures_[mark]);
    return {};
}

// --- Gauge routines ------------------------------------------------------------

// How an outermost call into the module went, as failures of the gauge
// under `what` ("update routine", "mouse handler of row 1"): the call cut
// short (a trap, a fault, a hang), faults of threads the module started
// that came in meanwhile, and the process running out of memory.
void GaugeInstance::note_outcome(const char* what, const GuardOutcome& outcome) {
    if (!outcome.completed) {
        std::string why = outcome.describe();
        if (outcome.faulted) why += " (" + image_.place(outcome.fault_address).where() + ")";
        if (outcome.faulted && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION) {
            for (uint32_t checked : checked_vars_)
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
HostResult GaugeInstance::run_routine(const char* what, void* fn, bool has_arg, uint32_t arg) {
    const size_t mark = failures_.size();
    ModuleCallNote note(file_, gauge_name_.c_str(), what);
    const GuardOutcome outcome = has_arg ? guarded_call(this, fn, arg) : guarded_call(this, fn);
    note_outcome(what, outcome);
    if (outcome.completed && outcome.popped != (has_arg ? 4u : 0u)) {
        record_failure(std::string(what) + " popped " + std::to_string(outcome.popped) +
                       " argument bytes, expected " + std::to_string(has_arg ? 4 : 0) +
                       " (not the host's calling convention)");
    }
    return result_since(mark);
}

HostResult GaugeInstance::query() {
    return run_routine("query routine", reinterpret_cast<void*>(header_->routines.query), false, 0);
}

HostResult GaugeInstance::install() {
    if (installed_) return HostResult::failure(file_ + ": the gauge is already installed");
    const HostResult result = run_routine(
        "install routine", reinterpret_cast<void*>(header_->routines.install), true, addr(module_));
    installed_ = true;
    return result;
}

HostResult GaugeInstance::initialize() {
    return run_routine("initialize routine", reinterpret_cast<void*>(header_->routines.initialize), false, 0);
}

HostResult GaugeInstance::update() {
    return run_routine("update routine", reinterpret_cast<void*>(header_->routines.update), false, 0);
}

HostResult GaugeInstance::generate(uint32_t phase) {
    return run_routine("generate routine", reinterpret_cast<void*>(header_->routines.generate), true, phase);
}

HostResult GaugeInstance::draw() {
    return run_routine("draw routine", reinterpret_cast<void*>(header_->routines.draw), false, 0);
}

HostResult GaugeInstance::kill() {
    if (!installed_) return HostResult::failure(file_ + ": the gauge is not installed");
    const HostResult result =
        run_routine("kill routine", reinterpret_cast<void*>(header_->routines.kill), false, 0);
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

// --- Element lists -------------------------------------------------------------

const ElementState* GaugeInstance::element(size_t index) const {
    return index < elements_.size() ? &elements_[index] : nullptr;
}

const ElementState* GaugeInstance::element_at(const ElementHeader* element) const {
    for (const ElementState& e : elements_)
        if (e.element == element) return &e;
    return nullptr;
}

const ElementState* GaugeInstance::first_of_kind(uint32_t kind) const {
    for (const ElementState& e : elements_)
        if (e.kind == kind) return &e;
    return nullptr;
}

std::string GaugeInstance::describe_element(uint32_t address) const {
    for (const ElementState& e : elements_) {
        if (addr(e.element) == address) {
            std::string text = std::string(element_kind_name(e.kind)) + " element " + std::to_string(e.index);
            if (e.kind != kElementString) text += " (bitmap " + std::to_string(e.element->resource) + ")";
            return text;
        }
    }
    return "element " + image_.describe(address);
}

std::string GaugeInstance::describe_size(const HostImageSize* size) const {
    for (const ElementState& e : elements_) {
        if (e.image && size == reinterpret_cast<const HostImageSize*>(&e.image->width))
            return "size " + std::to_string(size->width) + " x " + std::to_string(size->height) +
                   " (the loaded image of " + element_kind_name(e.kind) + " element " +
                   std::to_string(e.index) + ")";
    }
    HostImageSize s;
    if (image_.read(addr(size), s))
        return "size " + std::to_string(s.width) + " x " + std::to_string(s.height) +
               " (from the module, not a loaded image)";
    return "size at " + hex(addr(size)) + " (not a loaded image's size)";
}

// The tree below `root` as the module-record reader reads it, as element
// states; the first defect in `why` when the tree cannot be read whole.
bool GaugeInstance::walk_elements(ElementHeader* root, ElementTree& tree, std::vector<ElementState>& out,
                                  std::string& why) {
    tree = read_element_tree(image_, {addr(root)}, "gauge \"" + gauge_name_ + "\"");
    if (!tree.defects.empty()) {
        why = tree.defects.front().defect.where + ": " + tree.defects.front().defect.what;
        return false;
    }
    for (const ElementView& view : tree.elements) {
        for (const RecordDefect& d : view.defects)
            if (d.part == RecordPart::list) {
                why = d.where + ": " + d.what;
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
void GaugeInstance::install_element(ElementState& s, const ElementView& view, const BitmapSource& bitmap) {
    ElementHeader* e = s.element;
    const std::string name = std::string(element_kind_name(s.kind)) + " element " + std::to_string(s.index);
    for (const RecordDefect& d : view.defects)
        if (d.part != RecordPart::list) record_failure(d.where + ": " + d.what);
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
            record_failure(name + ": the host has no memory left for its text buffer");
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
bool GaugeInstance::refused_during_update(const char* service) {
    if (!updating_ || call_state_.depth <= update_depth_) return false;
    const char* kind = element_kind_name(updating_->kind);
    record_failure(std::string(updating_->kind == kElementString ? "string" : "value") + " callback of " + kind +
                   " element " + std::to_string(updating_->index) + ": " + service +
                   " while the host updates that element list: refused, the list stays installed");
    return true;
}

void GaugeInstance::on_element_list_install(ElementHeader* root, void* resources) {
    if (refused_during_update("element_list_install")) return;
    if (!elements_.empty()) {
        log_.note("element_list_install again: releasing the previous install first");
        release_elements();
    }
    if (resources != module_)
        log_.note("resource handle " + hex(addr(resources)) +
                  " is not the one the host gave install; loading from the module");
    std::vector<ElementState> states;
    ElementTree tree;
    std::string why;
    if (!walk_elements(root, tree, states, why)) {
        record_failure(why);
        return;
    }
    std::map<int32_t, std::shared_ptr<const Bitmap>> loaded;
    ResourceList module_resources;
    walk_resources(image_, module_resources);
    const BitmapSource bitmap = [&](int32_t id, const std::string& role) -> std::shared_ptr<const Bitmap> {
        if (auto found = loaded.find(id); found != loaded.end()) return found->second;
        auto b = std::make_shared<Bitmap>();
        std::string reason;
        if (!load_bitmap_resource(image_, module_resources.resources, id, *b, reason)) {
            record_failure(role + ": " + reason);
            return nullptr;
        }
        loaded[id] = b;
        return b;
    };
    for (size_t i = 0; i < states.size(); ++i) install_element(states[i], tree.elements[i], bitmap);
    if (states.front().kind != kElementStaticImage)
        record_failure(std::string("the root element is a ") + element_kind_name(states.front().kind) +
                       " element, not a static image");
    elements_ = std::move(states);
    installed_root_ = root;
    std::string summary = "installed " + std::to_string(elements_.size()) + " element(s):";
    for (const ElementState& s : elements_) {
        summary += " " + std::string(element_kind_name(s.kind));
        if (!s.bitmaps.empty() && s.bitmaps.front())
            summary += " " + std::to_string(s.bitmaps.front()->width) + "x" +
                       std::to_string(s.bitmaps.front()->height);
        if (s.kind == kElementIcon) summary += " (" + std::to_string(s.picture_count) + " pictures)";
        summary += ";";
    }
    summary.pop_back();
    log_.note(summary);
}

void GaugeInstance::release_elements() {
    for (ElementState& s : elements_) {
        if (s.kind == kElementStaticImage)
            reinterpret_cast<StaticImageElement*>(s.element)->host[0] = 0;
        else if (s.kind == kElementString)
            reinterpret_cast<StringElement*>(s.element)->text = nullptr;
    }
    elements_.clear();
    installed_root_ = nullptr;
}

void GaugeInstance::on_element_list_kill(ElementHeader* root) {
    if (refused_during_update("element_list_kill")) return;
    if (elements_.empty()) {
        log_.note("element_list_kill with no installed element list");
        return;
    }
    if (root != installed_root_)
        log_.note("element_list_kill names " + image_.describe(addr(root)) +
                  ", not the installed root; releasing the installed list");
    release_elements();
}

void GaugeInstance::on_element_list_generate(ElementHeader* root, uint32_t phase) {
    if (painter_ && !elements_.empty() && root == installed_root_) painter_->generate(*this, phase);
}

void GaugeInstance::on_element_list_plot(ElementHeader* root) {
    if (painter_ && !elements_.empty() && root == installed_root_) painter_->plot(*this);
}

void GaugeInstance::refresh_var(ModuleVar& var) {
    std::memcpy(var.previous, var.value.bytes, 8);
    const uint64_t raw = model_.get_raw(var.id);
    std::memcpy(var.value.bytes, &raw, 8);
}

// The value an element without a callback shows: the variable read as the
// simulator keeps it (an empty slot: its value field as a double).
double GaugeInstance::source_value(const ModuleVar& var) const {
    return var.id != 0 ? model_.value(var.id) : var.value.number;
}

void GaugeInstance::on_element_list_update(ElementHeader* root) {
    if (elements_.empty() || root != installed_root_) {
        record_failure("element_list_update on " + image_.describe(addr(root)) +
                       ", which is not an installed element list");
        return;
    }
    // The update's caller's depth: callbacks run deeper. A fault in the
    // host's own code here unwinds past the end of this loop, leaving
    // these stale but harmless (no callback runs outside an update).
    ElementState* const outer = updating_;
    const uint32_t outer_depth = update_depth_;
    update_depth_ = call_state_.depth;
    for (ElementState& s : elements_) {
        updating_ = &s;
        ++s.updates;
        // The failure in force is taken before the element's own update
        // (a held element keeps what it showed) and applied after it.
        const ElementFailure failure(s, model_);
        switch (s.kind) {
        case kElementIcon: update_icon(s); break;
        case kElementNeedle: update_needle(s, failure.needle_at_rest()); break;
        case kElementString: update_string(s); break;
        default: break;
        }
        std::string change;
        failure.apply(s, change);
        if (!change.empty())
            log_.note(std::string(element_kind_name(s.kind)) + " element " + std::to_string(s.index) + ": " + change);
    }
    updating_ = outer;
    update_depth_ = outer_depth;
}

void GaugeInstance::update_icon(ElementState& s) {
    auto* icon = reinterpret_cast<IconElement*>(s.element);
    if (s.picture_count == 0 || s.picture_count > kMaxPictures) return;
    if (icon->source.id != 0) refresh_var(icon->source);
    double value = source_value(icon->source);
    if (icon->callback) {
        ModuleCallNote note(file_, gauge_name_.c_str(), "value callback of icon element", long(s.index));
        const GuardOutcome outcome = guarded_value_callback(
            this, reinterpret_cast<void*>(icon->callback), &icon->source, value);
        if (!outcome.completed) {
            record_failure("value callback of icon element " + std::to_string(s.index) + ": " +
                           outcome.describe());
            return;
        }
    }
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
        log_.note("icon element " + std::to_string(s.index) + ": value " + number_text(value) +
                  " lies outside pictures 0.." + std::to_string(s.picture_count - 1) + ", showing " +
                  std::to_string(picture));
    s.picture = picture;
    s.picture_in_range = in_range;
}

void GaugeInstance::update_needle(ElementState& s, bool at_rest) {
    auto* needle = reinterpret_cast<NeedleElement*>(s.element);
    // The module may point its record anywhere, also after install: the
    // table is read only while it lies inside the module (the update runs
    // under the guard, which catches the rest).
    if (needle->table_rows == 0 || needle->table_rows > kMaxTableRows ||
        !image_.contains(addr(needle->table), needle->table_rows * uint32_t(sizeof(NonlinearityRow))))
        return;
    if (needle->source.id != 0) refresh_var(needle->source);
    double value = source_value(needle->source);
    if (needle->callback) {
        ModuleCallNote note(file_, gauge_name_.c_str(), "value callback of needle element", long(s.index));
        const GuardOutcome outcome = guarded_value_callback(
            this, reinterpret_cast<void*>(needle->callback), &needle->source, value);
        if (!outcome.completed) {
            record_failure("value callback of needle element " + std::to_string(s.index) + ": " +
                           outcome.describe());
            return;
        }
    }
    // A failed part can leave the needle resting on its first row.
    if (at_rest) value = needle->table[0].value;
    s.needle_value = value;
    s.placement = place_on_table(needle->table, needle->table_rows, value);
    s.target_sweep = sweep_degrees(needle->header.x, needle->header.y, needle->table,
                                   needle->table_rows, s.placement);
    s.sweep = limit_step(s.sweep, s.target_sweep, needle->max_degrees_per_tick);
    s.angle = normalise_degrees(s.sweep);
}

namespace {

// An address as the guard's fault reports write it.
std::string address_text(uint32_t address) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(address));
    return text;
}

// "3 bytes past", "2 bytes before", or both.
std::string text_damage(const LentText::Damage& damage) {
    std::string text;
    if (damage.past)
        text = std::to_string(damage.past) + " byte" + (damage.past == 1 ? "" : "s") + " past";
    if (damage.before)
        text += (text.empty() ? "" : " and ") + std::to_string(damage.before) + " byte" +
                (damage.before == 1 ? "" : "s") + " before";
    return text;
}

}  // namespace

void GaugeInstance::update_string(ElementState& s) {
    auto* text = reinterpret_cast<StringElement*>(s.element);
    if (!s.text_buffer) return;
    LentText& buffer = *s.text_buffer;
    for (ModuleVar& var : text->sources)
        if (var.id != 0) refresh_var(var);
    const size_t chars = buffer.size() - 1;
    text->text = buffer.data();
    double result = text->sources[0].value.number;
    auto who = [&] { return "string callback of string element " + std::to_string(s.index); };
    if (text->callback) {
        ModuleCallNote note(file_, gauge_name_.c_str(), "string callback of string element", long(s.index));
        const GuardOutcome outcome = guarded_string_callback(
            this, reinterpret_cast<void*>(text->callback), text->sources[0].value.number, result);
        if (!outcome.completed) {
            if (outcome.faulted && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION &&
                buffer.in_guard_pages(outcome.fault_data))
                record_failure(who() + " wrote " + (outcome.fault_data < addr(buffer.data()) ? "before" : "past") +
                               " its " + std::to_string(buffer.size()) + "-byte text buffer, into the guard page at " +
                               address_text(outcome.fault_data));
            else
                record_failure(who() + ": " + outcome.describe());
            buffer.rearm();
            return;
        }
    }
    s.string_result = result;
    if (const LentText::Damage damage = buffer.damage()) {
        record_failure(who() + " wrote " + text_damage(damage) + " its " + std::to_string(buffer.size()) +
                       "-byte text buffer");
        buffer.rearm();
    }
    s.text.assign(buffer.data(), strnlen(buffer.data(), chars + 1));
    if (s.text.size() > chars) {
        record_failure("string element " + std::to_string(s.index) + ": text of more than " +
                       std::to_string(chars) + " characters");
        s.text.resize(chars);
    }
}

void GaugeInstance::check_lent_text(const GuardOutcome& outcome) {
    for (ElementState& s : elements_) {
        if (!s.text_buffer) continue;
        LentText& buffer = *s.text_buffer;
        auto whose = [&] {
            return "the " + std::to_string(buffer.size()) + "-byte text buffer of string element " +
                   std::to_string(s.index);
        };
        if (outcome.faulted && outcome.fault_code == EXCEPTION_ACCESS_VIOLATION &&
            buffer.in_guard_pages(outcome.fault_data)) {
            record_failure("module code wrote outside " + whose() + ", into the guard page at " +
                           address_text(outcome.fault_data));
            buffer.rearm();
        } else if (const LentText::Damage damage = buffer.damage()) {
            record_failure("module code wrote " + text_damage(damage) + " " + whose());
            buffer.rearm();
        }
    }
}

// --- Stand-alone module variables ------------------------------------------------

namespace {
std::string describe_value(const ModuleVar& var) {
    std::string name = variable_name(var.id);
    return "var " + std::to_string(var.id) + (name.empty() ? "" : " (" + name + ")") + " = int " +
           std::to_string(var.value.integer) + ", double " + number_text(var.value.number);
}
}  // namespace

// A module variable the host writes must lie in writable pages of the
// module's image. The page check is a VirtualQuery (about a microsecond
// under Wine, more than the rest of a look-up), so an address that passed is
// remembered for as long as this image stays loaded: a reload is another
// instance, and unload() forgets them too. A module that makes its own
// variable's page unwritable after the check faults in the host's write,
// under the guard, and is reported as doing so (note_outcome).
bool GaugeInstance::module_var_writable(const ModuleVar* var) {
    const uint32_t at = addr(var);
    for (uint32_t checked : checked_vars_)
        if (checked == at) return true;
    ++var_page_checks_;
    if (!image_.writable(at, sizeof(ModuleVar))) return false;
    if (checked_vars_.size() < kMaxCheckedVars) checked_vars_.push_back(at);
    return true;
}

void GaugeInstance::on_initialize_var(const ServiceCall& call, ModuleVar* var) {
    if (!module_var_writable(var)) {
        log_.service(call.entry, call.name, call.arg_words(), "not a module variable");
        record_failure("initialize_var on " + image_.describe(addr(var)) +
                       ", which is not writable module data");
        return;
    }
    bool known = false;
    for (ModuleVar* v : prepared_vars_) known = known || v == var;
    if (!known) prepared_vars_.push_back(var);
    refresh_var(*var);
    if (log_.service_calls())
        log_.service(call.entry, call.name, call.arg_words(), "prepared " + describe_value(*var));
}

void GaugeInstance::on_lookup_var(const ServiceCall& call, ModuleVar* var) {
    if (!module_var_writable(var)) {
        log_.service(call.entry, call.name, call.arg_words(), "not a module variable");
        record_failure("lookup_var on " + image_.describe(addr(var)) +
                       ", which is not writable module data");
        return;
    }
    refresh_var(*var);
    if (log_.service_calls()) log_.service(call.entry, call.name, call.arg_words(), describe_value(*var));
}

// --- Mouse list ----------------------------------------------------------------

void GaugeInstance::on_mouse_list_install(MouseRect* list, GaugeHeader* gauge, const HostImageSize* size) {
    std::vector<MouseRect> rows;
    std::string why;
    if (!read_mouse_list(image_, addr(list), kMaxMouseRows, rows, why)) {
        record_failure("mouse_list_install: " + why);
        return;
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint32_t handler = addr(reinterpret_cast<void*>(rows[i].handler));
        if (handler && !image_.executable(handler)) {
            record_failure("mouse list row " + std::to_string(i) + ": handler " + image_.describe(handler) +
                           " is not module code");
            return;
        }
    }
    if (gauge != header_)
        log_.note("mouse_list_install names gauge header " + image_.describe(addr(gauge)) +
                  ", not the loaded gauge's");
    // The size comes from the host's own image record, or the module.
    HostImageSize s{};
    bool found = false;
    for (const ElementState& e : elements_) {
        if (e.image && size == reinterpret_cast<const HostImageSize*>(&e.image->width)) {
            s = *size;
            found = true;
        }
    }
    if (!found && !image_.read(addr(size), s)) {
        record_failure("mouse_list_install: size pointer " + hex(addr(size)) +
                       " is neither a loaded image's size nor module data");
        return;
    }
    mouse_.list = list;
    mouse_.gauge = gauge;
    mouse_.size = s;
    mouse_.rows = std::move(rows);
    mouse_.installed = true;
}

void GaugeInstance::on_mouse_list_register(MouseRect* list, GaugeHeader* /*gauge*/, bool on) {
    if (!mouse_.installed || list != mouse_.list) {
        record_failure(std::string(on ? "mouse_list_register" : "mouse_list_unregister") + " on " +
                       image_.describe(addr(list)) + ", which is not the installed mouse list");
        return;
    }
    mouse_.registered = on;
}

RowUnderPoint GaugeInstance::row_under_point(int32_t x, int32_t y) const {
    return panelhost::row_under_point(mouse_.rows, x, y);
}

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
    ModuleCallNote note(file_, gauge_name_.c_str(), "mouse handler of row", long(*out.row));
    const GuardOutcome outcome = guarded_mouse_handler(this, reinterpret_cast<void*>(row.handler),
                                                       &point, row.flags, result);
    out.reached = true;
    note_outcome(("mouse handler of row " + std::to_string(*out.row)).c_str(), outcome);
    if (outcome.completed && outcome.popped != 8) {
        record_failure("mouse handler of row " + std::to_string(*out.row) + " popped " +
                       std::to_string(outcome.popped) + " argument bytes, expected 8");
    }
    out.result = result;
    out.status = result_since(mark);
    if (out.status) log_.note("handler returned " + std::to_string(result));
    return out;
}

}  // namespace panelhost
