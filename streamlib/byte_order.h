// Fixed-width integer fields whose byte order is part of the type, for stored
// layouts (files, shared memory, wire records). A struct made of these has the
// same bytes on every host; read and write them like plain integers.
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

// Reverses the bytes of a 32-bit word.
inline std::uint32_t bswap32(std::uint32_t v) { return __builtin_bswap32(v); }

}  // namespace kep
