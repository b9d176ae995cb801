// The magneto switch modules, read back word by word and driven through a
// stub service table: the element tree, the update's look-ups, and the click
// behaviour of both sides.
#include <gtest/gtest.h>

#include <cstring>

#include "records_fixture.h"
#include "support/gauge_cases.h"

using namespace contract;

namespace {

struct Side {
    const char* file;
    const char* gauge_name;
    uint32_t icon_var;
};

void PrintTo(const Side& side, std::ostream* out) { *out << side.file; }

const Side kSides[] = {
    {"ignition_starboard.gau", "ignition_starboard", 400},
    {"ignition_port.gau", "ignition_port", 399},
};

class SwitchRecords : public RecordsTest, public testing::WithParamInterface<Side> {
protected:
    SwitchRecords() : RecordsTest(GetParam().file) {}
};

TEST_P(SwitchRecords, ElementTree) {
    const uint32_t list = word(header, kHeaderElementList);
    EXPECT_EQ(compare_words(image, list, {P, 0}), "");
    const uint32_t root = word(list, 0);
    // Static image: resource 4096 at (0, 0), transparent, one child, no
    // failures, five zero host words.
    EXPECT_EQ(compare_words(image, root,
                            {0, 4096, 0, 0, 0, 0, 0, 0, header, 0, P, 0, 0x1, 0, 0,  //
                             0, 0, 0, 0, 0}),
              "");
    const uint32_t children = word(root, 10);
    EXPECT_EQ(compare_words(image, children, {P, 0}), "");
    const uint32_t lever = word(children, 0);
    // Icon: resource 8192, flags 0x3, failure list, the own magneto's
    // variable, no callback, two pictures.
    EXPECT_EQ(compare_words(image, lever,
                            {4, 8192, 0, 0, 0, 0, 0, 0, header, 0, 0, P, 0x3, 0, 0,  //
                             GetParam().icon_var, 0, 0, 0, 0, 0, 0,                  //
                             0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0}),
              "");
    EXPECT_EQ(compare_words(image, word(lever, 11), {2, 0, 0, 0, 0, 0}), "");
}

// Update: element_list_update, then the left and the right magneto looked up
// in that order.
TEST_P(SwitchRecords, UpdateLooksUpBothMagnetosAfterTheElements) {
    StubServices& stub = StubServices::instance();
    stub.bind(image);
    call_routine(word(header, kHeaderUpdate));
    ASSERT_EQ(stub.calls.size(), 3u) << describe(stub.calls);
    EXPECT_EQ(stub.calls[0], (Call{27, {root()}}));
    EXPECT_EQ(stub.calls[1].entry, 40u);
    EXPECT_EQ(stub.calls[2].entry, 40u);
    EXPECT_EQ(word(stub.calls[1].args[0], 0), 399u);
    EXPECT_EQ(word(stub.calls[2].args[0], 0), 400u);
}

INSTANTIATE_TEST_SUITE_P(BothSides, SwitchRecords, testing::ValuesIn(kSides),
                         [](const auto& info) {
                             return std::string(info.param.gauge_name);
                         });

// --- Clicks ----------------------------------------------------------------

// A switch loaded fresh, with the click handler and update at hand.
class Switch {
public:
    explicit Switch(const char* file) : image_(file) {
        StubServices::instance().reset();
        header_ = gauge_header(image_);
        handler_ = word(install_and_capture_mouse_list(image_, 42, 44), 11 + 9);
        StubServices::instance().calls.clear();
    }
    bool loaded() const { return image_.loaded(); }
    // The host reports these raw 8-byte values at the next update.
    void report(uint64_t left, uint64_t right) {
        StubServices::instance().values[399] = left;
        StubServices::instance().values[400] = right;
    }
    void update() { call_routine(word(header_, kHeaderUpdate)); }
    // Clicks and returns the events sent.
    std::vector<uint32_t> click() {
        auto& calls = StubServices::instance().calls;
        calls.clear();
        int32_t point[2] = {10, 10};
        result_ = call_mouse_handler(handler_, reinterpret_cast<uint32_t>(point), 0x20000000);
        std::vector<uint32_t> events;
        for (const Call& c : calls) {
            EXPECT_EQ(c.entry, 36u) << "a click only sends events";
            EXPECT_EQ(c.args.size(), 2u);
            if (c.args.size() == 2) {
                EXPECT_EQ(c.args[1], 0u) << "event value";
                events.push_back(c.args[0]);
            }
        }
        return events;
    }
    int32_t result() const { return result_; }

private:
    ModuleImage image_;
    uint32_t header_ = 0;
    uint32_t handler_ = 0;
    int32_t result_ = -1;
};

using Events = std::vector<uint32_t>;

TEST(MagnetoClick, EventFromEachCombination) {
    for (const gaugetest::MagnetoClickCase& c : gaugetest::kMagnetoClicks) {
        SCOPED_TRACE(testing::Message() << "right 0x" << std::hex << c.right << ", left 0x" << c.left);
        for (const char* file : {"ignition_starboard.gau", "ignition_port.gau"}) {
            SCOPED_TRACE(file);
            Switch sw(file);
            ASSERT_TRUE(sw.loaded());
            sw.report(c.left, c.right);
            sw.update();
            const bool starboard = std::strcmp(file, "ignition_starboard.gau") == 0;
            EXPECT_EQ(sw.click(), starboard ? c.starboard : c.port);
            EXPECT_EQ(sw.result(), 0);
        }
    }
}

// Before the first update both caches are 0.0: the switch turns its own
// magneto on alone.
TEST(MagnetoClick, BeforeTheFirstUpdate) {
    EXPECT_EQ(Switch("ignition_starboard.gau").click(), Events{65928});
    EXPECT_EQ(Switch("ignition_port.gau").click(), Events{65929});
}

// Two clicks with no update between: the second works from the value the
// first stored; an update then replaces it with what the host reports.
TEST(MagnetoClick, StoredStateUntilTheNextUpdate) {
    Switch sw("ignition_starboard.gau");
    sw.report(0, 0);
    sw.update();
    EXPECT_EQ(sw.click(), Events{65928});  // right cache now 1
    EXPECT_EQ(sw.click(), Events{65927});  // right cache now 0
    EXPECT_EQ(sw.click(), Events{65928});

    // The host has not carried out any of it: the update brings back 0, 0.
    sw.update();
    EXPECT_EQ(sw.click(), Events{65928});
    // The host now reports both on: the next click keeps the left on.
    sw.report(1, 1);
    sw.update();
    EXPECT_EQ(sw.click(), Events{65929});
}

// The handler writes only its own cache: after the port switch stores its
// state, its view of the right magneto is still what the host reported.
TEST(MagnetoClick, NeverWritesTheOtherCache) {
    Switch sw("ignition_port.gau");
    sw.report(0, 1);  // left off, right on
    sw.update();
    EXPECT_EQ(sw.click(), Events{65930});  // left cache now 1, right still 1
    EXPECT_EQ(sw.click(), Events{65928});  // both on: left off, right stays on
    EXPECT_EQ(sw.click(), Events{65930});  // left 0, right 1 again
}

}  // namespace
