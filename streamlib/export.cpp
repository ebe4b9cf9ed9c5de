#include "export.h"

#include "byte_order.h"

#include <cstdint>
#include <cstring>

// The C interface's byte-order helpers: a value and the same value with its
// bytes in big-endian order, as an int that C code stores or reads as it is.
extern "C" int export_i(int value) {
    int out;
    kep::store_be32(&out, static_cast<std::uint32_t>(value));
    return out;
}

extern "C" int export_s(short value) {
    std::int16_t out;
    kep::store_be16(&out, static_cast<std::uint16_t>(value));
    return out;
}

extern "C" int import_i(int value) { return static_cast<int>(kep::load_be32(&value)); }

extern "C" int import_s(short value) { return static_cast<std::int16_t>(kep::load_be16(&value)); }
