// Reduced event files written by dump_cmp.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "damage_cases.h"
#include "reader_fixture.h"

namespace kep::test {
namespace {

// Deleter for the unique_ptr below: the file is closed, and so flushed, when the pointer leaves
// scope, which `reduce` relies on before `bytes_of` reads the output back.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Event with blocks of event data, the outer tracker and the RICH, in that order
// or with the event data last.
raw::Event three_component_event(std::uint32_t n, bool evdata_last = false) {
    // `simple_event` gives the event-data block and one outer-tracker block; the RICH block
    // appended next therefore becomes index 2.
    raw::Event e = raw::simple_event(n, raw::kOtr, {raw::fed(static_cast<std::uint16_t>(n), 0x1002, counting_bytes(30))});
    e.slbs.push_back(raw::detector_slb(
        raw::kRich, {raw::fed(0x51, 0, counting_bytes(128)), raw::fed(0x52, 0x8000, counting_bytes(6)),
                     raw::fed(static_cast<std::uint16_t>(0x60 + n), 0, counting_bytes(12))}));
    // Non-default block number and trailer field on the RICH block, set before any rotation while
    // index 2 still names it.
    e.slbs[2].slbn = 9;
    e.slbs[2].trailer_fltev = 17;
    // Rotating left by one turns [event data, outer tracker, RICH] into [outer tracker, RICH,
    // event data].
    if (evdata_last) std::rotate(e.slbs.begin(), e.slbs.begin() + 1, e.slbs.end());
    return e;
}

class ReducedFile : public ReaderTest {
protected:
    // Reduces the current file into `out_name` with component `compid`;
    // returns the results of the calls, the final 0 (or -1) included.
    std::vector<int> reduce(const std::string& out_name, std::uint16_t compid) {
        // Opened in "w" mode, so any earlier output under this name is truncated.
        FilePtr out(std::fopen(dir.file(out_name).c_str(), "w"));
        std::vector<int> results;
        // Calls `dump_cmp` until it returns something other than 1; the cap of 1000 makes a reader
        // that never ends fail the comparison instead of hanging. For example, three events give
        // {1, 1, 1, 0}.
        for (int r = 1; r == 1 && results.size() < 1000;) results.push_back(r = dump_cmp(out.get(), compid));
        return results;
    }
    // Returns the file's bytes in the same type `encode_reduced` produces, so they can be compared
    // with `EXPECT_EQ`.
    raw::Bytes bytes_of(const std::string& name) {
        std::string s = read_file(dir.file(name));
        return raw::Bytes(s.begin(), s.end());
    }
};

TEST_F(ReducedFile, KeepsEventDataAndOneComponentWithoutLogHeaders) {
    // One event has its event data first and one has it last, so the reduced output is checked for
    // both block orders.
    std::vector<raw::Event> events = {three_component_event(1), three_component_event(2, true)};
    raw::Event neither = raw::simple_event(3, raw::kOtr, {});
    neither.slbs.erase(neither.slbs.begin());  // only an outer-tracker block: nothing of it is kept
    events.push_back(neither);
    // The last argument asks for LOG headers; the reduced output must carry none of them.
    std::string path = write("input.daq", events, true);
    ASSERT_EQ(open_data_file(path.c_str()), 0);

    // One 1 for each of the three events, `neither` included, then 0 at the end of the input.
    EXPECT_EQ(reduce("out.raw", raw::kRich), (std::vector<int>{1, 1, 1, 0}));
    raw::Bytes expected;
    // The expected output is simply each event's reduced encoding placed one after another.
    for (const raw::Event& e : events) {
        raw::Bytes r = raw::encode_reduced(e, raw::kRich);
        expected.insert(expected.end(), r.begin(), r.end());
    }
    EXPECT_EQ(bytes_of("out.raw"), expected);
    EXPECT_EQ(raw::encode_reduced(neither, raw::kRich).size(), 24u);  // header with bc 24, then the trailer
}

TEST_F(ReducedFile, ReadsBackWithTheSameRecordsAndEventData) {
    std::vector<raw::Event> events = {three_component_event(1), three_component_event(2, true)};
    events[0].slbs[0] = raw::event_data_slb(events[0].slbs[0].data.value(), 24);  // longer block, copied whole
    std::string path = write("input.daq", events, true);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    // Two events give two 1s, then the 0 at the end.
    ASSERT_EQ(reduce("out.raw", raw::kRich), (std::vector<int>{1, 1, 0}));

    std::vector<std::vector<fedrec>> original;
    std::vector<kepata_t> original_data;
    // Goes back to the first input event, since `reduce` has already walked the whole input.
    ASSERT_EQ(goto_event(1), 1);
    for (int i = 0; i < 2; ++i) {
        int n = next(raw::kRich);
        ASSERT_EQ(n, 2);
        // Copies the first `n` slots, because the next call overwrites them.
        original.emplace_back(slots.begin(), slots.begin() + n);
        original_data.push_back(kepata);
    }
    // The output name has no ".daq", so it is read without LOG headers.
    ASSERT_EQ(open_data_file(dir.file("out.raw").c_str()), 0);
    EXPECT_EQ(isLOG, 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(next(raw::kRich), 2);
        for (int k = 0; k < 2; ++k)
            EXPECT_EQ(std::memcmp(&slots[k], &original[i][k], sizeof(fedrec)), 0) << i << "/" << k;
        EXPECT_EQ(std::memcmp(&kepata, &original_data[i], sizeof kepata), 0);
    }
    // Both events have been read; the next call finds the end of the file.
    EXPECT_EQ(next(raw::kRich), 0);
}

TEST_F(ReducedFile, RecordLargerThanTheUsualBufferIsWrittenWhole) {
    std::vector<raw::Fed> feds;
    // 90 FEDs of 128 payload bytes each come to 11520 bytes before any headers, above the 10000
    // asserted below.
    for (std::uint16_t k = 0; k < 90; ++k) feds.push_back(raw::fed(k, 0, counting_bytes(128)));
    raw::Event big = raw::simple_event(1, raw::kRich, feds);
    ASSERT_GT(raw::encode_reduced(big, raw::kRich).size(), 10000u);
    // The input holds two copies of the big event and no LOG headers.
    ASSERT_EQ(open_data_file(write("big.raw", {big, big}, false).c_str()), 0);
    EXPECT_EQ(reduce("out.raw", raw::kRich), (std::vector<int>{1, 1, 0}));
    raw::Bytes one = raw::encode_reduced(big, raw::kRich);
    raw::Bytes two = one;
    two.insert(two.end(), one.begin(), one.end());
    EXPECT_EQ(bytes_of("out.raw"), two);
}

TEST_F(ReducedFile, FailedWriteIsToldApartFromTheEnd) {
    ASSERT_EQ(open_data_file(write("in.raw", {three_component_event(1)}, false).c_str()), 0);
    // Every write to /dev/full fails for lack of space.
    FilePtr full(std::fopen("/dev/full", "w"));
    ASSERT_NE(full, nullptr);
    // A failed write must give -1, not the 0 that marks the end of the input.
    EXPECT_EQ(dump_cmp(full.get(), raw::kRich), -1);
}

class DamagedInput : public ReducedFile, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedInput, EndsTheOutputAtTheDamagedRecord) {
    const DamageCase& c = GetParam();
    raw::Event bad = good_event(2);
    c.damage(bad);
    // The ".daq" suffix is chosen to match `with_log`, because the reader decides from the name
    // whether records carry LOG headers.
    std::string path = write(c.with_log ? "bad.daq" : "bad.raw", {good_event(1), bad, good_event(3)}, c.with_log);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    // FED blocks are copied as they are: damage inside them is the reading side's business.
    const bool fed_damage = c.name.rfind("Fed", 0) == 0;
    std::vector<int> results = reduce("out.raw", raw::kOtr);
    if (fed_damage) {
        // All three events are reduced, then the end is reached.
        EXPECT_EQ(results, (std::vector<int>{1, 1, 1, 0}));
        return;
    }
    // Only the first good event is written; the damaged record ends the output as if it were the
    // end of the file.
    EXPECT_EQ(results, (std::vector<int>{1, 0}));
    EXPECT_EQ(bytes_of("out.raw"), raw::encode_reduced(good_event(1), raw::kOtr));
    if (c.length == Length::too_small) {
        // Nothing after that record can be found: the input has ended for every reader.
        EXPECT_EQ(reduce("again.raw", raw::kOtr), (std::vector<int>{0}));
        EXPECT_EQ(next(raw::kOtr), 0);
    }
}

// Each instantiation takes the case's own name as its test name.
INSTANTIATE_TEST_SUITE_P(Cases, DamagedInput, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kep::test
