// Walking a whole event directory through PublicED (tags only) against reading
// the same index files with read(2) and a tight big-endian parse.
//
//   bench_publiced [--benchmark_filter=...]
//
// The directory (1000 runs of 2000 tags, 40 MB of index) is written once into
// a temporary root and read from the page cache. After the benchmarks a summary
// prints the tags/s of each walk and its ratio to the raw parse.
#include "PublicED.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int kRuns = 1000;
constexpr int kTags = 2000;
constexpr int kFarRun = 99999000;

void putWord(std::string& out, std::uint32_t w) {
    const char b[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                       static_cast<char>(w)};
    out.append(b, 4);
}

void writeFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string indexPath(const std::string& real, int run) {
    char b[512];
    std::snprintf(b, sizeof b, "%s/99/exp05/mini/run%05d/run%05d.idx", real.c_str(), run, run);
    return b;
}

std::string indexBytes(int run, int tags) {
    std::string out;
    putWord(out, 0);
    putWord(out, 0xA0000000u | 1999);
    putWord(out, 0x90000000u | 5);
    putWord(out, 0x88000000u | (static_cast<std::uint32_t>(run) & 0x03FFFFFFu));
    putWord(out, 0x84000000u | 1);
    for (int e = 1; e <= tags; ++e) {
        for (std::uint32_t w : {static_cast<std::uint32_t>(e), 920462400u + static_cast<std::uint32_t>(e), 3u,
                                static_cast<std::uint32_t>(e * 100), 0xFFFFFFFFu}) {
            putWord(out, w);
        }
    }
    return out;
}

struct Directory {
    std::string root;        // the full directory: runs 1..kRuns
    std::string farRoot;     // runs 1 and kFarRun
    std::vector<std::string> indexFiles;

    Directory() {
        char pattern[] = "/tmp/kep-bench-ped-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made) std::abort();
        root = std::string(made) + "/full";
        farRoot = std::string(made) + "/far";
        std::string catalogue;
        for (int run = 1; run <= kRuns; ++run) {
            putWord(catalogue, static_cast<std::uint32_t>(run));
            catalogue += std::string("\x63\x05\0\0", 4);
            indexFiles.push_back(indexPath(root + "/REAL", run));
            writeFile(indexFiles.back(), indexBytes(run, kTags));
        }
        writeFile(root + "/REAL/.RunCatalog", catalogue);
        std::string far;
        for (int run : {1, kFarRun}) {
            putWord(far, static_cast<std::uint32_t>(run));
            far += std::string("\x63\x05\0\0", 4);
            writeFile(indexPath(farRoot + "/REAL", run), indexBytes(run, 10));
        }
        writeFile(farRoot + "/REAL/.RunCatalog", far);
    }
    ~Directory() {
        std::error_code ec;
        fs::remove_all(fs::path(root).parent_path(), ec);
    }
};

Directory& directory() {
    static Directory d;
    return d;
}

// Seconds per iteration of each benchmark, for the summary.
std::map<std::string, std::pair<double, double>>& results() {  // name -> {s/iter, tags/iter}
    static std::map<std::string, std::pair<double, double>> r;
    return r;
}

std::uint32_t be(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// read(2) of each index file and a parse that counts the records.
long rawParse(const std::vector<std::string>& files, std::vector<unsigned char>& buffer) {
    long tags = 0;
    for (const auto& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        std::size_t size = 0;
        for (ssize_t n; (n = ::read(fd, buffer.data() + size, buffer.size() - size)) > 0;) size += n;
        ::close(fd);
        std::size_t pos = 0;
        while (pos + 4 <= size) {
            std::uint32_t w = be(&buffer[pos]);
            if (w == 0) {
                pos += 4;
                while (pos + 4 <= size && ((w = be(&buffer[pos])) == 0 || (w & 0x80000000u))) {
                    pos += (w & 0x40000000u) ? 4 + (w & 0x03FFFFFFu) : 4;
                }
            }
            if (pos + 20 > size) break;
            benchmark::DoNotOptimize(be(&buffer[pos + 4]));
            ++tags;
            pos += 20;
        }
    }
    return tags;
}

void record(benchmark::State& state, const char* name, double seconds, long tags) {
    const double iterations = static_cast<double>(state.iterations());
    results()[name] = {seconds / iterations, static_cast<double>(tags) / iterations};
    state.counters["tags/s"] = benchmark::Counter(static_cast<double>(tags), benchmark::Counter::kIsRate);
}

void BM_RawReadAndParse(benchmark::State& state) {
    auto& d = directory();
    std::vector<unsigned char> buffer(64 << 20);
    long tags = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) tags += rawParse(d.indexFiles, buffer);
    record(state, "raw read(2) + parse", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
           tags);
}

long walk(const std::string& root, const char* selection, int firstRun) {
    ::setenv("QV_ROOT_PATH", root.c_str(), 1);
    PublicED ped;
    ped.SetEventType(TagEvent);
    if (selection) {
        ped.select(selection);
    } else {
        ped.setYER(1999, 5, firstRun);
    }
    if (ped.open() != 0) {
        std::fprintf(stderr, "open: %s\n", ped.getErrorMsg());
        std::abort();
    }
    EventHdr hdr;
    long tags = 0;
    while (ped.getevt(hdr) == 0) ++tags;
    return tags;
}

void walkBenchmark(benchmark::State& state, const char* name, const std::string& root, const char* selection) {
    long tags = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) tags += walk(root, selection, 1);
    record(state, name, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), tags);
}

void BM_WalkWithoutSelection(benchmark::State& state) {
    walkBenchmark(state, "PublicED, no selection", directory().root, nullptr);
}
void BM_WalkSelectingAllRuns(benchmark::State& state) {
    walkBenchmark(state, "PublicED, empty selection", directory().root, "");
}
void BM_WalkSelectingTenPercent(benchmark::State& state) {
    walkBenchmark(state, "PublicED, 10% of the runs", directory().root, "Run BETWEEN 451 AND 550");
}
void BM_WalkSelectingEvents(benchmark::State& state) {
    walkBenchmark(state, "PublicED, selection on every tag", directory().root, "Class = 3 AND Event > 0");
}
void BM_WalkFarApartRuns(benchmark::State& state) {
    walkBenchmark(state, "PublicED, runs 1 and 99999000", directory().farRoot, "");
}

BENCHMARK(BM_RawReadAndParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkWithoutSelection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkSelectingAllRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkSelectingTenPercent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkSelectingEvents)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkFarApartRuns)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    directory();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto& r = results();
    const auto raw = r.find("raw read(2) + parse");
    std::printf("\n%-36s %14s %12s %10s\n", "walk", "tags/s", "ms/walk", "x raw");
    for (const auto& [name, value] : r) {
        const double tagsPerSecond = value.second / value.first;
        const double ratio = raw != r.end() ? value.first / raw->second.first : 0.0;
        std::printf("%-36s %14.0f %12.3f %10.2f\n", name.c_str(), tagsPerSecond, value.first * 1e3, ratio);
    }
    return 0;
}
