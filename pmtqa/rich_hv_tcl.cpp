// Publishing of the last HV lookups to Tcl.
#include <cstdio>
#include <tcl.h>

#include "rich_hv.h"

int RichPM::SetTclVar(Tcl_Interp* interp) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", last_hv);
    Tcl_SetVar(interp, "richhv", text, TCL_GLOBAL_ONLY);
    std::snprintf(text, sizeof text, "%d", last_hvch);
    Tcl_SetVar(interp, "richhvch", text, TCL_GLOBAL_ONLY);
    return 0;
}
