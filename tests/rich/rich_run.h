// Runs a Tcl script in a real tclsh8.6 that has loaded the richview library
// with `load`, in a given working directory, on an X display when the script
// needs Tk, and collects what it left behind.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tcl_script_run.h"

namespace rich_test {

using kep::test::TclRun;
using kep::test::tcl_quote;
using kep::test::test_display;

// With Tk the prelude also loads Tk, sources the example windows script and
// builds the windows (.ev.det, .ev.fed, .ev.tb.curev) and their variables, and
// replaces tk_messageBox by a procedure that records its arguments in the
// global list ::boxes and answers "ok" at once.
//
// The prelude defines:
//   note key value             records a value under a key
//   note_items key canvas tag  records the items of a tag, one line each:
//                              "x0 y0 x1 y1|fill|tag tag ..."
//   nonzero arrayName          "index=value" of the elements that are not 0, by index
//   use_up_descriptors         opens /dev/null until no descriptor is left, then
//                              frees `spare` of them (the limit is at most 256)
// display_only: an X display, but the script loads Tk and builds windows itself.
enum class WithTk { no, yes, display_only };
// How long a script may run before it is killed: long enough for a sanitizer
// build on a host whose cores are all busy.
constexpr double kTclshPatience = 120.0;
TclRun run_tcl(const std::string& workdir, const std::string& script, WithTk tk = WithTk::yes,
               double timeout_s = kTclshPatience);

// One canvas item as note_items records it.
struct Item {
    std::vector<double> coords;
    std::string fill;
    std::vector<std::string> tags;
};
std::vector<Item> parse_items(const std::string& note);

}  // namespace rich_test
