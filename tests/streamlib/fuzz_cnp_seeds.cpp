// Seeds of fuzz_cnp: tables packed by the codec itself in every coding it
// chooses (raw, bit string, repetition, float and GFloat, plain and compact
// text), for each target, in fuzz_cnp's input layout: the descriptor, a NUL,
// target - 1, the row count (two bytes, low first), the extra row stride, then
// the packed words.
#include "cnp.h"
#include "fuzz_seeds.h"
#include "tabledef.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Value of column c of row r.
using Column = std::function<std::uint32_t(int r, int c)>;

std::uint32_t bits_of(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Four characters of a text row of `width` words: a few letters, then blanks.
std::uint32_t text_word(int r, int c, int width) {
    const int kept = 1 + (r * 5) % (4 * width);
    char four[4];
    for (int i = 0; i < 4; ++i) {
        const int at = 4 * (c % width) + i;
        four[i] = at < kept ? static_cast<char>('A' + (r + at) % 26) : ' ';
    }
    std::uint32_t w;
    std::memcpy(&w, four, 4);
    return w;
}

struct Case {
    const char* name;
    const char* descriptor;
    int nrows;
    Column value;
};

const Case kCases[] = {
    {"raw", "4I", 12, [](int r, int c) { return static_cast<std::uint32_t>(r * 2654435761u + c); }},
    {"bitstring", "3I1", 40, [](int r, int c) { return static_cast<std::uint32_t>(1000 + (r * 37 + c) % 300); }},
    {"repetition", "2B7", 60, [](int r, int c) { return static_cast<std::uint32_t>(r < 30 ? 7 : 1007 + c); }},
    {"equal", "I1", 8, [](int, int) { return 42u; }},
    {"overflow", "I1", 6, [](int r, int) { return r % 2 ? 0x7FFFFFFFu : 0x80000000u; }},
    {"floats", "2F", 10, [](int r, int c) { return bits_of(static_cast<float>(r) * 1.5f - static_cast<float>(c)); }},
    {"text-compact", "2H1", 9, [](int r, int c) { return text_word(r, c, 2); }},
    {"text-plain", "3H", 5, [](int r, int c) { return text_word(r, c, 3); }},
    {"fields", "a:{2I1,F},2H1,B(0,100,1)", 16,
     [](int r, int c) {
         if (c == 2) return bits_of(0.25f * static_cast<float>(r));
         if (c == 3 || c == 4) return text_word(r, c - 3, 2);
         return static_cast<std::uint32_t>(r / 4 + c);
     }},
    {"empty", "I", 0, [](int, int) { return 0u; }},
};

std::string seed_of(const Case& k, int target, int extra) {
    std::unique_ptr<TableDef> def;
    char msg[256] = "";
    if (TableDef::FromStrings("F", k.descriptor, def) != 0 || def->Parse(msg, sizeof msg) != 0)
        throw std::runtime_error(std::string("bad descriptor ") + k.descriptor + ": " + msg);
    CnP cnp;
    cnp.settarget(target);
    const int ncols = cnp.tabrowlen(def.get()) / 4;
    std::vector<std::uint32_t> table(static_cast<std::size_t>(k.nrows * ncols) + 1);
    for (int r = 0; r < k.nrows; ++r)
        for (int c = 0; c < ncols; ++c) table[static_cast<std::size_t>(r * ncols + c)] = k.value(r, c);
    std::vector<std::uint32_t> packed(static_cast<std::size_t>(std::max(1, cnp.packedWordsBound(def.get(), k.nrows))));
    const int n = cnp.packtab(def.get(), table.data(), packed.data(), k.nrows, ncols);
    if (n <= 0) throw std::runtime_error(std::string("cannot pack ") + k.name);

    std::string bytes = std::string(k.descriptor) + '\0';
    bytes += static_cast<char>(target - 1);
    bytes += static_cast<char>(k.nrows & 0xFF);
    bytes += static_cast<char>(k.nrows >> 8);
    bytes += static_cast<char>(extra);
    bytes.append(reinterpret_cast<const char*>(packed.data()), static_cast<std::size_t>(n) * 4);
    return bytes;
}

}  // namespace

std::vector<kep::test::FuzzSeed> kep::test::fuzz_seeds() {
    std::vector<FuzzSeed> seeds;
    for (const Case& k : kCases)
        for (int target = 1; target <= 3; ++target)
            seeds.push_back({std::string(k.name) + "-t" + std::to_string(target), seed_of(k, target, target - 1)});
    return seeds;
}
