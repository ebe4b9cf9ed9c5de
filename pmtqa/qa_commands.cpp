// The three QA commands and the process-wide objects they own.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <tcl.h>

#include "qa_test.h"
#include "rich_hv.h"
#include "text_lines.h"

namespace {

// Null until evpmtinit and again after evpmtclose; evpmtinfo refuses to run while any of the three
// is null.
std::unique_ptr<QATcl> qa;     // main QA databases
std::unique_ptr<QATcl> qadaq;  // data-acquisition QA databases

// Puts message into the interpreter result and returns TCL_ERROR for the caller to pass on.
int fail(Tcl_Interp* interp, const std::string& message) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj(message.c_str(), -1));
    return TCL_ERROR;
}

}  // namespace

int Kep_evpmtinit(void*, Tcl_Interp* interp, int, const char*[]) {
    const char* qadir = Tcl_GetVar(interp, "qapmt_dir", TCL_GLOBAL_ONLY);
    // Both directories are required, and a missing variable fails before any object is replaced.
    if (!qadir) return fail(interp, "evpmtinit: the global variable qapmt_dir is not set");
    const std::string dir = qadir;
    const char* confdir = Tcl_GetVar(interp, "config_dir", TCL_GLOBAL_ONLY);
    if (!confdir) return fail(interp, "evpmtinit: the global variable config_dir is not set");
    const std::string config = confdir;

    // The objects of an earlier evpmtinit are released as the new ones replace them.
    qa = std::make_unique<QATcl>((dir + "/m4.db").c_str(), (dir + "/m16.db").c_str(), dir.c_str(), 1);
    qadaq = std::make_unique<QATcl>((dir + "/m4daq.db").c_str(), (dir + "/m16daq.db").c_str(), dir.c_str(), 0);
    richhv = std::make_unique<RichPM>((config + "/pm.dat").c_str(), (dir + "/monitor.db_all").c_str(),
                                      (dir + "/hv_dis.txt").c_str());
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int Kep_evpmtinfo(void*, Tcl_Interp* interp, int argc, const char* argv[]) {
    // The usage goes to stderr and the result is left empty.
    if (argc != 2) {
        std::fprintf(stderr, "Wrong # of arguments: ");
        std::fprintf(stderr, "should be \"%s <M16/M4> <flag> <pos/pmtid>\"\n", argv[0]);
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    if (!qa || !qadaq || !richhv) return fail(interp, "evpmtinfo: no QA databases open; call evpmtinit first");

    const char* arg = argv[1];
    int pmtid = 0;
    // A six-character argument is taken as a serial and passed straight to every lookup; pmtid is
    // then whatever qa->Get returns.
    if (std::strlen(arg) == 6) {  // a serial
        pmtid = qa->Get(arg);
        qadaq->Get(arg);
        richhv->hv(arg);
        richhv->hvChannel(arg);
    } else {  // an index into the main database
        int index = 0;
        leading_int(arg, index);
        // Any other argument is read as a leading integer that must lie in 0..n_pmts - 1.
        if (index < 0 || index >= qa->n_pmts)
            return fail(interp, "evpmtinfo: index " + std::to_string(index) + " outside the tube index (" +
                                    std::to_string(qa->n_pmts) + " tubes)");
        pmtid = index;
        // A record that cannot be read still has its name in the index, which then
        // stands for the serial in the other lookups.
        std::string serial = qa->Get(index) >= 0 ? qa->GetSerialNumber() : qa->tube_index[index].name;
        qadaq->Get(serial.c_str());
        richhv->hv(serial.c_str());
        richhv->hvChannel(serial.c_str());
    }
    char text[32];
    // Right-aligned in four places: pmtid 7 becomes "   7".
    std::snprintf(text, sizeof text, "%4d", pmtid);
    Tcl_SetVar(interp, "pmtid", text, TCL_GLOBAL_ONLY);

    // The variables are set only after every lookup is done.
    qa->SetTclVar(interp);
    qadaq->SetTclVar(interp);
    richhv->SetTclVar(interp);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

// Releases all three, so evpmtinfo fails until evpmtinit runs again.
int Kep_evpmtclose(void*, Tcl_Interp* interp, int, const char*[]) {
    qa.reset();
    qadaq.reset();
    richhv.reset();
    Tcl_ResetResult(interp);
    return TCL_OK;
}

void register_qa_commands(Tcl_Interp* interp) {
    Tcl_CreateCommand(interp, "evpmtinit", Kep_evpmtinit, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evpmtinfo", Kep_evpmtinfo, nullptr, nullptr);
    Tcl_CreateCommand(interp, "evpmtclose", Kep_evpmtclose, nullptr, nullptr);
}
