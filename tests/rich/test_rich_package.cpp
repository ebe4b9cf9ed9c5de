// The package as a loadable library: what it links against, what it exports,
// and what `load` gives an interpreter.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "rich_fixture.h"

using namespace rich_test;

namespace {

class RichPackage : public RichTest {};

TEST(RichLibrary, LoadsWithoutTclAndExportsTheEventLibrary) {
    // This process has no Tcl library: every symbol of richview must resolve
    // inside it or in the runtime, its Tcl calls going through the stubs table.
    void* lib = ::dlopen(RICHVIEW_LIB, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << ::dlerror();
    for (const char* name : {"Kep_Init", "gp_rcmsg", "gp_errmsg", "export_i", "import_s", "l4aDstOpen", "l4aGetDaq",
                             "emg_attach", "emg_put_event", "WriteFullMiniKepir"})
        EXPECT_NE(::dlsym(lib, name), nullptr) << name;
    ::dlclose(lib);
}

TEST_F(RichPackage, TwelveCommandsAndThePackage) {
    write_maps("", "");
    const std::string names = "evinit evopen evgoto evclose evplot evscan evscanplot evstatl kepump evpmtinit "
                              "evpmtinfo evpmtclose";
    TclRun r = run("set found {}\nforeach c {" + names + "} { lappend found [info commands $c] }\n"
                   "note commands $found\nnote require [package require Kep]\n",
                   WithTk::no);
    EXPECT_EQ(r.note("commands"), names);
    EXPECT_EQ(r.note("require"), "1.0");
    EXPECT_EQ(r.out, "Kep running on LittleEndian machine\n");
}

TEST_F(RichPackage, EachInterpreterThatLoadsItGetsTheCommandsOverOneState) {
    write_maps(asd_line(4, 0, 0, 15, 0, 3, 0, 2), "");
    TclRun r = run(R"TCL(
evinit .ev.det .ev.fed 2
interp create other
other eval [list load $::env(RICHVIEW_LIB) Kep]
other eval {set new_scan 0}
# The maps built in this interpreter answer in the other one.
note other [other eval {evstatl 1 144 64}]
note version [other eval {package provide Kep}]
)TCL");
    EXPECT_EQ(r.note("other"), "mb: 3 db:0 con: 2 sm: 0 r:15 c:0 asd:0 ch: 0 entr:0");
    EXPECT_EQ(r.note("version"), "1.0");
    EXPECT_EQ(r.out, "Kep running on LittleEndian machine\nKep running on LittleEndian machine\n");
}

}  // namespace

namespace {

TEST_F(RichPackage, TheDemoDrawsASampleAndWritesItsPictures) {
    TclRun r = run("set env(KEP_DEMO_AUTOCLOSE) 0\nset argv [list $::env(RICHVIEW_LIB) demo 120]\n"
                   "source [file join $::env(RICH_EXAMPLES) rich_demo.tcl]\n",
                   WithTk::display_only);
    ASSERT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("3 hot channels found\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("demo: evplot: event#=1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("demo: scan: #events=120 "), std::string::npos) << r.out;
    for (const char* ps : {"event-det.ps", "event-fed.ps", "scan-det.ps", "scan-fed.ps"})
        EXPECT_EQ(kep::test::read_file(work.file(std::string("demo/") + ps)).rfind("%!PS", 0), 0u) << ps;
}

}  // namespace
