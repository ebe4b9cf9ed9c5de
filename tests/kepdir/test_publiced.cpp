// The public event directory: the run catalogue search, the walk over the runs
// a selection admits, events read across runs, and the directories and index
// of write mode.
#include "PublicED.h"

#include "KepSql.h"
#include "child_process.h"
#include "gpack_cxx.h"
#include "indexformat.h"
#include "data_tree_test.h"
#include "eventdir_fixtures.h"
#include "index_read_faults.h"
#include "lock_requests.h"
#include "publiced_walk.h"
#include "runwalk.h"
#include "temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using eventdir_fixture::Catalogue;
using eventdir_fixture::EventFile;
using eventdir_fixture::Index;
using eventdir_fixture::Tree;
using eventdir_fixture::walkThroughFailures;
using kep::test::Child;
using kep::test::read_file;
using kep::test::TempDir;
using kep::test::write_file;

struct YER {
    int year = 0, exp = 0, run = 0;
    bool operator==(const YER&) const = default;
};
std::ostream& operator<<(std::ostream& os, const YER& y) {
    return os << "{" << y.year << ", " << y.exp << ", " << y.run << "}";
}

class PublicEDTest : public eventdir_fixture::DataTreeTest {
protected:
    // The catalogue goes to .RunCatalog directly under the tree's REAL directory, which is the
    // path open names when it cannot find the catalogue.
    void writeCatalogue(const Catalogue& c) { Tree::put(tree_.real() + "/.RunCatalog", c.str()); }
    // An index in the run's mini directory (where readers look) whose tags
    // carry event numbers run * 10 + i.
    void writeRunIndex(int yy, int exp, int run, int tags = 2, int fileNo = 1) {
        // Index written where readers look. Two-digit years below 97 belong to the 2000s and the
        // rest to the 1900s, so 99 gives 1999 and 0 gives 2000. This matches how the catalogue's
        // years are read back.
        Index idx;
        idx.block(yy < 97 ? 2000 + yy : 1900 + yy, exp, run, fileNo);
        // Tag i of the run carries event run * 10 + i. For example, run 7 with three tags gives
        // events 71, 72 and 73, so the walks below can tell each tag's run from its event number.
        for (int i = 1; i <= tags; ++i) idx.record(run * 10 + i, 1000 + i, 1, 36 * i, -1);
        Tree::put(tree_.index(yy, exp, run, "mini"), idx.str());
    }
    // findYER treats the triple as both key and result. On success the triple it filled in is
    // returned. On any other code all three fields hold that code, so a failed search shows in
    // EXPECT_EQ as {code, code, code} rather than as a wrong run.
    static YER find(PublicED& ped, int year, int exp, int run, int* rc = nullptr) {
        YER y{year, exp, run};
        const int r = ped.findYER(y.year, y.exp, y.run);
        if (rc) *rc = r;
        return r == 0 ? y : YER{r, r, r};
    }
    // Opens a walk of tags (event type 2) with the selection, or without one
    // from run 1 (1999, experiment 5): open's result, or select's failure.
    static int openTagWalk(PublicED& ped, const char* selection) {
        // Tag events are set before select or open, so the walk returns index tags rather than
        // data events.
        ped.SetEventType(TagEvent);
        if (selection) {
            // A selection that does not compile is returned at once, and the stream is never
            // opened.
            if (int rc = ped.select(selection); rc != 0) return rc;
        } else {
            // Without a selection the stream needs a run of its own to position the catalogue on.
            ped.setYER(1999, 5, 1);
        }
        return ped.open();
    }
    // (run, event) of every tag a type-2 walk returns.
    static std::vector<std::pair<int, int>> walk(PublicED& ped) {
        std::vector<std::pair<int, int>> seen;
        EventHdr hdr;
        int rc;
        while ((rc = ped.getevt(hdr)) == 0) seen.emplace_back(hdr.run, hdr.event);
        EXPECT_EQ(rc, KEP_END_OF_DATA) << ped.getErrorMsg();
        return seen;
    }
};

// ---- the run catalogue --------------------------------------------------------

TEST_F(PublicEDTest, FindsRunsFromTheCurrentPositionOn) {
    // add takes run, two-digit year and experiment. The entries in run order are 5, 10, 20 (1999),
    // 30 and 40 (2000, 2001).
    writeCatalogue(Catalogue().add(5, 99, 1).add(10, 99, 5).add(20, 99, 5).add(30, 0, 6).add(40, 1, 6));
    writeRunIndex(99, 1, 5);
    PublicED ped;
    // The stream opens on run 5 of 1999, experiment 1, so later searches with year and experiment
    // 0 move forward by run number from that catalogue position.
    ped.setYER(1999, 1, 5);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    EXPECT_EQ(find(ped, 0, 0, 15), (YER{1999, 5, 20}));  // between two runs: the higher
    EXPECT_EQ(find(ped, 0, 0, 20), (YER{2000, 6, 30}));  // the position has moved past 20
    EXPECT_EQ(find(ped, 0, 0, 0), (YER{2001, 6, 40}));   // the entry at the position
    int rc = 0;
    // Run 41 lies past the last entry, 40, so the search ends the data. nextYER then ends it as
    // well.
    find(ped, 0, 0, 41, &rc);
    EXPECT_EQ(rc, KEP_END_OF_DATA);
    YER y;
    EXPECT_EQ(ped.nextYER(y.year, y.exp, y.run), KEP_END_OF_DATA);
}

// The search key combines year and experiment. Run 1 is 1997/1, runs 2 to 60 are 1998/3, runs 61
// to 100 are 1999/2 and run 101 is 1999/4.
TEST_F(PublicEDTest, FindsTheFirstRunOfAYearAndExperiment) {
    Catalogue cat;
    cat.add(1, 97, 1);
    for (int run = 2; run <= 60; ++run) cat.add(run, 98, 3);
    for (int run = 61; run <= 100; ++run) cat.add(run, 99, 2);
    cat.add(101, 99, 4);
    writeCatalogue(cat);
    writeRunIndex(97, 1, 1);
    PublicED ped;
    ped.setYER(1997, 1, 1);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    EXPECT_EQ(find(ped, 1998, 3, 0), (YER{1998, 3, 2}));  // the first of 59 equal keys
    EXPECT_EQ(find(ped, 1999, 1, 0), (YER{1999, 2, 61}));  // none: the first after it
    // The key 1999/3 falls between 1999/2 and 1999/4, so the search returns the first run of
    // 1999/4, run 101.
    EXPECT_EQ(find(ped, 1999, 3, 0), (YER{1999, 4, 101}));
    int rc = 0;
    find(ped, 2005, 0, 0, &rc);  // experiment 0 counts as 1
    EXPECT_EQ(rc, KEP_END_OF_DATA);
}

TEST_F(PublicEDTest, YearAndExperimentZeroCountAs1997AndOne) {
    // The catalogue year 96 belongs to 2096, so run 1 sorts after every 1997 entry even though it
    // comes first in the file.
    writeCatalogue(Catalogue().add(1, 96, 1).add(2, 97, 1).add(3, 97, 2));
    writeRunIndex(96, 1, 1);
    PublicED ped;
    ped.setYER(2096, 1, 1);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    // Run 1 is of 2096: the key 1997*1000+1 finds run 2.
    EXPECT_EQ(find(ped, 0, 1, 0), (YER{1997, 1, 2}));
    // Experiment 0 counts as 1, so the key is 1997/1. Run 2 matches it, but the first search
    // already left the position on run 2, and the search returns the next entry, run 3 of 1997/2.
    EXPECT_EQ(find(ped, 1997, 0, 0), (YER{1997, 2, 3}));
}

TEST_F(PublicEDTest, SearchCrossesCatalogueChunks) {
    Catalogue cat;
    // With 3000 entries the catalogue spans more than one chunk, so both searches and steps have
    // to cross the chunk boundary.
    for (int run = 1; run <= 3000; ++run) cat.add(run, 99, 1);
    writeCatalogue(cat);
    writeRunIndex(99, 1, 1);
    PublicED ped;
    ped.setYER(1999, 1, 1);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    EXPECT_EQ(find(ped, 0, 0, 1024), (YER{1999, 1, 1024}));  // last entry of the first chunk
    EXPECT_EQ(find(ped, 0, 0, 1025), (YER{1999, 1, 1025}));  // first of the second
    EXPECT_EQ(find(ped, 0, 0, 2500), (YER{1999, 1, 2500}));
    YER y;
    // After the search lands on 2500, each nextYER advances exactly one catalogue entry, up to
    // 3000. One call more ends the data.
    for (int run = 2501; run <= 3000; ++run) {
        ASSERT_EQ(ped.nextYER(y.year, y.exp, y.run), 0);
        ASSERT_EQ(y.run, run);
    }
    EXPECT_EQ(ped.nextYER(y.year, y.exp, y.run), KEP_END_OF_DATA);
}

TEST_F(PublicEDTest, CatalogueOperationsNeedAnOpenCatalogue) {
    PublicED ped;
    YER y;
    // With no catalogue opened, each catalogue call fails instead of ending the data.
    EXPECT_EQ(ped.findYER(y.year, y.exp, y.run), KEP_FAILURE);
    EXPECT_EQ(ped.nextYER(y.year, y.exp, y.run), KEP_FAILURE);
    int e, t, c, d, m;
    EXPECT_EQ(ped.getTag(e, t, c, d, m), KEP_FAILURE);
}

// ---- opening for reading --------------------------------------------------------

TEST_F(PublicEDTest, ReadOpenFailuresAreReported) {
    PublicED ped;
    ped.setYER(1999, 5, 10);
    ::unsetenv("QV_ROOT_PATH");
    EXPECT_EQ(ped.open(), KEP_INVALID_DATA);
    EXPECT_STREQ(ped.getErrorMsg(), "[ open: 'QV_ROOT_PATH' env. var. isn't set up. ]");
    for (const char* bad : {"", "rel/root"}) {
        ::setenv("QV_ROOT_PATH", bad, 1);
        EXPECT_EQ(ped.open(), KEP_INVALID_DATA) << bad;
        EXPECT_STREQ(ped.getErrorMsg(), "[ open: 'QV_ROOT_PATH' is not set up properly! ]");
    }
    ::setenv("QV_ROOT_PATH", tree_.root.c_str(), 1);
    // The root is valid but no catalogue was written yet. The error message quotes the system's
    // reason for the missing file.
    EXPECT_EQ(ped.open(), KEP_FAILURE);
    EXPECT_EQ(std::string(ped.getErrorMsg()),
              "[ open: Fail to open '" + tree_.real() + "/.RunCatalog' : No such file or directory ]");

    writeCatalogue(Catalogue());
    // An empty catalogue has no run to begin with, so open ends the data rather than failing.
    EXPECT_EQ(ped.open(), KEP_END_OF_DATA);  // empty catalogue

    writeCatalogue(Catalogue().add(10, 99, 5));
    // A second stream with neither setYER nor select cannot choose a first run, even though the
    // catalogue holds run 10.
    PublicED unset;  // neither a run of its own nor a selection
    EXPECT_EQ(unset.open(), KEP_FAILURE);
    EXPECT_STREQ(unset.getErrorMsg(),
                 "[ open: no run to begin the walk with: set the year, experiment and run, or a selection ]");
    EXPECT_FALSE(unset.is_open());

    // The only run's index is missing: the walk opens, its first read reports
    // the run and its file, and the next one ends the walk.
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    // Opening an open stream again returns 0 and does not consume the report of the missing index.
    EXPECT_EQ(ped.open(), 0);  // open already, the report still to come
    EventHdr hdr;
    EXPECT_EQ(ped.getevt(hdr), KEP_FAILURE);
    EXPECT_EQ(std::string(ped.getErrorMsg()),
              "getTag: the index of run 10 ('" + tree_.index(99, 5, 10, "mini") +
                  "') cannot be opened -- the walk goes on with the next run. "
                  "[ filestream::open: No such file or directory ]");
    // The missing index is reported once. Run 10 is the only catalogue run, so the next read ends
    // the walk.
    EXPECT_EQ(ped.getevt(hdr), KEP_END_OF_DATA);
    EXPECT_GE(ped.close(), 0);
    // With the index written, a new open reads both tags of run 10, events 101 and 102.
    writeRunIndex(99, 5, 10);
    ped.SetEventType(TagEvent);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    const std::vector<std::pair<int, int>> expected = {{10, 101}, {10, 102}};
    EXPECT_EQ(walk(ped), expected);
}

TEST_F(PublicEDTest, RootTooLongForItsPathsIsRefused) {
    // Too long for the REAL directory, for the catalogue below it, and for
    // the run directories of write mode.
    const std::pair<int, int> cases[] = {{255, ReadMode}, {240, ReadMode}, {230, WriteMode}};
    for (const auto& [length, mode] : cases) {
        std::string longRoot(static_cast<std::size_t>(length), 'r');
        // The root begins with a slash so it passes the absolute-path check and is refused only
        // for its length, not as a relative root.
        longRoot[0] = '/';
        ::setenv("QV_ROOT_PATH", longRoot.c_str(), 1);
        PublicED ped;
        ped.setMode(mode);
        ped.setYER(1999, 5, 1234);
        EXPECT_EQ(ped.open(), KEP_INVALID_DATA) << length;
        EXPECT_STREQ(ped.getErrorMsg(), "[ open: 'QV_ROOT_PATH' is too long for the data tree paths ]");
        EXPECT_FALSE(ped.is_open());
    }
}

TEST_F(PublicEDTest, SelectionWithoutCatalogueRunsOpensNothing) {
    writeCatalogue(Catalogue().add(10, 99, 5).add(20, 99, 5));
    writeRunIndex(99, 5, 10);
    writeRunIndex(99, 5, 20);
    // The first selection falls between the two runs, the second lies beyond the last and the
    // third names a run the catalogue lacks. Each one admits no catalogue run.
    for (const char* text : {"Run BETWEEN 11 AND 19", "Run > 20", "Run = 5"}) {
        PublicED ped;
        ASSERT_EQ(ped.select(text), 0) << text;
        // When no catalogue run is admitted, open ends the data and leaves the stream closed.
        EXPECT_EQ(ped.open(), KEP_END_OF_DATA) << text;
        EXPECT_FALSE(ped.is_open());
    }
}

// Run 0 is no catalogue run (it is a stream's unset run): a selection that
// names it among other runs starts with the first of those the catalogue
// holds, directly and through a handle, whatever run the stream was given;
// one that names run 0 alone finds nothing.
TEST_F(PublicEDTest, SelectionFromRunZeroStartsWithItsFirstCatalogueRun) {
    // Each run has one tag, so event run * 10 + 1 identifies it: 11, 21, 31, 51 and 71.
    writeCatalogue(Catalogue().add(1, 99, 5).add(2, 99, 5).add(3, 99, 5).add(5, 99, 5).add(7, 99, 5));
    for (int run : {1, 2, 3, 5, 7}) writeRunIndex(99, 5, run, 1);
    const struct {
        const char* text;
        std::vector<std::pair<int, int>> walk;
    } cases[] = {
        {"Run BETWEEN 0 AND 3", {{1, 11}, {2, 21}, {3, 31}}},
        {"Run BETWEEN 1 AND 3", {{1, 11}, {2, 21}, {3, 31}}},
        {"Run = 0 OR Run = 5", {{5, 51}}},
        {"Run IN (0, 2, 7)", {{2, 21}, {7, 71}}},
        {"Run IN (0, 4, 6)", {}},
        {"Run BETWEEN 0 AND 4 AND Event > 11", {{2, 21}, {3, 31}}},
        {"Run = 0", {}},
    };
    for (const auto& c : cases) {
        // Each case runs once without a run of its own and once with run 2 given. The walk must be
        // the same either way, so the selection alone decides the first run.
        for (const bool ownRun : {false, true}) {
            PublicED ped;
            ped.SetEventType(TagEvent);
            if (ownRun) ped.setYER(1999, 5, 2);
            ASSERT_EQ(ped.select(c.text), 0) << c.text;
            const int opened = ped.open();
            // A selection that admits none of the catalogue runs ends the data at open, so there
            // is nothing to walk.
            if (c.walk.empty()) {
                EXPECT_EQ(opened, KEP_END_OF_DATA) << c.text;
                continue;
            }
            ASSERT_EQ(opened, 0) << c.text << ": " << ped.getErrorMsg();
            EXPECT_EQ(walk(ped), c.walk) << c.text << (ownRun ? ", run 2 given" : "");
        }
        // The same selection goes through the C handle interface, which gets no run of its own and
        // so depends on the selection for its start.
        const int h = gp_setstream(GP_PUBLICED);
        ASSERT_GE(h, 0);
        ASSERT_EQ(gp_setevtype(h, TagEvent), 0);
        ASSERT_EQ(gp_select(h, c.text), 0);
        const int opened = gp_open(h);
        std::vector<std::pair<int, int>> seen;
        if (c.walk.empty()) {
            EXPECT_EQ(opened, KEP_END_OF_DATA) << c.text;
        } else {
            EXPECT_EQ(opened, 0) << c.text << ": " << gp_errmsg(h);
            EventHdr hdr{};
            while (opened == 0 && gp_getevt(h, &hdr) == 0) seen.emplace_back(hdr.run, hdr.event);
        }
        EXPECT_EQ(seen, c.walk) << "handle, " << c.text;
        // Close and delete the handle so each case starts from a fresh stream.
        gp_close(h);
        gp_delstream(h);
    }
}

TEST_F(PublicEDTest, CatalogueEntryWithoutExperimentCannotBePositionedOn) {
    // The catalogue entry's experiment is 0, which open cannot position on even though the
    // selection names the run.
    writeCatalogue(Catalogue().add(10, 99, 0));
    PublicED ped;
    ASSERT_EQ(ped.select("Run = 10"), 0);
    EXPECT_EQ(ped.open(), KEP_FAILURE);
    EXPECT_STREQ(ped.getErrorMsg(), "[ open: Cannot position in Run Catalogue. ]");
}

TEST_F(PublicEDTest, UnsupportedModeAndEventTypeAreRefused) {
    PublicED ped;
    // Mode 3 is neither read nor write mode. open refuses it and names the mode in the message.
    ped.setMode(3);
    EXPECT_EQ(ped.open(), KEP_FAILURE);
    EXPECT_STREQ(ped.getErrorMsg(), "[ open: open mode 3 is not supported ]");
    // The event type is checked in getevt itself, so it is refused even on a stream that was never
    // opened.
    ped.SetEventType(5);
    EventHdr hdr;
    EXPECT_EQ(ped.getevt(hdr), KEP_INVALID_DATA);
    EXPECT_STREQ(ped.getErrorMsg(), "PED::getevt: unknown event type 5");
}

// ---- walking the runs ---------------------------------------------------------

TEST_F(PublicEDTest, WalkWithoutSelectionGoesOnFromTheOpenedRunOnce) {
    writeCatalogue(Catalogue().add(1, 99, 5).add(2, 99, 5).add(3, 99, 5).add(4, 99, 5));
    for (int run = 1; run <= 4; ++run) writeRunIndex(99, 5, run);
    PublicED ped;
    ped.SetEventType(TagEvent);
    // The walk starts at run 2 and goes on in catalogue order to the end. Run 1, which lies before
    // it, is never read.
    ped.setYER(1999, 5, 2);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    const std::vector<std::pair<int, int>> expected = {{2, 21}, {2, 22}, {3, 31}, {3, 32}, {4, 41}, {4, 42}};
    EXPECT_EQ(walk(ped), expected);
}

TEST_F(PublicEDTest, WalkFromARunMissingInTheCatalogueGoesOnWithTheNextOne) {
    // The catalogue lacks run 2, but its index exists. The walk reads run 2 from its own index,
    // then continues with catalogue run 4. Run 1 lies before the start.
    writeCatalogue(Catalogue().add(1, 99, 5).add(4, 99, 5));
    writeRunIndex(99, 5, 1);
    writeRunIndex(99, 5, 2);
    writeRunIndex(99, 5, 4);
    PublicED ped;
    ped.SetEventType(TagEvent);
    ped.setYER(1999, 5, 2);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    const std::vector<std::pair<int, int>> expected = {{2, 21}, {2, 22}, {4, 41}, {4, 42}};
    EXPECT_EQ(walk(ped), expected);
}

TEST_F(PublicEDTest, SelectedRunRangeIsFoundAcrossChunks) {
    Catalogue cat;
    for (int run = 1; run <= 3000; ++run) cat.add(run, 99, 1);
    writeCatalogue(cat);
    // Only the 101 runs in the range have an index, one tag each. Any run outside the range that
    // the walk opened would be reported as a missing index.
    for (int run = 2500; run <= 2600; ++run) writeRunIndex(99, 1, run, 1);
    PublicED ped;
    ped.SetEventType(TagEvent);
    ASSERT_EQ(ped.select("Run BETWEEN 2500 AND 2600"), 0);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    const auto seen = walk(ped);
    ASSERT_EQ(seen.size(), 101u);
    // The n-th tag seen must be the single tag of run 2500 + n, in order with none skipped. For
    // example, index 100 is run 2600, event 26001.
    for (int i = 0; i <= 100; ++i) EXPECT_EQ(seen[i], std::make_pair(2500 + i, (2500 + i) * 10 + 1));
}

TEST_F(PublicEDTest, SelectionChoosesRunsAndEvents) {
    // Runs 3, 7 and 8 belong to 1999/5. Runs 12 and 5000 belong to 2000/6, so their indexes are
    // written with year 0.
    writeCatalogue(Catalogue().add(3, 99, 5).add(7, 99, 5).add(8, 99, 5).add(12, 0, 6).add(5000, 0, 6));
    for (int run : {3, 7, 8}) writeRunIndex(99, 5, run, 3);
    for (int run : {12, 5000}) writeRunIndex(0, 6, run, 3);
    const struct {
        const char* text;
        std::vector<std::pair<int, int>> expected;
    } cases[] = {
        {"Run IN (7, 12)", {{7, 71}, {7, 72}, {7, 73}, {12, 121}, {12, 122}, {12, 123}}},
        {"Run >= 8 AND Event != 122", {{8, 81}, {8, 82}, {8, 83}, {12, 121}, {12, 123}, {5000, 50001}, {5000, 50002}, {5000, 50003}}},
        {"Event = 32 OR Event = 50003", {{3, 32}, {5000, 50003}}},
        {"", {{3, 31}, {3, 32}, {3, 33}, {7, 71}, {7, 72}, {7, 73}, {8, 81}, {8, 82}, {8, 83},
              {12, 121}, {12, 122}, {12, 123}, {5000, 50001}, {5000, 50002}, {5000, 50003}}},
    };
    for (const auto& c : cases) {
        PublicED ped;
        ped.SetEventType(TagEvent);
        ASSERT_EQ(ped.select(c.text), 0) << c.text << ped.getErrorMsg();
        ASSERT_EQ(ped.open(), 0) << c.text << ped.getErrorMsg();
        EXPECT_EQ(walk(ped), c.expected) << c.text;
        // getKepInfo is called on the ended walk. Its result is not checked.
        KepInfo info{};
        ped.getKepInfo(&info);
    }
}

TEST_F(PublicEDTest, FarApartRunsAreWalkedInOrder) {
    // Runs 1 and 60000000 are far apart. The walk goes from one to the other and does not visit
    // run numbers in between that are not in the catalogue.
    writeCatalogue(Catalogue().add(1, 99, 5).add(60000000, 99, 5));
    writeRunIndex(99, 5, 1, 1);
    writeRunIndex(99, 5, 60000000, 1);
    PublicED ped;
    ped.SetEventType(TagEvent);
    ASSERT_EQ(ped.select("Run >= 1"), 0);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    const std::vector<std::pair<int, int>> expected = {{1, 11}, {60000000, 600000001}};
    EXPECT_EQ(walk(ped), expected);
}

// A run whose index is missing, cannot be opened, cannot be read, is cut
// inside a tag or is corrupt is reported once with the code the index gave and
// a message naming the run and the file; the walk goes on with the next run
// the walk admits, to the usual end, directly and through a handle. The first
// run is no exception: open succeeds and the first read reports it. Run 1, 2
// or 3 of runs 1 to 3 is damaged, or all three the same way, or runs 1 and 2
// in two different ways: each report carries its own run's causes only, the
// index file's part included, never those of the run before it.
TEST_F(PublicEDTest, DamagedIndexIsReportedOnceAndTheWalkGoesOn) {
    const struct {
        const char* name;
        // damage receives the run's index path after a good index was written there. It turns the
        // index into this kind of fault.
        std::function<void(const std::string& path, int run)> damage;
        int code;
        bool tagBefore;    // one good tag comes before the damage
        const char* says;  // part of the message
        bool unreadable;   // every read of the index fails
        // How the index file's own part of the message begins, or null when
        // the message has none.
        const char* fileNote;
    } kinds[] = {
        {"missing", [](const std::string& p, int) { fs::remove(p); }, KEP_FAILURE, false, "cannot be opened", false,
         " [ filestream::open: No such file or directory ]"},
        {"a directory",
         [](const std::string& p, int) {
             // The index is replaced by a directory of the same name, so opening it fails while
             // the path still exists.
             fs::remove(p);
             fs::create_directory(p);
         },
         KEP_FAILURE, false, "cannot be opened", false, " [ filestream::open: fail to open '"},
        {"unreadable", [](const std::string&, int) {}, KEP_FAILURE, false,
         "cannot be read -- the walk goes on with the next run. [ filestream::get: read failed. errno=5", true,
         " [ filestream::get: read failed. errno=5"},
        {"cut inside a tag",
         [](const std::string& p, int run) {
             // This builds a complete block with the run's first tag, followed by the second tag
             // cut to its first 12 bytes, so the reader runs out of data in the middle of a tag.
             const std::string whole = Index().block(1999, 5, run, 1).record(run * 10 + 1, 1, 1, 36, -1).str();
             Tree::put(p, whole + Index().record(run * 10 + 2, 1, 1, 72, -1).str().substr(0, 12));
         },
         KEP_UNEXPECTED_EOF, true, "getTag: Unexpected end of data inside a tag of run ", false,
         " [ filestream::get: no more data ]"},
        {"unknown item",
         [](const std::string& p, int run) {
             // After the year and experiment comes an item word the reader reports as an unknown
             // mask, so the index is rejected before any tag.
             Tree::put(p, Index().start().year(1999).exp(5).word(0x80000005u).record(run * 10 + 1, 1, 1, 36, -1).str());
         },
         KEP_INVALID_DATA, false, "getTag:Unknown Mask in Event Dir -- file corrupted (run ", false, nullptr},
        {"name too long",
         [](const std::string& p, int) { Tree::put(p, Index().start().year(1999).word(0xC0000000u | 260u).str()); },
         KEP_INVALID_DATA, false, "getTag: Dataname length exceeds MAXLEN. (run ", false, nullptr},
        {"corrupt after a tag",
         [](const std::string& p, int run) {
             // A good block and first tag are followed by a second block start carrying the
             // unknown word, so the first tag is read before the corruption is reported.
             Tree::put(p, Index()
                              .block(1999, 5, run, 1)
                              .record(run * 10 + 1, 1, 1, 36, -1)
                              .start()
                              .word(0x80000005u)
                              .record(run * 10 + 2, 1, 1, 72, -1)
                              .str());
         },
         KEP_INVALID_DATA, true, "file corrupted (run ", false, nullptr},
    };
    // There are seven kinds of damage, and the layouts below combine them.
    constexpr std::size_t kKinds = std::size(kinds);
    // The kind of damage of each damaged run.
    std::vector<std::vector<std::pair<int, std::size_t>>> layouts;
    // For each kind there are four layouts: only run 1 damaged, only run 2, only run 3, or all
    // three damaged the same way.
    for (std::size_t k = 0; k < kKinds; ++k) {
        layouts.push_back({{1, k}});
        layouts.push_back({{2, k}});
        layouts.push_back({{3, k}});
        layouts.push_back({{1, k}, {2, k}, {3, k}});
    }
    // Every ordered pair of two different kinds on runs 1 and 2 is added. That is 7 * 6 = 42
    // layouts, on top of the 28 above, 70 in all.
    for (std::size_t first = 0; first < kKinds; ++first) {
        for (std::size_t second = 0; second < kKinds; ++second) {
            if (first != second) layouts.push_back({{1, first}, {2, second}});
        }
    }
    for (const auto& layout : layouts) {
        // The catalogue is rewritten for every layout, and every index is rebuilt, so no damage
        // from an earlier layout carries over.
        writeCatalogue(Catalogue().add(1, 99, 5).add(2, 99, 5).add(3, 99, 5));
        // This collects the index paths whose reads must fail. The faults take effect only once
        // ScopedFaults installs them, after all files are written.
        eventdir_fixture::BadBytes unreadable;
        std::vector<std::pair<int, int>> expected;
        struct Report {
            int run;
            std::string index;
            std::size_t kind;
        };
        std::vector<Report> reports;
        std::string where;
        for (int run : {1, 2, 3}) {
            const std::string path = tree_.index(99, 5, run, "mini");
            // The directory kind leaves a directory at the index path, and writeRunIndex could not
            // write a file over it.
            fs::remove_all(path);  // a directory left by the case before
            writeRunIndex(99, 5, run);
            const auto damaged =
                std::find_if(layout.begin(), layout.end(), [&](const auto& d) { return d.first == run; });
            // An undamaged run contributes both of its tags, run * 10 + 1 and run * 10 + 2.
            if (damaged == layout.end()) {
                expected.emplace_back(run, run * 10 + 1);
                expected.emplace_back(run, run * 10 + 2);
                continue;
            }
            const auto& kind = kinds[damaged->second];
            kind.damage(path, run);
            if (kind.unreadable) unreadable.add(path, 0);
            // Kinds that fail after one good tag yield that tag first. Then one {code, 0} entry
            // stands for the single failing call.
            if (kind.tagBefore) expected.emplace_back(run, run * 10 + 1);
            expected.emplace_back(kind.code, 0);
            reports.push_back({run, path, damaged->second});
            where += "run " + std::to_string(run) + " " + kind.name + ", ";
        }
        // The faults stay installed through the direct walks and the handle walks of this layout,
        // and are removed when the iteration ends.
        kep::filecalls::ScopedFaults faults(unreadable);
        // The null entry starts from run 1 with no selection. The other two entries start from a
        // selection: an empty one and an explicit range.
        for (const char* selection : {static_cast<const char*>(nullptr), "", "Run BETWEEN 1 AND 3"}) {
            SCOPED_TRACE(where + (selection ? std::string("'") + selection + "'" : std::string("from run 1")));
            // One message per damaged run, in walk order. Each must contain its kind's phrase, its
            // run, its own quoted index path and the go-on phrase. It must contain no other run's
            // index path.
            auto checkMessages = [&](const std::vector<std::string>& messages) {
                ASSERT_EQ(messages.size(), reports.size());
                for (std::size_t i = 0; i < reports.size(); ++i) {
                    const std::string& m = messages[i];
                    const auto& kind = kinds[reports[i].kind];
                    const std::string names = "run " + std::to_string(reports[i].run);
                    EXPECT_NE(m.find(kind.says), std::string::npos) << m;
                    EXPECT_NE(m.find(names), std::string::npos) << m;
                    EXPECT_NE(m.find("'" + reports[i].index + "'"), std::string::npos) << m;
                    EXPECT_NE(m.find("the walk goes on with the next run."), std::string::npos) << m;
                    // The index file's part, when there is one, is its own.
                    const std::size_t note = m.find(" [ filestream::");
                    if (kind.fileNote == nullptr) {
                        EXPECT_EQ(note, std::string::npos) << m;
                    } else {
                        EXPECT_EQ(m.rfind(kind.fileNote), note) << m;
                    }
                    for (int other : {1, 2, 3}) {
                        if (other == reports[i].run) continue;
                        EXPECT_EQ(m.find(tree_.index(99, 5, other, "mini")), std::string::npos) << m;
                    }
                }
            };
            PublicED ped;
            ASSERT_EQ(openTagWalk(ped, selection), 0) << ped.getErrorMsg();
            std::vector<std::string> messages;
            EXPECT_EQ(walkThroughFailures(ped, &messages), expected);
            checkMessages(messages);
            EventHdr hdr;
            // After the walk has ended, a further read fails instead of ending the data again.
            EXPECT_EQ(ped.getevt(hdr), KEP_FAILURE);  // the walk is over

            const int h = gp_setstream(GP_PUBLICED);
            ASSERT_GE(h, 0);
            ASSERT_EQ(gp_setevtype(h, TagEvent), 0);
            // A handle has no run of its own to start from: a selection gives it.
            ASSERT_EQ(gp_select(h, selection ? selection : "Run >= 1"), 0);
            ASSERT_EQ(gp_open(h), 0) << gp_errmsg(h);
            std::vector<std::pair<int, int>> seen;
            messages.clear();
            int rc;
            // The loop stops after 20 entries, so a walk that never reaches end of data fails the
            // comparison instead of hanging.
            while ((rc = gp_getevt(h, &hdr)) != KEP_END_OF_DATA && seen.size() < 20) {
                if (rc < 0) {
                    seen.emplace_back(rc, 0);
                    messages.emplace_back(gp_errmsg(h));
                } else {
                    seen.emplace_back(hdr.run, hdr.event);
                }
            }
            EXPECT_EQ(seen, expected) << "handle";
            checkMessages(messages);
            gp_close(h);
            gp_delstream(h);
        }
    }
}

// A run whose index ends inside a tag (cut while its logger writes, or copied
// then) is reported once, naming the run, and the walk goes on with the next
// run: one damaged index hides none of the runs after it.
TEST_F(PublicEDTest, IndexEndingInsideATagIsReportedAndTheWalkGoesOn) {
    writeCatalogue(Catalogue().add(1, 99, 5).add(2, 99, 5).add(3, 99, 5));
    writeRunIndex(99, 5, 1);
    writeRunIndex(99, 5, 3);
    // Run 2's index holds a block and two tags, events 21 and 22. Each case writes it shortened by
    // cut bytes from its end.
    const std::string run2 = Index().block(1999, 5, 2, 1).record(21, 1, 1, 0, -1).record(22, 2, 1, 36, -1).str();
    constexpr std::pair<int, int> torn{KEP_UNEXPECTED_EOF, 0};
    const struct {
        std::size_t cut;
        std::vector<std::pair<int, int>> walk;  // tags, and {code, 0} where a call fails
    } cases[] = {
        {0, {{1, 11}, {1, 12}, {2, 21}, {2, 22}, {3, 31}, {3, 32}}},
        {1, {{1, 11}, {1, 12}, {2, 21}, torn, {3, 31}, {3, 32}}},
        {8, {{1, 11}, {1, 12}, {2, 21}, torn, {3, 31}, {3, 32}}},
        {19, {{1, 11}, {1, 12}, {2, 21}, torn, {3, 31}, {3, 32}}},
        {20, {{1, 11}, {1, 12}, {2, 21}, {3, 31}, {3, 32}}},
        {22, {{1, 11}, {1, 12}, torn, {3, 31}, {3, 32}}},
        {run2.size() - 4, {{1, 11}, {1, 12}, torn, {3, 31}, {3, 32}}},  // a lone block start
    };
    for (const auto& c : cases) {
        // The shortened index replaces run 2's index for both starts: from run 1 without a
        // selection, and from "Run >= 1".
        Tree::put(tree_.index(99, 5, 2, "mini"), run2.substr(0, run2.size() - c.cut));
        for (const char* selection : {static_cast<const char*>(nullptr), "Run >= 1"}) {
            PublicED ped;
            ASSERT_EQ(openTagWalk(ped, selection), 0) << ped.getErrorMsg();
            std::vector<std::string> messages;
            EXPECT_EQ(walkThroughFailures(ped, &messages), c.walk) << "cut " << c.cut;
            for (const std::string& m : messages) {
                // rfind with position 0 checks that each message starts with this text. The torn
                // run is named along with its index path.
                EXPECT_EQ(m.rfind("getTag: Unexpected end of data inside a tag of run 2 ('" + tree_.index(99, 5, 2, "mini") +
                                      "') -- a writer may still complete it; the walk goes on with the next run.",
                                  0),
                          0u)
                    << m;
            }
        }
    }
}

// The logged case: runs 101 to 103 of three tags each, run 102's index cut 8
// bytes short; DST events read through the directory and through a handle.
TEST_F(PublicEDTest, TornRunDoesNotHideTheRunsAfterIt) {
    writeCatalogue(Catalogue().add(101, 99, 5).add(102, 99, 5).add(103, 99, 5));
    // Each of the three runs gets a DST file with three events. The index records point at the
    // offsets that dst.add returns, and table values are run * 10 + i.
    for (int run = 101; run <= 103; ++run) {
        EventFile dst;
        Index idx;
        idx.block(1999, 5, run, 1);
        for (int i = 1; i <= 3; ++i) idx.record(i, 1000 + i, 1, dst.add(run, i, 5, 1000 + i, 1, 0, run * 10 + i), -1);
        std::string bytes = idx.str();
        // Cutting 8 bytes from run 102's index leaves tags 1 and 2 readable and ends it inside tag
        // 3.
        if (run == 102) bytes.resize(bytes.size() - 8);
        Tree::put(tree_.index(99, 5, run, "mini"), bytes);
        Tree::put(tree_.dataFile(99, 5, run, 1, false), dst.str());
    }
    const std::vector<std::pair<int, int>> expected = {
        {101, 1}, {101, 2}, {101, 3}, {102, 1}, {102, 2}, {KEP_UNEXPECTED_EOF, 0}, {103, 1}, {103, 2}, {103, 3}};
    for (const char* selection : {"", "Run BETWEEN 101 AND 103"}) {
        PublicED ped;
        ASSERT_EQ(ped.select(selection), 0);
        ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
        std::vector<std::string> messages;
        EXPECT_EQ(walkThroughFailures(ped, &messages), expected) << selection;
        // Only run 102 is reported. Runs 101 and 103 are read in full.
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].find("of run 102"), std::string::npos) << messages[0];

        const int h = gp_setstream(GP_PUBLICED);
        ASSERT_GE(h, 0);
        ASSERT_EQ(gp_select(h, selection), 0);
        ASSERT_EQ(gp_open(h), 0) << gp_errmsg(h);
        std::vector<std::pair<int, int>> seen;
        EventHdr hdr{};
        int rc;
        while ((rc = gp_getevt(h, &hdr)) != KEP_END_OF_DATA && seen.size() < 20) {
            if (rc < 0) {
                seen.emplace_back(rc, 0);
                EXPECT_NE(std::string(gp_errmsg(h)).find("of run 102"), std::string::npos) << gp_errmsg(h);
            } else {
                seen.emplace_back(hdr.run, hdr.event);
            }
        }
        EXPECT_EQ(seen, expected) << "handle, " << selection;
        // Once the handle has ended the data, a further read fails.
        EXPECT_EQ(gp_getevt(h, &hdr), KEP_FAILURE);  // the walk is over
        gp_close(h);
        gp_delstream(h);
    }
}

TEST_F(PublicEDTest, CloseAndOpenAgain) {
    writeCatalogue(Catalogue().add(1, 99, 5).add(2, 99, 5));
    writeRunIndex(99, 5, 1);
    writeRunIndex(99, 5, 2);
    PublicED ped;
    ped.SetEventType(TagEvent);
    ped.setYER(1999, 5, 1);
    ASSERT_EQ(ped.open(), 0);
    EventHdr hdr;
    // One tag is read before closing, so the reopen below has to start over rather than continue
    // from that point.
    ASSERT_EQ(ped.getevt(hdr), 0);
    EXPECT_GE(ped.close(), 0);
    EXPECT_FALSE(ped.is_open());
    // A closed stream refuses reads.
    EXPECT_EQ(ped.getevt(hdr), KEP_FAILURE);
    // The run is set again before reopening. The walk then starts over at run 1 and visits both
    // runs in full.
    ped.setYER(1999, 5, 1);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    const std::vector<std::pair<int, int>> expected = {{1, 11}, {1, 12}, {2, 21}, {2, 22}};
    EXPECT_EQ(walk(ped), expected);
}

// ---- events across runs --------------------------------------------------------

class PublicEDEvents : public PublicEDTest {
protected:
    // Run 10: events in DST file 1 only. Run 11: DST file 2 and mini file 2.
    void SetUp() override {
        // Run 10's index block is for file 1 and its records have no mini offset (-1). Run 11's
        // block is for file 2, and each of its records points into both its DST and its mini file.
        PublicEDTest::SetUp();
        writeCatalogue(Catalogue().add(10, 99, 5).add(11, 99, 5));
        EventFile dst10, dst11, mini11;
        Index idx10, idx11;
        idx10.block(1999, 5, 10, 1);
        idx11.block(1999, 5, 11, 2);
        for (int e = 1; e <= 2; ++e) {
            // Table values are 1000 + e for run 10's DST events, 1100 + e for run 11's DST events
            // and 2100 + e for run 11's mini events. The value shows which file an event came
            // from.
            idx10.record(e, 100 + e, 1, dst10.add(10, e, 5, 100 + e, 1, 0, 1000 + e), -1);
            const int d = dst11.add(11, e, 5, 200 + e, 1, 0, 1100 + e);
            idx11.record(e, 200 + e, 1, d, mini11.add(11, e, 5, 200 + e, 1, 1, 2100 + e));
        }
        Tree::put(tree_.dataFile(99, 5, 10, 1, false), dst10.str());
        Tree::put(tree_.dataFile(99, 5, 11, 2, false), dst11.str());
        Tree::put(tree_.dataFile(99, 5, 11, 2, true), mini11.str());
        Tree::put(tree_.index(99, 5, 10, "mini"), idx10.str());
        Tree::put(tree_.index(99, 5, 11, "mini"), idx11.str());
    }
    // The first table of the current event is announced with gettabinfo, then read with gettab.
    // Its first value is returned, or -1 if either call fails.
    static int tableValue(PublicED& ped) {
        char name[256], format[1024];
        int ncols = 0, nrows = 0, data[2] = {};
        if (ped.gettabinfo(name, ncols, nrows) < 0) return -1;
        if (ped.gettab(name, 2, nrows, format, data) < 0) return -1;
        return data[0];
    }
    // (run, table value) of every event of the walk, {code, 0} for each failure.
    static std::vector<std::pair<int, int>> runsAndValues(PublicED& ped) {
        std::vector<std::pair<int, int>> seen;
        EventHdr hdr;
        int rc;
        // Each success is recorded with the run and its table value, each failure as {code, 0}.
        // The loop stops after 20 entries so an endless walk cannot hang.
        while ((rc = ped.getevt(hdr)) != KEP_END_OF_DATA && seen.size() < 20) {
            seen.emplace_back(rc < 0 ? rc : hdr.run, rc < 0 ? 0 : tableValue(ped));
        }
        return seen;
    }
};

TEST_F(PublicEDEvents, DstEventsOfEveryRun) {
    PublicED ped;
    // An empty selection walks every catalogue run. The default event type reads DST events.
    ASSERT_EQ(ped.select(""), 0);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    EventHdr hdr;
    const std::pair<int, int> expected[] = {{10, 1001}, {10, 1002}, {11, 1101}, {11, 1102}};
    for (const auto& [run, value] : expected) {
        // For data events a successful getevt returns a positive value, not 0 as for tags.
        ASSERT_GT(ped.getevt(hdr), 0) << ped.getErrorMsg();
        EXPECT_EQ(hdr.run, run);
        EXPECT_EQ(tableValue(ped), value);
    }
    EXPECT_EQ(ped.getevt(hdr), KEP_END_OF_DATA);
}

TEST_F(PublicEDEvents, MiniEventsPassOverRunsWithoutMiniCopies) {
    PublicED ped;
    // Run 10's records have no mini offset, so a mini walk passes over that run without a report
    // and starts with run 11.
    ped.SetEventType(MiniEvent);
    ASSERT_EQ(ped.select(""), 0);
    ASSERT_EQ(ped.open(), 0);
    EventHdr hdr;
    ASSERT_GT(ped.getevt(hdr), 0) << ped.getErrorMsg();
    EXPECT_EQ(hdr.run, 11);
    // Type 1 is the value given to run 11's mini events when they were written.
    EXPECT_EQ(hdr.type, 1);
    EXPECT_EQ(tableValue(ped), 2101);
    ASSERT_GT(ped.getevt(hdr), 0);
    EXPECT_EQ(tableValue(ped), 2102);
    EXPECT_EQ(ped.getevt(hdr), KEP_END_OF_DATA);
}

TEST_F(PublicEDEvents, DataNameInTheIndexIsNotUsed) {
    // A name item in run 10's index: the file of the data tree is read all the same.
    EventFile dst10;
    const int offset = dst10.add(10, 1, 5, 101, 1, 0, 1001);
    // The index holds a name item pointing elsewhere. The event still comes from the DST file the
    // data tree places at run 10, file 1.
    Tree::put(tree_.index(99, 5, 10, "mini"),
              Index().start().year(1999).exp(5).run(10).name("/nowhere.dst").fileNo(1).record(1, 101, 1, offset, -1).str());
    PublicED ped;
    ped.setYER(1999, 5, 10);
    ASSERT_EQ(ped.open(), 0);
    EventHdr hdr;
    ASSERT_GT(ped.getevt(hdr), 0) << ped.getErrorMsg();
    EXPECT_EQ(tableValue(ped), 1001);
}

TEST_F(PublicEDEvents, MissingDataFileIsReported) {
    // The index still lists run 10's events. Only their data file is gone, so getevt reports that
    // it does not exist and quotes the stat failure.
    fs::remove(tree_.dataFile(99, 5, 10, 1, false));
    PublicED ped;
    ped.setYER(1999, 5, 10);
    ASSERT_EQ(ped.open(), 0);
    EventHdr hdr;
    EXPECT_EQ(ped.getevt(hdr), KEP_NOT_EXIST);
    EXPECT_EQ(std::string(ped.getErrorMsg()), "PED::getevt: stat of '" + tree_.dataFile(99, 5, 10, 1, false) +
                                                  "' failed. errno 2: No such file or directory");
}

// After run 10's index is reported, failures in run 11's data file are
// reported with the data stream's own reasons: no report quotes the one
// before it, whatever call on the data file fails.
TEST_F(PublicEDEvents, DataFileFailuresAreReportedWithTheirOwnReasons) {
    // Run 10's index is missing, so the first read reports run 10. Every case then fails on run
    // 11's DST file.
    fs::remove(tree_.index(99, 5, 10, "mini"));
    const std::string dst11 = tree_.dataFile(99, 5, 11, 2, false);
    const struct {
        const char* name;
        std::function<int(PublicED&)> fail;  // the failing call's code
        const char* says;                     // the message, from its start
    } cases[] = {
        {"event of length 0",
         [&](PublicED& ped) {
             std::string bytes = read_file(dst11);
             // The first event's length word is zeroed, so getevt rejects the event and names its
             // offset and file.
             bytes.replace(0, 4, 4, '\0');  // the first event's length word
             write_file(dst11, bytes);
             EventHdr hdr;
             return ped.getevt(hdr);
         },
         "PED::getevt: the event at offset 0 of '"},
        {"table asked for by another name",
         [](PublicED& ped) {
             EventHdr hdr;
             // A getevt failure returns 0, which the EXPECT_LT below catches as the wrong call
             // failing.
             if (ped.getevt(hdr) < 0) return 0;
             char name[256], format[1024];
             int ncols = 0, nrows = 0, data[2] = {};
             if (ped.gettabinfo(name, ncols, nrows) < 0) return 0;
             // The event's table was announced under its own name. Asking for "T2" does not match
             // it.
             return ped.gettab("T2", 2, nrows, format, data);
         },
         "gettab: input 'name' != 'table name'"},
        {"table read before its announcement",
         [](PublicED& ped) {
             EventHdr hdr;
             if (ped.getevt(hdr) < 0) return 0;
             char format[1024];
             int data[2] = {};
             // gettab is called without a preceding gettabinfo.
             return ped.gettab("T1", 2, 1, format, data);
         },
         "gettab: it's likely 'gettabinfo' call is missing"},
    };
    const std::string intact = read_file(dst11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The DST file is restored before each case, because the first case rewrites it.
        write_file(dst11, intact);
        PublicED ped;
        ped.SetEventType(FullEvent);
        ASSERT_EQ(ped.select("Run >= 10"), 0);
        ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
        EventHdr hdr;
        // This first read is the report of run 10's missing index. The case's failure comes after
        // it.
        ASSERT_EQ(ped.getevt(hdr), KEP_FAILURE);
        ASSERT_NE(std::string(ped.getErrorMsg()).find("run 10"), std::string::npos) << ped.getErrorMsg();
        EXPECT_LT(c.fail(ped), 0);
        const std::string m = ped.getErrorMsg();
        // The message must start with the case's text.
        EXPECT_EQ(m.rfind(c.says, 0), 0u) << m;
        // Neither run 10 nor its zero-padded directory name may appear, so nothing of the earlier
        // index report leaks into this message.
        EXPECT_EQ(m.find("run 10"), std::string::npos) << m;
        EXPECT_EQ(m.find("run00010"), std::string::npos) << m;
    }
}

// Each event of a run whose DST file is missing is reported (the events are
// listed, their file is not there); the walk goes on with the next run.
TEST_F(PublicEDEvents, MissingDataFileOfOneRunHidesNoOtherRun) {
    // Run 12 is added with one DST event of value 1201, and run 11's DST file is removed.
    writeCatalogue(Catalogue().add(10, 99, 5).add(11, 99, 5).add(12, 99, 5));
    EventFile dst12;
    Tree::put(tree_.index(99, 5, 12, "mini"),
              Index().block(1999, 5, 12, 1).record(1, 301, 1, dst12.add(12, 1, 5, 301, 1, 0, 1201), -1).str());
    Tree::put(tree_.dataFile(99, 5, 12, 1, false), dst12.str());
    fs::remove(tree_.dataFile(99, 5, 11, 2, false));
    PublicED ped;
    ASSERT_EQ(ped.select(""), 0);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    // Each of run 11's two listed events fails on its own with KEP_NOT_EXIST. Run 12 is still
    // read.
    const std::vector<std::pair<int, int>> expected = {
        {10, 1001}, {10, 1002}, {KEP_NOT_EXIST, 0}, {KEP_NOT_EXIST, 0}, {12, 1201}};
    EXPECT_EQ(runsAndValues(ped), expected);
}

// The first run's index is missing: it is reported once, and every DST event
// of the run after it is read, directly and through a handle.
TEST_F(PublicEDEvents, MissingFirstIndexHidesNoEventOfTheRunsAfterIt) {
    fs::remove(tree_.index(99, 5, 10, "mini"));
    // The missing index produces a single failure entry. Then run 11's two DST events follow.
    const std::vector<std::pair<int, int>> expected = {{KEP_FAILURE, 0}, {11, 1101}, {11, 1102}};
    PublicED ped;
    ASSERT_EQ(ped.select(""), 0);
    ASSERT_EQ(ped.open(), 0) << ped.getErrorMsg();
    EXPECT_EQ(runsAndValues(ped), expected);

    const int h = gp_setstream(GP_PUBLICED);
    ASSERT_GE(h, 0);
    ASSERT_EQ(gp_select(h, ""), 0);
    ASSERT_EQ(gp_open(h), 0) << gp_errmsg(h);
    std::vector<std::pair<int, int>> seen;
    EventHdr hdr;
    int rc;
    while ((rc = gp_getevt(h, &hdr)) != KEP_END_OF_DATA && seen.size() < 20) {
        if (rc < 0) {
            seen.emplace_back(rc, 0);
            // Each failure message must name run 10 with its quoted index path.
            EXPECT_NE(std::string(gp_errmsg(h)).find("run 10 ('" + tree_.index(99, 5, 10, "mini") + "')"),
                      std::string::npos)
                << gp_errmsg(h);
            continue;
        }
        // The handle interface takes buffers of its own declared sizes for the table name and
        // format.
        char name[GP_NAME_SIZE], format[GP_FORMAT_SIZE];
        int ncols = 0, nrows = 0, data[2] = {};
        ASSERT_GE(gp_gettabinfo(h, name, &ncols, &nrows), 0) << gp_errmsg(h);
        ASSERT_GE(gp_gettab(h, name, 2, nrows, format, data), 0) << gp_errmsg(h);
        seen.emplace_back(hdr.run, data[0]);
    }
    EXPECT_EQ(seen, expected) << "handle";
    gp_close(h);
    gp_delstream(h);
}

// ---- writing --------------------------------------------------------------------

TEST_F(PublicEDTest, WriteModeMakesTheRunsDirectoriesAndAnEmptyIndex) {
    // With the umask cleared, the directories keep exactly the mode open gives them. The umask is
    // restored before any assertion, so a failure does not leave it cleared.
    const mode_t oldMask = ::umask(0);
    PublicED ped;
    ped.setMode(WriteMode);
    ped.setYER(1999, 5, 1234);
    const int rc = ped.open();
    ::umask(oldMask);
    ASSERT_EQ(rc, 0) << ped.getErrorMsg();
    // Every level from REAL down to the run's mini and dst directories must exist with mode 0775.
    // Missing levels are created by open.
    for (const char* dir : {"", "/99", "/99/exp05", "/99/exp05/mini", "/99/exp05/dst", "/99/exp05/mini/run01234",
                            "/99/exp05/dst/run01234"}) {
        EXPECT_TRUE(fs::is_directory(tree_.real() + dir)) << dir;
        struct stat st{};
        ::stat((tree_.real() + dir).c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0775u) << dir;
    }
    // Write mode creates an empty index in the run's dst directory and no index in its mini
    // directory.
    const std::string index = tree_.index(99, 5, 1234, "dst");
    EXPECT_EQ(read_file(index), "");
    EXPECT_FALSE(fs::exists(tree_.index(99, 5, 1234, "mini")));

    // A tag cannot be written until a file number is set. After setFileNo(1) the same tag is
    // accepted.
    EXPECT_EQ(ped.putTag(1, 5, 6, 0, 0), KEP_FAILURE);  // no file number yet
    ped.setFileNo(1);
    EXPECT_EQ(ped.putTag(1, 5, 6, 0, 0), 20);
    EXPECT_GE(ped.close(), 0);
    // On close the file holds a block header for file 1 followed by the one tag.
    EXPECT_EQ(read_file(index), Index().block(1999, 5, 1234, 1).record(1, 5, 6, 0, 0).str());
}

TEST_F(PublicEDTest, WriteModeFailures) {
    PublicED ped;
    ped.setMode(WriteMode);
    // Write mode with no year, experiment or run fails.
    EXPECT_EQ(ped.open(), KEP_FAILURE);  // no year, experiment, run

    ped.setYER(1999, 5, 1234);
    const std::string missing = tmp_.file("missing/root");
    ::setenv("QV_ROOT_PATH", missing.c_str(), 1);
    // A root without a REAL directory is reported as not existing. The message names the directory
    // it looked for.
    EXPECT_EQ(ped.open(), KEP_NOT_EXIST);
    EXPECT_EQ(std::string(ped.getErrorMsg()),
              "open: Directory '" + missing + "/REAL' doesn't exist. Check env. var 'QV_ROOT_PATH'");

    // A file where a directory must be.
    ::setenv("QV_ROOT_PATH", tree_.root.c_str(), 1);
    // A plain file sits where the experiment's mini directory must be created, so mkdir fails with
    // the file's existence as the reason.
    Tree::put(tree_.real() + "/99/exp05/mini", "not a directory");
    EXPECT_EQ(ped.open(), KEP_FAILURE);
    EXPECT_STREQ(ped.getErrorMsg(), "open: mkdir failed : File exists");
    EXPECT_FALSE(ped.is_open());

    // Each run's report has its own causes only: run 1234's index is a
    // directory, then run 1235's run directory is a file.
    fs::remove(tree_.real() + "/99/exp05/mini");
    const std::string index1234 = tree_.index(99, 5, 1234, "dst");
    // The run's index path is now a directory. open names the index, the code it got and the file
    // stream's own reason.
    fs::create_directories(index1234);
    EXPECT_EQ(ped.open(), KEP_FAILURE);
    EXPECT_EQ(std::string(ped.getErrorMsg()), "open: the index '" + index1234 +
                                                  "' cannot be opened (code -1) [ filestream::open: fail to open '" +
                                                  index1234 + "' : Is a directory ]");
    // Run 1235's dst run directory is now a plain file. The report carries only that mkdir failure
    // and nothing of run 1234's index.
    Tree::put(tree_.real() + "/99/exp05/dst/run01235", "not a directory");
    ped.setYER(1999, 5, 1235);
    EXPECT_EQ(ped.open(), KEP_FAILURE);
    EXPECT_STREQ(ped.getErrorMsg(), "open: mkdir failed : File exists");
}

TEST_F(PublicEDTest, ReopenedIndexIsContinuedWithAFullHeaderBlock) {
    const std::string index = tree_.index(99, 5, 1234, "dst");
    {
        PublicED ped;
        ped.setMode(WriteMode);
        ped.setYER(1999, 5, 1234);
        // The first session writes two tags under file 1.
        ASSERT_EQ(ped.open(), 0);
        ped.setFileNo(1);
        ASSERT_EQ(ped.putTag(1, 10, 1, 0, 0), 20);
        ASSERT_EQ(ped.putTag(2, 11, 1, 40, 30), 20);
        ped.close();
    }
    // A restarted logger: same run, next file number.
    {
        PublicED ped;
        ped.setMode(WriteMode);
        ped.setYER(1999, 5, 1234);
        // A new object on the same run appends instead of truncating. Its tag goes under a new
        // block for file 2.
        ASSERT_EQ(ped.open(), 0);
        ped.setFileNo(2);
        ASSERT_EQ(ped.putTag(3, 12, 1, 0, 0), 20);
        ped.close();
    }
    // The same object opened again on the same run and file number.
    PublicED ped;
    ped.setMode(WriteMode);
    ped.setYER(1999, 5, 1234);
    // The file number is set before open here. The tag written after open still gets its own new
    // block.
    ped.setFileNo(2);
    ASSERT_EQ(ped.open(), 0);
    ASSERT_EQ(ped.putTag(4, 13, 1, 40, 30), 20);
    ped.close();
    // The same object is reopened on the same run and file number. A further block header is
    // written, so every open starts a block even when the file number repeats.
    ped.setYER(1999, 5, 1234);
    ASSERT_EQ(ped.open(), 0);
    ASSERT_EQ(ped.putTag(5, 14, 1, 80, 60), 20);
    ped.close();
    EXPECT_EQ(read_file(index), Index()
                                    .block(1999, 5, 1234, 1)
                                    .record(1, 10, 1, 0, 0)
                                    .record(2, 11, 1, 40, 30)
                                    .block(1999, 5, 1234, 2)
                                    .record(3, 12, 1, 0, 0)
                                    .block(1999, 5, 1234, 2)
                                    .record(4, 13, 1, 40, 30)
                                    .block(1999, 5, 1234, 2)
                                    .record(5, 14, 1, 80, 60)
                                    .str());
}

TEST_F(PublicEDTest, ReopenedIndexDropsATagCutShort) {
    const std::string index = tree_.index(99, 5, 1234, "dst");
    std::string old = Index().block(1999, 5, 1234, 1).record(1, 10, 1, 0, 0).record(2, 11, 1, 40, 30).str();
    // The last tag is cut short, as by a crash mid-write. Reopening must not append after partial
    // bytes.
    old.resize(old.size() - 8);  // the last tag was cut by a crash
    Tree::put(index, old);
    PublicED ped;
    ped.setMode(WriteMode);
    ped.setYER(1999, 5, 1234);
    ASSERT_EQ(ped.open(), 0);
    ped.setFileNo(2);
    ASSERT_EQ(ped.putTag(3, 12, 1, 0, 0), 20);
    ped.close();
    // The cut tag 2 is dropped entirely. The new block for file 2 follows the last complete tag.
    EXPECT_EQ(read_file(index), Index()
                                    .block(1999, 5, 1234, 1)
                                    .record(1, 10, 1, 0, 0)
                                    .block(1999, 5, 1234, 2)
                                    .record(3, 12, 1, 0, 0)
                                    .str());
}

TEST_F(PublicEDTest, ClientFileStreamStillStartsAfresh) {
    // Only the directory's own write mode continues an index; a kepstream
    // opened for writing through its file stream truncates.
    const std::string path = tmp_.file("client.idx");
    write_file(path, Index().block(1999, 5, 1, 1).record(1, 1, 1, 0, 0).str());
    // A kepstream named directly in write mode truncates the existing file, unlike the directory's
    // own write mode.
    kepstream ks;
    ASSERT_EQ(ks.setname(path.c_str(), WriteMode), 0);
    ASSERT_EQ(ks.open(), 0);
    ks.close();
    EXPECT_EQ(read_file(path), "");
}

// Two loggers on one run: the second waits for the first's lock and then
// keeps every tag the first wrote, also those written while it waited.
TEST_F(PublicEDTest, ReopeningWaitsForTheLockAndKeepsTheHoldersTags) {
    const std::string index = tree_.index(99, 5, 1234, "dst");
    // The child process holds the run's index lock while the parent tries to open it twice, once
    // refusing to wait and once waiting.
    Child holder([&] {
        PublicED ped;
        ped.setMode(WriteMode);
        ped.lock(WaitForLock);
        ped.setYER(1999, 5, 1234);
        CHILD_EXPECT(ped.open() == 0);
        ped.setFileNo(1);
        CHILD_EXPECT(ped.putTag(1, 10, 1, 0, 0) == 20);
        // The first tag is flushed before the child waits, so it is in the file while the lock is
        // held.
        CHILD_EXPECT(ped.buflush() == 0);
        // Its last tag comes once the other logger waits for the lock.
        CHILD_EXPECT(eventdir_fixture::awaitLockShown(::getppid(), index, true));
        CHILD_EXPECT(ped.putTag(2, 11, 1, 40, 30) == 20);
        CHILD_EXPECT(ped.close() >= 0);
        return 0;
    });
    // The parent goes on only once the child is shown holding the index lock, so the opens below
    // find it locked.
    ASSERT_TRUE(eventdir_fixture::awaitLockShown(holder.pid(), index, false));

    {
        PublicED busy;  // not waiting: refused, the file untouched
        busy.setMode(WriteMode);
        busy.lock(FailIfLocked);
        // An earlier run of its own failed first: the refusal quotes nothing of it.
        const std::string earlier = tree_.index(99, 5, 1233, "dst");
        // Run 1233's index is made a directory, so this stream's first open fails with its own
        // reason.
        fs::create_directories(earlier);
        busy.setYER(1999, 5, 1233);
        EXPECT_EQ(busy.open(), KEP_FAILURE);
        EXPECT_NE(std::string(busy.getErrorMsg()).find("Is a directory"), std::string::npos) << busy.getErrorMsg();
        busy.setYER(1999, 5, 1234);
        // With FailIfLocked, the held lock makes open return busy at once. The exact message shows
        // the earlier "Is a directory" reason is not carried over.
        EXPECT_EQ(busy.open(), KEP_RESOURCE_BUSY);
        EXPECT_FALSE(busy.is_open());
        EXPECT_EQ(std::string(busy.getErrorMsg()), "open: the index '" + index + "' cannot be opened (code -9)");
    }
    PublicED ped;
    ped.setMode(WriteMode);
    ped.lock(WaitForLock);
    ped.setYER(1999, 5, 1234);
    // With WaitForLock, open blocks until the child closes. The child writes tag 2 only after
    // seeing this wait, so tag 2 is in the file when the parent continues.
    ASSERT_EQ(ped.open(), 0);  // returns once the holder has closed
    ped.setFileNo(2);
    ASSERT_EQ(ped.putTag(3, 12, 1, 0, 0), 20);
    ped.close();
    const auto result = holder.wait(10);
    EXPECT_EQ(result.exit_code, 0);
    // The holder's two tags, including the one written during the wait, precede the waiting
    // logger's block for file 2.
    EXPECT_EQ(read_file(index), Index()
                                    .block(1999, 5, 1234, 1)
                                    .record(1, 10, 1, 0, 0)
                                    .record(2, 11, 1, 40, 30)
                                    .block(1999, 5, 1234, 2)
                                    .record(3, 12, 1, 0, 0)
                                    .str());
}

// readableIndexPrefix returns how many leading bytes a reader can take apart completely. Trailing
// partial or unknown items are excluded.
TEST(PublicEDIndexPrefix, KeepsWhatAReaderCanTakeApart) {
    const std::string two = Index().block(1999, 5, 1, 1).record(1, 1, 1, 0, 0).record(2, 2, 2, 0, 0).str();
    const std::string one = Index().block(1999, 5, 1, 1).record(1, 1, 1, 0, 0).str();
    const struct {
        const char* what;
        std::string bytes;
        std::size_t keep;
    } cases[] = {
        {"complete", two, two.size()},
        {"record cut", two.substr(0, two.size() - 1), one.size()},
        {"block without record", one + Index().start().fileNo(2).str(), one.size()},
        {"name item cut", one + Index().start().name("abcdefgh").str().substr(0, 10), one.size()},
        {"unknown item", one + Index().start().item(0x82000000u, 1).record(3, 3, 3, 0, 0).str(), one.size()},
        {"name and record", one + Index().start().name("x.dst").record(3, 3, 3, 0, 0).str(), one.size() + 36},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        // The function takes unsigned bytes, so the string's storage is reinterpreted to match.
        const auto* data = reinterpret_cast<const unsigned char*>(c.bytes.data());
        EXPECT_EQ(kep::eventdir::readableIndexPrefix(data, c.bytes.size()), c.keep) << c.what;
    }
}

// ---- the run walk ---------------------------------------------------------------

NameAndValueT variable(const char* name, ValueKind kind) {
    NameAndValueT v{};
    v.kind = kind;
    std::snprintf(v.name, sizeof v.name, "%s", name);
    return v;
}

TEST(PublicEDRunWalk, JumpsVisitTheRunsThatNextRunSteppingVisits) {
    // The six variables the selections may use, in the order Compile receives them.
    const NameAndValueT vars[6] = {variable("Class", ValueKind::Int), variable("Date", ValueKind::Date),
                                   variable("Time", ValueKind::Time), variable("Exp", ValueKind::Int),
                                   variable("Run", ValueKind::Int),   variable("Event", ValueKind::Int)};
    // Between them, these selections cover no condition, ranges, negation, lists, nothing
    // admitted, run 0, a non-run condition that admits every run, and run ranges combined with an
    // event condition.
    const char* texts[] = {"",
                           "Run BETWEEN 10 AND 12",
                           "Run != 5",
                           "Run IN (3, 7, 8, 100)",
                           "Run < 1",
                           "Run = 0 OR Run = 5",
                           "Run >= 40 AND Run <= 45 OR Class = 1",
                           "(Run BETWEEN 1 AND 3 OR Run BETWEEN 20 AND 22) AND Event > 2"};
    // A fixed seed makes the floors the same on every run of the test.
    std::mt19937 random(7);
    for (const char* text : texts) {
        // Each selection is compiled twice because each compiled copy keeps its own run position.
        // One copy is stepped with NextRun, the other is driven by RunWalk.
        KepirSql stepped, jumped;
        char* msg = nullptr;
        ASSERT_EQ(stepped.Compile(text, 6, vars, &msg), 0) << text << msg;
        ASSERT_EQ(jumped.Compile(text, 6, vars, &msg), 0) << text;
        kep::eventdir::RunWalk walk;
        // The walk drives the compiled selection, so its steps and jumps must agree with plain
        // NextRun stepping of the twin copy.
        walk.start(&jumped);
        // Plain steps agree.
        for (int i = 0; i < 20; ++i) ASSERT_EQ(walk.next(), stepped.NextRun()) << text << " step " << i;
        // Jumps agree with stepping while below the floor.
        int run = 0;
        for (int i = 0; i < 30; ++i) {
            // Each floor lies 0 to 14 runs above the last run found. Negative runs mark the end.
            const int floor = run + static_cast<int>(random() % 15);
            // The stepped side consumes one run, then keeps stepping while that run is below the
            // floor. A negative value stops it as the end.
            int expected = stepped.NextRun();
            while (expected >= 0 && expected < floor) expected = stepped.NextRun();
            // The walk side also consumes one run before jumping. For example, when the floor is
            // 0, advanceTo has to return the run next() just gave.
            walk.next();
            run = walk.advanceTo(floor);
            ASSERT_EQ(run, expected) << text << " floor " << floor;
            // Once both sides report the end there is nothing further to compare.
            if (run < 0) break;
        }
    }
}

}  // namespace
