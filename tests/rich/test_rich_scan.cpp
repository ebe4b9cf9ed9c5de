// evscan: the whole-file pass on a second handle, the channel counters and the
// seven histograms published as Tcl arrays in the caller's scope.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <random>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

// FED 0 connectors 0..3: the four ASDs of an M16 group; FED 1 connector 0 an
// M4 group; FED 2 is not mapped.
class RichScan : public RichTest {
protected:
    void SetUp() override {
        std::string asd;
        for (int a = 0; a < 4; ++a) asd += asd_line(16, a, 0, 0, 0, 0, 0, a);
        asd += asd_line(4, 0, 0, 1, 0, 1, 0, 0);
        write_maps(asd, "");
    }
    // Opens the file (no hot-channel search) and scans it.
    std::string open_and_scan(const std::string& file) const {
        return "evinit .ev.det .ev.fed 1\nset evhot 0\nclose [open hotchannels.raw w]\nevopen " + tcl_quote(file) +
               "\nnote rc [catch evscan msg]\nnote result $msg\n";
    }
    static std::string note_arrays() {
        std::string s;
        for (const char* a : {"nhy", "nbxy", "hbxy", "nco4y", "nco16y", "nrepy", "nrep64y"})
            s += std::string("note ") + a + " [nonzero " + a + "]\nnote size_" + a + " [array size " + a + "]\n";
        return s;
    }
};

std::vector<Hit> first_hits(int n, int first_connector = 0) {
    std::vector<Hit> hits;
    for (int i = 0; i < n; ++i) hits.push_back({first_connector + i / 16, i % 16});
    return hits;
}

// An event without an event-data block.
raw::Event rich_only(std::uint32_t number, std::vector<raw::Fed> feds) {
    raw::Event e;
    e.slt = number;
    e.slbs.push_back(raw::detector_slb(raw::kRich, std::move(feds)));
    return e;
}

TEST_F(RichScan, MultiplicityAndBunchCrossingHistograms) {
    std::vector<Hit> unmapped(20);
    for (int i = 0; i < 20; ++i) unmapped[i] = {i / 16, i % 16};
    const std::string file = data_file(
        "run.raw", {rich_event(1, {rich_fed(0, first_hits(25))}, 5),
                    // 3 mapped hits; the hits of FED 2 (unmapped) and FED 28 count for nothing here
                    rich_event(2, {rich_fed(0, first_hits(3)), rich_fed(2, unmapped), rich_fed(28, first_hits(40))}, 300),
                    // no event-data block: counted under the bx of event 2
                    rich_only(3, {rich_fed(1, first_hits(10))})});
    TclRun r = run(open_and_scan(file) + note_arrays());
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_EQ(r.note("result"), "0.000000");  // what the last set command left: nrep64y(99)
    EXPECT_EQ(r.note("nhy"), "0=1.000000 1=1.000000 2=1.000000");
    EXPECT_EQ(r.note("nbxy"), "5=1.000000 219=2.000000");
    EXPECT_EQ(r.note("hbxy"), "5=25.000000 219=6.500000");
    EXPECT_EQ(r.note("nrepy"), "");
    EXPECT_EQ(r.note("nrep64y"), "");
    const std::pair<const char*, const char*> sizes[] = {{"nhy", "2000"},  {"nbxy", "220"},  {"hbxy", "220"},
                                                        {"nco4y", "101"}, {"nco16y", "101"}, {"nrepy", "100"},
                                                        {"nrep64y", "100"}};
    for (auto [name, size] : sizes) EXPECT_EQ(r.note(std::string("size_") + name), size) << name;
}

TEST_F(RichScan, DistancesToThePreviousEventOfLikeMultiplicity) {
    struct Case {
        const char* name;
        std::vector<int> mapped_hits;  // per event
        const char* nrepy;
        const char* nrep64y;
    } cases[] = {
        {"events 1, 2 and 4 quiet, 3 busy", {0, 0, 10, 0}, "1=1.000000 2=1.000000", "0=2.000000"},
        {"100 events apart", [] {
             std::vector<int> m(101, 10);
             m.front() = m.back() = 0;
             return m;
         }(),
         "1=98.000000", "0=98.000000 1=1.000000"},
    };
    for (const Case& c : cases) {
        std::vector<raw::Event> events;
        for (std::size_t i = 0; i < c.mapped_hits.size(); ++i)
            // Every event carries a record; quiet ones only an unmapped hit.
            events.push_back(rich_event(static_cast<std::uint32_t>(i + 1),
                                        {rich_fed(0, first_hits(c.mapped_hits[i])), rich_fed(2, {{0, 0}})}));
        const std::string file = data_file("run.raw", events);
        TclRun r = run(open_and_scan(file) + note_arrays());
        EXPECT_EQ(r.note("nrepy"), c.nrepy) << c.name;
        EXPECT_EQ(r.note("nrep64y"), c.nrep64y) << c.name;
    }
}

TEST_F(RichScan, OccupancyClassesOfMappedChannels) {
    // 99 events hitting M4 channel 3 each: class 1 + 9900 / 100 = 100.
    std::vector<raw::Event> events;
    for (int i = 0; i < 99; ++i) events.push_back(rich_event(i + 1, {rich_fed(1, {{0, 3}})}));
    const std::string file = data_file("run.raw", events);
    TclRun r = run(open_and_scan(file) + note_arrays());
    EXPECT_EQ(r.note("nco4y"), "0=15.000000 100=1.000000");
    EXPECT_EQ(r.note("nco16y"), "0=64.000000");
    EXPECT_EQ(r.note("nhy"), "0=99.000000");
}

TEST_F(RichScan, AFullyMappedDetectorFiringEverywhere) {
    // Every connector of all 28 FEDs mapped (448 M16 groups): an event with
    // every bit set has 28672 mapped hits and lands in the last bin.
    std::string asd;
    for (int p = 0; p < 28 * 64; ++p) {
        const int g = p / 4;
        asd += asd_line(16, p % 4, g / 96, (g % 96) / 6, g % 6, p / 64, (p % 64) / 16, p % 16);
    }
    write_maps(asd, "");
    std::vector<raw::Fed> feds;
    for (int mb = 0; mb < 28; ++mb) feds.push_back(rich_fed(static_cast<std::uint16_t>(mb), first_hits(1024)));
    const std::string file = data_file("run.raw", {rich_event(1, feds)});
    TclRun r = run(open_and_scan(file) + note_arrays());
    EXPECT_EQ(r.note("nhy"), "1999=1.000000");
    EXPECT_EQ(r.note("hbxy"), "0=28672.000000");
    EXPECT_EQ(r.note("nco16y"), "51=28672.000000");  // 1 + 100 / 2
    EXPECT_EQ(r.note("nco4y"), "");
}

TEST_F(RichScan, CountsAddUpUntilSresetWhileTheHistogramsShowOnePass) {
    std::vector<raw::Event> events;
    for (int i = 0; i < 99; ++i) events.push_back(rich_event(i + 1, {rich_fed(1, {{0, 3}})}));
    const std::string file = data_file("run.raw", events);
    const std::string empty = data_file("empty.raw", {});
    TclRun r = run(open_and_scan(file) + "set sreset 0\nevscan\nnote nhy2 [nonzero nhy]\n" +
                   // an empty file: nothing read, the classes still from the kept counts
                   "evopen " + tcl_quote(empty) + "\nevscan\nnote nhy3 [nonzero nhy]\nnote nco3 [nonzero nco4y]\n" +
                   "set sreset 1\nevscan\nnote nco4 [nonzero nco4y]\nnote nco16 [nonzero nco16y]\n");
    EXPECT_EQ(r.note("nhy2"), "0=99.000000");
    EXPECT_EQ(r.note("nhy3"), "");
    EXPECT_EQ(r.note("nco3"), "0=15.000000 100=1.000000");  // 198 hits in 198 events
    EXPECT_EQ(r.note("nco4"), "0=16.000000");
    EXPECT_EQ(r.note("nco16"), "0=64.000000");
}

TEST_F(RichScan, CountsStayExactOverManyRecordsOfOneFed) {
    // 600 events: FED 0 connector 0 channel i % 16 and connector 1 channel 0
    // in event i; in every third event two records of FED 1, channel 3. So
    // connector 0's channels 1-8 are counted 38 times, the others 37; FED 1
    // has 400 records.
    std::vector<raw::Event> events;
    for (int i = 1; i <= 600; ++i) {
        std::vector<raw::Fed> feds = {rich_fed(0, {{0, i % 16}, {1, 0}})};
        if (i % 3 == 0) {
            feds.push_back(rich_fed(1, {{0, 3}}));
            feds.push_back(rich_fed(1, {{0, 3}}));
        }
        events.push_back(rich_event(static_cast<std::uint32_t>(i), feds));
    }
    const std::string file = data_file("run.raw", events);
    const std::string plot = "set evnorm 0; set evmap 0\nnote plot [evscanplot .ev.det 1 100 .ev.fed]\n";
    TclRun r = run(open_and_scan(file) + note_arrays() + plot + "set sreset 0\nevscan\n" +
                   "note plot2 [evscanplot .ev.det 1 100 .ev.fed]\n");
    // Classes 1 + 100 c / 601: 38 and 37 give 7, 600 gives 100, 400 gives 67.
    EXPECT_EQ(r.note("nco16y"), "0=47.000000 7=16.000000 100=1.000000");
    EXPECT_EQ(r.note("nco4y"), "0=15.000000 67=1.000000");
    EXPECT_EQ(r.note("plot"), "scan: #events=600 avg=2.67 channel: max=600 min=0");
    EXPECT_EQ(r.note("plot2"), "scan: #events=1200 avg=2.67 channel: max=1200 min=0");
}

// "i=value" of the nonzero bins in index order, as the script's nonzero gives them.
std::string nonzero_bins(const std::map<int, double>& bins) {
    std::string s;
    char item[64];
    for (const auto& [i, v] : bins) {
        if (v == 0) continue;
        std::snprintf(item, sizeof item, "%s%d=%f", s.empty() ? "" : " ", i, v);
        s += item;
    }
    return s;
}

TEST_F(RichScan, TheScanMatchesADirectCount) {
    // 700 random events (fixed seed): FED 0 hits on connectors 0..47 (0..3
    // and, in the payload's second half, 40..43 mapped M16), FED 1 on connectors 0..1 (0 mapped M4; in every fifth event
    // a second record), FED 2 unmapped. Over 255 records a FED, so the
    // counters are flushed on the way. The histograms are worked out here
    // hit by hit and must come out the same through whichever counting path
    // the processor takes (test_rich_count compares the two directly).
    std::string asd;
    for (int a = 0; a < 4; ++a) asd += asd_line(16, a, 0, 0, 0, 0, 0, a) + asd_line(16, a, 0, 2, 0, 0, 2, 8 + a);
    asd += asd_line(4, 0, 0, 1, 0, 1, 0, 0);
    write_maps(asd, "");
    auto mapped = [](int fed, int k) { return (fed == 0 && (k < 4 || (k >= 40 && k < 44))) || (fed == 1 && k == 0); };
    std::mt19937 random(16);
    std::uniform_int_distribution<int> percent(0, 99);
    auto random_hits = [&](int connectors, int occupancy) {
        std::vector<Hit> hits;
        for (int k = 0; k < connectors; ++k)
            for (int ch = 0; ch < 16; ++ch)
                if (percent(random) < occupancy) hits.push_back({k, ch});
        return hits;
    };
    constexpr int kEvents = 700;
    std::uint32_t count[3][48][16] = {};
    std::map<int, double> nhy, nco4y, nco16y;
    double mapped_sum = 0;
    std::vector<raw::Event> events;
    for (int i = 1; i <= kEvents; ++i) {
        std::vector<std::pair<std::uint16_t, std::vector<Hit>>> records = {
            {0, random_hits(48, 1 + i % 60)}, {1, random_hits(2, 30)}, {2, random_hits(4, 50)}};
        if (i % 5 == 0) records.push_back({1, random_hits(2, 70)});
        std::vector<raw::Fed> feds;
        unsigned m = 0;
        for (const auto& [fed, hits] : records) {
            feds.push_back(rich_fed(fed, hits));
            for (const auto& [k, ch] : hits) {
                ++count[fed][k][ch];
                if (mapped(fed, k)) ++m;
            }
        }
        nhy[static_cast<int>(std::min(m / 10, 1999u))] += 1;
        mapped_sum += m;
        events.push_back(rich_event(static_cast<std::uint32_t>(i), feds));
    }
    auto occupancy_class = [](std::uint32_t c) {
        return c == 0 ? 0 : static_cast<int>(std::min<std::uint32_t>(1 + 100 * c / (kEvents + 1), 100));
    };
    for (int k : {0, 1, 2, 3, 40, 41, 42, 43})
        for (std::uint32_t c : count[0][k]) nco16y[occupancy_class(c)] += 1;
    for (std::uint32_t c : count[1][0]) nco4y[occupancy_class(c)] += 1;
    const std::string file = data_file("run.raw", events);
    TclRun r = run(open_and_scan(file) + note_arrays());
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_EQ(r.note("nhy"), nonzero_bins(nhy));
    EXPECT_EQ(r.note("nbxy"), nonzero_bins({{0, kEvents}}));
    EXPECT_EQ(r.note("hbxy"), nonzero_bins({{0, mapped_sum / kEvents}}));
    EXPECT_EQ(r.note("nco16y"), nonzero_bins(nco16y));
    EXPECT_EQ(r.note("nco4y"), nonzero_bins(nco4y));
}

TEST_F(RichScan, TheArraysLandInTheCallersScope) {
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(1, {{0, 3}})})});
    TclRun r = run(open_and_scan(file) + "unset nhy\n" +
                   "proc inner {} { evscan; return [list [info exists nhy(0)] [nonzero nhy]] }\n"
                   "note inner [inner]\nnote global [info exists ::nhy]\n");
    EXPECT_EQ(r.note("inner"), "1 0=1.000000");
    EXPECT_EQ(r.note("global"), "0");
}

TEST_F(RichScan, FailuresReturnAnErrorBeforeCounting) {
    const std::string file = data_file("run.raw", {rich_event(1, {rich_fed(1, {{0, 3}})})});
    TclRun r = run(R"TCL(
note closed [catch evscan msg]
note closed_msg $msg
)TCL" + open_and_scan(file) + R"TCL(
array unset nhy
unset evmask
note evmask [catch evscan msg]
note evmask_msg $msg
set evmask 0
set sreset x
note sreset [catch evscan msg]
set sreset 1
note nhy [array exists nhy]
use_up_descriptors 0
note nofds [catch evscan msg]
note nofds_msg $msg
foreach fh $::spent { close $fh }
note nhy_after [array exists nhy]
note again [catch evscan msg]
)TCL");
    EXPECT_EQ(r.note("closed"), "1");
    EXPECT_EQ(r.note("closed_msg"), "");
    EXPECT_EQ(r.note("evmask"), "1");
    EXPECT_NE(r.note("evmask_msg").find("evmask"), std::string::npos);
    EXPECT_EQ(r.note("sreset"), "1");
    EXPECT_EQ(r.note("nhy"), "0");
    EXPECT_EQ(r.note("nofds"), "1");
    EXPECT_EQ(r.note("nofds_msg"), "");
    EXPECT_EQ(r.note("nhy_after"), "0");
    EXPECT_EQ(r.note("again"), "0");
}

}  // namespace
