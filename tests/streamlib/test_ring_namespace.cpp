// Ring tests run in a private System V IPC namespace when the system allows it
// (as root): whatever a test leaves behind, even when it is killed, disappears
// with the test process. Elsewhere each test's own key and guard clean up.
// The namespace is made when the tests start to run, not when the program is
// loaded: listing the tests (as CTest does before it runs them, with a short
// time limit) must stay quick on a busy host, where making a namespace is not.
#include <gtest/gtest.h>
#include <sched.h>

namespace {

bool g_privateIpc = false;

class PrivateIpc : public ::testing::Environment {
public:
    void SetUp() override { g_privateIpc = unshare(CLONE_NEWIPC) == 0; }
};

[[maybe_unused]] ::testing::Environment* const kPrivateIpc = ::testing::AddGlobalTestEnvironment(new PrivateIpc);

}  // namespace

bool ringTestsHavePrivateIpc() { return g_privateIpc; }
