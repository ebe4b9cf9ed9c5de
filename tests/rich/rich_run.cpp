/*
 * Runs a test script in tclsh by joining a prelude of helper procedures, the optional Tk prelude
 * and the script, then passing them to the shared runner. The runner is given the library and
 * examples paths, a display, a descriptor limit and a timeout. `parse_items` turns the text that
 * `note_items` records back into coordinates, fill and tags.
 */
#include "rich_run.h"

#include <sstream>

namespace rich_test {

namespace {

// `use_up_descriptors` keeps opening /dev/null until `open` fails, then closes the last `spare`
// handles it opened.
const char* kPrelude = R"TCL(
proc note_items {key canvas tag} {
    set lines {}
    foreach id [$canvas find withtag $tag] {
        lappend lines "[$canvas coords $id]|[$canvas itemcget $id -fill]|[$canvas gettags $id]"
    }
    note $key [join $lines \n]
}
proc nonzero {name} {
    upvar 1 $name arr
    set out {}
    foreach i [lsort -integer [array names arr]] {
        if {$arr($i) != 0} { lappend out "$i=$arr($i)" }
    }
    return $out
}
proc use_up_descriptors {spare} {
    set ::spent {}
    while {![catch {open /dev/null r} fh]} { lappend ::spent $fh }
    for {set i 0} {$i < $spare} {incr i} {
        close [lindex $::spent end]
        set ::spent [lrange $::spent 0 end-1]
    }
}
load $::env(RICHVIEW_LIB) Kep
)TCL";

// `tk_messageBox` is redefined after the windows are built, so a dialog never blocks the script.
// Each call only appends its arguments to ::boxes.
const char* kTkPrelude = R"TCL(
package require Tk
source [file join $::env(RICH_EXAMPLES) rich_windows.tcl]
rich_build_windows
set ::boxes {}
proc tk_messageBox {args} {
    lappend ::boxes $args
    return ok
}
)TCL";

}  // namespace

TclRun run_tcl(const std::string& workdir, const std::string& script, WithTk tk, double timeout_s) {
    kep::test::ProcessSpec spec;
    spec.workdir = workdir;
    spec.env = {{"RICHVIEW_LIB", RICHVIEW_LIB}, {"RICH_EXAMPLES", RICH_EXAMPLES}};
    // `display_only` gets a display but not the Tk prelude, since only `yes` adds it below.
    spec.on_display = tk != WithTk::no;
    // A small descriptor limit, so that a script can use up the descriptors
    // quickly to make the reader's second handle fail.
    spec.max_files = 256;
    spec.timeout_s = timeout_s;
#ifdef RICH_PRELOAD
    // The library carries the sanitizer instrumentation; tclsh does not.
    kep::test::preload_sanitizer(spec, RICH_PRELOAD);
#endif
    return kep::test::run_tcl_script(TCLSH_PROGRAM, kPrelude + std::string(tk == WithTk::yes ? kTkPrelude : "") + script,
                                     spec);
}

std::vector<Item> parse_items(const std::string& note) {
    std::vector<Item> items;
    std::istringstream lines(note);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        Item item;
        std::size_t bar1 = line.find('|');
        // For the line "0 0 4 4|red|pm hot", the coordinates are {0, 0, 4, 4}, the fill is "red"
        // and the tags are "pm" and "hot".
        std::size_t bar2 = line.find('|', bar1 + 1);
        std::istringstream coords(line.substr(0, bar1));
        double v;
        while (coords >> v) item.coords.push_back(v);
        item.fill = line.substr(bar1 + 1, bar2 - bar1 - 1);
        std::istringstream tags(line.substr(bar2 + 1));
        std::string tag;
        while (tags >> tag) item.tags.push_back(tag);
        items.push_back(std::move(item));
    }
    return items;
}

}  // namespace rich_test
