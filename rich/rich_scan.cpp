// evscan: one pass over the whole data file on a second handle, counting the
// hits of every channel and publishing the histograms of the pass as Tcl arrays.
#include <algorithm>
#include <cstring>
#include <memory>

#include "kep.h"
#include "rich_count.h"
#include "rich_util.h"

namespace rich {
namespace {

constexpr int kMultBins = 2000;  // hit multiplicity / 10
constexpr int kBxBins = 220;     // bunch crossings; the last takes every larger one
constexpr int kClasses = 101;    // occupancy classes 0..100
constexpr int kRepBins = 100;    // distance to the previous event of like multiplicity

// The histograms of one call. Static: they are large and one call runs at a time.
struct ScanHistograms {
    double nhy[kMultBins];
    double nbxy[kBxBins];
    double hbxy[kBxBins];
    double nco4y[kClasses];
    double nco16y[kClasses];
    double nrepy[kRepBins];
    double nrep64y[kRepBins];
    std::uint32_t latest[kMultBins];  // nev of the latest event of this call in each nhy bin; 0 = none
};
ScanHistograms h;

// Per FED, payload bytes of mapped connectors as all ones: the mapped hits of
// a record are the bits left after an AND.
struct MappedBytes {
    Bits words[kFeds][kWords];
    MappedBytes() {
        for (int fed = 0; fed < kFeds; ++fed) {
            std::uint8_t bytes[kPayloadBytes];
            for (int b = 0; b < kPayloadBytes; ++b) bytes[b] = fedch[fed][hit_connector(b)].type != 0 ? 0xFF : 0;
            std::memcpy(words[fed], bytes, sizeof bytes);
        }
    }
};

// Counts the records of one event; returns its mapped-hit count.
unsigned count_event(int n, bool masked, SlicedCounts& counts, const MappedBytes& mapped) {
    unsigned m = 0;
    for (int i = 0; i < n; ++i) {
        fedrec& rec = fedr[i];
        if (rec.fedid >= kFeds) continue;
        if (masked) mask_hot(rec.fedid, rec.payload);
        m += count_record(counts, rec.fedid, rec.payload, mapped.words[rec.fedid]);
    }
    return m;
}

void add_event(unsigned m) {
    const unsigned bx = std::min<unsigned>(kepata.bx, kBxBins - 1);
    h.nbxy[bx] += 1;
    h.hbxy[bx] += m;
    const unsigned q = std::min<unsigned>(m / 10, kMultBins - 1);
    h.nhy[q] += 1;
    if (h.latest[q] != 0) {
        const std::uint32_t d = hits.nev - h.latest[q];
        if (d < kRepBins) h.nrepy[d] += 1;
        if (d / 64 < kRepBins) h.nrep64y[d / 64] += 1;
    }
    h.latest[q] = hits.nev;
}

// Occupancy class of a count: 0 for none, else 1 + 100 c / (nev + 1). A count
// above nev + 1 (two records of one FED in an event, or counts left by the
// hot-channel search) would give a class past the table: it goes to the last.
int occupancy_class(std::uint32_t c) {
    if (c == 0) return 0;
    const std::uint64_t cls = 1 + (100 * static_cast<std::uint64_t>(c)) / (static_cast<std::uint64_t>(hits.nev) + 1);
    return static_cast<int>(std::min<std::uint64_t>(cls, kClasses - 1));
}

void channel_statistics() {
    hits.max = 0;
    hits.min = 2147483647;
    hits.sum = 0;
    for (int mb = 0; mb < kFeds; ++mb) {
        for (int k = 0; k < kConnectors; ++k) {
            const int type = fedch[mb][k].type;
            if (type == 0) continue;
            for (std::uint32_t c : hits.count[mb][k]) {
                (type == 4 ? h.nco4y : h.nco16y)[occupancy_class(c)] += 1;
                hits.sum += c;
                hits.max = std::max(hits.max, c);
                hits.min = std::min(hits.min, c);
            }
        }
    }
}

// One set command per element, in the caller's scope.
void publish(Tcl_Interp* interp) {
    for (int i = 0; i < kMultBins; ++i) eval(interp, "set nhy(%d) %f ", i, h.nhy[i]);
    for (int i = 0; i < kBxBins; ++i) {
        eval(interp, "set nbxy(%d) %f ", i, h.nbxy[i]);
        if (h.nbxy[i] != 0) h.hbxy[i] /= h.nbxy[i];
        eval(interp, "set hbxy(%d) %f ", i, h.hbxy[i]);
    }
    for (int i = 0; i < kClasses; ++i) {
        eval(interp, "set nco4y(%d) %f ", i, h.nco4y[i]);
        eval(interp, "set nco16y(%d) %f ", i, h.nco16y[i]);
    }
    for (int i = 0; i < kRepBins; ++i) {
        eval(interp, "set nrepy(%d) %f ", i, h.nrepy[i]);
        eval(interp, "set nrep64y(%d) %f ", i, h.nrep64y[i]);
    }
}

}  // namespace
}  // namespace rich

int Kep_evscan(ClientData, Tcl_Interp* interp, int, const char*[]) {
    using namespace rich;
    int evmask, sreset;
    if (!global_int(interp, "evmask", evmask) || !global_int(interp, "sreset", sreset)) return TCL_ERROR;
    Tcl_ResetResult(interp);

    std::memset(&h, 0, sizeof h);
    if (sreset != 0) {
        std::memset(hits.count, 0, sizeof hits.count);
        hits.nev = 0;
    }
    if (reopen_data_file() != 0) return TCL_ERROR;

    // Large, and one scan runs at a time. The connectors' types stay as they
    // are during the pass.
    static SlicedCounts counts(hits.count);
    const auto mapped = std::make_unique<MappedBytes>();
    for (;;) {
        const int n = get_nextev(fedr, kFeds, kRichComponent, 0);
        if (n == 0) break;
        const unsigned m = count_event(n, evmask != 0, counts, *mapped);
        ++hits.nev;
        add_event(m);
    }
    counts.flush_all();
    channel_statistics();
    // The result is what the last set command leaves.
    publish(interp);
    return reclose_data_file() == 0 ? TCL_OK : TCL_ERROR;
}
