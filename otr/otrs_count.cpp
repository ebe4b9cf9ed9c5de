#include "otrs_count.h"

#include <algorithm>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define OTR_COUNT_COMPRESS 1
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace otr {

namespace {

constexpr std::uint8_t kNoHit = 0xFF;

// Bit k set when byte k of the 64 is not "no hit".
inline std::uint64_t hit_mask(const std::uint8_t* bytes) {
#if defined(__SSE2__)
    const __m128i none = _mm_set1_epi8(static_cast<char>(kNoHit));
    std::uint64_t no_hit = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16 * part));
        no_hit |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, none))))
                  << (16 * part);
    }
    return ~no_hit;
#else
    std::uint64_t hits = 0;
    for (int k = 0; k < 64; ++k) hits |= static_cast<std::uint64_t>(bytes[k] != kNoHit) << k;
    return hits;
#endif
}

// Only the channels with a hit are visited, by their bits in a mask, so there
// is no branch per channel to mispredict.
std::uint32_t count_full_plain(const std::uint8_t* times, unsigned channels, TdcCounts& counts) {
    std::uint32_t entries = 0;
    for (unsigned base = 0; base < channels; base += 64) {
        std::uint64_t hits = hit_mask(times + base);
        if (channels - base < 64) hits &= (std::uint64_t{1} << (channels - base)) - 1;
        entries += static_cast<std::uint32_t>(__builtin_popcountll(hits));
        std::uint16_t* rows = &counts[base][0];
        for (; hits != 0; hits &= hits - 1) {
            const unsigned k = static_cast<unsigned>(__builtin_ctzll(hits));
            ++rows[k * OTR_TIME_BINS + times[base + k] / 8];
        }
    }
    return entries;
}

#if defined(OTR_COUNT_COMPRESS)
// The cells of the hit channels, 32 channels at a time: the cell numbers
// ch * 32 + time / 8 of all 32 are worked out side by side and those of the
// hits packed into a list, which a short loop then counts. Per hit that is a
// load and an increment, against a dozen instructions in the plain loop.
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi2"))) std::uint32_t count_full_compress(
    const std::uint8_t* times, unsigned channels, TdcCounts& counts) {
    static_assert(OTR_CHANNELS % 32 == 0 && OTR_TIME_BINS == 32);
    // Each group's packed cells are stored as a whole vector: room for the last.
    std::uint16_t cells[OTR_CHANNELS + 32];
    const __m256i none = _mm256_set1_epi8(static_cast<char>(kNoHit));
    // ch * 32 for the 32 channels of the first group
    __m512i first_cell = _mm512_set_epi16(31 * 32, 30 * 32, 29 * 32, 28 * 32, 27 * 32, 26 * 32, 25 * 32, 24 * 32,
                                          23 * 32, 22 * 32, 21 * 32, 20 * 32, 19 * 32, 18 * 32, 17 * 32, 16 * 32,
                                          15 * 32, 14 * 32, 13 * 32, 12 * 32, 11 * 32, 10 * 32, 9 * 32, 8 * 32,
                                          7 * 32, 6 * 32, 5 * 32, 4 * 32, 3 * 32, 2 * 32, 1 * 32, 0);
    const __m512i next_group = _mm512_set1_epi16(32 * OTR_TIME_BINS);
    unsigned n = 0;
    for (unsigned base = 0; base < channels; base += 32) {
        const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(times + base));
        const __mmask32 present = channels - base >= 32 ? ~__mmask32{0} : (__mmask32{1} << (channels - base)) - 1;
        const __mmask32 hits = _mm256_mask_cmpneq_epi8_mask(present, t, none);
        const __m512i cell = _mm512_add_epi16(first_cell, _mm512_srli_epi16(_mm512_cvtepu8_epi16(t), 3));
        _mm512_storeu_si512(reinterpret_cast<__m512i*>(cells + n), _mm512_maskz_compress_epi16(hits, cell));
        n += static_cast<unsigned>(__builtin_popcount(hits));
        first_cell = _mm512_add_epi16(first_cell, next_group);
    }
    std::uint16_t* rows = &counts[0][0];
    for (unsigned j = 0; j < n; ++j) ++rows[cells[j]];
    return n;
}

bool has_compress() {
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi2");
    return has;
}
#endif

std::uint32_t count_pairs(const fedrec& rec, unsigned len, TdcCounts& counts) {
    std::uint32_t entries = 0;
    auto add = [&](std::uint8_t channel, std::uint8_t time) {
        if (channel >= OTR_CHANNELS) return;
        ++counts[channel][time / 8];
        ++entries;
    };
    unsigned k = 0;
    for (; static_cast<int>(k) < static_cast<int>(len) - 2; k += 2) add(rec.payload[k], rec.payload[k + 1]);
    if (k + 1 < len && rec.payload[k + 1] != kNoHit) add(rec.payload[k], rec.payload[k + 1]);
    return entries;
}

template <bool Plain>
std::uint32_t count(const fedrec& rec, TdcCounts& counts) {
    const unsigned len = std::min<unsigned>(rec.len, sizeof rec.payload);
    if (rec.recid == OTR_RECID_FULL) {
        // A record shorter than 128 bytes has no more channels.
        const unsigned channels = std::min<unsigned>(len, OTR_CHANNELS);
#if defined(OTR_COUNT_COMPRESS)
        if (!Plain && has_compress()) return count_full_compress(rec.payload, channels, counts);
#endif
        return count_full_plain(rec.payload, channels, counts);
    }
    if (rec.recid == OTR_RECID_PAIRS) return count_pairs(rec, len, counts);
    return 0;
}

}  // namespace

std::uint32_t count_record(const fedrec& rec, TdcCounts& counts) { return count<false>(rec, counts); }
std::uint32_t count_record_plain(const fedrec& rec, TdcCounts& counts) { return count<true>(rec, counts); }

}  // namespace otr
