// Ring tests run in a private System V IPC namespace when the system allows it
// (as root): whatever a test leaves behind, even when it is killed, disappears
// with the test process. Elsewhere each test's own key and guard clean up.
#include <sched.h>

namespace {
const bool kPrivateIpc = unshare(CLONE_NEWIPC) == 0;
}  // namespace

bool ringTestsHavePrivateIpc() { return kPrivateIpc; }
