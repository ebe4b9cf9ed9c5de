// Speed of the DST read-back on a file in the page cache, against read(2) of
// the same file in 32 KiB blocks in the same run:
//   l4aGetDaq over every event (records handed out in place)  vs  read(2)
// The files hold 10^5 events (KEP_BENCH_EVENTS to change) with a small table
// and a "DEVT" table of a 10 KiB raw record each, one file per target: the
// big-endian one makes the reader swap every word on a little-endian host, the
// little-endian one does not. They are written through the handle interface
// and kept in KEP_BENCH_DIR (or /tmp) between runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gpack.h"
#include "l4aAuxdsk.h"

namespace {

constexpr int kRecordBytes = 10 * 1024;

struct Sample {
    std::string path;
    std::uint64_t bytes = 0;
    int events = 0;
};

std::uint64_t fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// read(2) of the whole file in 32 KiB blocks: the bytes read.
std::uint64_t readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    static std::vector<char> block(32 * 1024);
    std::uint64_t total = 0;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) total += static_cast<std::uint64_t>(got);
    ::close(fd);
    return total;
}

bool writeSample(const std::string& path, int target, int events) {
    const int h = gp_setstream(GP_FILESTREAM);
    if (h < 0 || gp_setbuf(h, 1 << 20) < 0 || gp_setname(h, path.c_str(), WriteMode) < 0 ||
        gp_settarget(h, target) < 0 || gp_open(h) < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), gp_errmsg(h));
        gp_delstream(h);
        return false;
    }
    std::vector<std::uint32_t> devt(1 + kRecordBytes / 4);
    for (std::size_t i = 0; i < devt.size(); ++i) devt[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::uint32_t small[4] = {1, 2, 3, 4};
    bool ok = true;
    for (int e = 1; e <= events && ok; ++e) {
        EventHdr hdr{};
        hdr.run = 1234;
        hdr.event = e;
        hdr.exp = 7;
        hdr.time = 1000000000 + e;
        hdr.type = FullEvent;
        devt[1] = static_cast<std::uint32_t>(e);
        ok = gp_putevt(h, &hdr) == 0 && gp_puttab(h, "TRIG", 4, 1, "4I", small) == 0 &&
             gp_puttab(h, "DEVT", 1, static_cast<int>(devt.size()), "I", devt.data()) == 0 && gp_flush(h) == 0;
    }
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), gp_errmsg(h));
    ok = gp_close(h) >= 0 && ok;
    gp_delstream(h);
    return ok;
}

int eventCount() {
    const char* text = std::getenv("KEP_BENCH_EVENTS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100000;
}

const Sample& sample(int target) {
    static std::map<int, Sample> samples;
    auto found = samples.find(target);
    if (found != samples.end()) return found->second;
    Sample s;
    const char* dir = std::getenv("KEP_BENCH_DIR");
    const int events = eventCount();
    s.path = std::string(dir != nullptr ? dir : "/tmp") + "/kep-bench-dstread-t" + std::to_string(target) + "-" +
             std::to_string(events) + "ev.dst";
    // Each event: header 36, two tables with their headers, end 16; definitions once.
    const std::uint64_t least = static_cast<std::uint64_t>(events) * (kRecordBytes + 4);
    if (fileSize(s.path) < least && !writeSample(s.path, target, events)) std::exit(1);
    s.bytes = readWhole(s.path);  // also brings it into the page cache
    s.events = events;
    return samples.emplace(target, s).first->second;
}

void BM_Read32KiB(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(readWhole(s.path));
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes) * state.iterations());
}

void BM_L4aGetDaq(benchmark::State& state) {
    const Sample& s = sample(static_cast<int>(state.range(0)));
    std::uint64_t checksum = 0;
    for (auto _ : state) {
        const int h = l4aDstOpen(s.path.c_str(), 0);
        if (h < 0) {
            state.SkipWithError("l4aDstOpen failed");
            break;
        }
        int events = 0;
        unsigned char* record = nullptr;
        for (int len; (len = l4aGetDaq(h, &record, 0)) >= 0; ++events) {
            std::uint32_t word;
            std::memcpy(&word, record + len - 4, 4);  // touch the record's far end
            checksum += word;
        }
        l4aDstClose(h, 0);
        if (events != s.events) {
            state.SkipWithError("wrong number of records");
            break;
        }
    }
    benchmark::DoNotOptimize(checksum);
    state.SetBytesProcessed(static_cast<std::int64_t>(s.bytes) * state.iterations());
    state.counters["records/s"] = benchmark::Counter(static_cast<double>(s.events) * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// Targets: 1 big-endian IEEE, 2 little-endian IEEE.
BENCHMARK(BM_Read32KiB)->Arg(BigEndianIEEE)->Arg(LittleEndianIEEE)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_L4aGetDaq)->Arg(BigEndianIEEE)->Arg(LittleEndianIEEE)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints as usual and keeps each run's throughput for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        // With repetitions the mean of them is kept.
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end()) continue;
            const bool mean = r.run_type == Run::RT_Aggregate && r.aggregate_name == "mean";
            if (mean || (r.run_type == Run::RT_Iteration && !means.count(r.run_name.str()))) {
                rates[r.run_name.str()] = it->second;
                if (mean) means.insert(r.run_name.str());
            }
        }
    }
    std::map<std::string, double> rates;
    std::set<std::string> means;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-28s %12s %12s %8s\n", "target", "l4aGetDaq", "read(2)", "ratio");
    for (const char* target : {"1", "2"}) {
        const auto dst = reporter.rates.find(std::string("BM_L4aGetDaq/") + target + "/real_time");
        const auto raw = reporter.rates.find(std::string("BM_Read32KiB/") + target + "/real_time");
        if (dst == reporter.rates.end() || raw == reporter.rates.end() || raw->second <= 0) continue;
        std::printf("%-28s %7.0f MB/s %7.0f MB/s %7.0f%%\n",
                    target[0] == '1' ? "1 big-endian IEEE" : "2 little-endian IEEE", dst->second / 1e6,
                    raw->second / 1e6, 100.0 * dst->second / raw->second);
    }
    return 0;
}
