// The order in which a compiled selection visits runs, as KepirSql::NextRun
// steps through it, with a jump to the first run at or above a given one.
// The catalogue walk uses the jump to pass over the gaps between catalogue
// runs without stepping through every run number in them.
#pragma once

#include <vector>

class KepirSql;

namespace kep::eventdir {

class RunWalk {
public:
    // Takes the run ranges of a compiled selection (read from its T-code);
    // without a usable T-code the walk asks the selection's NextRun itself.
    void start(KepirSql* selection);
    // The next run, or -1 when the selection names no more: KepirSql::NextRun.
    int next();
    // Steps on from the run returned last, as repeated next() calls would,
    // while that run is below `floor`: the first run reached that is not below
    // it, or -1 when the walk ends first.
    int advanceTo(int floor);

    // Last run of a walk without run ranges (1, 2, 3, ... up to this).
    static constexpr int kLastRun = 99999999;

private:
    struct Range {
        int from, to;
    };
    KepirSql* selection_ = nullptr;
    bool ownSteps_ = false;  // the ranges were read: step here, not through NextRun
    std::vector<Range> ranges_;
    int rangeIndex_ = -1;
    int current_ = 0;
};

}  // namespace kep::eventdir
