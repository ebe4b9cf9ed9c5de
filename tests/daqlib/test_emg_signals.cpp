// Signals and the event manager's waits. A wait first spins for a while and
// then sleeps in the kernel; a signal with a handler must end it with 17
// whether it arrives during the spin or during the sleep, with or without
// SA_RESTART, and leave the caller's signal mask as it was. A signal that
// would not have interrupted a sleep (ignored, ignored by default, or blocked
// by the caller) must not end a spin either.
//
// The spin is stretched for these tests, and the test process sees from the
// child's blocked-signal mask in /proc when the call runs (a call that may
// wait holds signals back) and from the semaphore's count of sleepers when it
// sleeps.
#include "test_emg_util.h"
#include "wait_trials.h"

using namespace kep::test;
using namespace kep::test::emg;
namespace km = kep::emg;

namespace {

constexpr std::int64_t kSpinNs = 50'000'000;
// A spin that only the signal ends: whenever the test sends it, it lands in the spin.
constexpr std::int64_t kEndlessSpinNs = 30'000'000'000;
// Moments after the call was seen to start at which the signal is sent.
constexpr int kSpinMomentsUs[] = {0, 500, 2000, 10000, 25000};

// The tests' callers never block SIGALRM: seeing it blocked means a call that
// may wait holds signals back, that is, runs.
bool in_call(pid_t pid) { return (proc_signal_mask(pid, "SigBlk") >> (SIGALRM - 1)) & 1; }

bool wait_until_in_call(pid_t pid) {
    for (int i = 0; i < 600000; ++i) {
        if (in_call(pid)) return true;
        usleep(50);
    }
    return false;
}

volatile std::sig_atomic_t g_handled = 0;

void install_handler(int sig, bool restart) {
    struct sigaction sa {};
    sa.sa_handler = [](int) { g_handled = g_handled + 1; };
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = restart ? SA_RESTART : 0;
    sigaction(sig, &sa, nullptr);
}

bool same_mask(const sigset_t& a, const sigset_t& b) {
    for (int sig = 1; sig < NSIG; ++sig)
        if (sigismember(&a, sig) != sigismember(&b, sig)) return false;
    return true;
}

// One wait of the manager: how the partition is made, what the waiting
// process does first, the call that waits, and the semaphore it sleeps on.
struct WaitSite {
    const char* what;
    int nseg;
    int create_flags;
    bool parent_holds_gate;
    void (*setup)();
    int (*wait)();
    int (*semid)(const km::Partition*);
    int semnum;
};

emg_segment g_seg;

const WaitSite kSites[] = {
    {"consumer waiting for an assigned segment", 4, 0, false,
     [] { ASSERT_EQ(emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA), 0); },
     [] { return emg_get_segment(&g_seg, 0); }, [](const km::Partition* p) { return p->consumer_semid[0]; }, 0},
    {"quota-0 consumer waiting for a matching segment", 4, 0, false,
     [] { ASSERT_EQ(emg_consum(~0u, ~0u, 0, 0), 0); }, [] { return emg_get_segment(&g_seg, 0); },
     [](const km::Partition* p) { return p->consumer_semid[0]; }, 0},
    {"producer waiting for a free segment", 1, 0, false, [] { ASSERT_EQ(emg_allocate(&g_seg, 0), 0); },
     [] {
         emg_segment other;
         return emg_allocate(&other, 0);
     },
     [](const km::Partition* p) { return p->global_semid; }, km::kSemFree},
    {"producer waiting for a waiting consumer", 4, EMG_CREATE_WAITCONS, false, [] {},
     [] { return emg_allocate(&g_seg, 0); }, [](const km::Partition* p) { return p->global_semid; },
     km::kSemWaiting},
    {"process waiting for the gate", 4, 0, true, [] {}, [] { return emg__gate(1); },
     [](const km::Partition* p) { return p->global_semid; }, km::kSemGate},
};

// The waiting process calls the site's wait once per moment, spinning until
// the signal comes, and once more without a spin, for a signal during the
// sleep; every call must return 17, run the handler once and give the mask
// back as it was.
void interrupt_at_every_moment(const WaitSite& site, bool restart) {
    geometry(site.nseg, 256);
    ASSERT_EQ(emg_attach("sig", site.create_flags), 0);
    const km::Partition* p = static_cast<const km::Partition*>(emg_root.partition);
    const int semid = site.semid(p);
    constexpr int kCalls = std::size(kSpinMomentsUs) + 1;
    Signal ready, go, done;
    auto waiter = spawn([&] {
        install_handler(SIGUSR1, restart);
        ASSERT_EQ(emg_attach("sig", EMG_ATTACH_ONLY | EMG_ATTACH_NOGATE), 0);
        site.setup();
        sigset_t before;
        pthread_sigmask(SIG_SETMASK, nullptr, &before);
        ready.post();
        for (int k = 0; k < kCalls; ++k) {
            ASSERT_TRUE(go.wait());
            km::set_spin_for_tests(k + 1 < kCalls ? kEndlessSpinNs : 0);
            const int handled = g_handled;
            EXPECT_EQ(site.wait(), EMG_INTERRUPTED) << site.what << ", call " << k;
            EXPECT_EQ(g_handled, handled + 1) << site.what << ", call " << k;
            sigset_t after;
            pthread_sigmask(SIG_SETMASK, nullptr, &after);
            EXPECT_TRUE(same_mask(before, after)) << site.what << ", call " << k;
            done.post();
        }
    });
    ASSERT_TRUE(ready.wait());
    if (site.parent_holds_gate) {
        ASSERT_EQ(emg__gate(1), 0);
    }
    const int before = semctl(semid, site.semnum, GETVAL);
    int in_spin = 0;
    for (int k = 0; k < kCalls; ++k) {
        go.post();
        if (k < static_cast<int>(std::size(kSpinMomentsUs))) {
            ASSERT_TRUE(wait_until_in_call(waiter->pid())) << site.what;
            usleep(kSpinMomentsUs[k]);
            in_spin += in_call(waiter->pid()) && semctl(semid, site.semnum, GETNCNT) == 0;
        } else {
            ASSERT_TRUE(wait_for_sleepers(semid, site.semnum)) << site.what;
        }
        waiter->kill_now(SIGUSR1);
        ASSERT_TRUE(done.wait()) << site.what << ", call " << k;
    }
    // The interrupted waits took nothing.
    EXPECT_EQ(semctl(semid, site.semnum, GETVAL), before) << site.what;
    EXPECT_EQ(in_spin, static_cast<int>(std::size(kSpinMomentsUs))) << site.what;
    if (site.parent_holds_gate) {
        ASSERT_EQ(emg__gate(0), 0);
    }
    EXPECT_TRUE(finished_ok(*waiter)) << site.what;
}

TEST(EmgSignals, AHandledSignalEndsEveryWaitInItsSpinAndInItsSleep) {
    for (const WaitSite& site : kSites) {
        for (bool restart : {false, true}) {
            SCOPED_TRACE(std::string(site.what) + (restart ? ", SA_RESTART" : ", no SA_RESTART"));
            isolated([&] { interrupt_at_every_moment(site, restart); });
        }
    }
}

// Signals that would not have woken a sleeping wait do not end a spinning one:
// the wait spins on, sleeps, and gets its segment when one comes.
struct QuietSignal {
    const char* what;
    int sig;
    void (*prepare)(sigset_t* caller_mask);
};

const QuietSignal kQuiet[] = {
    {"an ignored signal", SIGUSR2, [](sigset_t*) { signal(SIGUSR2, SIG_IGN); }},
    {"a signal ignored by default", SIGWINCH, [](sigset_t*) { signal(SIGWINCH, SIG_DFL); }},
    {"a handled signal the caller blocks", SIGUSR1,
     [](sigset_t* mask) {
         install_handler(SIGUSR1, false);
         sigaddset(mask, SIGUSR1);
     }},
};

TEST(EmgSignals, SignalsThatWouldNotWakeASleepDoNotEndASpin) {
    for (const QuietSignal& quiet : kQuiet) {
        SCOPED_TRACE(quiet.what);
        isolated([&] {
            geometry(4, 256);
            ASSERT_EQ(emg_attach("quiet", 0), 0);
            const int slot_sem = static_cast<km::Partition*>(emg_root.partition)->consumer_semid[0];
            Signal ready;
            auto consumer = spawn([&] {
                sigset_t mask;
                sigemptyset(&mask);
                quiet.prepare(&mask);
                pthread_sigmask(SIG_SETMASK, &mask, nullptr);
                ASSERT_EQ(emg_attach("quiet", EMG_ATTACH_ONLY), 0);
                ASSERT_EQ(emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
                km::set_spin_for_tests(kSpinNs);
                ready.post();
                emg_segment seg;
                EXPECT_EQ(emg_get_segment(&seg, 0), 0);
                EXPECT_EQ(seg.nevents, 1);
                sigset_t after;
                pthread_sigmask(SIG_SETMASK, nullptr, &after);
                EXPECT_TRUE(same_mask(mask, after));
                if (sigismember(&mask, quiet.sig)) {
                    // Still blocked and waiting for the caller; its handler runs once unblocked.
                    sigset_t pending;
                    sigpending(&pending);
                    EXPECT_EQ(sigismember(&pending, quiet.sig), 1);
                    EXPECT_EQ(g_handled, 0);
                    pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
                    EXPECT_EQ(g_handled, 1);
                }
                EXPECT_EQ(emg_free_segment(&seg, 0), 0);
                EXPECT_EQ(emg_relcon(), 0);
                EXPECT_EQ(emg_release("quiet", 0), 0);
            });
            ASSERT_TRUE(ready.wait());
            ASSERT_TRUE(wait_until_in_call(consumer->pid()));
            consumer->kill_now(quiet.sig);
            // The wait goes on through its spin into its sleep.
            ASSERT_TRUE(wait_for_sleepers(slot_sem, 0));
            ASSERT_EQ(emg_put_event(make_event(7, 64, 1, 1).data()), 0);
            ASSERT_EQ(emg_flush(), 0);
            EXPECT_TRUE(finished_ok(*consumer));
            EXPECT_EQ(emg_release("quiet", 0), 0);
        });
    }
}

}  // namespace
