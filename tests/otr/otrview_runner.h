// Runs the otrview program on a script, on an X display: the one in DISPLAY,
// or a private Xvfb started once for the test program when there is none.
#pragma once
#include <string>
#include <vector>

#include "process_run.h"

namespace kep::test {

using OtrviewRun = ProcessRun;

// otrview <script> <args...>, its output collected; killed after timeout_s
// (by default the ample one of every test program).
OtrviewRun run_otrview(const std::string& script, const std::vector<std::string>& args = {},
                       double timeout_s = ProcessSpec().timeout_s);

}  // namespace kep::test
