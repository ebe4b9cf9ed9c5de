// A loadable Tcl module for the tests only: it stands in for the RICH package's
// initialisation, which registers the three QA commands the same way.
#include <tcl.h>

#include "qa_test.h"

extern "C" int Pmtqatest_Init(Tcl_Interp* interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return TCL_ERROR;
    register_qa_commands(interp);
    return TCL_OK;
}
