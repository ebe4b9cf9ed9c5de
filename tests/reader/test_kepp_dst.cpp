// DST files through the DST read-back: the same events as raw files, the
// second handle, positioning and reduced copies.
#include <cstdio>
#include <unistd.h>

#include "child_process.h"
#include "damage_cases.h"
#include "rawevent_dst.h"
#include "reader_fixture.h"

namespace kep::test {
namespace {

// Event n has n outer-tracker blocks; those with k % 3 == 2 get recid 0x8000 and are passed over,
// so events 1 to 6 give 1, 2, 2, 3, 4 and 4 blocks, and each also carries one RICH block of 128
// bytes.
std::vector<raw::Event> varied_events() {
    std::vector<raw::Event> events;
    for (std::uint32_t n = 1; n <= 6; ++n) {
        std::vector<raw::Fed> feds;
        for (std::uint32_t k = 0; k < n; ++k)
            feds.push_back(raw::fed(static_cast<std::uint16_t>(0x100 * n + k), k % 3 == 2 ? 0x8000 : 0x100A,
                                    counting_bytes(2 * k + 1, static_cast<std::uint8_t>(n))));  // odd lengths too
        raw::Event e = raw::simple_event(n, raw::kOtr, feds);
        e.slbs.push_back(raw::detector_slb(raw::kRich, {raw::fed(1, 0, counting_bytes(128))}));
        events.push_back(e);
    }
    return events;
}

struct Kind {
    const char* name;
    const char* file;
    bool with_log;
    bool dst;
    int target;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

class EveryKind : public ReaderTest, public ::testing::WithParamInterface<Kind> {
protected:
    // Builds the file for this kind: DST files go through the DST writer with the kind's target
    // and LOG choice, the rest through the plain raw writer.
    std::string make(const std::vector<raw::Event>& events) {
        const Kind& k = GetParam();
        std::string path = dir.file(k.file);
        if (k.dst)
            raw::write_dst_file(path, events, {k.target, k.with_log, true});
        else
            raw::write_file(path, events, k.with_log);
        return path;
    }
    // A snapshot of the reader's output after one call, since the next call overwrites the slots
    // and the kepata, logh and evt globals.
    struct Read {
        int n;
        std::vector<fedrec> recs;
        kepata_t data;
        logh_t log;
        std::uint32_t trailer;
    };
    Read read_next(std::uint16_t compid) {
        Read r;
        r.n = next(compid, 16);
        // Clamping at zero keeps a negative return from making the range run backwards.
        r.recs.assign(slots.begin(), slots.begin() + std::max(r.n, 0));
        r.data = kepata;
        r.log = logh;
        r.trailer = evt;
        return r;
    }
};

// Reads every event from a plain raw file and from this kind; all must agree.
TEST_P(EveryKind, SameEventsAndRecordsAsAPlainFile) {
    const auto events = varied_events();
    std::string plain = dir.file("reference.raw");
    raw::write_file(plain, events, false);
    ASSERT_EQ(open_data_file(plain.c_str()), 0);
    std::vector<Read> expected;
    for (std::size_t i = 0; i < events.size(); ++i) expected.push_back(read_next(raw::kOtr));

    // The second open_data_file replaces the reference file, so reading starts again at the first
    // event, this time from the file of this kind.
    ASSERT_EQ(open_data_file(make(events).c_str()), 0);
    EXPECT_EQ(isDST, GetParam().dst ? 1 : 0);
    EXPECT_EQ(isLOG, GetParam().with_log ? 1 : 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        Read got = read_next(raw::kOtr);
        ASSERT_EQ(got.n, expected[i].n) << i;
        for (int k = 0; k < got.n; ++k)
            EXPECT_EQ(std::memcmp(&got.recs[k], &expected[i].recs[k], sizeof(fedrec)), 0) << i << "/" << k;
        EXPECT_EQ(std::memcmp(&got.data, &expected[i].data, sizeof(kepata_t)), 0) << i;
        EXPECT_EQ(got.trailer, expected[i].trailer);
        // Only files with LOG headers fill logh; there the writer numbers the events from 1.
        if (GetParam().with_log) {
            EXPECT_EQ(got.log.evt, i + 1);
        }
    }
    EXPECT_EQ(next(raw::kOtr), 0);
}

TEST_P(EveryKind, GotoAndTheSecondHandle) {
    ASSERT_EQ(open_data_file(make(varied_events()).c_str()), 0);
    ASSERT_EQ(goto_event(4), 4);
    ASSERT_EQ(reopen_data_file(), 0);  // an independent reader of the same file
    int events = 0;
    while (next(raw::kRich) > 0) ++events;
    EXPECT_EQ(events, 6);
    ASSERT_EQ(reclose_data_file(), 0);
    ASSERT_EQ(next(raw::kOtr, 16), 3);  // event 4: four blocks, one of them passed over
    EXPECT_EQ(kepata.word0, 4u);
    // A target past the end gives the number of events, 6.
    EXPECT_EQ(goto_event(99), 6);
    // One past the last event is accepted and leaves the reader at the end, so the next read gives
    // 0.
    EXPECT_EQ(goto_event(7), 7);
    EXPECT_EQ(next(raw::kOtr), 0);
    EXPECT_EQ(goto_event(1), 1);
    EXPECT_EQ(next(raw::kOtr, 16), 1);
}

TEST_P(EveryKind, ReducedCopyHoldsTheRawRecords) {
    const auto events = varied_events();
    ASSERT_EQ(open_data_file(make(events).c_str()), 0);
    std::string out_path = dir.file("reduced.raw");
    std::FILE* out = std::fopen(out_path.c_str(), "w");
    int written = 0;
    // dump_cmp returns 1 for each event it writes; any other value ends the loop.
    for (int r; (r = dump_cmp(out, raw::kRich)) == 1;) ++written;
    std::fclose(out);
    EXPECT_EQ(written, 6);
    raw::Bytes expected;
    for (const raw::Event& e : events) {
        // The expected bytes come from the events alone, so the reduced copy must be the same for
        // every kind of input file.
        raw::Bytes r = raw::encode_reduced(e, raw::kRich);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    std::string got = read_file(out_path);
    EXPECT_EQ(raw::Bytes(got.begin(), got.end()), expected);
}

INSTANTIATE_TEST_SUITE_P(Kinds, EveryKind,
                         ::testing::Values(Kind{"plain", "run.raw", false, false, 1},
                                           Kind{"daq", "run.daq", true, false, 1},
                                           Kind{"dst", "run00042_file001.dst", false, true, 1},
                                           Kind{"dstLittleEndian", "le.dst", false, true, 2},
                                           Kind{"dstGFloat", "gf.dst", false, true, 3},
                                           Kind{"dstWithLogHeaders", "run.daq.dst", true, true, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ReaderTest, OpenWithoutNameAfterADstFileOpensItAgain) {
    std::string path = dir.file("again.dst");
    raw::write_dst_file(path, varied_events());
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    ASSERT_EQ(next(raw::kOtr, 16), 1);
    ASSERT_EQ(close_data_file(), 0);
    // After close_data_file a read finds nothing open and gives 0.
    EXPECT_EQ(next(raw::kOtr), 0);
    // With no name, the last DST file is opened again from its first event.
    ASSERT_EQ(open_data_file(nullptr), 0);
    EXPECT_EQ(isDST, 1);
    ASSERT_EQ(next(raw::kOtr, 16), 1);
    EXPECT_EQ(kepata.word0, 1u);
}

TEST_F(ReaderTest, DstEventsThatCarryNoRecordEndTheReading) {
    raw::Bytes one = raw::encode(raw::simple_event(1, raw::kOtr, {raw::fed(1, 0x1002, counting_bytes(4))}), false);
    raw::Bytes two = raw::encode(raw::simple_event(2, raw::kOtr, {raw::fed(2, 0x1002, counting_bytes(4))}), false);
    std::string path = dir.file("mixed.dst");
    // The second entry's flag of 1 makes it a mini event; the third carries no record.
    raw::write_dst_events(path, {{0, {one}}, {1, {two}}, {0, {}}, {0, {two}}});
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    EXPECT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(next(raw::kOtr), 0);  // a mini event
    EXPECT_EQ(next(raw::kOtr), 0);  // an event without "DEVT"
    EXPECT_EQ(next(raw::kOtr), 1);  // reading goes on with the next event
    // Positioning counts events from the start and stops at the mini event, so only the first
    // event is counted.
    EXPECT_EQ(goto_event(10), 1);   // the walk stops at the mini event
}

TEST_F(ReaderTest, DamagedRecordInsideADstEventStaysInsideIt) {
    for (const DamageCase& c : damage_cases()) {
        // The DST events here hold bare records, so cases that damage a LOG header have nothing to
        // act on.
        if (c.with_log) continue;
        raw::Event bad = good_event(2);
        c.damage(bad);
        std::string path = dir.file("bad.dst");
        raw::write_dst_events(path, {{0, {raw::encode(good_event(1), false)}},
                                     {0, {raw::encode(bad, false)}},
                                     {0, {raw::encode(good_event(3), false)}}});
        ASSERT_EQ(open_data_file(path.c_str()), 0) << c.name;
        EXPECT_EQ(next(raw::kOtr, 2), 2) << c.name;
        fill_guard();
        EXPECT_EQ(next(raw::kOtr, 1), 0) << c.name;
        for (std::size_t i = 1; i < slots.size(); ++i) EXPECT_TRUE(untouched(i)) << c.name << " slot " << i;
        // Because each damaged record sits in a DST event of its own, even a length below the
        // smallest record does not end the file: the third event still reads.
        EXPECT_EQ(next(raw::kOtr, 2), 2) << c.name;  // every DST event is read on its own
        EXPECT_EQ(kepata.word0, 3u) << c.name;
    }
}

TEST_F(ReaderTest, DstFileThatCannotBeOpenedAgainEndsTheProcessAtGoto) {
    std::string path = dir.file("vanishing.dst");
    raw::write_dst_file(path, varied_events());
    // The run happens in a child process because the expected outcome ends that process.
    ChildResult r = run_in_child([&] {
        // Exit code 2 tells a failed open apart from the exit code 1 expected below.
        if (open_data_file(path.c_str()) != 0) return 2;
        // Removing the file after opening means positioning cannot open it again to start over.
        unlink(path.c_str());
        goto_event(2);
        return 0;  // not reached: a DST file that cannot be rewound ends the process
    }, kChildPatience);
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
}

// The read-back has 100 handles: opening a DST file again and again, with a
// pass each time, must give every earlier handle back.
TEST_F(ReaderTest, RepeatedDstOpensReleaseTheirHandles) {
    std::string path = dir.file("again.dst");
    raw::write_dst_file(path, varied_events());
    // 150 rounds is more than the 100 handles; each round opens the file, opens a second handle,
    // closes it, and positions, which reads from the start again.
    for (int i = 0; i < 150; ++i) {
        ASSERT_EQ(open_data_file(path.c_str()), 0) << i;
        ASSERT_EQ(reopen_data_file(), 0) << i;
        ASSERT_EQ(reclose_data_file(), 0) << i;
        ASSERT_EQ(goto_event(2), 2) << i;
    }
    // The last goto_event(2) left the reader at event 2, which has two kept blocks.
    EXPECT_EQ(next(raw::kOtr, 16), 2);
    EXPECT_EQ(kepata.word0, 2u);
}

TEST_F(ReaderTest, FailedDstOpenLeavesThePreviousFile) {
    std::string path = dir.file("keep.raw");
    raw::write_file(path, varied_events(), false);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    // A DST name that cannot be opened gives 1 and leaves the raw file open: isDST stays 0 and
    // reading goes on.
    EXPECT_EQ(open_data_file(dir.file("missing.dst").c_str()), 1);
    EXPECT_EQ(isDST, 0);
    EXPECT_EQ(next(raw::kOtr, 16), 1);
}

}  // namespace
}  // namespace kep::test
