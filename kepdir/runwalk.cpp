/*
 * Walks the runs a compiled selection allows: through its NextRun, or, when its T-code can be
 * read, through the run ranges taken from it. start resets the walk; next and advanceTo both move
 * on from current_, the run returned last.
 */
#include "runwalk.h"

#include <algorithm>

#include "KepSql.h"
#include "selectionshape.h"

namespace kep::eventdir {

void RunWalk::start(KepirSql* selection) {
    selection_ = selection;
    ranges_.clear();
    rangeIndex_ = -1;
    current_ = 0;
    SelectionShape shape;
    // A T-code that cannot be read leaves shape's ranges empty, so nothing is copied below.
    ownSteps_ = selection != nullptr && readSelectionShape(selection->Tcode(), shape);
    for (const auto& r : shape.ranges) ranges_.push_back({r.from, r.to});
}

int RunWalk::next() {
    if (!ownSteps_) {
        current_ = selection_ ? selection_->NextRun() : -1;
        return current_;
    }
    const int n = static_cast<int>(ranges_.size());
    if (n == 0) {
        // Once the walk has ended with -1 it stays ended.
        if (current_ >= kLastRun || current_ < 0) return current_ = -1;
        return ++current_;
    }
    if (rangeIndex_ >= n) return current_ = -1;
    if (rangeIndex_ < 0) {
        rangeIndex_ = 0;
        return current_ = ranges_[0].from;
    }
    // A range whose end lies below its start gives only its start.
    if (current_ >= ranges_[rangeIndex_].to) {
        if (++rangeIndex_ >= n) return current_ = -1;
        return current_ = ranges_[rangeIndex_].from;
    }
    return ++current_;
}

int RunWalk::advanceTo(int floor) {
    int run = current_;
    while (run >= 0 && run < floor) {
        if (ownSteps_ && ranges_.empty()) {
            // 1, 2, 3, ...: every number up to the last run is visited.
            if (floor <= kLastRun) return current_ = floor;
            return current_ = -1;
        }
        if (ownSteps_ && rangeIndex_ >= 0 && rangeIndex_ < static_cast<int>(ranges_.size())) {
            // A range is stepped through up to its upper end (its start alone
            // when the end lies below it).
            const Range& r = ranges_[rangeIndex_];
            // With ranges {10,20},{50,60} at run 12: floor 15 returns 15; floor 40 parks at 20, so
            // that next() gives 50.
            if (floor <= std::max(r.from, r.to)) return current_ = floor;
            current_ = std::max(r.from, r.to);
        }
        run = next();
    }
    return run;
}

}  // namespace kep::eventdir
