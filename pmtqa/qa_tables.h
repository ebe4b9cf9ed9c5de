// Result tables of one analysed tube: identification, date, mean HV optimum,
// summary values and the rqe of every anode at every HV point of the tube scan.
// In memory only; Tcl publishing and printing read them.
#pragma once

#include "qa_record.h"

template <int NCH>
struct rqe_table {
    static constexpr int nch = NCH;
    char name[8];                        // record name, up to 7 characters and a NUL
    int stamp[7];                        // day, month, year, hour, minute, second, position
    float hvmean;                        // mean HV optimum of the anodes
    float maker[5];
    float anode[NCH];
    int npt;                             // points of the tube scan
    double volt[kQaMaxPoints];           // HV of each point, offset included
    double eff[NCH + 2][kQaMaxPoints];   // rows 0..NCH-1 filled: rqe of anode c at volt[i]
};

using rqe_m4 = rqe_table<4>;
using rqe_m16 = rqe_table<16>;
