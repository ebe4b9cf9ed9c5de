// Publishing of a QA result table to Tcl. Only numbers are formatted into the
// evaluated set commands; texts from the databases go through Tcl_SetVar.
#include "qa_test.h"

#include <cstdio>
#include <tcl.h>

#include "qa_numeric.h"

namespace {

constexpr int kArrayPoints = 26;  // the hvrqe and rqe arrays always run to index 26

// Formats and evaluates one set command of numbers in the current scope; its
// outcome is not examined.
template <typename... Args>
void eval_set(Tcl_Interp* interp, const char* format, Args... args) {
    char cmd1[200];
    int n = std::snprintf(cmd1, sizeof cmd1, format, args...);
    if (n < 0 || n >= static_cast<int>(sizeof cmd1)) return;
    Tcl_EvalEx(interp, cmd1, -1, 0);
}

void set_global(Tcl_Interp* interp, const char* name, const char* value) {
    Tcl_SetVar(interp, name, value, TCL_GLOBAL_ONLY);
}

}  // namespace

QATcl::QATcl(const char* m4path, const char* m16path, const char* dir, int flag_)
    : Qa_pmt(m4path, m16path, dir, flag_), flag(flag_) {}

template <int NCH>
static void publish_table(Tcl_Interp* interp, const rqe_table<NCH>& t, int type, int flag) {
    const char* suffix = flag == 1 ? "" : "r";
    const char* hv_format = NCH == 16 ? "set hvrqe%s(%d) %f" : "set hvrqe%s(%d) %f ";
    const int anodes = type < 0 ? 0 : (type > NCH ? NCH : type);
    const int npt = t.npt < 0 ? 0 : (t.npt > kQaMaxPoints ? kQaMaxPoints : t.npt);

    if (flag == 1) {
        char text[160];
        std::snprintf(text, sizeof text, "%02d.%02d.%02d  %02d:%02d:%02d ", t.stamp[0], t.stamp[1], t.stamp[2],
                      t.stamp[3], t.stamp[4], t.stamp[5]);
        std::printf(" %s \n", text);
        set_global(interp, "date", text);
        set_global(interp, "pmtsn", t.name);
        std::snprintf(text, sizeof text, "%d", t.stamp[6]);
        set_global(interp, "place", text);
        std::snprintf(text, sizeof text, "%4d", trunc_to_int(t.hvmean));
        set_global(interp, "hvopt", text);
        std::snprintf(text, sizeof text, "%4d", trunc_to_int(t.maker[4]));
        set_global(interp, "ebb", text);
    }
    for (int i = 0; i < npt; ++i) {
        std::printf("%6s %3d # ", t.name, trunc_to_int(t.volt[i]));
        eval_set(interp, hv_format, suffix, i + 1, t.volt[i]);
        for (int c = 0; c < anodes; ++c) {
            std::printf("%5.2f ", t.eff[c][i]);
            eval_set(interp, "set rqe%s%d(%d) %f", suffix, c + 1, i + 1, t.eff[c][i]);
        }
        std::printf("\n");
    }
    // A table without points has no last HV to repeat; its fill entries get 0.
    const double last_hv = npt > 0 ? t.volt[npt - 1] : 0.0;
    for (int j = npt; j < kArrayPoints; ++j) {
        eval_set(interp, hv_format, suffix, j + 1, last_hv);
        for (int c = 0; c < anodes; ++c) eval_set(interp, "set rqe%s%d(%d) 0", suffix, c + 1, j + 1);
    }
}

int QATcl::SetTclVar(Tcl_Interp* interp) {
    eval_set(interp, " set pmttype  M%d ", type);
    if (flag == 1) print_rqe_heading();
    if (type == 16)
        publish_table(interp, table16, type, flag);
    else
        publish_table(interp, table4, type, flag);
    std::fprintf(stderr, "settclvar:\n");
    return 0;
}
