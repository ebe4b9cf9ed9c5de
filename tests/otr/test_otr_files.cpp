// Package initialisation, canvas backgrounds and the file commands, with
// recording canvases.
#include <functional>

#include "otr_package_fixture.h"

namespace kep::test {
namespace {

using raw::otr_full;
using raw::otr_pairs;

// The package prints the host byte order while initialising; eval also matches ev* and is filtered
// out, leaving the package's nine commands.
TEST_F(OtrPackage, InitialisationPrintsByteOrderAndProvidesNineCommands) {
    EXPECT_EQ(init_output_, "Kep running on LittleEndian machine\n");
    EXPECT_EQ(value("package present Kep"), "1.0");
    EXPECT_EQ(value("lsearch -all -inline -not [lsort [info commands ev*]] eval"),
              "evclose evgoto evinit evopen evplot evscan evscanplot evstatl evtdcplot");
    EXPECT_EQ(isLE, 1);
}

// evinit reads tdccolor from the calling procedure's scope, so the FED rectangles get #ABCDEF, not
// the global #123456.
TEST_F(OtrPackage, EvinitDrawsTheBackgroundsInTheCallersScope) {
    // tdccolor is a local of the calling procedure, not a global.
    ok("proc draw {} { set tdccolor #ABCDEF; evinit .ot.ts.f1.tdc .ot.fed ignored }; draw");
    std::vector<std::string> c = calls();
    // One FED-canvas rectangle and one TDC-canvas rectangle, interleaved, for each of 16 rows x 8
    // columns, then eight more on the TDC canvas: 256 + 8 = 264 commands.
    ASSERT_EQ(c.size(), 16u * 8 * 2 + 8);
    EXPECT_EQ(c[0], ".ot.fed create rectangle 5 5 37 52 -fill #ABCDEF -outline {} -tags tdc");
    EXPECT_EQ(c[1], ".ot.ts.f1.tdc create rectangle 40 20 104 52 -fill #FFFFFF -outline {} -tags tdc");
    // row i = 15, column j = 7
    EXPECT_EQ(c[2 * (15 * 8 + 7)], ".ot.fed create rectangle 243 755 275 802 -fill #ABCDEF -outline {} -tags tdc");
    // TDC cells step 76 across and 35 down: 40 + 7 x 76 = 572 and 20 + 15 x 35 = 545.
    EXPECT_EQ(c[2 * (15 * 8 + 7) + 1],
              ".ot.ts.f1.tdc create rectangle 572 545 636 577 -fill #FFFFFF -outline {} -tags tdc");
    // The eight trailing rectangles form one row from y 600 to 664, with x running from 40 to 572
    // in steps of 76.
    EXPECT_EQ(c[256], ".ot.ts.f1.tdc create rectangle 40 600 104 664 -fill #FFFFFF -outline {} -tags tdc");
    EXPECT_EQ(c[263], ".ot.ts.f1.tdc create rectangle 572 600 636 664 -fill #FFFFFF -outline {} -tags tdc");
    EXPECT_EQ(value("evinit .ot.ts.f1.tdc .ot.fed"), "");  // the third argument may be left out
}

// A canvas path is one word whatever it holds: nothing in it is substituted or run.
TEST_F(OtrPackage, EvinitTakesEachCanvasPathAsOneWord) {
    // The paths hold brackets, a dollar sign, spaces and a semicolon; had evinit substituted or
    // evaluated them, incr would have created ::ran. Each proc records its own path as a braced
    // list element.
    ok(R"tcl(
        set tdc {.t [incr ran] $x y}
        set crate {.c;incr ran}
        foreach path [list $tdc $crate] {
            proc $path args "lappend ::calls \[list [list $path] {*}\$args\]; return 1"
        }
        evinit $tdc $crate
    )tcl");
    EXPECT_EQ(value("info exists ::ran"), "0");
    std::vector<std::string> c = calls();
    ASSERT_EQ(c.size(), 16u * 8 * 2 + 8);
    EXPECT_EQ(c[0], "{.c;incr ran} create rectangle 5 5 37 52 -fill #123456 -outline {} -tags tdc");
    EXPECT_EQ(c[1], "{.t [incr ran] $x y} create rectangle 40 20 104 52 -fill #FFFFFF -outline {} -tags tdc");
    EXPECT_EQ(c[263], "{.t [incr ran] $x y} create rectangle 572 600 636 664 -fill #FFFFFF -outline {} -tags tdc");
}

TEST_F(OtrPackage, CommandsRefuseMissingArgumentsAndVariables) {
    struct Case {
        const char* setup;
        const char* command;
    };
    // Each case lacks an argument, gives a non-integer one, or leaves a global that the command
    // reads unset or not a valid value.
    for (Case c : {Case{"", "evinit .ot.ts.f1.tdc"}, Case{"", "evgoto"}, Case{"", "evgoto x"},
                   Case{"unset sreset", "evopen /nonexistent"}, Case{"set sreset abc", "evscan"},
                   Case{"", "evscanplot a b c"}, Case{"unset scscale", "evscanplot a b c .ot.fed"},
                   Case{"set sctdc zz", "evscanplot a b c .ot.fed"}, Case{"unset evreverse", "evscanplot a b c .ot.fed"},
                   Case{"", "evtdcplot .ot.ts.f1.tdc"}, Case{"", "evtdcplot .ot.ts.f1.tdc x"},
                   Case{"set sctdc {}", "evtdcplot .ot.ts.f1.tdc 1"}}) {
        // The four variables are set afresh before each case, so that one case's setup does not
        // leak into the next; calls() then empties the record.
        ok(std::string("set sreset 1; set scscale 100; set sctdc 0; set evreverse 0; ") + c.setup);
        calls();
        TclRun r = run(c.command);
        EXPECT_EQ(r.code, TCL_ERROR) << c.command;
        EXPECT_FALSE(r.result.empty()) << c.command;  // the reason, as an error result
        EXPECT_TRUE(calls().empty()) << c.command;   // nothing drawn or deleted
    }
    // No failing command opened a file or moved the position.
    EXPECT_EQ(curev, 0);
}

TEST_F(OtrPackage, EvopenBuildsTheMapsFromTheFirstEvent) {
    // TDC 0x0105 twice in the first event: the later index wins in tdctoi.
    std::string path = file("run.raw", {otr_event(1, {otr_full(0x0101, times_with({})), otr_full(0x0105, times_with({})),
                                                      otr_pairs(0x0105, {{1, 2}})}),
                                        otr_event(2, {otr_full(0x0999, times_with({}))})});
    // The three records of the first event get indexes 0, 1 and 2 in order; only the first event
    // builds the maps, so 0x0999 of event 2 gets no index.
    TclRun r = run("evopen " + path);
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(r.out, "3 TDCs found\n");
    EXPECT_EQ(curev, 1);
    EXPECT_EQ(ntdcs, 3);
    EXPECT_EQ(tdctoi[0x0101], 0);
    EXPECT_EQ(tdctoi[0x0105], 2);
    EXPECT_EQ(tdctoi[0x0999], OTR_NO_INDEX);
    // itotdc keeps one entry per record, so 0x0105 fills both 1 and 2, and index 3 stays empty.
    EXPECT_EQ(itotdc[1], 0x0105);
    EXPECT_EQ(itotdc[2], 0x0105);
    EXPECT_EQ(itotdc[3], OTR_NO_INDEX);
    EXPECT_TRUE(calls().empty());  // no warning

    // The first event was read on a second handle: evplot still reads event 1.
    r = run("evplot");
    EXPECT_EQ(r.code, TCL_OK);
    // kepata.word0 is event-data word 0, which otr_event sets to the event number; reading event 1
    // here shows that building the maps did not advance the plotting handle.
    EXPECT_EQ(kepata.word0, 1u);
    EXPECT_NE(r.out.find("EVT: bc="), std::string::npos);
}

// With sreset 0, the second evopen leaves tdctoi, itotdc and ntdcs as a.raw set them and prints no
// count line.
TEST_F(OtrPackage, EvopenWithoutResetKeepsTheMapsAndPrintsNothing) {
    std::string a = file("a.raw", {otr_event(1, {otr_full(0x0201, times_with({}))})});
    std::string b = file("b.raw", {otr_event(1, {otr_full(0x0301, times_with({}))})});
    ok("evopen " + a);
    ok("set sreset 0");
    TclRun r = run("evopen " + b);
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(tdctoi[0x0201], 0);
    EXPECT_EQ(tdctoi[0x0301], OTR_NO_INDEX);
    EXPECT_EQ(ntdcs, 1);
}

TEST_F(OtrPackage, FirstEventWithoutOuterTrackerWarnsAndFindsNone) {
    raw::Event rich = raw::simple_event(1, raw::kRich, {raw::fed(1, 0, raw::Bytes(128, 0))});
    std::string path = file("rich.raw", {rich});
    TclRun r = run("evopen " + path);
    EXPECT_EQ(r.code, TCL_OK);
    EXPECT_EQ(r.out, "0 TDCs found\n");
    // With no outer-tracker data in the first event, evopen still succeeds but raises a warning
    // box and leaves every map empty.
    EXPECT_EQ(calls(), std::vector<std::string>{"tk_messageBox -message {RUN WITHOUT OTR} -icon warning -type ok"});
    EXPECT_EQ(ntdcs, 0);
    EXPECT_EQ(tdctoi[1], OTR_NO_INDEX);
}

TEST_F(OtrPackage, FailedOpenChangesNothingAndOpenWithoutNameReopens) {
    std::string path = file("keep.daq", {otr_event(1, {otr_full(0x0101, times_with({}))}),
                                         otr_event(2, {otr_full(0x0101, times_with({}))})},
                            true);
    // The true argument writes log headers into the file; after evgoto 2, the next evplot reads
    // event 2.
    ok("evopen " + path);
    ok("evplot");
    ok("evgoto 2");
    // A failed evopen returns an empty error result and leaves the open file, curev and the read
    // position as they were.
    TclRun r = run("evopen " + dir_.file("missing.raw"));
    EXPECT_EQ(r.code, TCL_ERROR);
    EXPECT_EQ(r.result, "");
    EXPECT_EQ(curev, 2);
    ok("evplot");
    EXPECT_EQ(kepata.word0, 2u);  // still the open file, where it was

    ok("evclose");
    ok("evopen");  // the file named last, from its start
    // The failed name is not kept: evopen without a name reopens keep.daq at event 1, and the log
    // header of that record reports event 1 too.
    EXPECT_EQ(curev, 1);
    ok("evplot");
    EXPECT_EQ(kepata.word0, 1u);
    EXPECT_EQ(logh.evt, 1u);
}

TEST_F(OtrPackage, EvgotoPositionsAndStopsAtTheLastEvent) {
    std::vector<raw::Event> events;
    for (std::uint32_t n = 1; n <= 4; ++n) events.push_back(otr_event(n, {otr_full(0x0101, times_with({}))}));
    ok("evopen " + file("four.raw", events));
    ok("evgoto 3");
    EXPECT_EQ(curev, 3);
    ok("evplot");
    EXPECT_EQ(kepata.word0, 3u);
    ok("evgoto 1");
    EXPECT_EQ(curev, 1);
    ok("evplot");
    EXPECT_EQ(kepata.word0, 1u);
    // A target past the end stops at the last event, 4, instead of failing.
    ok("evgoto 99");
    EXPECT_EQ(curev, 4);
    ok("evplot");
    EXPECT_EQ(kepata.word0, 4u);
}

// A record whose length word is below the smallest record hides where the next
// one starts: every command stops there as at the end of the file, and no bytes
// from inside that record are ever shown as an event.
TEST_F(OtrPackage, ALengthWordTooSmallEndsTheFileForEveryCommand) {
    struct Case {
        const char* name;
        bool with_log;
        std::function<void(raw::Event&)> damage;
    };
    // Each case damages event 2: its event length word, or in the .daq file the length word of its
    // log header.
    const Case cases[] = {{"short.raw", false, [](raw::Event& e) { e.bc = 0; }},
                          {"short-event.raw", false, [](raw::Event& e) { e.bc = 23; }},
                          {"short.daq", true, [](raw::Event& e) { e.log.bc = 43; }}};
    for (const Case& c : cases) {
        std::vector<raw::Event> events;
        for (std::uint32_t n = 1; n <= 3; ++n) events.push_back(otr_event(n, {otr_full(0x0101, times_with({{5, 40}}))}));
        c.damage(events[1]);
        ok("evopen " + file(c.name, events, c.with_log));
        // Event 1 plots; the next evplot reaches the damaged record and fails, and so does each
        // further one, printing nothing.
        ok("evplot");
        EXPECT_EQ(run("evplot").code, TCL_ERROR) << c.name;
        for (int i = 0; i < 3; ++i) {
            TclRun r = run("evplot");
            EXPECT_EQ(r.code, TCL_ERROR) << c.name;
            EXPECT_EQ(r.out, "") << c.name;
        }
        // The scan stops at the damage as well: one event with its single hit, channel 5 at time
        // 40.
        ok("evscan");
        EXPECT_EQ(chtdc.events, 1u) << c.name;
        EXPECT_EQ(chtdc.entries, 1u) << c.name;
        // evgoto cannot pass the damage either, so it stays at event 1.
        ok("evgoto 99");
        EXPECT_EQ(curev, 1) << c.name;
        ok("evplot");
        EXPECT_EQ(kepata.word0, 1u) << c.name;
        EXPECT_EQ(run("evplot").code, TCL_ERROR) << c.name;
    }
}

TEST_F(OtrPackage, EvplotAtTheEndFailsWithItsErrorInformation) {
    ok("evopen " + file("one.raw", {otr_event(1, {otr_full(0x0101, times_with({}))})}));
    ok("evplot");
    TclRun r = run("evplot");
    EXPECT_EQ(r.code, TCL_ERROR);
    EXPECT_EQ(r.result, "");
    // The error result stays empty; the reason is found only in errorInfo.
    EXPECT_EQ(value("string range $::errorInfo 0 19"), "RUN WITHOUT OTR DATA");
    EXPECT_EQ(value("evstatl a b c"), "");
}

TEST_F(OtrPackage, CommandsWithoutAnOpenFileSayWhyAndFail) {
    struct Case {
        const char* command;
        const char* reason;
    };
    // Without an open file, each command prints its reason on standard output and fails with an
    // empty result, both before the first evopen and after evclose.
    const Case cases[] = {{"evgoto 1", "evgoto: no data file is open\n"},
                          {"evplot", "evplot: no data file is open\n"},
                          {"evscan", "evscan: no data file is open\n"},
                          {"evclose", "evclose: no data file is open\n"}};
    for (const Case& c : cases) {  // before any evopen
        TclRun r = run(c.command);
        EXPECT_EQ(r.code, TCL_ERROR) << c.command;
        EXPECT_EQ(r.result, "") << c.command;
        EXPECT_EQ(r.out, c.reason);
    }
    ok("evopen " + file("x.raw", {otr_event(1, {otr_full(0x0101, times_with({}))})}));
    ok("evclose");
    for (const Case& c : cases) {  // after evclose
        TclRun r = run(c.command);
        EXPECT_EQ(r.code, TCL_ERROR) << c.command;
        EXPECT_EQ(r.result, "") << c.command;
        EXPECT_EQ(r.out, c.reason);
    }
}

}  // namespace
}  // namespace kep::test
