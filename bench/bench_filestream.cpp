// Events through a file stream on the page cache, against raw write(2)/read(2) in
// the stream's buffer size and fwrite/fread of the same bytes, in the same run.
//
// Two shapes: 10^5 events of 1 KiB and 10^3 events of 1 MiB, each event a header,
// one table of integer words and the end object. Printed per run: events/s, MB/s,
// system calls per event (read and write calls from /proc/self/io, file-system
// queries counted by wrapping fstatvfs), and at the end the ratios to stdio.
#include "filestream.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

// Every free-space query of the stream passes through here (linked with
// --wrap=fstatvfs), so the benchmark can count them.
static long g_statvfsCalls = 0;
extern "C" int __real_fstatvfs(int fd, struct statvfs* buf);
extern "C" int __wrap_fstatvfs(int fd, struct statvfs* buf) {
    ++g_statvfsCalls;
    return __real_fstatvfs(fd, buf);
}

namespace {

struct Shape {
    const char* name;
    int events;
    int eventBytes;
};
const Shape kShapes[] = {{"1KiB", 100000, 1024}, {"1MiB", 1000, 1 << 20}};

// Header 36 + table object (20 + 4 * (rows + 1)) + end 16 = eventBytes.
int rowsFor(const Shape& s) { return (s.eventBytes - 36 - 16 - 20) / 4 - 1; }

std::string benchDir() {
    // tmpfs keeps everything in the page cache without write-back.
    const char* d = std::getenv("KEP_BENCH_DIR");
    if (d && *d) return d;
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

std::string filePath(const char* what, const Shape& s) {
    return benchDir() + "/kep-bench-" + std::to_string(getpid()) + "-" + what + "-" + s.name;
}

std::vector<unsigned int> tableData(const Shape& s) {
    std::vector<unsigned int> v(static_cast<std::size_t>(rowsFor(s)));
    std::mt19937 rng(42);
    for (auto& w : v) w = rng();
    return v;
}

struct IoCount {
    long reads = 0, writes = 0, statvfs = 0;
};

IoCount ioNow() {
    IoCount c;
    std::ifstream in("/proc/self/io");
    std::string key;
    long value;
    while (in >> key >> value) {
        if (key == "syscr:") c.reads = value;
        if (key == "syscw:") c.writes = value;
    }
    c.statvfs = g_statvfsCalls;
    return c;
}

// Sets the counters common to every run.
void report(benchmark::State& state, const Shape& s, const IoCount& before, const IoCount& after) {
    const double events = static_cast<double>(s.events) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(events) * s.eventBytes);
    state.counters["events/s"] = benchmark::Counter(events, benchmark::Counter::kIsRate);
    state.counters["rw_calls/ev"] = static_cast<double>(after.reads + after.writes - before.reads - before.writes) / events;
    state.counters["statvfs/ev"] = static_cast<double>(after.statvfs - before.statvfs) / events;
}

void writeStream(const Shape& s, const std::string& path, const std::vector<unsigned int>& data) {
    filestream out;
    out.setname(path.c_str(), WriteMode);
    if (out.open() != 0) std::abort();
    EventHdr h{1, 0, 1, 0, 0, FullEvent};
    for (int e = 0; e < s.events; ++e) {
        h.event = e;
        if (out.putevt(h) != 0 || out.puttab("D", 1, rowsFor(s), "I", data.data()) != 0 || out.flushevt() != 0)
            std::abort();
    }
    out.close();
}

void BM_StreamWrite(benchmark::State& state, Shape s) {
    const auto data = tableData(s);
    const std::string path = filePath("stream", s);
    IoCount before = ioNow();
    for (auto _ : state) writeStream(s, path, data);
    report(state, s, before, ioNow());
    std::remove(path.c_str());
}

void BM_StreamRead(benchmark::State& state, Shape s) {
    const auto data = tableData(s);
    const std::string path = filePath("stream", s);
    writeStream(s, path, data);
    std::vector<unsigned int> back(data.size());
    IoCount before = ioNow();
    for (auto _ : state) {
        filestream in;
        in.setname(path.c_str(), ReadMode);
        if (in.open() != 0) std::abort();
        EventHdr h{};
        char name[datastream::kNameBufferSize], format[datastream::kFormatBufferSize];
        int events = 0;
        while (in.getevt(h) > 0) {
            int nc, nr;
            if (in.gettabinfo(name, nc, nr) < 0 || in.gettab(name, nc, nr, format, back.data()) < 0) std::abort();
            ++events;
        }
        if (events != s.events) std::abort();
        benchmark::DoNotOptimize(back.data());
    }
    report(state, s, before, ioNow());
    std::remove(path.c_str());
}

// The same bytes as the stream's file, built once.
std::string streamImage(const Shape& s) {
    const std::string path = filePath("image", s);
    writeStream(s, path, tableData(s));
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return bytes;
}

void BM_RawWrite(benchmark::State& state, Shape s) {
    const std::string image = streamImage(s);
    const std::string path = filePath("raw", s);
    const std::size_t chunk = filestream::kDefaultBufferSize;
    IoCount before = ioNow();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        for (std::size_t at = 0; at < image.size(); at += chunk) {
            const std::size_t n = std::min(chunk, image.size() - at);
            if (::write(fd, image.data() + at, n) != static_cast<ssize_t>(n)) std::abort();
        }
        ::close(fd);
    }
    report(state, s, before, ioNow());
    std::remove(path.c_str());
}

void BM_RawRead(benchmark::State& state, Shape s) {
    const std::string image = streamImage(s);
    const std::string path = filePath("raw", s);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    std::vector<char> buf(filestream::kDefaultBufferSize);
    IoCount before = ioNow();
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t total = 0;
        for (ssize_t r; (r = ::read(fd, buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(r);
        ::close(fd);
        if (total != image.size()) std::abort();
        benchmark::DoNotOptimize(buf.data());
    }
    report(state, s, before, ioNow());
    std::remove(path.c_str());
}

// Event by event, as a stdio program would write and read the same file.
void BM_Fwrite(benchmark::State& state, Shape s) {
    const std::string image = streamImage(s);
    const std::string path = filePath("stdio", s);
    IoCount before = ioNow();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        for (std::size_t at = 0; at < image.size(); at += static_cast<std::size_t>(s.eventBytes)) {
            const std::size_t n = std::min(static_cast<std::size_t>(s.eventBytes), image.size() - at);
            if (std::fwrite(image.data() + at, 1, n, f) != n) std::abort();
        }
        std::fclose(f);
    }
    report(state, s, before, ioNow());
    std::remove(path.c_str());
}

void BM_Fread(benchmark::State& state, Shape s) {
    const std::string image = streamImage(s);
    const std::string path = filePath("stdio", s);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(image.data(), static_cast<std::streamsize>(image.size()));
    }
    std::vector<char> event(static_cast<std::size_t>(s.eventBytes) + 64);
    IoCount before = ioNow();
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::size_t total = 0;
        for (std::size_t r; (r = std::fread(event.data(), 1, static_cast<std::size_t>(s.eventBytes), f)) > 0;)
            total += r;
        std::fclose(f);
        if (total != image.size()) std::abort();
        benchmark::DoNotOptimize(event.data());
    }
    report(state, s, before, ioNow());
    std::remove(path.c_str());
}

// Collects bytes/s per run so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> bytesPerSecond;
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            if (it != r.counters.end()) bytesPerSecond[r.benchmark_name()] = it->second;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const Shape& s : kShapes) {
        const std::string n = s.name;
        const int iterations = 3;
        benchmark::RegisterBenchmark(("StreamWrite/" + n).c_str(), BM_StreamWrite, s)->Iterations(iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RawWrite/" + n).c_str(), BM_RawWrite, s)->Iterations(iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Fwrite/" + n).c_str(), BM_Fwrite, s)->Iterations(iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("StreamRead/" + n).c_str(), BM_StreamRead, s)->Iterations(iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("RawRead/" + n).c_str(), BM_RawRead, s)->Iterations(iterations)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Fread/" + n).c_str(), BM_Fread, s)->Iterations(iterations)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto ratio = [&](const std::string& a, const std::string& b) {
        auto x = reporter.bytesPerSecond.find(a), y = reporter.bytesPerSecond.find(b);
        if (x == reporter.bytesPerSecond.end() || y == reporter.bytesPerSecond.end() || y->second == 0) return;
        std::printf("%-22s / %-16s = %.2f\n", a.c_str(), b.c_str(), x->second / y->second);
    };
    std::printf("\nThroughput ratios (bytes/s):\n");
    for (const Shape& s : kShapes) {
        const std::string n = std::string("/") + s.name + "/iterations:3";
        ratio("StreamWrite" + n, "Fwrite" + n);
        ratio("StreamWrite" + n, "RawWrite" + n);
        ratio("StreamRead" + n, "Fread" + n);
        ratio("StreamRead" + n, "RawRead" + n);
    }
    return 0;
}
