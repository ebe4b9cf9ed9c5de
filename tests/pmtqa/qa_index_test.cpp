// Opening the QA databases: normalisation files, the tube index and its cache.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "child_process.h"
#include "qa_build.h"

using namespace pmtqa_test;

namespace {

// WorkDir is declared first, so the process is already in its temporary directory when the QA
// objects write their pmtid<flag>.db caches; qadir holds the databases and normalisation files.
class QaIndex : public ::testing::Test {
protected:
    WorkDir work;  // the caches land here
    kep::test::TempDir qadir;
    std::string dir() const { return qadir.path(); }
    void dbs(const std::vector<RecordImage>& m4, const std::vector<RecordImage>& m16) {
        write_db(qadir.file("m4.db"), m4);
        write_db(qadir.file("m16.db"), m16);
    }
};

// The first printed line equals RecordImage::size_for(16) and size_for(4): 156 + 64 + 6 * 2004 =
// 12244 and 156 + 16 + 6 * 804 = 4996.
TEST_F(QaIndex, EmptyDatabasesPrintSizesAndEmptySummary) {
    write_flat_norms(dir());
    dbs({}, {});
    BuiltQa b = build_qa(dir());
    EXPECT_EQ(b.out, "12244:4996\nN_pmts=0 m4:0 m16:0\n");
    EXPECT_EQ(b.qa->n_pmts, 0);
    EXPECT_EQ(b.qa->thr4, 5000);
    EXPECT_EQ(b.qa->thr16, 400);
}

TEST_F(QaIndex, NormalisationRowsAndAnodeSetMeans) {
    std::string values;
    // One value per line here, spaces in file 2 and a tab in file 4: any whitespace separates the
    // numbers.
    for (int c = 0; c < 16; ++c) values += std::to_string(c) + "\n";
    write_norm(dir(), 1, values);
    write_norm(dir(), 2, "2 2 2 2 2 2 2 2 2 2 2 2 2 2 2 2");
    write_norm(dir(), 4, "0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\t0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5\n");
    dbs({}, {});
    BuiltQa b = build_qa(dir());
    // Position 3 is missing: its path is named and the other positions still load.
    EXPECT_EQ(b.out, dir() + "/v3.m16 not found\n12244:4996\nN_pmts=0 m4:0 m16:0\n");
    for (int c = 0; c < 16; ++c) {
        EXPECT_EQ(b.qa->norm16[0][c], static_cast<float>(c));
        EXPECT_EQ(b.qa->norm16[1][c], 2.0f);
        EXPECT_EQ(b.qa->norm16[2][c], 1.0f) << "missing file gives factors of 1.0";
        EXPECT_EQ(b.qa->norm16[3][c], 0.5f);
    }
    // Rows of norm16 have 18 columns and rows of norm4 have 6; the two columns after the anodes
    // are always 1.0 here.
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(b.qa->norm16[r][16], 1.0f);
        EXPECT_EQ(b.qa->norm16[r][17], 1.0f);
        EXPECT_EQ(b.qa->norm4[r][4], 1.0f);
        EXPECT_EQ(b.qa->norm4[r][5], 1.0f);
    }
    // The 16 anodes form a 4 by 4 grid and each M4 factor is the mean of a 2 by 2 block, e.g. set
    // 1 = (2 + 3 + 6 + 7) / 4 = 4.5.
    const float sets[4] = {(0 + 1 + 4 + 5) / 4.0f, (2 + 3 + 6 + 7) / 4.0f, (8 + 9 + 12 + 13) / 4.0f,
                           (10 + 11 + 14 + 15) / 4.0f};
    for (int q = 0; q < 4; ++q) {
        EXPECT_EQ(b.qa->norm4[0][q], sets[q]) << q;
        EXPECT_EQ(b.qa->norm4[1][q], 2.0f);
        EXPECT_EQ(b.qa->norm4[2][q], 1.0f);
        EXPECT_EQ(b.qa->norm4[3][q], 0.5f);
    }
}

TEST_F(QaIndex, ShortNormalisationFileFillsTheRestWithOne) {
    write_flat_norms(dir(), 3.0f);
    // Reading stops at "junk" after five numbers, so 11 is never read and anodes 5 to 15 fall back
    // to 1.0.
    write_norm(dir(), 2, "5 6 7 8 9 junk 11");
    dbs({}, {});
    BuiltQa b = build_qa(dir());
    EXPECT_EQ(b.out, dir() + "/v2.m16: 5 of 16 numbers, the rest taken as 1.0\n12244:4996\nN_pmts=0 m4:0 m16:0\n");
    for (int c = 0; c < 5; ++c) EXPECT_EQ(b.qa->norm16[1][c], 5.0f + c);
    for (int c = 5; c < 18; ++c) EXPECT_EQ(b.qa->norm16[1][c], 1.0f) << c;
    EXPECT_EQ(b.qa->norm16[0][15], 3.0f);
}

// A database that cannot be opened ends the process with status 1 after its message.
TEST_F(QaIndex, MissingDatabaseEndsTheProcess) {
    // The constructor ends the process, so it runs in a child whose stdout is reopened onto a
    // file; status 90 would mean the reopen failed, not the constructor.
    write_flat_norms(dir());
    struct Case {
        bool m4, m16;
        std::string missing;
    };
    for (const Case& c : {Case{false, true, "m4.db"}, Case{true, false, "m16.db"}}) {
        ::unlink(qadir.file("m4.db").c_str());
        ::unlink(qadir.file("m16.db").c_str());
        if (c.m4) write_db(qadir.file("m4.db"), {});
        if (c.m16) write_db(qadir.file("m16.db"), {});
        std::string outfile = work.file("child.out");
        kep::test::ChildResult r = kep::test::run_in_child([&] {
            std::FILE* f = std::freopen(outfile.c_str(), "w", stdout);
            if (!f) return 90;
            Qa_pmt qa(qadir.file("m4.db").c_str(), qadir.file("m16.db").c_str(), dir().c_str(), 1);
            return 0;
        });
        ASSERT_TRUE(r.exited) << c.missing;
        EXPECT_EQ(r.exit_code, 1) << c.missing;
        EXPECT_EQ(kep::test::read_file(outfile),
                  "open_input=" + qadir.file(c.missing) + " failed :\n No such file or directory\n ");
    }
}

// The index lists every M16 record before any M4 record, so entry 4 is M4 record 4 - 3 = 1.
TEST_F(QaIndex, M16EntriesComeFirstThenM4) {
    write_flat_norms(dir());
    dbs({named(4, "FOUR0"), named(4, "FOUR1")}, {named(16, "SIXT0"), named(16, "SIXT1"), named(16, "SIXT2")});
    BuiltQa b = build_qa(dir());
    EXPECT_EQ(b.out, "12244:4996\nN_pmts=5 m4:2 m16:3\n");
    const char* names[5] = {"SIXT0", "SIXT1", "SIXT2", "FOUR0", "FOUR1"};
    const int types[5] = {16, 16, 16, 4, 4};
    for (int i = 0; i < 5; ++i) {
        EXPECT_STREQ(b.qa->tube_index[i].name, names[i]);
        EXPECT_EQ(b.qa->tube_index[i].type, types[i]);
    }
    // Entry 4 is M4 record 1, at byte 4996 of the M4 file.
    printed([&] { EXPECT_EQ(b.qa->Get(4), 4); });
    EXPECT_EQ(b.qa->type, 4);
    EXPECT_STREQ(b.qa->table4.name, "FOUR1");
    EXPECT_STREQ(b.qa->GetSerialNumber(), "FOUR1");
}

// dbindex scans the index in order and returns the first entry containing the text, setting type
// from it: "B123" is in AB1234 (entry 5) and XAB123 (entry 6), and the M16 entry comes first.
TEST_F(QaIndex, LookupBySubstringFirstEntryWins) {
    write_flat_norms(dir());
    dbs({named(4, "XAB123"), named(4, "AB1234")},
        {named(16, "CD0001"), named(16, "CD0002"), named(16, "EF0003"), named(16, "EF0004"), named(16, "EF0005"),
         named(16, "AB1234")});
    BuiltQa b = build_qa(dir());
    std::string out = printed([&] { EXPECT_EQ(b.qa->dbindex("AB1234"), 5); });
    EXPECT_EQ(out, "16 indx:5sn/AB1234\n");
    EXPECT_EQ(b.qa->type, 16);
    printed([&] { EXPECT_EQ(b.qa->dbindex("B123"), 5); });  // the M16 entry before the M4 ones
    printed([&] { EXPECT_EQ(b.qa->dbindex("XAB"), 6); });
    EXPECT_EQ(b.qa->type, 4);
    // An empty text is contained in every name, so entry 0 matches.
    printed([&] { EXPECT_EQ(b.qa->dbindex(""), 0); });
    EXPECT_EQ(b.qa->type, 16);

    // A name that matches nothing is reported as not measured and leaves type at 0.
    out = printed([&] { EXPECT_EQ(b.qa->Get("ZZ9999"), -1); });
    EXPECT_EQ(out, "ZZ9999 not measured\n");
    EXPECT_EQ(b.qa->type, 0);
}

TEST_F(QaIndex, LongAndUnterminatedNamesAreCutToSevenCharacters) {
    write_flat_norms(dir());
    // The 28-character name fills its record field with no NUL; index names keep at most seven
    // characters, so "LONGNAME" no longer matches.
    dbs({named(4, std::string(28, 'Q'))}, {named(16, "LONGNAME123")});
    BuiltQa b = build_qa(dir());
    EXPECT_STREQ(b.qa->tube_index[0].name, "LONGNAM");
    EXPECT_STREQ(b.qa->tube_index[1].name, "QQQQQQQ");
    printed([&] { EXPECT_EQ(b.qa->dbindex("LONGNAME"), -1); });
    printed([&] { EXPECT_EQ(b.qa->Get(1), 1); });
    EXPECT_STREQ(b.qa->table4.name, "QQQQQQQ");
}

TEST_F(QaIndex, TrailingPartialRecordIsNotIndexed) {
    write_flat_norms(dir());
    dbs({named(4, "M4A")}, {named(16, "M16A"), named(16, "M16B")});
    std::string bytes = kep::test::read_file(qadir.file("m16.db"));
    // 12243 is one byte short of a full M16 record, so the tail is not counted as a record.
    kep::test::write_file(qadir.file("m16.db"), bytes + named(16, "M16C").bytes().substr(0, 12243));
    BuiltQa b = build_qa(dir());
    EXPECT_EQ(b.out, "12244:4996\nN_pmts=3 m4:1 m16:2\n");
}

// 2999 M4 + 2 M16 records exceed the 3000 entries: both M16 records are indexed first, then only
// 2998 M4 ones.
TEST_F(QaIndex, IndexStopsAtItsCapacity) {
    write_flat_norms(dir());
    std::vector<RecordImage> m4(2999, named(4, "M4TUBE"));
    dbs(m4, {named(16, "M16A"), named(16, "M16B")});
    BuiltQa b = build_qa(dir());
    EXPECT_EQ(b.out, "12244:4996\ntube index full: 3000 entries, further M4 records not indexed\n"
                     "N_pmts=3000 m4:2998 m16:2\n");
    EXPECT_EQ(b.qa->tube_index[2999].type, 4);
    printed([&] { EXPECT_EQ(b.qa->Get(2999), 2999); });
    // Entry 3000 is past the last index slot, so the lookup fails with -1.
    printed([&] { EXPECT_EQ(b.qa->Get(3000), -1); });
}

TEST_F(QaIndex, CacheIsWrittenAndUsedByTheNextConstruction) {
    write_flat_norms(dir());
    dbs({named(4, "FOUR0")}, {named(16, "SIXT0"), named(16, "SIXT1")});
    build_qa(dir());
    std::string cache = kep::test::read_file(work.file("pmtid1.db"));
    // The cache is compared byte for byte with the layout cache_image builds.
    EXPECT_EQ(cache, cache_image(3, 1, 2, {{"SIXT0", 16}, {"SIXT1", 16}, {"FOUR0", 4}}));

    // Records appended later are not in the index of the flag that has a cache.
    dbs({named(4, "FOUR0"), named(4, "FOUR1")}, {named(16, "SIXT0"), named(16, "SIXT1"), named(16, "SIXT2")});
    // An existing sound cache is read instead of the databases, so the counts stay 3, 1 and 2.
    BuiltQa again = build_qa(dir());
    EXPECT_EQ(again.out, "12244:4996\nN_pmts=3 m4:1 m16:2\n");
    printed([&] { EXPECT_EQ(again.qa->dbindex("FOUR1"), -1); });
    // ...while flag 0 has a cache of its own.
    BuiltQa other = build_qa(dir(), 0);
    // Flag 0 had no cache, so it scans the current databases and writes its full 36012-byte file.
    EXPECT_EQ(other.out, "12244:4996\nN_pmts=5 m4:2 m16:3\n");
    EXPECT_EQ(kep::test::read_file(work.file("pmtid0.db")).size(), 36012u);
}

// The cached entries are used even though they disagree with the files: GHOST points at M4 record
// 0, but m4.db is empty, so reading it fails and the cached name is printed.
TEST_F(QaIndex, SoundCacheIsUsedWhateverTheDatabasesHold) {
    write_flat_norms(dir());
    dbs({}, {named(16, "ONLY")});
    kep::test::write_file(work.file("pmtid1.db"), cache_image(2, 1, 1, {{"CACHED", 16}, {"GHOST", 4}}));
    BuiltQa b = build_qa(dir());
    EXPECT_EQ(b.out, "12244:4996\nN_pmts=2 m4:1 m16:1\n");
    // Entry 0 reads M16 record 0; entry 1 lies past the end of the M4 file.
    printed([&] { EXPECT_EQ(b.qa->Get(0), 0); });
    EXPECT_STREQ(b.qa->table16.name, "ONLY");
    std::string out = printed([&] { EXPECT_EQ(b.qa->Get(1), -1); });
    EXPECT_EQ(out, "GHOST not measured\n");
    EXPECT_EQ(b.qa->type, 0);
}

TEST_F(QaIndex, CacheNameWithoutNulIsBounded) {
    write_flat_norms(dir());
    dbs({}, {});
    // The 8-character cache name has no NUL; the index keeps seven characters, so only "ABCDEFG"
    // matches.
    kep::test::write_file(work.file("pmtid1.db"), cache_image(1, 0, 1, {{"ABCDEFGH", 16}}));
    BuiltQa b = build_qa(dir());
    EXPECT_STREQ(b.qa->tube_index[0].name, "ABCDEFG");
    printed([&] { EXPECT_EQ(b.qa->dbindex("ABCDEFG"), 0); });
    printed([&] { EXPECT_EQ(b.qa->dbindex("ABCDEFGH"), -1); });
}

TEST_F(QaIndex, DamagedCacheIsRebuilt) {
    write_flat_norms(dir());
    dbs({named(4, "FOUR0")}, {named(16, "SIXT0")});
    const std::string good = cache_image(2, 1, 1, {{"SIXT0", 16}, {"FOUR0", 4}});
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Each case breaks one check: file size not 36012, a count above 3000, a negative count, or a
    // total unequal to m4 + m16. Every time the index is rebuilt from the databases and the cache
    // rewritten with the good image.
    const Case cases[] = {
        {"empty", ""},
        {"shorter than its size", good.substr(0, 36011)},
        {"count above 3000", cache_image(3001, 1, 3000, {})},
        {"negative count", cache_image(0, -1, 1, {})},
        {"total not the sum", cache_image(5, 1, 1, {{"X", 16}})},
    };
    for (const Case& c : cases) {
        kep::test::write_file(work.file("pmtid1.db"), c.bytes);
        BuiltQa b = build_qa(dir());
        EXPECT_EQ(b.out, "12244:4996\nN_pmts=2 m4:1 m16:1\n") << c.what;
        EXPECT_EQ(kep::test::read_file(work.file("pmtid1.db")), good) << c.what;
    }
}

TEST_F(QaIndex, CacheThatCannotBeWrittenIsSkipped) {
    write_flat_norms(dir());
    dbs({named(4, "FOUR0")}, {named(16, "SIXT0")});
    // A directory at the cache path makes writing fail; construction still prints the normal text
    // and the index works, FOUR0 being entry 1 after the M16 entry.
    ASSERT_EQ(::mkdir(work.file("pmtid1.db").c_str(), 0755), 0);
    BuiltQa b = build_qa(dir());
    EXPECT_EQ(b.out, "12244:4996\nN_pmts=2 m4:1 m16:1\n");
    struct stat st{};
    ASSERT_EQ(::stat(work.file("pmtid1.db").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    printed([&] { EXPECT_EQ(b.qa->Get("FOUR0"), 1); });
}

}  // namespace
