// The shared-memory ring between forked processes: producers and consumers,
// blocking reads and writes, several waiters on one side, and the signals.
#include "retcodes.h"
#include "ringbase.h"
#include "test_ring_env.h"

#include "child_process.h"
#include "ipc_cleanup.h"
#include "temp_dir.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <thread>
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
// writer that is stuck on the mutex takes effect only after its record is in.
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
    writer.kill_now(SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(waitpid(writer.pid(), nullptr, WNOHANG), 0);  // still alive
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, 1), 0);
    ChildResult r = writer.wait(kDeadline);
    EXPECT_TRUE(r.signaled);
    EXPECT_EQ(r.signal, SIGTERM);
    char buf[8];
    int len = 8;
    ASSERT_EQ(creator.read(buf, len), 0);
    EXPECT_EQ(std::string(buf, 4), "kept");
}

// A signal that arrives while the ring is being worked on, just before a
// wait, still ends the wait: an alarm-based time-out cannot be lost there.
TEST_F(RingProcesses, ASignalHeldOffBeforeTheWaitStillInterruptsIt) {
    create(256);
    RawRing raw(key.key());
    ASSERT_TRUE(raw.ok());
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, -1), 0);
    Child reader([this] {
        installHandler(SIGALRM);
        ringbase rb;
        if (!attach(rb)) return 1;
        char buf[8];
        int len = 8;
        int rc = rb.read(buf, len);
        return rc == KEP_INTERRUPTED && gotSignal == SIGALRM ? 0 : 2;
    });
    ASSERT_TRUE(waitForSleepers(semid(), RingMutex, 1));
    reader.kill_now(SIGALRM);  // held off: the reader is inside the frame
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(kep::test::ring::semAdd(raw.semid(), RingMutex, 1), 0);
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
