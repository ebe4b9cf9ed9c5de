// Failing the event manager's semaphore operations on purpose, in the process
// that holds the plan (a child forked meanwhile inherits a copy: fork the
// processes that must run clean first).
//
// A SemFaultPlan counts the semop calls that its filter lets it see (all of
// them unless one is given) and fails `count` of them from the k-th on with an
// errno:
//
//     kep::test::emg::SemFaultPlan count;               // fails nothing
//     { kep::test::emg::ScopedSemFaults on(count); session(); }
//     for (int k = 1; k <= count.calls(); ++k) {
//         auto plan = SemFaultPlan::failing(k, EIO, 2);  // twice in a row
//         ScopedSemFaults on(plan);
//         session();
//     }
#pragma once

#include <climits>
#include <functional>
#include <sys/sem.h>

#include "emgsemcalls.h"

namespace kep::test::emg {

class SemFaultPlan : public kep::emg::semcalls::Hook {
public:
    static constexpr int kForever = INT_MAX;
    using Filter = std::function<bool(int semid, const sembuf* ops, int nops)>;

    SemFaultPlan() = default;  // counts, fails nothing
    static SemFaultPlan failing(int first, int err, int count = 1, Filter filter = nullptr) {
        SemFaultPlan p;
        p.first_ = first;
        p.err_ = err;
        p.count_ = count;
        p.filter_ = std::move(filter);
        return p;
    }

    int calls() const { return calls_; }
    int faults() const { return faults_; }

    int onSemop(int semid, const sembuf* ops, int nops) override {
        if (filter_ && !filter_(semid, ops, nops)) return 0;
        const int k = ++calls_;
        if (first_ == 0 || k < first_ || (count_ != kForever && k - first_ >= count_)) return 0;
        ++faults_;
        return err_;
    }

private:
    int first_ = 0;  // 0: none
    int err_ = 0;
    int count_ = 0;
    Filter filter_;
    int calls_ = 0;
    int faults_ = 0;
};

// Holds a plan in place for its scope and puts back the hook before.
class ScopedSemFaults {
public:
    explicit ScopedSemFaults(kep::emg::semcalls::Hook& hook) : old_(kep::emg::semcalls::detail::hook) {
        kep::emg::semcalls::detail::hook = &hook;
    }
    ~ScopedSemFaults() { kep::emg::semcalls::detail::hook = old_; }
    ScopedSemFaults(const ScopedSemFaults&) = delete;
    ScopedSemFaults& operator=(const ScopedSemFaults&) = delete;

private:
    kep::emg::semcalls::Hook* old_;
};

}  // namespace kep::test::emg
