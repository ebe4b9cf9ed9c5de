// The file commands: evopen, evgoto, evclose and kepump.
#include <gtest/gtest.h>
#include <unistd.h>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

class RichFiles : public RichTest {
protected:
    void SetUp() override { write_maps(asd_line(4, 0, 0, 0, 0, 1, 0, 0), ""); }
    static std::string init() { return "evinit .ev.det .ev.fed 1\nset evhot 0\nclose [open hotchannels.raw w]\n"; }
};

// Events with an outer-tracker block besides the RICH one.
std::vector<raw::Event> mixed_events(int n) {
    std::vector<raw::Event> events;
    for (int i = 0; i < n; ++i) {
        raw::Event e = rich_event(i + 1, {rich_fed(1, {{0, i % 16}}, static_cast<std::uint16_t>(i))}, 7);
        e.slbs.insert(e.slbs.begin() + 1, raw::detector_slb(raw::kOtr, {raw::fed(0x0101, 0x1002, raw::Bytes(128, 1))}));
        events.push_back(e);
    }
    return events;
}

std::string reduced(const std::vector<raw::Event>& events) {
    std::string bytes;
    for (const raw::Event& e : events) {
        raw::Bytes b = raw::encode_reduced(e, raw::kRich);
        bytes.append(b.begin(), b.end());
    }
    return bytes;
}

TEST_F(RichFiles, KepumpWritesEveryEventReducedAndWithoutLogHeaders) {
    const std::vector<raw::Event> events = mixed_events(5);
    const std::string daq = data_file("run.daq", events, /*with_log=*/true);
    TclRun r = run(init() + "evopen " + tcl_quote(daq) + "\nnote rc [catch {kepump out.raw} msg]\nnote msg $msg\n" +
                       // the reduced file reads back under a name without ".daq"
                       "evopen out.raw\nnote again [catch {kepump again.raw}]\n",
                   WithTk::yes);
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_EQ(r.note("msg"), "");
    const std::string out = kep::test::read_file(work.file("out.raw"));
    EXPECT_EQ(out, reduced(events));
    EXPECT_EQ(r.note("again"), "0");
    EXPECT_EQ(kep::test::read_file(work.file("again.raw")), out);
}

TEST_F(RichFiles, KepumpStopsAtADamagedRecordAndStillSucceeds) {
    const std::vector<raw::Event> events = mixed_events(3);
    raw::write_file(work.file("cut.raw"), events, false, 10);
    TclRun r = run(init() + "evopen cut.raw\nnote rc [catch {kepump out.raw}]\n");
    EXPECT_EQ(r.note("rc"), "0");
    EXPECT_EQ(kep::test::read_file(work.file("out.raw")),
              reduced({events[0], events[1]}));
}

TEST_F(RichFiles, KepumpNeverWritesOverTheFileItReads) {
    const std::string file = data_file("run.raw", mixed_events(3));
    const std::string before = kep::test::read_file(file);
    ASSERT_EQ(::link(file.c_str(), work.file("alias.raw").c_str()), 0);
    TclRun r = run(init() + "evopen run.raw\nnote same [catch {kepump run.raw}]\n" +
                   "note alias [catch {kepump alias.raw}]\nnote scan [catch evscan]\n" +
                   "note nhy [nonzero nhy]\n");
    EXPECT_EQ(r.note("same"), "1");
    EXPECT_EQ(r.note("alias"), "1");
    EXPECT_EQ(kep::test::read_file(file), before);
    // The second handle was given back: a scan still reads the whole file.
    EXPECT_EQ(r.note("scan"), "0");
    EXPECT_EQ(r.note("nhy"), "0=3.000000");
}

TEST_F(RichFiles, KepumpFailures) {
    const std::string file = data_file("run.raw", mixed_events(2));
    TclRun r = run(init() + R"TCL(
note closed [catch {kepump out.raw} msg]
note closed_msg $msg
note noarg [catch {kepump} msg]
evopen run.raw
note nodir [catch {kepump no/such/dir/out.raw} msg]
note nodir_msg $msg
note scan [catch evscan]
note nhy [nonzero nhy]
)TCL");
    EXPECT_EQ(r.note("closed"), "1");
    EXPECT_EQ(r.note("closed_msg"), "");
    EXPECT_EQ(r.note("noarg"), "1");
    EXPECT_EQ(r.note("nodir"), "1");
    EXPECT_EQ(r.note("nodir_msg"), "");
    EXPECT_EQ(r.note("scan"), "0");
    EXPECT_EQ(r.note("nhy"), "0=2.000000");
}

TEST_F(RichFiles, EvopenAndEvclose) {
    const std::string file = data_file("run.raw", mixed_events(2));
    const std::string other = data_file("other.raw", mixed_events(4));
    TclRun r = run(init() + R"TCL(
note noclose [catch evclose msg]
note missing [catch {evopen no-such.raw} msg]
note missing_msg $msg
evopen other.raw
evopen run.raw
note failed [catch {evopen no-such.raw}]
# the failed open left run.raw open
evscan
note nhy1 [nonzero nhy]
# without a name, the file named last is opened again
note reopen [catch evopen msg]
note reopen_msg $msg
evscan
note nhy2 [nonzero nhy]
note close [catch evclose msg]
note close_msg $msg
note close2 [catch evclose]
note scan_closed [catch evscan]
)TCL");
    EXPECT_EQ(r.note("noclose"), "1");
    EXPECT_EQ(r.note("missing"), "1");
    EXPECT_EQ(r.note("missing_msg"), "");
    EXPECT_EQ(r.note("failed"), "1");
    EXPECT_EQ(r.note("nhy1"), "0=2.000000");
    EXPECT_EQ(r.note("reopen"), "0");
    EXPECT_EQ(r.note("reopen_msg"), "");
    EXPECT_EQ(r.note("nhy2"), "0=2.000000");
    EXPECT_EQ(r.note("close"), "0");
    EXPECT_EQ(r.note("close_msg"), "");
    EXPECT_EQ(r.note("close2"), "1");
    EXPECT_EQ(r.note("scan_closed"), "1");
}

TEST_F(RichFiles, EvgotoNeedsANumberAndAnOpenFile) {
    const std::string file = data_file("run.raw", mixed_events(2));
    TclRun r = run(init() + R"TCL(
note none [catch {evgoto 1} msg]
note none_msg $msg
evopen run.raw
note noarg [catch {evgoto} msg]
note bad [catch {evgoto x} msg]
note ok [catch {evgoto 2} msg]
note ok_msg $msg
)TCL");
    EXPECT_EQ(r.note("none"), "1");
    EXPECT_EQ(r.note("none_msg"), "");
    EXPECT_NE(r.out.find("evgoto: no data file open\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.note("noarg"), "1");
    EXPECT_EQ(r.note("bad"), "1");
    EXPECT_EQ(r.note("ok"), "0");
    EXPECT_EQ(r.note("ok_msg"), "");
}

}  // namespace
