// Positioning on an event number.
#include "child_process.h"
#include "reader_fixture.h"

namespace kep::test {
namespace {

std::vector<raw::Event> events_with_sizes(std::uint32_t count) {
    std::vector<raw::Event> events;
    for (std::uint32_t n = 1; n <= count; ++n) {
        std::vector<raw::Fed> feds;
        for (std::uint32_t k = 0; k < n; ++k)  // records of different lengths
            feds.push_back(raw::fed(static_cast<std::uint16_t>(n * 16 + k), 0x1002, counting_bytes(8 * k + 2)));
        events.push_back(raw::simple_event(n, raw::kOtr, feds));
    }
    return events;
}

struct GotoFile {
    const char* name;
    bool with_log;
};

class GotoEvent : public ReaderTest, public ::testing::WithParamInterface<GotoFile> {
protected:
    void open_five() {
        std::string path = write(GetParam().name, events_with_sizes(5), GetParam().with_log);
        ASSERT_EQ(open_data_file(path.c_str()), 0);
    }
};

TEST_P(GotoEvent, NextReadIsTheEventPositionedOn) {
    open_five();
    for (int n : {3, 1, 5, 2}) {
        ASSERT_EQ(goto_event(n), n);
        ASSERT_EQ(next(raw::kOtr, 16), n) << n;
        EXPECT_EQ(kepata.word0, static_cast<std::uint32_t>(n));
    }
}

TEST_P(GotoEvent, PastTheEndGivesTheNumberOfTheLastEvent) {
    open_five();
    EXPECT_EQ(goto_event(6), 6);  // all five passed: the handle is at the end
    EXPECT_EQ(next(raw::kOtr), 0);
    EXPECT_EQ(goto_event(10), 5);
    EXPECT_EQ(goto_event(0), 5);  // no count matches: the whole file is passed
    EXPECT_EQ(goto_event(-3), 5);
}

INSTANTIATE_TEST_SUITE_P(Files, GotoEvent,
                         ::testing::Values(GotoFile{"plain.raw", false}, GotoFile{"logged.daq", true}),
                         [](const auto& info) { return std::string(info.param.with_log ? "daq" : "plain"); });

// A record whose length word is too small for a record would make the walk seek
// backwards or stand still; the walk stops in front of it instead. A ".daq"
// walk goes by the LOG header's length.
TEST_F(ReaderTest, GotoStopsAtARecordTooShortToPass) {
    struct Case {
        bool with_log;
        std::uint32_t length;
    };
    for (Case c : {Case{false, 0}, Case{false, 4}, Case{false, 23}, Case{true, 0}, Case{true, 4}, Case{true, 43}}) {
        auto events = events_with_sizes(4);
        if (c.with_log)
            events[2].log.bc = c.length;
        else
            events[2].bc = c.length;
        std::string path = write(c.with_log ? "short-word.daq" : "short-word.raw", events, c.with_log);
        ChildResult r = run_in_child(
            [&] {
                if (open_data_file(path.c_str()) != 0) return 2;
                int m = goto_event(10);
                CHILD_EXPECT(m == 2);
                CHILD_EXPECT(goto_event(m) == 2);
                fedrec recs[4];
                CHILD_EXPECT(get_nextev(recs, 4, 0x400, 0) == 2);
                return 0;
            },
            kChildPatience);
        EXPECT_TRUE(r.exited && r.exit_code == 0)
            << "log " << c.with_log << " length " << c.length << " timed out: " << r.timed_out;
    }
}

TEST_F(ReaderTest, GotoDoesNotCountATruncatedLastRecord) {
    std::string path = write("cut.raw", events_with_sizes(3), false, 5);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    EXPECT_EQ(goto_event(10), 2);
    EXPECT_EQ(goto_event(2), 2);
    EXPECT_EQ(next(raw::kOtr, 16), 2);
}

}  // namespace
}  // namespace kep::test
