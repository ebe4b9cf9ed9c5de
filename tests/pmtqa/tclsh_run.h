// Runs a Tcl script in a real tclsh with the QA commands loaded from the test
// module, in a given working directory, and collects what it left behind.
#pragma once

#include <map>
#include <string>

namespace pmtqa_test {

struct TclRun {
    bool exited = false;
    int exit_code = -1;
    std::string out;                            // the process's standard output
    std::string err;                            // its standard error
    std::map<std::string, std::string> notes;   // `note key value` lines of the script
};

// The script runs after a prelude that loads the module and defines
// `note key value`, which records a value under a key.
TclRun run_tclsh(const std::string& workdir, const std::string& script);

// A Tcl word holding the text literally.
std::string tcl_quote(const std::string& text);

}  // namespace pmtqa_test
