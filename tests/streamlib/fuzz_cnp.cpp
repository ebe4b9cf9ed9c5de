// Fuzzes the descriptor parser and the table decoders with outside data.
//
// Input: a descriptor up to the first NUL, then one byte of target (1..3), two bytes
// of row count and one of extra row stride, then the packed words. The decoder may
// fail, but must never read past the packed words or write past the caller's table.
#include "cnp.h"
#include "tabledef.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(data, 0, size));
    if (!nul) return 0;
    const std::string descriptor(reinterpret_cast<const char*>(data), static_cast<std::size_t>(nul - data));
    const std::uint8_t* rest = nul + 1;
    std::size_t left = size - static_cast<std::size_t>(rest - data);
    if (left < 4) return 0;
    const int target = 1 + rest[0] % 3;
    const int nrows = (rest[1] | (rest[2] << 8)) % 2048;
    const int extra = rest[3] % 4;
    rest += 4;
    left -= 4;

    std::unique_ptr<TableDef> def;
    if (TableDef::FromStrings("F", descriptor.c_str(), def) != 0) return 0;
    char msg[256];
    if (def->Parse(msg, sizeof msg) != 0) return 0;
    CnP cnp;
    cnp.settarget(target);
    const int rowlen = cnp.tabrowlen(def.get());
    if (rowlen < 0 || rowlen / 4 > 4096) return 0;
    const int ncols = rowlen / 4 + extra;

    // Exactly sized copies so that the sanitizers catch any overrun.
    const std::size_t nwords = left / 4;
    auto src = std::make_unique<std::uint32_t[]>(nwords);
    std::memcpy(src.get(), rest, nwords * 4);
    auto dst = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols) + 1);
    const int rc = cnp.unpacktab(def.get(), src.get(), dst.get(), nrows, ncols, static_cast<int>(nwords));
    if (rc > static_cast<int>(nwords)) __builtin_trap();

    // What decodes must pack again within the bound.
    if (rc > 0 && nrows > 0) {
        const int bound = cnp.packedWordsBound(def.get(), nrows);
        if (bound > 0) {
            auto packed = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(bound));
            const int n = cnp.packtab(def.get(), dst.get(), packed.get(), nrows, ncols);
            if (n > bound) __builtin_trap();
        }
    }
    return 0;
}
