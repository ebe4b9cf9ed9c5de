// evplot: hits of one event on both canvases, the event entry, the EVENT label
// and the summary; stepping through the file with evplot and evgoto.
#include <gtest/gtest.h>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

// An M4 group at display (0, c 0, r 0), corner (4, 137), read by FED 3
// connector 2 (strip at 143, 63); an M16 group at display (11, c 4, r 12),
// corner (232, 179), whose ASD 2 is FED 5 connector 16 (strip at 177, 109).
class RichPlot : public RichTest {
protected:
    void SetUp() override { write_maps(asd_line(4, 0, 0, 0, 0, 3, 0, 2) + asd_line(16, 2, 9, 3, 1, 5, 1, 0), ""); }
    static std::string open(const std::string& file, int mag = 2) {
        return "evinit .ev.det .ev.fed " + std::to_string(mag) +
               "\n.ev.det delete all\n.ev.fed delete all\nset evhot 0\nclose [open hotchannels.raw w]\nevopen " +
               tcl_quote(file) + "\n";
    }
    // One evplot call noted under a prefix.
    static std::string plot(const std::string& key, const std::string& call = "evplot .ev.det 2 .ev.fed") {
        return "note " + key + "_rc [catch {" + call + "} msg]\nnote " + key + " $msg\nnote " + key +
               "_entry [.ev.tb.curev get]\n";
    }
};

// The label text with the time as the display shows it.
const char* kNoteLabel = R"TCL(
foreach id [.ev.det find withtag te] {
    note label [.ev.det itemcget $id -text]
    note label_at "[.ev.det coords $id] [.ev.det itemcget $id -fill] [.ev.det itemcget $id -anchor]"
}
note labels [llength [.ev.det find withtag te]]
)TCL";

std::string clock_text(std::uint32_t t) { return "[clock format " + std::to_string(t) + " -format {%a %b %d %H:%M:%S %Y}]"; }

TEST_F(RichPlot, HitsAreDrawnOnBothCanvasesInSlotByteBitOrder) {
    raw::Event e = rich_event(1, {rich_fed(3, {{2, 8}, {2, 15}}), rich_fed(2, {{0, 0}}), rich_fed(28, {{2, 8}}),
                                  rich_fed(5, {{16, 5}})},
                              9, 1234567890u, 77);
    const std::string file = data_file("run.raw", {e});
    TclRun r = run(open(file) + plot("p1") + "note_items det .ev.det ev\nnote_items fed .ev.fed ev\n" + kNoteLabel +
                   "note want_label \"EVENT: 0 1 77 " + clock_text(1234567890u) + "\"\n");
    EXPECT_EQ(r.note("p1_rc"), "0");
    EXPECT_EQ(r.note("p1"), "evplot: event#=1 #hits=3 #feds=4 bx=9");
    EXPECT_EQ(r.note("p1_entry"), "1");

    std::vector<Item> det = parse_items(r.note("det"));
    ASSERT_EQ(det.size(), 3u);
    // M4 channel 8 is anode 0 of tube position 2 (X 0, Y 1), channel 15 anode 3 of
    // position 3 (X 3, Y 0): 2 x 2 units; M16 ASD 2 channel 5 is X 1, Y 2: 1 x 1.
    expect_coords(det[0], {8, 278, 12, 282}, "M4 channel 8");
    expect_coords(det[1], {20, 274, 24, 278}, "M4 channel 15");
    expect_coords(det[2], {466, 362, 468, 364}, "M16 channel 5");
    for (const Item& i : det) {
        EXPECT_EQ(i.fill, "#FF3030");
        EXPECT_EQ(i.tags, std::vector<std::string>{"ev"});
    }
    std::vector<Item> fed = parse_items(r.note("fed"));
    ASSERT_EQ(fed.size(), 3u);
    expect_coords(fed[0], {159, 63, 161, 65});
    expect_coords(fed[1], {173, 63, 175, 65});
    expect_coords(fed[2], {187, 109, 189, 111});

    // No LOG header was ever read: its evt is 0.
    EXPECT_EQ(r.note("label"), r.note("want_label"));
    EXPECT_EQ(r.note("label_at"), "690.0 20.0 #c0c000 e");
    // The reader's verbose dump of the event's headers.
    EXPECT_NE(r.out.find("EVT: bc="), std::string::npos) << r.out;
}

TEST_F(RichPlot, TurnedAnodesAndNoElectronicsCanvasWithEvmap) {
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(3, {{2, 0}})})});
    // With evmap 1, M4 channel 0 (tube position 0, anode 0) is X 1, Y 2.
    TclRun r = run("set evmap 1\n" + open(file, 1) + plot("p", "evplot .ev.det 1") +
                   "note_items det .ev.det ev\nnote fed [llength [.ev.fed find all]]\n");
    EXPECT_EQ(r.note("p"), "evplot: event#=1 #hits=1 #feds=1 bx=0");
    std::vector<Item> det = parse_items(r.note("det"));
    ASSERT_EQ(det.size(), 1u);
    expect_coords(det[0], {6, 141, 8, 143});
    EXPECT_EQ(r.note("fed"), "0");
}

TEST_F(RichPlot, PixelTablesKeepWhatNoWiringLineReplaces) {
    // Channel 0 named twice: the later line (tube position 3, anode 3: X 3, Y 0)
    // wins over the earlier (X 0, Y 3). An empty wiring file read by a second
    // evinit clears nothing, so channel 0 stays where the first evinit put it.
    write_maps(asd_line(4, 0, 0, 0, 0, 3, 0, 2), "", "0 0 0\n3 3 0\n");
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(3, {{2, 0}})})});
    TclRun r = run(open(file, 1) + plot("p1", "evplot .ev.det 1 .ev.fed") + "note_items first .ev.det ev\n" +
                   "close [open [file join $config_dir m4wiremap.dat] w]\n" + "evinit .ev.det .ev.fed 1\n" +
                   ".ev.det delete all\nevgoto 1\n" + plot("p2", "evplot .ev.det 1 .ev.fed") +
                   "note_items second .ev.det ev\n");
    EXPECT_EQ(r.note("p1"), "evplot: event#=1 #hits=1 #feds=1 bx=0");
    EXPECT_EQ(r.note("p2"), "evplot: event#=1 #hits=1 #feds=1 bx=0");
    for (const char* key : {"first", "second"}) {
        std::vector<Item> det = parse_items(r.note(key));
        ASSERT_EQ(det.size(), 1u) << key;
        expect_coords(det[0], {10, 137, 12, 139}, key);  // group corner (4, 137) + (6, 0)
    }
}

TEST_F(RichPlot, SlotsOfAnotherBunchCrossingAreReported) {
    const std::string file = data_file(
        "run.raw", {rich_event(1, {rich_fed(3, {}, 10), rich_fed(5, {}, 11), rich_fed(3, {}, 10), rich_fed(5, {}, 12)})});
    TclRun r = run(open(file) + plot("p"));
    EXPECT_EQ(r.note("p"), "evplot: event#=1 #hits=0 #feds=4 bx=0");
    EXPECT_NE(r.out.find("bx=10, bxn=11\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("bx=10, bxn=12\n"), std::string::npos) << r.out;
}

TEST_F(RichPlot, SteppingThroughTheFile) {
    // Event 2 has no RICH block: passed over while the number stays; event 3 has
    // no event-data block and shows the words of event 2, the last that had one.
    raw::Event no_data = rich_event(3, {rich_fed(3, {{2, 0}})});
    no_data.slbs.erase(no_data.slbs.begin());
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(3, {{2, 0}})}, 0x8001),
                                                   rich_event(2, {}, 0x8002), no_data,
                                                   rich_event(4, {rich_fed(3, {})}, 4)});
    TclRun r = run(open(file) + plot("p1") + plot("p2") + plot("p3") + "note items [llength [.ev.det find withtag ev]]\n" +
                   kNoteLabel + plot("p4") + plot("end") + plot("end2") + "note boxes $::boxes\n");
    EXPECT_EQ(r.note("p1"), "evplot: event#=1 #hits=1 #feds=1 bx=-32767");
    EXPECT_EQ(r.note("p2_rc"), "0");
    EXPECT_EQ(r.note("p2"), "ok");
    EXPECT_EQ(r.note("p2_entry"), "1");
    EXPECT_EQ(r.note("p3"), "evplot: event#=2 #hits=1 #feds=1 bx=-32766");
    EXPECT_EQ(r.note("p3_entry"), "2");
    EXPECT_EQ(r.note("labels"), "1");
    EXPECT_EQ(r.note("label").rfind("EVENT: 0 2 0 ", 0), 0u) << r.note("label");
    EXPECT_EQ(r.note("items"), "2");  // hits pile up
    EXPECT_EQ(r.note("p4"), "evplot: event#=3 #hits=0 #feds=1 bx=4");
    EXPECT_EQ(r.note("end"), "ok");
    EXPECT_EQ(r.note("end2"), "ok");
    EXPECT_EQ(r.note("end2_entry"), "3");
    EXPECT_EQ(r.note("boxes"), "{-message {RUN WITHOUT RICH} -icon warning -type ok} "
                               "{-message {RUN WITHOUT RICH} -icon warning -type ok} "
                               "{-message {RUN WITHOUT RICH} -icon warning -type ok}");
}

TEST_F(RichPlot, LogHeadersGiveTheLabelItsEventNumber) {
    raw::Event e = rich_event(5, {rich_fed(3, {})}, 0, 1000000000u, 12);
    e.log.evt = 4242;
    const std::string file = data_file("run.daq", {e}, true);
    TclRun r = run(open(file) + plot("p") + kNoteLabel);
    EXPECT_EQ(r.note("label").rfind("EVENT: 4242 5 12 ", 0), 0u) << r.note("label");
    EXPECT_NE(r.out.find("LOG: bc="), std::string::npos);
}

TEST_F(RichPlot, EvgotoAndEvscanAndTheCurrentEvent) {
    std::vector<raw::Event> events;
    for (int i = 1; i <= 5; ++i) events.push_back(rich_event(i, {rich_fed(3, {})}, static_cast<std::uint16_t>(i)));
    const std::string file = data_file("run.raw", events);
    TclRun r = run(open(file) + plot("first") + "evscan\n" + plot("after_scan") + "kepump out.raw\n" +
                   plot("after_kepump") + "evgoto 2\n" + plot("goto2") + "evgoto 99\n" + plot("goto99") +
                   "evgoto 0\n" + plot("goto0") + "evopen\n" + plot("reopened"));
    EXPECT_EQ(r.note("first"), "evplot: event#=1 #hits=0 #feds=1 bx=1");
    EXPECT_EQ(r.note("after_scan"), "evplot: event#=2 #hits=0 #feds=1 bx=2");
    EXPECT_EQ(r.note("after_kepump"), "evplot: event#=3 #hits=0 #feds=1 bx=3");
    EXPECT_EQ(r.note("goto2"), "evplot: event#=2 #hits=0 #feds=1 bx=2");
    // Past the end, or 0: the last event.
    EXPECT_EQ(r.note("goto99"), "evplot: event#=5 #hits=0 #feds=1 bx=5");
    EXPECT_EQ(r.note("goto0"), "evplot: event#=5 #hits=0 #feds=1 bx=5");
    EXPECT_EQ(r.note("reopened"), "evplot: event#=1 #hits=0 #feds=1 bx=1");
}

TEST_F(RichPlot, MaskedHotChannelsAreNeitherDrawnNorCounted) {
    std::string mask(3584, '\xFF');
    mask[3 * 128 + 5] = '\x7F';  // FED 3 connector 2 channel 15 is hot
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(3, {{2, 8}, {2, 15}})}),
                                                   rich_event(2, {rich_fed(3, {{2, 8}, {2, 15}})})});
    TclRun r = run("evinit .ev.det .ev.fed 1\nset evhot 0\nset fh [open hotchannels.raw wb]\n"
                   "puts -nonewline $fh [binary format H* " +
                   [&] {
                       std::string hex;
                       char b[3];
                       for (unsigned char c : mask) {
                           std::snprintf(b, sizeof b, "%02X", c);
                           hex += b;
                       }
                       return hex;
                   }() +
                   "]\nclose $fh\nevopen " + tcl_quote(file) + "\n" + plot("unmasked") + "set evmask 1\n" +
                   plot("masked"));
    EXPECT_EQ(r.note("unmasked"), "evplot: event#=1 #hits=2 #feds=1 bx=0");
    EXPECT_EQ(r.note("masked"), "evplot: event#=2 #hits=1 #feds=1 bx=0");
}

TEST_F(RichPlot, DrawingVariablesComeFromTheCallersScope) {
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(3, {{2, 0}})})});
    TclRun r = run(open(file, 1) + R"TCL(
proc show {} {
    set evcolor #00FF00
    set evmag 3
    set tfont {Courier 7}
    evplot .ev.det 1 .ev.fed
}
show
note_items det .ev.det ev
foreach id [.ev.det find withtag te] { note label_at "[.ev.det coords $id] [.ev.det itemcget $id -font]" }
)TCL");
    std::vector<Item> det = parse_items(r.note("det"));
    ASSERT_EQ(det.size(), 1u);
    EXPECT_EQ(det[0].fill, "#00FF00");
    EXPECT_EQ(r.note("label_at"), "1035.0 30.0 Courier 7");
}

TEST_F(RichPlot, BadInputReadsNoEventAndHostileTextRunsNothing) {
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(3, {{2, 0}})}), rich_event(2, {rich_fed(3, {})})});
    TclRun r = run(open(file) + R"TCL(
note noargs [catch {evplot .ev.det} msg]
note badmag [catch {evplot .ev.det two .ev.fed} msg]
note nofed [catch {evplot .ev.det 2} msg]
unset evmask
note noevmask [catch {evplot .ev.det 2 .ev.fed} msg]
set evmask 0
set evmap {}
note badevmap [catch {evplot .ev.det 2 .ev.fed} msg]
set evmap 0
set evmag {[set ::pwned 1]}
note hostile [catch {evplot {.ev.det;set ::pwned 2} 2 {[set ::pwned 3]}} msg]
note hostile_msg $msg
note pwned [info exists ::pwned]
note labels [llength [.ev.det find withtag te]]
set evmag 1
)TCL" + plot("next"));
    for (const char* key : {"noargs", "badmag", "nofed", "noevmask", "badevmap"}) EXPECT_EQ(r.note(key), "1") << key;
    // The hostile call read event 1 and drew nothing anywhere, but ran none of the text.
    EXPECT_EQ(r.note("hostile"), "0");
    EXPECT_EQ(r.note("hostile_msg"), "evplot: event#=1 #hits=1 #feds=1 bx=0");
    EXPECT_EQ(r.note("pwned"), "0");
    EXPECT_EQ(r.note("labels"), "0");
    EXPECT_EQ(r.note("next"), "evplot: event#=2 #hits=0 #feds=1 bx=0");
}

}  // namespace
