#include "tclsh_run.h"

namespace pmtqa_test {

TclRun run_tclsh(const std::string& workdir, const std::string& script) {
    kep::test::ProcessSpec spec;
    spec.workdir = workdir;
    spec.env = {{"PMTQA_TESTPKG", PMTQA_TESTPKG}};
#ifdef PMTQA_PRELOAD
    // The module carries the sanitizer instrumentation; tclsh does not.
    kep::test::preload_sanitizer(spec, PMTQA_PRELOAD);
#endif
    return kep::test::run_tcl_script(TCLSH_PROGRAM, "load $::env(PMTQA_TESTPKG) Pmtqatest\n" + script, spec);
}

}  // namespace pmtqa_test
