// Package initialisation: host byte order for the reader, then package "Kep"
// 1.0 with its nine commands.
#include "otrs.h"
#include "otrs_util.h"

extern "C" int Kep_Init(Tcl_Interp* interp) {
    // The reader's byte-swap flag must be set before any command reads a file.
    display::announce_byte_order();
    Tcl_PkgProvide(interp, "Kep", "1.0");

    struct Command {
        const char* name;
        Tcl_CmdProc* proc;
    };
    static const Command commands[] = {
        {"evinit", Kep_evinit}, {"evopen", Kep_evopen},         {"evgoto", Kep_evgoto},
        {"evclose", Kep_evclose}, {"evplot", Kep_evplot},       {"evscan", Kep_evscan},
        {"evscanplot", Kep_evscanplot}, {"evtdcplot", Kep_evtdcplot}, {"evstatl", Kep_evstatl},
    };
    for (const Command& c : commands) Tcl_CreateCommand(interp, c.name, c.proc, nullptr, nullptr);
    return TCL_OK;
}
