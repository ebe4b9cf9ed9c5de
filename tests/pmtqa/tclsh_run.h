// Runs a Tcl script in a real tclsh with the QA commands loaded from the test
// module, in a given working directory, and collects what it left behind.
#pragma once

#include <string>

#include "tcl_script_run.h"

namespace pmtqa_test {

using kep::test::TclRun;
using kep::test::tcl_quote;

// The script runs after a prelude that loads the module and defines
// `note key value`, which records a value under a key.
TclRun run_tclsh(const std::string& workdir, const std::string& script);

}  // namespace pmtqa_test
