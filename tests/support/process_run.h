// Runs a program the way the tests of the display programs and packages need
// it: in a working directory, with extra environment, stdin from /dev/null,
// its standard output and error captured, on an X display when asked, and
// killed after a timeout.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace kep::test {

struct ProcessSpec {
    std::string program;                                    // path of the program
    std::vector<std::string> args;                          // its arguments
    std::string workdir;                                    // empty: the caller's
    std::vector<std::pair<std::string, std::string>> env;   // set in the child
    bool on_display = false;                                // DISPLAY set to test_display()
    unsigned long max_files = 0;                            // descriptor limit lowered to this; 0 leaves it
    double timeout_s = 120.0;                               // killed after this (ample on a busy host)
};

struct ProcessRun {
    bool exited = false;
    int exit_code = -1;
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

ProcessRun run_process(const ProcessSpec& spec);

// The value of the environment variable `name` with ":" and `item` appended,
// or `item` alone when it is unset or empty (sanitizer option lists).
std::string env_appended(const char* name, const std::string& item);

// For a program that is not instrumented but loads instrumented code: the
// sanitizer runtime is preloaded into it. Leaks of the program itself are not ours.
void preload_sanitizer(ProcessSpec& spec, const std::string& runtime);

// The X display the tests draw on (":N"): DISPLAY, or a private Xvfb started
// once for the test program and stopped when it ends.
std::string test_display();

}  // namespace kep::test
