// evstatl: the channel under the pointer on either canvas, its frames, the
// tube serial with its HV value and channel, and the scan count.
#include <gtest/gtest.h>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

// An M4 group at display (0, c 0, r 15), corner (4, 17), read by FED 3
// connector 2 (strip 143, 63); an M16 group at (0, c 1, r 15), corner (12, 17),
// whose ASD a is FED 1 connector 16 + a (ASD 1: strip 177, 8).
// The M4 group's upper-left tube (file row 31, column 0) is AA0031; the M16
// group has only its upper-left tube (row 31, column 2) listed.
class RichStatl : public RichTest {
protected:
    kep::test::TempDir qadir;

    void SetUp() override {
        std::string asd = asd_line(4, 0, 0, 15, 0, 3, 0, 2);
        for (int a = 0; a < 4; ++a) asd += asd_line(16, a, 0, 15, 1, 1, 1, a);
        write_maps(asd, pm_record("AA0031", 4, 0, 31, 0) + pm_record("AA0030", 4, 0, 30, 0) +
                            pm_record("BB0001", 16, 0, 31, 2));
        // The HV map: empty QA databases, channel 57 at 1450 V feeding the tubes
        // of supermodule 0 rows 30-31, columns 0-1.
        for (const char* db : {"m4.db", "m16.db", "m4daq.db", "m16daq.db"}) kep::test::write_file(qadir.file(db), "");
        kep::test::write_file(qadir.file("monitor.db_all"), "ri/hv/sm0/57 1450\n");
        std::string row = "15";
        for (int col = 0; col < 77; ++col) row += "\t0";
        kep::test::write_file(qadir.file("hv_dis.txt"), "R first\nR second\n" + row + "\t57\n");
    }
    std::string init() const { return "evinit .ev.det .ev.fed 2\nset qapmt_dir " + tcl_quote(qadir.path()) + "\n"; }
    // One call noted under a key, with the frames it left.
    static std::string statl(const std::string& key, const std::string& args) {
        return "note " + key + "_rc [catch {evstatl " + args + "} msg]\nnote " + key + " $msg\nnote_items " + key +
               "_det .ev.det hl\nnote_items " + key + "_fed .ev.fed hl\n";
    }
};

TEST_F(RichStatl, DetectorPositionOfAnM4Group) {
    // (12, 36) at mag 2: X 2, Y 1 -> supermodule 0, column 0, row 15, unit (2, 1):
    // channel m4c[1][0] = 11 (anode 3 of tube position 2), the tube of column
    // parity 0 and row parity 1.
    TclRun r = run(init() + statl("nomap", "0 12 36 2") + "note sn $pmtsntmp\nevpmtinit\n" +
                   statl("map", "0 12 36 2") + "evpmtclose\n" + statl("closed", "0 12 36 2"));
    EXPECT_EQ(r.note("nomap_rc"), "0");
    EXPECT_EQ(r.note("nomap"), "mb: 3 db:0 con: 2 sm: 0 r:15 c:0 asd:0 ch:11 SN:AA0031 hv:  0 hvch  0 entr:0");
    EXPECT_EQ(r.note("sn"), "AA0031");
    EXPECT_EQ(r.note("map"), "mb: 3 db:0 con: 2 sm: 0 r:15 c:0 asd:0 ch:11 SN:AA0031 hv:1450 hvch 57 entr:0");
    EXPECT_EQ(r.note("closed"), r.note("nomap"));

    std::vector<Item> fed = parse_items(r.note("map_fed"));
    ASSERT_EQ(fed.size(), 1u);
    expect_coords(fed[0], {142, 62, 176, 66});
    EXPECT_EQ(fed[0].fill, "");
    EXPECT_EQ(fed[0].tags, std::vector<std::string>{"hl"});
    std::vector<Item> det = parse_items(r.note("map_det"));
    ASSERT_EQ(det.size(), 1u);
    expect_coords(det[0], {7, 33, 25, 51});  // the whole M4 group
}

TEST_F(RichStatl, FrameStyle) {
    TclRun r = run(init() + "evstatl 0 12 36 2\nset id [.ev.det find withtag hl]\n"
                            "note style \"[.ev.det itemcget $id -outline] [.ev.det itemcget $id -width]\"\n");
    EXPECT_EQ(r.note("style"), "#FF00FF 2.0");
}

TEST_F(RichStatl, DetectorPositionOfAnM16GroupWithoutSerial) {
    // Unit (5, 6) of group (0, c 1, r 15): ASD 1 channel 5; the tube of column
    // parity 1 and row parity 0 has no serial.
    TclRun r = run(init() + "set pmtsntmp stale\n" + statl("p", "0 34 46 2") + "note sn $pmtsntmp\nevpmtinit\n" +
                   statl("map", "0 34 46 2"));
    EXPECT_EQ(r.note("p"), "mb: 1 db:1 con: 1 sm: 0 r:15 c:1 asd:1 ch: 5 SN: hv:  0 hvch  0 entr:0");
    EXPECT_EQ(r.note("sn"), "");
    // An empty serial gives the HV of the HV map's first tube.
    EXPECT_EQ(r.note("map"), "mb: 1 db:1 con: 1 sm: 0 r:15 c:1 asd:1 ch: 5 SN: hv:1450 hvch 57 entr:0");
    // The ASD's strip, not the whole group.
    std::vector<Item> det = parse_items(r.note("p_det"));
    ASSERT_EQ(det.size(), 1u);
    expect_coords(det[0], {27, 33, 33, 51});
}

TEST_F(RichStatl, ElectronicsPosition) {
    TclRun r = run(init() + "set pmtsntmp kept\n" + statl("p", "1 188 9") + "note sn $pmtsntmp\n" +
                   "set new_scan 1\n" + statl("noscan", "1 188 9") + statl("det_noscan", "0 12 36 2"));
    EXPECT_EQ(r.note("p"), "mb: 1 db:1 con: 1 sm: 0 r:15 c:1 asd:1 ch: 5 entr:0");
    EXPECT_EQ(r.note("sn"), "kept");
    std::vector<Item> det = parse_items(r.note("p_det"));
    ASSERT_EQ(det.size(), 1u);
    expect_coords(det[0], {27, 33, 33, 51});
    std::vector<Item> fed = parse_items(r.note("p_fed"));
    ASSERT_EQ(fed.size(), 1u);
    expect_coords(fed[0], {176, 7, 210, 11});
    EXPECT_EQ(r.note("noscan"), "mb: 1 db:1 con: 1 sm: 0 r:15 c:1 asd:1 ch: 5");
    EXPECT_EQ(r.note("det_noscan"), "mb: 3 db:0 con: 2 sm: 0 r:15 c:0 asd:0 ch:11 SN:AA0031 hv:  0 hvch  0");
}

TEST_F(RichStatl, TheScanCountOfTheChannel) {
    std::vector<raw::Event> events;
    for (int i = 0; i < 3; ++i) events.push_back(rich_event(i + 1, {rich_fed(3, {{2, 11}}), rich_fed(1, {{17, 5}})}));
    const std::string file = data_file("run.raw", events);
    TclRun r = run(init() + "set evhot 0\nclose [open hotchannels.raw w]\nevopen " + tcl_quote(file) +
                   "\nevscan\n" + statl("det", "0 12 36 2") + statl("fed", "1 188 9"));
    EXPECT_EQ(r.note("det"), "mb: 3 db:0 con: 2 sm: 0 r:15 c:0 asd:0 ch:11 SN:AA0031 hv:  0 hvch  0 entr:3");
    EXPECT_EQ(r.note("fed"), "mb: 1 db:1 con: 1 sm: 0 r:15 c:1 asd:1 ch: 5 entr:3");
}

TEST_F(RichStatl, PositionsThatNameNoChannelOnlyRemoveTheFrames) {
    struct Case {
        const char* args;
        const char* why;
    } cases[] = {
        {"0 104 36 2", "between two supermodules"},
        {"0 4 36 2", "left of the detector"},
        {"0 12 600 2", "below the detector"},
        {"0 44 36 2", "a group no ASD.dat line placed"},
        {"0 36 300 2", "between two group rows of supermodules"},
        {"0 12 36 0.5", "a magnification below 1"},
        {"1 283 9", "right of the FED columns"},
        {"1 35 9", "the gap before the next daughter board"},
        {"1 3 9", "an unmapped connector"},
        {"1 10 800", "below the last FED"},
        {"2 12 36", "neither canvas"},
        {"0 -2147483648 36 1", "the most negative detector x"},
        {"0 12 -2147483648 1", "the most negative detector y"},
        {"1 -2147483648 9", "the most negative electronics x"},
        {"1 188 -2147483648", "the most negative electronics y"},
        {"0 12 36 nan", "a magnification that is not a number"},
        {"0 12 36 1e30", "a magnification that puts every position left of the detector"},
    };
    for (const Case& c : cases) {
        TclRun r = run(init() + "evstatl 0 12 36 2\n" + statl("p", c.args));
        EXPECT_EQ(r.note("p_rc"), "0") << c.why;
        EXPECT_EQ(r.note("p"), "") << c.why;
        EXPECT_EQ(r.note("p_det"), "") << c.why;
        EXPECT_EQ(r.note("p_fed"), "") << c.why;
    }
}

TEST_F(RichStatl, AWholeMagnificationDividesThePosition) {
    // mag 2.5: positions are divided by 2, the drawing was multiplied by 2.5.
    TclRun r = run("evinit .ev.det .ev.fed 2.5\n" + statl("p", "0 12 36 2.5"));
    EXPECT_EQ(r.note("p").rfind("mb: 3 db:0 con: 2 sm: 0 r:15 c:0 asd:0 ch:11 SN:AA0031", 0), 0u) << r.note("p");
    std::vector<Item> det = parse_items(r.note("p_det"));
    ASSERT_EQ(det.size(), 1u);
    expect_coords(det[0], {9, 41.5, 31, 63.5});
}

TEST_F(RichStatl, BeforeEvinitAndWithoutItsItems) {
    TclRun before = run("set pmtsntmp stale\n" + statl("p", "0 12 36 2") + "note sn $pmtsntmp\n");
    EXPECT_EQ(before.note("p_rc"), "0");
    EXPECT_EQ(before.note("p"), "");
    EXPECT_EQ(before.note("sn"), "");

    // The items are gone: the status line without frames.
    TclRun gone = run(init() + ".ev.det delete all\n.ev.fed delete all\n" + statl("p", "0 12 36 2"));
    EXPECT_EQ(gone.note("p"), "mb: 3 db:0 con: 2 sm: 0 r:15 c:0 asd:0 ch:11 SN:AA0031 hv:  0 hvch  0 entr:0");
    EXPECT_EQ(gone.note("p_det"), "");
    EXPECT_EQ(gone.note("p_fed"), "");
}

TEST_F(RichStatl, BadInputKeepsThePreviousFrames) {
    TclRun r = run(init() + "evstatl 0 12 36 2\n" + R"TCL(
note few [catch {evstatl 0 12} msg]
note nomag [catch {evstatl 0 12 36} msg]
note badx [catch {evstatl 0 x 36 2} msg]
note badmag [catch {evstatl 0 12 36 m} msg]
unset new_scan
note unset [catch {evstatl 1 188 9} msg]
note frames "[llength [.ev.det find withtag hl]] [llength [.ev.fed find withtag hl]]"
set new_scan 0
note nomag_fed [catch {evstatl 1 188 9} msg]
)TCL");
    for (const char* key : {"few", "nomag", "badx", "badmag", "unset"}) EXPECT_EQ(r.note(key), "1") << key;
    EXPECT_EQ(r.note("frames"), "1 1");
    EXPECT_EQ(r.note("nomag_fed"), "0");
}

}  // namespace
