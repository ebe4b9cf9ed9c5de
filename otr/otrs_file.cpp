// Canvas backgrounds, opening and stepping through a data file, and the TDC
// maps built from a file's first event.
#include <algorithm>
#include <iterator>
#include <cstdlib>
#include <string>

#include "otrs.h"
#include "otrs_util.h"

using otr::eval;
using otr::say;

int Kep_evinit(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    if (argc < 3) return otr::usage_error(interp, "evinit tdcCanvas crateCanvas ?any?");
    // Each path is one word of the commands, whatever characters it holds.
    const std::string tdc_word = display::tcl_word(argv[1]);
    const std::string crate_word = display::tcl_word(argv[2]);
    const char* tdc_canvas = tdc_word.c_str();
    const char* crate_canvas = crate_word.c_str();
    for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 8; ++j) {
            // $tdccolor is substituted when the command is evaluated, in the caller's scope.
            eval(interp, "%s create rectangle %d %d %d %d -fill $tdccolor -outline \"\" -tags \"tdc\"", crate_canvas,
                 34 * j + 5, 50 * i + 5, 34 * j + 37, 50 * i + 52);
            eval(interp, "%s create rectangle %d %d %d %d -fill #FFFFFF -outline \"\" -tags \"tdc\"", tdc_canvas,
                 76 * j + 40, 35 * i + 20, 76 * j + 104, 35 * i + 52);
        }
    }
    for (int j = 0; j < 8; ++j)
        eval(interp, "%s create rectangle %d %d %d %d -fill #FFFFFF -outline \"\" -tags \"tdc\"", tdc_canvas,
             76 * j + 40, 600, 76 * j + 104, 664);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int Kep_evopen(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    int sreset;
    if (!otr::global_int(interp, "sreset", sreset)) return TCL_ERROR;
    // Without a name the file named last is opened again.
    const char* name = argc >= 2 ? argv[1] : nullptr;
    if (open_data_file(name) != 0) {
        say("evopen: cannot open %s\n", name != nullptr ? name : "the last data file");
        Tcl_ResetResult(interp);
        return TCL_ERROR;
    }
    curev = 1;
    if (sreset == 0) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }

    // The maps come from the first event, read on a second handle so that the
    // single-event commands still start at the first event.
    if (reopen_data_file() != 0) {
        say("evopen: cannot open the data file a second time\n");
        std::exit(1);
    }
    std::fill(std::begin(itotdc), std::end(itotdc), OTR_NO_INDEX);
    std::fill(std::begin(tdctoi), std::end(tdctoi), OTR_NO_INDEX);
    ntdcs = get_nextev(fedr, OTR_MAX_TDCS, KEP_COMP_OTR, 0);
    for (int i = 0; i < ntdcs; ++i) {
        tdctoi[fedr[i].fedid] = static_cast<std::uint16_t>(i);
        itotdc[i] = fedr[i].fedid;
    }
    if (ntdcs == 0) eval(interp, "tk_messageBox -message \"RUN WITHOUT OTR\" -icon warning -type ok");
    if (reclose_data_file() != 0) {
        say("evopen: cannot close the second handle of the data file\n");
        std::exit(1);
    }
    say("%d TDCs found\n", ntdcs);
    Tcl_ResetResult(interp);
    return TCL_OK;
}

int Kep_evgoto(ClientData, Tcl_Interp* interp, int argc, const char* argv[]) {
    int n;
    if (argc < 2 || !otr::parse_int(argv[1], n)) return otr::usage_error(interp, "evgoto eventNumber");
    Tcl_ResetResult(interp);
    if (!otr::data_file_ready("evgoto")) return TCL_ERROR;
    curev = display::goto_event_or_last(n);
    return TCL_OK;
}

int Kep_evclose(ClientData, Tcl_Interp* interp, int, const char*[]) {
    Tcl_ResetResult(interp);
    if (!otr::data_file_ready("evclose")) return TCL_ERROR;
    return close_data_file() == 0 ? TCL_OK : TCL_ERROR;
}

int Kep_evplot(ClientData, Tcl_Interp* interp, int, const char*[]) {
    Tcl_ResetResult(interp);
    if (!otr::data_file_ready("evplot")) return TCL_ERROR;
    if (get_nextev(fedr, OTR_MAX_TDCS, KEP_COMP_OTR, 1) == 0) {
        Tcl_AddErrorInfo(interp, "RUN WITHOUT OTR DATA");
        return TCL_ERROR;
    }
    return TCL_OK;
}

int Kep_evstatl(ClientData, Tcl_Interp* interp, int, const char*[]) {
    Tcl_ResetResult(interp);
    return TCL_OK;
}
