/*
 * Runs signal trials against a blocking call, each with a new waiter process made by start_waiter.
 * The waiter sets its signal dispositions, prepares, posts to a shared word and then calls, while
 * the test waits on that word. The test then polls /proc and the semaphore's sleeper count until
 * the chosen moment, sends the signal and judges the waiter by its exit status. The waiter's exit
 * code says whether the call returned the expected value and whether the handler ran the expected
 * number of times, and describe turns a bad status into the text a trial returns. Every wait in
 * the test is a yield loop bounded by kHandshake, so a missed signal shows as a failure rather
 * than a hang.
 */
#include "wait_trials.h"

#include "child_process.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <unistd.h>

namespace kep::test {

namespace {

using Clock = std::chrono::steady_clock;
// Generous for a loaded host: reaching them means the waiter missed its signal.
constexpr auto kHandshake = std::chrono::seconds(30);
// Passed to waiter.wait once the signal is sent, the same 30 seconds as kHandshake.
constexpr double kWaiterDeadline = 30.0;

// The waiter reads this after its call and exits with kHandlerRuns when the count differs from the
// number it expects.
volatile std::sig_atomic_t g_handled = 0;

void count_signal(int) { g_handled = g_handled + 1; }

// The waiter's word to the test that it is about to call: a store to a page
// shared with the test, so that saying it takes no system call and wakes
// nobody who could run before the call starts.
class Announcement {
public:
    // MAP_SHARED keeps the word shared with processes forked after the mapping. If mmap fails,
    // word_ stays null, post does nothing and wait fails at once.
    Announcement() {
        void* page = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        word_ = page == MAP_FAILED ? nullptr : new (page) std::atomic<int>(0);
    }
    ~Announcement() {
        if (word_) munmap(word_, sizeof *word_);
    }
    Announcement(const Announcement&) = delete;
    Announcement& operator=(const Announcement&) = delete;
    // The release store pairs with the acquire load in wait, so what the waiter did before post,
    // prepare included, is visible once the test sees 1.
    void post() {
        if (word_) word_->store(1, std::memory_order_release);
    }
    // False on timeout or when the page was never mapped, and the trials report either case as a
    // waiter that never came to its call.
    bool wait() {
        const auto deadline = Clock::now() + kHandshake;
        while (!word_ || word_->load(std::memory_order_acquire) == 0) {
            if (!word_ || Clock::now() > deadline) return false;
            sched_yield();
        }
        return true;
    }

private:
    std::atomic<int>* word_ = nullptr;
};

// Waiter exit codes.
enum Code { kOk = 0, kPrepareFailed = 20, kWrongResult = 21, kHandlerRuns = 22 };

// timed_out is tested first, then death by signal, then the Code values. Any other exit code is
// printed as a number, such as 2 when the waiter's parent was not the test.
std::string describe(const ChildResult& r) {
    if (r.timed_out) return "did not end (it missed the signal)";
    if (r.signaled) return "died of signal " + std::to_string(r.signal);
    switch (r.exit_code) {
    case kPrepareFailed: return "could not prepare its call";
    case kWrongResult: return "got another result from its call";
    case kHandlerRuns: return "ran its handler other than once";
    default: return "exited with " + std::to_string(r.exit_code);
    }
}

// A fresh waiter: it dies with the test, prepares, says it is about to call
// and calls; the call must give `expect` and run the handler `handled` times.
Child start_waiter(const WaitUnderTest& w, Announcement& about_to_call, const std::function<void()>& signals,
                   int expect, int handled) {
    const pid_t test = getpid();
    return Child([&, test, expect, handled] {
        // PR_SET_PDEATHSIG kills the waiter when its parent dies. The getppid check catches a
        // parent that was already gone before the prctl took effect.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test) return 2;
        // Dispositions are set before prepare and before the announcement, so any signal sent
        // after the handshake meets them.
        signals();
        if (!w.prepare()) return static_cast<int>(kPrepareFailed);
        // Posted after prepare and just before the call, so what the test watches for next happens
        // inside the call.
        about_to_call.post();
        const int rc = w.call();
        if (rc != expect) return static_cast<int>(kWrongResult);
        return g_handled == handled ? 0 : static_cast<int>(kHandlerRuns);
    });
}

// Yields between polls and gives false after kHandshake. The trials wait on each step through this
// loop, never through a fixed sleep.
bool until(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + kHandshake;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        sched_yield();
    }
    return true;
}

// Spins on the clock instead of sleeping, so the delay does not depend on a timer wake-up. Zero
// returns at once.
void busy_wait(std::chrono::microseconds d) {
    const auto at = Clock::now() + d;
    while (Clock::now() < at) {
    }
}

// GETNCNT counts processes sleeping until the semaphore's value rises. A failing semctl returns
// -1, which counts as not asleep.
bool asleep_on(const WaitUnderTest& w) { return semctl(w.semid, w.semnum, GETNCNT) >= 1; }

}  // namespace

const char* moment_name(Moment m) {
    switch (m) {
    case Moment::kAsItCalls: return "as it calls";
    case Moment::kSoonAfter: return "soon after it called";
    case Moment::kAsleep: return "while it sleeps";
    }
    return "?";
}

// Moments cycle with t % 3, and SA_RESTART is on when t / 3 is odd. Trials 0 to 2 run without it
// and 3 to 5 with it, so trial 4 is kSoonAfter with SA_RESTART. The first failing trial ends the
// run.
std::string interrupt_fresh_waiters(const WaitUnderTest& w, int sig, int trials) {
    constexpr Moment kMoments[] = {Moment::kAsItCalls, Moment::kSoonAfter, Moment::kAsleep};
    for (int t = 0; t < trials; ++t) {
        const Moment moment = kMoments[t % 3];
        const bool restart = (t / 3) % 2 == 1;
        const std::string trial = "trial " + std::to_string(t) + ", signal " + std::to_string(sig) + " " +
                                  moment_name(moment) + (restart ? ", SA_RESTART: " : ": ");
        // A new word per trial, so an earlier waiter's post cannot satisfy this handshake.
        Announcement about_to_call;
        Child waiter = start_waiter(
            w, about_to_call,
            [sig, restart] {
                struct sigaction sa {};
                sa.sa_handler = count_signal;
                sigemptyset(&sa.sa_mask);
                sa.sa_flags = restart ? SA_RESTART : 0;
                sigaction(sig, &sa, nullptr);
            },
            w.interrupted, 1);
        if (!about_to_call.wait()) return trial + "the waiter never came to its call";
        if (moment == Moment::kAsleep) {
            if (!until([&] { return asleep_on(w); })) return trial + "the waiter never slept";
        } else {
            // The call holds the signals from its first steps on.
            const std::uint64_t bit = std::uint64_t(1) << (sig - 1);
            // SigBlk is a hex mask with bit sig - 1 for signal sig: for sig 10 the test waits for
            // 0x200.
            if (!until([&] { return (proc_signal_mask(waiter.pid(), "SigBlk") & bit) != 0; }))
                return trial + "the waiter never held its signals";
            // The delay is (t * 37) % 500 microseconds, giving 37 for trial 1, 148 for trial 4 and
            // 259 for trial 7, so the signal lands at varied points early in the call.
            if (moment == Moment::kSoonAfter) busy_wait(std::chrono::microseconds((t * 37) % 500));
        }
        waiter.kill_now(sig);
        const ChildResult r = waiter.wait(kWaiterDeadline);
        // Passing needs a normal exit with code 0. Death by the signal itself fails the trial.
        if (!(r.exited && r.exit_code == 0 && !r.timed_out)) return trial + "the waiter " + describe(r);
    }
    return "";
}

const char* phase_name(Phase p) { return p == Phase::kSpinning ? "while it spins" : "while it sleeps"; }

// Uses the same handshake for one waiter without SA_RESTART. The waiter's prepare first sets the
// spin knob, endless for kSpinning and off for kAsleep, so the phase is forced rather than timed.
std::string interrupt_in_phase(const WaitUnderTest& w, const SpinKnob& spin, int sig, Phase phase) {
    const std::string trial = std::string("signal ") + std::to_string(sig) + " " + phase_name(phase) + ": ";
    Announcement about_to_call;
    const WaitUnderTest spinning{[&] {
                                     spin.set(phase == Phase::kSpinning);
                                     return w.prepare();
                                 },
                                 w.call, w.give, w.interrupted, w.semid, w.semnum};
    Child waiter = start_waiter(
        spinning, about_to_call,
        [sig] {
            struct sigaction sa {};
            sa.sa_handler = count_signal;
            sigemptyset(&sa.sa_mask);
            sigaction(sig, &sa, nullptr);
        },
        w.interrupted, 1);
    if (!about_to_call.wait()) return trial + "the waiter never came to its call";
    const pid_t pid = waiter.pid();
    if (phase == Phase::kAsleep) {
        if (!until([&] { return asleep_on(w); })) return trial + "the waiter never slept";
    } else {
        const std::uint64_t bit = std::uint64_t(1) << (sig - 1);
        if (!until([&] { return (proc_signal_mask(pid, "SigBlk") & bit) != 0; }))
            return trial + "the waiter never held its signals";
        // Two ticks of CPU inside the call, never asleep: only its spin runs that long.
        const long in_call = proc_cpu_ticks(pid);
        // Two more CPU ticks with no sleeper on the semaphore show the spin. A sleeper also ends
        // the loop early, and the next line reports it.
        if (!until([&] { return proc_cpu_ticks(pid) >= in_call + 2 || asleep_on(w); }))
            return trial + "the waiter neither spun nor slept";
        if (asleep_on(w)) return trial + "the waiter slept instead of spinning without end";
    }
    waiter.kill_now(sig);
    // A spin that ignores held signals ends only when what it waits for arrives. So the test gives
    // it after the signal and takes it back once the waiter has ended, yet still expects
    // w.interrupted.
    const bool gave = phase == Phase::kSpinning && !spin.spin_sees_signals;
    if (gave && !w.give()) return trial + "the test could not give what the waiter waits for";
    const ChildResult r = waiter.wait(kWaiterDeadline);
    if (gave && !spin.take_back()) return trial + "the test could not take back what it gave";
    if (!(r.exited && r.exit_code == 0 && !r.timed_out)) return trial + "the waiter " + describe(r);
    return "";
}

// Built on first use. Only the SIGTERM case has ends_process set.
const std::vector<UnhandledSignal>& unhandled_signals() {
    static const std::vector<UnhandledSignal> cases = {
        {"SIGTERM with its default action", SIGTERM, false, true},
        {"SIGINT ignored", SIGINT, true, false},
        {"SIGUSR2 ignored", SIGUSR2, true, false},
        {"SIGWINCH, ignored by default", SIGWINCH, false, false},
        {"SIGSTOP, then SIGCONT", SIGSTOP, false, false},
    };
    return cases;
}

// The waiter expects result 0 and no handler runs. SIGSTOP cannot be caught or ignored, so in that
// case the disposition is set for SIGCONT instead.
std::string send_unhandled(const WaitUnderTest& w, const UnhandledSignal& s) {
    const std::string what = std::string(s.what) + ": ";
    Announcement about_to_call;
    Child waiter = start_waiter(
        w, about_to_call, [&s] { signal(s.sig == SIGSTOP ? SIGCONT : s.sig, s.ignore ? SIG_IGN : SIG_DFL); },
        0, 0);
    if (!about_to_call.wait()) return what + "the waiter never came to its call";
    if (!until([&] { return asleep_on(w); })) return what + "the waiter never slept";
    waiter.kill_now(s.sig);
    if (s.ends_process) {
        const ChildResult r = waiter.wait(kWaiterDeadline);
        if (r.signaled && r.signal == s.sig) return "";
        return what + "the waiter " + describe(r);
    }
    const pid_t pid = waiter.pid();
    const int seen = s.sig == SIGSTOP ? SIGCONT : s.sig;
    if (s.sig == SIGSTOP) {
        if (!until([&] { return proc_state(pid) == 'T'; })) return what + "the waiter never stopped";
        waiter.kill_now(SIGCONT);
    }
    // Gone from the pending signals (let in and dropped), and the waiter asleep again.
    const std::uint64_t bit = std::uint64_t(1) << (seen - 1);
    // ShdPnd is the process-wide pending mask. All three checks must hold together before the test
    // gives anything.
    if (!until([&] { return (proc_signal_mask(pid, "ShdPnd") & bit) == 0 && proc_state(pid) != 'T' && asleep_on(w); }))
        return what + "the waiter did not go back to sleep";
    // The give comes only now, so a result of 0 shows that the call survived the signal.
    if (!w.give()) return what + "the test could not give what the waiter waits for";
    const ChildResult r = waiter.wait(kWaiterDeadline);
    if (r.exited && r.exit_code == 0 && !r.timed_out) return "";
    return what + "the waiter " + describe(r);
}

// The ':' check stops a field from matching a longer name that begins with it. The result is 0
// when the file cannot be opened or the field is absent.
std::uint64_t proc_signal_mask(pid_t pid, const char* field) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return 0;
    char line[256];
    const std::size_t n = std::strlen(field);
    std::uint64_t mask = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, field, n) == 0 && line[n] == ':') {
            std::sscanf(line + n + 1, " %" SCNx64, &mask);
            break;
        }
    }
    std::fclose(f);
    return mask;
}

// Taking the last ')' handles names holding ')' or blanks: "123 (a b) S 1" gives 'S'.
char proc_state(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return '?';
    char line[512] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // The state follows the command name, which is in parentheses and may hold blanks.
    const char* end = got ? std::strrchr(line, ')') : nullptr;
    return end && end[1] == ' ' ? end[2] : '?';
}

// Returns -1 when the file is unreadable or has no voluntary_ctxt_switches line.
long proc_sleeps(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[256];
    long n = -1;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) break;
    std::fclose(f);
    return n;
}

}  // namespace kep::test

namespace kep::test {

// Counts are in sysconf(_SC_CLK_TCK) ticks. The result is -1 when the file is unreadable or the
// two fields do not parse.
long proc_cpu_ticks(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    FILE* f = std::fopen(path, "r");
    if (!f) return -1;
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    // After the command name: state, then fields 4 to 13, then utime and stime.
    const char* end = got ? std::strrchr(line, ')') : nullptr;
    long utime = 0, stime = 0;
    if (!end || std::sscanf(end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &utime, &stime) != 2)
        return -1;
    return utime + stime;
}

}  // namespace kep::test
