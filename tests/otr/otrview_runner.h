// Runs the otrview program on a script, on an X display: the one in DISPLAY,
// or a private Xvfb started once for the test program when there is none.
#pragma once
#include <string>
#include <vector>

namespace kep::test {

struct OtrviewRun {
    bool exited = false;
    int exit_code = -1;
    bool timed_out = false;
    std::string out;  // standard output
    std::string err;  // standard error
};

// otrview <script> <args...>, its output collected; killed after timeout_s.
OtrviewRun run_otrview(const std::string& script, const std::vector<std::string>& args = {},
                       double timeout_s = 60.0);

// The X display the tests draw on (":N").
std::string test_display();

}  // namespace kep::test
