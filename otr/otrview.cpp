// otrview: a Tk shell with BLT and the outer-tracker package built in. Tk's
// main handles the command line (start-up script, display options), calls
// Tcl_AppInit, reads "~/.keprc" when interactive and runs the event loop.
#include <tcl.h>
#include <tk.h>

#include "otrs.h"

// BLT's header does not declare its package initialisation.
extern "C" int Blt_Init(Tcl_Interp* interp);

extern "C" int Tcl_AppInit(Tcl_Interp* interp) {
    if (Tcl_Init(interp) == TCL_ERROR) return TCL_ERROR;
    if (Tk_Init(interp) == TCL_ERROR) return TCL_ERROR;
    Tcl_StaticPackage(interp, "Tk", Tk_Init, Tk_SafeInit);
    if (Blt_Init(interp) != TCL_OK) return TCL_ERROR;
    Tcl_StaticPackage(interp, "Blt", Blt_Init, nullptr);
    if (Kep_Init(interp) == TCL_ERROR) return TCL_ERROR;
    Tcl_StaticPackage(interp, "Kep", Kep_Init, nullptr);
    Tcl_SetVar(interp, "tcl_rcFileName", "~/.keprc", TCL_GLOBAL_ONLY);
    return TCL_OK;
}

int main(int argc, char** argv) {
    // Tcl 8.6 wants the executable found before the first interpreter is made.
    Tcl_FindExecutable(argv[0]);
    Tcl_Interp* interp = Tcl_CreateInterp();
    Tk_MainEx(argc, argv, Tcl_AppInit, interp);
    return 0;
}
