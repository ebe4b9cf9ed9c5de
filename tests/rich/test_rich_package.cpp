// The package as a loadable library: what it links against, what it exports,
// and what `load` gives an interpreter.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "byte_order.h"
#include "child_process.h"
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

// A header object and an end object: the smallest event, big-endian target.
std::vector<std::uint32_t> smallestEvent(std::uint32_t evclass, std::uint32_t kind) {
    const std::uint32_t words[] = {52, 1, 1, 1234, 1, 5, 915148800, evclass, kind, 16, 4, 1234, 1};
    std::vector<std::uint32_t> event;
    for (std::uint32_t w : words) event.push_back(kep::bswap32(w));
    return event;
}

TEST(RichLibrary, ItsLoggerFollowsTheDisplayPackagesRules) {
    // The logger's state is process-wide: the library is loaded in a child.
    const kep::test::ChildResult r = kep::test::run_in_child([] {
        void* lib = ::dlopen(RICHVIEW_LIB, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return 10;
        // The three queries the display package's logger does not offer.
        for (const char* name : {"IsOpenDst", "IsOpenMini", "GetEventNumber"})
            if (::dlsym(lib, name) != nullptr) return 11;
        using Log = int (*)(void*, void*);
        auto log = reinterpret_cast<Log>(::dlsym(lib, "WriteFullMiniKepir"));
        if (log == nullptr) return 12;
        // Full and mini headers that differ in class are invalid data here.
        std::vector<std::uint32_t> full = smallestEvent(3, 0), mini = smallestEvent(4, 1);
        return log(full.data(), mini.data()) == -16 ? 0 : 13;
    });
    EXPECT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, 0);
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
