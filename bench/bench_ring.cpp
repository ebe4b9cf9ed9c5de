// Records through the shared-memory ring between two processes pinned to
// different cores, against the same bytes through a pipe(2) in the same run;
// and a memory-block stream round trip of 1 KiB events against memcpy of the
// same bytes. Each line reports both rates and their ratio.
#include "ramstream.h"
#include "ringbase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void pinTo(int cpu) {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    if (n < 2) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu % n, &set);
    sched_setaffinity(0, sizeof set, &set);
}

bool readAll(int fd, void* buf, size_t n) {
    char* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

bool writeAll(int fd, const void* buf, size_t n) {
    const char* p = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t put = ::write(fd, p, n);
        if (put <= 0) return false;
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

// What the consumer is asked to take next.
struct Command {
    int mode;  // 0 quit, 1 ring records, 2 pipe bytes in record-sized reads
    int count;
    int size;
};

// A consumer process on another core, a ring, a data pipe and the two control pipes.
class Link {
public:
    Link() {
        char path[] = "/tmp/kep-bench-ring-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) ::close(fd);
        keyFile_ = path;
        ring_.setname(keyFile_.c_str(), 0);
        ring_.setsize(1 << 20);
        ok_ = ring_.create() == 0 && ring_.open() == 0 && pipe(data_) == 0 && pipe(ctl_) == 0 && pipe(ack_) == 0;
        if (!ok_) return;
        pinTo(0);
        pid_ = fork();
        if (pid_ == 0) _exit(consume());
    }
    ~Link() {
        if (pid_ > 0) {
            Command quit{0, 0, 0};
            writeAll(ctl_[1], &quit, sizeof quit);
            waitpid(pid_, nullptr, 0);
        }
        ring_.destroy();
        ring_.close();
        for (int fd : {data_[0], data_[1], ctl_[0], ctl_[1], ack_[0], ack_[1]})
            if (fd >= 0) ::close(fd);
        unlink(keyFile_.c_str());
        cpu_set_t all;
        CPU_ZERO(&all);
        for (long c = 0; c < sysconf(_SC_NPROCESSORS_ONLN); ++c) CPU_SET(static_cast<int>(c), &all);
        sched_setaffinity(0, sizeof all, &all);
    }
    bool ok() const { return ok_ && pid_ > 0; }

    // Seconds to pass `count` records of `size` bytes through the ring.
    double viaRing(const std::vector<char>& record, int count) {
        auto t0 = Clock::now();
        Command c{1, count, static_cast<int>(record.size())};
        writeAll(ctl_[1], &c, sizeof c);
        for (int i = 0; i < count; ++i)
            if (ring_.write(record.data(), static_cast<int>(record.size())) != 0) return -1;
        char ack;
        if (!readAll(ack_[0], &ack, 1) || ack != 'k') return -1;
        return seconds(t0, Clock::now());
    }
    // The same through the pipe.
    double viaPipe(const std::vector<char>& record, int count) {
        auto t0 = Clock::now();
        Command c{2, count, static_cast<int>(record.size())};
        writeAll(ctl_[1], &c, sizeof c);
        for (int i = 0; i < count; ++i)
            if (!writeAll(data_[1], record.data(), record.size())) return -1;
        char ack;
        if (!readAll(ack_[0], &ack, 1) || ack != 'k') return -1;
        return seconds(t0, Clock::now());
    }

private:
    int consume() {
        pinTo(1);
        std::vector<char> buf(1 << 20);
        for (;;) {
            Command c{};
            if (!readAll(ctl_[0], &c, sizeof c) || c.mode == 0) return 0;
            bool good = true;
            for (int i = 0; i < c.count && good; ++i) {
                if (c.mode == 1) {
                    int len = static_cast<int>(buf.size());
                    good = ring_.read(buf.data(), len) == 0 && len == c.size;
                } else {
                    good = readAll(data_[0], buf.data(), static_cast<size_t>(c.size));
                }
            }
            char ack = good ? 'k' : 'x';
            writeAll(ack_[1], &ack, 1);
        }
    }

    std::string keyFile_;
    ringbase ring_;
    int data_[2] = {-1, -1}, ctl_[2] = {-1, -1}, ack_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ok_ = false;
};

void BM_RingVersusPipe(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int batch = std::max(200, std::min(20000, (32 << 20) / size));
    std::vector<char> record(static_cast<size_t>(size), 'r');
    Link link;
    if (!link.ok()) {
        state.SkipWithError("no ring or no consumer");
        return;
    }
    double ringTime = 0, pipeTime = 0;
    for (auto _ : state) {
        double r = link.viaRing(record, batch);
        double p = link.viaPipe(record, batch);
        if (r < 0 || p < 0) {
            state.SkipWithError("transfer failed");
            return;
        }
        ringTime += r;
        pipeTime += p;
        state.SetIterationTime(r);
    }
    const double records = static_cast<double>(state.iterations()) * batch;
    state.counters["ring_rec/s"] = records / ringTime;
    state.counters["pipe_rec/s"] = records / pipeTime;
    state.counters["ring_MB/s"] = records * size / ringTime / 1e6;
    state.counters["pipe_MB/s"] = records * size / pipeTime / 1e6;
    state.counters["ring/pipe"] = pipeTime / ringTime;
}
BENCHMARK(BM_RingVersusPipe)->Arg(64)->Arg(1024)->Arg(65536)->UseManualTime()->Unit(benchmark::kMillisecond);

// One 1 KiB event written, published, handed over and read back; the anchor
// copies the same bytes once with memcpy.
void BM_RamstreamRoundTrip(benchmark::State& state) {
    constexpr int kWords = 232;  // one column of 232 rows: an event of 1024 bytes
    std::vector<std::uint32_t> values(kWords);
    for (int i = 0; i < kWords; ++i) values[static_cast<size_t>(i)] = static_cast<std::uint32_t>(i * 2654435761u);
    std::vector<std::uint32_t> back(kWords);
    ramstream writer, reader;
    writer.open();
    reader.open();
    char name[datastream::kNameBufferSize];
    char format[datastream::kFormatBufferSize];
    EventHdr hdr{1, 0, 2, 3, 4, FullEvent};
    int eventBytes = 0;
    std::vector<char> copy(4096);
    constexpr int kBatch = 1000;
    double streamTime = 0, copyTime = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            hdr.event = i;
            writer.putevt(hdr);
            writer.puttab("D", 1, kWords, "I", values.data());
            writer.flushevt();
            void* addr = nullptr;
            eventBytes = writer.geteventaddr(&addr);
            reader.seteventaddr(addr, eventBytes);
            EventHdr got;
            reader.getevt(got);
            int ncols = 0, nrows = 0;
            reader.gettabinfo(name, ncols, nrows);
            reader.gettab("D", 1, kWords, format, back.data());
            reader.gettabinfo(name, ncols, nrows);
            benchmark::DoNotOptimize(back.data());
        }
        auto t1 = Clock::now();
        void* addr = nullptr;
        writer.geteventaddr(&addr);
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(copy.data(), addr, static_cast<size_t>(eventBytes));
            benchmark::DoNotOptimize(copy.data());
            benchmark::ClobberMemory();
        }
        auto t2 = Clock::now();
        streamTime += seconds(t0, t1);
        copyTime += seconds(t1, t2);
        state.SetIterationTime(seconds(t0, t1));
    }
    if (back != values) state.SkipWithError("round trip changed the data");
    const double events = static_cast<double>(state.iterations()) * kBatch;
    state.counters["event_bytes"] = eventBytes;
    state.counters["events/s"] = events / streamTime;
    state.counters["MB/s"] = events * eventBytes / streamTime / 1e6;
    state.counters["memcpy_MB/s"] = events * eventBytes / copyTime / 1e6;
    state.counters["stream/memcpy"] = copyTime / streamTime;
}
BENCHMARK(BM_RamstreamRoundTrip)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
