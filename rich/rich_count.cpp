#include "rich_count.h"

#include <cstring>
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define RICH_SCAN_WIDE 1
#endif

namespace rich {

namespace {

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

// The processor has the 512-bit population count.
bool has_wide_path() {
#if defined(RICH_SCAN_WIDE)
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
    return has;
#else
    return false;
#endif
}

}  // namespace

void SlicedCounts::add(int fed, const std::uint8_t* payload) {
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
__attribute__((target("avx512f,avx512vpopcntdq")))
unsigned SlicedCounts::add_counting_wide(int fed, const std::uint8_t* payload, const Bits* mapped) {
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
#else
unsigned SlicedCounts::add_counting_wide(int fed, const std::uint8_t* payload, const Bits* mapped) {
    return count_record_plain(*this, fed, payload, mapped);
}
#endif

void SlicedCounts::flush_all() {
    for (int fed = 0; fed < kFeds; ++fed)
        if (records_[fed] != 0) flush(fed);
}

void SlicedCounts::flush(int fed) {
    std::uint8_t bytes[kPlanes][kPayloadBytes];
    std::memcpy(bytes, planes_[fed], sizeof bytes);
    std::uint32_t* row = &into_[fed][0][0];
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

unsigned count_record_plain(SlicedCounts& counts, int fed, const std::uint8_t* payload, const Bits* mapped) {
    counts.add(fed, payload);
    return mapped_hits(payload, mapped);
}

unsigned count_record(SlicedCounts& counts, int fed, const std::uint8_t* payload, const Bits* mapped) {
    if (has_wide_path()) return counts.add_counting_wide(fed, payload, mapped);
    return count_record_plain(counts, fed, payload, mapped);
}

}  // namespace rich
