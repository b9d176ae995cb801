// What a gauge pack says of its gauges beyond their modules: each module's
// gauge name, its captions, the states the preview sheet shows it in (as
// variable settings and clicks) and how to describe what it shows, its
// layout line and its benchmark limit. The build writes every gauge folder's
// gauge.txt into the modules folder as one gauges.txt; a panel designer
// previewing gauges of their own writes one beside their modules. The host
// knows the pack only from this file and from the modules themselves.
//
// The file is untrusted text like a layout: read by the one text reader,
// split into words as a layout line is, every line checked when it is read,
// and a bad one refused with its file and line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "sim_model.h"

namespace panelhost {

// One setting or click that brings a gauge into a sheet state, in order.
struct SheetStep {
    enum class Kind { set, seti, click };
    Kind kind = Kind::set;
    uint32_t variable = 0;
    double value = 0.0;     // set
    int32_t whole = 0;      // seti
    int32_t x = 0, y = 0;   // click, in the gauge's background pixels
};

// One piece of a "shows" line: text as written, or a field of the gauge as
// it is drawn.
struct ShowsPiece {
    enum class Field {
        literal,       // `text`
        picture,       // {picture}: the first icon's picture number
        picture_name,  // {picture:a|b|...}: its name among `names` ("?" past them)
        text,          // {text}: the first string's text
        angle,         // {angle}: the first needle's turn, in degrees, one decimal
        value,         // {value}: the value the first needle shows, no decimals
        window,        // {window:<id>}: "open" or "closed"
    };
    Field field = Field::literal;
    std::string text;
    std::vector<std::string> names;
    uint32_t window = 0;
};

struct SheetState {
    std::string label;  // in the sheet's character set (Latin-1)
    std::vector<SheetStep> steps;
    std::vector<ShowsPiece> shows;
};

// A key of the live window for one of the gauge's variables: a nudge of a
// step (in the variable times `scale`) up with `key` and down with `back`,
// or a toggle between 0 and 1.
struct LiveKeyData {
    char key = 0, back = 0;  // a capital letter or a digit; back 0 for a toggle
    uint32_t variable = 0;
    double step = 0.0, scale = 1.0;
    bool toggle = false;
    std::string help;  // Latin-1: "airspeed +5 / -5 kt"
};

// One piece of a line of the live window's side panel: text as written, or
// a variable's value times `factor` printed with `decimals`, or one of
// `names` (the first for 0, the second for anything else).
struct WatchPiece {
    std::string text;
    bool field = false;
    uint32_t variable = 0;
    double factor = 1.0;
    int decimals = 0;
    std::vector<std::string> names;  // empty: the number
};

struct GaugeData {
    std::string module;        // the module file's name
    std::string gauge;         // as a layout names it: a trailing '*' picks by prefix
    std::string caption;       // the designers' text's title
    std::string what;          // what it is, in a line
    std::string sheet_note;    // beside its row on the sheet (Latin-1)
    std::string text;          // the designers' text's file, in the gauge's folder
    std::string layout;        // a layout line's position words: "at 740 220 [width 280]"
    int32_t layout_width = 0;  // the layout line's width in pixels, 0: the gauge's own size
    int line = 0;              // its module line
    long long order = 0;       // where it stands among the pack's gauges
    double scale = 1.0;        // its size on the sheet
    double numerals = 1.0;     // a dial face's numerals per unit of the needle's value (km/h from knots: 1.852)
    bool boxes = false;        // the sheet always outlines its click boxes (an invisible gauge)
    double bench_cycle = 3.0;  // its update cycle's limit, times the baseline module's
    bool bench_memory = false; // the checker's run child is measured on it
    std::vector<SheetState> states;
    std::vector<LiveKeyData> keys;               // the live window's
    std::vector<std::vector<WatchPiece>> watches;  // the live window's side panel lines
    size_t night = 0;                     // the state drawn by night
    size_t failed_from = 0, failed_to = 0;  // a failure is shown from one state moved on to another
};

// The file's name beside the modules.
inline constexpr const char* kGaugeDataFile = "gauges.txt";
std::string gauge_data_path(const std::string& module_dir);

// The gauges of a gauge data text, ordered by `order` (then as written).
// False with "file:line: what is wrong", and no gauges.
bool parse_gauge_data(const std::string& text, const std::string& file, std::vector<GaugeData>& out,
                      std::string& error);
// The same of the file beside the modules of `module_dir`.
bool read_gauge_data(const std::string& module_dir, std::vector<GaugeData>& out, std::string& error);
// The gauge data of a panel's modules: for each folder its modules come
// from, the gauge data file there (none is no data), and of it the gauges
// whose module the panel places, in the data's order. False with the file's
// defect.
bool gauge_data_of_modules(const std::vector<std::string>& module_paths, std::vector<GaugeData>& out,
                           std::string& error);

// The live window's keys of a panel's gauge data, in its order, each once
// (two gauges may give the same key the same way). False with why for a key
// given two ways, or one of `reserved` (the window's own keys).
bool panel_keys(const std::vector<GaugeData>& data, const std::string& reserved, std::vector<LiveKeyData>& out,
                std::string& why);
// Its side panel lines, each once (both magneto switches show the magnetos).
std::vector<std::vector<WatchPiece>> panel_watches(const std::vector<GaugeData>& data);
// A side panel line with the model's values.
std::string watch_text(const std::vector<WatchPiece>& pieces, const SimModel& model);

// The same of a gauge data file by its path.
bool read_gauge_data_file(const std::string& path, std::vector<GaugeData>& out, std::string& error);

}  // namespace panelhost
