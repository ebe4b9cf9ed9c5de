// otrview itself on an X display: start-up, the commands on fixture files of
// every kind, and the canvases queried afterwards.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "otrview_runner.h"
#include "rawevent_writer.h"
#ifdef KEP_HAVE_DST_FIXTURES
#include "rawevent_dst.h"
#endif
#include "temp_dir.h"

namespace kep::test {
namespace {

// Builds the windows with the example script, answers every message box at
// once (printing it), and defines `dump canvas tag` to print each item.
std::string prelude() {
    // Every script run by the fixture starts with this text. `update` lets Tk finish its pending
    // work before the body queries the canvases. The replaced tk_messageBox returns `ok` at once,
    // so a warning never blocks the run, and it prints a `MESSAGEBOX` line the tests can match.
    // `dump` adds outline and width only for rectangles, so other item types print fill and tags
    // alone.
    return std::string("source ") + KEP_EXAMPLES_DIR + "/otr_windows.tcl\n" + R"tcl(
otr_build_windows
update
proc tk_messageBox args { puts "MESSAGEBOX $args"; return ok }
proc dump {canvas tag} {
    foreach id [$canvas find withtag $tag] {
        set line "ITEM $canvas [$canvas coords $id] fill=[$canvas itemcget $id -fill]"
        if {[$canvas type $id] eq "rectangle"} {
            append line " outline=[$canvas itemcget $id -outline] width=[$canvas itemcget $id -width]"
        }
        puts "$line tags=[$canvas gettags $id]"
    }
}
)tcl";
}

// Splits on newlines with getline, so a trailing newline adds no empty last entry and empty text
// gives an empty vector.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Compares whole lines for equality, so `bars 257` does not match `bars 2570` or a line that
// merely contains it.
bool has_line(const std::string& text, const std::string& line) {
    for (const std::string& l : lines_of(text))
        if (l == line) return true;
    return false;
}

class Otrview : public ::testing::Test {
protected:
    // Each call overwrites script.tcl in the test's directory with the prelude, the body and a
    // final `exit 0`. A clean finish therefore exits with code 0, and a Tcl error, a crash or a
    // timeout shows up as a failed check with both output streams. It uses EXPECT, not ASSERT, so
    // the caller still gets the output for its own checks.
    OtrviewRun run(const std::string& body, const std::vector<std::string>& args = {}) {
        std::string path = dir.file("script.tcl");
        write_file(path, prelude() + body + "\nexit 0\n");
        OtrviewRun r = run_otrview(path, args);
        EXPECT_TRUE(r.exited && r.exit_code == 0) << "exit " << r.exit_code << " timed out " << r.timed_out
                                                  << "\nstdout:\n" << r.out << "\nstderr:\n" << r.err;
        return r;
    }
    // A fresh directory for each test, holding the script and any fixture files.
    TempDir dir;
};

TEST_F(Otrview, StartsWithTkBltAndThePackage) {
    OtrviewRun r = run(R"tcl(
puts "pkg [package present Kep]"
puts "rc $tcl_rcFileName"
puts "loaded [lsort [lmap p [info loaded] {lindex $p 1}]]"
puts "blt [expr {[llength [info commands ::blt::*]] > 0}]"
)tcl");
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_FALSE(lines.empty());
    // The banner must come first and be printed only once, which the count on the next line
    // enforces.
    EXPECT_EQ(lines[0], "Kep running on LittleEndian machine");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), lines[0]), 1);
    EXPECT_TRUE(has_line(r.out, "pkg 1.0")) << r.out;
    EXPECT_TRUE(has_line(r.out, "rc ~/.keprc")) << r.out;
    EXPECT_TRUE(has_line(r.out, "loaded Blt Kep Tk")) << r.out;
    EXPECT_TRUE(has_line(r.out, "blt 1")) << r.out;
}

// Five events; TDCs 0x0201, 0x0202 and 0x0210 of crate 2 (slots 1, 2 and 16).
std::vector<raw::Event> crate_two_events() {
    std::vector<raw::Event> events;
    for (std::uint32_t n = 1; n <= 5; ++n) {
        std::array<std::uint8_t, 128> t201;
        t201.fill(0xFF);
        if (n == 1) t201[0] = 0;  // one hit: level 3 at full scale 5
        std::array<std::uint8_t, 128> t202;
        t202.fill(0xFF);
        t202[20] = 50;  // every event: saturated
        events.push_back(raw::simple_event(
            n, raw::kOtr, {raw::otr_full(0x0201, t201), raw::otr_full(0x0202, t202), raw::otr_pairs(0x0210, {{127, 255}, {64, 128}})}));
    }
    return events;
}

// `name` becomes the test-name suffix and the printed parameter. `file` is the fixture's name in
// the temp directory. `with_log` goes to the writer, and `dst` chooses the DST writer.
struct FileKind {
    const char* name;
    const char* file;
    bool with_log;
    bool dst;
};

// Lets gtest print the parameter by its name instead of its raw bytes.
void PrintTo(const FileKind& kind, std::ostream* os) { *os << kind.name; }

class OtrviewFiles : public Otrview, public ::testing::WithParamInterface<FileKind> {};

TEST_P(OtrviewFiles, ScanAndDrawingsOnTheCanvases) {
    std::string path = dir.file(GetParam().file);
#ifdef KEP_HAVE_DST_FIXTURES
    // Without KEP_HAVE_DST_FIXTURES only the plain writer remains. No `dst` kind is instantiated
    // in that build, so no DST parameter reaches it.
    if (GetParam().dst)
        raw::write_dst_file(path, crate_two_events(), {1, GetParam().with_log, true});
    else
#endif
        raw::write_file(path, crate_two_events(), GetParam().with_log);
    // The file path arrives as argv 0. The test prints the scan summary, then counts the `tdc`
    // boxes on both canvases. It dumps the `sc` and `hl` items and prints only the non-flat `ht`
    // bars of the TDC canvas.
    OtrviewRun r = run(R"tcl(
set scscale 100
evinit .ot.ts.f1.tdc .ot.fed -
evopen [lindex $argv 0]
evscan
puts "result [evscanplot - - - .ot.fed] crate $sctdc"
evtdcplot .ot.ts.f1.tdc 1
set first [lindex [.ot.fed find withtag tdc] 0]
puts "boxes [llength [.ot.fed find withtag tdc]] [llength [.ot.ts.f1.tdc find withtag tdc]]"
puts "box [.ot.fed coords $first] [.ot.fed itemcget $first -fill]"
dump .ot.fed sc
dump .ot.fed hl
foreach id [.ot.ts.f1.tdc find withtag ht] {
    lassign [.ot.ts.f1.tdc coords $id] x0 y0 x1 y1
    if {$y0 != $y1} { puts "BAR [.ot.ts.f1.tdc coords $id] [.ot.ts.f1.tdc itemcget $id -fill]" }
}
puts "bars [llength [.ot.ts.f1.tdc find withtag ht]]"
evclose
)tcl",
                       {path});
    const std::string& o = r.out;
    EXPECT_TRUE(has_line(o, "3 TDCs found")) << o;
    EXPECT_TRUE(has_line(o, "evt=5, ent=16")) << o;  // 1 + 5 + 5 x 2 (pairs: 127/255, then 64/128 as the last pair)
    EXPECT_TRUE(has_line(o, "norm=5.000000, st=201")) << o;
    EXPECT_TRUE(has_line(o, "result scan: #events=5 avg=3.20 channel: crate 2")) << o;
    EXPECT_TRUE(has_line(o, "boxes 128 136")) << o;
    EXPECT_TRUE(has_line(o, "box 5.0 5.0 37.0 52.0 #3A5F8A")) << o;
    // slot 1, channel 0, bin 0: one hit of five events -> level 3
    EXPECT_TRUE(has_line(o, "ITEM .ot.fed 5.0 5.0 6.0 7.0 fill=#333333 outline= width=1.0 tags=sc c3")) << o;
    // slot 2 (row 1), channel 20 (group 1, k 4), bin 6: every event -> saturated
    EXPECT_TRUE(has_line(o, "ITEM .ot.fed 45.0 67.0 46.0 69.0 fill=#FF0000 outline= width=1.0 tags=sc c16")) << o;
    // slot 16 (row 15): channel 127 (group 7, k 15) bin 31, channel 64 (group 4, k 0) bin 16
    EXPECT_TRUE(has_line(o, "ITEM .ot.fed 274.0 800.0 275.0 802.0 fill=#FF0000 outline= width=1.0 tags=sc c16")) << o;
    EXPECT_TRUE(has_line(o, "ITEM .ot.fed 157.0 755.0 158.0 757.0 fill=#FF0000 outline= width=1.0 tags=sc c16")) << o;
    EXPECT_TRUE(has_line(o, "ITEM .ot.fed 4.0 54.0 276.0 103.0 fill= outline=#FFFF00 width=2.0 tags=hl")) << o;
    // TDC 0x0202: channel 20 bar 32 high, the sum of its group 32 / 8 (the
    // canvas keeps a rectangle's corners ordered: the top comes first)
    EXPECT_TRUE(has_line(o, "BAR 128.0 160.0 130.0 192.0 #000000")) << o;
    EXPECT_TRUE(has_line(o, "BAR 128.0 660.0 130.0 664.0 #000000")) << o;
    EXPECT_TRUE(has_line(o, "bars 257")) << o;
    std::size_t pixels = 0;
    // The prefix test uses rfind at position 0, and the bool adds 0 or 1. Expecting exactly 4
    // means no `sc` item exists beyond the four checked above.
    for (const std::string& l : lines_of(o)) pixels += l.rfind("ITEM .ot.fed", 0) == 0 && l.find("tags=sc") != std::string::npos;
    EXPECT_EQ(pixels, 4u);
}

// The lambda names each instance, as in Kinds/OtrviewFiles/ScanAndDrawingsOnTheCanvases/daq. The
// names must stay valid gtest identifiers.
INSTANTIATE_TEST_SUITE_P(Kinds, OtrviewFiles,
                         ::testing::Values(FileKind{"plain", "run.raw", false, false},
                                           FileKind{"daq", "run.daq", true, false}
#ifdef KEP_HAVE_DST_FIXTURES
                                           ,
                                           FileKind{"dst", "run00042_file001.dst", false, true}
#endif
                                           ),
                         [](const auto& info) { return std::string(info.param.name); });

// The only event carries a block of kind kRich and no kOtr block.
TEST_F(Otrview, FileWithoutOuterTrackerWarnsAndEvplotFails) {
    std::string path = dir.file("rich.daq");
    raw::write_file(path, {raw::simple_event(1, raw::kRich, {raw::fed(1, 0, raw::Bytes(128, 0))})}, true);
    // `string range 0 19` keeps the first 20 characters of errorInfo, exactly the text `RUN
    // WITHOUT OTR DATA`. The empty `<>` shows the caught message itself is empty.
    OtrviewRun r = run(R"tcl(
evopen [lindex $argv 0]
puts "plot [catch evplot msg] <$msg> [string range $::errorInfo 0 19]"
)tcl",
                       {path});
    EXPECT_TRUE(has_line(r.out, "MESSAGEBOX -message {RUN WITHOUT OTR} -icon warning -type ok")) << r.out;
    EXPECT_TRUE(has_line(r.out, "0 TDCs found")) << r.out;
    EXPECT_TRUE(has_line(r.out, "plot 1 <> RUN WITHOUT OTR DATA")) << r.out;
    EXPECT_NE(r.out.find("EVT: bc="), std::string::npos);  // the verbose dump of the event
    EXPECT_NE(r.out.find("LOG: bc="), std::string::npos);
}

TEST_F(Otrview, DemoRunsUnattendedAndWritesPostScript) {
    std::string sample = dir.file("sample.raw");
    // Writes a 30-event sample file and discards the tool's stdout; a non-zero shell status stops
    // the test.
    std::string cmd = std::string(KEP_MAKE_SAMPLE) + " " + sample + " --events 30 > /dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::string out_dir = dir.file("demo");
    // Set in this process so the otrview child inherits them, and removed right after so later
    // tests do not.
    setenv("KEP_DEMO_OUTDIR", out_dir.c_str(), 1);
    setenv("KEP_DEMO_AUTOCLOSE", "0.2", 1);
    OtrviewRun r = run_otrview(std::string(KEP_EXAMPLES_DIR) + "/otr_demo.tcl", {sample});
    unsetenv("KEP_DEMO_OUTDIR");
    unsetenv("KEP_DEMO_AUTOCLOSE");
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "64 TDCs found")) << r.out;
    // Each output file must begin with the PostScript header `%!PS`.
    for (const char* name : {"/crate.ps", "/tdc.ps"}) EXPECT_EQ(read_file(out_dir + name).substr(0, 4), "%!PS");
}

TEST(OtrviewProgram, ExportsNoLibrarySymbols) {
    // `nm -D --defined-only` lists the dynamic symbols the binary itself defines.
    std::string cmd = std::string("nm -D --defined-only ") + KEP_OTRVIEW;
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string symbols;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p) != nullptr) symbols += buf;
    // A non-zero status from nm fails the test rather than passing on empty output.
    ASSERT_EQ(pclose(p), 0);
    // Each name is matched as a substring, so any exported symbol containing `gp_` or `Kep_` also
    // fails.
    for (const char* name : {"get_nextev", "open_data_file", "gp_", "l4a", "Kep_", "export_i", "kepata"})
        EXPECT_EQ(symbols.find(name), std::string::npos) << name << " is exported:\n" << symbols;
}

}  // namespace
}  // namespace kep::test
