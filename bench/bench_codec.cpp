// Packing and unpacking a table of 10^6 rows x 8 columns in each coding and
// target, against a byte-reversing loop over the same table in the same run.
//
// The anchor does the work of the simplest stored form: it turns the table into
// its raw big-endian column image (code word 0, then the column's values, one
// column after another) and back, reversing every word. Each repetition runs
// the codec and the anchor alternately; afterwards both results are checked:
// tables read back must equal the source table word for word, and the
// anchor's image must equal the codec's own raw big-endian image.
#include "cnp.h"
#include "tabledef.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_paired.h"

namespace {

constexpr int kRows = 1000000;
constexpr int kCols = 8;
constexpr std::size_t kWords = static_cast<std::size_t>(kRows) * kCols;
constexpr int kRepetitions = 9;
// Raw columns are held to half the byte-reversing loop; the packing codings
// do more work than the loop by nature and are measured against it.
const char* aimOf(const std::string& coding) { return coding.rfind("raw/", 0) == 0 ? ">= 0.5x" : "measured"; }

using Words = std::vector<std::uint32_t>;

struct Case {
    const char* name;
    const char* descriptor;
    int target;
    Words table;
};

Words MakeTable(const std::string& kind) {
    Words t(kWords);
    std::mt19937 rng(42);
    for (std::size_t r = 0; r < static_cast<std::size_t>(kRows); ++r) {
        for (std::size_t c = 0; c < kCols; ++c) {
            std::uint32_t& w = t[r * kCols + c];
            if (kind == "bits") w = rng() % 1000;                        // 10-bit fields
            else if (kind == "runs") w = static_cast<std::uint32_t>((r / 100) * 7919 % 1000000 + c);
            else if (kind == "float") {
                const float f = static_cast<float>(rng() % 100000) * 0.001f - 50.0f;
                std::memcpy(&w, &f, 4);
            } else w = rng();
        }
        if (kind == "text") {
            // One 32-character text per row, with a varying number of trailing blanks.
            char text[32];
            const std::size_t kept = 4 + rng() % 24;
            for (std::size_t i = 0; i < 32; ++i) text[i] = i < kept ? static_cast<char>('A' + (r + i) % 26) : ' ';
            std::memcpy(&t[r * kCols], text, 32);
        }
    }
    return t;
}

std::vector<Case>& Cases() {
    static std::vector<Case> cases = [] {
        std::vector<Case> v;
        const Words ints = MakeTable("ints");
        v.push_back({"raw/big-endian", "8I", 1, ints});
        v.push_back({"raw/little-endian", "8I", 2, ints});
        v.push_back({"raw/gfloat-target", "8I", 3, ints});
        v.push_back({"bitstring", "8I1", 2, MakeTable("bits")});
        v.push_back({"repetition", "8I1", 2, MakeTable("runs")});
        v.push_back({"gfloat", "8F", 3, MakeTable("float")});
        v.push_back({"compact-text", "8H1", 2, MakeTable("text")});
        return v;
    }();
    return cases;
}

std::unique_ptr<TableDef> Def(const char* descriptor) {
    std::unique_ptr<TableDef> def;
    TableDef::FromStrings("BENCH", descriptor, def);
    def->Parse(nullptr, 0);
    return def;
}

// ---- the anchor: raw big-endian column image <-> table, by hand ----
constexpr std::size_t kImageWords = kWords + kCols;  // a code word per column

// Both walk the table in blocks of rows that stay in the cache while each
// column of the block is written, so that every word crosses memory once.
constexpr std::size_t kBlockRows = 1024;

void TableToImage(const Words& table, Words& image) {
    for (std::size_t c = 0; c < kCols; ++c) image[c * (kRows + 1)] = 0;
    for (std::size_t r0 = 0; r0 < static_cast<std::size_t>(kRows); r0 += kBlockRows) {
        const std::size_t r1 = std::min(r0 + kBlockRows, static_cast<std::size_t>(kRows));
        for (std::size_t c = 0; c < kCols; ++c) {
            std::uint32_t* col = image.data() + c * (kRows + 1) + 1;
            const std::uint32_t* src = table.data() + c;
            for (std::size_t r = r0; r < r1; ++r) col[r] = __builtin_bswap32(src[r * kCols]);
        }
    }
}

void ImageToTable(const Words& image, Words& table) {
    for (std::size_t r0 = 0; r0 < static_cast<std::size_t>(kRows); r0 += kBlockRows) {
        const std::size_t r1 = std::min(r0 + kBlockRows, static_cast<std::size_t>(kRows));
        for (std::size_t c = 0; c < kCols; ++c) {
            const std::uint32_t* col = image.data() + c * (kRows + 1) + 1;
            std::uint32_t* dst = table.data() + c;
            for (std::size_t r = r0; r < r1; ++r) dst[r * kCols] = __builtin_bswap32(col[r]);
        }
    }
}

// The codec's own raw big-endian image, which the anchor must reproduce.
Words LibraryImage(const Words& table) {
    auto def = Def("8I");
    CnP cnp;
    cnp.settarget(1);
    Words image(static_cast<std::size_t>(cnp.packedWordsBound(def.get(), kRows)));
    const int n = cnp.packtab(def.get(), table.data(), image.data(), kRows, kCols);
    if (n != static_cast<int>(kImageWords)) {
        std::fprintf(stderr, "raw image of %d words, expected %zu\n", n, kImageWords);
        std::abort();
    }
    image.resize(kImageWords);
    return image;
}

void Report(benchmark::State& state, const std::string& what, const Case& c, const std::vector<double>& ratios) {
    kep::bench::report(std::string("codec ") + what + " " + c.name, "bswap loop, raw column image", ratios, aimOf(c.name));
    state.counters["ratio"] = kep::bench::median_of(ratios);
    state.SetBytesProcessed(static_cast<std::int64_t>(kWords * 4) * static_cast<std::int64_t>(ratios.size()));
}

void BM_Pack(benchmark::State& state, std::size_t index) {
    const Case& c = Cases()[index];
    auto def = Def(c.descriptor);
    CnP cnp;
    cnp.settarget(c.target);
    Words packed(static_cast<std::size_t>(cnp.packedWordsBound(def.get(), kRows)));
    Words image(kImageWords), readBack(kWords);
    const Words want = LibraryImage(c.table);
    int n = 0;
    for (auto _ : state) {
        const auto ratios = kep::bench::alternate_in_place(
            kRepetitions, [&] { n = cnp.packtab(def.get(), c.table.data(), packed.data(), kRows, kCols); },
            [&] { TableToImage(c.table, image); },
            [&] {
                // What the codec packed must read back as the table.
                CnP back;
                back.settarget(c.target);
                return n > 0 && back.unpacktab(def.get(), packed.data(), readBack.data(), kRows, kCols, n) == n &&
                       readBack == c.table && image == want;
            });
        Report(state, "pack", c, ratios);
    }
    state.counters["packed_words_per_row"] = static_cast<double>(n) / kRows;
}

void BM_Unpack(benchmark::State& state, std::size_t index) {
    const Case& c = Cases()[index];
    auto def = Def(c.descriptor);
    CnP cnp;
    cnp.settarget(c.target);
    Words packed(static_cast<std::size_t>(cnp.packedWordsBound(def.get(), kRows)));
    const int n = cnp.packtab(def.get(), c.table.data(), packed.data(), kRows, kCols);
    const Words image = LibraryImage(c.table);
    Words fromCodec(kWords), fromAnchor(kWords);
    int used = 0;
    for (auto _ : state) {
        const auto ratios = kep::bench::alternate_in_place(
            kRepetitions,
            [&] { used = cnp.unpacktab(def.get(), packed.data(), fromCodec.data(), kRows, kCols, n); },
            [&] { ImageToTable(image, fromAnchor); },
            [&] { return used == n && fromCodec == c.table && fromAnchor == c.table; });
        Report(state, "unpack", c, ratios);
    }
    state.counters["packed_words_per_row"] = static_cast<double>(n) / kRows;
}

}  // namespace

int main(int argc, char** argv) {
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        benchmark::RegisterBenchmark(("BM_Pack/" + std::string(Cases()[i].name)).c_str(), BM_Pack, i)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Unpack/" + std::string(Cases()[i].name)).c_str(), BM_Unpack, i)
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
