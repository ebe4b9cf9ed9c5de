// Runs a Tcl script in a real tclsh and collects what it left behind: its
// output and the values it recorded with `note key value`.
#pragma once
#include <map>
#include <string>

#include "process_run.h"

namespace kep::test {

struct TclRun : ProcessRun {
    std::map<std::string, std::string> notes;  // `note key value` of the script

    // The note, or a failure naming the missing key.
    const std::string& note(const std::string& key) const;
    bool has(const std::string& key) const { return notes.count(key) != 0; }
};

// Writes the script to <spec.workdir>/test.tcl after a prelude that defines
// `note key value`, and runs it there with `tclsh test.tcl` (spec.program and
// spec.args are set here). The script ends with `exit 0` so that a script that
// loaded Tk ends too.
TclRun run_tcl_script(const std::string& tclsh, const std::string& script, ProcessSpec spec);

// A Tcl word holding the text literally.
std::string tcl_quote(const std::string& text);

}  // namespace kep::test
