#include "runwalk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "KepSql.h"

namespace kep::eventdir {

namespace {

// The T-code is a packed block of host-order words: size, names, then counted
// arrays of fixed-size entries, the run ranges last.
class TcodeReader {
public:
    TcodeReader(const char* block, std::int64_t size) : p_(block), left_(size) {}
    bool word(std::int32_t& v) {
        if (left_ < 4) return false;
        std::memcpy(&v, p_, 4);
        p_ += 4;
        left_ -= 4;
        return true;
    }
    bool skip(std::int64_t n) {
        if (n < 0 || n > left_) return false;
        p_ += n;
        left_ -= n;
        return true;
    }
    // A count word followed by that many entries of `bytes` each.
    bool skipArray(int bytes) {
        std::int32_t count;
        return word(count) && count >= 0 && skip(std::int64_t{count} * bytes);
    }

private:
    const char* p_;
    std::int64_t left_;
};

}  // namespace

bool RunWalk::readRanges(const char* tcode) {
    if (tcode == nullptr) return false;
    std::int32_t total;
    std::memcpy(&total, tcode, 4);
    TcodeReader in(tcode, total);
    std::int32_t names;
    if (!in.skip(4) || !in.word(names) || names < 0) return false;
    for (std::int32_t i = 0; i < names; ++i) {
        std::int32_t length;
        if (!in.word(length) || !in.skip(length)) return false;
    }
    // numbers, dates, times, fields, primaries, expression items
    for (int bytes : {12, 12, 16, 8, 8, 12}) {
        if (!in.skipArray(bytes)) return false;
    }
    std::int32_t count;
    if (!in.word(count) || count < 0) return false;
    ranges_.clear();
    for (std::int32_t i = 0; i < count; ++i) {
        Range r;
        if (!in.word(r.from) || !in.word(r.to)) return false;
        ranges_.push_back(r);
    }
    return true;
}

void RunWalk::start(KepirSql* selection) {
    selection_ = selection;
    ranges_.clear();
    rangeIndex_ = -1;
    current_ = 0;
    ownSteps_ = selection != nullptr && readRanges(selection->Tcode());
}

int RunWalk::next() {
    if (!ownSteps_) {
        current_ = selection_ ? selection_->NextRun() : -1;
        return current_;
    }
    const int n = static_cast<int>(ranges_.size());
    if (n == 0) {
        if (current_ >= kLastRun || current_ < 0) return current_ = -1;
        return ++current_;
    }
    if (rangeIndex_ >= n) return current_ = -1;
    if (rangeIndex_ < 0) {
        rangeIndex_ = 0;
        return current_ = ranges_[0].from;
    }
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
            if (floor <= std::max(r.from, r.to)) return current_ = floor;
            current_ = std::max(r.from, r.to);
        }
        run = next();
    }
    return run;
}

}  // namespace kep::eventdir
