// Signals sent to a process at chosen moments of its first wait: one fresh
// forked waiter per trial, timed by handshakes (the waiter says it is about to
// call; the test sees in /proc that the call holds the signals, or that the
// waiter stopped, and in the kernel's count of a semaphore's sleepers that it
// sleeps), never by sleeps.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kep::test {

// A blocking call and where its process sleeps while it waits.
struct WaitUnderTest {
    std::function<bool()> prepare;   // in the waiter, before it says it is about to call
    std::function<int()> call;       // in the waiter: the call that waits; its result
    std::function<bool()> give;      // in the test: what the call waits for
    int interrupted;                 // the call's result for an interrupting signal
    int semid, semnum;               // the semaphore it sleeps on
};

// The moment of a trial at which the test sends the signal.
enum class Moment {
    kAsItCalls,  // as soon as its call is seen to hold the signals, from its first steps on
    kSoonAfter,  // up to half a millisecond after that
    kAsleep,     // once it sleeps on its semaphore
};
const char* moment_name(Moment m);

// `trials` fresh waiters with a handler for sig (installed with SA_RESTART on
// every other trial), each sent sig once at a moment (the moments taken in
// turn); every call must return w.interrupted, having run the handler exactly
// once. "" when all did, else what went wrong first.
std::string interrupt_fresh_waiters(const WaitUnderTest& w, int sig, int trials);

// How a wait spins before it sleeps, for trials that send a signal while it
// spins or once it sleeps.
struct SpinKnob {
    std::function<void(bool endless)> set;  // in the waiter, before it calls: spin without end, or not at all
    // Whether the spin looks for held signals itself. If not, it ends only
    // when what it waits for comes: the test gives that after the signal and
    // takes it back (take_back) once the waiter is done.
    bool spin_sees_signals;
    std::function<bool()> take_back;
};

// Where a wait is when the signal comes.
enum class Phase { kSpinning, kAsleep };
const char* phase_name(Phase p);

// One fresh waiter with a handler for sig, sent sig once, with kill, while it
// spins (seen holding the signals and then running in its call for a while
// without sleeping) or once it sleeps on its semaphore. The call must return
// w.interrupted and run the handler exactly once. "" when it did, else what
// went wrong.
std::string interrupt_in_phase(const WaitUnderTest& w, const SpinKnob& spin, int sig, Phase phase);

// A signal without a handler, sent to a fresh waiter asleep in its call.
struct UnhandledSignal {
    const char* what;
    int sig;           // sent to the waiter; SIGSTOP is followed by SIGCONT once it stopped
    bool ignore;       // the waiter sets it to SIG_IGN, else it keeps the default action
    bool ends_process; // its action ends the waiter; else the call goes on and gets what it waits for
};

// The cases: one whose default ends the process, ignored ones (SIGINT among
// them, one of the signals a ring lets through its waits), one ignored by
// default, and a stop followed by a continue.
const std::vector<UnhandledSignal>& unhandled_signals();

// "" when the waiter died of the signal, or went on waiting and its call
// returned 0 once the test gave what it waited for; else what went wrong.
std::string send_unhandled(const WaitUnderTest& w, const UnhandledSignal& s);

// From /proc/<pid>/status: a signal mask field ("SigBlk", "ShdPnd"); and the
// state letter of /proc/<pid>/stat ('S' sleeping, 'T' stopped, ...).
std::uint64_t proc_signal_mask(pid_t pid, const char* field);
char proc_state(pid_t pid);
// Times the process has gone to sleep (voluntary context switches).
long proc_sleeps(pid_t pid);
// CPU time the process has used, in clock ticks (user and system).
long proc_cpu_ticks(pid_t pid);

}  // namespace kep::test
