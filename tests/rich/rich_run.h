// Runs a Tcl script in a real tclsh8.6 that has loaded the richview library
// with `load`, in a given working directory, on an X display when the script
// needs Tk, and collects what it left behind.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace rich_test {

struct TclRun {
    bool exited = false;
    int exit_code = -1;
    bool timed_out = false;
    std::string out;                           // the process's standard output
    std::string err;                           // its standard error
    std::map<std::string, std::string> notes;  // `note key value` of the script

    // The note, or a failure naming the missing key.
    const std::string& note(const std::string& key) const;
    bool has(const std::string& key) const { return notes.count(key) != 0; }
};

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
TclRun run_tcl(const std::string& workdir, const std::string& script, WithTk tk = WithTk::yes,
               double timeout_s = 120.0);

// A Tcl word holding the text literally.
std::string tcl_quote(const std::string& text);

// One canvas item as note_items records it.
struct Item {
    std::vector<double> coords;
    std::string fill;
    std::vector<std::string> tags;
};
std::vector<Item> parse_items(const std::string& note);

// The X display the tests draw on (":N"): DISPLAY, or a private Xvfb.
std::string test_display();

}  // namespace rich_test
