// When a waiter of the ring spins before it sleeps: on every wait while its
// spins pay, rarely once the other side has become slower, and on every wait
// again soon after the other side is fast once more.
#include "ringspin.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

// Runs `waits` waits; a spin on wait i pays when pays(i). Returns how many spun.
int spinsOver(RingSpinPolicy& policy, int waits, const std::function<bool(int)>& pays) {
    int spins = 0;
    for (int i = 0; i < waits; ++i) {
        if (!policy.spinNext()) continue;
        ++spins;
        policy.spun(pays(i));
    }
    return spins;
}

const auto always = [](int) { return true; };
const auto never = [](int) { return false; };

TEST(RingSpinPolicy, SpinsOnEveryWaitWhileSpinsPay) {
    RingSpinPolicy policy;
    EXPECT_EQ(spinsOver(policy, 1000, always), 1000);
    EXPECT_TRUE(policy.spinning());
}

// Fewer misses in a row than it takes to stop, between spins that pay.
TEST(RingSpinPolicy, MissesBetweenPayingSpinsKeepItSpinning) {
    for (int run = 1; run < RingSpinPolicy::kMissesBeforeSleeping; ++run) {
        RingSpinPolicy policy;
        EXPECT_EQ(spinsOver(policy, 1000, [run](int i) { return i % (run + 1) == run; }), 1000) << run;
    }
}

// A paced writer: no spin pays. After the first misses the waiter sleeps at
// once, and spins only to probe, ever more rarely.
TEST(RingSpinPolicy, SpinsBecomeRareWhenNoneOfThemPays) {
    RingSpinPolicy policy;
    EXPECT_EQ(spinsOver(policy, RingSpinPolicy::kMissesBeforeSleeping, never),
              RingSpinPolicy::kMissesBeforeSleeping);
    EXPECT_FALSE(policy.spinning());
    constexpr int kWaits = 100000;
    const int spins = spinsOver(policy, kWaits, never);
    EXPECT_GE(spins, kWaits / RingSpinPolicy::kLongestProbeGap);
    EXPECT_LE(spins, kWaits / RingSpinPolicy::kLongestProbeGap + 10);
}

// Back at full speed, the next probe pays and every wait spins again.
TEST(RingSpinPolicy, SpinningResumesAtTheNextProbeThatPays) {
    RingSpinPolicy policy;
    spinsOver(policy, 100000, never);
    int waitsUntilSpinning = 0;
    while (!policy.spinning()) {
        ASSERT_LE(++waitsUntilSpinning, RingSpinPolicy::kLongestProbeGap);
        spinsOver(policy, 1, always);
    }
    EXPECT_EQ(spinsOver(policy, 1000, always), 1000);
}

}  // namespace
