// Records through the shared-memory ring between two processes pinned to
// different cores, against the same bytes through a pipe(2) in the same run;
// and a memory-block stream round trip of 1 KiB events against memcpy of the
// same bytes.
//
// Every record carries its number and a pattern; the consumer checks each one,
// on both paths. The system calls of the ring are counted in both processes by
// wrapping the C library calls it makes per record (linked with --wrap, see
// ring.cmake). The floor that the ring's protocol sets at small records is
// printed too: what each of its calls costs alone in this process, and what
// one record's calls cost together.
#include "bench_report.h"
#include "ramstream.h"
#include "ringbase.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sched.h>
#include <ctime>
#include <string>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// The calls the ring makes per record: counted in whichever process makes them.
struct RingCalls {
    long sigprocmask = 0, semop = 0, semctl = 0, other = 0;
    long total() const { return sigprocmask + semop + semctl + other; }
    RingCalls operator-(const RingCalls& o) const {
        return {sigprocmask - o.sigprocmask, semop - o.semop, semctl - o.semctl, other - o.other};
    }
    RingCalls operator+(const RingCalls& o) const {
        return {sigprocmask + o.sigprocmask, semop + o.semop, semctl + o.semctl, other + o.other};
    }
};
static RingCalls g_calls;

extern "C" int __real_sigprocmask(int how, const sigset_t* set, sigset_t* old);
extern "C" int __wrap_sigprocmask(int how, const sigset_t* set, sigset_t* old) {
    ++g_calls.sigprocmask;
    return __real_sigprocmask(how, set, old);
}
extern "C" int __real_semop(int id, struct sembuf* ops, size_t n);
extern "C" int __wrap_semop(int id, struct sembuf* ops, size_t n) {
    ++g_calls.semop;
    return __real_semop(id, ops, n);
}
// semctl and sigaction: the fourth and third arguments are passed through as they come.
extern "C" int __real_semctl(int id, int num, int cmd, ...);
extern "C" int __wrap_semctl(int id, int num, int cmd, void* arg) {
    ++g_calls.semctl;
    return __real_semctl(id, num, cmd, arg);
}
extern "C" int __real_sigpending(sigset_t* set);
extern "C" int __wrap_sigpending(sigset_t* set) {
    ++g_calls.other;
    return __real_sigpending(set);
}
extern "C" int __real_sigaction(int sig, const struct sigaction* act, struct sigaction* old);
extern "C" int __wrap_sigaction(int sig, const struct sigaction* act, struct sigaction* old) {
    ++g_calls.other;
    return __real_sigaction(sig, act, old);
}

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

// User and system time of this process so far.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

// The same from the process CPU clock, which reads finer than rusage.
double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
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

// Record i: its number in the first 8 bytes, then a pattern of the size.
void stamp(std::vector<char>& record, long i) { std::memcpy(record.data(), &i, sizeof i); }
std::vector<char> patterned(int size) {
    std::vector<char> record(static_cast<size_t>(size));
    for (size_t k = 0; k < record.size(); ++k) record[k] = static_cast<char>(k * 131 + 7);
    return record;
}
bool isRecord(const char* got, const std::vector<char>& pattern, long i) {
    long number = 0;
    std::memcpy(&number, got, sizeof number);
    return number == i && std::memcmp(got + 8, pattern.data() + 8, pattern.size() - 8) == 0;
}

// What the consumer is asked to take next.
struct Command {
    int mode;  // 0 quit, 1 ring records, 2 pipe bytes in record-sized reads, 3 bare semaphore wake-ups
    int count;
    int size;
};
// What it answers: whether every record was the one expected, the ring calls
// it made and the CPU seconds it spent taking them.
struct Ack {
    int good;
    RingCalls calls;
    double cpu;
};

// One batch through the link: wall seconds (-1 on a failure or a record read
// back wrong), both sides' ring calls and each side's CPU seconds. The
// writer's CPU leaves out its own pauses, which `paused` holds.
struct Transfer {
    double seconds = -1;
    RingCalls calls;
    double writerCpu = 0, readerCpu = 0, paused = 0;
};

// A consumer process on another core, a ring, a data pipe, the two control
// pipes and a private semaphore for the bare wake-ups.
class Link {
public:
    Link() {
        char path[] = "/tmp/kep-bench-ring-XXXXXX";
        int fd = mkstemp(path);
        if (fd >= 0) ::close(fd);
        keyFile_ = path;
        ring_.setname(keyFile_.c_str(), 0);
        ring_.setsize(1 << 20);
        bareSem_ = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
        ok_ = ring_.create() == 0 && ring_.open() == 0 && bareSem_ >= 0 && pipe(data_) == 0 && pipe(ctl_) == 0 &&
              pipe(ack_) == 0;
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
        if (bareSem_ >= 0) gp_semctl_val(bareSem_, 0, IPC_RMID, 0);
        for (int fd : {data_[0], data_[1], ctl_[0], ctl_[1], ack_[0], ack_[1]})
            if (fd >= 0) ::close(fd);
        unlink(keyFile_.c_str());
        cpu_set_t all;
        CPU_ZERO(&all);
        for (long c = 0; c < sysconf(_SC_NPROCESSORS_ONLN); ++c) CPU_SET(static_cast<int>(c), &all);
        sched_setaffinity(0, sizeof all, &all);
    }
    bool ok() const { return ok_ && pid_ > 0; }

    // `count` records of the pattern's size through the ring; the writer
    // sleeps `pauseMicros` before each record when that is not 0.
    Transfer viaRing(std::vector<char> record, int count, int pauseMicros = 0) {
        return run(Command{1, count, static_cast<int>(record.size())}, pauseMicros, [&](int i) {
            stamp(record, i);
            return ring_.write(record.data(), static_cast<int>(record.size())) == 0;
        });
    }
    // The same through the pipe: two calls per record when each moves a whole record.
    Transfer viaPipe(std::vector<char> record, int count) {
        return run(Command{2, count, static_cast<int>(record.size())}, 0, [&](int i) {
            stamp(record, i);
            return writeAll(data_[1], record.data(), record.size());
        });
    }
    // What waking a sleeping consumer costs by itself: one semop each side
    // per record, the consumer asleep whenever the writer pauses.
    Transfer viaBareWakeUps(int count, int pauseMicros) {
        return run(Command{3, count, 0}, pauseMicros, [&](int) {
            sembuf post{0, 1, 0};
            return semop(bareSem_, &post, 1) == 0;
        });
    }

private:
    template <class Put>
    Transfer run(Command c, int pauseMicros, Put&& put) {
        Transfer t;
        auto t0 = Clock::now();
        writeAll(ctl_[1], &c, sizeof c);
        const RingCalls before = g_calls;
        const double cpu0 = cpuSeconds();
        for (int i = 0; i < c.count; ++i) {
            if (pauseMicros > 0) {
                const double sleepStart = processCpuSeconds();
                usleep(static_cast<useconds_t>(pauseMicros));
                t.paused += processCpuSeconds() - sleepStart;
            }
            if (!put(i)) return Transfer{};
        }
        t.writerCpu = cpuSeconds() - cpu0 - t.paused;
        const RingCalls mine = g_calls - before;
        Ack ack{};
        if (!readAll(ack_[0], &ack, sizeof ack) || !ack.good) return Transfer{};
        t.seconds = seconds(t0, Clock::now());
        t.calls = mine + ack.calls;
        t.readerCpu = ack.cpu;
        return t;
    }

    int consume() {
        pinTo(1);
        std::vector<char> buf(1 << 20);
        for (;;) {
            Command c{};
            if (!readAll(ctl_[0], &c, sizeof c) || c.mode == 0) return 0;
            const std::vector<char> pattern = patterned(c.size);
            const RingCalls before = g_calls;
            const double cpu0 = cpuSeconds();
            bool good = true;
            for (int i = 0; i < c.count && good; ++i) {
                if (c.mode == 3) {
                    sembuf take{0, -1, 0};
                    good = semop(bareSem_, &take, 1) == 0;
                    continue;
                }
                if (c.mode == 1) {
                    int len = static_cast<int>(buf.size());
                    good = ring_.read(buf.data(), len) == 0 && len == c.size;
                } else {
                    good = readAll(data_[0], buf.data(), static_cast<size_t>(c.size));
                }
                good = good && isRecord(buf.data(), pattern, i);
            }
            Ack ack{good ? 1 : 0, g_calls - before, cpuSeconds() - cpu0};
            writeAll(ack_[1], &ack, sizeof ack);
        }
    }

    std::string keyFile_;
    ringbase ring_;
    int bareSem_ = -1;
    int data_[2] = {-1, -1}, ctl_[2] = {-1, -1}, ack_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool ok_ = false;
};

constexpr int kRepetitions = 7;

// Records of `size` bytes per full-speed batch: about 32 MiB, 200 to 20000 records.
int fullSpeedBatch(int size) { return std::max(200, std::min(20000, (32 << 20) / size)); }

bool usable(benchmark::State& state, const Link& link) {
    if (!link.ok()) state.SkipWithError("no ring or no consumer");
    return link.ok();
}

struct RingRow {
    std::vector<double> ratios;
    RingCalls calls;
    long records = 0;
    double ringSecondsPerRecord = 0;
};
std::map<int, RingRow> g_rows;

void BM_RingVersusPipe(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int batch = fullSpeedBatch(size);
    const std::vector<char> record = patterned(size);
    Link link;
    if (!usable(state, link)) return;
    RingRow& row = g_rows[size];
    double ringTime = 0, pipeTime = 0;
    for (auto _ : state) {
        const Transfer r = link.viaRing(record, batch);
        const Transfer p = link.viaPipe(record, batch);
        if (r.seconds < 0 || p.seconds < 0) {
            state.SkipWithError("transfer failed or a record came out wrong");
            return;
        }
        ringTime += r.seconds;
        pipeTime += p.seconds;
        row.ratios.push_back(p.seconds / r.seconds);
        row.calls = row.calls + r.calls;
        row.records += batch;
        state.SetIterationTime(r.seconds);
    }
    const double records = static_cast<double>(state.iterations()) * batch;
    row.ringSecondsPerRecord = ringTime / records;
    state.counters["ring_rec/s"] = records / ringTime;
    state.counters["pipe_rec/s"] = records / pipeTime;
    state.counters["ring_MB/s"] = records * size / ringTime / 1e6;
    state.counters["pipe_MB/s"] = records * size / pipeTime / 1e6;
    state.counters["calls/rec"] = static_cast<double>(row.calls.total()) / static_cast<double>(row.records);
}
BENCHMARK(BM_RingVersusPipe)
    ->Arg(64)
    ->Arg(1024)
    ->Arg(65536)
    ->Iterations(kRepetitions)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// CPU per record of both processes (from their own rusage) at full speed and
// with the writer sleeping 100 us before each record: a rate below full speed,
// at which the reader waits for every record. The writer's CPU leaves out its
// sleeps (timed around each with the process CPU clock): they stand for the
// detector's own pace, and are printed apart. Beside them, the same pace
// without a ring: the writer posts a semaphore that the reader sleeps on, which
// is what any sleep and wake-up costs by itself, the floor of a paced record
// beyond its full-speed work. All three batches run on the same link in each
// repetition, and every record is checked as above.
constexpr int kPaceMicros = 100;
constexpr int kPacedRecords = 2000;

struct SideCpu {
    std::vector<double> writer, reader;  // microseconds per record
    void add(const Transfer& t, int records) {
        writer.push_back(t.writerCpu / records * 1e6);
        reader.push_back(t.readerCpu / records * 1e6);
    }
    double both(size_t i) const { return writer[i] + reader[i]; }
};

struct PacedRow {
    SideCpu full, paced, bare;
    std::vector<double> sleeps;         // the writer's pause, microseconds of CPU per record
    std::vector<double> overFull;       // paced over full speed
    std::vector<double> overFullAndBare;  // paced over full speed plus a bare wake-up
    RingCalls fullCalls, pacedCalls;
    long fullRecords = 0, pacedRecords = 0;
};
std::map<int, PacedRow> g_paced;

void BM_RingPacedCpu(benchmark::State& state) {
    const int size = static_cast<int>(state.range(0));
    const int batch = fullSpeedBatch(size);
    const std::vector<char> record = patterned(size);
    Link link;
    if (!usable(state, link)) return;
    PacedRow& row = g_paced[size];
    for (auto _ : state) {
        const Transfer f = link.viaRing(record, batch);
        const Transfer p = link.viaRing(record, kPacedRecords, kPaceMicros);
        const Transfer b = link.viaBareWakeUps(kPacedRecords, kPaceMicros);
        if (f.seconds < 0 || p.seconds < 0 || b.seconds < 0) {
            state.SkipWithError("transfer failed or a record came out wrong");
            return;
        }
        row.full.add(f, batch);
        row.paced.add(p, kPacedRecords);
        row.bare.add(b, kPacedRecords);
        row.sleeps.push_back(p.paused / kPacedRecords * 1e6);
        const size_t i = row.sleeps.size() - 1;
        row.overFull.push_back(row.paced.both(i) / row.full.both(i));
        row.overFullAndBare.push_back(row.paced.both(i) / (row.full.both(i) + row.bare.both(i)));
        row.fullCalls = row.fullCalls + f.calls;
        row.pacedCalls = row.pacedCalls + p.calls;
        row.fullRecords += batch;
        row.pacedRecords += kPacedRecords;
        state.SetIterationTime(p.seconds);
    }
}
BENCHMARK(BM_RingPacedCpu)->Arg(1024)->Arg(65536)->Iterations(kRepetitions)->UseManualTime()->Unit(benchmark::kMillisecond);

std::string sizeLabel(int size) {
    return size >= 1024 ? std::to_string(size / 1024) + "KiB" : std::to_string(size) + "B";
}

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

// Microseconds per call, alone and uncontended in this process.
template <class Fn>
double microsPerCall(Fn&& fn) {
    constexpr int kCalls = 200000;
    return kep::bench::seconds_of([&] {
               for (int i = 0; i < kCalls; ++i) fn();
           }) / kCalls * 1e6;
}

// What the calls of one record cost when nothing waits: each side blocks and
// unblocks the four signals, takes the mutex and gives it back together with
// the two flags.
std::string protocolFloor(double ringMicrosPerRecord) {
    const int semId = semget(IPC_PRIVATE, 3, IPC_CREAT | 0600);
    if (semId < 0) return "floor not measured (no semaphore set)";
    sigset_t four, saved;
    sigemptyset(&four);
    for (int sig : {SIGINT, SIGALRM, SIGTERM, SIGIO}) sigaddset(&four, sig);
    unsigned short released[3] = {1, 1, 1};
    gp_semctl_arr(semId, 0, SETALL, released);
    sembuf take{0, -1, 0};
    const double mask = microsPerCall([&] {
        sigprocmask(SIG_BLOCK, &four, &saved);
        sigprocmask(SIG_SETMASK, &saved, nullptr);
    }) / 2;
    const double lock = microsPerCall([&] {
        semop(semId, &take, 1);
        gp_semctl_arr(semId, 0, SETALL, released);
    });
    const double release = microsPerCall([&] { gp_semctl_arr(semId, 0, SETALL, released); });
    gp_semctl_val(semId, 0, IPC_RMID, 0);
    const double semopCost = lock - release;
    const double perSide = 2 * mask + semopCost + release;
    char text[400];
    std::snprintf(text, sizeof text,
                  "protocol floor 8 calls/record, 4 per side: 2 x sigprocmask %.2f us, semop %.2f us, semctl SETALL %.2f "
                  "us = %.2f us per side, %.2f us both sides; ring at 1KiB %.2f us/record",
                  mask, semopCost, release, perSide, 2 * perSide, ringMicrosPerRecord);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n");
    for (const auto& [size, row] : g_rows) {
        if (row.ratios.empty() || row.records == 0) continue;
        const double n = static_cast<double>(row.records);
        char extra[300];
        std::snprintf(extra, sizeof extra,
                      "ring %.2f calls/record (sigprocmask %.2f, semop %.2f, semctl %.2f, other %.2f); pipe 2",
                      row.calls.total() / n, row.calls.sigprocmask / n, row.calls.semop / n, row.calls.semctl / n,
                      row.calls.other / n);
        std::string note = extra;
        if (size == 1024) note += "; " + protocolFloor(row.ringSecondsPerRecord * 1e6);
        kep::bench::report("ring " + sizeLabel(size), "pipe", row.ratios,
                           size == 1024 ? ">= 0.5x" : size == 65536 ? ">= 1.5x" : "kept", note);
    }
    auto med = [](const std::vector<double>& v) { return kep::bench::spread_of(v).median; };
    for (const auto& [size, row] : g_paced) {
        if (row.overFull.empty() || row.fullRecords == 0 || row.pacedRecords == 0) continue;
        char note[600];
        std::snprintf(note, sizeof note,
                      "CPU us/record writer + reader: full speed %.1f + %.1f, paced %.1f + %.1f (the writer's %d us "
                      "sleeps %.1f more), bare wake-up paced the same %.1f + %.1f; ring calls/record full %.2f, paced "
                      "%.2f",
                      med(row.full.writer), med(row.full.reader), med(row.paced.writer), med(row.paced.reader),
                      kPaceMicros, med(row.sleeps), med(row.bare.writer), med(row.bare.reader),
                      static_cast<double>(row.fullCalls.total()) / static_cast<double>(row.fullRecords),
                      static_cast<double>(row.pacedCalls.total()) / static_cast<double>(row.pacedRecords));
        const std::string path = "ring " + sizeLabel(size) + " paced CPU";
        kep::bench::report(path, "full speed CPU", row.overFull, "<= 1.5x", note);
        kep::bench::report(path, "full speed + bare wake-up CPU", row.overFullAndBare, "time, ~1x: waits cost no more than the sleep");
    }
    return 0;
}
