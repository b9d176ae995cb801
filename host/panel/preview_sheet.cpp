/*
 * Draws one large picture of the gauges listed in the module folder's data, in their listed
 * states, by night and with their declared failures, and writes it as a PNG. Each gauge gets a
 * Driven of its own: its model is set, frames run until the needles rest, and the result is copied
 * into a Cell. Cells are first only placed, because the sheet's height is known once the last one
 * has its position; then the sheet is sized and the headers, pictures and labels are drawn. A
 * gauge that fails costs its own row and the success status, but the rest of the sheet is still
 * made.
 */
#include "preview_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>

#include "element_failure.h"
#include "failures.h"
#include "gauge_data.h"
#include "gauge_instance.h"
#include "gdi_text.h"
#include "host_art.h"
#include "module_files.h"
#include "needle_faces.h"
#include "png_file.h"
#include "record_check.h"
#include "sim_model.h"
#include "text.h"

namespace panelhost {

namespace {

constexpr int32_t kSheetWidth = 1400;
constexpr int32_t kMargin = 16;
constexpr int32_t kGap = 12;
constexpr int32_t kPad = 6;
// Holds the two text lines under a picture: they are 15 high and start 2 and 17 below it, so they
// end at 32 of these 34 pixels.
constexpr int32_t kLabelHeight = 34;
constexpr uint32_t kSheetColour = opaque(0x23272C);
constexpr uint32_t kPanelColour = opaque(0x4E5863);
constexpr uint32_t kTitleColour = 0xF0F0F0;
constexpr uint32_t kHeaderColour = 0xE8D8A0;
constexpr uint32_t kLabelColour = 0xD0D4D8;
// The same colour twice: outlines are filled with a ready pixel from opaque(), while text styles
// take the plain colour.
constexpr uint32_t kBoxColour = opaque(0x30E0FF);
constexpr uint32_t kHelpColour = 0x30E0FF;

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// One gauge, loaded against a simulator model of its own and drawn by the
// host's renderer.
struct Driven : ElementPainter {
    // Declared before the gauge that is loaded against it, so it is destroyed after the gauge.
    SimModel model;
    std::unique_ptr<GaugeInstance> gauge;
    GaugeRenderer renderer;
    std::function<void(const GaugeInstance&, const GaugeRenderer&)> after_plot;

    void generate(const GaugeInstance& g, uint32_t phase) override { renderer.generate(g, phase); }
    // The hook runs after the renderer has plotted, so it sees the surface as this frame left it.
    void plot(const GaugeInstance& g) override {
        renderer.plot(g);
        if (after_plot) after_plot(g, renderer);
    }
};

const ElementState* first(const Driven& d, uint32_t kind) { return d.gauge->elements().first_of_kind(kind); }

// What a state's "shows" line says of the gauge as drawn.
std::string shows_text(const Driven& d, const std::vector<ShowsPiece>& pieces) {
    std::string text;
    // The pieces speak of the first element of each kind. A gauge without such an element gets "?"
    // in the text instead of an error, as does a picture number past the end of the list of names.
    const ElementState* icon = first(d, kElementIcon);
    const ElementState* string = first(d, kElementString);
    const ElementState* needle = first(d, kElementNeedle);
    for (const ShowsPiece& p : pieces) {
        switch (p.field) {
            case ShowsPiece::Field::literal: text += p.text; break;
            case ShowsPiece::Field::picture: text += icon ? std::to_string(icon->picture) : "?"; break;
            case ShowsPiece::Field::picture_name:
                text += icon && icon->picture < p.names.size() ? p.names[icon->picture] : "?";
                break;
            case ShowsPiece::Field::text: text += string ? string->text : "?"; break;
            case ShowsPiece::Field::angle: text += needle ? format("%.1f", needle->angle) : "?"; break;
            case ShowsPiece::Field::value: text += needle ? format("%.0f", needle->needle_value) : "?"; break;
            case ShowsPiece::Field::window: text += d.model.window_open(p.window) ? "open" : "closed"; break;
        }
    }
    return text;
}

// A state's settings, then (once the gauge has settled on them) its clicks.
void set_state(Driven& d, const SheetState& state) {
    // Clicks in the list are passed over here; click_state() makes them later. A variable that a
    // state does not name keeps the value an earlier state gave it, since the model lives as long
    // as the gauge.
    for (const SheetStep& s : state.steps) {
        if (s.kind == SheetStep::Kind::set) d.model.set_double(s.variable, s.value);
        if (s.kind == SheetStep::Kind::seti) d.model.set_int(s.variable, s.whole);
    }
}
bool clicks(const SheetState& state) {
    return std::any_of(state.steps.begin(), state.steps.end(),
                       [](const SheetStep& s) { return s.kind == SheetStep::Kind::click; });
}
void click_state(Driven& d, const SheetState& state) {
    // The clicks follow one another with no frame between them; the caller settles the gauge
    // afterwards.
    for (const SheetStep& s : state.steps)
        if (s.kind == SheetStep::Kind::click) d.gauge->click(s.x, s.y);
}

TextStyle label_style(uint32_t colour, int32_t weight = 400, uint32_t flags = 0x20) {
    TextStyle s;
    s.face = "Tahoma";
    s.weight = weight;
    s.fore = colour;
    s.flags = flags;
    s.smooth = true;
    return s;
}

bool open(const std::string& dir, const GaugeData& row, Driven& d, std::string* error) {
    const std::string path = find_module_file(row.module, {dir});
    if (path.empty()) {
        if (error) *error = row.module + ": no such module in " + dir;
        return false;
    }
    // The file is read and checked once: its names, then the loading.
    const ReadModule read = check_statically(path).module;
    // Checked before a name is picked, so a refused module is reported with its own reason and
    // nothing of it is loaded.
    if (!read.refusal.empty()) {
        if (error) *error = row.module + ": " + read.refusal;
        return false;
    }
    std::string why;
    const std::string name = pick_gauge_name(read.gauge_names, row.gauge, why);
    if (name.empty()) {
        if (error) *error = row.module + ": " + why;
        return false;
    }
    d.gauge = GaugeInstance::load(read, name, d.model, error);
    if (!d.gauge) return false;
    d.gauge->log().set_service_calls(false);  // nothing reads them here
    // The gauge draws through this address, so the Driven must stay where it is from here on. It
    // is set before the install so that drawing asked for from then on has a painter.
    d.gauge->elements().set_painter(&d);
    if (HostResult r = d.gauge->ensure_installed(); !r) {
        if (error) *error = r.error;
        return false;
    }
    return true;
}

// "failure 2 electrical: hold": the key and what the gauge's elements that
// name it do.
std::string failure_cell_state(const std::vector<ElementState>& elements, uint32_t key) {
    std::string actions;
    for (const ElementState& e : elements)
        for (const FailureRecord& r : e.failures) {
            // The first record with this key speaks for its element; the break below skips later
            // ones.
            if (r.key != key) continue;
            const FailureActionInfo* a = find_failure_action(r.action);
            const std::string name = a ? a->name : "action " + std::to_string(r.action);
            // The slashes on both sides make a name match whole: "hold" is found in "/hold/zero/",
            // but "old" is not. An action shared by several elements is thus named once.
            if (("/" + actions + "/").find("/" + name + "/") == std::string::npos)
                actions += (actions.empty() ? "" : "/") + name;
            break;
        }
    return "failure " + std::to_string(key) + " " + find_failure_key(key)->name + ": " + actions;
}

// True at once for a gauge without needles. The comparison is exact, so it counts on a needle's
// sweep being set to its target at the end of its travel.
bool needles_settled(const GaugeInstance& g) {
    for (const ElementState& e : g.elements())
        if (e.kind == kElementNeedle && e.sweep != e.target_sweep) return false;
    return true;
}

// Frames until every needle has reached its value (a needle may be limited
// to a few degrees a frame), at least two so that update-time events land.
bool settle(Driven& d, std::string* error) {
    // The earliest way out is the second frame, with frame at 1. A needle still moving after 600
    // frames is no error: the cell is drawn with the needle where it stands, and false is kept for
    // a frame that failed.
    for (int frame = 0; frame < 600; ++frame) {
        if (HostResult r = d.gauge->frame(); !r) {
            if (error) *error = r.error;
            return false;
        }
        if (frame >= 1 && needles_settled(*d.gauge)) return true;
    }
    return true;
}

// A finished picture with the two lines of text printed below it. The module, state and two flags
// are not drawn; they go to the caller in a SheetCell. The picture is a copy, so the gauge can
// move on or be unloaded.
struct Cell {
    Surface picture;
    std::string label, shows;
    std::string module, state;
    bool night = false;
    bool failure = false;
};

// The gauge as the host draws it on a panel: the panel colour, a dial face
// under needles, the gauge's surface, and with the overlay its click boxes.
Cell draw_cell(Driven& d, const GaugeData& row, const SheetState& state, bool overlay) {
    Cell cell;
    const Surface& s = d.renderer.surface();
    // The pad goes on both sides: a surface 100 wide gives a picture 112 wide, and all that is
    // drawn from the gauge is moved by kPad to match.
    cell.picture.resize(s.width + 2 * kPad, s.height + 2 * kPad, kPanelColour);
    const bool night = d.renderer.options().night;
    if (night) cell.picture.fill(night_dim(kPanelColour));
    // The order is the layering: the dial face has to lie under the gauge's surface, and the pivot
    // marks over it.
    paint_dial_face(cell.picture, d.gauge->elements().states(), kPad, kPad, row.scale, night, row.numerals);
    composite(cell.picture, s, kPad, kPad);
    mark_pivots(cell.picture, d.gauge->elements().states(), kPad, kPad, row.scale);
    // A gauge's data can ask for the outlines alone; the help identifiers need the overlay option.
    if (overlay || row.boxes) {
        const MouseListState& mouse = d.gauge->mouse();
        std::string help;
        for (const MouseRect& r : mouse.rows) {
            if (r.kind == kMouseParent && r.help_id) help = "help " + hex(r.help_id);
            if (r.kind != kMouseChild) continue;
            // Mouse rows are in unscaled gauge units: x of 10 at scale 1.5 lands at 6 + 15 = 21.
            const PixelRect box{kPad + int32_t(std::lround(r.x * row.scale)), kPad + int32_t(std::lround(r.y * row.scale)),
                                int32_t(std::lround(r.width * row.scale)), int32_t(std::lround(r.height * row.scale))};
            outline_rect(cell.picture, box, kBoxColour, 1);
            if (overlay) {
                // The identifier shown is the one the gauge answers at the box's top left corner,
                // not the one in this row, so the sheet shows what a look-up at that point gives.
                const RowUnderPoint under = d.gauge->mouse().row_under_point(r.x, r.y);
                draw_label(cell.picture, {box.x + 2, box.y + 1, box.w - 3, 12},
                           under.help_id ? "help " + hex(under.help_id) : std::string("help 0"),
                           label_style(kHelpColour), 11);
            }
        }
        if (overlay && !help.empty())
            draw_label(cell.picture, {kPad, cell.picture.height - kPad - 13, cell.picture.width - 2 * kPad, 13},
                       help + " (whole gauge)", label_style(kHelpColour), 12);
    }
    cell.label = state.label;
    cell.shows = shows_text(d, state.shows);
    cell.module = row.module;
    cell.state = state.label;
    cell.night = night;
    return cell;
}

struct Placed {
    Cell cell;
    int32_t x, y;
};

// Used both to place a cell and to draw its labels, so the text gets the width that was kept for
// it. The text size of 13 must match the one the labels are drawn with.
int32_t cell_width(const Cell& c) {
    const TextStyle style = label_style(kLabelColour);
    return std::max({c.picture.width, text_width(style, c.label, 13) + 4, text_width(style, c.shows, 13) + 4});
}

// Lays cells left to right, wrapping at the sheet's width; returns the
// height used.
int32_t flow(std::vector<Cell>& cells, int32_t top, std::vector<Placed>& out) {
    int32_t x = kMargin, y = top, line = 0;
    for (Cell& c : cells) {
        // Width and height are taken before the cell is moved into `out`; afterwards its picture
        // and texts are gone from `cells`.
        const int32_t w = cell_width(c);
        const int32_t h = c.picture.height + kLabelHeight;
        // The right edge is 1400 - 16 = 1384: at x 1300 a cell 84 wide still fits and one of 85
        // wraps. A cell at the left margin is never wrapped, so one wider than the sheet takes a
        // line to itself instead of leaving an empty one.
        if (x > kMargin && x + w > kSheetWidth - kMargin) {
            x = kMargin;
            y += line + kGap;
            line = 0;
        }
        out.push_back({std::move(c), x, y});
        x += w + kGap;
        line = std::max(line, h);
    }
    // Reaches to the bottom of the tallest cell in the last line, without a gap after it, which
    // the caller adds. No cells give 0.
    return y + line - top;
}

}  // namespace

bool draw_preview_sheet(const SheetOptions& options, Surface& sheet, std::string* error,
                        std::vector<SheetCell>* cells, std::vector<std::string>* faces) {
    // An empty option means the default folder.
    const std::string dir = options.module_dir.empty() ? default_module_dir() : options.module_dir;
    std::vector<GaugeData> rows;
    std::string data_error;
    // Leaves `sheet` untouched, and write_preview_sheet() tells this case from failed gauges by a
    // width of 0.
    if (!read_gauge_data(dir, rows, data_error)) {
        if (error) *error = data_error;
        return false;  // no sheet: nothing says what to draw
    }

    // Collected with its position while the rows are laid out, and drawn once the sheet has its
    // size.
    struct Header {
        std::string text, note;
        int32_t y;
    };
    std::vector<Header> headers;
    std::vector<Placed> placed;
    // Leaves room for the title, from 16 to 42, and the note under it, from 44 to 62; the first
    // header stands at 72.
    int32_t y = kMargin + 56;
    std::vector<Cell> night_cells, failure_cells;
    std::vector<std::string> failures;
    std::vector<std::string> none_failing;  // the gauges that declare no failure, by module stem
    // One gauge's row and its night cell; false with `why` set if the gauge
    // failed, and the sheet goes on with the next one.
    auto draw_row = [&](const GaugeData& row, std::string& why) {
        // Made anew for each gauge, so no variable, failure or open window carries over to the
        // next.
        Driven d;
        d.after_plot = options.after_plot;
        if (!open(dir, row, d, &why)) return false;
        if (!options.faces.empty()) {
            std::string written;
            if (!write_needle_face(options.faces, row, d.gauge->elements().states(), why, &written)) {
                // The reason comes back in `why` and is then wrapped with the module's name, since
                // the sheet prints it as it is.
                why = row.module + ": its needle face: " + why;
                return false;
            }
            if (faces && !written.empty()) faces->push_back(written);
        }
        d.renderer.set_options({row.scale, false});
        // The day cells wait here until the gauge has passed its last step. A row that fails
        // earlier therefore shows a FAILED header and no day cells.
        std::vector<Cell> cells;
        for (const SheetState& state : row.states) {
            set_state(d, state);
            // Clicks are made on a gauge at rest in the state's settings, and it settles again so
            // that the picture shows what they led to.
            if (!settle(d, &why)) return false;
            if (clicks(state)) {
                click_state(d, state);
                if (!settle(d, &why)) return false;
            }
            cells.push_back(draw_cell(d, row, state, options.overlay));
        }
        // Each failure the gauge declares, one at a time.
        const std::vector<uint32_t> keys = declared_failure_keys(d.gauge->elements().states());
        // "compass.gau" is listed as "compass"; a name without a dot is taken whole.
        if (keys.empty()) none_failing.push_back(row.module.substr(0, row.module.find('.')));
        for (const uint32_t key : keys) {
            const SheetState& from = row.states[row.failed_from];
            const SheetState& to = row.states[row.failed_to];
            // The gauge rests in the first state while the key is still clear, and only then is
            // the failure set and the second state applied. What the picture shows is thus how the
            // failed elements answer a change. The clicks of the two states are not made.
            set_state(d, from);
            if (!settle(d, &why)) return false;
            d.model.set_failed(key, true);
            set_state(d, to);
            if (!settle(d, &why)) return false;
            Cell c = draw_cell(d, row, to, options.overlay);
            c.state = failure_cell_state(d.gauge->elements().states(), key);
            // For key 2 this gives a label such as "failure 2 electrical: hold, from" and the
            // first state's label.
            c.label = c.state + ", from " + from.label;
            c.shows = "now " + to.label + ": " + c.shows;
            // Read while the failure is still in force; once the key is cleared below, the effects
            // would no longer be those of the picture.
            for (const ElementState& e : d.gauge->elements()) {
                const FailureEffect& failed = failure_effect(e);
                if (!failed.drawn && e.kind == kElementNeedle) c.shows += ", not drawn";
                if (failed.flagged && e.kind == kElementString) c.shows += ", flagged";
            }
            c.failure = true;
            failure_cells.push_back(std::move(c));
            // Cleared before the next key is set, so that failures are shown one at a time.
            d.model.set_failed(key, false);
            // Drawn afresh after it: a flag taken away leaves nothing behind.
            d.renderer.reset();
        }
        // The same gauge by night, in its characteristic state.
        const SheetState& night = row.states[row.night];
        // Clicks in the day states may have left windows toggled. They are closed so that the
        // night state's clicks start from closed windows; otherwise a click that opens one could
        // close it instead. The list is copied first because the loop changes the model it comes
        // from.
        for (const uint32_t window : std::vector<uint32_t>(d.model.toggled_windows().begin(),
                                                           d.model.toggled_windows().end()))
            d.model.set_window_open(window, false);
        set_state(d, night);
        // Set before settling, so the frames that follow are drawn with the night colours.
        d.renderer.set_options({row.scale, true});
        if (!settle(d, &why)) return false;
        if (clicks(night)) {
            click_state(d, night);
            if (!settle(d, &why)) return false;
        }
        Cell n = draw_cell(d, row, night, options.overlay);
        n.label = row.module + ", night";
        n.shows = night.label;
        // Copied while the module is still loaded, as the header is read through the gauge and the
        // name is needed after the unload.
        const std::string name = d.gauge->header()->name;
        // Module deinit too is the gauge's: a failure there fails its row.
        if (HostResult r = d.gauge->unload(); !r) {
            why = r.error;
            return false;
        }
        // Kept aside for the section that shows the gauges by night together, and added only once
        // the unload has succeeded.
        night_cells.push_back(std::move(n));

        headers.push_back({row.module + "   gauge \"" + name + "\"", row.sheet_note, y});
        y += 22;
        // flow() empties the cells into `placed`. The gap and 4 pixels more separate this row from
        // the next header.
        y += flow(cells, y, placed) + kGap + 4;
        return true;
    };
    for (const GaugeData& row : rows) {
        std::string why;
        if (draw_row(row, why)) continue;
        failures.push_back(why);
        // A failed gauge takes 22 + 12 + 4 = 38 pixels: its header with the reason, and no cells.
        headers.push_back({row.module + "   FAILED", why, y});
        y += 22 + kGap + 4;
    }
    headers.push_back({"By night", "panel lights off: everything dims except elements flagged 0x4 (full brightness)", y});
    y += 22;
    y += flow(night_cells, y, placed) + kGap + 4;
    std::string none;
    // Three names become "a, b and c", two become "a and b", and a single one stands alone, which
    // is why the verb below gets its "s" for one name.
    for (size_t i = 0; i < none_failing.size(); ++i)
        none += (i == 0 ? "" : i + 1 == none_failing.size() ? " and " : ", ") + none_failing[i];
    headers.push_back({"Failures", "each failure key a gauge declares, failed in the first state, then the simulator "
                                   "moves on" + (none.empty() ? std::string() : " (" + none + " declare" +
                                                 (none_failing.size() == 1 ? "s" : "") + " none)"), y});
    y += 22;
    // The last section ends with the margin, so y is now the full height of the sheet.
    y += flow(failure_cells, y, placed) + kMargin;

    sheet.resize(kSheetWidth, y, kSheetColour);
    draw_label(sheet, {kMargin, kMargin, kSheetWidth - 2 * kMargin, 26}, "Gauge pack: every gauge through the panel host",
               label_style(kTitleColour, 700), 24);
    draw_label(sheet, {kMargin, kMargin + 28, kSheetWidth - 2 * kMargin, 18},
               "Needle-only gauges are drawn over a dial face the host paints: a tick at each table row "
               "(yellow: first and last) and its numeral in the dial's units; magenta: the needle's pivot. Switches at 2x, fuel selector at 1.5x (smoothed: image flag 0x4000)." +
                   std::string(options.overlay ? " Cyan: child click boxes with their help identifiers." : ""),
               label_style(kLabelColour), 14);
    for (const Header& h : headers) {
        draw_label(sheet, {kMargin, h.y, kSheetWidth - 2 * kMargin, 20}, h.text + "     " + h.note,
                   label_style(kHeaderColour, 700), 16);
    }
    for (const Placed& p : placed) {
        composite(sheet, p.cell.picture, p.x, p.y);
        // The same width flow() used, so a label wider than its picture does not run into the
        // neighbouring cell.
        const int32_t w = cell_width(p.cell);
        draw_label(sheet, {p.x, p.y + p.cell.picture.height + 2, w, 15}, p.cell.label, label_style(kLabelColour), 13);
        draw_label(sheet, {p.x, p.y + p.cell.picture.height + 17, w, 15}, p.cell.shows,
                   label_style(0xA8B0B8), 13);
        // Reported in the order placed: day cells gauge by gauge, then the night cells, then the
        // failures. The rectangle is the picture's alone, without its labels.
        if (cells)
            cells->push_back({p.cell.module, p.cell.state, p.cell.night, p.cell.failure,
                              {p.x, p.y, p.cell.picture.width, p.cell.picture.height}});
    }
    if (failures.empty()) return true;
    if (error) {
        error->clear();
        // One message to a line, with no newline at the end; write_preview_sheet() splits them
        // again.
        for (const std::string& f : failures) *error += (error->empty() ? "" : "\n") + f;
    }
    return false;
}

int write_preview_sheet(const std::string& path, const SheetOptions& options, std::ostream& out,
                        std::ostream& err) {
    Surface sheet;
    std::string failures;
    std::vector<SheetCell> cells;
    std::vector<std::string> faces;
    const bool all_drawn = draw_preview_sheet(options, sheet, &failures, &cells, &faces);
    // Nothing was drawn, so no file is written. Failed gauges alone do not end here, as they still
    // leave a sheet.
    if (sheet.width == 0) {
        err << "error: preview sheet: " << failures << "\n";
        return 1;
    }
    // The list is printed only if asked for. The failure flag is tested before the night flag, and
    // a cell with neither is a day cell.
    for (const SheetCell& c : options.cells ? cells : std::vector<SheetCell>{})
        out << "cell " << c.picture.x << " " << c.picture.y << " " << c.picture.w << " " << c.picture.h << " "
            << c.module << (c.failure ? " failure: " : c.night ? " night: " : " day: ") << c.state << "\n";
    if (!all_drawn) {
        std::istringstream lines(failures);
        for (std::string line; std::getline(lines, line);) err << "error: preview sheet: " << line << "\n";
    }
    std::string error;
    if (!write_png(path, sheet, &error)) {
        err << "error: " << error << "\n";
        return 1;
    }
    for (const std::string& f : faces) out << "needle face: " << f << " and its text\n";
    out << "preview sheet: " << path << " (" << sheet.width << " x " << sheet.height << ")"
        << (all_drawn ? "" : ", with failed gauges") << "\n";
    // Status 1 can come with a PNG written: the sheet is kept when some gauges failed, but the
    // caller still learns of it.
    return all_drawn ? 0 : 1;
}

}  // namespace panelhost
