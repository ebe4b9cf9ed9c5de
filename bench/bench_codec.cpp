// Packing and unpacking a table of 10^6 rows x 8 columns in each coding and target,
// against two anchors over the same bytes in the same run: memcpy and a loop that
// byte-reverses every 32-bit word. A summary at the end gives MB/s and the ratios.
#include "cnp.h"
#include "tabledef.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 1000000;
constexpr int kCols = 8;
constexpr std::size_t kWords = static_cast<std::size_t>(kRows) * kCols;
constexpr double kBytes = static_cast<double>(kWords) * 4;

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

void BM_Memcpy(benchmark::State& state) {
    const Words src = MakeTable("ints");
    Words dst(kWords);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), kWords * 4);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["packed_words_per_row"] = kCols;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_Bswap32(benchmark::State& state) {
    const Words src = MakeTable("ints");
    Words dst(kWords);
    for (auto _ : state) {
        const std::uint32_t* s = src.data();
        std::uint32_t* d = dst.data();
        for (std::size_t i = 0; i < kWords; ++i) d[i] = __builtin_bswap32(s[i]);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.counters["packed_words_per_row"] = kCols;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_Pack(benchmark::State& state, std::size_t index) {
    Case& c = Cases()[index];
    auto def = Def(c.descriptor);
    CnP cnp;
    cnp.settarget(c.target);
    Words packed(static_cast<std::size_t>(cnp.packedWordsBound(def.get(), kRows)));
    int n = 0;
    for (auto _ : state) {
        n = cnp.packtab(def.get(), c.table.data(), packed.data(), kRows, kCols);
        benchmark::DoNotOptimize(packed.data());
        benchmark::ClobberMemory();
    }
    state.counters["packed_words_per_row"] = static_cast<double>(n) / kRows;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

void BM_Unpack(benchmark::State& state, std::size_t index) {
    Case& c = Cases()[index];
    auto def = Def(c.descriptor);
    CnP cnp;
    cnp.settarget(c.target);
    Words packed(static_cast<std::size_t>(cnp.packedWordsBound(def.get(), kRows)));
    const int n = cnp.packtab(def.get(), c.table.data(), packed.data(), kRows, kCols);
    Words table(kWords);
    for (auto _ : state) {
        const int used = cnp.unpacktab(def.get(), packed.data(), table.data(), kRows, kCols, n);
        if (used != n) state.SkipWithError("unpack failed");
        benchmark::DoNotOptimize(table.data());
        benchmark::ClobberMemory();
    }
    if (table != c.table) state.SkipWithError("table read back differs");
    state.counters["packed_words_per_row"] = static_cast<double>(n) / kRows;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Collects MB/s of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration || r.error_occurred || r.real_accumulated_time <= 0) continue;
            const double mbs = kBytes * static_cast<double>(r.iterations) / r.real_accumulated_time / 1e6;
            order_.push_back(r.benchmark_name());
            mbs_[r.benchmark_name()] = mbs;
        }
    }

    void PrintSummary() const {
        const auto anchor = [&](const char* name) {
            auto it = mbs_.find(name);
            return it == mbs_.end() ? 0.0 : it->second;
        };
        const double memcpyMBs = anchor("BM_Memcpy");
        const double bswapMBs = anchor("BM_Bswap32");
        std::printf("\n%-32s %10s %10s %10s\n", "benchmark (32 MB table)", "MB/s", "/memcpy", "/bswap32");
        for (const std::string& name : order_) {
            const double v = mbs_.at(name);
            std::printf("%-32s %10.0f %9.0f%% %9.0f%%\n", name.c_str(), v,
                        memcpyMBs > 0 ? 100.0 * v / memcpyMBs : 0.0, bswapMBs > 0 ? 100.0 * v / bswapMBs : 0.0);
        }
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, double> mbs_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Bswap32", BM_Bswap32)->Unit(benchmark::kMillisecond);
    for (std::size_t i = 0; i < Cases().size(); ++i) {
        benchmark::RegisterBenchmark(("BM_Pack/" + std::string(Cases()[i].name)).c_str(), BM_Pack, i)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("BM_Unpack/" + std::string(Cases()[i].name)).c_str(), BM_Unpack, i)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintSummary();
    benchmark::Shutdown();
    return 0;
}
