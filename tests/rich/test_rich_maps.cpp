// evinit: the map files read into the channel maps and the static picture
// drawn on the detector and electronics canvases.
#include <gtest/gtest.h>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

class RichMaps : public RichTest {};

// Records every item of the static picture and evinit's outcome.
const char* kRecordPicture = R"TCL(
note_items sm .ev.det sm
note_items m4det .ev.det m4
note_items m16det .ev.det m16
note_items m4fed .ev.fed m4
note_items m16fed .ev.fed m16
note_items empty .ev.det empty
note_items fedall .ev.fed all
)TCL";

TEST_F(RichMaps, LoadingPrintsTheByteOrderFirstAndProvidesThePackage) {
    write_maps("", "");
    TclRun r = run("note version [package provide Kep]\n", WithTk::no);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // rfind with start position 0 can only return 0, so this passes only if the output begins with
    // the banner and fails if anything is printed before it.
    EXPECT_EQ(r.out.rfind("Kep running on LittleEndian machine\n", 0), 0u) << r.out;
    EXPECT_EQ(r.note("version"), "1.0");
}

// The second line's comment shows a file supermodule (7) becoming a different display supermodule
// (13), so this checks placement after that translation, not the raw file numbers.
TEST_F(RichMaps, SupermodulesGroupsAndStripsAtTheirPlaces) {
    write_maps(asd_line(4, 0, 0, 0, 0, 0, 0, 0) +    // display sm 0, c 0, r 0
                   asd_line(16, 1, 7, 0, 0, 1, 1, 1),  // file sm 7 -> display 13, c 5, r 15; mb 1, k 17
               "");
    // catch keeps the error so that the picture is still recorded; rc and result are noted before
    // kRecordPicture runs.
    TclRun r = run(std::string("note rc [catch {evinit .ev.det .ev.fed 2} msg]\nnote result $msg\n") +
                   kRecordPicture);
    ASSERT_EQ(r.note("rc"), "0") << r.note("result");

    std::vector<Item> sm = parse_items(r.note("sm"));
    ASSERT_EQ(sm.size(), 14u);
    for (int s = 0; s < 14; ++s) {
        // Two rows of seven boxes, each 48 x 128 units, scaled by the magnification 2. For
        // example, s = 13 gives x = 49 * 6 + 4 = 298 and y = 138 + 17 = 155, so the box is {596,
        // 310, 692, 566}.
        const double x = 49 * (s % 7) + 4, y = 138 * (s / 7) + 17;
        expect_coords(sm[s], {2 * x, 2 * y, 2 * (x + 48), 2 * (y + 128)}, "supermodule " + std::to_string(s));
        EXPECT_EQ(sm[s].fill, "#AABBCC");
        EXPECT_EQ(sm[s].tags, std::vector<std::string>{"sm"});
    }

    // The M4 group fills its 8 x 8 units; the M16 ASD 1 is the strip 2..4 units in.
    std::vector<Item> m4det = parse_items(r.note("m4det"));
    ASSERT_EQ(m4det.size(), 1u);
    // Halved for magnification 2, this is the 8 x 8 unit square with its corner at (4, 137).
    expect_coords(m4det[0], {8, 274, 24, 290});
    EXPECT_EQ(m4det[0].fill, "#7FA7D0");  // $m4color of the windows script
    EXPECT_EQ(m4det[0].tags, std::vector<std::string>{"m4"});
    std::vector<Item> m16det = parse_items(r.note("m16det"));
    ASSERT_EQ(m16det.size(), 1u);
    // Halved, this is a 2 x 8 unit strip from (340, 155).
    expect_coords(m16det[0], {2 * 340, 2 * 155, 2 * 342, 2 * 163});
    EXPECT_EQ(m16det[0].fill, "#5F8F6F");

    // Strips on the electronics canvas are in pixels, whatever the magnification.
    std::vector<Item> m4fed = parse_items(r.note("m4fed"));
    ASSERT_EQ(m4fed.size(), 1u);
    // Each strip is 32 x 2 pixels. Identical numbers at magnification 1 or 2 would show the scale
    // is not applied here.
    expect_coords(m4fed[0], {3, 5, 35, 7});
    std::vector<Item> m16fed = parse_items(r.note("m16fed"));
    ASSERT_EQ(m16fed.size(), 1u);
    expect_coords(m16fed[0], {177, 8, 209, 10});
    EXPECT_EQ(m16fed[0].tags, std::vector<std::string>{"m16"});
    // Two items in all means the electronics canvas holds only the two strips, with no boxes or
    // labels.
    EXPECT_EQ(parse_items(r.note("fedall")).size(), 2u);

    // The result is what the last canvas command left: the last item's number.
    EXPECT_FALSE(r.note("result").empty());
    // find_first_not_of returns npos only when every character is a digit, and together with the
    // non-empty check this proves a bare item number.
    EXPECT_EQ(r.note("result").find_first_not_of("0123456789"), std::string::npos) << r.note("result");
}

TEST_F(RichMaps, TurnedAnodePatternsMoveTheM16StripOfEachAsd) {
    write_maps(asd_line(16, 1, 0, 0, 0, 0, 0, 1) + asd_line(16, 0, 0, 0, 0, 0, 0, 0), "");
    // evmap is set before evinit because it changes where evinit places the strips.
    TclRun r = run("set evmap 1\nevinit .ev.det .ev.fed 1\n" + std::string(kRecordPicture));
    std::vector<Item> m16 = parse_items(r.note("m16det"));
    ASSERT_EQ(m16.size(), 2u);
    // At magnification 1, the turned ASD 1 takes x 4..6, the place an unturned ASD would have,
    // while the unturned ASD 0 moves to 6..8.
    expect_coords(m16[0], {4, 137, 6, 145}, "asd 1 where asd 0 stands unturned");
    expect_coords(m16[1], {6, 137, 8, 145}, "asd 0");
}

TEST_F(RichMaps, OtherTubeTypesAreMappedButNotDrawn) {
    write_maps(asd_line(8, 0, 1, 2, 3, 4, 0, 5), "");
    TclRun r = run("evinit .ev.det .ev.fed 1\n" + std::string(kRecordPicture) +
                   "note rest [llength [.ev.det find all]]\n");
    // Fourteen is exactly the supermodule count, so the type-8 line added no item.
    EXPECT_EQ(r.note("rest"), "14");  // the supermodule boxes only
    EXPECT_EQ(r.note("fedall"), "");
}

TEST_F(RichMaps, TwiceNamedConnectorsAndPlacesKeepTheFirstAndAreDrawnAgain) {
    write_maps(asd_line(4, 0, 0, 0, 0, 0, 0, 0) + asd_line(4, 0, 0, 1, 0, 0, 0, 0) +  // connector twice
                   asd_line(4, 0, 0, 2, 0, 0, 0, 1) + asd_line(4, 0, 0, 2, 0, 0, 0, 2),  // place twice
               "");
    TclRun r = run("evinit .ev.det .ev.fed 1\n" + std::string(kRecordPicture));
    // The two warnings must appear in this order, channel before area, and each is followed by a
    // ">>" line.
    EXPECT_NE(r.out.find("evinit: channel already mapped\n>>\nevinit: area already mapped\n>>\n"), std::string::npos)
        << r.out;
    // Although the maps keep only the first of each pair, all four lines still produce a group and
    // a strip.
    EXPECT_EQ(parse_items(r.note("m4det")).size(), 4u);
    EXPECT_EQ(parse_items(r.note("m4fed")).size(), 4u);
}

TEST_F(RichMaps, EmptyTubesAreMarkedWhereverTheirSerialSays) {
    write_maps(asd_line(16, 0, 0, 0, 0, 0, 0, 0) + asd_line(4, 0, 7, 15, 5, 0, 0, 1),
               // column parity 0, row parity 1 of group (0, c 0, r 0)
               pm_record("e0001", 16, 0, 1, 0) +
                   // a full tube: no mark
                   pm_record("ZN1234", 16, 0, 0, 0) +
                   // file sm 7, row 31, column 11 -> display sm 13, row 0, column 0: group (13, 0, 0)
                   pm_record("e0002", 4, 7, 31, 11) +
                   // a place that no ASD.dat line placed: the slot's corner is still (0, 0)
                   pm_record("e0003", 16, 2, 10, 4) +
                   // not a record start: '#' first, but not second
                   "#x comment\n   tube\n\t  type  R5600-00-M16\n\t  serial_no\te0004\n\t  position\t3\t0\t0\n" +
                   // a record that breaks off: the serial line is missing
                   pm_record("e0005", 16, 4, 0, 0).substr(0, 45) + "\n\t  position\t4\t0\t0\n");
    TclRun r = run("evinit .ev.det .ev.fed 1\n" + std::string(kRecordPicture));
    std::vector<Item> empty = parse_items(r.note("empty"));
    // Of six records only three mark a tube: the "ZN" serial is full, the '#x' block is not a
    // record, and the cut-off record has no serial.
    ASSERT_EQ(empty.size(), 3u) << r.note("empty");
    // Slots in the order sm, c, r.
    expect_coords(empty[0], {4, 137, 8, 141}, "e0001");
    EXPECT_EQ(empty[0].fill, "#FFFF77");
    EXPECT_EQ(empty[0].tags, std::vector<std::string>{"empty"});
    // The mark is the 4 x 4 square one unit below and right of that corner, which gives {0, 4, 4,
    // 8}.
    expect_coords(empty[1], {0, 4, 4, 8}, "e0003 at the unplaced slot");
    const double x = 49 * 6 + 4, y = 138 + 137;  // group (13, c 0, r 0)
    // 49 * 6 + 4 = 298 and 138 + 137 = 275, so the mark is {298, 279, 302, 283}.
    expect_coords(empty[2], {x, y + 4, x + 4, y + 8}, "e0002");
}

TEST_F(RichMaps, AMissingFileStopsEvinitWhereItIsRead) {
    const std::string asd = asd_line(4, 0, 0, 0, 0, 0, 0, 0);
    const std::string pm = pm_record("e0001", 4, 0, 0, 0);
    struct Case {
        const char* missing;
        std::size_t sm_items, m4_items, empty_items;
    } cases[] = {
        {"m4wiremap.dat", 0, 0, 0},
        {"m16wiremap.dat", 0, 0, 0},
        {"ASD.dat", 14, 0, 0},
        {"pm.dat", 14, 1, 0},
    };
    // Each case rewrites every map and then deletes one. The expected counts show the read order:
    // both wiremaps come before any drawing, ASD.dat after the boxes, and pm.dat after the M4
    // group.
    for (const Case& c : cases) {
        write_maps(asd, pm);
        // std::remove returns 0 only on success, so the named file must have existed.
        ASSERT_EQ(std::remove(conf.file(c.missing).c_str()), 0);
        TclRun r = run("note rc [catch {evinit .ev.det .ev.fed 1} msg]\nnote msg $msg\n" +
                       std::string(kRecordPicture));
        EXPECT_EQ(r.note("rc"), "1") << c.missing;
        // The error message has to name the missing file.
        EXPECT_NE(r.note("msg").find(c.missing), std::string::npos) << r.note("msg");
        EXPECT_EQ(parse_items(r.note("sm")).size(), c.sm_items) << c.missing;
        EXPECT_EQ(parse_items(r.note("m4det")).size(), c.m4_items) << c.missing;
        EXPECT_EQ(parse_items(r.note("empty")).size(), c.empty_items) << c.missing;
    }
}

TEST_F(RichMaps, BadArgumentsAndVariablesChangeNothing) {
    write_maps(asd_line(4, 0, 0, 0, 0, 0, 0, 0), "");
    TclRun r = run(R"TCL(
note few [catch {evinit .ev.det .ev.fed} msg]
note mag [catch {evinit .ev.det .ev.fed x} msg]
set evmap one
note evmap [catch {evinit .ev.det .ev.fed 1} msg]
note evmap_msg $msg
unset evmap
note unset [catch {evinit .ev.det .ev.fed 1} msg]
set evmap 0
unset config_dir
note config [catch {evinit .ev.det .ev.fed 1} msg]
note items [llength [.ev.det find all]]
)TCL");
    // Every one of these calls must fail, including the wrong argument count, a non-numeric
    // magnification, a non-integer or unset evmap, and an unset config_dir.
    for (const char* key : {"few", "mag", "evmap", "unset", "config"}) EXPECT_EQ(r.note(key), "1") << key;
    EXPECT_NE(r.note("evmap_msg").find("evmap"), std::string::npos);
    // Zero items proves that none of the failing calls drew a supermodule box before failing.
    EXPECT_EQ(r.note("items"), "0");
}

TEST_F(RichMaps, CanvasPathsStayOneWordAndWrongPathsAreIgnored) {
    write_maps(asd_line(4, 0, 0, 0, 0, 0, 0, 0), "");
    TclRun r = run(R"TCL(
note rc [catch {evinit {.ev.det; set ::pwned 1} {[set ::pwned 2]} 1} msg]
note pwned [info exists ::pwned]
note items [llength [.ev.det find all]]
)TCL");
    // Success with no ::pwned variable shows the braced text was taken as canvas names and never
    // evaluated, and zero items on .ev.det shows nothing was drawn there.
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_EQ(r.note("pwned"), "0");
    EXPECT_EQ(r.note("items"), "0");
}

TEST_F(RichMaps, OutOfRangeLinesNeverReachTheMaps) {
    // Each ASD line puts one field out of range, including a negative one, and the wiremap
    // arguments do the same. None of these may be placed or drawn, and evinit must still succeed.
    write_maps(asd_line(4, 0, 14, 0, 0, 0, 0, 0) + asd_line(4, 0, 0, 16, 0, 0, 0, 0) +
                   asd_line(4, 4, 0, 0, 0, 0, 0, 0) + asd_line(4, 0, 0, 0, 0, 28, 0, 0) +
                   asd_line(4, 0, 0, 0, 0, 0, 4, 0) + asd_line(4, 0, 0, 0, 6, 0, 0, 0) +
                   asd_line(4, 0, 0, 0, 0, 0, 0, 16) + asd_line(4, 0, -1, 0, 0, 0, 0, 0),
               pm_record("e0001", 4, 14, 0, 0) + pm_record("e0002", 4, 0, 32, 0) +
                   pm_record("e00000003", 4, 0, 0, 0) + pm_record("e000000004", 4, 0, 0, 1),
               "0 0 16\n4 0 1\n0 4 1\n-1 0 0\n", "0 16 ASD0 0\n0 0 ASD4 0\n");
    TclRun r = run("note rc [catch {evinit .ev.det .ev.fed 1} msg]\n" + std::string(kRecordPicture));
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_EQ(r.note("m4det"), "");
    // The 9-character serial fits; the 10-character one is passed over.
    std::vector<Item> empty = parse_items(r.note("empty"));
    ASSERT_EQ(empty.size(), 1u);
    // e00000003 carries a place that no ASD line fills, so it lands at the (0, 0) corner.
    expect_coords(empty[0], {0, 4, 4, 8});
    // The passed-over serial is still named in the output.
    EXPECT_NE(r.out.find("e000000004"), std::string::npos) << r.out;
}

TEST_F(RichMaps, ASecondEvinitDrawsEverythingAgain) {
    write_maps(asd_line(4, 0, 0, 0, 0, 0, 0, 0), pm_record("e1", 4, 0, 0, 0));
    TclRun r = run("evinit .ev.det .ev.fed 1\nevinit .ev.det .ev.fed 1\n" + std::string(kRecordPicture));
    // Every count doubles because the second evinit draws everything again without clearing the
    // canvas.
    EXPECT_EQ(parse_items(r.note("sm")).size(), 28u);
    EXPECT_EQ(parse_items(r.note("m4det")).size(), 2u);
    EXPECT_EQ(parse_items(r.note("empty")).size(), 2u);
    // Mapping the same lines a second time is not reported as a duplicate.
    EXPECT_EQ(r.out.find("already mapped"), std::string::npos) << r.out;
}

}  // namespace
