// The tube table, HV settings and HV distribution, and the lookups by serial.
#include <gtest/gtest.h>

#include "child_process.h"
#include "qa_fixture.h"
#include "rich_hv.h"

using namespace pmtqa_test;

namespace {

// Tests fill pm, monitor and hvdis; build writes them as the three files and constructs a RichPM
// from them. An unset string becomes an empty file.
class HvMap : public ::testing::Test {
protected:
    kep::test::TempDir dir;
    std::string pm = "", monitor = "", hvdis = "";
    std::string out;

    std::unique_ptr<RichPM> build() {
        kep::test::write_file(dir.file("pm.dat"), pm);
        kep::test::write_file(dir.file("monitor.db_all"), monitor);
        kep::test::write_file(dir.file("hv_dis.txt"), hvdis);
        // Everything the constructor prints, its warnings and its tube count, is captured into
        // `out`.
        CaptureStdout cap;
        auto map = std::make_unique<RichPM>(dir.file("pm.dat").c_str(), dir.file("monitor.db_all").c_str(),
                                            dir.file("hv_dis.txt").c_str());
        out = cap.finish();
        return map;
    }
};

// A row line of hv_dis.txt: the block row, then the channel of each field.
std::string dis_row(int row, const std::vector<int>& fields) {
    // The block row comes first, then each field's channel after a tab, e.g. dis_row(3, {11, 0})
    // gives "3\t11\t0\n".
    std::string s = std::to_string(row);
    for (int v : fields) s.append("\t").append(std::to_string(v));
    return s + "\n";
}

// Gives col + 1 fields, all 0 but the last. field_at(2, 9) is {0, 0, 9}.
std::vector<int> field_at(int col, int channel) {
    std::vector<int> f(static_cast<std::size_t>(col) + 1, 0);
    f[static_cast<std::size_t>(col)] = channel;
    return f;
}

TEST_F(HvMap, TubeTableRecords) {
    // Comment lines, blank lines and the free line add no tube. The third entry's type word is
    // neither M4 nor M16.
    pm = "# tube table of the test\n\n" + pm_text("AB1234", 16, 3, 7, 5) + "#comment\n" +
         pm_text("XY98765", 4, 12, 31, 11) +
         "######\nfree line\n\t  type  R5600-00\n\t  serial_no\tZZ0001\n\t  position\t0\t0\t0\n";
    auto map = build();
    EXPECT_EQ(out, "Number of pmts:3\n");
    ASSERT_EQ(map->npm, 3);
    EXPECT_STREQ(map->tubes[0].serial_no, "AB1234");
    EXPECT_EQ(map->tubes[0].type, 16);
    EXPECT_EQ(map->tubes[0].position[0], 3);
    EXPECT_EQ(map->tubes[0].position[1], 7);
    EXPECT_EQ(map->tubes[0].position[2], 5);
    EXPECT_EQ(map->tubes[1].type, 4);
    EXPECT_EQ(map->tubes[2].type, 0) << "type word naming neither M4 nor M16";
    // pmgrid maps a position to its index in the tube table, and holds -1 where no tube is placed.
    EXPECT_EQ(map->pmgrid[3][7][5], 0);
    EXPECT_EQ(map->pmgrid[12][31][11], 1);
    EXPECT_EQ(map->pmgrid[0][0][0], 2);
    EXPECT_EQ(map->pmgrid[1][1][1], -1);
}

TEST_F(HvMap, IndexBySubstringFirstEntryWins) {
    // index matches a substring of the serial, and the first entry containing it wins: "AB1234" is
    // also inside XAB1234 but returns 0. The empty string matches the first tube.
    pm = pm_text("AB1234", 16, 1, 0, 0) + pm_text("XAB1234", 16, 1, 0, 2) + pm_text("CD0001", 4, 2, 0, 0);
    auto map = build();
    EXPECT_EQ(map->index("AB1234"), 0);
    EXPECT_EQ(map->index("XAB"), 1);
    EXPECT_EQ(map->index("0001"), 2);
    EXPECT_EQ(map->index(""), 0);
    EXPECT_EQ(map->index("NOPE"), -1);
}

TEST(HvNames, ChannelFromTheLastPart) {
    struct Case {
        const char* name;
        int ch;
    };
    // The channel is the leading digits of the part after the last slash, with a trailing slash
    // skipped. Text without digits gives 0, as do "57", "/57" and the empty name.
    const Case cases[] = {{"ri/hv/sm3/57", 57}, {"ri//hv///12", 12}, {"ri/hv/x", 0},  {"ri/hv/12abc", 12},
                          {"57", 0},            {"/57", 0},          {"ri/hv/57/", 57}, {"", 0}};
    for (const Case& c : cases) EXPECT_EQ(name_to_ch(c.name), c.ch) << c.name;
    // A writable array, so the call could change it; the check shows it does not.
    char text[] = "ri/hv/sm3/57";
    name_to_ch(text);
    EXPECT_STREQ(text, "ri/hv/sm3/57") << "the name is left as it was";
}

TEST_F(HvMap, SettingsFile) {
    pm = pm_text("AB1234", 16, 1, 0, 0);
    // Lines starting "C " or "-" and the line outside ri/hv set nothing. A name without digits
    // sets channel 0, a decimal setting keeps its integer part, and a missing value leaves 0.
    // Channels 160 and -1 are warned about, giving the file line counted from 1.
    monitor = "ri/hv/sm3/57 1450\n"
              "C ri/hv/sm3/58 999\n"
              "-ri/hv/sm3/59 999\n"
              "ri/hv/x 700\n"
              "ot/hv/60 999\n"
              "ri/hv/sm1/61 1320.7 extra words\n"
              "ri/hv/sm1/62\n"
              "ri/hv/sm1/160 1000\n"
              "ri/hv/sm1/-1 1000\n"
              "ri/hv/sm1/159 1111\n";
    auto map = build();
    EXPECT_EQ(map->hvset[57], 1450);
    EXPECT_EQ(map->hvset[58], 0);
    EXPECT_EQ(map->hvset[59], 0);
    EXPECT_EQ(map->hvset[0], 700);
    EXPECT_EQ(map->hvset[60], 0);
    EXPECT_EQ(map->hvset[61], 1320);
    EXPECT_EQ(map->hvset[62], 0);
    EXPECT_EQ(map->hvset[159], 1111) << "lines after a bad channel still count";
    const std::string path = dir.file("monitor.db_all");
    EXPECT_EQ(out, path + " line 8: HV channel 160 outside 0 to 159, line skipped\n" + path +
                       " line 9: HV channel -1 outside 0 to 159, line skipped\nNumber of pmts:1\n");
}

// Where each field of a distribution row puts its channel, in the first section
// and in the others (mirrored).
TEST_F(HvMap, DistributionFieldsAndSections) {
    pm = pm_text("AB1234", 16, 1, 0, 0);
    // A row field r covers rows 2r and 2r + 1, and field k takes a 2x2 block. In the first section
    // fields 0 to 5 go to supermodule 1 at columns 2k, field 6 starts supermodule 2, and fields 72
    // to 77 go to supermodule 13. The other sections place blocks mirrored.
    hvdis = "R first section\n" + dis_row(3, {11, 0, 0, 0, 0, 15, 16}) + dis_row(2, field_at(72, 90)) +
            "R second section\n" +
            dis_row(3, {21, 0, 0, 0, 0, 0, 26}) + dis_row(2, field_at(77, 91));
    auto map = build();
    // Checks that the 2x2 block starting at (row, col) holds one channel, and returns it.
    auto block = [&](int sm, int row, int col) {
        int v = map->hvchan[sm][row][col];
        EXPECT_EQ(map->hvchan[sm][row + 1][col], v);
        EXPECT_EQ(map->hvchan[sm][row][col + 1], v);
        EXPECT_EQ(map->hvchan[sm][row + 1][col + 1], v);
        return v;
    };
    // First section, row field 3: field 0 -> supermodule 1, rows 6-7, columns 0-1.
    EXPECT_EQ(block(1, 6, 0), 11);
    EXPECT_EQ(block(1, 6, 10), 15);
    EXPECT_EQ(block(2, 6, 0), 16);
    EXPECT_EQ(block(13, 4, 0), 90) << "fields 72-77 of the first section feed supermodule 13";
    // Other sections: field 0 -> supermodule 12, columns 10-11; field 6 -> supermodule 11.
    EXPECT_EQ(block(12, 6, 10), 21);
    EXPECT_EQ(block(11, 6, 10), 26);
    EXPECT_EQ(block(0, 4, 0), 91) << "field 77 of another section feeds supermodule 0, columns 0-1";
    EXPECT_EQ(block(1, 6, 2), 0) << "a field of 0 assigns nothing";
    EXPECT_EQ(block(5, 0, 0), 0);
}

TEST_F(HvMap, LinesBeforeTheFirstSectionAreMirrored) {
    // A row in a later section and a row before any R line both use the mirrored placement: row 0,
    // field 0 goes to supermodule 12, columns 10 and 11.
    pm = pm_text("AB1234", 16, 1, 0, 0);
    hvdis = "R first\nR second\n" + dis_row(0, {33});
    auto map = build();
    EXPECT_EQ(map->hvchan[12][0][10], 33) << "second section";
    hvdis = dis_row(0, {34});  // before any R line: section -1
    map = build();
    EXPECT_EQ(map->hvchan[12][0][10], 34);
}

TEST_F(HvMap, BadDistributionFieldsAreSkippedAlone) {
    pm = pm_text("AB1234", 16, 1, 0, 0);
    std::vector<int> wide(80, 0);
    wide[0] = 5;
    wide[1] = 160;  // no such channel
    wide[2] = 7;
    wide[78] = 8;  // past the 78 fields of a line
    // Rows 16 and -1 drop their whole line. Channel 160 and the field past the 78th are skipped
    // alone, so field 2's channel 7 still lands at column 4. The last line's leading tabs are
    // empty fields, so 2 is the row and 6 its field 0.
    hvdis = "R\n" + dis_row(16, {9, 9}) + dis_row(-1, {9}) + dis_row(1, wide) + "\t\t2\t\t\t6\n";
    auto map = build();
    EXPECT_EQ(map->hvchan[1][2][0], 5);
    EXPECT_EQ(map->hvchan[1][2][2], 0);
    EXPECT_EQ(map->hvchan[1][2][4], 7);
    EXPECT_EQ(map->hvchan[1][4][0], 6) << "empty fields do not count";
    const std::string path = dir.file("hv_dis.txt");
    EXPECT_EQ(out, path + " line 2: block row 16 outside 0 to 15, line skipped\n" + path +
                       " line 3: block row -1 outside 0 to 15, line skipped\n" + path +
                       " line 4: field 1 channel 160 not on the map, field skipped\n" + path +
                       " line 4: field 78 channel 8 not on the map, field skipped\nNumber of pmts:1\n");
}

TEST_F(HvMap, LookupsByTubeSerial) {
    // hv and hvChannel find the tube, its block's channel and that channel's setting; last_hv and
    // last_hvch keep the latest result. CD5678's block gets no channel, so it reads channel 0,
    // whose setting comes from "ri/hv/0".
    pm = pm_text("AB1234", 16, 1, 6, 0) + pm_text("CD5678", 16, 5, 0, 0);
    monitor = "ri/hv/sm1/11 1450\nri/hv/0 600\n";
    hvdis = "R\n" + dis_row(3, {11});
    auto map = build();
    EXPECT_EQ(map->hv("AB1234"), 1450);
    EXPECT_EQ(map->last_hv, 1450);
    EXPECT_EQ(map->hvChannel("AB1234"), 11);
    EXPECT_EQ(map->last_hvch, 11);
    // A tube whose block has no channel: channel 0 and the setting of channel 0.
    EXPECT_EQ(map->hv("CD5678"), 600);
    EXPECT_EQ(map->hvChannel("CD5678"), 0);
    // An unknown serial gives 0.
    EXPECT_EQ(map->hv("ZZ0000"), 0);
    EXPECT_EQ(map->last_hv, 0);
    EXPECT_EQ(map->hvChannel("ZZ0000"), 0);
    EXPECT_EQ(map->last_hvch, 0);
    EXPECT_EQ(map->hv(""), 1450) << "an empty serial is the first tube";
}

TEST_F(HvMap, ProcessWideLookupsWithoutAndWithAMap) {
    // richhv is the process-wide map that hvslow and hvslowChannel read; with none set both give
    // 0. A null pointer counts as the empty serial, which is the first tube.
    richhv.reset();
    EXPECT_EQ(hvslow("AB1234"), 0);
    EXPECT_EQ(hvslowChannel("AB1234"), 0);
    EXPECT_EQ(hvslow(""), 0);
    pm = pm_text("AB1234", 16, 1, 6, 0);
    monitor = "ri/hv/11 1450\n";
    hvdis = "R\n" + dis_row(3, {11});
    richhv = build();
    EXPECT_EQ(hvslow("AB1234"), 1450);
    EXPECT_EQ(hvslowChannel("AB1234"), 11);
    EXPECT_EQ(hvslow("NOPE"), 0);
    EXPECT_EQ(hvslow(nullptr), 1450) << "no text is the empty serial";
    // Resetting the map returns the lookups to 0, and leaves no map behind for later tests.
    richhv.reset();
    EXPECT_EQ(hvslow("AB1234"), 0);
    EXPECT_EQ(hvslowChannel("AB1234"), 0);
}

TEST_F(HvMap, BadTubeEntriesAreSkippedAlone) {
    // Supermodule 14, row 32 and a position line with only two numbers are not on the detector.
    // Twelve characters exceed the 11 allowed, while ELEVENCHARS fits. Each bad entry is warned
    // about and skipped without affecting the entries after it.
    pm = pm_text("GOOD01", 16, 1, 0, 0) + pm_text("OFFGRID", 16, 14, 0, 0) + pm_text("ROW32", 16, 1, 32, 0) +
         pm_text("TWELVECHARSX", 16, 1, 2, 0) + pm_text("ELEVENCHARS", 4, 1, 4, 0) +
         "\t  position\t1\t2\n" + pm_text("GOOD02", 4, 13, 31, 11);
    auto map = build();
    ASSERT_EQ(map->npm, 3);
    EXPECT_STREQ(map->tubes[0].serial_no, "GOOD01");
    EXPECT_STREQ(map->tubes[1].serial_no, "ELEVENCHARS");
    EXPECT_STREQ(map->tubes[2].serial_no, "GOOD02");
    // TWELVECHARSX was skipped, so its position 1 2 0 holds no tube.
    EXPECT_EQ(map->pmgrid[1][2][0], -1);
    const std::string path = dir.file("pm.dat");
    EXPECT_EQ(out, path + " line 10: tube position not on the detector, tube skipped\n" + path +
                       " line 15: tube position not on the detector, tube skipped\n" + path +
                       " line 19: serial TWELVECHARSX longer than 11 characters, tube skipped\n" + path +
                       " line 26: tube position not on the detector, tube skipped\nNumber of pmts:3\n");
}

TEST_F(HvMap, TableHoldsAtMost2000Tubes) {
    // 2001 tubes, the last of them T2000. The table keeps the first 2000 and warns about the rest.
    for (int k = 0; k < 2001; ++k) pm += pm_text(std::string("T").append(std::to_string(k)), 16, k % 14, (k / 14) % 32, 0);
    auto map = build();
    EXPECT_EQ(map->npm, 2000);
    EXPECT_STREQ(map->tubes[1999].serial_no, "T1999");
    EXPECT_EQ(map->index("T2000"), -1);
    EXPECT_NE(out.find("more than 2000 tubes, tube skipped\n"), std::string::npos);
}

TEST_F(HvMap, LongLinesAreReadInPieces) {
    // A 300-character comment, a 200-character serial line and a line of 700 tabs must neither add
    // a tube nor break the lines that follow.
    pm = "# " + std::string(300, 'x') + "\n" + pm_text("AB1234", 16, 1, 0, 0) + "\t  serial_no\t" +
         std::string(200, 'S') + "\n";
    hvdis = "R\n" + std::string(700, '\t') + "\n" + dis_row(0, {12});
    auto map = build();
    EXPECT_EQ(map->npm, 1);
    EXPECT_EQ(map->hvchan[1][0][0], 12);
}

// A file that cannot be opened ends the process with status 1 after its line.
TEST_F(HvMap, MissingFilesEndTheProcess) {
    // The RichPM constructor ends the process when a file is missing, so each case runs it in a
    // child. stdout goes to a file there, and 90 means the redirect itself failed.
    struct Case {
        const char* file;
        std::string message;
    };
    const Case cases[] = {{"pm.dat", "File not Found:"},
                          {"monitor.db_all", "File HV channels not Found: "},
                          {"hv_dis.txt", "File HV distribution not found: "}};
    for (const Case& c : cases) {
        // All three files are rewritten empty each round, so only this case's file is missing.
        for (const char* f : {"pm.dat", "monitor.db_all", "hv_dis.txt"}) kep::test::write_file(dir.file(f), "");
        ::unlink(dir.file(c.file).c_str());
        std::string outfile = dir.file("child.out");
        kep::test::ChildResult r = kep::test::run_in_child([&] {
            if (!std::freopen(outfile.c_str(), "w", stdout)) return 90;
            RichPM map(dir.file("pm.dat").c_str(), dir.file("monitor.db_all").c_str(),
                       dir.file("hv_dis.txt").c_str());
            return 0;
        });
        ASSERT_TRUE(r.exited) << c.file;
        EXPECT_EQ(r.exit_code, 1) << c.file;
        // The message is followed by the missing file's path and ":\n", and nothing else is
        // printed.
        EXPECT_EQ(kep::test::read_file(outfile), c.message + dir.file(c.file) + ":\n");
    }
}

}  // namespace
