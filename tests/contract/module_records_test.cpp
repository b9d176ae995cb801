// What every one of the eight modules has in the same shape, read back word
// by word and driven through the stub service table, against the module
// table: the two exports, the gauge header, the mouse list install hands
// over, and the host calls of every routine with their arguments.
#include <gtest/gtest.h>

#include "records_fixture.h"
#include "support/module_table.h"

using namespace contract;
using gaugetest::Entries;
using gaugetest::kModules;
using gaugetest::ModuleFacts;

namespace {

class ModuleRecords : public RecordsTest, public testing::WithParamInterface<ModuleFacts> {
protected:
    ModuleRecords() : RecordsTest(GetParam().file) {}
};

TEST_P(ModuleRecords, ExportsLinkageImportTableAndGaugeHeader) {
    const ModuleFacts& m = GetParam();
    EXPECT_EQ(compare_words(image, image.exported("Linkage"), linkage_words(P)), "");
    EXPECT_EQ(compare_words(image, image.exported("ImportTable"), import_table_words()), "");
    EXPECT_EQ(compare_words(image, header, gauge_header_words(m.width_mm)), "");
    EXPECT_EQ(compare_words(image, word(header, kHeaderElementList), {P, 0}), "") << "element list: root, then null";
    const std::string name = text(word(header, 1));
    if (!m.name_has_notice) {
        EXPECT_EQ(name, m.gauge_name);
    } else {
        // The gauge name, one blank, then a one-line notice.
        const std::string start = std::string(m.gauge_name) + " ";
        ASSERT_GT(name.size(), start.size()) << "name \"" << name << "\"";
        EXPECT_EQ(name.substr(0, start.size()), start) << "name \"" << name << "\"";
        EXPECT_NE(name[start.size()], ' ') << "one blank only: \"" << name << "\"";
        EXPECT_LT(name.size(), 256u) << "unterminated name";
        for (char c : name)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20u) << "control character in \"" << name << "\"";
    }
}

// Install on the background's own size hands over the parent row with the
// help identifier and one child row per click box, in row order.
TEST_P(ModuleRecords, MouseListOfTheTable) {
    const ModuleFacts& m = GetParam();
    const uint32_t mouse = install_and_capture_mouse_list(image, m.background().width, m.background().height);
    ASSERT_NE(mouse, 0u) << "install handed no list to mouse_list_install";
    std::vector<ClickBox> boxes;
    for (const gaugetest::BoxFacts& b : m.click_boxes)
        boxes.push_back({uint32_t(b.x), uint32_t(b.y), uint32_t(b.width), uint32_t(b.height)});
    EXPECT_EQ(compare_words(image, mouse, mouse_list_words(m.help_id, boxes)), "");
}

// Every routine makes exactly the table's host calls, in order, each with
// its arguments: the root element, the resource handle, the generate phase,
// the mouse list with the gauge header and the loaded image's size
// (deliberately unlike the width in millimetres), and a variable record of
// the module's own for initialize_var and lookup_var.
TEST_P(ModuleRecords, RoutinesForwardToTheHost) {
    const gaugetest::RoutineCalls& r = GetParam().routines;
    StubServices& stub = StubServices::instance();
    stub.bind(image);
    stub.image_width = 123;
    stub.image_height = 77;
    const uint32_t handle = 0x12340000;
    const uint32_t size = reinterpret_cast<uint32_t>(&stub.image_record[1]);

    call_routine(word(header, kHeaderQuery));
    call_routine(word(header, kHeaderInstall), handle);
    uint32_t mouse = 0;
    for (const Call& c : stub.calls)
        if (c.entry == 32 && !c.args.empty()) mouse = c.args[0];
    ASSERT_TRUE(image.contains(mouse, 4)) << "mouse list\n" << describe(stub.calls);
    call_routine(word(header, kHeaderInitialize));
    call_routine(word(header, kHeaderUpdate));
    call_routine(word(header, kHeaderGenerate), 7);
    call_routine(word(header, kHeaderDraw));
    call_routine(word(header, kHeaderKill));

    Entries entries;
    for (const Entries* routine : {&r.query, &r.install, &r.initialize, &r.update, &r.generate, &r.draw, &r.kill})
        entries.insert(entries.end(), routine->begin(), routine->end());
    std::vector<Call> expected;
    for (uint32_t e : entries) {
        switch (e) {
            case 25: expected.push_back({e, {root(), handle}}); break;
            case 28: expected.push_back({e, {root(), 7}}); break;
            case 32: expected.push_back({e, {mouse, header, size}}); break;
            case 33:
            case 34: expected.push_back({e, {mouse, header}}); break;
            case 38:
            case 40: expected.push_back({e, {P}}); break;
            default: expected.push_back({e, {root()}}); break;
        }
    }
    // A variable record is any address inside the module.
    std::vector<Call> got = stub.calls;
    for (Call& c : got)
        if ((c.entry == 38 || c.entry == 40) && c.args.size() == 1 && image.contains(c.args[0], 28)) c.args[0] = P;
    EXPECT_EQ(got, expected) << "got:\n" << describe(stub.calls) << "expected:\n" << describe(expected);
    EXPECT_EQ(reinterpret_cast<const int32_t*>(size)[0], 123) << "the size handed on is the loaded image's";
}

INSTANTIATE_TEST_SUITE_P(EveryModule, ModuleRecords, testing::ValuesIn(kModules),
                         [](const auto& info) { return info.param.stem(); });

}  // namespace
