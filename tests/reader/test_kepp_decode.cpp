// Decoding of well-formed event records by get_nextev.
#include "reader_fixture.h"
#include "rawevent_stdout.h"

#include <cstdlib>
#include <ctime>

namespace kep::test {
namespace {

using raw::Event;
using raw::EventData;
using raw::Fed;

// Clearing isLE first shows that the call below sets the flag itself, since SetUp has already
// called is_little_endian once.
TEST_F(ReaderTest, HostIsLittleEndianAndSetsTheSwapFlag) {
    isLE = 0;
    EXPECT_EQ(is_little_endian(), 1);
    EXPECT_EQ(isLE, 1);
}

// One event-data SLB (76 bytes) and one outer-tracker SLB holding one full FED
// block of 136 bytes: the event is 20 + 76 + 156 + 4 = 256 bytes.
TEST_F(ReaderTest, DecodesHeadersEventDataAndOneFullFedBlock) {
    Event e;
    e.recid = 0x1234;
    e.sp = 0xBEEF;
    e.slt = 77;
    e.cm = 0xCAFEBABE;
    e.em = 0x01020304;
    e.trailer = 0xDEADBEEF;
    EventData d;
    // Word i holds its own index plus one in every nibble, so each named field shows which word it
    // came from: word0 is word 0 (0x11111111), time word 1, flt_status word 3 (0x44444444), word24
    // word 6 (byte 24 / 4) and word32 word 8 (0x99999999).
    for (std::size_t i = 0; i < d.words.size(); ++i) d.words[i] = 0x11111111u * static_cast<std::uint32_t>(i + 1);
    // The halves come in file order: half36, tcode, bx, then one not checked, then half44; 0x8001
    // is chosen so that tcode reads back as a negative int16.
    d.halves = {0x0102, 0x8001, 0x0BCD, 0x1111, 0x2222};
    for (std::size_t i = 0; i < d.tail.size(); ++i) d.tail[i] = static_cast<std::uint8_t>(0xF0 + i);
    e.slbs.push_back(raw::event_data_slb(d));
    e.slbs.push_back(raw::detector_slb(raw::kOtr, {raw::fed(0x0305, 0x1002, counting_bytes(128), 0x0A0B)}));
    // Checking the encoded size first means a failure below points at the reader rather than at a
    // layout that differs from the sizes in the comment above.
    ASSERT_EQ(raw::encode(e, false).size(), 256u);
    ASSERT_EQ(open_data_file(write("one.raw", {e}, false).c_str()), 0);

    // Eight slots are offered but the event holds one block, so the count is 1 and the slot after
    // it must keep the guard.
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(slots[0].len, 128);
    EXPECT_EQ(slots[0].fedid, 0x0305);
    EXPECT_EQ(slots[0].recid, 0x1002);
    EXPECT_EQ(slots[0].bxn, 0x0A0B);
    EXPECT_EQ(payload_of(slots[0]), counting_bytes(128));  // payload in file order
    EXPECT_TRUE(untouched(1));

    // 256 bytes less the 20-byte header, the 76-byte event-data SLB and the 156-byte detector SLB
    // leaves 4.
    EXPECT_EQ(evh.bc, 4u);  // what remains of the count: the trailer
    EXPECT_EQ(evh.recid, 0x1234);
    EXPECT_EQ(evh.sp, 0xBEEF);
    EXPECT_EQ(evh.slt, 77u);
    EXPECT_EQ(evh.cm, 0xCAFEBABEu);
    EXPECT_EQ(evh.em, 0x01020304u);
    EXPECT_EQ(evt, 0xDEADBEEFu);
    EXPECT_EQ(kepata.word0, 0x11111111u);
    EXPECT_EQ(kepata.time, 0x22222222u);
    EXPECT_EQ(kepata.flt_status, 0x44444444u);
    EXPECT_EQ(kepata.word24, 0x77777777u);
    EXPECT_EQ(kepata.word32, 0x99999999u);
    EXPECT_EQ(kepata.half36, 0x0102);
    EXPECT_EQ(kepata.tcode, static_cast<std::int16_t>(0x8001));
    EXPECT_EQ(kepata.bx, 0x0BCD);
    EXPECT_EQ(kepata.half44, 0x2222);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(kepata.tail[i], 0xF0 + i) << i;  // never swapped

    EXPECT_EQ(next(raw::kOtr), 0);  // end of file
}

TEST_F(ReaderTest, OnlyTheWantedComponentFillsSlots) {
    // The same event is written twice, so each call takes one whole event whatever component it
    // asks for: the RICH call reads the first copy, the OTR call the second.
    Event e = raw::simple_event(1, raw::kRich, {raw::fed(1, 0, counting_bytes(128)), raw::fed(2, 0, counting_bytes(4))});
    e.slbs.push_back(raw::detector_slb(raw::kOtr, {raw::fed(9, 0x100A, counting_bytes(6))}));
    ASSERT_EQ(open_data_file(write("two.raw", {e, e}, false).c_str()), 0);

    ASSERT_EQ(next(raw::kRich), 2);
    EXPECT_EQ(slots[0].fedid, 1);
    EXPECT_EQ(slots[1].fedid, 2);
    EXPECT_EQ(slots[1].len, 4);
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(slots[0].fedid, 9);
    EXPECT_EQ(slots[0].len, 6);
}

TEST_F(ReaderTest, PassedOverFedBlockUsesNoSlotAndLeavesNoHeaderBehind) {
    // The skip bit in recid marks a block to pass over; its payload is still in the file and must
    // be stepped across.
    Fed skipped = raw::fed(0x77, raw::kSkipBit | 0x1002, counting_bytes(20));
    Event e = raw::simple_event(1, raw::kOtr,
                                {raw::fed(1, 0x1002, counting_bytes(10)), skipped, raw::fed(2, 0x1002, counting_bytes(3))});
    // A skipped block at the end of the SLB checks that passing over never leaves a header in the
    // next free slot.
    e.slbs[1].feds.push_back(skipped);  // a passed-over block after the last kept one
    ASSERT_EQ(open_data_file(write("skip.raw", {e}, false).c_str()), 0);

    ASSERT_EQ(next(raw::kOtr), 2);
    EXPECT_EQ(slots[0].fedid, 1);
    EXPECT_EQ(slots[1].fedid, 2);
    EXPECT_EQ(payload_of(slots[1]), counting_bytes(3));
    EXPECT_TRUE(untouched(2));
}

TEST_F(ReaderTest, ShorterRecordLeavesNoBytesOfAnEarlierEvent) {
    Event full = raw::simple_event(1, raw::kOtr, {raw::fed(1, 0x1002, raw::Bytes(128, 0x42))});
    Event shorter = raw::simple_event(2, raw::kOtr, {raw::fed(1, 0x100A, {5, 6})});
    ASSERT_EQ(open_data_file(write("short.raw", {full, shorter}, false).c_str()), 0);

    ASSERT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(slots[0].len, 2);
    EXPECT_EQ(slots[0].payload[0], 5);
    EXPECT_EQ(slots[0].payload[1], 6);
    // The first event filled all 128 bytes with 0x42; here every byte past the 2-byte payload must
    // be zero, not left over from it.
    for (int i = 2; i < 128; ++i) ASSERT_EQ(slots[0].payload[i], 0) << i;
}

// A payload shorter than a slot with plenty of the file after it: the slot
// holds the payload and zeros, nothing of the bytes that follow, and the
// reader stays in step with the blocks and events after it.
TEST_F(ReaderTest, ShortPayloadInTheMiddleOfTheFileIsZeroedPastItsLength) {
    // The lengths cover an empty payload, odd sizes, one short of a full slot and a full slot.
    for (std::size_t len : {0u, 1u, 2u, 7u, 64u, 127u, 128u}) {
        SCOPED_TRACE(len);
        Event e = raw::simple_event(1, raw::kOtr,
                                    {raw::fed(1, 0x100A, counting_bytes(len, 0x10)), raw::fed(2, 0x1002, raw::Bytes(128, 0xEE))});
        Event next_event = raw::simple_event(2, raw::kOtr, {raw::fed(3, 0x1002, raw::Bytes(128, 0xDD))});
        ASSERT_EQ(open_data_file(write("mid.raw", {e, next_event, next_event}, false).c_str()), 0);
        // The guard is refilled on each pass, so zeros past len come from this read and not from
        // the zeroing done in an earlier pass.
        fill_guard();

        ASSERT_EQ(next(raw::kOtr), 2);
        EXPECT_EQ(slots[0].len, len);
        EXPECT_EQ(payload_of(slots[0]), counting_bytes(len, 0x10));
        for (std::size_t i = len; i < 128; ++i) ASSERT_EQ(slots[0].payload[i], 0) << i;
        EXPECT_EQ(slots[1].fedid, 2);
        EXPECT_EQ(payload_of(slots[1]), raw::Bytes(128, 0xEE));
        ASSERT_EQ(next(raw::kOtr), 1);
        EXPECT_EQ(slots[0].fedid, 3);
        EXPECT_EQ(payload_of(slots[0]), raw::Bytes(128, 0xDD));
        // word0 of 2 shows the event-data block of the second event was found, so no bytes of the
        // first event's blocks were left unread.
        EXPECT_EQ(kepata.word0, 2u);
        // Closing here makes each pass open its own file of the same name from the start.
        ASSERT_EQ(close_data_file(), 0);
    }
}

TEST_F(ReaderTest, KeptBlocksBeyondTheCallersSlotsArePassedOver) {
    std::vector<Fed> feds;
    for (std::uint16_t id = 1; id <= 5; ++id) feds.push_back(raw::fed(id, 0x1002, counting_bytes(16, static_cast<std::uint8_t>(id))));
    Event crowded = raw::simple_event(1, raw::kRich, feds);
    Event after = raw::simple_event(2, raw::kRich, {raw::fed(9, 0, counting_bytes(2))});
    ASSERT_EQ(open_data_file(write("crowded.raw", {crowded, after}, false).c_str()), 0);

    // Five blocks but three slots: the last two are passed over and slot 3 keeps the guard.
    ASSERT_EQ(next(raw::kRich, 3), 3);
    EXPECT_EQ(slots[2].fedid, 3);
    EXPECT_TRUE(untouched(3));
    // Only one event is consumed per call, so this call reads the second event's single block
    // rather than the two left-over ones.
    ASSERT_EQ(next(raw::kRich, 3), 1);  // the reader stayed in step with the file
    EXPECT_EQ(slots[0].fedid, 9);
    EXPECT_EQ(kepata.word0, 2u);
}

TEST_F(ReaderTest, EventWithoutTheWantedComponentGivesZeroAndTheFileGoesOn) {
    Event other = raw::simple_event(1, raw::kRich, {raw::fed(1, 0, counting_bytes(8))});
    Event wanted = raw::simple_event(2, raw::kOtr, {raw::fed(2, 0x1002, counting_bytes(8))});
    ASSERT_EQ(open_data_file(write("mixed.raw", {other, wanted}, false).c_str()), 0);

    // A zero here means no wanted block, not end of file: kepata was still filled from this
    // event's event-data block.
    EXPECT_EQ(next(raw::kOtr), 0);
    EXPECT_EQ(kepata.word0, 1u);
    EXPECT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 2u);
}

TEST_F(ReaderTest, EventWithoutEventDataKeepsThePreviousBlock) {
    Event first = raw::simple_event(5, raw::kOtr, {raw::fed(1, 0x1002, counting_bytes(8))});
    Event bare = first;
    // The first SLB is the event-data one; without it kepata is not written, so word0 and bx keep
    // event 5's values.
    bare.slbs.erase(bare.slbs.begin());
    ASSERT_EQ(open_data_file(write("bare.raw", {first, bare}, false).c_str()), 0);

    ASSERT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 5u);
    EXPECT_EQ(kepata.bx, 5);
}

// The closing line of a verbose read shows tcode and flt_status of the last
// event-data block read, which for an event without one is the previous event's.
TEST_F(ReaderTest, ClosingLineOfAnEventWithoutEventDataShowsThePreviousBlock) {
    Event first = raw::simple_event(5, raw::kOtr, {raw::fed(1, 0x1002, counting_bytes(8))});
    first.slbs[0].data->words[3] = 0xBEEF;      // flt_status
    first.slbs[0].data->halves[1] = 0x0123;     // tcode
    Event bare = raw::simple_event(6, raw::kOtr, {raw::fed(1, 0x1002, counting_bytes(8))});
    bare.slbs.erase(bare.slbs.begin());
    ASSERT_EQ(open_data_file(write("bare_verbose.raw", {first, bare}, false).c_str()), 0);
    ASSERT_EQ(next(raw::kOtr), 1);

    StdoutCapture capture;
    ASSERT_EQ(next(raw::kOtr, 8, 1), 1);
    const std::string printed = capture.finish();
    // slt comes from the bare event 6, while tcode and flt_status are the values set on event 5's
    // block, printed in hex.
    EXPECT_NE(printed.find("\nEVT: slt=6, tcode=0x123, flt_status=0xbeef\n"), std::string::npos) << printed;
    // The event-data SLB is printed with compid=0x0, so its absence shows no such block was read
    // for event 6.
    EXPECT_EQ(printed.find("compid=0x0,"), std::string::npos) << printed;  // no event-data block was read
}

TEST_F(ReaderTest, LongerEventDataBlockIsPassedOverToItsEnd) {
    Event e = raw::simple_event(3, raw::kOtr, {raw::fed(1, 0x1002, counting_bytes(8))});
    // The event-data SLB is rebuilt with 40 more bytes after its block; if the reader did not step
    // to the SLB's own end, the second event would be read out of step and give no block.
    e.slbs[0] = raw::event_data_slb(e.slbs[0].data.value(), 40);
    ASSERT_EQ(open_data_file(write("long0.raw", {e, e}, false).c_str()), 0);

    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 3u);
    ASSERT_EQ(next(raw::kOtr), 1);
}

TEST_F(ReaderTest, LogHeaderIsReadBeforeEveryRecordOfADaqFile) {
    Event a = raw::simple_event(1, raw::kOtr, {raw::fed(1, 0x1002, counting_bytes(8))});
    Event b = raw::simple_event(2, raw::kOtr, {raw::fed(2, 0x1002, counting_bytes(8))});
    b.log = {11, 12, 13, 14, std::nullopt};
    ASSERT_EQ(open_data_file(write("run.daq", {a, b}, true).c_str()), 0);
    // isLOG and isDST are set by open_data_file from the file itself, before any event is read.
    EXPECT_EQ(isLOG, 1);
    EXPECT_EQ(isDST, 0);

    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(logh.evt, 1u);
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(slots[0].fedid, 2);
    // The LOG length counts its own 20-byte header as well as the event record that follows.
    EXPECT_EQ(logh.bc, 20 + raw::encode(b, false).size());
    EXPECT_EQ(logh.exp, 11u);
    EXPECT_EQ(logh.run, 12u);
    EXPECT_EQ(logh.evt, 13u);
    EXPECT_EQ(logh.dtm, 14u);
}

struct VerboseCase {
    const char* name;
    bool with_log;
    const char* expected;
};

class VerboseLines : public ReaderTest, public ::testing::WithParamInterface<VerboseCase> {};

TEST_P(VerboseLines, PrintsEveryHeaderExactly) {
    setenv("TZ", "UTC", 1);  // the LOG line prints local time
    tzset();
    Event e;
    e.recid = 0xAB;
    e.sp = 0x1F;
    // slt above the signed 32-bit range and cm of all ones check that these words print as
    // unsigned.
    e.slt = 4000000000u;
    e.cm = 0xFFFFFFFF;
    e.em = 0x10;
    EventData d;
    d.words[3] = 0xC0DE;      // flt_status
    d.halves[1] = 0xFFFE;     // tcode -2, printed widened as a signed value
    // Each FED line's bc is 8 more than the payload: 2 + 8 = 10 for the kept block, 4 + 8 = 12 for
    // the passed one.
    Fed kept = raw::fed(0x0203, 0x1002, counting_bytes(2), 300);
    // recid 0x8000 makes this block passed over, so the call counts only the kept block, yet the
    // verbose output still prints it.
    Fed passed = raw::fed(0x0204, 0x8000, counting_bytes(4), 301);
    raw::Slb evdata = raw::event_data_slb(d);
    // These header fields show up on the first SLB line and the trailer fields on the line after
    // it, so each SLB prints as a header line followed by a trailer line.
    evdata.recid = 1;
    evdata.fltev = 2;
    evdata.slbn = 3;
    evdata.dest = 0xABCDEF01;
    evdata.trailer_recid = 0x55;
    evdata.trailer_fltev = 66;
    // The RICH SLB is not wanted and has no blocks, yet it is still printed, with bc=20 for its
    // header and trailer alone.
    e.slbs = {evdata, raw::detector_slb(raw::kOtr, {kept, passed}), raw::detector_slb(raw::kRich, {})};
    e.log = {3, 4000000001u, 5, 1000000000u, std::nullopt};
    std::string path = write(GetParam().with_log ? "v.daq" : "v.raw", {e}, GetParam().with_log);
    ASSERT_EQ(open_data_file(path.c_str()), 0);

    StdoutCapture capture;
    // The verbose lines go to stdout while the capture is open; finish() ends the capture and
    // returns what was printed.
    int n = next(raw::kOtr, 8, 1);
    std::string printed = capture.finish();
    EXPECT_EQ(n, 1);
    EXPECT_EQ(printed, GetParam().expected);
}

constexpr const char* kBody =
    "EVT: bc=%BC%, recid=0xAB, sp=0x1F, slt=4000000000, cm=0xFFFFFFFF, em=0x10\n"
    "  >SLB bc=76, recid=0x1, fltev=2, compid=0x0, slbn=3, dest=0xABCDEF01\n"
    "  >SLB recid=0x55, fltev=66\n"
    "  >SLB bc=42, recid=0x0, fltev=0, compid=0x400, slbn=0, dest=0x0\n"
    "    >FED bc=10, fedid=0x203, recid=0x1002, bxn=300\n"
    "    >FED bc=12, fedid=0x204, recid=0x8000, bxn=301\n"
    "  >SLB recid=0x0, fltev=0\n"
    "  >SLB bc=20, recid=0x0, fltev=0, compid=0x500, slbn=0, dest=0x0\n"
    "  >SLB recid=0x0, fltev=0\n"
    "EVT: slt=4000000000, tcode=0xfffffffe, flt_status=0xc0de\n";

std::string expected_text(bool with_log) {
    std::string s = kBody;
    s.replace(s.find("%BC%"), 4, "162");  // 20 + 76 + 42 + 20 + 4
    // The LOG line comes after the closing EVT line; its bc of 182 is the event's 162 plus the
    // 20-byte LOG header.
    if (with_log)
        s += "LOG: bc=182, exp=3, run=4000000001, evt=5, dtm=Sun Sep  9 01:46:40 2001\n";
    return s;
}

// These are defined before the suite below in the same file, so they are built before their
// c_str() pointers are taken, and they are never changed afterwards.
const std::string kPlain = expected_text(false);
const std::string kDaq = expected_text(true);

INSTANTIATE_TEST_SUITE_P(Files, VerboseLines,
                         ::testing::Values(VerboseCase{"plain", false, kPlain.c_str()},
                                           VerboseCase{"daq", true, kDaq.c_str()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kep::test
