// A tube record whose analysis is known by construction.
//
// A0: points at 1000 V and 1050 V; with a normalisation of 1.0 the anodes of the
// first half cross the threshold at 1023.9 V (optimum 1023), the others at
// 1024.2 V (optimum 1024), so the mean optimum is 1023.5; the two further
// columns cross their threshold (threshold x nch) at 1010 V.
// B0: points at 900 V and 1000 V, every channel crossing at 950 V.
// A2: points at 1100 V and 1200 V with values 10 and 30 in every channel.
#pragma once

#include "qa_fixture.h"

namespace pmtqa_test {

inline RecordImage known_tube(int nch, int month, int year, int pos = 1, const std::string& name = "AB1234") {
    const float thr = nch == 16 ? 400.0f : 5000.0f;
    const float wide = thr * nch;
    RecordImage r(nch);
    r.name(name).sn("S" + name).pos(pos).date(15, month, year, 10, 20, 30);
    for (int k = 0; k < 5; ++k) r.maker(k, 10.0f * k + 0.9f);
    for (int c = 0; c < nch; ++c) r.anode(c, 0.5f + c);
    r.npt(A0, 2).volt(A0, 0, 1000.0f).volt(A0, 1, 1050.0f).scales(A0, 1.0f);
    for (int c = 0; c < nch; ++c) {
        float y0 = c < nch / 2 ? -239.0f : -242.0f;
        r.val(A0, 0, c, thr + y0).val(A0, 1, c, thr + y0 + 500.0f);
    }
    for (int c = nch; c < nch + 2; ++c) r.val(A0, 0, c, wide - 100.0f).val(A0, 1, c, wide + 400.0f);
    r.npt(B0, 2).volt(B0, 0, 900.0f).volt(B0, 1, 1000.0f).scales(B0, 1.0f);
    for (int c = 0; c < nch; ++c) r.val(B0, 0, c, thr - 50.0f).val(B0, 1, c, thr + 50.0f);
    for (int c = nch; c < nch + 2; ++c) r.val(B0, 0, c, wide - 50.0f).val(B0, 1, c, wide + 50.0f);
    r.npt(A2, 2).volt(A2, 0, 1100.0f).volt(A2, 1, 1200.0f).scales(A2, 1.0f);
    for (int c = 0; c < nch + 2; ++c) r.val(A2, 0, c, 10.0f).val(A2, 1, c, 30.0f);
    return r;
}

}  // namespace pmtqa_test
