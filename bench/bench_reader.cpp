// Speed of the raw event reader on a file in the page cache, against plain
// system calls over the same file in the same run:
//   get_nextev over the whole file   vs  read(2) in 1 MiB blocks
//   goto_event to the last event     vs  read(2) of each length word + lseek(2)
// The file (1 GiB by default, KEP_BENCH_MIB to change; kept in KEP_BENCH_DIR or
// /tmp between runs) holds events with an event-data block and one RICH
// component of 28 FED blocks at 5% occupancy, written by tools/make_sample.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_sample.h"
#include "byte_order.h"
#include "kepp.h"

namespace {

using kep::bench::read_whole;

struct Sample : kep::bench::SampleFile {
    int events = 0;
};

const Sample& sample() {
    static Sample s = [] {
        Sample made;
        static_cast<kep::bench::SampleFile&>(made) = kep::bench::sample_file(
            KEP_MAKE_SAMPLE, "kep-bench-reader-rich28-occ5-", "--component rich --feds 28 --occupancy 5");
        is_little_endian();
        if (open_data_file(made.path.c_str()) == 0) {
            made.events = goto_event(0);
            close_data_file();
        }
        return made;
    }();
    return s;
}

void report(benchmark::State& state, std::uint64_t bytes, std::int64_t events) {
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
    state.counters["events/s"] =
        benchmark::Counter(static_cast<double>(events) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_Read1MiB(benchmark::State& state) {
    const Sample& s = sample();
    for (auto _ : state) benchmark::DoNotOptimize(read_whole(s.path));
    report(state, s.bytes, s.events);
}

void BM_GetNextevScan(benchmark::State& state) {
    const Sample& s = sample();
    std::vector<fedrec> recs(28);
    int events = 0;
    for (auto _ : state) {
        if (open_data_file(s.path.c_str()) != 0) {
            state.SkipWithError("cannot open the sample");
            return;
        }
        events = 0;
        while (get_nextev(recs.data(), 28, KEP_COMP_RICH, 0) > 0) ++events;
        close_data_file();
    }
    if (events != s.events) state.SkipWithError("scan stopped early");
    report(state, s.bytes, events);
}

void BM_LseekWalk(benchmark::State& state) {
    const Sample& s = sample();
    int records = 0;
    for (auto _ : state) {
        int fd = open(s.path.c_str(), O_RDONLY);
        records = 0;
        for (std::uint32_t word; read(fd, &word, 4) == 4; ++records)
            lseek(fd, static_cast<off_t>(kep::bswap32(word)) - 4, SEEK_CUR);
        close(fd);
    }
    if (records != s.events) state.SkipWithError("walk stopped early");
    report(state, s.bytes, records);
}

void BM_GotoLastEvent(benchmark::State& state) {
    const Sample& s = sample();
    if (open_data_file(s.path.c_str()) != 0) {
        state.SkipWithError("cannot open the sample");
        return;
    }
    int reached = 0;
    for (auto _ : state) reached = goto_event(s.events);
    close_data_file();
    if (reached != s.events) state.SkipWithError("goto fell short");
    report(state, s.bytes, s.events);
}

// Keeps the time per iteration of every run so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs)
            if (!r.error_occurred && r.iterations > 0) seconds[r.run_name.function_name] = r.GetAdjustedRealTime() / 1e3;
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> seconds;  // per iteration (the runs below use milliseconds)
};

}  // namespace

BENCHMARK(BM_Read1MiB)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_GetNextevScan)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_LseekWalk)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();
BENCHMARK(BM_GotoLastEvent)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Sample& s = sample();
    auto rate = [&](const char* name) {
        auto it = reporter.seconds.find(name);
        return it == reporter.seconds.end() ? 0.0 : 1.0 / it->second;
    };
    const double mb = static_cast<double>(s.bytes) / 1e6;
    std::printf("\nfile: %s, %.0f MB, %d events\n", s.path.c_str(), mb, s.events);
    std::printf("%-26s %10s %12s\n", "", "MB/s", "events/s");
    for (const char* name : {"BM_Read1MiB", "BM_GetNextevScan", "BM_LseekWalk", "BM_GotoLastEvent"})
        std::printf("%-26s %10.0f %12.0f\n", name, mb * rate(name), s.events * rate(name));
    if (rate("BM_Read1MiB") > 0)
        std::printf("get_nextev scan / read(2):        %.2f\n", rate("BM_GetNextevScan") / rate("BM_Read1MiB"));
    if (rate("BM_LseekWalk") > 0)
        std::printf("goto_event last / lseek walk:     %.2f\n", rate("BM_GotoLastEvent") / rate("BM_LseekWalk"));
    benchmark::Shutdown();
    return 0;
}
