/*
 * Forks a child that runs a callable and uses its return value as the exit status; the parent
 * polls for that status until a deadline, then kills and reaps the child. The reaped_ flag is
 * shared by wait, kill_now and the destructor, so a process already collected is not signalled or
 * waited on again.
 */
#include "child_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kep::test {

Child::Child(const std::function<int()>& body) {
    // Flushing every stdio stream before fork keeps buffered output from being written twice, once
    // by each process.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        int code = 1;
        try {
            code = body();
        } catch (...) {
            // An exception leaving body becomes exit code 99, so it does not unwind through the
            // child's copy of the test runner.
            code = 99;
        }
        std::fflush(nullptr);
        // _exit skips the parent's atexit handlers and static destructors; the flush just above
        // saves the child's own output first.
        _exit(code);
    }
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
    }
}

void Child::kill_now(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
}

ChildResult Child::wait(double timeout_s) {
    ChildResult r;
    if (reaped_) return r;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
    int status = 0;
    for (;;) {
        pid_t got = waitpid(pid_, &status, WNOHANG);
        if (got == pid_) break;
        if (got < 0 && errno != EINTR) return r;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {}
            r.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    reaped_ = true;
    if (WIFEXITED(status)) {
        r.exited = true;
        r.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        r.signaled = true;
        r.signal = WTERMSIG(status);
    }
    return r;
}

ChildResult run_in_child(const std::function<int()>& body, double timeout_s) {
    Child c(body);
    return c.wait(timeout_s);
}

}  // namespace kep::test
