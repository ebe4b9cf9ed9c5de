// The QA commands call Tcl through the stubs table; this sets it up in the
// benchmark's own process, which links Tcl directly.
#define USE_TCL_STUBS
#include <tcl.h>

bool init_tcl_stubs(Tcl_Interp* interp) { return Tcl_InitStubs(interp, "8.6", 0) != nullptr; }
