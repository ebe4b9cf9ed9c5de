#include "export.h"

#include <cstdint>
#include <cstring>

extern "C" int export_i(int value) {
    const auto v = static_cast<std::uint32_t>(value);
    const unsigned char bytes[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                                    static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    int out;
    std::memcpy(&out, bytes, 4);
    return out;
}

extern "C" int export_s(short value) {
    const auto v = static_cast<std::uint16_t>(value);
    const unsigned char bytes[2] = {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    std::int16_t out;
    std::memcpy(&out, bytes, 2);
    return out;
}

extern "C" int import_i(int value) {
    unsigned char bytes[4];
    std::memcpy(bytes, &value, 4);
    return static_cast<int>((std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]});
}

extern "C" int import_s(short value) {
    unsigned char bytes[2];
    std::memcpy(bytes, &value, 2);
    return static_cast<std::int16_t>((bytes[0] << 8) | bytes[1]);
}
