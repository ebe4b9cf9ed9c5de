// evscan: one pass over the whole data file on a second handle, counting the
// hits of every channel and publishing the histograms of the pass as Tcl arrays.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <memory>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RICH_SCAN_WIDE 1
#endif

#include "kep.h"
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

// The hit bits of a record, in payload order: bit 8b + t is channel
// 8 (b mod 2) + t of connector b / 2, which is also that channel's place in
// the FED's row of count (k * 16 + ch).
using Bits = std::uint64_t __attribute__((vector_size(16)));
constexpr int kWords = kPayloadBytes / sizeof(Bits);

// Per FED, a record's hit bits are added into bit-sliced counters: plane p
// holds bit p of every channel's count since the last flush, so a record costs
// a few word operations whatever its occupancy. The counts go into count
// before a plane could overflow and at the end of the pass; as they only add
// up, count ends exactly as if every hit had been added one by one.
class SlicedCounts {
public:
    static constexpr int kPlanes = 8;
    static constexpr unsigned kFlushAt = (1u << kPlanes) - 1;

    void add(int fed, const std::uint8_t* payload) {
        Bits (&planes)[kPlanes][kWords] = planes_[fed];
        for (int w = 0; w < kWords; ++w) {
            Bits carry;
            std::memcpy(&carry, payload + w * sizeof(Bits), sizeof carry);
            for (int p = 0; p < kPlanes; ++p) {
                const Bits next = planes[p][w] & carry;
                planes[p][w] ^= carry;
                carry = next;
            }
        }
        if (++records_[fed] == kFlushAt) flush(fed);
    }

#if defined(RICH_SCAN_WIDE)
    // The same, 64 bytes at a time, counting the record's set bits that the
    // mask keeps on the way (what mapped_hits gives).
    __attribute__((target("avx512f,avx512vpopcntdq"))) unsigned add_counting_wide(int fed, const std::uint8_t* payload,
                                                                                 const Bits* mapped) {
        static_assert(kPayloadBytes == 2 * 64);
        auto* planes = reinterpret_cast<std::uint8_t*>(planes_[fed]);
        const auto* mask = reinterpret_cast<const std::uint8_t*>(mapped);
        __m512i kept = _mm512_setzero_si512();
        for (int half = 0; half < 2; ++half) {
            __m512i carry = _mm512_loadu_si512(payload + 64 * half);
            kept = _mm512_add_epi64(kept, _mm512_popcnt_epi64(_mm512_and_si512(carry, _mm512_loadu_si512(mask + 64 * half))));
            for (int p = 0; p < kPlanes; ++p) {
                std::uint8_t* at = planes + p * kPayloadBytes + 64 * half;
                const __m512i plane = _mm512_load_si512(at);
                _mm512_store_si512(at, _mm512_xor_si512(plane, carry));
                carry = _mm512_and_si512(plane, carry);
            }
        }
        if (++records_[fed] == kFlushAt) flush(fed);
        // Lanes added through memory: the reduce intrinsic trips a false
        // uninitialised-use warning of some compilers.
        alignas(64) std::uint64_t lanes[8];
        _mm512_store_si512(lanes, kept);
        std::uint64_t sum = 0;
        for (std::uint64_t lane : lanes) sum += lane;
        return static_cast<unsigned>(sum);
    }
#endif

    void flush_all() {
        for (int fed = 0; fed < kFeds; ++fed)
            if (records_[fed] != 0) flush(fed);
    }

private:
    void flush(int fed) {
        std::uint8_t bytes[kPlanes][kPayloadBytes];
        std::memcpy(bytes, planes_[fed], sizeof bytes);
        std::uint32_t* row = &hits.count[fed][0][0];
        for (int b = 0; b < kPayloadBytes; ++b) {
            // Byte p of x: plane p's byte b.
            std::uint64_t x = 0;
            for (int p = 0; p < kPlanes; ++p) x |= std::uint64_t{bytes[p][b]} << (8 * p);
            // For each bit t, bit t of the eight bytes gathered into one number
            // (byte p's bit becomes bit p): the channel's count since the last flush.
            for (int t = 0; t < 8; ++t)
                row[8 * b + t] += static_cast<std::uint32_t>((((x >> t) & 0x0101010101010101ull) * 0x0102040810204080ull) >> 56);
        }
        std::memset(planes_[fed], 0, sizeof planes_[fed]);
        records_[fed] = 0;
    }

    alignas(64) Bits planes_[kFeds][kPlanes][kWords] = {};
    unsigned records_[kFeds] = {};
};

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

// Set bits of a record's payload that the mask keeps, counted a byte at a
// time in parallel (no population-count instruction is assumed).
unsigned mapped_hits(const std::uint8_t* payload, const Bits* mapped) {
    constexpr std::uint64_t k55 = 0x5555555555555555ull, k33 = 0x3333333333333333ull, k0f = 0x0F0F0F0F0F0F0F0Full;
    Bits per_byte = {};  // at most 8 bits a word, 8 words: fits a byte
    for (int w = 0; w < kWords; ++w) {
        Bits x;
        std::memcpy(&x, payload + w * sizeof(Bits), sizeof x);
        x &= mapped[w];
        x -= (x >> 1) & k55;
        x = (x & k33) + ((x >> 2) & k33);
        per_byte += (x + (x >> 4)) & k0f;
    }
    // Bytes to 16-bit sums (at most 128), then each half's four sums added.
    const Bits pairs = (per_byte & 0x00FF00FF00FF00FFull) + ((per_byte >> 8) & 0x00FF00FF00FF00FFull);
    return static_cast<unsigned>((pairs[0] * 0x0001000100010001ull) >> 48) +
           static_cast<unsigned>((pairs[1] * 0x0001000100010001ull) >> 48);
}

// Counts the records of one event; returns its mapped-hit count.
template <bool Wide>
unsigned count_event(int n, bool masked, SlicedCounts& counts, const MappedBytes& mapped) {
    unsigned m = 0;
    for (int i = 0; i < n; ++i) {
        fedrec& rec = fedr[i];
        if (rec.fedid >= kFeds) continue;
        if (masked) mask_hot(rec.fedid, rec.payload);
#if defined(RICH_SCAN_WIDE)
        if constexpr (Wide) {
            m += counts.add_counting_wide(rec.fedid, rec.payload, mapped.words[rec.fedid]);
            continue;
        }
#endif
        m += mapped_hits(rec.payload, mapped.words[rec.fedid]);
        counts.add(rec.fedid, rec.payload);
    }
    return m;
}

// The wide path where the processor has it; KEP_RICH_SCAN_PLAIN set to
// anything but "0" keeps the plain one (to compare the two).
bool use_wide_path() {
#if defined(RICH_SCAN_WIDE)
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
    const char* plain = std::getenv("KEP_RICH_SCAN_PLAIN");
    return has && (plain == nullptr || std::strcmp(plain, "0") == 0);
#else
    return false;
#endif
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
    static SlicedCounts counts;
    const auto mapped = std::make_unique<MappedBytes>();
    const auto count = use_wide_path() ? count_event<true> : count_event<false>;
    for (;;) {
        const int n = get_nextev(fedr, kFeds, kRichComponent, 0);
        if (n == 0) break;
        const unsigned m = count(n, evmask != 0, counts, *mapped);
        ++hits.nev;
        add_event(m);
    }
    counts.flush_all();
    channel_statistics();
    // The result is what the last set command leaves.
    publish(interp);
    return reclose_data_file() == 0 ? TCL_OK : TCL_ERROR;
}
