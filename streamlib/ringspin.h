// Whether a process that must wait for the other side of a ring spins for a
// short while before it sleeps, learned from how its recent spins went.
//
// A spin pays when the other side delivers within the window: the waiter then
// skips the sleep and the wake-up, which cost more CPU than a short spin. At
// full speed that is nearly every wait. When the other side runs slower (a
// detector mostly runs a little below full speed), every spin runs out its
// window and the waiter sleeps anyway, so each wait costs the window on top of
// the sleep. After a few spins in a row that did not pay, the waiter sleeps at
// once, and spins only now and then to see whether the other side has become
// fast again; the gap between those probes doubles with every one that fails.
// One spin that pays turns spinning back on.
#pragma once

#include <algorithm>
#include <chrono>

// How long a wait for the other side spins, when it spins: at full speed the
// other side's next record (or the room it frees) comes well within it. One
// value for the process; a test that must land a signal inside a spin widens
// it in the waiter before the waiter's call.
inline std::chrono::microseconds& ringWaitSpinWindow() {
    static std::chrono::microseconds window{30};
    return window;
}

class RingSpinPolicy {
public:
    static constexpr int kMissesBeforeSleeping = 3;  // spins in a row that ran out
    static constexpr int kFirstProbeGap = 4;         // waits between probes, then doubling
    static constexpr int kLongestProbeGap = 256;

    // Whether this wait spins first.
    bool spinNext() {
        if (gap_ == 0) return true;
        if (++skipped_ < gap_) return false;
        skipped_ = 0;
        return true;
    }

    // How the spin of this wait went.
    void spun(bool paid) {
        if (paid) {
            misses_ = 0;
            gap_ = 0;
            skipped_ = 0;
        } else if (gap_ > 0) {
            gap_ = std::min(gap_ * 2, kLongestProbeGap);
        } else if (++misses_ >= kMissesBeforeSleeping) {
            misses_ = 0;
            gap_ = kFirstProbeGap;
        }
    }

    bool spinning() const { return gap_ == 0; }

private:
    int misses_ = 0;   // spins in a row that ran out, while spinning
    int gap_ = 0;      // 0: spin on every wait; else spin on every gap_-th
    int skipped_ = 0;  // waits slept since the last probe
};
