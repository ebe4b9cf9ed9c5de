// The whole-file scan and its two drawings, with recording canvases.
#include "otr_package_fixture.h"
#include "otrs_count.h"

#include <random>

namespace kep::test {
namespace {

using raw::otr_full;
using raw::otr_pairs;

unsigned count(std::uint16_t fedid, int channel, int time) {
    return chtdc.counts[tdctoi[fedid]][channel][time / 8];
}

std::size_t count_matching(const std::vector<std::string>& calls, const std::string& part) {
    return static_cast<std::size_t>(
        std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.find(part) != std::string::npos; }));
}

TEST_F(OtrPackage, ScanCountsFullAndPairRecords) {
    raw::Event e = otr_event(1, {
        otr_full(0x0101, times_with({{0, 0}, {5, 100}, {10, 254}})),  // ch 127 stays 0xFF: no hit
        otr_pairs(0x0102, {{3, 16}, {4, 0xFF}, {200, 8}, {7, 0xFF}}),  // channel 200 and the last pair: not counted
        raw::fed(0x0103, 0x100A, {1, 8, 2, 16, 3}),                     // odd length: no pair from beyond the payload
        otr_pairs(0x0104, {{9, 24}}),                                  // a single pair is the last pair
        raw::fed(0x0105, 0x1002, {0xFF, 0xFF, 0xFF, 40, 0xFF}),         // short full record: 5 channels only
        raw::fed(0x0106, 0x1234, raw::Bytes(128, 1)),                  // not counted, but gets an index
    });
    ok("set sreset 0");
    ok("evopen " + file("scan.raw", {e, e}));
    TclRun r = run("set sreset 1; evscan");
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(r.out,
              "new TDC found: 101\nnew TDC found: 102\nnew TDC found: 103\nnew TDC found: 104\n"
              "new TDC found: 105\nnew TDC found: 106\nevt=2, ent=18\n");
    EXPECT_EQ(ntdcs, 6);
    EXPECT_EQ(itotdc[5], 0x0106);
    EXPECT_EQ(chtdc.events, 2u);
    EXPECT_EQ(chtdc.entries, 18u);  // 2 x (3 + 2 + 2 + 1 + 1)
    EXPECT_EQ(count(0x0101, 0, 0), 2u);
    EXPECT_EQ(count(0x0101, 5, 100), 2u);
    EXPECT_EQ(count(0x0101, 10, 254), 2u);
    EXPECT_EQ(count(0x0101, 127, 255), 0u);
    EXPECT_EQ(count(0x0102, 3, 16), 2u);
    EXPECT_EQ(count(0x0102, 4, 255), 2u);  // 0xFF counts except in the last pair
    EXPECT_EQ(count(0x0102, 7, 255), 0u);
    EXPECT_EQ(count(0x0103, 1, 8), 2u);
    EXPECT_EQ(count(0x0103, 2, 16), 2u);
    EXPECT_EQ(count(0x0104, 9, 24), 2u);
    EXPECT_EQ(count(0x0105, 3, 40), 2u);
    EXPECT_EQ(count(0x0105, 6, 0), 0u);  // zero bytes past the record's length are not times
    for (int ch = 0; ch < 128; ++ch)
        for (int bin = 0; bin < 32; ++bin) ASSERT_EQ(chtdc.counts[tdctoi[0x0106]][ch][bin], 0) << ch;
}

TEST_F(OtrPackage, ScanWithoutResetAddsToTheCountersButRestartsTheTotals) {
    raw::Event e = otr_event(1, {otr_full(0x0101, times_with({{5, 100}}))});
    ok("evopen " + file("two.raw", {e, e}));  // the maps come from evopen: no "new TDC" lines
    EXPECT_EQ(ok("evscan"), "evt=2, ent=2\n");
    ok("set sreset 0");
    EXPECT_EQ(ok("evscan"), "evt=2, ent=2\n");
    EXPECT_EQ(count(0x0101, 5, 100), 4u);
    ok("set sreset 1");
    ok("evscan");
    EXPECT_EQ(count(0x0101, 5, 100), 2u);
}

TEST_F(OtrPackage, ScanStopsAtTheFirstEventWithoutOuterTrackerAndLeavesThePositionAlone) {
    raw::Event otr = otr_event(1, {otr_full(0x0101, times_with({{5, 100}}))});
    raw::Event rich = raw::simple_event(2, raw::kRich, {raw::fed(1, 0, raw::Bytes(128, 0))});
    raw::Event later = otr_event(3, {otr_full(0x0101, times_with({{5, 100}}))});
    ok("evopen " + file("stop.raw", {otr, otr, rich, later}));
    ok("evplot");
    EXPECT_EQ(ok("evscan"), "evt=2, ent=2\n");
    ok("evplot");
    EXPECT_EQ(kepata.word0, 1u);  // the second event of the file: the scan ran on its own handle
}

TEST_F(OtrPackage, MoreThanAThousandTdcsAreSkippedWithOneWarning) {
    auto event_with_ids = [](std::uint32_t n, std::uint16_t first, int count) {
        std::vector<raw::Fed> feds;
        for (int k = 0; k < count; ++k) feds.push_back(otr_pairs(static_cast<std::uint16_t>(first + k), {{1, 8}}));
        return otr_event(n, std::move(feds));
    };
    ok("evopen " + file("many.raw", {event_with_ids(1, 0x1000, 700), event_with_ids(2, 0x2000, 700)}));
    EXPECT_EQ(ntdcs, 700);
    TclRun r = run("set sreset 1; evscan");
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(ntdcs, 1000);
    EXPECT_NE(r.out.find("new TDC found: 212B\n"), std::string::npos);  // index 999
    EXPECT_EQ(r.out.find("new TDC found: 212C\n"), std::string::npos);
    // One warning, at the first TDC that does not fit, and the scan goes on to its end.
    EXPECT_EQ(r.out.find("more than"), r.out.rfind("more than"));
    EXPECT_EQ(r.out.substr(r.out.find("more than")),
              "more than 1000 TDCs: TDC 212C and later new ones are not counted\nevt=2, ent=1000\n");
    EXPECT_EQ(tdctoi[0x212C], OTR_NO_INDEX);
    EXPECT_EQ(itotdc[999], 0x212B);
}

// Counting one record, straight from the rules: the fast path (on a processor
// that has it) and the plain path must both give exactly this. Full records of
// every length around the 32- and 64-channel groups, with no, some and all
// channels hit and times in every bin, the top bin's 0xF8 to 0xFE included.
TEST(OtrCount, FullRecordsOfEveryShapeCountAsTheRulesSay) {
    std::mt19937 random(16);
    for (unsigned len : {0u, 1u, 31u, 32u, 33u, 63u, 64u, 65u, 96u, 100u, 127u, 128u}) {
        for (int percent_hit : {0, 30, 100}) {
            SCOPED_TRACE(testing::Message() << "len " << len << ", " << percent_hit << "% hit");
            fedrec rec{};
            rec.len = static_cast<std::uint16_t>(len);
            rec.recid = OTR_RECID_FULL;
            for (std::uint8_t& t : rec.payload)
                t = static_cast<int>(random() % 100) < percent_hit ? static_cast<std::uint8_t>(random() % 255) : 0xFF;
            rec.payload[0] = len > 0 && percent_hit > 0 ? 0xFE : rec.payload[0];

            static otr::TdcCounts want, fast, plain;
            for (auto* c : {&want, &fast, &plain}) std::memset(c, 0, sizeof *c);
            std::uint32_t want_entries = 0;
            for (unsigned ch = 0; ch < len; ++ch)
                if (rec.payload[ch] != 0xFF) ++want[ch][rec.payload[ch] / 8], ++want_entries;

            EXPECT_EQ(otr::count_record(rec, fast), want_entries);
            EXPECT_EQ(otr::count_record_plain(rec, plain), want_entries);
            EXPECT_EQ(std::memcmp(fast, want, sizeof want), 0);
            EXPECT_EQ(std::memcmp(plain, want, sizeof want), 0);
        }
    }
}

// Four events; TDC 0x0101 (crate 1, slot 1) has channel 5 at time 100 in every
// event, TDC 0x0103 (slot 3) channel 17 at time 8 in one event.
class ScanDrawing : public OtrPackage {
protected:
    void SetUp() override {
        OtrPackage::SetUp();
        std::vector<raw::Event> events;
        for (std::uint32_t n = 1; n <= 4; ++n) {
            std::vector<raw::Fed> feds = {otr_full(0x0101, times_with({{5, 100}}))};
            feds.push_back(otr_full(0x0103, n == 1 ? times_with({{17, 8}}) : times_with({})));
            events.push_back(otr_event(n, feds));
        }
        ok("evopen " + file("crate.raw", events));
        ok("evscan");
        calls();
    }
};

TEST_F(ScanDrawing, CratePixelsWithTheirLevelsAndColours) {
    TclRun r = run("evscanplot a b c .ot.fed");
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.result, "scan: #events=4 avg=1.25 channel:");
    EXPECT_EQ(r.out, "norm=4.000000, st=101\n");
    EXPECT_EQ(value("set ::sctdc"), "1");  // crate 0 has no TDC in slot 1: crate 1 is shown
    // norm = 4 events x 100 %: 4 hits give 16 (saturated, red), 1 hit level 4.
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           ".ot.fed create rectangle 17 20 18 22 -fill #FF0000 -outline {} -tags {sc c16}",
                           ".ot.fed create rectangle 40 108 41 110 -fill #444444 -outline {} -tags {sc c4}"}));
}

TEST_F(ScanDrawing, ReversedLevelsKeepSaturationRed) {
    ok("set evreverse 1");
    ok("evscanplot a b c .ot.fed");
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           ".ot.fed create rectangle 17 20 18 22 -fill #FF0000 -outline {} -tags {sc c16}",
                           ".ot.fed create rectangle 40 108 41 110 -fill #BBBBBB -outline {} -tags {sc c11}"}));
}

TEST_F(ScanDrawing, ZeroScaleDrawsEveryPixelBlack) {
    for (const char* reverse : {"0", "1"}) {
        ok(std::string("set scscale 0; set evreverse ") + reverse);
        ok("evscanplot a b c .ot.fed");
        std::vector<std::string> c = calls();
        ASSERT_EQ(c.size(), 2u);
        for (const std::string& call : c) EXPECT_NE(call.find("-fill #000000 -outline {} -tags {sc c0}"), std::string::npos) << call;
        ok("evtdcplot .ot.ts.f1.tdc 0");
        c = calls();
        EXPECT_EQ(count_matching(c, ".ot.ts.f1.tdc create rectangle 64 227 66 227 "), 1u);  // height 0
    }
}

// A quotient too large for an int (a tiny positive scale) is level 0, not
// saturation; a negative scale gives negative levels, which reversing leaves
// negative: both are drawn black, and the bars have height 0.
TEST_F(ScanDrawing, QuotientsOutOfRangeOrNegativeDrawLevelZero) {
    for (const char* scale : {"1e-12", "-100"}) {
        for (const char* reverse : {"0", "1"}) {
            SCOPED_TRACE(std::string(scale) + " reverse " + reverse);
            ok(std::string("set scscale ") + scale + "; set evreverse " + reverse);
            ok("evscanplot a b c .ot.fed");
            std::vector<std::string> c = calls();
            ASSERT_EQ(c.size(), 2u);
            for (const std::string& call : c)
                EXPECT_NE(call.find("-fill #000000 -outline {} -tags {sc c0}"), std::string::npos) << call;
            ok("evtdcplot .ot.ts.f1.tdc 0");
            c = calls();
            EXPECT_EQ(count_matching(c, ".ot.ts.f1.tdc create rectangle 64 227 66 227 "), 1u);
            EXPECT_EQ(count_matching(c, ".ot.ts.f1.tdc create rectangle 64 664 66 664 "), 1u);
        }
    }
}

TEST_F(ScanDrawing, CrateSearchWrapsAndIsMaskedToItsRange) {
    ok("set sctdc 1FF");  // crate 0xFF: the search goes on at 0x00, then 0x01
    TclRun r = run("evscanplot a b c .ot.fed");
    EXPECT_EQ(r.out, "norm=4.000000, st=101\n");
    EXPECT_EQ(value("set ::sctdc"), "1");
    EXPECT_EQ(calls().size(), 2u);
}

TEST_F(ScanDrawing, NoCrateWithATdcInSlotOneDrawsNothing) {
    std::fill(std::begin(tdctoi), std::end(tdctoi), OTR_NO_INDEX);
    ok("set sctdc 7");
    TclRun r = run("evscanplot a b c .ot.fed");
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.result, "scan: #events=4 avg=1.25 channel:");
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(value("set ::sctdc"), "7");
}

TEST_F(ScanDrawing, TdcBarsSumsAndFrame) {
    ok("set sctdc 1");
    ok("evtdcplot .ot.ts.f1.tdc 0");
    std::vector<std::string> c = calls();
    ASSERT_EQ(c.size(), 3u + 1 + 256);
    EXPECT_EQ(c[0], ".ot.ts.f1.tdc delete ht");
    EXPECT_EQ(c[1], ".ot.fed delete hl");
    EXPECT_EQ(c[2], ".ot.fed create rectangle 4 4 276 53 -fill {} -outline #FFFF00 -width 2 -tags hl");
    // channel 5, bin 12: 4 hits x 32 / norm 4 = 32 pixels high
    EXPECT_EQ(c[3], ".ot.ts.f1.tdc create rectangle 64 227 66 195 -fill #000000 -outline {} -tags ht");
    // summary of group 0: 32 / 8 = 4 at bin 12; every other bin 0
    EXPECT_EQ(c[4], ".ot.ts.f1.tdc create rectangle 40 664 42 664 -fill #000000 -outline {} -tags ht");
    EXPECT_EQ(c[4 + 12], ".ot.ts.f1.tdc create rectangle 64 664 66 660 -fill #000000 -outline {} -tags ht");
    EXPECT_EQ(c.back(), ".ot.ts.f1.tdc create rectangle 634 664 636 664 -fill #000000 -outline {} -tags ht");
}

TEST_F(ScanDrawing, TdcOutOfRangeSlotAndEmptySlot) {
    ok("set sctdc 101");  // masked to crate 1
    ok("evtdcplot .ot.ts.f1.tdc 20");  // slot 20 is taken as 0
    std::vector<std::string> c = calls();
    ASSERT_GT(c.size(), 3u);
    EXPECT_EQ(c[2], ".ot.fed create rectangle 4 4 276 53 -fill {} -outline #FFFF00 -width 2 -tags hl");
    EXPECT_EQ(c[3], ".ot.ts.f1.tdc create rectangle 64 227 66 195 -fill #000000 -outline {} -tags ht");

    ok("evtdcplot .ot.ts.f1.tdc 1");  // slot 2 of crate 1 holds no TDC: only the frame
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           ".ot.ts.f1.tdc delete ht", ".ot.fed delete hl",
                           ".ot.fed create rectangle 4 54 276 103 -fill {} -outline #FFFF00 -width 2 -tags hl"}));
}

TEST_F(OtrPackage, DrawingsBeforeAnyScan) {
    TclRun r = run("evscanplot a b c .ot.fed");
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.result, "scan: #events=0 avg=0.00 channel:");
    EXPECT_TRUE(calls().empty());
    ok("evtdcplot .ot.ts.f1.tdc 3");
    EXPECT_EQ(calls().size(), 3u);  // deletes and the frame
}

TEST_F(OtrPackage, ScanOfAFileWithoutOuterTrackerGivesZeroAverage) {
    raw::Event rich = raw::simple_event(1, raw::kRich, {raw::fed(1, 0, raw::Bytes(128, 0))});
    ok("evopen " + file("rich.raw", {rich}));
    calls();
    EXPECT_EQ(ok("evscan"), "evt=0, ent=0\n");
    EXPECT_EQ(value("evscanplot a b c .ot.fed"), "scan: #events=0 avg=0.00 channel:");
}

}  // namespace
}  // namespace kep::test
