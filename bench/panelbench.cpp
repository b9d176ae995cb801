// panelbench: what the gauges cost. Prints, for each module, the cost of one
// update cycle (update, generate, draw) through the panel host and of the
// gauge's own code alone, both against a baseline module whose routines do
// nothing; the time to run and render the example panel with all eight
// gauges; and each module file's size with its overhead beyond the bitmaps.
//
//   panelbench [--cycles N] [--panel-frames N] [--layout <file>] [--core N]
//              [--check-memory-only] [--panel-only] [--moving-loop N]
//
// Each update-cycle figure is printed beside the baseline's, measured in
// runs interleaved with it, the ratio and the ratio's limit; --core pins
// the one thread to a core (by default it is not pinned).
//
// Figures, not tests: nothing here passes or fails. Run it through
// tools/bench, which also says which machine the figures come from.
#include <emmintrin.h>
#include <windows.h>


#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "call_floor.h"
#include "call_guard.h"
#include "checker.h"
#include "gauge_data.h"
#include "gauge_instance.h"
#include "gauge_records.h"
#include "host_loops.h"
#include "host_panel_services.h"
#include "module_directories.h"
#include "module_image.h"
#include "panel_layout.h"
#include "panel_pixels.h"
#include "process_memory.h"
#include "record_check.h"
#include "render.h"
#include "sim_model.h"

using namespace panelhost;

namespace {

constexpr int kRepeats = 7;
constexpr uint32_t kOverheadTarget = 6656;  // 6.5 KiB beyond the bitmaps

double ticks_per_ns() {
    static const double value = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart) / 1e9;
    }();
    return value;
}

int64_t now() {
    LARGE_INTEGER t;
    QueryPerformanceCounter(&t);
    return t.QuadPart;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median over kRepeats runs of `body` (which does `count` cycles) in
// nanoseconds per cycle; `between` runs outside the timing after each.
template <class Body, class Between>
double per_cycle_ns(uint32_t count, Body body, Between between, int repeats = kRepeats) {
    std::vector<double> runs;
    for (int r = 0; r < repeats; ++r) {
        const int64_t start = now();
        body(count);
        const int64_t end = now();
        between();
        runs.push_back(double(end - start) / ticks_per_ns() / count);
    }
    return median(runs);
}

std::string module_path(const std::string& file) { return std::string(GAUGE_MODULE_DIR) + "/" + file; }

// --- The gauge's own code, against services that do nothing --------------------

// A service table whose entries do nothing but what a host must for the
// gauge's own code to run: element_list_update calls the installed
// elements' value callbacks, as the panel host does.
struct OwnWork {
    struct Callback {
        uint32_t kind;
        void* fn;
        ModuleVar* var;  // icon and needle: the source; string: the first source
    };
    static std::vector<Callback> callbacks;

    static void HOST_CALL one(ElementHeader*) {}
    static void HOST_CALL two(ElementHeader*, void*) {}
    static void HOST_CALL generate(ElementHeader*, uint32_t) {}
    static void HOST_CALL update(ElementHeader*) {
        for (const Callback& c : callbacks) {
            if (c.kind == kElementString)
                reinterpret_cast<StringCallbackFn>(c.fn)(c.var->value.number);
            else
                reinterpret_cast<ValueCallbackFn>(c.fn)(c.var);
        }
    }
    static void HOST_CALL mouse_install(MouseRect*, GaugeHeader*, const HostImageSize*) {}
    static void HOST_CALL mouse(MouseRect*, GaugeHeader*) {}
    static uint32_t HOST_CALL toggle(uint32_t) { return 0; }
    static void HOST_CALL event(uint32_t, uint32_t) {}
    static void HOST_CALL var(ModuleVar*) {}

    static const PanelServices* table() {
        static PanelServices services = [] {
            PanelServices s{};
            s.element_list_query = one;
            s.element_list_install = two;
            s.element_list_initialize = one;
            s.element_list_update = update;
            s.element_list_generate = generate;
            s.element_list_plot = one;
            s.element_list_kill = one;
            s.mouse_list_install = mouse_install;
            s.mouse_list_register = mouse;
            s.mouse_list_unregister = mouse;
            s.panel_window_toggle = toggle;
            s.trigger_key_event = event;
            s.initialize_var = var;
            s.lookup_var = var;
            return s;
        }();
        return &services;
    }
};
std::vector<OwnWork::Callback> OwnWork::callbacks;

// One gauge loaded and installed for the cycle figures, with what its own
// code needs to run against OwnWork.
struct Bench {
    SimModel model;
    std::unique_ptr<GaugeInstance> gauge;
    std::vector<OwnWork::Callback> callbacks;
    ImportTableRecord* imports = nullptr;
};

std::unique_ptr<Bench> open_bench(const std::string& path, std::string& error) {
    auto b = std::make_unique<Bench>();
    b->gauge = GaugeInstance::load(path, "", b->model, &error);
    if (!b->gauge) return nullptr;
    if (HostResult r = b->gauge->ensure_installed(); !r) {
        error = r.error;
        return nullptr;
    }
    b->gauge->log().set_service_calls(false);
    for (uint32_t i = 0; i < 1000; ++i) b->gauge->frame();  // warm-up
    b->gauge->log().clear();
    for (const ElementState& e : b->gauge->elements()) {
        if (e.kind == kElementIcon) {
            auto* icon = reinterpret_cast<IconElement*>(e.element);
            if (icon->callback) b->callbacks.push_back({e.kind, reinterpret_cast<void*>(icon->callback), &icon->source});
        } else if (e.kind == kElementNeedle) {
            auto* needle = reinterpret_cast<NeedleElement*>(e.element);
            if (needle->callback)
                b->callbacks.push_back({e.kind, reinterpret_cast<void*>(needle->callback), &needle->source});
        } else if (e.kind == kElementString) {
            auto* text = reinterpret_cast<StringElement*>(e.element);
            if (text->callback)
                b->callbacks.push_back({e.kind, reinterpret_cast<void*>(text->callback), &text->sources[0]});
        }
    }
    b->imports = reinterpret_cast<ImportTableRecord*>(
        GetProcAddress(static_cast<HMODULE>(b->gauge->module()), "ImportTable"));
    return b;
}

// ns per cycle of `cycles` update cycles through the host, logging the
// service calls or not.
double host_cycles(Bench& b, uint32_t cycles, bool log_calls) {
    GaugeInstance& g = *b.gauge;
    g.log().set_service_calls(log_calls);
    const int64_t start = now();
    for (uint32_t i = 0; i < cycles; ++i) {
        g.update();
        g.generate(0);
        g.draw();
    }
    const int64_t end = now();
    g.log().clear();
    g.log().set_service_calls(false);
    return double(end - start) / ticks_per_ns() / cycles;
}

// The same routines called straight, with the services swapped for
// OwnWork's; the host's table goes back afterwards.
double own_cycles(Bench& b, uint32_t cycles) {
    OwnWork::callbacks = b.callbacks;
    void* const host_table = b.imports->services.table;
    b.imports->services.table = const_cast<PanelServices*>(OwnWork::table());
    const GaugeRoutines routines = b.gauge->header()->routines;
    const int64_t start = now();
    for (uint32_t i = 0; i < cycles; ++i) {
        routines.update();
        routines.generate(0);
        routines.draw();
    }
    const int64_t end = now();
    b.imports->services.table = host_table;
    return double(end - start) / ticks_per_ns() / cycles;
}

struct CycleFigures {
    double host_ns = 0.0, base_ns = 0.0;          // logging off, the baseline's runs between
    double logged_ns = 0.0;                       // service calls logged
    double own_ns = 0.0, own_base_ns = 0.0;       // the module's own code, the baseline's between
    double services = 0.0, var_checks = 0.0;      // service calls and variable page checks a cycle
    std::string failure;
};

// The module's runs interleaved with the baseline's, so that both see the
// same machine: medians of kRepeats each.
CycleFigures measure_cycles(Bench& module, Bench& baseline, uint32_t cycles) {
    CycleFigures f;
    std::vector<double> host, base, logged, own, own_base;
    for (int r = 0; r < kRepeats; ++r) {
        base.push_back(host_cycles(baseline, cycles, false));
        host.push_back(host_cycles(module, cycles, false));
        logged.push_back(host_cycles(module, cycles, true));
        own_base.push_back(own_cycles(baseline, cycles));
        own.push_back(own_cycles(module, cycles));
    }
    f.host_ns = median(host), f.base_ns = median(base), f.logged_ns = median(logged);
    f.own_ns = median(own), f.own_base_ns = median(own_base);
    // Counted on a run of their own: calls logged, page checks made.
    GaugeInstance& g = *module.gauge;
    const uint64_t calls = g.log().service_calls_logged(), checks = g.vars().page_checks();
    host_cycles(module, cycles, true);
    f.services = double(g.log().service_calls_logged() - calls) / cycles;
    f.var_checks = double(g.vars().page_checks() - checks) / cycles;
    if (g.failure()) f.failure = *g.failure();
    return f;
}

// Where the baseline's cycle goes: its three calls into module code with
// less and less of the host's path around them, ns per cycle.
struct SplitFigures {
    double floor = 0.0;        // the same calls with only what any guarded call needs around them
    double guard_only = 0.0;   // guarded_call with no gauge: the guard alone
    double with_checks = 0.0;  // guarded_call with the gauge: its call checks, the table moved
    double table_move = 0.0;   // the table moved to the next ring page, three times
    double routines = 0.0;     // GaugeInstance's update, generate, draw
    double ratio = 0.0;        // routines to the floor
};

SplitFigures measure_split(Bench& baseline, uint32_t cycles) {
    GaugeInstance& g = *baseline.gauge;
    const GaugeRoutines routines = g.header()->routines;
    void* const update = reinterpret_cast<void*>(routines.update);
    void* const generate = reinterpret_cast<void*>(routines.generate);
    void* const draw = reinterpret_cast<void*>(routines.draw);
    ServiceTable& table = *g.services();
    // The floor's two tables, a page each.
    void** const pages = static_cast<void**>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!pages) return {};
    void** const left = pages;
    void** const fresh = pages + 1024;
    void* const* const host = table.set().entries();
    void* const* const stale = earlier_table();
    auto timed = [&](auto body) {
        const int64_t start = now();
        for (uint32_t i = 0; i < cycles; ++i) body();
        return double(now() - start) / ticks_per_ns() / cycles;
    };
    // Every part in each run, one after the other, so that all of them see
    // the same machine; the ratio is the median of each run's own.
    std::vector<double> floor, guard_only, with_checks, table_move, through, ratio;
    for (int r = 0; r < kRepeats; ++r) {
        floor.push_back(timed([&] {
            panelbench::floor_call(update, 0, 0, left, fresh, host, stale);
            panelbench::floor_call(generate, 1, 0, left, fresh, host, stale);
            panelbench::floor_call(draw, 0, 0, left, fresh, host, stale);
        }));
        guard_only.push_back(timed([&] {
            guarded_call(nullptr, update);
            guarded_call(nullptr, generate, 0);
            guarded_call(nullptr, draw);
        }));
        with_checks.push_back(timed([&] {
            guarded_call(&g, update);
            guarded_call(&g, generate, 0);
            guarded_call(&g, draw);
        }));
        table_move.push_back(timed([&] {
            table.move();
            table.move();
            table.move();
        }));
        through.push_back(timed([&] {
            g.update();
            g.generate(0);
            g.draw();
        }));
        ratio.push_back(through.back() / floor.back());
    }
    VirtualFree(pages, 0, MEM_RELEASE);
    SplitFigures s;
    s.floor = median(floor), s.guard_only = median(guard_only), s.with_checks = median(with_checks);
    s.table_move = median(table_move), s.routines = median(through), s.ratio = median(ratio);
    return s;
}

// One of the call path's loops alone, `cycles` times, timing nothing (the floor,
// the guard with no site, the guard with the gauge as its site, or the
// gauge's routines): for an
// instruction count of it (valgrind's cachegrind), whose difference between
// two counts of cycles leaves out the start-up.
bool run_call_loop(Bench& baseline, const std::string& which, uint32_t cycles) {
    GaugeInstance& g = *baseline.gauge;
    const GaugeRoutines routines = g.header()->routines;
    void* const update = reinterpret_cast<void*>(routines.update);
    void* const generate = reinterpret_cast<void*>(routines.generate);
    void* const draw = reinterpret_cast<void*>(routines.draw);
    if (which == "cycle") {
        for (uint32_t i = 0; i < cycles; ++i) g.update(), g.generate(0), g.draw();
        return !g.failure();
    }
    if (which == "guard" || which == "checks") {
        CallSite* const site = which == "checks" ? &g : nullptr;
        bool returned = true;
        for (uint32_t i = 0; i < cycles; ++i)
            returned &= guarded_call(site, update).completed() & guarded_call(site, generate, 0).completed() &
                        guarded_call(site, draw).completed();
        return returned && !g.failure();
    }
    if (which != "floor") return false;
    void** const pages = static_cast<void**>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (!pages) return false;
    void* const* const host = g.services()->set().entries();
    void* const* const stale = earlier_table();
    for (uint32_t i = 0; i < cycles; ++i) {
        panelbench::floor_call(update, 0, 0, pages, pages + 1024, host, stale);
        panelbench::floor_call(generate, 1, 0, pages, pages + 1024, host, stale);
        panelbench::floor_call(draw, 0, 0, pages, pages + 1024, host, stale);
    }
    VirtualFree(pages, 0, MEM_RELEASE);
    return true;
}

// --- A gauge's lifecycle, as the soak repeats it ---------------------------------

struct LifecycleFigures {
    double record_checks_us = 0.0;  // the checks that run no module code, alone
    double load_us = 0.0;           // GaugeInstance::load of what those checks read
    double install_us = 0.0;        // install and initialize
    double unload_us = 0.0;         // kill, module deinit, library unloaded
};

LifecycleFigures measure_lifecycle(const std::string& path, uint32_t rounds) {
    std::vector<double> checks, load, install, unload;
    for (int r = 0; r < kRepeats; ++r) {
        double c = 0, l = 0, i = 0, u = 0;
        for (uint32_t n = 0; n < rounds; ++n) {
            SimModel model;
            std::string error;
            const int64_t t0 = now();
            const ReadModule read = check_statically(path).module;
            const int64_t t1 = now();
            std::unique_ptr<GaugeInstance> gauge = GaugeInstance::load(read, "", model, &error);
            const int64_t t2 = now();
            if (!gauge || !read.refusal.empty()) return {};
            gauge->log().set_service_calls(false);
            gauge->ensure_installed();
            const int64_t t3 = now();
            gauge->unload();
            const int64_t t4 = now();
            c += double(t1 - t0), l += double(t2 - t1), i += double(t3 - t2), u += double(t4 - t3);
        }
        const double scale = ticks_per_ns() * 1000.0 * rounds;
        checks.push_back(c / scale), load.push_back(l / scale), install.push_back(i / scale),
            unload.push_back(u / scale);
    }
    return {median(checks), median(load), median(install), median(unload)};
}

// --- The example panel -----------------------------------------------------------

// What the loops that make a pixel cost when written for the purpose,
// measured here, ns per pixel.
struct LoopCosts {
    double copy = 0, palette = 0, rotate = 0;
    double ms(const PixelCounts& c) const { return (c.whole * palette + c.bilinear * rotate + c.copy * copy) / 1e6; }
};

// Tight loops over this machine's memory: a copy of the panel surface, a
// palette blit (one look-up a pixel, as over an opaque span) and a
// fixed-point bilinear rotation laid source-over, in SSE2.
LoopCosts measure_loops(int32_t panel_w, int32_t panel_h, int repeats = kRepeats) {
    LoopCosts costs;
    const size_t panel = size_t(panel_w) * panel_h;
    std::vector<uint32_t> a(panel, 0xFF3C4650), b(panel);
    std::memcpy(b.data(), a.data(), panel * 4);  // both in the cache as far as they fit, before timing
    costs.copy = per_cycle_ns(uint32_t(panel), [&](uint32_t) { std::memcpy(b.data(), a.data(), panel * 4); }, [] {}, repeats);
    constexpr int32_t kSide = 256;
    std::vector<uint8_t> texture(kSide * kSide);
    for (int32_t i = 0; i < kSide * kSide; ++i) texture[i] = uint8_t((i * 7) ^ (i >> 8));
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = i % 5 ? 0xFF000000u | (i * 0x010203u) : 0;
    std::vector<uint32_t> dst(kSide * kSide, 0xFF202020);
    volatile uint32_t sink = 0;
    costs.palette = per_cycle_ns(uint32_t(dst.size()), [&](uint32_t) {
        uint32_t* out = dst.data();
        const uint8_t* in = texture.data();
        for (size_t i = 0; i < dst.size(); i += 4) {
            out[i] = palette[in[i]], out[i + 1] = palette[in[i + 1]];
            out[i + 2] = palette[in[i + 2]], out[i + 3] = palette[in[i + 3]];
        }
    }, [&] { sink = dst[sink & 0xFF]; }, repeats);
    // 16.16 texture steps for a turn of about 30 degrees, 8-bit weights.
    const int32_t du = 56756, dv = 32768;
    costs.rotate = per_cycle_ns(uint32_t(dst.size()), [&](uint32_t) {
        const __m128i zero = _mm_setzero_si128(), c255 = _mm_set1_epi16(255), c128 = _mm_set1_epi16(128);
        for (int32_t y = 0; y < kSide; ++y) {
            int32_t u = -y * dv + (64 << 16), v = y * du;
            uint32_t* out = dst.data() + size_t(y) * kSide;
            for (int32_t x = 0; x < kSide; ++x, u += du, v += dv) {
                const int32_t i = (u >> 16) & (kSide - 2), j = (v >> 16) & (kSide - 2);
                const int32_t fx = (u >> 8) & 0xFF, fy = (v >> 8) & 0xFF;
                const uint8_t* t = &texture[j * kSide + i];
                const __m128i top = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(palette[t[0]])), zero);
                const __m128i top2 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(palette[t[1]])), zero);
                const __m128i bot = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(palette[t[kSide]])), zero);
                const __m128i bot2 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(palette[t[kSide + 1]])), zero);
                const int16_t w00 = int16_t(((256 - fx) * (256 - fy)) >> 8), w10 = int16_t((fx * (256 - fy)) >> 8);
                const int16_t w01 = int16_t(((256 - fx) * fy) >> 8), w11 = int16_t((fx * fy) >> 8);
                __m128i sum = _mm_add_epi16(_mm_mullo_epi16(top, _mm_set1_epi16(w00)), _mm_mullo_epi16(top2, _mm_set1_epi16(w10)));
                sum = _mm_add_epi16(sum, _mm_mullo_epi16(bot, _mm_set1_epi16(w01)));
                sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_mullo_epi16(bot2, _mm_set1_epi16(w11))), 8);
                const __m128i keep = _mm_sub_epi16(c255, _mm_shufflelo_epi16(sum, 0xFF));
                const __m128i d = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int(out[x])), zero);
                const __m128i kept = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, keep), c128), 8);
                out[x] = uint32_t(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_add_epi16(sum, kept), zero)));
            }
        }
    }, [&] { sink = dst[sink & 0xFF]; }, repeats);
    return costs;
}

struct PanelFigures {
    int32_t width = 0, height = 0;
    size_t gauges = 0;
    uint64_t calls_logged = 0;              // service calls one frame logs as a panel runs
    size_t log_entries = 0, log_bytes = 0;  // what one frame adds to the gauges' logs with --log
    double update_ms = 0;   // the gauges' routines through the host, drawing nothing
    double still_ms = 0;    // a frame and the panel's picture, nothing changing
    double still_drawing_ms = 0;  // of that, every gauge's plot and the panel's picture alone
    double moving_ms = 0;   // both needles and the LCD text changing every frame
    double full_ms = 0;     // every surface and the panel drawn afresh
    // Each frame's limit and ratio, from runs of the frame each right after a
    // run of the pixel loops (the machine's load moves both alike): medians.
    double full_limit = 0, full_ratio = 0, moving_limit = 0, moving_ratio = 0;
    PixelCounts full_pixels, moving_pixels;  // pixels the frame has to write, per frame
    size_t moving_texts_made = 0;
    LoopCosts loops;
};

// Both needles and the LCD's text change every frame; the LCD cycles
// through 30 texts, as a temperature wandering about does.
void move_everything(Panel& panel, uint32_t frame) {
    panel.model().set_double(kVarAirspeedKnots, 30.0 + (frame % 40) * 2.0);
    panel.model().set_double(kVarHeadTemperature, 100.0 + (frame % 50) * 8.0);
    panel.model().set_double(kVarOutsideAirTemperature, (double(frame % 30) - 10.0) / 256.0);
}

bool measure_panel(const std::string& layout_path, uint32_t frames, PanelFigures& figures, std::string& error) {
    PanelLayout layout;
    if (!read_panel_layout(layout_path, {GAUGE_MODULE_DIR}, layout, error)) return false;
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    if (!panel) return false;
    figures.gauges = panel->gauges().size();
    const PanelView view;
    auto clear_logs = [&] {
        for (const PanelGauge& g : panel->gauges()) g.gauge->log().clear();
    };
    for (int i = 0; i < 20; ++i) {  // warm-up: text pictures, saved backgrounds
        panel->frame();
        panel->picture(view);
    }
    // What one frame logs: counted as the entries are added, since the
    // panel empties the logs after each frame.
    auto calls_logged = [&] {
        uint64_t n = 0;
        for (const PanelGauge& g : panel->gauges()) n += g.gauge->log().service_calls_logged();
        return n;
    };
    uint64_t before = calls_logged();
    panel->frame();
    figures.calls_logged = calls_logged() - before;
    panel->set_service_log(true);  // as `panel --log`: the logs are the caller's to read and empty
    clear_logs();
    panel->frame();
    for (const PanelGauge& g : panel->gauges()) {
        for (const LogEntry& e : g.gauge->log().entries()) {
            ++figures.log_entries;
            figures.log_bytes += sizeof e + e.name.capacity() + e.meaning.capacity() + e.args.capacity() * 4;
        }
    }
    panel->set_service_log(false);
    clear_logs();
    figures.width = panel->width();
    figures.height = panel->height();
    figures.loops = measure_loops(figures.width, figures.height);

    for (const PanelGauge& g : panel->gauges()) g.gauge->elements().set_painter(nullptr);
    figures.update_ms = per_cycle_ns(frames, [&](uint32_t n) { for (uint32_t i = 0; i < n; ++i) panel->frame(); },
                                     clear_logs) / 1e6;
    for (const PanelGauge& g : panel->gauges()) g.gauge->elements().set_painter(g.renderer.get());

    for (int i = 0; i < 3; ++i) panel->frame(), panel->picture(view);  // settled
    figures.still_ms = per_cycle_ns(frames, [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) panel->frame(), panel->picture(view);
    }, clear_logs) / 1e6;

    figures.still_drawing_ms = per_cycle_ns(frames, [&](uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) {
            for (const PanelGauge& g : panel->gauges()) g.renderer->plot(g.gauge->elements().states());
            panel->picture(view);
        }
    }, [] {}) / 1e6;

    // The moving run once untimed: its texts into the cache, its pixels counted.
    uint32_t frame = 0;
    VisiblePixels was, now;
    was.take(*panel);
    for (; frame < 60; ++frame) {
        move_everything(*panel, frame);
        panel->frame();
        panel->picture(view);
        now.take(*panel);
        figures.moving_pixels += now.since(was);
        std::swap(was, now);
    }
    figures.moving_pixels /= frame;
    // A run of the pixel loops (the median of three), then one of the frame, kRepeats times.
    auto interleaved = [&](const PixelCounts& pixels, auto run, double& ms, double& limit, double& ratio) {
        std::vector<double> times, limits, ratios;
        for (int r = 0; r < kRepeats; ++r) {
            const double l = figures.update_ms + measure_loops(figures.width, figures.height, 3).ms(pixels);
            const double t = run();
            times.push_back(t), limits.push_back(l), ratios.push_back(t / l);
        }
        ms = median(times), limit = median(limits), ratio = median(ratios);
    };
    interleaved(figures.moving_pixels, [&] {
        return per_cycle_ns(frames, [&](uint32_t n) {
            for (uint32_t i = 0; i < n; ++i, ++frame) {
                move_everything(*panel, frame);
                panel->frame();
                panel->picture(view);
            }
        }, clear_logs, 1) / 1e6;
    }, figures.moving_ms, figures.moving_limit, figures.moving_ratio);

    // Everything afresh: each surface started over, the panel composed whole.
    Surface full;
    auto afresh = [&] {
        for (const PanelGauge& g : panel->gauges()) g.renderer->reset();
        panel->frame();
        panel->render(full, view);
    };
    afresh();
    now.take(*panel);
    figures.full_pixels = now.all();  // every visible pixel once
    interleaved(figures.full_pixels, [&] {
        return per_cycle_ns(frames, [&](uint32_t n) { for (uint32_t i = 0; i < n; ++i) afresh(); }, clear_logs, 1) / 1e6;
    }, figures.full_ms, figures.full_limit, figures.full_ratio);
    return true;
}

// The example panel's moving frame alone, N times, untimed: for a profiler
// to see where that frame's time goes without the bench's other runs.
bool run_moving_loop(const std::string& layout_path, uint32_t frames, std::string& error) {
    PanelLayout layout;
    if (!read_panel_layout(layout_path, {GAUGE_MODULE_DIR}, layout, error)) return false;
    std::unique_ptr<Panel> panel = Panel::open(layout, &error);
    if (!panel) return false;
    const PanelView view;
    for (uint32_t frame = 0; frame < frames; ++frame) {
        move_everything(*panel, frame);
        if (!panel->frame().ok) {
            error = "frame " + std::to_string(frame) + " failed";
            return false;
        }
        panel->picture(view);
    }
    return true;
}

// Flat: what 100,000 frames hold may pass 1,000's by 1 MiB at most.
constexpr uint64_t kCheckMemoryGrowth = 1u << 20;

// This process's private bytes (the commit Wine counts for it).
uint64_t own_private_bytes() { return own_process_memory().private_bytes; }

// The panel's path that the live window runs every frame (the frame and
// the panel's picture, the values moving), not the window itself: this
// process's private bytes after 1,000, 10,000 and 65,000 frames, beside
// the same flat limit as the checker's run child.
void print_panel_memory(const std::string& layout_path) {
    std::printf("\nExample panel's frame path as the live window runs it, this process's private bytes\n");
    PanelLayout layout;
    std::string error;
    std::unique_ptr<Panel> panel;
    if (read_panel_layout(layout_path, {GAUGE_MODULE_DIR}, layout, error)) panel = Panel::open(layout, &error);
    if (!panel) {
        std::printf("  unavailable: %s\n", error.c_str());
        return;
    }
    const PanelView view;
    uint32_t frame = 0;
    uint64_t first = 0;
    for (uint32_t until : {1000u, 10000u, 65000u}) {
        for (; frame < until; ++frame) {
            move_everything(*panel, frame);
            panel->frame();
            panel->picture(view);
        }
        const uint64_t bytes = own_private_bytes();
        if (!first) first = bytes;
        const uint64_t limit = first + kCheckMemoryGrowth;
        std::printf("  %7u frames %8.1f MiB   limit %6.1f MiB %s\n", frame, bytes / 1048576.0, limit / 1048576.0,
                    bytes && bytes <= limit ? "within" : "OVER");
    }
}

void print_panel(const PanelFigures& f) {
    const LoopCosts& c = f.loops;
    std::printf("  %zu gauges, %d x %d pixels\n", f.gauges, f.width, f.height);
    std::printf("  pixel loops written for the purpose, ns a pixel: copy %.3f, palette blit %.3f, "
                "fixed-point bilinear rotation laid source-over (SSE2) %.3f\n", c.copy, c.palette, c.rotate);
    std::printf("  a limit counts the pixels a person sees that the frame has to write, each once, by the loop that\n"
                "  makes it: the topmost element drawing something there (transparent art draws nothing; a gauge\n"
                "  in a closed window is not seen), else the panel's art, copied; a frame after another writes the\n"
                "  pixels whose owner or its drawing changed\n");
    std::printf("  update path alone (update, generate, draw through the host, no drawing): %.3f ms a frame\n",
                f.update_ms);
    auto line = [&](const char* what, double ms, const PixelCounts& pixels, double limit, double ratio) {
        std::printf("  %-44s %8.3f ms %8.0f fps   limit %7.3f ms (update path + %6.0f whole, %5.0f bilinear, "
                    "%6.0f copied pixels)   x %.2f\n",
                    what, ms, ms > 0 ? 1000.0 / ms : 0.0, limit, pixels.whole, pixels.bilinear, pixels.copy, ratio);
    };
    line("full redraw (every surface afresh)", f.full_ms, f.full_pixels, f.full_limit, f.full_ratio);
    line("needles and LCD text changing every frame", f.moving_ms, f.moving_pixels, f.moving_limit, f.moving_ratio);
    line("still panel", f.still_ms, PixelCounts{}, f.update_ms, f.update_ms > 0 ? f.still_ms / f.update_ms : 0.0);
    std::printf("  %-44s %8.3f ms %8.0f fps   (every gauge's plot and the panel's picture, called alone)\n",
                "  of which drawing", f.still_drawing_ms, f.still_drawing_ms > 0 ? 1000.0 / f.still_drawing_ms : 0.0);
    std::printf("  targets: full redraw within 2x its limit (%s), needles and LCD changing within 1.5x (%s); "
                "still panel >= 50000 fps (%s)\n", f.full_ratio <= 2.0 ? "within" : "OVER",
                f.moving_ratio <= 1.5 ? "within" : "OVER", f.still_ms <= 0.02 ? "within" : "OVER");
    std::printf("  the gauges log %llu service calls a frame as a panel runs; with --log, %zu entries, "
                "about %zu bytes, a frame\n",
                static_cast<unsigned long long>(f.calls_logged), f.log_entries, f.log_bytes);
}

// --- Module files ------------------------------------------------------------------

struct SizeFigures {
    uint32_t file = 0, bitmaps = 0;
    uint32_t headers = 0, code_and_data = 0, resources_other = 0;
    std::string error;
};

SizeFigures measure_size(const std::string& path) {
    SizeFigures s;
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &attributes)) {
        s.error = "missing";
        return s;
    }
    s.file = attributes.nFileSizeLow;
    HMODULE module = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (!module) {
        s.error = "cannot be mapped";
        return s;
    }
    const ModuleImage image(module);
    std::vector<ModuleResource> resources;
    uint32_t named = 0;
    std::string why;
    if (read_resources(image, resources, named, why)) {
        for (const ModuleResource& r : resources)
            if (r.type == kResourceBitmap) s.bitmaps += r.size;
    } else {
        s.error = why;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(reinterpret_cast<const char*>(module) + dos->e_lfanew);
    s.headers = nt->OptionalHeader.SizeOfHeaders;
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        if (std::strncmp(reinterpret_cast<const char*>(section->Name), ".rsrc", 8) == 0)
            s.resources_other = section->SizeOfRawData - s.bitmaps;
        else
            s.code_and_data += section->SizeOfRawData;
    }
    FreeLibrary(module);
    return s;
}

// --- The machine -------------------------------------------------------------------

std::string cpu_model() {
    std::ifstream in("Z:/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 10, "model name") == 0) return line.substr(line.find(':') + 2);
    return "unknown CPU";
}

std::string wine_version() {
    using Version = const char*(CDECL*)();
    const auto get = reinterpret_cast<Version>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version")));
    return get ? std::string("Wine ") + get() : std::string("Windows");
}

}  // namespace

// The checker's run child of one module: its private bytes after its
// frames, the gauge still running, as the child notes them.

void print_check_memory(const std::string& module) {
    if (module.empty()) {
        std::printf("\nThe checker's run child: no gauge's data says \"bench memory\", none measured\n");
        return;
    }
    const char* file = module.c_str();
    std::printf("\nThe checker's run child (check %s --rounds N), private bytes after its frames\n", file);
    uint64_t first = 0;
    for (uint32_t frames : {1000u, 10000u, 100000u}) {
        CheckOptions options;
        options.child_program = PANELHOST_PROGRAM;
        options.frames = frames;
        uint64_t bytes = 0, peak = 0;
        options.run_memory = [&](uint64_t b, uint64_t p) { bytes = b, peak = p; };
        const ULONGLONG start = GetTickCount64();
        const CheckReport report = check_module(module_path(file), options);
        const double seconds = double(GetTickCount64() - start) / 1000.0;
        if (!first) first = bytes;
        const uint64_t limit = first + kCheckMemoryGrowth;
        std::printf("  %7u frames %8.1f MiB (peak %6.1f MiB)   limit %6.1f MiB %-6s %s, %.1f s\n", frames,
                    bytes / 1048576.0, peak / 1048576.0, limit / 1048576.0, bytes && bytes <= limit ? "within" : "OVER",
                    report.passed() ? "passed" : "FAILED", seconds);
    }
}

// What a module file's opens cost beside them: opened and closed (two Wine
// server requests), and the load's look that the file is unchanged (open,
// three questions of the open file, close: three requests), us.
struct OpenFigures {
    double open_close_us = 0.0, version_us = 0.0;
};

OpenFigures measure_opens(const std::string& path, uint32_t rounds) {
    std::vector<double> opens, versions;
    const std::wstring wide = wide_path(path);
    for (int r = 0; r < kRepeats; ++r) {
        int64_t o = 0, v = 0;
        for (uint32_t n = 0; n < rounds; ++n) {
            const int64_t t0 = now();
            const HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                            FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file == INVALID_HANDLE_VALUE) return {};
            CloseHandle(file);
            const int64_t t1 = now();
            FileIdentity version;
            std::string why;
            if (!file_version(path, version, why)) return {};
            const int64_t t2 = now();
            o += t1 - t0, v += t2 - t1;
        }
        const double scale = ticks_per_ns() * 1000.0 * rounds;
        opens.push_back(double(o) / scale), versions.push_back(double(v) / scale);
    }
    return {median(opens), median(versions)};
}

void print_lifecycle(const std::vector<GaugeData>& pack) {
    std::printf("A gauge's lifecycle (as the lifecycle soak repeats it), us, %u rounds a run\n", 100u);
    std::printf("  %-22s %14s %12s %12s %12s\n", "module", "record checks", "load", "install", "unload");
    for (const GaugeData& gauge : pack) {
        const char* file = gauge.module.c_str();
        const LifecycleFigures l = measure_lifecycle(module_path(file), 100);
        std::printf("  %-22s %14.0f %12.0f %12.0f %12.0f\n", file, l.record_checks_us, l.load_us, l.install_us,
                    l.unload_us);
    }
    // The record checks read the file through one open, the load looks
    // again that it is unchanged: most of what they cost is Wine's server.
    if (pack.empty()) return;
    const std::string& file = pack.front().module;
    const OpenFigures o = measure_opens(module_path(file), 100);
    std::printf("  of which the Wine server's: %s opened and closed %.0f us, the load's look that it is unchanged "
                "(open, three questions, close) %.0f us\n",
                file.c_str(), o.open_close_us, o.version_us);
}

int main(int argc, char** argv) {
    uint32_t cycles = 20000, panel_frames = 100;
    int core = -1;
    bool check_memory_only = false, panel_only = false, call_path_only = false, lifecycle_only = false;
    std::string call_loop;  // "floor" or "cycle": that loop alone, untimed
    std::string loop_module;  // whose routines it calls: the baseline's unless named
    bool pixel_loops_only = false;
    uint32_t moving_loop = 0;  // the example panel's moving frame alone, this many times, untimed
    std::string layout = std::string(GAUGE_SOURCE_DIR) + "/panels/example.panel";
    const char* const usage =
        "usage: panelbench [--cycles N] [--panel-frames N] [--layout <file>] [--core N] [--check-memory-only]\n"
        "                  [--panel-only] [--call-path-only] [--lifecycle-only] [--call-loop floor|guard|checks|cycle]\n"
        "                  [--module <file>]   (with --call-loop: a module of the pack instead of the baseline)\n"
        "                  [--pixel-loops] [--moving-loop N]\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--cycles" && i + 1 < argc) cycles = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--panel-frames" && i + 1 < argc) panel_frames = std::strtoul(argv[++i], nullptr, 10);
        else if (a == "--layout" && i + 1 < argc) layout = argv[++i];
        else if (a == "--core" && i + 1 < argc) core = int(std::strtol(argv[++i], nullptr, 10));
        else if (a == "--check-memory-only") check_memory_only = true;
        else if (a == "--panel-only") panel_only = true;
        else if (a == "--call-path-only") call_path_only = true;
        else if (a == "--lifecycle-only") lifecycle_only = true;
        else if (a == "--call-loop" && i + 1 < argc) call_loop = argv[++i];
        else if (a == "--module" && i + 1 < argc) loop_module = argv[++i];
        else if (a == "--pixel-loops") pixel_loops_only = true;
        else if (a == "--moving-loop" && i + 1 < argc) moving_loop = std::strtoul(argv[++i], nullptr, 10);
        else {
            std::fprintf(stderr, "%s", usage);
            return 2;
        }
    }
    if (cycles == 0 || panel_frames == 0) {
        std::fprintf(stderr, "panelbench: counts must be positive\n");
        return 2;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // Pinned only when asked: two benchmarks pinned to one core would time
    // each other. One thread either way, as the host's panel thread is.
    std::string placement = "one thread, not pinned";
    if (core >= 0) {
        if (core >= 32 || unsigned(core) >= system.dwNumberOfProcessors ||
            !SetThreadAffinityMask(GetCurrentThread(), DWORD_PTR(1) << core)) {
            std::fprintf(stderr, "panelbench: cannot run on core %d (%lu processors)\n", core,
                         static_cast<unsigned long>(system.dwNumberOfProcessors));
            return 2;
        }
        placement = "one thread pinned to core " + std::to_string(core);
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);

    std::printf("panelbench: %s, %lu processors, %s; %s\n", cpu_model().c_str(),
                static_cast<unsigned long>(system.dwNumberOfProcessors), wine_version().c_str(), placement.c_str());
    if (pixel_loops_only) {
        std::printf("\n");
        const bool same = print_host_loops(31, [] {
            const LoopCosts c = measure_loops(256, 256, 5);
            return PurposeLoops{c.palette, c.rotate};
        });
        std::fflush(stdout);
        return same ? 0 : 1;
    }
    std::printf("figures are medians of %d runs\n\n", kRepeats);

    // The pack's modules and their limits, as the gauge data beside them
    // gives them: the most a gauge's update cycle through the host may cost
    // is a multiple of the baseline module's measured alongside it.
    std::vector<GaugeData> pack;
    std::string error;
    if (!read_gauge_data(GAUGE_MODULE_DIR, pack, error)) {
        std::printf("gauge data: %s\n", error.c_str());
        return 1;
    }
    const auto measured = std::find_if(pack.begin(), pack.end(), [](const GaugeData& g) { return g.bench_memory; });
    const std::string memory_module = measured == pack.end() ? std::string() : measured->module;
    if (check_memory_only) {
        print_check_memory(memory_module);
        print_panel_memory(layout);
        return 0;
    }
    if (moving_loop) {
        const bool ran = run_moving_loop(layout, moving_loop, error);
        std::printf("the example panel's moving frame, %u frames: %s\n", moving_loop, ran ? "ran" : error.c_str());
        return ran ? 0 : 1;
    }
    if (panel_only) {  // the example panel's frames alone, to compare one drawing path with another
        std::printf("Example panel (%s), %u frames a run\n", layout.c_str(), panel_frames);
        PanelFigures panel;
        if (!measure_panel(layout, panel_frames, panel, error)) {
            std::printf("  unavailable: %s\n", error.c_str());
            return 1;
        }
        print_panel(panel);
        return 0;
    }
    if (lifecycle_only) {  // a load's cost alone, to compare one loading with another
        print_lifecycle(pack);
        return 0;
    }
    const std::unique_ptr<Bench> baseline = open_bench(BASELINE_MODULE, error);
    if (!baseline) {
        std::printf("baseline module: %s\n", error.c_str());
        return 1;
    }
    if (!call_loop.empty()) {
        std::unique_ptr<Bench> module;
        if (!loop_module.empty() && !(module = open_bench(module_path(loop_module), error))) {
            std::printf("%s: %s\n", loop_module.c_str(), error.c_str());
            return 1;
        }
        const bool ran = run_call_loop(module ? *module : *baseline, call_loop, cycles);
        std::printf("the call path's %s loop, %s, %u cycles: %s\n", call_loop.c_str(),
                    module ? loop_module.c_str() : "the baseline", cycles,
                    ran ? "ran" : "not run (floor, guard, checks or cycle; or a call failed)");
        std::fflush(stdout);
        return ran ? 0 : 1;
    }
    const SplitFigures split = measure_split(*baseline, cycles);
    if (split.floor == 0.0) {
        std::printf("the floor's pages cannot be had\n");
        return 1;
    }
    std::printf("Where the baseline's update cycle goes (three calls into routines that do nothing), ns per cycle\n");
    std::printf("  %-62s %8.0f\n", "the floor: what a guarded call cannot do without (x3)", split.floor);
    std::printf("  %-62s %8.0f\n", "an empty call through the guard, no gauge (x3)", split.guard_only);
    std::printf("  %-62s %8.0f\n", "... with the gauge's call checks and its service table moved (x3)",
                split.with_checks);
    std::printf("  %-62s %8.0f\n", "    of which the service table's move to the next page (x3)", split.table_move);
    std::printf("  %-62s %8.0f   x %.2f the floor, limit 2.0x %s\n",
                "... through the gauge's routines (update, generate, draw)", split.routines,
                split.ratio, split.ratio > 0 && split.ratio <= 2.0 ? "within" : "OVER");
    std::printf("  the floor: an exception-handler frame, the x87 control word and MXCSR saved and put back, the\n"
                "  service table copied to a fresh page and the one left filled, the table compared after the call\n");
    if (call_path_only) return 0;

    std::printf("\nUpdate cycle (update, generate, draw), ns per cycle, %u cycles a run, each module's runs\n"
                "interleaved with the baseline module's (routines that do nothing)\n", cycles);
    std::printf("  host path: through the panel host, service calls not logged (as a panel runs)\n");
    std::printf("  logged:    the same with every service call logged (as a script runs)\n");
    std::printf("  own code:  the module's routines and value callbacks alone, against services that do nothing\n");
    std::printf("  %-22s %9s %9s %6s %6s %8s %7s %9s %7s %9s %6s\n", "module", "host path", "baseline", "x base",
                "limit", "", "calls", "logged", "own", "baseline", "x base");
    for (const GaugeData& gauge : pack) {
        const char* file = gauge.module.c_str();
        error.clear();
        const std::unique_ptr<Bench> module = open_bench(module_path(file), error);
        if (!module) {
            std::printf("  %-22s %s\n", file, error.c_str());
            continue;
        }
        const CycleFigures f = measure_cycles(*module, *baseline, cycles);
        const double ratio = f.host_ns / f.base_ns, limit = gauge.bench_cycle;
        std::printf("  %-22s %9.0f %9.0f %6.1f %5.1fx %8s %7.1f %9.0f %7.1f %9.1f %6.1f\n", file, f.host_ns,
                    f.base_ns, ratio, limit, ratio <= limit ? "within" : "OVER", f.services, f.logged_ns, f.own_ns,
                    f.own_base_ns, f.own_ns / f.own_base_ns);
        if (f.var_checks != 0.0) std::printf("  %-22s %.2f variable page checks a cycle\n", "", f.var_checks);
        if (!f.failure.empty()) std::printf("  %-22s %s\n", "", f.failure.c_str());
    }

    std::printf("\n");
    print_lifecycle(pack);

    std::printf("\nExample panel (%s), %u frames a run\n", layout.c_str(), panel_frames);
    PanelFigures panel;
    error.clear();
    if (measure_panel(layout, panel_frames, panel, error)) {
        print_panel(panel);
    } else {
        std::printf("  unavailable: %s\n", error.c_str());
    }

    print_check_memory(memory_module);
    print_panel_memory(layout);

    std::printf("\nModule files: size, bitmap payload and the overhead beyond it (target %.1f KiB)\n",
                kOverheadTarget / 1024.0);
    std::printf("  %-24s %8s %8s %9s   %s\n", "module", "file", "bitmaps", "overhead",
                "(headers + code and data sections + other resources)");
    for (const GaugeData& gauge : pack) {
        const char* file = gauge.module.c_str();
        const SizeFigures s = measure_size(module_path(file));
        if (!s.error.empty()) {
            std::printf("  %-24s %s\n", file, s.error.c_str());
            continue;
        }
        const uint32_t overhead = s.file - s.bitmaps;
        std::printf("  %-24s %8u %8u %9u   (%u + %u + %u) %.1f KiB, %s\n", file, s.file, s.bitmaps, overhead,
                    s.headers, s.code_and_data, s.resources_other, overhead / 1024.0,
                    overhead <= kOverheadTarget ? "within target" : "OVER target");
    }
    return 0;
}
