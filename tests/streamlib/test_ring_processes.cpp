// The shared-memory ring between forked processes: producers and consumers,
// blocking reads and writes, several waiters on one side, and the signals.
#include "retcodes.h"
#include "ringbase.h"
#include "test_ring_env.h"

#include "child_process.h"
#include "held_sleep.h"
#include "ipc_cleanup.h"
#include "temp_dir.h"
#include "wait_trials.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <sched.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kep::test::Child;
using kep::test::ChildResult;
using kep::test::IpcGuard;
using kep::test::TempDir;
using kep::test::UniqueIpcKey;
using kep::test::ring::bodyIsIntact;
using kep::test::ring::RawRing;
using kep::test::ring::recordBody;
using kep::test::ring::exitedWith0;
using kep::test::ring::kDeadline;
using kep::test::ring::waitForSleepers;

class RingProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        creator.setkey(key.key());
        creator.setsize(ringSize);
    }
    void create(int size) {
        ringSize = size;
        creator.setsize(size);
        ASSERT_EQ(creator.create(), 0) << creator.getErrorMsg();
        ASSERT_EQ(creator.open(), 0) << creator.getErrorMsg();
    }
    // In a child: attach to the test's ring.
    bool attach(ringbase& rb) {
        rb.setkey(key.key());
        rb.setsize(0);
        return rb.open() == 0;
    }
    int semid() const { return creator.getsemid(); }

    UniqueIpcKey key;
    IpcGuard guard{key.key()};
    ringbase creator;
    int ringSize = 256;
    kep::test::ring::AlarmWatchdog watchdog{60};
};

// ---- producers and consumers -------------------------------------------------------

// Each consumer writes the sequence numbers it received to a file, one per line;
// a record of one byte tells it to stop.
int consume(const std::string& out, ringbase& rb) {
    std::ofstream file(out);
    std::vector<char> buf(4096);
    for (;;) {
        int len = static_cast<int>(buf.size());
        int rc = rb.read(buf.data(), len);
        if (rc != 0) {
            std::fprintf(stderr, "consumer read: %d %s\n", rc, rb.getErrorMsg());
            return 2;
        }
        if (len == 1) return 0;
        std::uint32_t seq = 0;
        if (!bodyIsIntact(buf.data(), len, &seq)) return 3;
        file << seq << '\n';
    }
}

std::vector<std::uint32_t> readSeqs(const std::string& path) {
    std::vector<std::uint32_t> v;
    std::ifstream in(path);
    std::uint32_t s;
    while (in >> s) v.push_back(s);
    return v;
}

struct Traffic {
    int producers;
    int consumers;
    int ringSize;
    int records;  // per producer
};

class RingTraffic : public RingProcesses, public ::testing::WithParamInterface<Traffic> {};

TEST_P(RingTraffic, EveryRecordArrivesOnceAndIntact) {
    const Traffic p = GetParam();
    create(p.ringSize);
    TempDir dir;
    std::vector<std::unique_ptr<Child>> consumers, producers;
    for (int c = 0; c < p.consumers; ++c) {
        std::string out = dir.file("consumer" + std::to_string(c));
        consumers.push_back(std::make_unique<Child>([this, out] {
            ringbase rb;
            if (!attach(rb)) return 1;
            return consume(out, rb);
        }));
    }
    for (int w = 0; w < p.producers; ++w) {
        producers.push_back(std::make_unique<Child>([this, w, p] {
            ringbase rb;
            if (!attach(rb)) return 1;
            const int maxLen = std::min(p.ringSize - 4, 300);
            for (int i = 0; i < p.records; ++i) {
                const std::uint32_t seq = static_cast<std::uint32_t>(w * 1000000 + i);
                const int len = 4 + static_cast<int>((seq * 2654435761u) % static_cast<std::uint32_t>(maxLen - 3));
                std::string body = recordBody(seq, len);
                int rc = rb.write(body.data(), len);
                if (rc != 0) {
                    std::fprintf(stderr, "producer write: %d %s\n", rc, rb.getErrorMsg());
                    return 2;
                }
            }
            return 0;
        }));
    }
    for (auto& c : producers) EXPECT_TRUE(exitedWith0(c->wait(kDeadline)));
    for (int c = 0; c < p.consumers; ++c) ASSERT_EQ(creator.write("!", 1), 0);
    for (auto& c : consumers) EXPECT_TRUE(exitedWith0(c->wait(kDeadline)));

    std::multiset<std::uint32_t> all;
    for (int c = 0; c < p.consumers; ++c) {
        std::vector<std::uint32_t> got = readSeqs(dir.file("consumer" + std::to_string(c)));
        // Records of one producer reach one consumer in the order written.
        for (int w = 0; w < p.producers; ++w) {
            std::vector<std::uint32_t> mine;
            for (auto s : got)
                if (s / 1000000 == static_cast<std::uint32_t>(w)) mine.push_back(s);
            EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
        }
        all.insert(got.begin(), got.end());
    }
    ASSERT_EQ(all.size(), static_cast<size_t>(p.producers * p.records));
    for (int w = 0; w < p.producers; ++w)
        for (int i = 0; i < p.records; ++i)
            EXPECT_EQ(all.count(static_cast<std::uint32_t>(w * 1000000 + i)), 1u);
}

INSTANTIATE_TEST_SUITE_P(Shapes, RingTraffic,
                         ::testing::Values(Traffic{1, 1, 256, 3000}, Traffic{1, 2, 256, 3000},
                                           Traffic{2, 2, 101, 2000}, Traffic{3, 3, 4096, 3000}),
                         [](const auto& info) {
                             const Traffic& t = info.param;
                             return std::to_string(t.producers) + "x" + std::to_string(t.consumers) + "_ring" +
                                    std::to_string(t.ringSize);
                         });

// ---- blocking ---------------------------------------------------------------------------

TEST_F(RingProcesses, AReaderWaitsForData) {
    create(256);
    Child reader([this] {
        ringbase rb;
        if (!attach(rb)) return 1;
        char buf[64];
        int len = 64;
        if (rb.read(buf, len) != 0) return 2;
        return std::string(buf, static_cast<size_t>(len)) == "late record" ? 0 : 3;
    });
    ASSERT_TRUE(waitForSleepers(semid(), RingDataAvailable, 1));
    ASSERT_EQ(creator.write("late record", 11), 0);
    EXPECT_TRUE(exitedWith0(reader.wait(kDeadline)));
}

TEST_F(RingProcesses, SkipWaitsForARecordToo) {
    create(256);
    Child skipper([this] {
        ringbase rb;
        if (!attach(rb)) return 1;
        return rb.skip() == 0 ? 0 : 2;
    });
    ASSERT_TRUE(waitForSleepers(semid(), RingDataAvailable, 1));
    ASSERT_EQ(creator.write("one", 3), 0);
    ASSERT_EQ(creator.write("two", 3), 0);
    EXPECT_TRUE(exitedWith0(skipper.wait(kDeadline)));
    char buf[8];
    int len = 8;
    ASSERT_EQ(creator.read(buf, len), 0);
    EXPECT_EQ(std::string(buf, 3), "two");
}

TEST_F(RingProcesses, AWriterWaitsForSpaceOnAFullRing) {
    create(64);
    for (std::uint32_t seq = 0; seq < 4; ++seq) {
        std::string body = recordBody(seq, 10);
        ASSERT_EQ(creator.write(body.data(), 10), 0);  // 56 of 64 bytes
    }
    Child writer([this] {
        ringbase rb;
        if (!attach(rb)) return 1;
        std::string body = recordBody(4, 10);
        return rb.write(body.data(), 10) == 0 ? 0 : 2;
    });
    ASSERT_TRUE(waitForSleepers(semid(), RingSpaceAvailable, 1));
    ringHdr h{};
    creator.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 56);  // nothing dropped, nothing written

    char buf[16];
    int len = 16;
    ASSERT_EQ(creator.read(buf, len), 0);
    EXPECT_TRUE(exitedWith0(writer.wait(kDeadline)));
    for (std::uint32_t seq = 1; seq <= 4; ++seq) {
        len = 16;
        ASSERT_EQ(creator.read(buf, len), 0);
        EXPECT_EQ(std::string(buf, 10), recordBody(seq, 10));
    }
}

// A flag that promises more than the ring holds (set by hand here; in use,
// left set by a release that another waiter's take or write then overtook)
// wakes a waiter for nothing: it finds the ring empty or full again, sleeps
// again, and takes the record or the room that comes later.
class RingWokenForNothing : public RingProcesses, public ::testing::WithParamInterface<bool> {};

TEST_P(RingWokenForNothing, SleepsAgainAndTakesWhatComesLater) {
    const bool waitForSpace = GetParam();
    create(64);
    const std::string filler = recordBody(1, 60);  // 64 bytes with its length word: the ring is full
    const std::string mine = recordBody(2, 20);
    if (waitForSpace) {
        ASSERT_EQ(creator.write(filler.data(), 60), 0);
    }
    const Semaphore flag = waitForSpace ? RingSpaceAvailable : RingDataAvailable;
    Child waiter([this, waitForSpace, &mine] {
        ringbase rb;
        if (!attach(rb)) return 1;
        if (waitForSpace) return rb.write(mine.data(), 20) == 0 ? 0 : 2;
        char buf[64];
        int len = 64;
        if (rb.read(buf, len) != 0) return 2;
        return std::string(buf, static_cast<size_t>(len)) == mine ? 0 : 3;
    });
    ASSERT_TRUE(waitForSleepers(semid(), flag, 1));
    ASSERT_EQ(creator.setsem(flag, 1), 0);
    ASSERT_TRUE(waitForSleepers(semid(), flag, 1));
    EXPECT_EQ(waitpid(waiter.pid(), nullptr, WNOHANG), 0);
    char buf[64];
    int len = 64;
    if (waitForSpace) {
        ASSERT_EQ(creator.read(buf, len), 0);
    } else {
        ASSERT_EQ(creator.write(mine.data(), 20), 0);
    }
    EXPECT_TRUE(exitedWith0(waiter.wait(kDeadline)));
    if (waitForSpace) {
        len = 64;
        ASSERT_EQ(creator.read(buf, len), 0);
        EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), mine);
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, RingWokenForNothing, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "Writer" : "Reader"); });

// Two readers asleep and two records arriving under one wake-up: the reader
// that takes the first record must wake the other for the second.
TEST_F(RingProcesses, TwoSleepingReadersBothGetARecord) {
    create(256);
    auto reader = [this] {
        ringbase rb;
        if (!attach(rb)) return 1;
        char buf[16];
        int len = 16;
        if (rb.read(buf, len) != 0) return 2;
        return len == 5 ? 0 : 3;
    };
    Child r1(reader), r2(reader);
    ASSERT_TRUE(waitForSleepers(semid(), RingDataAvailable, 2));

    RawRing raw(key.key());
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, -1), 0);
    raw.appendRecord(9, "first");
    raw.appendRecord(9, "secnd");
    ASSERT_EQ(kep::test::ring::semSet(raw.semid(), RingDataAvailable, 1), 0);  // wakes one
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, 1), 0);

    EXPECT_TRUE(exitedWith0(r1.wait(kDeadline)));
    EXPECT_TRUE(exitedWith0(r2.wait(kDeadline)));
}

// Two writers asleep on a full ring and room for both made under one wake-up.
TEST_F(RingProcesses, TwoSleepingWritersBothGetRoom) {
    create(64);
    std::string big(60, 'b');
    ASSERT_EQ(creator.write(big.data(), 60), 0);
    auto writer = [this] {
        ringbase rb;
        if (!attach(rb)) return 1;
        return rb.write("small", 5) == 0 ? 0 : 2;
    };
    Child w1(writer), w2(writer);
    ASSERT_TRUE(waitForSleepers(semid(), RingSpaceAvailable, 2));

    RawRing raw(key.key());
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, -1), 0);
    raw.setHeader({0, 0, 0});
    ASSERT_EQ(kep::test::ring::semSet(raw.semid(), RingSpaceAvailable, 1), 0);  // wakes one
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, 1), 0);

    EXPECT_TRUE(exitedWith0(w1.wait(kDeadline)));
    EXPECT_TRUE(exitedWith0(w2.wait(kDeadline)));
    ringHdr h{};
    creator.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 18);
}

// ClearSHM-style emptying under the lock wakes a writer waiting for space.
TEST_F(RingProcesses, ClearingTheRingWakesAWaitingWriter) {
    create(64);
    std::string big(60, 'b');
    ASSERT_EQ(creator.write(big.data(), 60), 0);
    Child writer([this] {
        ringbase rb;
        if (!attach(rb)) return 1;
        return rb.write("small", 5) == 0 ? 0 : 2;
    });
    ASSERT_TRUE(waitForSleepers(semid(), RingSpaceAvailable, 1));
    creator.clearhdr(1);
    EXPECT_TRUE(exitedWith0(writer.wait(kDeadline)));
}

// ---- signals -----------------------------------------------------------------------------

volatile sig_atomic_t gotSignal = 0;
void onSignal(int sig) { gotSignal = sig; }

void installHandler(int sig) {
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;  // semop is interrupted all the same
    sigaction(sig, &sa, nullptr);
}

bool isBlocked(int sig) {
    sigset_t now;
    sigprocmask(SIG_BLOCK, nullptr, &now);
    return sigismember(&now, sig) == 1;
}

struct SignalCase {
    int sig;
    bool waitForSpace;    // a writer on a full ring, else a reader on an empty one
    bool callerBlocksIt;  // the program keeps the signal blocked on purpose
};

class RingSignal : public RingProcesses, public ::testing::WithParamInterface<SignalCase> {};

// A wait ends with -11 when one of the four signals arrives, even when the
// program keeps that signal blocked; the program's mask is unchanged afterwards.
TEST_P(RingSignal, InterruptsAWaitAndRestoresTheMask) {
    const SignalCase c = GetParam();
    create(64);
    if (c.waitForSpace) {
        std::string big(60, 'b');
        ASSERT_EQ(creator.write(big.data(), 60), 0);
    }
    Child waiter([this, c] {
        installHandler(c.sig);
        sigset_t mine;
        sigemptyset(&mine);
        sigaddset(&mine, SIGUSR1);
        if (c.callerBlocksIt) sigaddset(&mine, c.sig);
        sigprocmask(SIG_SETMASK, &mine, nullptr);

        ringbase rb;
        if (!attach(rb)) return 1;
        char buf[64];
        int len = 64;
        int rc = c.waitForSpace ? rb.write("x", 1) : rb.read(buf, len);
        if (rc != KEP_INTERRUPTED) return 2;
        if (gotSignal != c.sig) return 3;
        if (isBlocked(c.sig) != c.callerBlocksIt) return 4;
        if (!isBlocked(SIGUSR1)) return 5;
        for (int other : {SIGINT, SIGALRM, SIGTERM, SIGIO})
            if (other != c.sig && isBlocked(other)) return 6;
        return 0;
    });
    ASSERT_TRUE(waitForSleepers(semid(), c.waitForSpace ? RingSpaceAvailable : RingDataAvailable, 1));
    waiter.kill_now(c.sig);
    ChildResult r = waiter.wait(kDeadline);
    EXPECT_TRUE(exitedWith0(r)) << "exit " << r.exit_code << " signal " << r.signal;
    // The interrupted operation left the ring as it was and the mutex free.
    EXPECT_EQ(semctl(semid(), RingMutex, GETVAL), 1);
}

INSTANTIATE_TEST_SUITE_P(
    FourSignals, RingSignal,
    ::testing::Values(SignalCase{SIGINT, false, false}, SignalCase{SIGALRM, false, true},
                      SignalCase{SIGTERM, false, false}, SignalCase{SIGIO, false, true},
                      SignalCase{SIGALRM, true, false}, SignalCase{SIGIO, true, true},
                      SignalCase{SIGINT, true, true}),
    [](const auto& info) {
        const char* name = info.param.sig == SIGINT ? "INT" : info.param.sig == SIGALRM ? "ALRM"
                         : info.param.sig == SIGTERM ? "TERM" : "IO";
        return std::string(name) + (info.param.waitForSpace ? "_write" : "_read") + (info.param.callerBlocksIt ? "_blocked" : "_open");
    });

// While a ring operation works, the four signals wait: a SIGTERM sent to a
// writer that is stuck on the mutex, with the four blocked, takes effect only
// after its record is in.
TEST_F(RingProcesses, SignalsAreHeldOffWhileTheRingIsUpdated) {
    create(256);
    RawRing raw(key.key());
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, -1), 0);  // someone is working
    Child writer([this] {
        ringbase rb;
        if (!attach(rb)) return 1;
        rb.write("kept", 4);
        return 0;  // the SIGTERM ends the process right after the write
    });
    ASSERT_TRUE(waitForSleepers(semid(), RingMutex, 1));
    const std::uint64_t term = std::uint64_t(1) << (SIGTERM - 1);
    EXPECT_NE(kep::test::proc_signal_mask(writer.pid(), "SigBlk") & term, 0u);
    writer.kill_now(SIGTERM);
    EXPECT_NE(kep::test::proc_signal_mask(writer.pid(), "ShdPnd") & term, 0u);  // held, not delivered
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, 1), 0);
    ChildResult r = writer.wait(kDeadline);
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGTERM);
    char buf[8];
    int len = 8;
    ASSERT_EQ(creator.read(buf, len), 0);
    EXPECT_EQ(std::string(buf, 4), "kept");
}

// ---- a signal at any moment of a wait --------------------------------------------------

volatile sig_atomic_t timesHandled = 0;
void countSignal(int) { timesHandled = timesHandled + 1; }

constexpr int kFourSignals[] = {SIGINT, SIGALRM, SIGTERM, SIGIO};

// How a waiter's operation ended, its handler having run exactly once: the
// signal ended the wait with -11 (and the operation, repeated when asked,
// then went through); or the operation went through at once.
enum WaitOutcome { kInterrupted = 0, kDoneFirst = 10 };

// A child waiting on a ring of 256 bytes: a writer of `mine` on a ring that
// the test has filled with `filler`, or a reader on an empty ring that gets
// `filler` when the test writes it. The test and the waiter run on two
// different cores, so that the test moves while the waiter spins.
class RingWaitSignals : public RingProcesses {
protected:
    void SetUp() override {
        RingProcesses::SetUp();
        create(256);
        // Once through, so that the test's first move does not wait for its pages.
        fill();
        giveWhatItWaitsFor(true);
        sched_getaffinity(0, sizeof savedCpus_, &savedCpus_);
        const int cores = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
        const int mine = std::max(sched_getcpu(), 0);
        testCpu_ = mine;
        waiterCpu_ = cores > 1 ? (mine + 1) % cores : mine;
        pinTo(testCpu_);
        void* page = mmap(nullptr, sizeof(std::atomic<pid_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(page, MAP_FAILED);
        started_ = new (page) std::atomic<pid_t>(0);
    }
    void TearDown() override {
        if (started_ != nullptr) munmap(started_, sizeof *started_);
        sched_setaffinity(0, sizeof savedCpus_, &savedCpus_);
    }
    static void pinTo(int cpu) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    void fill() { ASSERT_EQ(creator.write(filler.data(), kFillerLength), 0); }

    std::unique_ptr<Child> startWaiter(bool waitForSpace, int sig, bool repeatAfterSignal) {
        return std::make_unique<Child>([this, waitForSpace, sig, repeatAfterSignal] {
            pinTo(waiterCpu_);
            struct sigaction sa {};
            sa.sa_handler = countSignal;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
            ringbase rb;
            if (!attach(rb)) return 1;
            char buf[256];
            started_->store(getpid());
            auto once = [&] {
                int len = static_cast<int>(sizeof buf);
                const int rc = waitForSpace ? rb.write(mine.data(), static_cast<int>(mine.size())) : rb.read(buf, len);
                return rc == 0 && !waitForSpace && std::string(buf, static_cast<size_t>(len)) != filler ? -100 : rc;
            };
            const int rc = once();
            if (timesHandled != 1) return 2;
            if (rc == 0) return static_cast<int>(kDoneFirst);
            if (rc != KEP_INTERRUPTED) return 3;
            if (repeatAfterSignal && once() != 0) return 4;
            return timesHandled == 1 ? static_cast<int>(kInterrupted) : 5;
        });
    }

    // Until the waiter is about to call the ring: a waiter that finds the ring
    // full or empty without the mutex makes no call another process could see.
    void awaitWaiterStarted(pid_t waiter) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kDeadline);
        while (started_->load() != waiter) ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }

    // Until the waiter has found the ring full or empty under the mutex and
    // released it with the flags: that call leaves its pid on every semaphore.
    void awaitWaiterInWait(pid_t waiter) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kDeadline);
        while (semctl(semid(), RingDataAvailable, GETPID) != waiter)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }

    // What the waiter waits for: the filler taken out, or written in.
    void giveWhatItWaitsFor(bool waitForSpace) {
        if (!waitForSpace) {
            fill();
            return;
        }
        char buf[256];
        int len = 256;
        ASSERT_EQ(creator.read(buf, len), 0);
    }

    // After a waiter that went through: a writer's record is the one left, a reader left none.
    void expectRingAfterWaiter(bool waitForSpace) {
        if (waitForSpace) {
            char buf[256];
            int len = 256;
            ASSERT_EQ(creator.read(buf, len), 0);
            EXPECT_EQ(std::string(buf, static_cast<size_t>(len)), mine);
        }
        ringHdr h{};
        creator.snaphdr(&h, 1);
        EXPECT_EQ(h.count, 0);
    }

    static constexpr int kFillerLength = 252;  // fills the ring to the last byte
    const std::string filler = recordBody(7, kFillerLength);
    const std::string mine = recordBody(9, 100);

private:
    cpu_set_t savedCpus_{};
    int testCpu_ = 0, waiterCpu_ = 0;
    std::atomic<pid_t>* started_ = nullptr;  // shared with the waiter: its pid once it starts
};

struct HeldOffCase {
    bool waitForSpace;
    bool otherSideMoves;  // right after the waiter has found the ring full or empty
};

class RingSignalHeldOff : public RingWaitSignals, public ::testing::WithParamInterface<HeldOffCase> {};

// A signal that arrives while the ring is being worked on, just before a
// wait, ends the wait: an alarm-based time-out cannot be lost there, not
// even when what the waiter waits for comes right after, within its spin.
// The waiter sees a record (or room) and goes for the mutex; before it gets
// it another process takes the record (or fills the ring), so that the waiter
// finds nothing under the mutex and waits.
TEST_P(RingSignalHeldOff, EndsTheWaitThatFollows) {
    const HeldOffCase c = GetParam();
    RawRing raw(key.key());
    ASSERT_TRUE(raw.ok());
    if (!c.waitForSpace) raw.appendRecord(kFillerLength + 4, filler);
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, -1), 0);
    auto waiter = startWaiter(c.waitForSpace, SIGALRM, c.otherSideMoves);
    ASSERT_TRUE(waitForSleepers(semid(), RingMutex, 1));
    waiter->kill_now(SIGALRM);  // held off: the waiter is inside the frame
    if (c.waitForSpace) {
        raw.appendRecord(kFillerLength + 4, filler);
    } else {
        const kep::test::ring::Header h = raw.header();
        raw.setHeader(kep::test::ring::Header{0, h.wroff, h.wroff});
    }
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, 1), 0);
    if (c.otherSideMoves) {
        awaitWaiterInWait(waiter->pid());
        giveWhatItWaitsFor(c.waitForSpace);
    }
    const ChildResult r = waiter->wait(kDeadline);
    ASSERT_TRUE(r.exited) << "signal " << r.signal;
    EXPECT_EQ(r.exit_code, kInterrupted);
    if (c.otherSideMoves) expectRingAfterWaiter(c.waitForSpace);
}

INSTANTIATE_TEST_SUITE_P(Waits, RingSignalHeldOff,
                         ::testing::Values(HeldOffCase{false, false}, HeldOffCase{false, true},
                                           HeldOffCase{true, false}, HeldOffCase{true, true}),
                         [](const auto& info) {
                             return std::string(info.param.waitForSpace ? "Writer" : "Reader") +
                                    (info.param.otherSideMoves ? "_OtherSideMoves" : "_NothingComes");
                         });

class RingSignalMoments : public RingWaitSignals, public ::testing::WithParamInterface<bool> {};

// Widens the spin of the waits for the length of a test, so that a signal
// sent within the first milliseconds of a wait lands inside the spin even on
// a loaded machine; the waiters forked meanwhile inherit it.
class WideSpin {
public:
    explicit WideSpin(std::chrono::microseconds window) : saved_(ringWaitSpinWindow()) {
        ringWaitSpinWindow() = window;
    }
    ~WideSpin() { ringWaitSpinWindow() = saved_; }
    WideSpin(const WideSpin&) = delete;
    WideSpin& operator=(const WideSpin&) = delete;

private:
    std::chrono::microseconds saved_;
};

// A waiter (a fresh one, so that it spins before it sleeps) is sent a signal
// at many moments from the start of its wait on, over the spin and into the
// sleep, and right after the signal the other side makes the room or the
// record it waits for. Wherever the signal lands it is handled once and
// nothing is lost: the wait ends with -11 and the repeated operation goes
// through, or, when what it waited for came first, the operation goes through.
TEST_P(RingSignalMoments, NeitherTheSignalNorARecordIsLost) {
    const bool waitForSpace = GetParam();
    // The spin lasts 20 ms here: the moments up to 1 ms land in it, the
    // last one in the sleep that follows.
    const WideSpin wide(std::chrono::milliseconds(20));
    const std::vector<int> delays = {0, 0, 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 22, 26, 30, 35, 40, 60, 100, 1000, 60000};
    int interruptedAwake = 0;  // -11 for a signal sent before the waiter slept
    // Past the table, moments at the start of the wait until one of those came.
    for (size_t i = 0; i < delays.size() + 50 && (i < delays.size() || interruptedAwake == 0); ++i) {
        const int delay = i < delays.size() ? delays[i] : 0;
        const int sig = kFourSignals[i % 4];
        SCOPED_TRACE("delay " + std::to_string(delay) + " us, signal " + std::to_string(sig));
        if (waitForSpace) fill();
        auto waiter = startWaiter(waitForSpace, sig, true);
        awaitWaiterStarted(waiter->pid());
        const auto at = std::chrono::steady_clock::now() + std::chrono::microseconds(delay);
        while (std::chrono::steady_clock::now() < at) {
        }
        waiter->kill_now(sig);
        const Semaphore awaited = waitForSpace ? RingSpaceAvailable : RingDataAvailable;
        const bool asleep = kep::test::ring::semWaiters(semid(), awaited) > 0;
        giveWhatItWaitsFor(waitForSpace);
        const ChildResult r = waiter->wait(kDeadline);
        ASSERT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_TRUE(r.exit_code == kInterrupted || r.exit_code == kDoneFirst) << r.exit_code;
        if (!asleep && r.exit_code == kInterrupted) ++interruptedAwake;
        expectRingAfterWaiter(waitForSpace);
    }
    EXPECT_GT(interruptedAwake, 0) << "no signal came before the waiter slept";
}

INSTANTIATE_TEST_SUITE_P(BothWaits, RingSignalMoments, ::testing::Values(false, true), [](const auto& info) {
    return std::string(info.param ? "WriterWaitingForSpace" : "ReaderWaitingForData");
});

// A waiter that nothing wakes sleeps: it wakes only at the end of each slice
// of its sleep, to look for signals, and goes back to sleep.
TEST_F(RingProcesses, AnIdleWaiterWakesOnlyOncePerSlice) {
    create(256);
    Child reader([this] {
        installHandler(SIGALRM);
        ringbase rb;
        if (!attach(rb)) return 1;
        char buf[8];
        int len = 8;
        return rb.read(buf, len) == KEP_INTERRUPTED ? 0 : 2;
    });
    ASSERT_TRUE(waitForSleepers(semid(), RingDataAvailable, 1));
    const auto start = std::chrono::steady_clock::now();
    const long before = kep::test::proc_sleeps(reader.pid());
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long sleeps = kep::test::proc_sleeps(reader.pid()) - before;
    const auto slices = (std::chrono::steady_clock::now() - start) / std::chrono::nanoseconds(kep::held::kSliceNs);
    EXPECT_LE(sleeps, slices + 2);
    reader.kill_now(SIGALRM);
    EXPECT_TRUE(exitedWith0(reader.wait(kDeadline)));
}

// A ring removed under a waiting reader ends the wait with -1 and the message.
TEST_F(RingProcesses, ARingRemovedUnderAWaiterFails) {
    create(256);
    const int id = semid();
    TempDir dir;
    const std::string msgFile = dir.file("msg");
    Child reader([this, msgFile] {
        ringbase rb;
        if (!attach(rb)) return 1;
        char buf[8];
        int len = 8;
        int rc = rb.read(buf, len);
        kep::test::write_file(msgFile, rb.getErrorMsg());
        return rc == KEP_FAILURE ? 0 : 2;
    });
    ASSERT_TRUE(waitForSleepers(id, RingDataAvailable, 1));
    ASSERT_EQ(creator.destroy(), 0);
    EXPECT_TRUE(exitedWith0(reader.wait(kDeadline)));
    EXPECT_EQ(kep::test::read_file(msgFile), "locksem: semop(" + std::to_string(id) + ",1,1) failed (errno = " +
                                                 std::to_string(EIDRM) + ") : " + std::strerror(EIDRM) + " ");
}

}  // namespace
