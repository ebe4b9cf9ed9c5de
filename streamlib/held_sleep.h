// Sleeping on a System V semaphore with the signals held back, for waits that
// a signal must end.
//
// A handler that runs just before a process goes to sleep on a semaphore
// leaves no trace the sleep could see, and the sleep then outlasts the signal
// that should have ended it. So a call that may wait holds every signal from
// its first step, sleeps with them held, in short slices, and after each
// slice looks for one that a plain sleep would have let in. One with a
// handler ends the wait (the caller gives its mask back, and the handler runs
// then). One without a handler is let in at once: a signal whose default ends
// or stops the process does so as it would have during a plain sleep, an
// ignored one is dropped, and the wait goes on.
//
// Every signal means the fault-class ones too (SIGSEGV, SIGBUS, SIGFPE,
// SIGILL, SIGTRAP, SIGSYS): one of them sent with kill is a signal from
// outside like any other, and a handler of it that ran unheld would leave no
// trace either. A real fault of the call's own code while they are held ends
// the process with the signal's default action, without its handler. With
// everything held, nothing can end a slice early (EINTR) but a stop and a
// continue, and the wait goes on.
//
// A slice bounds how late a signal ends a wait or takes effect: 20 ms is
// nothing next to a person's Ctrl-C or an alarm's time-out, and an idle
// waiter wakes 50 times a second, each wake-up costing what any timer
// wake-up costs the host.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/types.h>

namespace kep::held {

constexpr long kSliceNs = 20'000'000;

// Every signal a mask can hold (the kernel never holds SIGKILL and SIGSTOP).
// Built where it is used: a global filled in by a static initialiser would
// still be empty for a call made before that initialiser ran.
inline sigset_t every_signal() {
    sigset_t s;
    sigfillset(&s);
    return s;
}

// The library calls of a wait's first step, made once when the program is
// loaded (from a static initialiser of each user): the first step must not be
// a first-time symbol lookup, during which a signal would still run its
// handler unseen.
inline bool bind_mask_calls() {
    sigset_t now;
    const sigset_t all = every_signal();  // building the set is one of those calls
    return sigprocmask(SIG_BLOCK, nullptr, &now) == 0 && pthread_sigmask(SIG_BLOCK, nullptr, &now) == 0 &&
           sigismember(&all, SIGINT) == 1;
}

inline bool has_handler(int sig) {
    struct sigaction sa {};
    if (sigaction(sig, nullptr, &sa) != 0) return false;
    if (sa.sa_flags & SA_SIGINFO) return sa.sa_sigaction != nullptr;
    return sa.sa_handler != SIG_DFL && sa.sa_handler != SIG_IGN;
}

// Looks at the held signals that a plain sleep with mask `sleep_mask` would
// have let in. Those without a handler are let in now (see above); true when
// one with a handler is pending: it stays held. Called with every signal held.
inline bool handled_signal_pending(const sigset_t& sleep_mask) {
    sigset_t pending;
    if (sigpending(&pending) != 0) return false;
    sigset_t let_in;
    sigemptyset(&let_in);
    bool handled = false, unhandled = false;
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sigismember(&pending, sig) != 1 || sigismember(&sleep_mask, sig) == 1) continue;
        if (has_handler(sig)) {
            handled = true;
        } else {
            sigaddset(&let_in, sig);
            unhandled = true;
        }
    }
    if (unhandled && pthread_sigmask(SIG_UNBLOCK, &let_in, nullptr) == 0) pthread_sigmask(SIG_BLOCK, &let_in, nullptr);
    return handled;
}

// semop(semid, &op, 1) of one operation that may sleep, called with every
// signal held; `sleep_mask` is the mask a plain sleep would have had.
// 0 when done. -1 with errno: EINTR when a handled signal is pending and the
// wait is `interruptible` (otherwise such a signal stays held until the
// caller gives its mask back); EIDRM when the set was removed meanwhile;
// otherwise semop's.
inline int sleep_held(int semid, sembuf op, const sigset_t& sleep_mask, bool interruptible) {
    const timespec slice{0, kSliceNs};
    for (bool first = true;; first = false) {
        if (handled_signal_pending(sleep_mask) && interruptible) {
            errno = EINTR;
            return -1;
        }
        if (semtimedop(semid, &op, 1, &slice) == 0) return 0;
        if (errno == EAGAIN || errno == EINTR) continue;
        // Removed between two slices: the id is unknown by then.
        if (errno == EINVAL && !first) errno = EIDRM;
        return -1;
    }
}

}  // namespace kep::held
