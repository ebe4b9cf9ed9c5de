// The one place where this system deals with byte order.
//
// Stored layouts (files, shared memory, wire records) are structs of the
// fixed-width fields below, whose byte order is part of the type: a struct made
// of them has the same bytes on every host; read and write them like plain
// integers. Words that are not in a struct go through load_be32/store_be32 (at
// an address) or to_be32/from_be32 (a word already in memory as stored). Words
// of an event stream follow the stream's target representation, chosen by its
// writer: TargetOrder says whether they must be swapped on this host.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace kep {

template <typename T, std::endian Order>
class EndianField {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);

public:
    EndianField() = default;
    EndianField(T value) { set(value); }  // NOLINT: implicit by design, like a plain field
    operator T() const { return get(); }  // NOLINT
    EndianField& operator=(T value) {
        set(value);
        return *this;
    }

    T get() const {
        T v;
        std::memcpy(&v, bytes_, sizeof(T));
        return Order == std::endian::native ? v : swap(v);
    }
    void set(T value) {
        T v = Order == std::endian::native ? value : swap(value);
        std::memcpy(bytes_, &v, sizeof(T));
    }
    const unsigned char* bytes() const { return bytes_; }

private:
    static T swap(T v) {
        using U = std::make_unsigned_t<T>;
        U u = static_cast<U>(v);
        if constexpr (sizeof(T) == 2) u = static_cast<U>(__builtin_bswap16(u));
        if constexpr (sizeof(T) == 4) u = static_cast<U>(__builtin_bswap32(u));
        if constexpr (sizeof(T) == 8) u = static_cast<U>(__builtin_bswap64(u));
        return static_cast<T>(u);
    }
    unsigned char bytes_[sizeof(T)];
};

using be16 = EndianField<std::uint16_t, std::endian::big>;
using be32 = EndianField<std::uint32_t, std::endian::big>;
using be32s = EndianField<std::int32_t, std::endian::big>;
using le16 = EndianField<std::uint16_t, std::endian::little>;
using le32 = EndianField<std::uint32_t, std::endian::little>;
using le32s = EndianField<std::int32_t, std::endian::little>;

static_assert(sizeof(be32) == 4 && alignof(be32) == 1);
static_assert(sizeof(be16) == 2 && alignof(be16) == 1);

// The host's byte order, the only probe of it in the system.
inline constexpr bool kHostLittleEndian = std::endian::native == std::endian::little;
static_assert(kHostLittleEndian || std::endian::native == std::endian::big, "mixed-endian hosts are not supported");

// Reverses the bytes of a word.
inline constexpr std::uint32_t bswap32(std::uint32_t v) { return __builtin_bswap32(v); }
inline constexpr std::uint16_t bswap16(std::uint16_t v) { return __builtin_bswap16(v); }

// A host value as a big-endian word kept in memory, and back.
inline constexpr std::uint32_t to_be32(std::uint32_t v) { return kHostLittleEndian ? bswap32(v) : v; }
inline constexpr std::uint32_t from_be32(std::uint32_t v) { return to_be32(v); }
inline constexpr std::uint16_t to_be16(std::uint16_t v) { return kHostLittleEndian ? bswap16(v) : v; }
inline constexpr std::uint16_t from_be16(std::uint16_t v) { return to_be16(v); }

// Big-endian words at any address (no alignment needed).
inline std::uint32_t load_be32(const void* at) {
    std::uint32_t v;
    std::memcpy(&v, at, sizeof v);
    return from_be32(v);
}
inline void store_be32(void* at, std::uint32_t v) {
    v = to_be32(v);
    std::memcpy(at, &v, sizeof v);
}
inline std::uint16_t load_be16(const void* at) {
    std::uint16_t v;
    std::memcpy(&v, at, sizeof v);
    return from_be16(v);
}
inline void store_be16(void* at, std::uint16_t v) {
    v = to_be16(v);
    std::memcpy(at, &v, sizeof v);
}

// The byte order of words in an event stream's target representation, as seen
// from this host: whether each word must be swapped between host and target.
class TargetOrder {
public:
    constexpr TargetOrder() = default;
    constexpr explicit TargetOrder(bool swaps) : swaps_(swaps) {}
    // The order of a target that is little-endian (true) or big-endian (false).
    static constexpr TargetOrder ofTarget(bool targetLittleEndian) {
        return TargetOrder(targetLittleEndian != kHostLittleEndian);
    }

    constexpr bool swaps() const { return swaps_; }
    constexpr std::uint32_t toTarget(std::uint32_t host) const { return swaps_ ? bswap32(host) : host; }
    constexpr std::uint32_t fromTarget(std::uint32_t word) const { return toTarget(word); }
    std::uint32_t load(const void* at) const {
        std::uint32_t v;
        std::memcpy(&v, at, sizeof v);
        return fromTarget(v);
    }
    void store(void* at, std::uint32_t host) const {
        const std::uint32_t v = toTarget(host);
        std::memcpy(at, &v, sizeof v);
    }

private:
    bool swaps_ = false;
};

}  // namespace kep
