// Running test code in forked children with a watchdog, so that a test of
// blocking IPC or of an exit(1) path fails instead of hanging or ending the runner.
#pragma once
#include <cstdio>
#include <functional>
#include <sys/types.h>

namespace kep::test {

struct ChildResult {
    bool exited = false;     // ended through exit()/return
    int exit_code = -1;      // valid when exited
    bool signaled = false;   // ended by a signal
    int signal = 0;          // valid when signaled
    bool timed_out = false;  // killed by the watchdog
};

// A forked child running `body`; its return value is the exit code. Output of
// GoogleTest assertions inside the child is lost, so return a non-zero code
// (or use CHILD_EXPECT) to report a failure.
class Child {
public:
    explicit Child(const std::function<int()>& body);
    ~Child();  // kills and reaps a child still running
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    // Waits at most timeout_s seconds, then kills the child (SIGKILL).
    ChildResult wait(double timeout_s = 30.0);
    void kill_now(int sig);

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
};

// Runs body in a child and waits for it.
ChildResult run_in_child(const std::function<int()>& body, double timeout_s = 30.0);

}  // namespace kep::test

// For use inside a child body: report the failed condition and return a code.
#define CHILD_EXPECT(cond)                                                                   \
    do {                                                                                     \
        if (!(cond)) {                                                                       \
            std::fprintf(stderr, "%s:%d: child check failed: %s\n", __FILE__, __LINE__, #cond); \
            return 100 + __LINE__ % 100;                                                     \
        }                                                                                    \
    } while (0)
