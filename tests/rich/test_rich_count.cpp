// The counting loop of evscan on its own: the wide path (where the processor
// has it) against the plain one and against a count hit by hit.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rich_count.h"

namespace {

using rich::Bits;
using rich::ChannelCounts;
using rich::kChannels;
using rich::kConnectors;
using rich::kFeds;
using rich::kPayloadBytes;
using rich::kWords;
using rich::SlicedCounts;
using Payload = std::vector<std::uint8_t>;

// Counts through one path, and the same hit by hit.
struct Counted {
    ChannelCounts counts{};
    SlicedCounts sliced{counts};
};

struct Direct {
    ChannelCounts counts{};
    unsigned add(int fed, const Payload& payload, const Payload& mask) {
        unsigned kept = 0;
        for (int b = 0; b < kPayloadBytes; ++b) {
            for (int t = 0; t < 8; ++t)
                if ((payload[b] >> t) & 1) ++counts[fed][rich::hit_connector(b)][rich::hit_channel(b, t)];
            kept += static_cast<unsigned>(std::popcount(static_cast<unsigned>(payload[b] & mask[b])));
        }
        return kept;
    }
};

// Feeds the same records through both paths and the direct count; each
// record's kept-bit count and, at the end, every channel's count agree.
void expect_paths_agree(const std::vector<std::pair<int, Payload>>& records, const Payload& mask) {
    alignas(16) Bits mask_words[kWords];
    std::memcpy(mask_words, mask.data(), sizeof mask_words);
    auto wide = std::make_unique<Counted>(), plain = std::make_unique<Counted>();
    auto direct = std::make_unique<Direct>();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& [fed, payload] = records[i];
        const unsigned want = direct->add(fed, payload, mask);
        ASSERT_EQ(rich::count_record(wide->sliced, fed, payload.data(), mask_words), want) << "record " << i;
        ASSERT_EQ(rich::count_record_plain(plain->sliced, fed, payload.data(), mask_words), want) << "record " << i;
    }
    wide->sliced.flush_all();
    plain->sliced.flush_all();
    for (int fed = 0; fed < kFeds; ++fed)
        for (int k = 0; k < kConnectors; ++k)
            for (int ch = 0; ch < kChannels; ++ch) {
                ASSERT_EQ(wide->counts[fed][k][ch], direct->counts[fed][k][ch]) << fed << " " << k << " " << ch;
                ASSERT_EQ(plain->counts[fed][k][ch], direct->counts[fed][k][ch]) << fed << " " << k << " " << ch;
            }
}

Payload mask_of(std::uint8_t mapped, std::uint8_t unmapped, int every) {
    Payload mask(kPayloadBytes);
    for (int b = 0; b < kPayloadBytes; ++b) mask[b] = (b / 2) % every == 0 ? mapped : unmapped;
    return mask;
}

TEST(RichCount, EveryByteValueAtEveryPlace) {
    // One record per (place, value), spread over the FEDs so that each passes
    // its flush point many times; masks: all mapped, every third connector.
    std::vector<std::pair<int, Payload>> records;
    for (int b = 0; b < kPayloadBytes; ++b)
        for (int v = 0; v < 256; ++v) {
            Payload p(kPayloadBytes, 0);
            p[b] = static_cast<std::uint8_t>(v);
            records.emplace_back((b + v) % kFeds, std::move(p));
        }
    for (const Payload& mask : {mask_of(0xFF, 0xFF, 1), mask_of(0xFF, 0x00, 3)}) expect_paths_agree(records, mask);
}

TEST(RichCount, EveryRecordCountAroundTheFlushPoints) {
    // Full records into one FED: the counts carry through every plane and are
    // flushed at 255 records; each length around one and two flushes.
    const Payload full(kPayloadBytes, 0xFF);
    for (unsigned n : {1u, 2u, 254u, 255u, 256u, 509u, 510u, 511u}) {
        SCOPED_TRACE(n);
        expect_paths_agree(std::vector<std::pair<int, Payload>>(n, {5, full}), mask_of(0xFF, 0x0F, 2));
    }
}

TEST(RichCount, RandomRecordsOfEveryOccupancy) {
    std::mt19937 random(20261215);
    std::vector<std::pair<int, Payload>> records;
    for (int i = 0; i < 3000; ++i) {
        const unsigned occupancy = random() % 101;  // percent of bits set
        Payload p(kPayloadBytes, 0);
        for (int b = 0; b < kPayloadBytes; ++b)
            for (int t = 0; t < 8; ++t)
                if (random() % 100 < occupancy) p[b] |= static_cast<std::uint8_t>(1u << t);
        records.emplace_back(static_cast<int>(random() % 3), std::move(p));
    }
    expect_paths_agree(records, mask_of(0xFF, 0x00, 2));
}

}  // namespace
