// The first wait of a process on a ring: one of the four signals, handled,
// ends it with -11 at whatever moment of the operation it arrives, from its
// start to its sleep; a signal without a handler ends or stops the process
// as it would during any sleep, or is dropped, and the wait goes on. Every
// trial is a fresh forked process whose first ring operation is the one under
// test.
#include "retcodes.h"
#include "ringbase.h"
#include "test_ring_env.h"

#include "ipc_cleanup.h"
#include "wait_trials.h"

#include <chrono>
#include <csetjmp>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>
#include <string>

namespace {

using kep::test::IpcGuard;
using kep::test::Phase;
using kep::test::SpinKnob;
using kep::test::UniqueIpcKey;
using kep::test::UnhandledSignal;
using kep::test::WaitUnderTest;
using kep::test::ring::recordBody;

constexpr int kRingSize = 256;
constexpr int kFillerLength = kRingSize - 4;  // one record fills the ring
constexpr int kTrialsPerSignal = 12;
constexpr int kFourSignals[] = {SIGINT, SIGALRM, SIGTERM, SIGIO};

// A writer on a full ring, or a reader or skipper on an empty one.
enum class Op { Read, Skip, Write };

struct RingFirstWait : ::testing::TestWithParam<Op> {
    void SetUp() override {
        creator.setkey(key.key());
        creator.setsize(kRingSize);
        ASSERT_EQ(creator.create(), 0) << creator.getErrorMsg();
        ASSERT_EQ(creator.open(), 0) << creator.getErrorMsg();
        if (waitsForSpace()) fill();
    }
    bool waitsForSpace() const { return GetParam() == Op::Write; }
    bool fill() { return creator.write(filler.data(), kFillerLength) == 0; }

    WaitUnderTest wait() {
        return WaitUnderTest{
            [this] {
                waiter.setkey(key.key());
                waiter.setsize(0);
                return waiter.open() == 0;
            },
            [this] {
                char buf[kRingSize];
                int len = kRingSize;
                switch (GetParam()) {
                case Op::Read: return waiter.read(buf, len);
                case Op::Skip: return waiter.skip();
                case Op::Write: return waiter.write("mine", 4);
                }
                return 1;
            },
            // What the waiter waits for: room, or a record.
            [this] {
                if (!waitsForSpace()) return fill();
                char buf[kRingSize];
                int len = kRingSize;
                return creator.read(buf, len) == 0;
            },
            KEP_INTERRUPTED, creator.getsemid(), waitsForSpace() ? RingSpaceAvailable : RingDataAvailable};
    }

    // The spin of a fresh waiter, endless or none. The ring's spin looks only
    // at the ring: the test gives the waiter what it waits for after the
    // signal, and takes it back afterwards (a record, or the room).
    SpinKnob spin() {
        return SpinKnob{[](bool endless) {
                            ringWaitSpinWindow() = endless ? std::chrono::microseconds(std::chrono::hours(1))
                                                           : std::chrono::microseconds(0);
                        },
                        false, [this] { return waitsForSpace() ? fill() : creator.skip() == 0; }};
    }

    UniqueIpcKey key;
    IpcGuard guard{key.key()};
    ringbase creator;
    ringbase waiter;  // used in the forked waiters only
    const std::string filler = recordBody(7, kFillerLength);
    kep::test::ring::AlarmWatchdog watchdog{240};
};

TEST_P(RingFirstWait, AHandledSignalAtAnyMomentEndsItWithMinus11) {
    for (int sig : kFourSignals) EXPECT_EQ(kep::test::interrupt_fresh_waiters(wait(), sig, kTrialsPerSignal), "");
    // The interrupted operations left the ring as it was.
    ringHdr h{};
    creator.snaphdr(&h, 1);
    EXPECT_EQ(h.count, waitsForSpace() ? kRingSize : 0);
    EXPECT_EQ(semctl(creator.getsemid(), RingMutex, GETVAL), 1);
}

// Any handled signal, one of the four or not, also a fault-class one sent
// with kill, ends the wait whether it comes during the spin or the sleep.
TEST_P(RingFirstWait, AHandledSignalOfAnyKindEndsItWithMinus11WhileItSpinsOrSleeps) {
    for (int sig : {SIGTERM, SIGUSR1, SIGBUS})
        for (Phase phase : {Phase::kSpinning, Phase::kAsleep})
            EXPECT_EQ(kep::test::interrupt_in_phase(wait(), spin(), sig, phase), "");
    ringHdr h{};
    creator.snaphdr(&h, 1);
    EXPECT_EQ(h.count, waitsForSpace() ? kRingSize : 0);
    EXPECT_EQ(semctl(creator.getsemid(), RingMutex, GETVAL), 1);
}

sigjmp_buf g_outOfTheCall;
volatile std::sig_atomic_t g_jumps = 0;  // the handler jumps while this is above 0
volatile std::sig_atomic_t g_handled = 0;

void countAndMaybeJump(int) {
    g_handled = g_handled + 1;
    if (g_jumps > 0) {
        g_jumps = g_jumps - 1;
        siglongjmp(g_outOfTheCall, 1);
    }
}

// The waiter's word that it is about to make its second call (a pipe made
// before the fork, closed with the test).
struct Pipe {
    Pipe() {
        if (pipe(fd) != 0) fd[0] = fd[1] = -1;
    }
    ~Pipe() {
        for (int f : fd)
            if (f >= 0) close(f);
    }
    int fd[2];
};

// A handler that leaves an interrupted wait by a jump leaves nothing behind:
// the process's next wait holds its signals again and ends on the next one.
TEST_P(RingFirstWait, AfterAHandlerJumpedOutOfAWaitTheNextWaitStillEndsOnASignal) {
    const WaitUnderTest w = wait();
    Pipe secondCall;
    ASSERT_GE(secondCall.fd[0], 0);
    kep::test::Child waiter([&] {
        struct sigaction sa {};
        sa.sa_handler = countAndMaybeJump;
        sigemptyset(&sa.sa_mask);
        if (sigaction(SIGUSR1, &sa, nullptr) != 0 || !w.prepare()) return 20;
        g_jumps = 1;
        if (sigsetjmp(g_outOfTheCall, 1) == 0) {
            w.call();
            return 21;  // the first call should have been left by the jump
        }
        if (write(secondCall.fd[1], "2", 1) != 1) return 22;
        const int rc = w.call();
        return rc == w.interrupted && g_handled == 2 ? 0 : 23;
    });
    ASSERT_TRUE(kep::test::ring::waitForSleepers(w.semid, w.semnum, 1));
    waiter.kill_now(SIGUSR1);
    pollfd said{secondCall.fd[0], POLLIN, 0};
    ASSERT_EQ(poll(&said, 1, 30'000), 1);
    ASSERT_TRUE(kep::test::ring::waitForSleepers(w.semid, w.semnum, 1));
    waiter.kill_now(SIGUSR1);
    const kep::test::ChildResult r = waiter.wait(kep::test::ring::kDeadline);
    EXPECT_TRUE(r.exited && r.exit_code == 0 && !r.timed_out)
        << "exit " << r.exit_code << (r.timed_out ? ", the second wait missed its signal" : "");
}

TEST_P(RingFirstWait, ASignalWithoutAHandlerEndsTheProcessOrIsDroppedAndTheWaitGoesOn) {
    for (const UnhandledSignal& s : kep::test::unhandled_signals()) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(kep::test::send_unhandled(wait(), s), "");
        // What a waiter that went on took or left is put back for the next one.
        ringHdr h{};
        creator.snaphdr(&h, 1);
        if (waitsForSpace() && h.count < kRingSize) {
            char buf[kRingSize];
            int len = kRingSize;
            if (h.count > 0) {
                ASSERT_EQ(creator.read(buf, len), 0);
            }
            ASSERT_TRUE(fill());
        } else if (!waitsForSpace() && h.count > 0) {
            ASSERT_EQ(creator.skip(), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Waits, RingFirstWait, ::testing::Values(Op::Read, Op::Skip, Op::Write),
                         [](const auto& info) {
                             return info.param == Op::Read ? "ReaderOnAnEmptyRing"
                                    : info.param == Op::Skip ? "SkipperOnAnEmptyRing"
                                                             : "WriterOnAFullRing";
                         });

}  // namespace
