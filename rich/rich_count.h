// Counting the hit bits of FED records into per-channel counts: the inner loop
// of evscan, where most of a scan's time goes.
#pragma once
#include <cstdint>

#include "kep.h"

namespace rich {

// The hit bits of a record, in payload order: bit 8b + t is channel
// 8 (b mod 2) + t of connector b / 2, which is also that channel's place in
// the FED's row of counts (k * 16 + ch).
using Bits = std::uint64_t __attribute__((vector_size(16)));
constexpr int kWords = kPayloadBytes / sizeof(Bits);
using ChannelCounts = std::uint32_t[kFeds][kConnectors][kChannels];

// Per FED, a record's hit bits are added into bit-sliced counters: plane p
// holds bit p of every channel's count since the last flush, so a record costs
// a few word operations whatever its occupancy. The counts go into the
// channel counts before a plane could overflow and at flush_all; as they only
// add up, those end exactly as if every hit had been added one by one.
class SlicedCounts {
public:
    static constexpr int kPlanes = 8;
    static constexpr unsigned kFlushAt = (1u << kPlanes) - 1;

    explicit SlicedCounts(ChannelCounts& into) : into_(into) {}
    SlicedCounts(const SlicedCounts&) = delete;
    SlicedCounts& operator=(const SlicedCounts&) = delete;

    void add(int fed, const std::uint8_t* payload);
    // The same, 64 bytes at a time where the processor has the instructions
    // (only called then), counting the record's set bits that `mapped` keeps
    // on the way.
    unsigned add_counting_wide(int fed, const std::uint8_t* payload, const Bits* mapped);
    void flush_all();

private:
    void flush(int fed);

    ChannelCounts& into_;
    alignas(64) Bits planes_[kFeds][kPlanes][kWords] = {};
    unsigned records_[kFeds] = {};
};

// Adds the hit bits of FED `fed`'s record (kPayloadBytes bytes) to `counts`
// and returns how many of them the mask `mapped` (kWords words) keeps. Uses
// the processor's 512-bit population count when it has it.
unsigned count_record(SlicedCounts& counts, int fed, const std::uint8_t* payload, const Bits* mapped);

// The same on every processor, without vector instructions beyond SSE2; the
// counts and the result are always the same as count_record's.
unsigned count_record_plain(SlicedCounts& counts, int fed, const std::uint8_t* payload, const Bits* mapped);

}  // namespace rich
