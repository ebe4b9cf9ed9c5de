// The file commands: evopen, evgoto, evclose and kepump.
#include <gtest/gtest.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>

#include "child_process.h"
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

// Events whose reduced records are large (twenty FED records each), so that a
// file-size limit falls inside a record.
std::vector<raw::Event> big_events(int n) {
    std::vector<raw::Event> events;
    for (int i = 0; i < n; ++i) {
        std::vector<raw::Fed> feds;
        for (std::uint16_t f = 0; f < 20; ++f) feds.push_back(rich_fed(f, {{f, i % 16}}));
        events.push_back(rich_event(static_cast<std::uint32_t>(i + 1), feds));
    }
    return events;
}

// A write that fails is an error that names the output; the display's own
// position and the second handle are given back all the same.
TEST_F(RichFiles, KepumpFailedWriteIsAnErrorNamingTheFile) {
    data_file("run.raw", mixed_events(3));
    TclRun r = run(init() + R"TCL(
evopen run.raw
note rc [catch {kepump /dev/full} msg]
note msg $msg
note scan [catch evscan]
note nhy [nonzero nhy]
note again [catch {kepump out.raw} msg]
)TCL");
    EXPECT_EQ(r.note("rc"), "1");
    EXPECT_EQ(r.note("msg"), "kepump: cannot write \"/dev/full\": " + std::string(std::strerror(ENOSPC)));
    EXPECT_EQ(r.note("scan"), "0");
    EXPECT_EQ(r.note("nhy"), "0=3.000000");
    EXPECT_EQ(r.note("again"), "0");
    EXPECT_EQ(kep::test::read_file(work.file("out.raw")), reduced(mixed_events(3)));
}

// A file-size limit that falls inside the third record: the command fails
// naming the file, and the output is cut back to the two whole records.
TEST_F(RichFiles, KepumpAtTheFileSizeLimitKeepsOnlyWholeRecords) {
    const std::vector<raw::Event> events = big_events(5);
    data_file("run.raw", events);
    const std::string two = reduced({events[0], events[1]});
    const rlim_t limit = two.size() + raw::encode_reduced(events[2], raw::kRich).size() / 2;
    kep::test::write_file(work.file("out.raw"), std::string(limit + 100, 'x'));  // longer than what is kept
    kep::test::ChildResult c = kep::test::run_in_child([&] {
        // tclsh inherits both: a write past the limit fails with EFBIG instead of ending the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim{limit, limit};
        CHILD_EXPECT(::setrlimit(RLIMIT_FSIZE, &lim) == 0);
        TclRun r = run("set evhot 0\nclose [open hotchannels.raw w]\nevopen run.raw\n"
                       "note rc [catch {kepump out.raw} msg]\nnote msg $msg\n",
                       WithTk::no);
        CHILD_EXPECT(r.has("rc") && r.note("rc") == "1");
        CHILD_EXPECT(r.note("msg") == "kepump: cannot write \"out.raw\": " + std::string(std::strerror(EFBIG)));
        return 0;
    }, kTclshPatience + 60.0);  // outlives the tclsh it waits for
    EXPECT_TRUE(c.exited && c.exit_code == 0) << "child " << c.exit_code << " signal " << c.signal;
    EXPECT_EQ(kep::test::read_file(work.file("out.raw")), two);
}

// The open data file is recognised by device and inode: after a change of
// directory it is refused by its absolute path, a relative path and a symbolic
// link, while another file that has its name is written.
TEST_F(RichFiles, KepumpRefusesTheOpenFileUnderAnyNameAfterAChangeOfDirectory) {
    const std::vector<raw::Event> events = mixed_events(3);
    const std::string file = data_file("run.raw", events);
    const std::string before = kep::test::read_file(file);
    std::filesystem::create_directory(work.file("sub"));
    kep::test::write_file(work.file("sub/run.raw"), "another file");
    ASSERT_EQ(::symlink("../run.raw", work.file("sub/link.raw").c_str()), 0);
    TclRun r = run(init() + "evopen run.raw\ncd sub\nnote abs [catch {kepump " + tcl_quote(file) + "}]\n" +
                   "note rel [catch {kepump ../run.raw}]\nnote link [catch {kepump link.raw}]\n" +
                   "note other [catch {kepump run.raw} msg]\nnote other_msg $msg\n");
    EXPECT_EQ(r.note("abs"), "1");
    EXPECT_EQ(r.note("rel"), "1");
    EXPECT_EQ(r.note("link"), "1");
    EXPECT_EQ(kep::test::read_file(file), before);
    EXPECT_NE(r.out.find("kepump: link.raw is the open data file\n"), std::string::npos) << r.out;
    // The other file of that name receives the reduced copy of the open file.
    EXPECT_EQ(r.note("other"), "0") << r.note("other_msg");
    EXPECT_EQ(kep::test::read_file(work.file("sub/run.raw")), reduced(events));
}

// A record whose length word is below the smallest record hides where the next
// one starts: every command stops there as at the end of the file, and nothing
// from inside that record is shown as an event.
TEST_F(RichFiles, ALengthWordTooSmallEndsTheFileForEveryCommand) {
    struct Case {
        const char* name;
        bool with_log;
        std::function<void(raw::Event&)> damage;
    };
    const Case cases[] = {{"short.raw", false, [](raw::Event& e) { e.bc = 4; }},
                          {"short.daq", true, [](raw::Event& e) { e.log.bc = 30; }}};
    for (const Case& c : cases) {
        std::vector<raw::Event> events = mixed_events(3);
        c.damage(events[1]);
        data_file(c.name, events, c.with_log);
        TclRun r = run(init() + "evopen " + c.name + R"TCL(
note first [catch {evplot .ev.det 1 .ev.fed}]
note bad [catch {evplot .ev.det 1 .ev.fed}]
puts AFTER-THE-RECORD
flush stdout
evplot .ev.det 1 .ev.fed
evplot .ev.det 1 .ev.fed
note boxes [llength $::boxes]
puts BACK-TO-THE-START
flush stdout
evscan
note nhy [nonzero nhy]
evgoto 99
evplot .ev.det 1 .ev.fed
note entry [.ev.tb.curev get]
note pump [catch {kepump out.raw}]
)TCL");
        EXPECT_EQ(r.note("first"), "0") << c.name;
        EXPECT_EQ(r.note("boxes"), "3") << c.name;  // "RUN WITHOUT RICH" at the record and after it
        const std::size_t after = r.out.find("AFTER-THE-RECORD\n");
        const std::size_t back = r.out.find("BACK-TO-THE-START\n");
        ASSERT_TRUE(after != std::string::npos && back != std::string::npos) << r.out;
        const std::string shown = r.out.substr(after, back - after);
        EXPECT_EQ(shown.find("EVT:"), std::string::npos) << c.name << "\n" << shown;
        EXPECT_EQ(r.note("nhy"), "0=1.000000") << c.name;
        EXPECT_EQ(r.note("entry"), "1") << c.name;
        EXPECT_EQ(r.note("pump"), "0") << c.name;
        EXPECT_EQ(kep::test::read_file(work.file("out.raw")), reduced({events[0]})) << c.name;
    }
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
