// Hot channels: the search run by evopen, the two files it writes, the mask
// loaded back from "hotchannels.raw", and masking before counting.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

// An M4 group at display (0, c 0, r 0) read by FED 3 connector 2, and an M16
// group in file supermodule 9 (display 11, r 12, c 4) whose ASD 2 is read by
// FED 5 connector 16.
const Hit kM4ch0{2, 0}, kM4ch1{2, 1}, kM16ch5{16, 5};

class RichHot : public RichTest {
protected:
    void SetUp() override {
        write_maps(asd_line(4, 0, 0, 0, 0, 3, 0, 2) + asd_line(16, 2, 9, 3, 1, 5, 1, 0), "");
    }
    std::string init() const { return "evinit .ev.det .ev.fed 1\n"; }
    std::string raw_mask() const { return kep::test::read_file(work.file("hotchannels.raw")); }
    bool exists(const std::string& name) const { return ::access(work.file(name).c_str(), F_OK) == 0; }
};

// n events; the M4 channel 0 fires in the first `ch0` of them, channel 1 in the
// first `ch1`, the M16 channel in all.
std::vector<raw::Event> sample(int n, int ch0, int ch1) {
    std::vector<raw::Event> events;
    for (int i = 0; i < n; ++i) {
        std::vector<Hit> m4;
        if (i < ch0) m4.push_back(kM4ch0);
        if (i < ch1) m4.push_back(kM4ch1);
        events.push_back(rich_event(i + 1, {rich_fed(3, m4), rich_fed(5, {kM16ch5})}));
    }
    return events;
}

TEST_F(RichHot, AChannelAboveATenthOfTheEventsIsHotAndListedInFileNumbering) {
    // 100 accepted events: threshold 10. Channel 0 fires 10 times (not hot),
    // channel 1 eleven times (hot), the M16 channel always (hot).
    const std::string file = data_file("run.raw", sample(100, 10, 11));
    TclRun r = run(init() + "set evhot 1\nnote rc [catch {evopen " + tcl_quote(file) + "} msg]\nnote msg $msg\n");
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_EQ(r.note("msg"), "");
    EXPECT_NE(r.out.find("2 hot channels found\n"), std::string::npos) << r.out;
    // FED 3 first: M4 channel 1 is anode 1 of tube position 0 -> row 0, column 0.
    // FED 5: M16 ASD 2 channel 5 is anode 5 of tube position 2: display row 25,
    // column 8 of supermodule 11 -> file supermodule 9, row 6, column 3.
    EXPECT_EQ(kep::test::read_file(work.file("hotchannels")), "0000001 1\n9060305 1\n");
    std::string mask = raw_mask();
    ASSERT_EQ(mask.size(), 3584u);
    for (std::size_t i = 0; i < mask.size(); ++i) {
        unsigned char want = 0xFF;
        if (i == 3 * 128 + 4) want = 0xFD;   // FED 3, connector 2, channel 1
        if (i == 5 * 128 + 32) want = 0xDF;  // FED 5, connector 16, channel 5
        ASSERT_EQ(static_cast<unsigned char>(mask[i]), want) << "byte " << i;
    }
}

TEST_F(RichHot, TheSampleEndsAtAThousandAcceptedEvents) {
    // Channel 0 fires only after the 1000th event: never counted. Channel 1 fires
    // in the first 101 of them: above the threshold of 100.
    std::vector<raw::Event> events = sample(1200, 0, 101);
    for (int i = 1000; i < 1200; ++i) events[i] = rich_event(i + 1, {rich_fed(3, {kM4ch0}), rich_fed(5, {})});
    const std::string file = data_file("run.raw", events);
    TclRun r = run(init() + "set evhot 1\nevopen " + tcl_quote(file) + "\n", WithTk::yes);
    EXPECT_EQ(kep::test::read_file(work.file("hotchannels")), "0000001 1\n9060305 1\n");
}

TEST_F(RichHot, BusyEventsCountNeitherTowardsTheThresholdNorAnyChannel) {
    // 64 M16 connectors of FED 0: 1024 mapped channels.
    std::string asd;
    for (int k = 0; k < 64; ++k) asd += asd_line(16, k % 4, 1, k / 4, 0, 0, k / 16, k % 16);
    write_maps(asd, "");
    std::vector<Hit> all;
    for (int k = 0; k < 64; ++k)
        for (int ch = 0; ch < 16; ++ch) all.push_back({k, ch});
    std::vector<raw::Event> events;
    for (int i = 0; i < 60; ++i) {
        events.push_back(rich_event(2 * i + 1, {rich_fed(0, {{0, 0}})}));
        events.push_back(rich_event(2 * i + 2, {rich_fed(0, all)}));
    }
    const std::string file = data_file("run.raw", events);
    TclRun r = run(init() + "set evhot 1\nevopen " + tcl_quote(file) + "\n");
    EXPECT_NE(r.out.find("1 hot channels found\n"), std::string::npos) << r.out;
}

TEST_F(RichHot, TooFewEventsLeaveEveryChannelInUseAndWriteNothing) {
    struct Case {
        const char* name;
        std::vector<raw::Event> events;
        const char* nco16;  // of a masked scan
    } cases[] = {
        // The mask allows every channel: the M16 channel counts in all 49 events (class 99).
        {"49 events", sample(49, 49, 49), "0=15.000000 99=1.000000"},
        // Nothing accepted, nothing scanned.
        {"no RICH data in the first event", [] {
             std::vector<raw::Event> e = sample(100, 100, 100);
             e.insert(e.begin(), rich_event(0, {}));
             return e;
         }(), "0=16.000000"},
    };
    for (Case& c : cases) {
        const std::string file = data_file("run.raw", c.events);
        TclRun r = run(init() + "set evhot 1\nnote rc [catch {evopen " + tcl_quote(file) +
                       "}]\nset evmask 1\nevscan\nnote nco16 [nonzero nco16y]\n");
        EXPECT_EQ(r.note("rc"), "0") << c.name;
        EXPECT_EQ(r.out.find("hot channels found"), std::string::npos) << c.name << r.out;
        EXPECT_FALSE(exists("hotchannels")) << c.name;
        EXPECT_FALSE(exists("hotchannels.raw")) << c.name;
        EXPECT_EQ(r.note("nco16"), c.nco16) << c.name;
    }
}

TEST_F(RichHot, EvopenLoadsASavedMaskInsteadOfSearching) {
    const std::string file = data_file("run.raw", sample(100, 100, 100));
    // A mask that marks the M16 channel hot, and nothing else.
    std::string mask(3584, '\xFF');
    mask[5 * 128 + 32] = '\xDF';
    kep::test::write_file(work.file("hotchannels.raw"), mask);
    // Masked, each event keeps its two M4 hits: multiplicity 2 in bin 0 either way,
    // so the counts are looked at through a status-free route: evscan's nco arrays.
    TclRun r = run(init() + "set evhot 0\nevopen " + tcl_quote(file) +
                   "\nset evmask 1\nevscan\nnote nco4 [nonzero nco4y]\nnote nco16 [nonzero nco16y]\n");
    EXPECT_EQ(r.out.find("hot channels found"), std::string::npos) << r.out;
    EXPECT_FALSE(exists("hotchannels"));
    // Two M4 channels at class 1 + 10000/101 = 100, 14 never hit; the masked M16
    // channel never counted, so all 16 of its connector in class 0.
    EXPECT_EQ(r.note("nco4"), "0=14.000000 100=2.000000");
    EXPECT_EQ(r.note("nco16"), "0=16.000000");
}

TEST_F(RichHot, AShortSavedMaskReplacesOnlyItsFirstBytes) {
    // The first search finds every channel of the sample hot: FED 3 channels 0
    // and 1, FED 5 channel 5 (but not its channel 6).
    const std::string first = data_file("first.raw", sample(100, 100, 100));
    std::vector<raw::Event> events;
    for (int i = 0; i < 100; ++i)
        events.push_back(rich_event(i + 1, {rich_fed(3, {kM4ch0, {2, 7}}), rich_fed(5, {kM16ch5, {16, 6}})}));
    const std::string second = data_file("second.raw", events);
    // The short file makes FED 0 to 3 all hot; FED 5 keeps the first search's row.
    TclRun r = run(init() + "set evhot 1\nevopen " + tcl_quote(first) + "\n" +
                   "set fh [open hotchannels.raw wb]\nputs -nonewline $fh [string repeat \\x00 512]\nclose $fh\n" +
                   "set evhot 0\nevopen " + tcl_quote(second) +
                   "\nset evmask 1\nevscan\nnote nco4 [nonzero nco4y]\nnote nco16 [nonzero nco16y]\n");
    EXPECT_EQ(r.note("nco4"), "0=16.000000");
    EXPECT_EQ(r.note("nco16"), "0=15.000000 100=1.000000");
}

TEST_F(RichHot, ASearchWithEvhotRewritesTheFilesAndTheMaskRoundTrips) {
    const std::string file = data_file("run.raw", sample(100, 10, 11));
    kep::test::write_file(work.file("hotchannels"), "stale\n");
    kep::test::write_file(work.file("hotchannels.raw"), std::string(3584, '\0'));
    TclRun r = run(init() + "set evhot 1\nevopen " + tcl_quote(file) + "\nset evmask 1\nevscan\n" +
                   "note first [nonzero nco4y]\nset evhot 0\nevopen " + tcl_quote(file) +
                   "\nevscan\nnote second [nonzero nco4y]\n");
    EXPECT_EQ(kep::test::read_file(work.file("hotchannels")), "0000001 1\n9060305 1\n");
    EXPECT_EQ(r.out.find("hot channels found"), r.out.rfind("hot channels found")) << "searched once: " << r.out;
    // Channel 0 (10 hits) stays, channel 1 is masked: the same after reloading.
    EXPECT_EQ(r.note("first"), "0=15.000000 10=1.000000");
    EXPECT_EQ(r.note("second"), r.note("first"));
}

TEST_F(RichHot, HotChannelsOfOtherTubeTypesAreMaskedButNotListed) {
    write_maps(asd_line(8, 0, 0, 0, 0, 3, 0, 2) + asd_line(16, 2, 9, 3, 1, 5, 1, 0), "");
    const std::string file = data_file("run.raw", sample(100, 100, 0));
    TclRun r = run(init() + "set evhot 1\nevopen " + tcl_quote(file) + "\n");
    EXPECT_NE(r.out.find("2 hot channels found\n"), std::string::npos) << r.out;
    EXPECT_EQ(kep::test::read_file(work.file("hotchannels")), "9060305 1\n");
    EXPECT_EQ(static_cast<unsigned char>(raw_mask()[3 * 128 + 4]), 0xFEu);
}

TEST_F(RichHot, FilesThatCannotBeCreatedAreNotWrittenThrough) {
    const std::string file = data_file("run.raw", sample(100, 0, 100));
    ASSERT_EQ(::mkdir(work.file("hotchannels").c_str(), 0700), 0);  // a directory in the way
    TclRun r = run(init() + "set evhot 1\nnote rc [catch {evopen " + tcl_quote(file) + "}]\n");
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_NE(r.out.find("2 hot channels found\n"), std::string::npos) << r.out;
    EXPECT_EQ(raw_mask().size(), 3584u);
}

TEST_F(RichHot, ASecondHandleThatCannotBeOpenedEndsTheProcess) {
    const std::string file = data_file("run.raw", sample(100, 0, 0));
    TclRun r = run(init() + "set evhot 1\nuse_up_descriptors 1\nnote before 1\nevopen " + tcl_quote(file) +
                   "\nnote after 1\n");
    EXPECT_EQ(r.note("before"), "1");
    EXPECT_FALSE(r.has("after"));
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.exit_code, 1);
}

TEST_F(RichHot, EvopenNeedsEvhot) {
    const std::string file = data_file("run.raw", sample(100, 0, 0));
    TclRun r = run(init() + "unset evhot\nnote unset [catch {evopen " + tcl_quote(file) +
                   "}]\nset evhot x\nnote bad [catch {evopen " + tcl_quote(file) + "}]\n");
    EXPECT_EQ(r.note("unset"), "1");
    EXPECT_EQ(r.note("bad"), "1");
    EXPECT_EQ(r.out.find("hot channels found"), std::string::npos);
}

}  // namespace
