// The host driving the real switch modules end to end: the click trace, the
// service log, icon pictures from the model, clicks on and off, look-ups.
#include <gtest/gtest.h>

#include <string>

#include "gauge_instance.h"

using namespace panelhost;

namespace {

// Loads built gauge modules into the panel host and drives them through install, update, frame,
// click and kill against a simulator model owned by each test. The starboard tests share a fixture
// that hands them a gauge already installed; the port and needle tests load their own. A click
// reaches the model as a key event, and the element states take up the new value only when an
// update or a frame runs, so checks on a changed picture or sweep must follow one. The service
// log, read by service number, shows what the module asked of the host along the way.
std::string module_path(const char* file) { return std::string(GAUGE_MODULE_DIR) + "/" + file; }

class StarboardSwitch : public testing::Test {
protected:
    // The assertions here are fatal, and googletest does not run a test body after a fatal failure
    // in SetUp, so the tests can use the gauge without checking it for null.
    void SetUp() override {
        std::string error;
        gauge = GaugeInstance::load(module_path("ignition_starboard.gau"), "ignition_starboard", model, &error);
        ASSERT_TRUE(gauge) << error;
        ASSERT_TRUE(gauge->ensure_installed()) << *gauge->failure();
    }
    // Looks element 1 up afresh on each call and dereferences it unchecked, so it is only for use
    // while the gauge is installed: kill empties the element list.
    const ElementState& lever() { return *gauge->elements().element(1); }

    // Must stay above the gauge: members are destroyed in reverse order, so the model the gauge
    // was loaded with outlives it.
    SimModel model;
    std::unique_ptr<GaugeInstance> gauge;
};

TEST_F(StarboardSwitch, InstallLoadsBitmapsAndHandsTheImageSize) {
    ASSERT_EQ(gauge->elements().size(), 2u);
    const ElementState& root = *gauge->elements().element(0);
    EXPECT_EQ(root.kind, kElementStaticImage);
    ASSERT_TRUE(root.bitmap());
    EXPECT_EQ(root.bitmap()->width, 42);
    EXPECT_EQ(root.bitmap()->height, 44);
    // The root's first host word is the host's image record; its size starts
    // at the second word, and that is what reached mouse_list_install.
    const auto* host = reinterpret_cast<const StaticImageElement*>(root.element)->host;
    ASSERT_NE(host[0], 0u);
    const auto* record = reinterpret_cast<const int32_t*>(host[0]);
    EXPECT_EQ(record[1], 42);
    EXPECT_EQ(record[2], 44);
    EXPECT_EQ(gauge->mouse().size.width, 42);
    EXPECT_EQ(gauge->mouse().size.height, 44);
    const auto installs = gauge->log().calls(32);
    ASSERT_EQ(installs.size(), 1u);
    // The third argument is the address of the record's second 32-bit word, four bytes past its
    // start, so the module passed on a pointer to the width with the height after it.
    EXPECT_EQ(installs[0].args[2], host[0] + 4);

    EXPECT_EQ(lever().kind, kElementIcon);
    ASSERT_EQ(lever().bitmaps.size(), 2u) << "pictures 8192 and 8195";
    EXPECT_EQ(lever().bitmaps[1]->resource, 8195);
    // Picture key 2 has no bitmap, yet SetUp saw install succeed: a picture that cannot be loaded
    // is noted on the element and leaves the other two usable.
    ASSERT_EQ(lever().failures.size(), 1u);
    EXPECT_EQ(lever().failures[0].key, 2u);
    EXPECT_EQ(gauge->elements().element_at(lever().element), &lever());
}

TEST_F(StarboardSwitch, ClickTraceFromBothMagnetosOff) {
    model.set_int(399, 0);
    model.set_int(400, 0);
    ASSERT_TRUE(gauge->frame());
    EXPECT_EQ(lever().picture, 0u);
    // Drops the calls made by install and the first frame, so that the sequence checked at the end
    // starts with the click.
    gauge->log().clear();

    const ClickOutcome click = gauge->click(10, 10);
    EXPECT_TRUE(click.reached);
    ASSERT_TRUE(click.row);
    EXPECT_EQ(*click.row, 1u);
    EXPECT_EQ(click.result, 0);
    EXPECT_EQ(click.flags, 0x20000000u);
    const auto events = gauge->log().calls(36);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].args, (std::vector<uint32_t>{65928, 0}));
    EXPECT_EQ(model.get_int(400), 1);
    EXPECT_EQ(model.get_int(399), 0);
    EXPECT_EQ(lever().picture, 0u) << "the picture changes only at the next update";

    ASSERT_TRUE(gauge->frame());
    EXPECT_EQ(lever().picture, 1u);
    // The click accounts for 36 and the frame for the rest; the two 40s are the look-ups of the
    // two magneto variables.
    EXPECT_EQ(gauge->log().service_sequence(), (std::vector<uint32_t>{36, 27, 40, 40, 28, 29}));
}

TEST_F(StarboardSwitch, DeferredEventShowsAfterTheNextFrame) {
    model.set_defer_events(true);
    gauge->click(10, 10);
    ASSERT_TRUE(gauge->update());
    EXPECT_EQ(lever().picture, 0u) << "the host has not carried out the event yet";
    // A frame carries out waiting events before it refreshes the icon, which is why one frame is
    // enough here while the bare update above still saw the old value.
    ASSERT_TRUE(gauge->frame());
    EXPECT_EQ(lever().picture, 1u);
}

TEST_F(StarboardSwitch, IconPictureFollowsTheVariable) {
    struct Case {
        uint64_t raw;
        uint32_t picture;
        bool in_range;
    };
    // The magneto is an integer variable: its low word is the picture.
    const Case cases[] = {{1, 1, true}, {0, 0, true}, {0xFFFFFFFFull, 0, false}, {2, 1, false}};
    // Out of range values are held at the nearer end, not at the last picture: 0xFFFFFFFF is -1 as
    // a signed word and gives 0, while 2 gives 1 although the case before it left 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        model.set_raw(400, c.raw);
        ASSERT_TRUE(gauge->update());
        EXPECT_EQ(lever().picture, c.picture);
        EXPECT_EQ(lever().picture_in_range, c.in_range);
        // The icon's source variable got the model's bytes, the host field the old ones.
        const auto* icon = reinterpret_cast<const IconElement*>(lever().element);
        uint64_t value;
        memcpy(&value, icon->source.value.bytes, 8);
        EXPECT_EQ(value, c.raw);
    }
}

TEST_F(StarboardSwitch, ClicksReachTheHandlerOnlyWhileRegisteredAndInsideTheBox) {
    EXPECT_TRUE(gauge->mouse().registered);
    EXPECT_TRUE(gauge->click(0, 0).reached);
    EXPECT_TRUE(gauge->click(41, 43).reached);
    EXPECT_FALSE(gauge->click(42, 10).reached) << "x + width is outside";
    EXPECT_FALSE(gauge->click(10, 44).reached) << "y + height is outside";
    // Counted here because the clicks above have already sent events; only growth after the kill
    // would be wrong.
    const size_t events = model.events().size();

    ASSERT_TRUE(gauge->kill());
    EXPECT_FALSE(gauge->mouse().registered);
    EXPECT_FALSE(gauge->click(10, 10).reached);
    EXPECT_EQ(model.events().size(), events) << "nothing sent while unregistered";
    EXPECT_TRUE(gauge->elements().empty()) << "kill released what install loaded";

    ASSERT_TRUE(gauge->ensure_installed());
    EXPECT_TRUE(gauge->click(10, 10).reached) << "registered again by the next install";
}

TEST_F(StarboardSwitch, LookupWritesTheCurrentValueOfVariablesNeverPrepared) {
    // The high word is filled so that the check below shows all eight bytes being copied, not just
    // the low word the switch uses.
    model.set_raw(399, 0xABCD000000000001ull);
    ASSERT_TRUE(gauge->update());
    const auto lookups = gauge->log().calls(40);
    ASSERT_EQ(lookups.size(), 2u);
    const auto* left = reinterpret_cast<const ModuleVar*>(lookups[0].args[0]);
    EXPECT_EQ(left->id, 399u);
    uint64_t value;
    memcpy(&value, left->value.bytes, 8);
    EXPECT_EQ(value, 0xABCD000000000001ull);
    EXPECT_TRUE(gauge->vars().prepared().empty()) << "the switch never calls initialize_var";
}

// The host's own unload of the library is no loss of it: the gauge is not
// lost, and a routine asked of it afterwards is refused as not installed,
// with nothing called where its library was.
TEST_F(StarboardSwitch, AGaugeTheHostUnloadedIsNotLost) {
    ASSERT_TRUE(gauge->unload());
    EXPECT_FALSE(gauge->lost());
    const HostResult kill = gauge->kill();
    EXPECT_FALSE(kill);
    EXPECT_EQ(kill.error, "ignition_starboard.gau: the gauge is not installed");
}

TEST(PortSwitch, BothOnClickSendsRightOnly) {
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(module_path("ignition_port.gau"), "ignition_port", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed());
    // Turns both magnetos on. This event is logged in the model too, so the click's own event is
    // read with back() below.
    model.send_event(65930);
    ASSERT_TRUE(gauge->frame());
    EXPECT_EQ(gauge->elements().element(1)->picture, 1u);
    gauge->click(20, 20);
    EXPECT_EQ(model.events().back().id, 65928u);
    ASSERT_TRUE(gauge->frame());
    EXPECT_EQ(gauge->elements().element(1)->picture, 0u) << "the left magneto is off now";
    EXPECT_EQ(model.get_int(400), 1) << "the right one stays on";
}

TEST(HeadTemperatureNeedle, MovesAtMostSixDegreesATick) {
    SimModel model;
    std::string error;
    auto gauge = GaugeInstance::load(module_path("headtemp_dial.gau"), "headtemp_dial", model, &error);
    ASSERT_TRUE(gauge) << error;
    ASSERT_TRUE(gauge->ensure_installed());
    const ElementState* needle = gauge->elements().first_of_kind(kElementNeedle);
    ASSERT_TRUE(needle);
    // Copied before the update, because needle points at live state that each update changes.
    const double rest = needle->sweep;
    EXPECT_EQ(rest, direction_degrees(150, 225, 56, 110)) << "at rest on the first row";

    model.set_double(146, 600.0);  // held by the callback at 572: the last row
    ASSERT_TRUE(gauge->update());
    EXPECT_EQ(needle->needle_value, 572.0);
    EXPECT_EQ(needle->placement.x, 246.0);
    EXPECT_EQ(needle->placement.y, 112.0);
    EXPECT_EQ(needle->target_sweep, direction_degrees(150, 225, 246, 112));
    // The target jumps to the last row at once, but the drawn sweep follows by 6 degrees for each
    // update.
    EXPECT_EQ(needle->sweep, rest + 6.0);
    // The way is about 79.6 degrees, from -129.3 to -49.6, so 14 updates cover it. One is done, 13
    // more arrive, and the remaining 7 show that the needle does not overshoot.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(gauge->update());
    EXPECT_EQ(needle->sweep, needle->target_sweep) << "arrives and stays";
    EXPECT_EQ(needle->angle, needle->target_sweep);
}

}  // namespace
