// The Tcl face of the tube QA: QATcl publishes a Qa_pmt's current result table
// as Tcl variables and arrays, and three command procedures browse the QA
// databases from the display scripts:
//   evpmtinit             open both database pairs (qapmt_dir) and the HV map (config_dir)
//   evpmtinfo sn|index    analyse one tube in both databases, look up its HV, publish
//   evpmtclose            release everything
// The RICH package's initialisation registers them with register_qa_commands.
#pragma once

#include "qapmt.h"

struct Tcl_Interp;

class QATcl : public Qa_pmt {
public:
    // flag 1: main QA databases (cache "pmtid1.db", header variables published,
    // arrays without suffix); flag 0: data-acquisition databases (suffix "r").
    QATcl(const char* m4path, const char* m16path, const char* dir, int flag);

    // Publishes the current result table: pmttype and the hvrqe/rqe arrays by
    // evaluated set commands (so they land in the calling procedure's scope), the
    // header variables date, pmtsn, place, hvopt, ebb as globals (flag 1 only).
    // Prints the table on standard output; returns 0.
    int SetTclVar(Tcl_Interp* interp);

    int flag;
};

// The command procedures, in the form of Tcl string commands. Before evpmtinit
// and after evpmtclose, evpmtinfo fails with a message; a wrong argument count
// writes the usage on standard error.
int Kep_evpmtinit(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
int Kep_evpmtinfo(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);
int Kep_evpmtclose(void* clientData, Tcl_Interp* interp, int argc, const char* argv[]);

// Registers evpmtinit, evpmtinfo and evpmtclose, in this order, with no client
// data and no delete procedure. The caller has initialised the Tcl stubs.
void register_qa_commands(Tcl_Interp* interp);
