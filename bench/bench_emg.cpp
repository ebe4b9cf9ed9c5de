// Event manager fan-out between processes: one producer, four consumers that
// select a quarter of the events each by trigger mask, and one consumer taking
// every event. The same events also go through ZeroMQ PUB/SUB over ipc:// with
// prefix filtering and through one pipe per consumer, in the same run; the
// counters give events/s at the full-rate consumer and the ratios.
//
// Every transport is lossless here: consumers take segments by assignment, the
// ZeroMQ high-water marks are off, pipes block. Runs in a private IPC namespace.
#include <benchmark/benchmark.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "emg.h"

#ifdef KEP_BENCH_HAVE_ZMQ
#include <zmq.h>
#endif

namespace {

constexpr int kMasked = 4;         // consumers with one trigger bit each
constexpr int kConsumers = kMasked + 1;
constexpr std::uint32_t kEnd = 0xffffffffu;
constexpr int kSegments = 8;
constexpr int kSegmentBytes = 256 * 1024;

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

class Pipe {
public:
    Pipe() {
        if (pipe(fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        close(fd[0]);
        close(fd[1]);
    }
    void post() {
        char c = 1;
        (void)!write(fd[1], &c, 1);
    }
    bool wait(int timeout_ms = 60000) {
        pollfd p{fd[0], POLLIN, 0};
        char c;
        return poll(&p, 1, timeout_ms) == 1 && read(fd[0], &c, 1) == 1;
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

// Runs one transport: returns seconds from the start until the full-rate
// consumer has the end marker, or a negative value on failure.
double time_run(const std::function<int(Pipe& ready, Pipe& go, Pipe& done)>& producer,
                const std::function<int(int consumer, Pipe& ready, Pipe& done)>& consumer) {
    Pipe ready, go, done, unused;
    std::vector<pid_t> pids;
    for (int c = 0; c < kConsumers; ++c)
        pids.push_back(spawn([&, c] { return consumer(c, ready, c == kMasked ? done : unused); }));
    pids.push_back(spawn([&] { return producer(ready, go, done); }));
    bool ok = true;
    for (int i = 0; i < kConsumers + 1; ++i) ok = ok && ready.wait();
    auto t0 = Clock::now();
    go.post();
    ok = ok && done.wait(600000);
    auto t1 = Clock::now();
    for (pid_t p : pids) ok = reap(p) && ok;
    return ok ? std::chrono::duration<double>(t1 - t0).count() : -1.0;
}

// Reads exactly n bytes.
bool read_full(int fd, unsigned char* to, std::size_t n) {
    while (n > 0) {
        ssize_t r = read(fd, to, n);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        to += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool write_full(int fd, const unsigned char* from, std::size_t n) {
    while (n > 0) {
        ssize_t r = write(fd, from, n);
        if (r <= 0) {
            if (r < 0 && errno == EINTR) continue;
            return false;
        }
        from += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

// Checks the order of what a consumer got: consecutive events of its share.
bool in_order(int consumer, std::uint32_t seq, std::uint32_t* expect) {
    bool ok = seq == *expect;
    *expect += consumer == kMasked ? 1 : kMasked;
    return ok;
}

std::uint32_t first_for(int consumer) { return consumer == kMasked ? 0 : static_cast<std::uint32_t>(consumer); }

double run_emg(std::size_t bytes, std::uint32_t n, bool flush_each) {
    int nseg = kSegments, seglen = kSegmentBytes;
    emg_ctrl(0, &nseg);
    emg_ctrl(1, &seglen);
    if (emg_attach("bench", EMG_CREATE_NORECLAIM) != 0) return -1;
    auto fresh = [] {  // a forked child starts as a new program would
        shmdt(emg_root.partition);
        emg_init();
    };
    double t = time_run(
        [&](Pipe& ready, Pipe& go, Pipe&) {
            fresh();
            if (emg_attach("bench", EMG_ATTACH_ONLY) != 0) return 1;
            EventMaker maker(bytes);
            ready.post();
            go.wait();
            for (std::uint32_t i = 0; i < n; ++i) {
                int r;
                while ((r = emg_put_event(maker.make(i))) == EMG_INTERRUPTED) {}
                if (r != 0) return 2;
                if (flush_each && emg_flush() != 0) return 3;
            }
            if (emg_put_event(maker.make(kEnd)) != 0 || emg_flush() != 0) return 4;
            return emg_release("bench", 0);
        },
        [&](int c, Pipe& ready, Pipe& done) {
            fresh();
            if (emg_attach("bench", EMG_ATTACH_ONLY) != 0) return 1;
            unsigned em = c == kMasked ? ~0u : 1u << c;
            if (emg_consum(em, ~0u, 0, EMGSC_NOQUOTA) != 0) return 2;
            ready.post();
            std::vector<unsigned char> buf(bytes);
            std::uint32_t expect = first_for(c);
            for (;;) {
                int r = emg_get_event(buf.data(), static_cast<int>(bytes), 0);
                if (r == EMG_INTERRUPTED) continue;
                if (r != 0) return 3;
                std::uint32_t seq = get_be32(&buf[4]);
                if (seq == kEnd) break;
                if (!in_order(c, seq, &expect)) return 4;
            }
            done.post();
            emg_relcon();
            return emg_release("bench", 0);
        });
    emg_release("bench", 0);
    return t;
}

double run_pipes(std::size_t bytes, std::uint32_t n) {
    std::vector<Pipe> pipes(kConsumers);
    for (Pipe& p : pipes) fcntl(p.fd[1], F_SETPIPE_SZ, 1 << 20);
    return time_run(
        [&](Pipe& ready, Pipe& go, Pipe&) {
            for (Pipe& p : pipes) close(p.fd[0]);
            EventMaker maker(bytes);
            ready.post();
            go.wait();
            for (std::uint32_t i = 0; i < n; ++i) {
                const unsigned char* ev = maker.make(i);
                if (!write_full(pipes[EventMaker::target(i)].fd[1], ev, bytes)) return 1;
                if (!write_full(pipes[kMasked].fd[1], ev, bytes)) return 1;
            }
            const unsigned char* end = maker.make(kEnd);
            for (Pipe& p : pipes)
                if (!write_full(p.fd[1], end, bytes)) return 2;
            return 0;
        },
        [&](int c, Pipe& ready, Pipe& done) {
            for (int k = 0; k < kConsumers; ++k) {
                close(pipes[k].fd[1]);
                if (k != c) close(pipes[k].fd[0]);
            }
            ready.post();
            std::vector<unsigned char> buf(bytes);
            std::uint32_t expect = first_for(c);
            for (;;) {
                if (!read_full(pipes[c].fd[0], buf.data(), 4)) return 1;
                std::uint32_t len = get_be32(buf.data());
                if (len > bytes || !read_full(pipes[c].fd[0], buf.data() + 4, len - 4)) return 2;
                std::uint32_t seq = get_be32(&buf[4]);
                if (seq == kEnd) break;
                if (!in_order(c, seq, &expect)) return 3;
            }
            done.post();
            return 0;
        });
}

#ifdef KEP_BENCH_HAVE_ZMQ
// Topics: '0'..'3' the masked consumers' events, 'P' probes before the start.
double run_zmq(std::size_t bytes, std::uint32_t n) {
    std::string endpoint = "ipc:///tmp/kep-bench-emg-" + std::to_string(getpid()) + ".ipc";
    Pipe subscribed;
    double t = time_run(
        [&](Pipe& ready, Pipe& go, Pipe&) {
            void* ctx = zmq_ctx_new();
            void* pub = zmq_socket(ctx, ZMQ_PUB);
            int zero = 0;
            zmq_setsockopt(pub, ZMQ_SNDHWM, &zero, sizeof zero);
            if (zmq_bind(pub, endpoint.c_str()) != 0) return 1;
            // No message may go before every subscriber is connected.
            int seen = 0;
            while (seen < kConsumers) {
                zmq_send(pub, "P", 1, 0);
                pollfd p{subscribed.fd[0], POLLIN, 0};
                if (poll(&p, 1, 1) == 1) {
                    char c;
                    if (read(subscribed.fd[0], &c, 1) == 1) ++seen;
                }
            }
            EventMaker maker(bytes);
            ready.post();
            go.wait();
            for (std::uint32_t i = 0; i < n; ++i) {
                char topic = static_cast<char>('0' + EventMaker::target(i));
                const unsigned char* ev = maker.make(i);
                if (zmq_send(pub, &topic, 1, ZMQ_SNDMORE) < 0 || zmq_send(pub, ev, bytes, 0) < 0) return 2;
            }
            const unsigned char* end = maker.make(kEnd);
            for (int k = 0; k < kMasked; ++k) {
                char topic = static_cast<char>('0' + k);
                zmq_send(pub, &topic, 1, ZMQ_SNDMORE);
                zmq_send(pub, end, bytes, 0);
            }
            int linger = -1;
            zmq_setsockopt(pub, ZMQ_LINGER, &linger, sizeof linger);
            zmq_close(pub);
            zmq_ctx_term(ctx);
            return 0;
        },
        [&](int c, Pipe& ready, Pipe& done) {
            void* ctx = zmq_ctx_new();
            void* sub = zmq_socket(ctx, ZMQ_SUB);
            int zero = 0;
            zmq_setsockopt(sub, ZMQ_RCVHWM, &zero, sizeof zero);
            if (c == kMasked) {
                zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "", 0);
            } else {
                char topic = static_cast<char>('0' + c);
                zmq_setsockopt(sub, ZMQ_SUBSCRIBE, &topic, 1);
                zmq_setsockopt(sub, ZMQ_SUBSCRIBE, "P", 1);
            }
            if (zmq_connect(sub, endpoint.c_str()) != 0) return 1;
            std::vector<unsigned char> buf(bytes);
            char topic = 0;
            while (zmq_recv(sub, &topic, 1, 0) == 1 && topic != 'P') {}
            subscribed.post();
            ready.post();
            std::uint32_t expect = first_for(c);
            int ends = 0;
            for (;;) {
                if (zmq_recv(sub, &topic, 1, 0) != 1) return 2;
                if (topic == 'P') continue;
                int len = zmq_recv(sub, buf.data(), bytes, 0);
                if (len != static_cast<int>(bytes)) return 3;
                std::uint32_t seq = get_be32(&buf[4]);
                if (seq == kEnd) {
                    // The full-rate consumer gets one end marker per topic.
                    if (c != kMasked || ++ends == kMasked) break;
                    continue;
                }
                if (!in_order(c, seq, &expect)) return 4;
            }
            done.post();
            zmq_close(sub);
            zmq_ctx_term(ctx);
            return 0;
        });
    unlink(endpoint.substr(6).c_str());
    return t;
}
#endif

bool private_ipc() {
    static const bool ok = unshare(CLONE_NEWIPC) == 0;
    return ok;
}

// Args: event bytes, flush after every event (1) or when the segment is full (0).
void BM_Fanout(benchmark::State& state) {
    if (!private_ipc()) {
        state.SkipWithError("needs a private IPC namespace (run as root)");
        return;
    }
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const bool flush_each = state.range(1) != 0;
    const std::uint32_t n = bytes <= 4096 ? 200000 : 10000;
    for (auto _ : state) {
        double emg = run_emg(bytes, n, flush_each);
        double pipes = run_pipes(bytes, n);
        if (emg <= 0 || pipes <= 0) {
            state.SkipWithError("a process of the run failed");
            return;
        }
        state.SetIterationTime(emg);
        state.counters["emg_ev/s"] = n / emg;
        state.counters["pipe_ev/s"] = n / pipes;
        state.counters["emg/pipe"] = pipes / emg;
#ifdef KEP_BENCH_HAVE_ZMQ
        double zmq = run_zmq(bytes, n);
        if (zmq <= 0) {
            state.SkipWithError("a ZeroMQ process failed");
            return;
        }
        state.counters["zmq_ev/s"] = n / zmq;
        state.counters["emg/zmq"] = zmq / emg;
#endif
    }
    state.SetLabel(flush_each ? "flush after every event" : "flush when full");
}

BENCHMARK(BM_Fanout)
    ->ArgNames({"bytes", "flush_each"})
    ->Args({1024, 0})
    ->Args({1024, 1})
    ->Args({65536, 0})
    ->Args({65536, 1})
    ->Iterations(1)
    ->Repetitions(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
