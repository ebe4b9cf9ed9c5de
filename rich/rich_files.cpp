// The commands that handle the data file: evopen (with the hot-channel mask),
// evgoto, evclose and kepump.
#include <cstdio>

#include "kep.h"
#include "rich_util.h"

int Kep_evopen(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    using namespace rich;
    int evhot;
    if (!global_int(interp, "evhot", evhot)) return TCL_ERROR;
    Tcl_ResetResult(interp);
    // Without a name the file named last is opened again.
    if (open_data_file(argc >= 2 ? argv[1] : nullptr) != 0) return TCL_ERROR;
    curev = 1;

    if (evhot != 0) {
        find_hot();
        return TCL_OK;
    }
    // The mask of an earlier search, when there is one; a shorter file replaces
    // only the first bytes.
    File raw(std::fopen("hotchannels.raw", "rb"));
    if (raw)
        std::fread(hotchannels, 1, sizeof hotchannels, raw.get());
    else
        find_hot();
    return TCL_OK;
}
