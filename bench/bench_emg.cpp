// Event manager fan-out between processes against ZeroMQ PUB/SUB over ipc://
// with topics, in the same run: one producer, four consumers that select a
// quarter of the events each by trigger mask (or all take every event), one
// consumer taking every event, and on the event manager side a monitor with
// quota 0 that samples what it can. Segments are flushed when full.
//
// The five lossless consumers check every byte they receive against the
// record the producer made and fold the sequence numbers into a digest; both
// transports must give the same digests. The monitor checks every byte it
// gets too. The ratio is ZeroMQ's time over the event manager's, from the
// start signal until the last lossless consumer has its end marker.
// Runs in a private IPC namespace (root).
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <linux/perf_event.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_report.h"
#include "emg.h"

#ifdef KEP_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

namespace {

constexpr int kMasked = 4;  // consumers with one trigger bit each
constexpr int kLossless = kMasked + 1;
constexpr std::uint32_t kEnd = 0xffffffffu;
constexpr int kSegments = 8;
constexpr int kSegmentBytes = 256 * 1024;
constexpr std::size_t kEventBytes = 1024;
constexpr std::uint32_t kEvents = 400000;
constexpr int kRepetitions = 10;

using Clock = std::chrono::steady_clock;

void put_be32(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

std::uint32_t get_be32(const unsigned char* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

// Event i: em selects one of the masked consumers, the end marker matches all.
// Consumers make the same record to compare every received byte with.
struct EventMaker {
    std::vector<unsigned char> ev;
    explicit EventMaker(std::size_t bytes) : ev(bytes) {
        for (std::size_t k = 0; k < bytes; ++k) ev[k] = static_cast<unsigned char>(k * 13);
        put_be32(&ev[0], static_cast<std::uint32_t>(bytes));
        put_be32(&ev[12], 1);  // cm
    }
    const unsigned char* make(std::uint32_t i) {
        put_be32(&ev[4], i);
        put_be32(&ev[16], i == kEnd ? ~0u : 1u << (i % kMasked));
        return ev.data();
    }
    static int target(std::uint32_t i) { return static_cast<int>(i % kMasked); }
};

struct Scenario {
    bool every;    // the four masked consumers take every event instead of a quarter
    bool monitor;  // a quota-0 monitor is registered on the event manager side
};

// What one lossless consumer saw: its events in order, every byte as made.
struct Received {
    std::uint64_t count = 0;
    std::uint64_t digest = 1469598103934665603ull;
    bool operator==(const Received&) const = default;
};

// Checks one received record; false when a byte differs or it is out of order.
class Checker {
public:
    Checker(int consumer, bool every)
        : step_(consumer == kMasked || every ? 1 : kMasked),
          expect_(consumer == kMasked || every ? 0 : static_cast<std::uint32_t>(consumer)),
          maker_(kEventBytes) {}
    // Sets *end for the end marker (not counted).
    bool take(const unsigned char* got, std::size_t len, bool* end) {
        if (len != kEventBytes) return false;
        const std::uint32_t seq = get_be32(got + 4);
        if (std::memcmp(got, maker_.make(seq), kEventBytes) != 0) return false;
        *end = seq == kEnd;
        if (*end) return true;
        if (step_ != 0 && seq != expect_) return false;
        expect_ += step_;
        r_.count += 1;
        r_.digest = (r_.digest ^ seq) * 1099511628211ull;
        return true;
    }
    const Received& result() const { return r_; }
    static Checker any() { return Checker(); }

private:
    Checker() : step_(0), expect_(0), maker_(kEventBytes) {}
    std::uint32_t step_;
    std::uint32_t expect_;
    EventMaker maker_;
    Received r_;
};

class Pipe {
public:
    Pipe() {
        if (pipe(fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void post(const void* what = nullptr, std::size_t n = 0) {
        char c = 1;
        if (!what) what = &c, n = 1;
        (void)!write(fd[1], what, n);
    }
    bool wait(int timeout_ms = 60000, void* what = nullptr, std::size_t n = 0) {
        char c;
        if (!what) what = &c, n = 1;
        pollfd p{fd[0], POLLIN, 0};
        return poll(&p, 1, timeout_ms) == 1 && read(fd[0], what, n) == static_cast<ssize_t>(n);
    }
    int fd[2];
};

// A forked process of the scenario; dies with its parent.
pid_t spawn(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        _exit(body());
    }
    return pid;
}

bool reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Counts the system calls of this process and of the children it forks from
// now on (they are added when the children end). Absent without tracefs.
class SyscallCounter {
public:
    SyscallCounter() {
        int id = tracepoint_id();
        if (id < 0) return;
        perf_event_attr a{};
        a.size = sizeof a;
        a.type = PERF_TYPE_TRACEPOINT;
        a.config = static_cast<std::uint64_t>(id);
        a.inherit = 1;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &a, 0, -1, -1, 0));
    }
    ~SyscallCounter() {
        if (fd_ >= 0) close(fd_);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;
    // -1 when not counted.
    double value() const {
        std::uint64_t v = 0;
        return fd_ >= 0 && read(fd_, &v, sizeof v) == sizeof v ? static_cast<double>(v) : -1.0;
    }

private:
    static int tracepoint_id() {
        for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                                 "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
            if (FILE* f = std::fopen(path, "r")) {
                int id = -1;
                if (std::fscanf(f, "%d", &id) != 1) id = -1;
                std::fclose(f);
                if (id >= 0) return id;
            }
        }
        return -1;
    }
    int fd_ = -1;
};

// One run of a transport.
struct Run {
    double seconds = -1;  // start signal to the last lossless end marker; < 0 failed
    double syscalls = -1;
    std::array<Received, kLossless> got{};
    std::uint64_t monitored = 0;  // events the monitor took
};

struct Roles {
    std::function<int(Pipe& ready, Pipe& go)> producer;
    std::function<int(int consumer, Pipe& ready, Pipe& done)> consumer;
    std::function<int(Pipe& ready, Pipe& result)> monitor;  // may be empty
};

volatile std::sig_atomic_t g_stop = 0;

Run time_run(const Roles& roles) {
    Run run;
    SyscallCounter calls;
    Pipe ready, go, done, monitored;
    std::vector<pid_t> pids;
    for (int c = 0; c < kLossless; ++c) pids.push_back(spawn([&, c] { return roles.consumer(c, ready, done); }));
    pid_t monitor = roles.monitor ? spawn([&] { return roles.monitor(ready, monitored); }) : -1;
    pids.push_back(spawn([&] { return roles.producer(ready, go); }));
    bool ok = true;
    for (int i = 0; i < kLossless + 1 + (monitor > 0); ++i) ok = ok && ready.wait();
    const auto t0 = Clock::now();
    go.post();
    for (int c = 0; c < kLossless && ok; ++c) {
        std::pair<int, Received> r;
        ok = done.wait(600000, &r, sizeof r) && r.first >= 0 && r.first < kLossless;
        if (ok) run.got[r.first] = r.second;
    }
    const auto t1 = Clock::now();
    if (monitor > 0) {
        // The monitor may sleep in a wait that nothing will end: interrupt it
        // until it has told what it took.
        while (ok && !monitored.wait(10, &run.monitored, sizeof run.monitored)) kill(monitor, SIGUSR1);
        ok = reap(monitor) && ok;
    }
    for (pid_t p : pids) ok = reap(p) && ok;
    run.syscalls = calls.value();
    if (ok) run.seconds = std::chrono::duration<double>(t1 - t0).count();
    return run;
}

void tell_done(Pipe& done, int consumer, const Checker& check) {
    std::pair<int, Received> r{consumer, check.result()};
    done.post(&r, sizeof r);
}

Run run_emg(const Scenario& s) {
    int nseg = kSegments, seglen = kSegmentBytes;
    emg_ctrl(0, &nseg);
    emg_ctrl(1, &seglen);
    if (emg_attach("bench", EMG_CREATE_NORECLAIM) != 0) return {};
    auto fresh = [] {  // a forked child starts as a new program would
        shmdt(emg_root.partition);
        emg_init();
        if (emg_attach("bench", EMG_ATTACH_ONLY) != 0) _exit(9);
    };
    Roles roles;
    roles.producer = [&](Pipe& ready, Pipe& go) {
        fresh();
        EventMaker maker(kEventBytes);
        ready.post();
        go.wait();
        for (std::uint32_t i = 0; i < kEvents; ++i) {
            int r;
            while ((r = emg_put_event(maker.make(i))) == EMG_INTERRUPTED) {}
            if (r != 0) return 2;
        }
        if (emg_put_event(maker.make(kEnd)) != 0 || emg_flush() != 0) return 4;
        return emg_release("bench", 0);
    };
    roles.consumer = [&](int c, Pipe& ready, Pipe& done) {
        fresh();
        unsigned em = c == kMasked || s.every ? ~0u : 1u << c;
        if (emg_consum(em, ~0u, 0, EMGSC_NOQUOTA) != 0) return 2;
        ready.post();
        std::vector<unsigned char> buf(kEventBytes);
        Checker check(c, s.every);
        for (bool end = false; !end;) {
            int r = emg_get_event(buf.data(), static_cast<int>(buf.size()), 0);
            if (r == EMG_INTERRUPTED) continue;
            if (r != 0 || !check.take(buf.data(), buf.size(), &end)) return 3;
        }
        tell_done(done, c, check);
        emg_relcon();
        return emg_release("bench", 0);
    };
    if (s.monitor) {
        roles.monitor = [&](Pipe& ready, Pipe& result) {
            struct sigaction sa {};
            sa.sa_handler = [](int) { g_stop = 1; };
            sigaction(SIGUSR1, &sa, nullptr);
            fresh();
            if (emg_consum(~0u, ~0u, 0, 0) != 0) return 2;
            ready.post();
            std::vector<unsigned char> buf(kEventBytes);
            Checker check = Checker::any();
            for (bool end = false; !end && !g_stop;) {
                int r = emg_get_event(buf.data(), static_cast<int>(buf.size()), 0);
                if (r == EMG_INTERRUPTED) continue;
                if (r != 0 || !check.take(buf.data(), buf.size(), &end)) return 3;
            }
            std::uint64_t n = check.result().count;
            result.post(&n, sizeof n);
            emg_relcon();
            return emg_release("bench", 0);
        };
    }
    Run run = time_run(roles);
    emg_release("bench", 0);
    return run;
}

#ifdef KEP_BENCH_HAVE_ZMQ
// Topics: '0'..'3' the masked consumers' events, 'P' probes before the start.
Run run_zmq(const Scenario& s) {
    std::string endpoint = "ipc:///tmp/kep-bench-emg-" + std::to_string(getpid()) + ".ipc";
    Pipe subscribed;
    Roles roles;
    roles.producer = [&](Pipe& ready, Pipe& go) {
        void* ctx = zmq_ctx_new();
        void* pub = zmq_socket(ctx, ZMQ_PUB);
        int zero = 0;
        zmq_setsockopt(pub, ZMQ_SNDHWM, &zero, sizeof zero);
        if (zmq_bind(pub, endpoint.c_str()) != 0) return 1;
        // No message may go before every subscriber is connected.
        for (int seen = 0; seen < kLossless;) {
            zmq_send(pub, "P", 1, 0);
            if (subscribed.wait(1)) ++seen;
        }
        EventMaker maker(kEventBytes);
        ready.post();
        go.wait();
        for (std::uint32_t i = 0; i < kEvents; ++i) {
            char topic = static_cast<char>('0' + EventMaker::target(i));
            const unsigned char* ev = maker.make(i);
            if (zmq_send(pub, &topic, 1, ZMQ_SNDMORE) < 0 || zmq_send(pub, ev, kEventBytes, 0) < 0) return 2;
        }
        const unsigned char* end = maker.make(kEnd);
        for (int k = 0; k < kMasked; ++k) {
            char topic = static_cast<char>('0' + k);
            zmq_send(pub, &topic, 1, ZMQ_SNDMORE);
            zmq_send(pub, end, kEventBytes, 0);
        }
        int linger = -1;
        zmq_setsockopt(pub, ZMQ_LINGER, &linger, sizeof linger);
        zmq_close(pub);
        zmq_ctx_term(ctx);
        return 0;
    };
    roles.consumer = [&](int c, Pipe& ready, Pipe& done) {
        void* ctx = zmq_ctx_new();
        void* sub = zmq_socket(ctx, ZMQ_SUB);
        int zero = 0;
        zmq_setsockopt(sub, ZMQ_RCVHWM, &zero, sizeof zero);
        const bool all = c == kMasked || s.every;
        if (all) {
            zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
        } else {
            char topic = static_cast<char>('0' + c);
            zmq_setsockopt(sub, ZMQ_SUBSCRIBE, &topic, 1);
            zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "P", 1);
        }
        if (zmq_connect(sub, endpoint.c_str()) != 0) return 1;
        std::vector<unsigned char> buf(kEventBytes);
        char topic = 0;
        while (zmq_recv(sub, &topic, 1, 0) == 1 && topic != 'P') {}
        subscribed.post();
        ready.post();
        Checker check(c, s.every);
        // A consumer of every topic gets one end marker per topic.
        for (int ends = 0; ends < (all ? kMasked : 1);) {
            if (zmq_recv(sub, &topic, 1, 0) != 1) return 2;
            if (topic == 'P') continue;
            int len = zmq_recv(sub, buf.data(), buf.size(), 0);
            bool end = false;
            if (len < 0 || !check.take(buf.data(), static_cast<std::size_t>(len), &end)) return 3;
            ends += end;
        }
        tell_done(done, c, check);
        zmq_close(sub);
        zmq_ctx_term(ctx);
        return 0;
    };
    Run run = time_run(roles);
    unlink(endpoint.substr(6).c_str());
    return run;
}
#endif

bool private_ipc() {
    static const bool ok = unshare(CLONE_NEWIPC) == 0;
    return ok;
}

std::string fmt(const char* format, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, format, a, b, c);
    return text;
}

// Args: every (the four masked consumers take every event), monitor.
void BM_Fanout(benchmark::State& state) {
    const Scenario s{state.range(0) != 0, state.range(1) != 0};
#ifndef KEP_BENCH_HAVE_ZMQ
    state.SkipWithError("built without libzmq: no anchor");
    return;
#else
    if (!private_ipc()) {
        state.SkipWithError("needs a private IPC namespace (run as root)");
        return;
    }
    std::vector<double> ratios, emg_rate, emg_calls, zmq_calls, monitor_share;
    for (auto _ : state) {
        for (int rep = 0; rep < kRepetitions; ++rep) {
            Run emg = run_emg(s);
            Run zmq = run_zmq(s);
            if (emg.seconds <= 0 || zmq.seconds <= 0) {
                state.SkipWithError("a process of the run failed");
                return;
            }
            if (emg.got != zmq.got) {
                state.SkipWithError("the event manager and ZeroMQ delivered different events");
                return;
            }
            ratios.push_back(zmq.seconds / emg.seconds);
            emg_rate.push_back(kEvents / emg.seconds);
            emg_calls.push_back(emg.syscalls / kEvents);
            zmq_calls.push_back(zmq.syscalls / kEvents);
            monitor_share.push_back(double(emg.monitored) / kEvents);
            std::printf("  repetition %d: %.3gx, event manager %.3g M events/s, ZeroMQ %.3g M events/s%s\n", rep + 1,
                        ratios.back(), emg_rate.back() / 1e6, kEvents / zmq.seconds / 1e6,
                        s.monitor ? fmt(", monitor took %.0f%%", 100 * monitor_share.back()).c_str() : "");
        }
        state.SetIterationTime(1);
    }
    const auto rate = kep::bench::spread_of(emg_rate);
    const auto calls = kep::bench::spread_of(emg_calls);
    std::string extra = fmt("event manager %.3g M events/s (%.3g to %.3g)", rate.median / 1e6, rate.min / 1e6,
                            rate.max / 1e6);
    if (calls.median >= 0)
        extra += fmt(", %.3g system calls per event (ZeroMQ %.3g)", calls.median,
                     kep::bench::spread_of(zmq_calls).median);
    if (s.monitor) extra += fmt(", monitor took %.0f%% of the events", 100 * kep::bench::spread_of(monitor_share).median);
    std::string path = std::string("event manager fan-out, 1 KiB events, ") +
                       (s.every ? "4 consumers of every event" : "4 quarter consumers") + " + 1 of every event" +
                       (s.monitor ? " + quota-0 monitor" : "");
    kep::bench::report(path, "ZeroMQ PUB/SUB ipc", ratios, ">= 10x in every repetition", extra);
#endif
}

BENCHMARK(BM_Fanout)
    ->ArgNames({"every", "monitor"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// ---- CPU per event, full speed and paced --------------------------------------
//
// One partition of 16 segments of 4 KiB, 1 KiB events, N consumers that each
// take every event and check every byte and the order. The producer either
// runs flat out or sleeps 50 us after each event, as a detector below full
// rate does. The figure is the CPU time of all the processes (from their own
// rusage, as their parent reaps them) per event; the ratio is paced over full
// speed, both from the same repetition. The producer's pacing sleeps stand for
// the detector's pace, not for the event manager's work: their own CPU is timed
// around each with the process CPU clock, left out of the paced figure and
// printed apart. Beside them, the same pace without the event manager: the
// producer sleeps as much and, once per segment's worth of events, posts a
// semaphore for every consumer, which sleeps on it; that is what the fewest
// sleeps a paced event needs cost by themselves, the floor of a paced event
// beyond its full-speed work.

constexpr int kPacedSegments = 16;
constexpr int kPacedSegmentBytes = 4096;
constexpr std::uint32_t kFullEvents = 40000;
constexpr std::uint32_t kPacedEvents = 8000;
constexpr int kPacedRepetitions = 5;
constexpr std::uint32_t kEventsPerSegment = kPacedSegmentBytes / kEventBytes;
const timespec kPace{0, 50000};

struct CpuRun {
    double cpu_per_event = -1;  // seconds, the producer's pacing sleeps left out; < 0 failed
    double pacing_per_event = 0;  // seconds of CPU the producer's pacing sleeps took themselves
    double seconds = 0;         // start signal to the last consumer's end marker
    double cores = 0;           // CPU time over that wall time
    double sleeps_per_event = 0;  // times a process gave up its processor to wait
};

double cpu_seconds(const rusage& ru) {
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// The producer's pace after one event; returns the CPU the sleep itself took.
double pace() {
    const double start = process_cpu_seconds();
    nanosleep(&kPace, nullptr);
    return process_cpu_seconds() - start;
}

// Reaps pid and adds the CPU time it used to *cpu and the times it slept to
// *sleeps; false when it failed.
bool reap_counting(pid_t pid, double* cpu, double* sleeps) {
    int status = 0;
    rusage ru{};
    while (wait4(pid, &status, 0, &ru) < 0 && errno == EINTR) {}
    *cpu += cpu_seconds(ru);
    *sleeps += static_cast<double>(ru.ru_nvcsw);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Starts the producer and the consumers (all ready), times from the start
// signal until every consumer is done, reaps them all and takes the
// producer's pacing CPU, which it sends before it ends.
template <class Consumer, class Producer>
CpuRun run_processes(int consumers, std::uint32_t events, Consumer&& consumer, Producer&& producer) {
    Pipe ready, go, done, pacing;
    std::vector<pid_t> pids;
    for (int c = 0; c < consumers; ++c) {
        pids.push_back(spawn([&] { return consumer(c, ready, done); }));
    }
    pids.push_back(spawn([&] {
        ready.post();
        go.wait();
        double paused = 0;
        const int rc = producer(&paused);
        pacing.post(&paused, sizeof paused);
        return rc;
    }));
    bool ok = true;
    for (std::size_t i = 0; i < pids.size(); ++i) ok = ok && ready.wait();
    const auto t0 = Clock::now();
    go.post();
    for (int c = 0; c < consumers && ok; ++c) ok = done.wait(600000);
    const auto t1 = Clock::now();
    double paused = 0;
    ok = ok && pacing.wait(600000, &paused, sizeof paused);
    double cpu = 0, sleeps = 0;
    for (pid_t p : pids) ok = reap_counting(p, &cpu, &sleeps) && ok;
    CpuRun run;
    if (!ok) return run;
    run.seconds = std::chrono::duration<double>(t1 - t0).count();
    run.cpu_per_event = (cpu - paused) / events;
    run.pacing_per_event = paused / events;
    run.cores = cpu / run.seconds;
    run.sleeps_per_event = sleeps / events;
    return run;
}

CpuRun run_paced(int consumers, std::uint32_t events, bool paced) {
    int nseg = kPacedSegments, seglen = kPacedSegmentBytes;
    emg_ctrl(0, &nseg);
    emg_ctrl(1, &seglen);
    if (emg_attach("paced", EMG_CREATE_NORECLAIM) != 0) return {};
    auto fresh = [] {
        shmdt(emg_root.partition);
        emg_init();
        if (emg_attach("paced", EMG_ATTACH_ONLY) != 0) _exit(9);
    };
    auto consumer = [&](int, Pipe& ready, Pipe& done) {
        fresh();
        if (emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA) != 0) return 2;
        ready.post();
        std::vector<unsigned char> buf(kEventBytes);
        Checker check(0, true);
        for (bool end = false; !end;) {
            int r = emg_get_event(buf.data(), static_cast<int>(buf.size()), 0);
            if (r == EMG_INTERRUPTED) continue;
            if (r != 0 || !check.take(buf.data(), buf.size(), &end)) return 3;
        }
        const bool all = check.result().count == events;
        done.post();
        emg_relcon();
        return all ? emg_release("paced", 0) : 4;
    };
    auto producer = [&](double* paused) {
        fresh();
        EventMaker maker(kEventBytes);
        for (std::uint32_t i = 0; i < events; ++i) {
            int r;
            while ((r = emg_put_event(maker.make(i))) == EMG_INTERRUPTED) {}
            if (r != 0) return 2;
            if (paced) *paused += pace();
        }
        if (emg_put_event(maker.make(kEnd)) != 0 || emg_flush() != 0) return 4;
        return emg_release("paced", 0);
    };
    CpuRun run = run_processes(consumers, events, consumer, producer);
    emg_release("paced", 0);
    return run;
}

// The same pace and the same processes without the event manager: once per
// segment's worth of events the producer posts every consumer's semaphore in
// one call, and each consumer sleeps on its own; the fewest sleeps a paced
// event needs, and the wake-ups that end them, by themselves.
CpuRun run_bare_wakeups(int consumers, std::uint32_t events) {
    const int sems = semget(IPC_PRIVATE, consumers, IPC_CREAT | 0600);
    if (sems < 0) return {};
    const std::uint32_t rounds = events / kEventsPerSegment;
    auto consumer = [&](int c, Pipe& ready, Pipe& done) {
        ready.post();
        sembuf take{static_cast<unsigned short>(c), -1, 0};
        for (std::uint32_t i = 0; i < rounds; ++i)
            while (semop(sems, &take, 1) != 0)
                if (errno != EINTR) return 3;
        done.post();
        return 0;
    };
    auto producer = [&](double* paused) {
        std::vector<sembuf> post;
        for (int c = 0; c < consumers; ++c) post.push_back(sembuf{static_cast<unsigned short>(c), 1, 0});
        for (std::uint32_t i = 0; i < events; ++i) {
            *paused += pace();
            if ((i + 1) % kEventsPerSegment == 0 && semop(sems, post.data(), post.size()) != 0) return 2;
        }
        return 0;
    };
    CpuRun run = run_processes(consumers, events, consumer, producer);
    semctl(sems, 0, IPC_RMID);
    return run;
}

// Arg: consumers.
void BM_PacedCpu(benchmark::State& state) {
    const int consumers = static_cast<int>(state.range(0));
    if (!private_ipc()) {
        state.SkipWithError("needs a private IPC namespace (run as root)");
        return;
    }
    std::vector<double> over_full, over_full_and_bare, full_us, paced_us, paced_with_us, pacing_us, bare_us, full_cores, paced_cores,
        paced_rate, full_sleeps, paced_sleeps, bare_sleeps;
    for (auto _ : state) {
        for (int rep = 0; rep < kPacedRepetitions; ++rep) {
            CpuRun full = run_paced(consumers, kFullEvents, false);
            CpuRun paced = run_paced(consumers, kPacedEvents, true);
            CpuRun bare = run_bare_wakeups(consumers, kPacedEvents);
            if (full.cpu_per_event <= 0 || paced.cpu_per_event <= 0 || bare.cpu_per_event < 0) {
                state.SkipWithError("a process of the run failed or lost an event");
                return;
            }
            over_full.push_back(paced.cpu_per_event / full.cpu_per_event);
            over_full_and_bare.push_back(paced.cpu_per_event / (full.cpu_per_event + bare.cpu_per_event));
            full_us.push_back(full.cpu_per_event * 1e6);
            paced_us.push_back(paced.cpu_per_event * 1e6);
            pacing_us.push_back(paced.pacing_per_event * 1e6);
            paced_with_us.push_back(paced_us.back() + pacing_us.back());
            bare_us.push_back(bare.cpu_per_event * 1e6);
            full_cores.push_back(full.cores);
            paced_cores.push_back(paced.cores);
            paced_rate.push_back(kPacedEvents / paced.seconds);
            full_sleeps.push_back(full.sleeps_per_event);
            paced_sleeps.push_back(paced.sleeps_per_event);
            bare_sleeps.push_back(bare.sleeps_per_event);
            std::printf("  repetition %d: CPU per event full speed %.3g us (%.3g k events/s, %.2g cores, %.3g sleeps), "
                        "paced %.3g us + %.3g us of pacing sleeps (%.3g k events/s, %.2g cores, %.3g sleeps), bare "
                        "wake-ups %.3g us (%.3g sleeps): %.3gx, %.3gx over full + bare\n",
                        rep + 1, full_us.back(), kFullEvents / full.seconds / 1e3, full.cores, full.sleeps_per_event,
                        paced_us.back(), pacing_us.back(), paced_rate.back() / 1e3, paced.cores,
                        paced.sleeps_per_event, bare_us.back(), bare.sleeps_per_event, over_full.back(),
                        over_full_and_bare.back());
        }
        state.SetIterationTime(1);
    }
    using kep::bench::spread_of;
    auto med = [](const std::vector<double>& v) { return spread_of(v).median; };
    // Paced, every process sleeps once per segment at least: the producer
    // after each event, each consumer until the next segment comes.
    const double least_sleeps = 1.0 + double(consumers) * kEventBytes / kPacedSegmentBytes;
    std::string extra = fmt("CPU per event full speed %.3g us (%.2g cores busy, %.2g sleeps per event), ",
                            med(full_us), med(full_cores), med(full_sleeps));
    extra += fmt("paced %.3g us without the producer's pacing sleeps, %.3g us with them (", med(paced_us),
                 med(paced_with_us));
    extra += fmt("%.2g cores busy, %.3g k events/s, ", med(paced_cores), med(paced_rate) / 1e3);
    extra += fmt("%.2g sleeps per event, at least %.2g), ", med(paced_sleeps), least_sleeps);
    extra += fmt("the pacing sleeps %.3g us", med(pacing_us));
    const std::string path = "event manager CPU per event, producer sleeping 50 us per event, " +
                             std::to_string(consumers) + " consumers of every event, 16 x 4 KiB segments";
    kep::bench::report(path, "the same at full speed", over_full, "<= 1.5x", extra);
    std::string floor = fmt("bare wake-ups paced the same %.3g us per event (%.2g sleeps per event, ", med(bare_us),
                            med(bare_sleeps));
    floor += fmt("%.2g without the pacing sleeps)", double(consumers) * kEventBytes / kPacedSegmentBytes);
    kep::bench::report(path, "full speed + the minimum sleeps' bare wake-up CPU", over_full_and_bare,
                       "time, ~1x: waits cost no more than the sleeps", floor);
}

BENCHMARK(BM_PacedCpu)->ArgName("consumers")->Arg(4)->Arg(12)->Arg(16)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kSecond);

}  // namespace
