// Small helpers shared by the codec tests: definitions from descriptors, packing
// into buffers of the exact size (so that a sanitizer sees any overrun), and the
// bytes a word has when stored in a target's byte order.
#pragma once

#include "cnp.h"
#include "retcodes.h"
#include "tabledef.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace cnptest {

using Words = std::vector<std::uint32_t>;
using Bytes = std::vector<unsigned char>;

inline std::unique_ptr<TableDef> MakeDef(const char* descriptor) {
    std::unique_ptr<TableDef> def;
    EXPECT_EQ(TableDef::FromStrings("T", descriptor, def), 0);
    char msg[256] = "";
    EXPECT_EQ(def->Parse(msg, sizeof msg), 0) << descriptor << ": " << msg;
    return def;
}

inline CnP ContextFor(int target) {
    CnP cnp;
    EXPECT_EQ(cnp.settarget(target), 0);
    return cnp;
}

// The bytes of words stored in the order of a target: big-endian for 1, little for 2 and 3.
inline Bytes Stored(const Words& words, int target) {
    Bytes out;
    for (std::uint32_t w : words) {
        const unsigned char be[4] = {static_cast<unsigned char>(w >> 24), static_cast<unsigned char>(w >> 16),
                                     static_cast<unsigned char>(w >> 8), static_cast<unsigned char>(w)};
        for (int i = 0; i < 4; ++i) out.push_back(target == 1 ? be[i] : be[3 - i]);
    }
    return out;
}

inline Bytes MemoryBytes(const std::uint32_t* p, std::size_t nwords) {
    Bytes out(nwords * 4);
    std::memcpy(out.data(), p, out.size());
    return out;
}

// Packs into a buffer of exactly packedWordsBound words; returns the words written.
inline Words Pack(CnP& cnp, TableDef* def, const Words& table, int nrows, int ncols) {
    const int bound = cnp.packedWordsBound(def, nrows);
    EXPECT_GT(bound, 0);
    Words dst(static_cast<std::size_t>(bound), 0xDEADBEEFu);
    const int n = cnp.packtab(def, table.data(), dst.data(), nrows, ncols);
    EXPECT_GT(n, 0);
    EXPECT_LE(n, bound);
    dst.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return dst;
}

inline std::uint32_t FloatBits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

inline float BitsFloat(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f;
}

// Text of 4 x count characters as the words of one row.
inline Words TextWords(const std::string& text) {
    Words w((text.size() + 3) / 4, 0);
    std::memcpy(w.data(), text.data(), text.size());
    return w;
}

}  // namespace cnptest
