/*
 * Checks the byte-order helpers: export and import round trips for ints and shorts, field types
 * that keep their own order in memory, big-endian loads and stores at any address, and when a
 * target order swaps. Each test compares bytes as laid out in memory with the expected layout, so
 * the checks hold on hosts of either order.
 */
#include "byte_order.h"
#include "export.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>

namespace {

// Reads the int's bytes in memory order, the first as most significant, so the result equals v
// only if export_i stored v big-endian; stored bytes 01 02 03 04 give 0x01020304.
std::uint32_t bytes_of(int v) {
    unsigned char b[4];
    std::memcpy(b, &v, 4);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

TEST(ByteOrderHelpers, ExportPutsMostSignificantByteFirstInMemory) {
    for (std::uint32_t v : {0u, 1u, 0x01020304u, 0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu}) {
        EXPECT_EQ(bytes_of(export_i(static_cast<int>(v))), v) << std::hex << v;
        EXPECT_EQ(import_i(export_i(static_cast<int>(v))), static_cast<int>(v));
    }
    if constexpr (std::endian::native == std::endian::little) {
        // On a little-endian host the stored bytes 00 00 00 01 read back as 0x01000000.
        EXPECT_EQ(export_i(1), 0x01000000);
    }
}

TEST(ByteOrderHelpers, ShortsAreSignExtended) {
    struct Case { std::uint16_t stored_bytes_be; int host; };
    // 0x8000 and 0xFFFF have the top bit set, so import_s must give -32768 and -1, not 32768 and
    // 65535.
    for (Case c : {Case{0xFFFF, -1}, Case{0x0001, 1}, Case{0x8000, -32768}, Case{0x7FFF, 32767}, Case{0x1234, 0x1234}}) {
        unsigned char raw[2] = {static_cast<unsigned char>(c.stored_bytes_be >> 8),
                                static_cast<unsigned char>(c.stored_bytes_be)};
        short s;
        std::memcpy(&s, raw, 2);
        EXPECT_EQ(import_s(s), c.host);
        // export_s gives the big-endian bytes in the low half of an int, sign-extended.
        short back = static_cast<short>(export_s(static_cast<short>(c.host)));
        unsigned char out[2];
        std::memcpy(out, &back, 2);
        EXPECT_EQ(out[0], raw[0]);
        EXPECT_EQ(out[1], raw[1]);
    }
}

TEST(EndianField, StoresItsOwnByteOrder) {
    kep::be32 be = 0x01020304u;
    kep::le32 le = 0x01020304u;
    EXPECT_EQ(be.bytes()[0], 0x01);
    EXPECT_EQ(le.bytes()[0], 0x04);
    EXPECT_EQ(static_cast<std::uint32_t>(be), 0x01020304u);
    kep::be16 s = 0xABCD;
    EXPECT_EQ(s.bytes()[0], 0xAB);
}

TEST(ByteOrder, LoadsAndStoresBigEndianWordsAtAnyAddress) {
    // The 0xEE bytes at both ends show that neither store reaches outside its own bytes; offsets 1
    // and 5 are not word-aligned.
    unsigned char bytes[7] = {0xEE, 0, 0, 0, 0, 0, 0xEE};
    kep::store_be32(bytes + 1, 0x01020304u);
    kep::store_be16(bytes + 5, 0xA0B0);
    const unsigned char want[7] = {0xEE, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0};
    EXPECT_EQ(std::memcmp(bytes, want, sizeof want), 0);
    EXPECT_EQ(kep::load_be32(bytes + 1), 0x01020304u);
    EXPECT_EQ(kep::load_be16(bytes + 5), 0xA0B0);
    std::uint32_t inMemory;
    std::memcpy(&inMemory, bytes + 1, 4);
    EXPECT_EQ(kep::from_be32(inMemory), 0x01020304u);
    EXPECT_EQ(kep::to_be32(0x01020304u), inMemory);
}

TEST(ByteOrder, TargetWordsSwapExactlyWhenTheTargetOrderDiffersFromTheHost) {
    for (const bool targetLittle : {true, false}) {
        const kep::TargetOrder order = kep::TargetOrder::ofTarget(targetLittle);
        unsigned char bytes[4];
        order.store(bytes, 0x01020304u);
        EXPECT_EQ(bytes[0], targetLittle ? 0x04 : 0x01) << targetLittle;
        EXPECT_EQ(order.load(bytes), 0x01020304u);
        // Each target order is checked, so swaps() must be true for the order unlike the host's
        // and false for the host's own.
        EXPECT_EQ(order.swaps(), targetLittle != kep::kHostLittleEndian);
    }
}

}  // namespace
