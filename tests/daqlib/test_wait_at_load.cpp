// A wait made before the libraries' own static initialisers have run, from a
// global object's constructor of a program (wait_at_load): a handled signal
// ends it as it ends a wait made from main, both as the call starts and
// while it sleeps.
#include "test_emg_util.h"

#include "ipc_cleanup.h"
#include "ringbase.h"
#include "wait_trials.h"

#include <cstdlib>
#include <string>

using namespace kep::test;

namespace {

constexpr double kDeadlineS = 60.0;

enum class Moment { kAsItCalls, kAsleep };

// Runs the program with `task` and sends it sig once it is in its call
// (holding the signal) or asleep on semaphore semnum of semid. "" when the
// wait ended with its interruption code and the handler ran once.
std::string interrupt_program(const std::string& task, int sig, Moment moment, int semid, int semnum) {
    const std::string trial = task + (moment == Moment::kAsleep ? ", asleep: " : ", as it calls: ");
    const pid_t test = getpid();
    Child program([&] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != test) return 2;
        setenv("KEP_WAIT_AT_LOAD", task.c_str(), 1);
        execl(KEP_WAIT_AT_LOAD, KEP_WAIT_AT_LOAD, static_cast<char*>(nullptr));
        return 127;
    });
    const std::uint64_t bit = std::uint64_t(1) << (sig - 1);
    const auto ready = [&] {
        if (moment == Moment::kAsleep) return semctl(semid, semnum, GETNCNT) >= 1;
        return (proc_signal_mask(program.pid(), "SigBlk") & bit) != 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ready()) {
        if (proc_state(program.pid()) == 'Z') break;  // ended early: its exit code says why
        if (std::chrono::steady_clock::now() > deadline) return trial + "the program never came to its wait";
        sched_yield();
    }
    program.kill_now(sig);
    const ChildResult r = program.wait(kDeadlineS);
    if (r.exited && r.exit_code == 0 && !r.timed_out) return "";
    if (r.timed_out) return trial + "the wait did not end";
    if (r.signaled) return trial + "died of signal " + std::to_string(r.signal);
    return trial + "exited with " + std::to_string(r.exit_code) + " (see wait_at_load.cpp)";
}

TEST(WaitAtLoad, TheRingFunctionsEndAReadOnAHandledSignal) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    ringbase ring;
    ring.setkey(key.key());
    ring.setsize(256);
    ASSERT_EQ(ring.create(), 0) << ring.getErrorMsg();
    const std::string task = "ring " + std::to_string(key.key());
    for (int sig : {SIGUSR1, SIGINT})
        for (Moment moment : {Moment::kAsItCalls, Moment::kAsleep})
            EXPECT_EQ(interrupt_program(task + " " + std::to_string(sig), sig, moment, ring.getsemid(),
                                        RingDataAvailable),
                      "");
}

TEST(WaitAtLoad, TheEventManagerEndsAConsumersWaitOnAHandledSignal) {
    emg::isolated([&] {
        emg::geometry(4, 1024);  // the program asks for the default geometry
        ASSERT_EQ(emg_attach("atload", 0), 0);
        const int slot_set = static_cast<kep::emg::Partition*>(emg_root.partition)->consumer_semid[0];
        for (int sig : {SIGUSR1, SIGINT})
            for (Moment moment : {Moment::kAsItCalls, Moment::kAsleep})
                EXPECT_EQ(interrupt_program("emg atload " + std::to_string(sig), sig, moment, slot_set, 0), "");
        EXPECT_EQ(emg_release("atload", 0), 0);
    }, 240.0);
}

}  // namespace
