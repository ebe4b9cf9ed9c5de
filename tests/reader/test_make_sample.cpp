// The sample writer's files read back through the reader.
#include <cstdlib>
#include <map>

#include "reader_fixture.h"

namespace kep::test {
namespace {

class SampleFile : public ReaderTest {
protected:
    // Runs the sample writer with the output path followed by `args`, discarding its standard
    // output; a nonzero status from `std::system` fails the test.
    std::string make(const std::string& name, const std::string& args) {
        std::string path = dir.file(name);
        std::string cmd = std::string(KEP_MAKE_SAMPLE) + " " + path + " " + args + " > /dev/null";
        EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
        return path;
    }
    // Buffer of 100 records; the calls below pass a capacity no larger than this.
    std::array<fedrec, 100> many{};
};

TEST_F(SampleFile, OuterTrackerTdcsSpreadOverCratesWithOneTimePerChannel) {
    ASSERT_EQ(open_data_file(make("otr.raw", "--events 20 --feds 64 --crates 4 --occupancy 30").c_str()), 0);
    int events = 0;
    long hits = 0;
    std::map<int, int> per_crate;
    // Reads until `get_nextev` returns 0 or less, counting each event read.
    for (int n; (n = get_nextev(many.data(), 100, raw::kOtr, 0)) > 0; ++events) {
        ASSERT_EQ(n, 64);
        EXPECT_EQ(kepata.word0, static_cast<std::uint32_t>(events + 1));
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(many[i].recid, 0x1002);
            ASSERT_EQ(many[i].len, 128);
            // The low byte of `fedid` is the slot within a crate and the high byte is the crate.
            int slot = many[i].fedid & 0xFF;
            ASSERT_TRUE(slot >= 1 && slot <= 16) << slot;
            // Crates are tallied from the first event only: 64 FEDs over 4 crates gives 16 each.
            if (events == 0) ++per_crate[many[i].fedid >> 8];
            // A channel byte other than 0xFF counts as a hit.
            for (int ch = 0; ch < 128; ++ch) hits += many[i].payload[ch] != 0xFF;
        }
    }
    EXPECT_EQ(events, 20);
    EXPECT_EQ(per_crate, (std::map<int, int>{{0, 16}, {1, 16}, {2, 16}, {3, 16}}));
    // Percentage of hits over 20 events × 64 FEDs × 128 channels = 163840 channels, expected to be
    // 30 within 2.
    const double occupancy = 100.0 * static_cast<double>(hits) / (20 * 64 * 128);
    EXPECT_NEAR(occupancy, 30, 2);
}

TEST_F(SampleFile, PairRecordsWithLogHeaders) {
    ASSERT_EQ(open_data_file(make("pairs.daq", "--events 5 --feds 8 --crates 1 --pairs").c_str()), 0);
    EXPECT_EQ(isLOG, 1);
    for (int e = 1; e <= 5; ++e) {
        ASSERT_EQ(get_nextev(many.data(), 100, raw::kOtr, 0), 8);
        EXPECT_EQ(logh.evt, static_cast<std::uint32_t>(e));
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(many[i].recid, 0x100A);
            EXPECT_EQ(many[i].len % 2, 0);
        }
    }
    EXPECT_EQ(get_nextev(many.data(), 100, raw::kOtr, 0), 0);
}

TEST_F(SampleFile, RichFileOfAChosenSize) {
    std::string path = make("rich.raw", "--component rich --size 0.5");
    // A size of 0.5 must give a file of at least 512 × 1024 = 524288 bytes.
    EXPECT_GE(read_file(path).size(), 512u * 1024);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    // Asks for at most 28 records and expects all 28 slots to be filled.
    ASSERT_EQ(get_nextev(many.data(), 28, raw::kRich, 0), 28);
    EXPECT_EQ(many[27].len, 128);
}

}  // namespace
}  // namespace kep::test
