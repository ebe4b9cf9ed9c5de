// evscanplot: the occupancy map of the scan counters in 17 colour levels, and
// the scan figures of its result.
#include <gtest/gtest.h>
#include <map>
#include <tuple>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

// FED 0 connector 0: ASD 0 of an M16 group at display (0, c 0, r 1), corner
// (4, 129), strip (3, 5). FED 1 connector 0: an M4 group at (0, c 0, r 0),
// corner (4, 137), strip (143, 5). FED 2 is not mapped (connector 0 strip at 3, 57).
class RichScanPlot : public RichTest {
protected:
    void SetUp() override { write_maps(asd_line(16, 0, 0, 1, 0, 0, 0, 0) + asd_line(4, 0, 0, 0, 0, 1, 0, 0), ""); }
    static std::string scan(const std::string& file) {
        return "evinit .ev.det .ev.fed 1\n.ev.det delete all\n.ev.fed delete all\nset evhot 0\n"
               "close [open hotchannels.raw w]\nevopen " +
               tcl_quote(file) + "\nevscan\n";
    }
    // One evscanplot call: its result and the squares of both canvases, which it then deletes.
    static std::string plot(const std::string& key, const std::string& args) {
        return "note " + key + "_rc [catch {evscanplot " + args + "} msg]\nnote " + key + " $msg\nnote_items " + key +
               "_det .ev.det sc\nnote_items " + key + "_fed .ev.fed sc\n.ev.det delete sc\n.ev.fed delete sc\n";
    }
};

// Events in which channel ch of FED fed fires in the first n[i] of them.
std::vector<raw::Event> occupancy(int events, const std::vector<std::tuple<int, Hit, int>>& channels) {
    std::vector<raw::Event> out;
    for (int i = 0; i < events; ++i) {
        std::map<int, std::vector<Hit>> by_fed;
        for (const auto& [fed, hit, n] : channels)
            if (i < n) by_fed[fed].push_back(hit);
        std::vector<raw::Fed> feds = {rich_fed(3, {})};  // every event carries a record
        for (const auto& [fed, hits] : by_fed) feds.push_back(rich_fed(static_cast<std::uint16_t>(fed), hits));
        out.push_back(rich_event(i + 1, feds));
    }
    return out;
}

std::vector<int> levels(const std::vector<Item>& items) {
    std::vector<int> out;
    for (const Item& i : items) {
        EXPECT_EQ(i.tags.size(), 2u);
        EXPECT_EQ(i.tags.at(0), "sc");
        out.push_back(std::stoi(i.tags.at(1).substr(1)));
    }
    return out;
}

TEST_F(RichScanPlot, LevelsAgainstTheBusiestChannel) {
    const std::string file =
        data_file("run.raw", occupancy(64, {{0, {0, 0}, 64}, {0, {0, 1}, 32}, {0, {0, 2}, 4}, {0, {0, 3}, 3},
                                            {2, {0, 0}, 64}}));
    TclRun r = run(scan(file) + "set evnorm 0\n" + plot("p", ".ev.det 2 100 .ev.fed"));
    EXPECT_EQ(r.note("p_rc"), "0");
    // 103 hits on mapped channels in 64 events.
    EXPECT_EQ(r.note("p"), "scan: #events=64 avg=1.61 channel: max=64 min=0");
    std::vector<Item> det = parse_items(r.note("p_det"));
    ASSERT_EQ(det.size(), 4u);
    EXPECT_EQ(levels(det), (std::vector<int>{16, 8, 1, 0}));
    const char* fills[] = {"#FF0000", "#888888", "#111111", "#000000"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(det[i].fill, fills[i]);
        // M16 ASD 0 channel ch is anode ch of tube position 0: X ch, Y 7.
        expect_coords(det[i], {2.0 * (4 + i), 2.0 * 136, 2.0 * (5 + i), 2.0 * 137}, "channel " + std::to_string(i));
    }
    // Electronics squares in pixels; the unmapped connector's channel has one too.
    std::vector<Item> fed = parse_items(r.note("p_fed"));
    ASSERT_EQ(fed.size(), 5u);
    EXPECT_EQ(levels(fed), (std::vector<int>{16, 8, 1, 0, 16}));
    expect_coords(fed[1], {5, 5, 7, 7});
    expect_coords(fed[4], {3, 57, 5, 59});
}

TEST_F(RichScanPlot, NormsScalesAndTurnedLevels) {
    // 200 events: M4 channel 5 and M16 channel 0 in all, M16 channel 1 in 50.
    const std::string file =
        data_file("run.raw", occupancy(200, {{1, {0, 5}, 200}, {0, {0, 0}, 200}, {0, {0, 1}, 50}}));
    // evnorm 1 and pct 50: full scale 100.
    TclRun r = run(scan(file) + "set evnorm 1\n" + plot("plain", ".ev.det 1 50 .ev.fed") + "set evm4norm 1\n" +
                   plot("m4norm", ".ev.det 1 50 .ev.fed") + "set evm4norm 0\nset evreverse 1\nset evmap 1\n" +
                   plot("turned", ".ev.det 1 50") + plot("zero_turned", ".ev.det 1 0") +
                   "set evreverse 0\nset evmap 0\n" + plot("zero", ".ev.det 1 0 .ev.fed"));
    // Detector squares FED by FED: the M16 channels (FED 0), then the M4 one (FED 1).
    EXPECT_EQ(levels(parse_items(r.note("plain_det"))), (std::vector<int>{16, 8, 16}));
    EXPECT_EQ(levels(parse_items(r.note("m4norm_det"))), (std::vector<int>{16, 8, 8}));
    EXPECT_EQ(r.note("m4norm"), "scan: #events=200 avg=2.25 channel: max=200 min=0");

    // evmap: every channel of every mapped connector, on the detector canvas only;
    // never hit is white, full scale stays red, 8 becomes 7.
    std::vector<Item> turned = parse_items(r.note("turned_det"));
    ASSERT_EQ(turned.size(), 32u);
    std::vector<int> want(32, 15);
    want[0] = 16;
    want[1] = 7;
    want[16 + 5] = 16;
    EXPECT_EQ(levels(turned), want);
    EXPECT_EQ(turned[2].fill, "#FFFFFF");
    EXPECT_EQ(r.note("turned_fed"), "");
    // evmap turns the anode patterns only at the next evinit: the pixels stay.
    expect_coords(turned[0], {4, 136, 5, 137});

    // A full scale of 0: level 0 whatever evreverse says.
    EXPECT_EQ(levels(parse_items(r.note("zero_turned_det"))), std::vector<int>(32, 0));
    EXPECT_EQ(levels(parse_items(r.note("zero_det"))), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(levels(parse_items(r.note("zero_fed"))), (std::vector<int>{0, 0, 0}));
}

TEST_F(RichScanPlot, FiguresBeforeAnyScanAndWithoutMappedConnectors) {
    TclRun before = run("evinit .ev.det .ev.fed 1\n.ev.det delete all\n" + plot("p", ".ev.det 1 100 .ev.fed"));
    EXPECT_EQ(before.note("p"), "scan: #events=0 avg=0.00 channel: max=0 min=0");
    EXPECT_EQ(before.note("p_det"), "");

    write_maps("", "");
    const std::string file = data_file("run.raw", occupancy(3, {{2, {0, 0}, 3}}));
    TclRun none = run(scan(file) + "set evnorm 0\n" + plot("p", ".ev.det 1 100 .ev.fed"));
    EXPECT_EQ(none.note("p"), "scan: #events=3 avg=0.00 channel: max=0 min=2147483647");
    // The unmapped channel's count is there all the same; with a full scale of 0 its level is 0.
    EXPECT_EQ(levels(parse_items(none.note("p_fed"))), std::vector<int>{0});
}

TEST_F(RichScanPlot, ScansAddUpWithoutSresetAndTheHotChannelSearchLeavesItsCounts) {
    const std::string file = data_file("run.raw", occupancy(60, {{1, {0, 5}, 60}}));
    TclRun r = run(scan(file) + "set evnorm 0\n" + plot("one", ".ev.det 1 100 .ev.fed") + "set sreset 0\nevscan\n" +
                   plot("two", ".ev.det 1 100 .ev.fed") +
                   // a search replaces the counts by its own tally and leaves nev alone
                   "set evhot 1\nevopen " + tcl_quote(file) + "\n" + plot("searched", ".ev.det 1 100 .ev.fed") +
                   "evscan\n" + plot("three", ".ev.det 1 100 .ev.fed"));
    EXPECT_EQ(r.note("one"), "scan: #events=60 avg=1.00 channel: max=60 min=0");
    EXPECT_EQ(r.note("two"), "scan: #events=120 avg=1.00 channel: max=120 min=0");
    EXPECT_EQ(r.note("searched"), "scan: #events=120 avg=1.00 channel: max=120 min=0");
    EXPECT_EQ(r.note("three"), "scan: #events=180 avg=0.67 channel: max=120 min=0");
}

TEST_F(RichScanPlot, BadInputDrawsNothing) {
    const std::string file = data_file("run.raw", occupancy(2, {{1, {0, 5}, 2}}));
    TclRun r = run(scan(file) + R"TCL(
note few [catch {evscanplot .ev.det 1} msg]
note badpct [catch {evscanplot .ev.det 1 x .ev.fed} msg]
note nofed [catch {evscanplot .ev.det 1 100} msg]
foreach v {evnorm evm4norm evreverse evmap} {
    set keep [set $v]
    unset $v
    note unset_$v [catch {evscanplot .ev.det 1 100 .ev.fed} msg]
    set $v {}
    note empty_$v [catch {evscanplot .ev.det 1 100 .ev.fed} msg]
    set $v $keep
}
note items [llength [.ev.det find withtag sc]]
note path [catch {evscanplot {.ev.det;set ::pwned 1} 1 100 {[set ::pwned 2]}} msg]
note pwned [info exists ::pwned]
)TCL");
    for (const char* key : {"few", "badpct", "nofed"}) EXPECT_EQ(r.note(key), "1") << key;
    for (const char* v : {"evnorm", "evm4norm", "evreverse", "evmap"}) {
        EXPECT_EQ(r.note(std::string("unset_") + v), "1") << v;
        EXPECT_EQ(r.note(std::string("empty_") + v), "1") << v;
    }
    EXPECT_EQ(r.note("items"), "0");
    EXPECT_EQ(r.note("path"), "0");
    EXPECT_EQ(r.note("pwned"), "0");
}

}  // namespace
