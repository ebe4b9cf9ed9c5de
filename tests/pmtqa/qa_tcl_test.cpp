// The QA commands in a real tclsh: evpmtinit, evpmtinfo, evpmtclose, the Tcl
// variables and arrays they publish, their printed lines and their failures.
// Every scenario runs in a fresh working directory (the index caches go there).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qa_fixture.h"
#include "qa_tube.h"
#include "tclsh_run.h"

using namespace pmtqa_test;

namespace {

// An M16 tube at position 0 (rqe factor 20, no normalisation) with `npt` points
// at 800 + 100 i V whose anode c holds 200 (i + 1) + 10 c. Its optima are
// 900 - 5c (mean 862.5), its rqe at the points 0, 20 + c/2, 30 + c/2, ..., and
// its mean rqe at the mean optimum 20: every number is exact in single precision.
RecordImage exact_m16(const std::string& name, int npt) {
    // A0 is the only section filled; point i holds voltage 800 + 100 i and anode c holds 200 (i +
    // 1) + 10 c, so point 1, anode 3 holds 400 + 30 = 430 at 900 V.
    RecordImage r(16);
    r.name(name).sn(name).pos(0).date(15, 6, 1998, 10, 20, 30).maker(4, 40.9f);
    r.npt(A0, npt).scales(A0, 1.0f);
    for (int i = 0; i < npt; ++i) {
        r.volt(A0, i, 800.0f + 100.0f * i);
        for (int c = 0; c < 16; ++c) r.val(A0, i, c, 200.0f * (i + 1) + 10.0f * c);
    }
    return r;
}

// Formats one double with a printf format into a 64-byte buffer. The tests build expected Tcl
// values with it, e.g. fmt("%f", 900.0) gives "900.000000".
std::string fmt(const char* format, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The printed rows of an exact_m16 result table.
std::string exact_rows(const std::string& name, int npt) {
    // Each row starts with the name right-aligned in six columns and the voltage at least three
    // digits wide, then " # ". The sixteen values follow, each as "%5.2f ". For i = 1, c = 3 the
    // value is 10 * 2 + 1.5 = 21.50.
    std::string s;
    for (int i = 0; i < npt; ++i) {
        char head[32];
        std::snprintf(head, sizeof head, "%6s %3d # ", name.c_str(), 800 + 100 * i);
        s += head;
        // The first point's value is 0.00 for every anode; later points give 10 (i + 1) + c/2.
        for (int c = 0; c < 16; ++c) s += fmt("%5.2f ", i == 0 ? 0.0 : 10.0 * (i + 1) + c / 2.0);
        s += "\n";
    }
    return s;
}

// Each test gets three fresh directories: tclsh's working directory, the QA data directory and the
// configuration directory.
class QaCommands : public ::testing::Test {
protected:
    kep::test::TempDir work;  // tclsh's working directory
    kep::test::TempDir qadir;
    kep::test::TempDir confdir;

    void SetUp() override {
        // The tube table has AB1234 (M16) at position 1 6 0 and CD5678 (M4) at 2 0 0. The settings
        // give channel 11 1450 V and channel 12 1380 V. The tests expect these to resolve to
        // AB1234 on channel 11 and CD5678 on channel 12.
        write_flat_norms(qadir.path());
        // All four databases start empty; a test rewrites only the ones its scenario needs.
        for (const char* db : {"m4.db", "m16.db", "m4daq.db", "m16daq.db"}) write_db(qadir.file(db), {});
        kep::test::write_file(confdir.file("pm.dat"), pm_text("AB1234", 16, 1, 6, 0) + pm_text("CD5678", 4, 2, 0, 0));
        kep::test::write_file(qadir.file("monitor.db_all"), "ri/hv/sm1/11 1450\nri/hv/sm2/12 1380\n");
        kep::test::write_file(qadir.file("hv_dis.txt"), "R first\n3\t11\n0\t0\t0\t0\t0\t0\t0\t12\n");
    }
    // Prepended to every script, because evpmtinit reads these two global variables. tcl_quote
    // keeps each path a single Tcl word.
    std::string dirs() const {
        return "set qapmt_dir " + tcl_quote(qadir.path()) + "\nset config_dir " + tcl_quote(confdir.path()) + "\n";
    }
    // Runs tclsh in `work`, so the index caches the commands write land there and vanish with the
    // fixture.
    TclRun run(const std::string& script) { return run_tclsh(work.path(), dirs() + script); }
};

TEST_F(QaCommands, SerialLookupPublishesBothDatabasesAndTheHV) {
    write_db(qadir.file("m16.db"), {exact_m16("AB1234", 3)});
    // The daq database holds another tube first, so finding AB1234 there needs the serial search
    // and not position 0.
    write_db(qadir.file("m16daq.db"), {exact_m16("XX0000", 1), exact_m16("AB1234", 2)});
    // browse calls evpmtinfo from inside a procedure, so the script can see which variables reach
    // the procedure's frame and which reach the global one.
    TclRun r = run(R"TCL(
evpmtinit
proc browse {arg} {
    note rc [catch {evpmtinfo $arg} msg]
    note result $msg
    note pmttype $pmttype
    for {set i 1} {$i <= 26} {incr i} {
        note hvrqe($i) $hvrqe($i)
        note hvrqer($i) $hvrqer($i)
        foreach c {1 16} {
            note rqe$c\($i) [set rqe$c\($i)]
            note rqer$c\($i) [set rqer$c\($i)]
        }
    }
    note arraysize [array size hvrqe]
    note local_exists [info exists rqe17]
}
browse AB1234
foreach v {pmtid date pmtsn place hvopt ebb richhv richhvch} { note $v [set ::$v] }
note global_arrays [info exists ::hvrqe][info exists ::rqe1][info exists ::pmttype]
)TCL");
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto& n = r.notes;
    EXPECT_EQ(n["rc"], "0");
    EXPECT_EQ(n["result"], "");
    EXPECT_EQ(n["pmttype"], "M16");
    // pmtid, hvopt and ebb come out as four-character right-aligned text. The mean optimum 862.5
    // appears as " 862", and maker value 40.9 as "  40".
    EXPECT_EQ(n["pmtid"], "   0");
    EXPECT_EQ(n["date"], "15.06.1998  10:20:30 ");
    EXPECT_EQ(n["pmtsn"], "AB1234");
    EXPECT_EQ(n["place"], "0");
    EXPECT_EQ(n["hvopt"], " 862");
    EXPECT_EQ(n["ebb"], "  40");
    EXPECT_EQ(n["richhv"], "1450");
    EXPECT_EQ(n["richhvch"], "11");
    // Also proves that the values read inside browse were local, since none of them exist globally
    // afterwards.
    EXPECT_EQ(n["global_arrays"], "000") << "arrays and pmttype land in the calling procedure";
    EXPECT_EQ(n["arraysize"], "26");
    EXPECT_EQ(n["local_exists"], "0");
    for (int i = 1; i <= 26; ++i) {
        SCOPED_TRACE(i);
        // Entries past the record's points repeat its last voltage. For i = 5, min(5, 3) = 3 gives
        // 1000.000000 from the 3-point main record, and min(5, 2) = 2 gives 900.000000 from the
        // 2-point daq record.
        EXPECT_EQ(n["hvrqe(" + std::to_string(i) + ")"], fmt("%f", 800.0 + 100.0 * (std::min(i, 3) - 1)));
        EXPECT_EQ(n["hvrqer(" + std::to_string(i) + ")"], fmt("%f", 800.0 + 100.0 * (std::min(i, 2) - 1)));
        for (int c : {1, 16}) {
            std::string key = std::to_string(c) + "(" + std::to_string(i) + ")";
            // For i = 2, c = 16 this is 20 + 7.5 = 27.5. Entries past the points hold the bare
            // text "0", not a formatted 0.000000.
            double rqe = i == 1 ? 0.0 : 10.0 * i + (c - 1) / 2.0;
            EXPECT_EQ(n["rqe" + key], i <= 3 ? fmt("%f", rqe) : "0");
            EXPECT_EQ(n["rqer" + key], i <= 2 ? fmt("%f", rqe) : "0");
        }
    }
    // evpmtinit prints one block for each of its two objects, the main then the daq one, as their
    // tube counts show. The tube-table count comes last.
    const std::string init = "12244:4996\nN_pmts=1 m4:0 m16:1\n12244:4996\nN_pmts=2 m4:0 m16:2\nNumber of pmts:2\n";
    // Each object's lookup prints its header lines first. Then come one heading and the two result
    // tables: 3 rows from the main record, 2 from the daq one.
    const std::string info = "16 indx:0sn/AB1234\nopt:862.5type16\n20\n"
                             "16 indx:1sn/AB1234\nopt:862.5type16\n20\n"
                             "\nsn AB1234 hv=  862 ebb=  40 \n  HV  # EFF[0-15]\n"
                             " 15.06.1998  10:20:30  \n" +
                             exact_rows("AB1234", 3) + exact_rows("AB1234", 2);
    EXPECT_EQ(r.out, init + info);
    // The single evpmtinfo call writes two "settclvar:" lines to stderr.
    EXPECT_EQ(r.err, "settclvar:\nsettclvar:\n");
    // The caches of both objects are in the working directory.
    struct stat st{};
    // Only the size of pmtid1.db is pinned; pmtid0.db just has to exist.
    EXPECT_EQ(::stat(work.file("pmtid1.db").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 36012);
    EXPECT_EQ(::stat(work.file("pmtid0.db").c_str(), &st), 0);
}

// An argument that is not six characters long is an index of the main database,
// whose record's serial then selects the other lookups.
TEST_F(QaCommands, IndexLookup) {
    // ZZ0001 sits at index 0 and CD5678 at index 1 of the main database. Only the daq database
    // holds a 3-point CD5678, so a third hvrqer entry of 1000 V can only come from a lookup by
    // serial.
    write_db(qadir.file("m16.db"), {exact_m16("ZZ0001", 2), exact_m16("CD5678", 2)});
    write_db(qadir.file("m16daq.db"), {exact_m16("CD5678", 3)});
    TclRun r = run(R"TCL(
evpmtinit
foreach arg {1 0001 1abc 000001} {
    note rc.$arg [catch {evpmtinfo $arg}]
    note pmtid.$arg $::pmtid
    note pmttype.$arg $pmttype
    note richhv.$arg $::richhv
    note hvrqer3.$arg [if {[info exists hvrqer(3)]} {set hvrqer(3)}]
    catch {unset hvrqer}
}
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Arguments shorter than six characters, with or without leading zeros and even with trailing
    // letters, all select index 1.
    for (const char* arg : {"1", "0001", "1abc"}) {
        SCOPED_TRACE(arg);
        EXPECT_EQ(r.notes[std::string("rc.") + arg], "0");
        EXPECT_EQ(r.notes[std::string("pmtid.") + arg], "   1");
        EXPECT_EQ(r.notes[std::string("pmttype.") + arg], "M16");
        // 1380 is the setting of channel 12, the channel the tube table gives CD5678.
        EXPECT_EQ(r.notes[std::string("richhv.") + arg], "1380");
        EXPECT_EQ(r.notes[std::string("hvrqer3.") + arg], "1000.000000") << "the daq record of the same serial";
    }
    // Six characters are a serial, even when they are digits.
    EXPECT_EQ(r.notes["pmtid.000001"], "  -1");
    EXPECT_EQ(r.notes["pmttype.000001"], "M0");
    EXPECT_EQ(r.notes["richhv.000001"], "0");
    EXPECT_EQ(r.notes["hvrqer3.000001"], "0.000000") << "the empty M4 table";
    EXPECT_NE(r.out.find("000001 not measured\n000001 not measured\n"), std::string::npos);
}

TEST_F(QaCommands, TwentyPointsFillToTwentySix) {
    // Twenty points run from 800 V to 2700 V. Entries 21 to 26 repeat 2700 V in the voltage arrays
    // and hold "0" in the rqe arrays, and no entry 27 is created.
    write_db(qadir.file("m16.db"), {exact_m16("AB1234", 20)});
    write_db(qadir.file("m16daq.db"), {exact_m16("AB1234", 20)});
    TclRun r = run(R"TCL(
evpmtinit
evpmtinfo AB1234
foreach i {1 20 21 26} {
    note hvrqe($i) $hvrqe($i)
    note hvrqer($i) $hvrqer($i)
    note rqe1($i) $rqe1($i)
    note rqer16($i) $rqer16($i)
}
note exists27 [info exists hvrqe(27)]
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.notes["hvrqe(1)"], "800.000000");
    EXPECT_EQ(r.notes["hvrqe(20)"], "2700.000000");
    EXPECT_EQ(r.notes["hvrqe(21)"], "2700.000000");
    EXPECT_EQ(r.notes["hvrqe(26)"], "2700.000000");
    EXPECT_EQ(r.notes["hvrqer(26)"], "2700.000000");
    // rqe1(20) = 10 * 20 + 0 = 200, and rqer16(20) = 200 + 15/2 = 207.5.
    EXPECT_EQ(r.notes["rqe1(20)"], "200.000000");
    EXPECT_EQ(r.notes["rqer16(20)"], "207.500000");
    EXPECT_EQ(r.notes["rqe1(21)"], "0");
    EXPECT_EQ(r.notes["rqer16(26)"], "0");
    EXPECT_EQ(r.notes["exists27"], "0");
}

// An M4 tube sets rqe1 to rqe4 only; what an earlier M16 tube left in rqe5 and
// above stays. pmttype shows the data-acquisition object's outcome, written last.
TEST_F(QaCommands, M4AfterM16KeepsTheHigherAnodes) {
    // AB1234 is only in the main M16 database; CD5678 is an M4 tube from known_tube in both M4
    // databases.
    write_db(qadir.file("m16.db"), {exact_m16("AB1234", 3)});
    write_db(qadir.file("m4.db"), {known_tube(4, 1, 2000, 1, "CD5678")});
    write_db(qadir.file("m4daq.db"), {known_tube(4, 1, 2000, 1, "CD5678")});
    TclRun r = run(R"TCL(
evpmtinit
evpmtinfo AB1234
note pmttype.first $pmttype
evpmtinfo CD5678
note pmttype $pmttype
note rqe5(3) $rqe5(3)
note rqe1(3) $rqe1(3)
note hvrqe(1) $hvrqe(1)
note hvrqe(26) $hvrqe(26)
note pmtsn $::pmtsn
note richhvch $::richhvch
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // m16daq.db keeps its empty SetUp contents, so the first lookup ends as M0.
    EXPECT_EQ(r.notes["pmttype.first"], "M0") << "the tube is missing from the daq databases";
    EXPECT_EQ(r.notes["pmttype"], "M4");
    // From AB1234's third point: 10 * 3 + 4/2 = 32.
    EXPECT_EQ(r.notes["rqe5(3)"], "32.000000") << "left from the M16 tube";
    // The M4 tube has two points, so its third entry is the "0" fill.
    EXPECT_EQ(r.notes["rqe1(3)"], "0");
    // The M4 table's voltages run from 1000 V to its last point, 1050 V, which fills the entries
    // up to 26.
    EXPECT_EQ(r.notes["hvrqe(1)"], "1000.000000");
    EXPECT_EQ(r.notes["hvrqe(26)"], "1050.000000");
    EXPECT_EQ(r.notes["pmtsn"], "CD5678");
    EXPECT_EQ(r.notes["richhvch"], "12");
    // The M4 heading names no anode count.
    EXPECT_NE(r.out.find("\nsn CD5678 hv= 1023 ebb=  40 \n  HV  # EFF[0-PMT]\n"), std::string::npos);
}

// A failed lookup publishes M0 and the M4 table as it stands; before any M4 tube
// that table is empty, and its fill entries hold 0.
TEST_F(QaCommands, UnknownSerial) {
    // Every database is empty here, so both objects fail the lookup.
    TclRun r = run(R"TCL(
evpmtinit
note rc [catch {evpmtinfo QQ9999} msg]
note pmtid $::pmtid
note pmttype $pmttype
note hvrqe(1) $hvrqe(1)
note hvrqer(26) $hvrqer(26)
note rqe1 [info exists rqe1]
note richhv $::richhv/$::richhvch
note date $::date
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.notes["rc"], "0");
    EXPECT_EQ(r.notes["pmtid"], "  -1");
    EXPECT_EQ(r.notes["pmttype"], "M0");
    EXPECT_EQ(r.notes["hvrqe(1)"], "0.000000");
    EXPECT_EQ(r.notes["hvrqer(26)"], "0.000000");
    EXPECT_EQ(r.notes["rqe1"], "0");
    EXPECT_EQ(r.notes["richhv"], "0/0");
    EXPECT_EQ(r.notes["date"], "00.00.00  00:00:00 ");
    // Checks everything printed after the tube-count line of evpmtinit: two "not measured" lines,
    // then a heading with a blank serial, zero HV and ebb, and a zero date.
    EXPECT_EQ(r.out.substr(r.out.find("Number of pmts:2\n") + 17),
              "QQ9999 not measured\nQQ9999 not measured\n\nsn        hv=    0 ebb=   0 \n  HV  # EFF[0-PMT]\n"
              " 00.00.00  00:00:00  \n");
}

TEST_F(QaCommands, UsageAndStateErrors) {
    // The script checks, in order: a lookup before evpmtinit, a close with nothing open, wrong
    // argument counts, an index out of range, a negative index, a lookup after close and a second
    // close.
    TclRun r = run(R"TCL(
note before [catch {evpmtinfo AB1234} msg]
note before.msg $msg
note close.empty [catch {evpmtclose} msg]
evpmtinit
note args0 [catch {evpmtinfo} msg]
note args0.msg $msg
note args2 [catch {evpmtinfo AB1234 extra} msg]
note range [catch {evpmtinfo 5} msg]
note range.msg $msg
note negative [catch {evpmtinfo -1} msg]
note pmtid.exists [info exists ::pmtid]
evpmtclose
note after [catch {evpmtinfo 0} msg]
note after.msg $msg
note close.twice [catch {evpmtclose} msg]
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.notes["before"], "1");
    EXPECT_EQ(r.notes["before.msg"], "evpmtinfo: no QA databases open; call evpmtinit first");
    EXPECT_EQ(r.notes["close.empty"], "0");
    EXPECT_EQ(r.notes["args0"], "1");
    EXPECT_EQ(r.notes["args0.msg"], "");
    EXPECT_EQ(r.notes["args2"], "1");
    EXPECT_EQ(r.notes["range"], "1");
    // The range message gives the count of the empty main database.
    EXPECT_EQ(r.notes["range.msg"], "evpmtinfo: index 5 outside the tube index (0 tubes)");
    EXPECT_EQ(r.notes["negative"], "1");
    EXPECT_EQ(r.notes["pmtid.exists"], "0") << "failures change nothing";
    EXPECT_EQ(r.notes["after"], "1");
    EXPECT_EQ(r.notes["after.msg"], "evpmtinfo: no QA databases open; call evpmtinit first");
    EXPECT_EQ(r.notes["close.twice"], "0");
    const std::string usage = "Wrong # of arguments: should be \"evpmtinfo <M16/M4> <flag> <pos/pmtid>\"\n";
    // Each of the two wrong argument counts prints the usage line to stderr; the Tcl error message
    // itself stays empty.
    EXPECT_EQ(r.err, usage + usage);
}

TEST_F(QaCommands, DirectoriesMustBeSet) {
    // Calls run_tclsh directly, so dirs() sets neither variable. qapmt_dir is checked first, and
    // any value, even a missing path, gets past that check to the config_dir check.
    TclRun r = run_tclsh(work.path(), R"TCL(
note noqa [catch {evpmtinit} msg]
note noqa.msg $msg
set qapmt_dir /nonexistent
note noconf [catch {evpmtinit} msg]
note noconf.msg $msg
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.notes["noqa"], "1");
    EXPECT_EQ(r.notes["noqa.msg"], "evpmtinit: the global variable qapmt_dir is not set");
    EXPECT_EQ(r.notes["noconf"], "1");
    EXPECT_EQ(r.notes["noconf.msg"], "evpmtinit: the global variable config_dir is not set");
    EXPECT_EQ(r.out, "") << "nothing was opened";
}

// A second evpmtinit replaces the objects of the first: its databases are the
// ones the next evpmtinfo reads.
TEST_F(QaCommands, SecondInitReplacesTheFirst) {
    // The second data directory holds a 2-point AB1234 in its main database and maps channel 11 to
    // 999 V. config_dir is unchanged, so the tube table is the fixture's.
    kep::test::TempDir other;
    write_flat_norms(other.path());
    for (const char* db : {"m4.db", "m4daq.db", "m16daq.db"}) write_db(other.file(db), {});
    write_db(other.file("m16.db"), {exact_m16("AB1234", 2)});
    kep::test::write_file(other.file("monitor.db_all"), "ri/hv/11 999\n");
    kep::test::write_file(other.file("hv_dis.txt"), "R\n3\t11\n");
    TclRun r = run(R"TCL(
evpmtinit
note first [catch {evpmtinfo AB1234}]/$pmttype
file delete pmtid1.db pmtid0.db
set qapmt_dir )TCL" + tcl_quote(other.path()) + R"TCL(
evpmtinit
note second [catch {evpmtinfo AB1234}]/$pmttype/$::richhv
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The fixture's m16daq.db is empty, hence M0 after a successful call.
    EXPECT_EQ(r.notes["first"], "0/M0");
    // 999 proves the second init read the new directory's settings file.
    EXPECT_EQ(r.notes["second"], "0/M0/999");  // qadaq of the new directory has no such tube
    EXPECT_NE(r.out.find("N_pmts=1 m4:0 m16:1\n"), std::string::npos);
}

// A record that the sound cache indexes but the database no longer holds is
// "not measured"; its indexed name still selects the daq record and the HV.
TEST_F(QaCommands, IndexedRecordPastTheEndOfItsDatabase) {
    // The main m16.db stays empty, but a cache in the working directory lists AB1234 at index 0 as
    // an M16 tube.
    write_db(qadir.file("m16daq.db"), {exact_m16("AB1234", 2)});
    kep::test::write_file(work.file("pmtid1.db"), cache_image(1, 0, 1, {{"AB1234", 16}}));
    TclRun r = run(R"TCL(
evpmtinit
note rc [catch {evpmtinfo 0}]
note pmtid $::pmtid
note pmttype $pmttype
note hvrqe [info exists hvrqe(1)]
note hvrqer(2) $hvrqer(2)
note richhv $::richhv
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.notes["rc"], "0");
    EXPECT_EQ(r.notes["pmtid"], "   0");
    EXPECT_EQ(r.notes["pmttype"], "M16");
    // The main object's lookup fails, yet its M4 table is still published. The daq record found
    // through the cached name then supplies the hvrqer values: 900 V at point 2.
    EXPECT_EQ(r.notes["hvrqe"], "1") << "the (empty) M4 table of the main object is published";
    EXPECT_EQ(r.notes["hvrqer(2)"], "900.000000");
    EXPECT_EQ(r.notes["richhv"], "1450");
    EXPECT_NE(r.out.find("AB1234 not measured\n16 indx:0sn/AB1234\n"), std::string::npos);
}

// Names from the databases reach Tcl as values only, never as script text.
TEST_F(QaCommands, DatabaseTextIsNeverEvaluated) {
    // The name holds a command substitution, a variable reference and a command separator. The
    // proc q records a note if it is ever called.
    const std::string name = "[q]$x;";
    write_db(qadir.file("m16.db"), {exact_m16(name, 2)});
    TclRun r = run(R"TCL(
proc q {} { note evaluated 1; return "" }
set x unsafe
evpmtinit
note rc [catch {evpmtinfo {[q]$x;}} msg]
note pmtsn $::pmtsn
note pmttype $pmttype
)TCL");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.notes["rc"], "0");
    EXPECT_EQ(r.notes["pmtsn"], name);
    // The daq database lacks this name, so the type is M0 even though the main lookup succeeded.
    EXPECT_EQ(r.notes["pmttype"], "M0");
    EXPECT_EQ(r.notes.count("evaluated"), 0u);
}

// Files that evpmtinit cannot open end tclsh with status 1 after their message.
TEST_F(QaCommands, MissingFilesEndTheProcess) {
    // config selects which directory holds the file. The message is the expected tail of stdout,
    // with %s standing for the file's path.
    struct Case {
        std::string file;
        bool config;
        std::string message;
    };
    const Case cases[] = {
        {"m4.db", false, "open_input=%s failed :\n No such file or directory\n "},
        {"m16daq.db", false, "open_input=%s failed :\n No such file or directory\n "},
        {"pm.dat", true, "File not Found:%s:\n"},
        {"monitor.db_all", false, "File HV channels not Found: %s:\n"},
        {"hv_dis.txt", false, "File HV distribution not found: %s:\n"},
    };
    // Each case deletes one required file and expects evpmtinit to end tclsh with status 1 before
    // the next script line runs.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Calling SetUp again rewrites every file, so only the file of this case is missing. The
        // fresh working directory holds no caches from earlier cases.
        SetUp();
        kep::test::TempDir fresh;
        std::string path = (c.config ? confdir : qadir).file(c.file);
        ::unlink(path.c_str());
        TclRun r = run_tclsh(fresh.path(), dirs() + "evpmtinit\nnote survived 1\n");
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.notes.count("survived"), 0u);
        std::string message = c.message;
        // Substitutes the deleted file's full path for %s, as it appears in the printed message.
        message.replace(message.find("%s"), 2, path);
        ASSERT_GE(r.out.size(), message.size());
        EXPECT_EQ(r.out.substr(r.out.size() - message.size()), message);
    }
}

}  // namespace
