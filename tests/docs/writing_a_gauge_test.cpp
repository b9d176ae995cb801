// The gauge authors' guide, docs/writing-a-gauge.md, against the code: each
// of its tables is read back and compared with the code's own tables, the
// records' sizes and offsets, what the host's model does and the order the
// host and the checker call a gauge in, so that the guide cannot drift.
#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "check_ids.h"
#include "checker.h"
#include "failures.h"
#include "gauge_records.h"
#include "host_panel_services.h"
#include "module_records.h"
#include "panel_services.h"
#include "sim_model.h"
#include "support/doc_pages.h"
#include "support/loaded_gauge.h"

using namespace panelhost;

namespace {

using Row = std::vector<std::string>;

// The rows of the guide's table whose heading row starts with `heading`.
std::vector<Row> guide_table(const std::string& heading) {
    return gaugetest::page_table("docs/writing-a-gauge.md", heading);
}

// The code spans of a cell, in order.
std::vector<std::string> spans(const std::string& cell) {
    std::vector<std::string> found;
    // An opening backquote is paired with the next one after it, and the search goes on past the
    // closing one. For a cell holding `a` b `c` the pairs are at 0 and 2, then 6 and 8, giving a
    // and c.
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open + 1)) {
        const size_t close = cell.find('`', open + 1);
        // A backquote with no partner ends the search: the spans found before it are kept and the
        // text after it is dropped.
        if (close == std::string::npos) break;
        found.push_back(cell.substr(open + 1, close - open - 1));
        // Without this step the closing backquote would be taken for the next opening one, and the
        // prose between two spans would be returned as a span.
        open = close;
    }
    return found;
}

// --- Records ------------------------------------------------------------------

struct RecordFacts {
    const char* name;
    size_t bytes;
};
struct FieldFacts {
    const char* record;
    const char* field;
    size_t offset;  // in bytes
};

// The type's own spelling becomes the name, so a record renamed in the code no longer matches the
// guide's row until the guide is changed too.
#define RECORD(T) RecordFacts{#T, sizeof(T)}
// The field may be a nested one: services.id goes to offsetof as it stands and is also the text
// looked for in the guide, which is why the field pattern below admits a dot.
#define FIELD(T, f) FieldFacts{#T, #f, offsetof(T, f)}

// The guide is held to this list both ways: a row for a record not in it fails, and so does a
// record in it without a row.
const RecordFacts kRecords[] = {
    RECORD(ModuleLinkage), RECORD(ImportTableRecord), RECORD(GaugeHeader),     RECORD(ElementHeader),
    RECORD(StaticImageElement), RECORD(IconElement),   RECORD(NeedleElement),   RECORD(StringElement),
    RECORD(ModuleVar),     RECORD(NonlinearityRow),   RECORD(FailureRecord),   RECORD(MouseRect),
    RECORD(MousePoint),
};

// Every field a gauge author may be told the place of.
const FieldFacts kFields[] = {
    FIELD(ModuleLinkage, module_id), FIELD(ModuleLinkage, init), FIELD(ModuleLinkage, deinit),
    FIELD(ModuleLinkage, reserved), FIELD(ModuleLinkage, gauges),
    FIELD(ImportTableRecord, services.id), FIELD(ImportTableRecord, services.table), FIELD(ImportTableRecord, end),
    FIELD(GaugeHeader, version), FIELD(GaugeHeader, name), FIELD(GaugeHeader, elements),
    FIELD(GaugeHeader, routines.query), FIELD(GaugeHeader, routines.install), FIELD(GaugeHeader, routines.initialize),
    FIELD(GaugeHeader, routines.update), FIELD(GaugeHeader, routines.generate), FIELD(GaugeHeader, routines.draw),
    FIELD(GaugeHeader, routines.kill), FIELD(GaugeHeader, reserved), FIELD(GaugeHeader, width_mm),
    FIELD(GaugeHeader, host),
    FIELD(ElementHeader, kind), FIELD(ElementHeader, resource), FIELD(ElementHeader, x), FIELD(ElementHeader, y),
    FIELD(ElementHeader, previous_x), FIELD(ElementHeader, previous_y), FIELD(ElementHeader, rotation_x),
    FIELD(ElementHeader, rotation_y), FIELD(ElementHeader, gauge), FIELD(ElementHeader, previous),
    FIELD(ElementHeader, children), FIELD(ElementHeader, failures), FIELD(ElementHeader, image_flags),
    FIELD(ElementHeader, special_flags), FIELD(ElementHeader, reserved),
    FIELD(StaticImageElement, header), FIELD(StaticImageElement, host),
    FIELD(IconElement, header), FIELD(IconElement, source), FIELD(IconElement, callback),
    FIELD(IconElement, picture_count),
    FIELD(NeedleElement, header), FIELD(NeedleElement, source), FIELD(NeedleElement, callback),
    FIELD(NeedleElement, second_x), FIELD(NeedleElement, second_y), FIELD(NeedleElement, table),
    FIELD(NeedleElement, table_rows), FIELD(NeedleElement, max_degrees_per_tick), FIELD(NeedleElement, host),
    FIELD(StringElement, header), FIELD(StringElement, sources), FIELD(StringElement, callback),
    FIELD(StringElement, text), FIELD(StringElement, box_width), FIELD(StringElement, box_height),
    FIELD(StringElement, fore_colour), FIELD(StringElement, back_colour), FIELD(StringElement, highlight_colour),
    FIELD(StringElement, font_face), FIELD(StringElement, font_weight), FIELD(StringElement, charset),
    FIELD(StringElement, drawtext_flags), FIELD(StringElement, char_count),
    FIELD(ModuleVar, id), FIELD(ModuleVar, pointer), FIELD(ModuleVar, type), FIELD(ModuleVar, value),
    FIELD(ModuleVar, previous),
    FIELD(NonlinearityRow, x), FIELD(NonlinearityRow, y), FIELD(NonlinearityRow, value),
    FIELD(NonlinearityRow, degrees),
    FIELD(FailureRecord, key), FIELD(FailureRecord, action), FIELD(FailureRecord, reserved),
    FIELD(MouseRect, kind), FIELD(MouseRect, x), FIELD(MouseRect, y), FIELD(MouseRect, width),
    FIELD(MouseRect, height), FIELD(MouseRect, cursor), FIELD(MouseRect, help_id), FIELD(MouseRect, flags),
    FIELD(MouseRect, event_id), FIELD(MouseRect, handler), FIELD(MouseRect, data),
    FIELD(MousePoint, x), FIELD(MousePoint, y),
};

#undef RECORD
#undef FIELD

// Both names must match exactly, since fields such as x, header and callback occur in several
// records. The result points into kFields, or is null when the pair is not there.
const FieldFacts* find_field(const std::string& record, const std::string& field) {
    for (const FieldFacts& f : kFields)
        if (record == f.record && field == f.field) return &f;
    return nullptr;
}

// Each record's size in words, and the word of every field the guide names,
// as the compiler lays the records out; every record is in the table once.
TEST(WritingAGauge, RecordTableGivesEachRecordsWordsAndItsFieldsWords) {
    // Counts the rows for each record name. A name never counted reads as 0 in the closing loop,
    // so a missing row shows up there as well as a repeated one.
    std::map<std::string, int> listed;
    // Group 1 is the field's name and group 2 its word, as in `services.id` 0. Text in the cell
    // that does not have this form is passed over.
    const std::regex field_word("`([a-z_.]+)` ([0-9]+)");
    for (const Row& row : guide_table("| Record | Words | Fields, at their word |")) {
        ASSERT_EQ(row.size(), 3u);
        const std::vector<std::string> names = spans(row[0]);
        ASSERT_FALSE(names.empty()) << row[0];
        const std::string& record = names[0];
        SCOPED_TRACE(record);
        ++listed[record];
        const RecordFacts* facts = nullptr;
        for (const RecordFacts& r : kRecords)
            if (record == r.name) facts = &r;
        // Stops the test here, as the lines below read through the pointer.
        ASSERT_NE(facts, nullptr) << "the guide lists a record the frame does not define";
        // A word is four bytes, so a record of 32 bytes must be listed as 8. The cell is compared
        // as text, and 08 would not do.
        EXPECT_EQ(row[1], std::to_string(facts->bytes / 4)) << "words";
        // The division above rounds down: 30 bytes would pass as 7 words if the remainder were not
        // checked too.
        EXPECT_EQ(facts->bytes % 4, 0u);
        size_t fields = 0;
        // The default-made iterator named end marks the end of the matches. The iterator reads
        // row[2] in place, so the row must outlive the loop, as it does here.
        for (std::sregex_iterator m(row[2].begin(), row[2].end(), field_word), end; m != end; ++m, ++fields) {
            const std::string field = (*m)[1];
            const FieldFacts* f = find_field(record, field);
            ASSERT_NE(f, nullptr) << "no field " << field;
            EXPECT_EQ(f->offset % 4, 0u) << field;
            EXPECT_EQ((*m)[2].str(), std::to_string(f->offset / 4)) << "word of " << field;
        }
        // A cell whose fields are written in some other form gives no match and would run the loop
        // zero times, passing with nothing compared.
        EXPECT_GT(fields, 0u) << "a row naming no field: " << row[2];
    }
    for (const RecordFacts& r : kRecords) EXPECT_EQ(listed[r.name], 1) << r.name << " listed once";
}

// --- The order the host calls a gauge in ----------------------------------------

// The word a call is found at, from its record's layout.
size_t call_offset(const std::string& call) {
    // The results of this function are in bytes; call_rows divides them by 4 to get the word the
    // guide gives.
    if (call == "module init") return offsetof(ModuleLinkage, init);
    if (call == "module deinit") return offsetof(ModuleLinkage, deinit);
    if (call == "mouse handler") return offsetof(MouseRect, handler);
    // Relies on kRoutineNames having the order of the pointers in GaugeHeader's routines. The name
    // at index 2, for one, is looked for two pointers past the start of routines.
    for (size_t i = 0; i < 7; ++i)
        if (call == kRoutineNames[i]) return offsetof(GaugeHeader, routines) + i * sizeof(void*);
    ADD_FAILURE() << "the guide names a call the host does not make: " << call;
    return 0;
}

// One row of the guide's call table, already compared with the record layouts and service names by
// call_rows. The two call table tests then hold its services and its check to what the host and
// the checker do.
struct CallRow {
    std::string call;
    std::vector<uint32_t> services;  // the entries the frame's routine calls
    std::string check;
};

// Failures here are EXPECTs, not ASSERTs, because a fatal assertion can't be used in a function
// that returns a value. Reading goes on after one, so a single run reports the faults of all the
// rows.
std::vector<CallRow> call_rows() {
    std::vector<CallRow> rows;
    const std::regex entry("([0-9]+) ([a-z_]+)");
    for (const Row& row : guide_table("| Call | Where the host finds it | What the frame's routine calls | Check |")) {
        EXPECT_EQ(row.size(), 4u);
        // The cells are read by index up to row[3], so a row of another length is reported and
        // left out.
        if (row.size() != 4) continue;
        CallRow r{row[0], {}, {}};
        SCOPED_TRACE(r.call);
        const std::vector<std::string> where = spans(row[1]);
        EXPECT_EQ(where.size(), 1u) << row[1];
        // Searching backwards from position 0 can match only at the start, which makes this a test
        // for the prefix. Calls that are neither a module's nor the mouse handler are looked for
        // in GaugeHeader.
        const std::string record = r.call.rfind("module ", 0) == 0 ? "ModuleLinkage"
                                   : r.call == "mouse handler"      ? "MouseRect"
                                                                    : "GaugeHeader";
        EXPECT_EQ(where.empty() ? "" : where[0], record);
        // The whole cell is compared, wording included: a call at byte 12 must read as the record
        // in backquotes, then word 3.
        EXPECT_EQ(row[1], "`" + record + "` word " + std::to_string(call_offset(r.call) / 4));
        for (const std::string& span : spans(row[2])) {
            std::smatch m;
            if (!std::regex_match(span, m, entry)) {
                ADD_FAILURE() << "not a service entry and its name: " << span;
                continue;
            }
            const uint32_t number = uint32_t(std::stoul(m[1]));
            // The guide gives both number and name; checking one against the other matters because
            // only the number is kept for the later comparison with the host's log.
            EXPECT_EQ(service_name(number), m[2].str()) << "entry " << number;
            // Order and repeats are kept, since the list is compared with a logged sequence of
            // calls, not with a set.
            r.services.push_back(number);
        }
        const std::vector<std::string> check = spans(row[3]);
        EXPECT_EQ(check.size(), 1u) << row[3];
        r.check = check.empty() ? "" : check[0];
        rows.push_back(r);
    }
    return rows;
}

const CallRow* find_call(const std::vector<CallRow>& rows, const std::string& call) {
    for (const CallRow& r : rows)
        if (r.call == call) return &r;
    ADD_FAILURE() << "the guide's call table has no row " << call;
    // Static, so that its address is still good after the return. Callers read through the result
    // without a null check, and a missing row then counts as one with no services.
    static const CallRow none;
    return &none;
}

// The log gives one flat sequence for a host call that runs several routines, so their rows are
// strung together in the order given: 1, 2 and 3 make 1, 2, 3.
std::vector<uint32_t> joined(std::initializer_list<const CallRow*> rows) {
    std::vector<uint32_t> all;
    for (const CallRow* r : rows) all.insert(all.end(), r->services.begin(), r->services.end());
    return all;
}

// The seven routines stand in the table in the order the host calls them,
// each with the services the frame's standard routine makes, as the host
// logs them when it drives a module of the standard frame: install and
// initialize together, then a frame's update, generate and draw together.
TEST(WritingAGauge, CallTableGivesTheRoutinesTheServicesTheyCallInTheHostsOrder) {
    // Walking the rows on the outside keeps the guide's order, and the module and mouse handler
    // rows fall out because they are not in kRoutineNames. Equality then needs every routine once,
    // in the host's order.
    const std::vector<CallRow> rows = call_rows();
    std::vector<std::string> routines;
    for (const CallRow& r : rows)
        for (const char* name : kRoutineNames)
            if (r.call == name) routines.push_back(name);
    EXPECT_EQ(routines, std::vector<std::string>(std::begin(kRoutineNames), std::end(kRoutineNames)));

    gaugetest::LoadedGauge loaded("window_hotspot.dll", "window_hotspot");
    ASSERT_LOADED(loaded);
    GaugeInstance& g = *loaded.gauge;
    // The log is cleared before each run, so the sequence returned belongs to that run alone. The
    // four runs below share one gauge and must stay in this order, from query to kill.
    auto calls = [&](auto run) {
        g.log().clear();
        EXPECT_TRUE(run());
        return g.log().service_sequence();
    };
    EXPECT_EQ(calls([&] { return g.query(); }), find_call(rows, "query")->services);
    EXPECT_EQ(calls([&] { return g.ensure_installed(); }),
              joined({find_call(rows, "install"), find_call(rows, "initialize")}));
    EXPECT_EQ(calls([&] { return g.frame(); }),
              joined({find_call(rows, "update"), find_call(rows, "generate"), find_call(rows, "draw")}));
    EXPECT_EQ(calls([&] { return g.kill(); }), find_call(rows, "kill")->services);
}

// The checks of the table's rows come in the checker's report in the order
// of the rows, each passing: the checker calls a gauge in that order.
TEST(WritingAGauge, CallTableIsTheOrderTheCheckerCallsAGaugeIn) {
    std::vector<std::string> guide;
    for (const CallRow& r : call_rows()) {
        CheckId id;
        EXPECT_TRUE(check_id_from_name(r.check, id)) << r.call << ": no check " << r.check;
        // Neighbouring rows with the same check count once: A, A, B becomes A, B. A check that
        // comes back later is kept, so A, B, A stays as it is and the order is still tested.
        if (guide.empty() || guide.back() != r.check) guide.push_back(r.check);
    }
    CheckOptions options;
    options.child_program = PANELHOST_PROGRAM;
    const CheckReport report = check_module(gaugetest::module_path("window_hotspot.dll"), options);
    std::vector<std::string> reported;
    for (const CheckLine& line : report.lines) {
        const std::string id = check_id_name(line.id);
        bool named = false;
        for (const std::string& g : guide) named = named || g == id;
        // Lines of checks the guide's table does not name are skipped before their result is
        // looked at, so they affect neither the order nor the outcome here.
        if (!named) continue;
        EXPECT_TRUE(line.passed) << line.subject << ": " << line.detail;
        // Folded in the same way as the guide's list, because a check may report several lines in
        // a row.
        if (reported.empty() || reported.back() != id) reported.push_back(id);
    }
    EXPECT_EQ(reported, guide);
}

// --- Services, variables and events ---------------------------------------------

TEST(WritingAGauge, ServiceTableIsTheEntriesTheHostServes) {
    std::vector<Row> served;
    // Looks as far again past kPanelServiceEntries, so that an entry served beyond that count
    // would appear as a row the guide lacks.
    for (uint32_t entry = 0; entry < 2 * kPanelServiceEntries; ++entry)
        if (service_provided(entry)) served.push_back({std::to_string(entry), "`" + std::string(service_name(entry)) + "`"});
    std::vector<Row> guide;
    // The third column is prose and is not compared.
    for (const Row& row : guide_table("| Entry | Service | What the host does |")) guide.push_back({row[0], row[1]});
    EXPECT_EQ(guide, served);
}

// Identifiers the model might name, all of them looked at: its variables and
// events lie far below.
constexpr uint32_t kIdentifiersLookedAt = 1u << 20;

TEST(WritingAGauge, VariableTableIsTheModelsVariablesAsItKeepsThem) {
    const SimModel model;
    std::vector<Row> known;
    for (uint32_t id = 0; id < kIdentifiersLookedAt; ++id) {
        const std::string name = variable_name(id);
        // An empty name means the model does not know the identifier. Rows are gathered by rising
        // identifier, so the guide must list them in that order too.
        if (!name.empty())
            known.push_back({std::to_string(id), name, model.type(id) == VarType::Double ? "double" : "integer"});
    }
    EXPECT_EQ(guide_table("| Variable | Host's name | Kept as |"), known);
}

TEST(WritingAGauge, EventTableIsTheModelsEventsWithWhatEachDoes) {
    std::vector<Row> known;
    for (uint32_t id = 0; id < kIdentifiersLookedAt; ++id) {
        const std::string name = event_name(id);
        if (name.empty()) continue;
        // A new model for each event, so that its effect is told from the starting state and not
        // from what earlier events left behind.
        SimModel fresh;
        fresh.send_event(id);
        known.push_back({std::to_string(id), name, "`" + fresh.events().back().effect + "`"});
    }
    EXPECT_EQ(guide_table("| Event | Host's name | What the model does |"), known);
}

// --- Numbers the frame names -------------------------------------------------------

struct NamedNumber {
    uint32_t value;
    const char* name;
};
// The # operator takes the name as written, without expanding it if it is a macro, while the cast
// brings the constants to one type for comparing.
#define NAMED(n) NamedNumber{uint32_t(n), #n}

std::string frame_name(const std::vector<NamedNumber>& names, uint32_t value) {
    for (const NamedNumber& n : names)
        if (n.value == value) return "`" + std::string(n.name) + "`";
    // A value without a name gives this text in place of a cell, so the table comparison fails and
    // shows which number it was.
    return "(no name in the frame for " + std::to_string(value) + ")";
}

TEST(WritingAGauge, FailureTablesAreTheHostsTablesWithTheFramesNames) {
    // The names are found by value, not by position, so a number that differs between the host's
    // table and the frame's constants shows up as a wrong or missing name.
    const std::vector<NamedNumber> key_names = {NAMED(kFailureTemperatureProbes), NAMED(kFailureElectrical),
                                                NAMED(kFailureAirspeedIndicator), NAMED(kFailurePitotStatic)};
    const std::vector<NamedNumber> action_names = {NAMED(kFailActionHold), NAMED(kFailActionRest),
                                                   NAMED(kFailActionBlank), NAMED(kFailActionFlag)};
    std::vector<Row> keys, actions;
    for (const FailureKeyInfo& k : kFailureKeys)
        keys.push_back({std::to_string(k.key), frame_name(key_names, k.key), k.name, k.what});
    for (const FailureActionInfo& a : kFailureActions)
        actions.push_back({std::to_string(a.action), frame_name(action_names, a.action), a.name, a.icon, a.needle,
                           a.string, a.static_image});
    EXPECT_EQ(guide_table("| Key | In the frame | Name | What fails in the simulator |"), keys);
    EXPECT_EQ(guide_table("| Action | In the frame | Name | Icon | Needle | String | Static image |"), actions);
}

TEST(WritingAGauge, BitmapNumbersAreTheFramesNumbering) {
    const NamedNumber numbers[] = {NAMED(GAUGE_BITMAP_BACKGROUND), NAMED(GAUGE_BITMAP_SECOND_IMAGE),
                                   NAMED(GAUGE_BITMAP_FIRST_PICTURE), NAMED(GAUGE_BITMAP_PICTURE_STRIDE)};
    std::vector<Row> frame, guide;
    for (const NamedNumber& n : numbers) frame.push_back({std::to_string(n.value), "`" + std::string(n.name) + "`"});
    // The guide's rows must stand in the order of the numbers array; what each number holds is
    // prose and is left out.
    for (const Row& row : guide_table("| Number | In `bitmap_numbering.h` | Holds |")) guide.push_back({row[0], row[1]});
    EXPECT_EQ(guide, frame);
}

#undef NAMED

}  // namespace
