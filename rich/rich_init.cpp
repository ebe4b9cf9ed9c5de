// Package initialisation: byte order, package "Kep" 1.0 and its commands.
#include <cstdio>

#include "kep.h"
#include "qa_test.h"
#include "rich_util.h"

extern "C" int Kep_Init(Tcl_Interp* interp) {
    // The library is bound to the Tcl of the process that loads it.
    if (Tcl_InitStubs(interp, "8.6", 0) == nullptr) return TCL_ERROR;
    // Sets the reader's byte-swap flag before any file can be opened.
    display::announce_byte_order();
    Tcl_PkgProvide(interp, "Kep", "1.0");
    Tcl_CreateCommand(interp, "evinit", Kep_evinit, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evopen", Kep_evopen, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evgoto", Kep_evgoto, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evclose", Kep_evclose, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evplot", Kep_evplot, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evscan", Kep_evscan, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evscanplot", Kep_evscanplot, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evstatl", Kep_evstatl, nullptr, nullptr);
    Tcl_CreateCommand(interp, "kepump", Kep_kepump, nullptr, nullptr);
    register_qa_commands(interp);
    return TCL_OK;
}
