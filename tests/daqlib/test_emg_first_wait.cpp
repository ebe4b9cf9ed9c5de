// The first wait of a process: a signal with a handler ends it with 17 at
// whatever moment of the call it arrives, from the call's first instruction
// to its sleep; a signal without a handler ends or stops the process as it
// would during any sleep, or is dropped, and the wait goes on. Every trial
// is a fresh forked process whose first wait in the event manager is the
// call under test.
#include "test_emg_util.h"
#include "wait_trials.h"

using namespace kep::test;
using namespace kep::test::emg;
namespace km = kep::emg;

namespace {

constexpr const char* kName = "first";
constexpr int kTrials = 48;
// A fresh process per trial: slow to fork in the sanitizer build on a busy host.
constexpr double kWatchdogS = 240.0;
// A spin that only the signal ends.
constexpr std::int64_t kEndlessSpinNs = 3'600'000'000'000;

// The test's own segment when it keeps the only one.
emg_segment g_kept;

// One wait of the manager: the partition, what the test does before the
// waiters come, the waiter's registration, the call, and what ends the wait.
struct FirstWait {
    const char* what;
    int nseg;
    int create_flags;
    bool (*before)();  // in the test
    bool consumer;     // the waiter registers as a consumer first
    int (*call)();
    bool (*give)();    // in the test; null when no test gives it
    int (*semid)(const km::Partition*);
    int semnum;
};

int slot_set(const km::Partition* p) { return p->consumer_semid[0]; }
int global_set(const km::Partition* p) { return p->global_semid; }

const FirstWait kWaits[] = {
    {"consumer in emg_get_event with nothing to take", 4, 0, [] { return true; }, true,
     [] {
         char buf[256];
         return emg_get_event(buf, sizeof buf, 0);
     },
     [] { return emg_put_event(make_event(1, 64, 1, 1).data()) == 0 && emg_flush() == 0; }, slot_set, 0},
    {"producer in emg_put_event waiting for a free segment", 1, 0,
     [] { return emg_allocate(&g_kept, EMG_NOWAIT) == 0; }, false,
     [] { return emg_put_event(make_event(1, 64, 1, 1).data()); }, [] { return emg_drop(&g_kept) == 0; },
     global_set, km::kSemFree},
    {"producer in emg_put_event waiting for a waiting consumer", 4, EMG_CREATE_WAITCONS, [] { return true; },
     false, [] { return emg_put_event(make_event(1, 64, 1, 1).data()); }, nullptr, global_set,
     km::kSemWaiting},
    {"process taking the gate", 4, 0, [] { return emg__gate(1) == 0; }, false,
     [] {
         const int r = emg__gate(1);
         if (r == 0) emg__gate(0);
         return r;
     },
     [] { return emg__gate(0) == 0; }, global_set, km::kSemGate},
};

// The waiter starts as a new program would, attached to the test's partition.
bool start_fresh(const FirstWait& w) {
    if (emg_root.partition) shmdt(emg_root.partition);
    emg_init();
    emgsc_conptr = nullptr;
    if (emg_attach(kName, EMG_ATTACH_ONLY | EMG_ATTACH_NOGATE) != 0) return false;
    return !w.consumer || emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA) == 0;
}

// The call, then the waiter leaves its slot and the partition (a repeated
// 17 must leave nothing behind for the next trial's waiter); leaving takes
// the gate, which the test may keep shut.
int call_and_leave(const FirstWait& w) {
    const int r = w.call();
    if (w.consumer) emg_relcon();
    if (semctl(km::partition()->global_semid, km::kSemGate, GETVAL) == 1) emg_release(kName, 0);
    return r;
}

// Runs body with the partition of w made and the test's part done.
void with_partition(const FirstWait& w, const std::function<void(WaitUnderTest&)>& body) {
    geometry(w.nseg, 256);
    ASSERT_EQ(emg_attach(kName, w.create_flags), 0);
    ASSERT_TRUE(w.before());
    const km::Partition* p = static_cast<const km::Partition*>(emg_root.partition);
    WaitUnderTest wait{[&w] { return start_fresh(w); }, [&w] { return call_and_leave(w); },
                       [&w] { return w.give && w.give(); }, EMG_INTERRUPTED, w.semid(p), w.semnum};
    body(wait);
}

TEST(EmgFirstWait, AHandledSignalAtAnyMomentOfTheCallEndsItWith17) {
    for (const FirstWait& w : kWaits) {
        SCOPED_TRACE(w.what);
        isolated([&] {
            with_partition(w, [&](WaitUnderTest& wait) {
                const int before = semctl(wait.semid, wait.semnum, GETVAL);
                for (int sig : {SIGUSR1, SIGALRM}) EXPECT_EQ(interrupt_fresh_waiters(wait, sig, kTrials / 2), "");
                // The interrupted calls took nothing.
                EXPECT_EQ(semctl(wait.semid, wait.semnum, GETVAL), before);
            });
        }, kWatchdogS);
    }
}

// Any handled signal, also a fault-class one sent with kill, ends the wait
// whether it comes during the spin or the sleep; the manager's spins look
// for held signals themselves.
TEST(EmgFirstWait, AHandledSignalOfAnyKindEndsItWith17WhileItSpinsOrSleeps) {
    const SpinKnob spin{[](bool endless) { km::set_spin_for_tests(endless ? kEndlessSpinNs : 0); }, true, nullptr};
    for (const FirstWait& w : kWaits) {
        SCOPED_TRACE(w.what);
        isolated([&] {
            with_partition(w, [&](WaitUnderTest& wait) {
                const int before = semctl(wait.semid, wait.semnum, GETVAL);
                for (int sig : {SIGINT, SIGUSR1, SIGBUS})
                    for (Phase phase : {Phase::kSpinning, Phase::kAsleep})
                        EXPECT_EQ(interrupt_in_phase(wait, spin, sig, phase), "");
                EXPECT_EQ(semctl(wait.semid, wait.semnum, GETVAL), before);
            });
        }, kWatchdogS);
    }
}

TEST(EmgFirstWait, ASignalWithoutAHandlerEndsTheProcessOrIsDroppedAndTheWaitGoesOn) {
    for (const FirstWait& w : kWaits) {
        if (!w.give) continue;
        for (const UnhandledSignal& s : unhandled_signals()) {
            SCOPED_TRACE(std::string(w.what) + ", " + s.what);
            isolated([&] {
                with_partition(w, [&](WaitUnderTest& wait) { EXPECT_EQ(send_unhandled(wait, s), ""); });
            }, kWatchdogS);
        }
    }
}

}  // namespace
