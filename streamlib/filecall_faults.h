// Failing the file stream's system calls on purpose: for tests only, never
// included by product code.
//
// Every write (pwrite, pwritev), truncation (ftruncate), free-space query
// (statvfs, fstatvfs), block read (pread) and close of a file (close) of every
// file stream in the process passes a FaultPlan while a ScopedFaults holds
// it. The plan counts the calls of the kinds it watches and fails the k-th
// (1-based) and, if asked, the ones after it: with an errno (EIO, ENOSPC,
// EDQUOT...) or with a short count, the write moving only the first n bytes. A test counts a session's
// calls once, then runs it again failing each call in turn:
//
//     kep::filecalls::FaultPlan count;                    // fails nothing
//     { kep::filecalls::ScopedFaults on(count); session(); }
//     for (int k = 1; k <= count.calls(); ++k) {
//         auto plan = kep::filecalls::FaultPlan::failing(k, EIO);
//         kep::filecalls::ScopedFaults on(plan);
//         session();                                       // sees -1 where call k fails
//         ... check the file against what the session was told ...
//     }
//
// FaultPlan::shortCount(k, n) makes the k-th call, if it moves bytes, move at
// most n of them (other kinds of call go ahead); shortThenFailing(k, n, err)
// also fails the call after it, as a disk that fills in the middle of a write. plan.failing(k, err, count)
// fails `count` calls from the k-th on (kForever: every later one too), for a
// fault that lasts; plan.stop() lets every later call through, as a disk that
// works again. Reads are watched only when asked (watchReads), since the
// faults that matter are in what changes the file; closes too (watchCloses),
// so that the numbers of the other calls stay as they were.
//
// Faults at calls apart, added to any plan: plan.failCall(k, err) fails the
// k-th call, plan.shortCall(k, n) cuts the k-th short, so that
// FaultPlan().failCall(3, EIO).failCall(7, EIO) fails two calls with others
// between them; plan.failKind(Call::Truncate, err, count, skip) fails `count`
// calls of one kind after the first `skip` of them, whatever their numbers.
// plan.observe(f) calls f(call, k) before each watched call is decided, as a
// test that looks at the file at every call (what a crash there would leave)
// does.
#pragma once

#include "filecalls.h"

#include <climits>
#include <cstddef>
#include <functional>
#include <map>
#include <vector>

namespace kep::filecalls {

// Puts `hook` between the file streams and the system (null: none). Returns
// the hook it replaces.
inline Hook* setHook(Hook* hook) {
    Hook* old = detail::hook;
    detail::hook = hook;
    return old;
}

class FaultPlan : public Hook {
public:
    static constexpr int kForever = INT_MAX;

    FaultPlan() = default;  // counts, fails nothing
    // Calls first .. first + count - 1 fail with errno `err`.
    static FaultPlan failing(int first, int err, int count = 1) {
        FaultPlan p;
        p.first_ = first;
        p.count_ = count;
        p.err_ = err;
        return p;
    }
    // Call `k`, if it is a write or a read, moves at most `bytes` bytes.
    static FaultPlan shortCount(int k, std::size_t bytes) {
        FaultPlan p;
        p.first_ = k;
        p.count_ = 1;
        p.shortBytes_ = bytes;
        return p;
    }
    // A disk filling in the middle of a write: call `k` moves at most `bytes`
    // bytes, call k + 1 fails with `err`.
    static FaultPlan shortThenFailing(int k, std::size_t bytes, int err) {
        FaultPlan p = failing(k, err, 2);
        p.shortFirst_ = true;
        p.shortBytes_ = bytes;
        return p;
    }
    FaultPlan& watchReads(bool on = true) {
        watchReads_ = on;
        return *this;
    }
    FaultPlan& watchCloses(bool on = true) {
        watchCloses_ = on;
        return *this;
    }
    // Call `k` fails with errno `err`.
    FaultPlan& failCall(int k, int err) {
        at_[k] = {err, 0};
        return *this;
    }
    // Call `k`, if it is a write or a read, moves at most `bytes` bytes.
    FaultPlan& shortCall(int k, std::size_t bytes) {
        at_[k] = {0, bytes};
        return *this;
    }
    // `count` calls of kind `call` after the first `skip` of them fail with
    // errno `err`. Several kinds may be given, each once.
    FaultPlan& failKind(Call call, int err, int count = 1, int skip = 0) {
        kinds_.push_back({call, err, count, skip});
        return *this;
    }
    // f(call, k) before each watched call (the k-th) is decided.
    FaultPlan& observe(std::function<void(Call, int)> f) {
        observer_ = std::move(f);
        return *this;
    }
    // No call fails from now on (the counting goes on).
    void stop() {
        count_ = 0;
        at_.clear();
        kinds_.clear();
    }

    // Calls watched so far, and their kinds in order.
    int calls() const { return static_cast<int>(seen_.size()); }
    const std::vector<Call>& seen() const { return seen_; }
    // Calls that this plan made fail or cut short.
    int faults() const { return faults_; }

    int onCall(Call call, std::size_t& bytes) override {
        if ((call == Call::Read && !watchReads_) || (call == Call::Close && !watchCloses_)) return 0;
        seen_.push_back(call);
        const int k = calls();
        if (observer_) observer_(call, k);
        for (KindFault& f : kinds_) {
            if (f.call != call || f.count == 0) continue;
            if (f.skip > 0) {
                --f.skip;
                break;
            }
            if (f.count != kForever) --f.count;
            ++faults_;
            return f.err;
        }
        if (auto it = at_.find(k); it != at_.end()) {
            if (it->second.err != 0) {
                ++faults_;
                return it->second.err;
            }
            if (call == Call::Write || call == Call::Read) {
                ++faults_;
                if (bytes > it->second.shortBytes) bytes = it->second.shortBytes;
            }
            return 0;
        }
        if (k < first_ || count_ == 0 || (count_ != kForever && k - first_ >= count_)) return 0;
        if (err_ != 0 && !(shortFirst_ && k == first_)) {
            ++faults_;
            return err_;
        }
        if (call == Call::Write || call == Call::Read) {
            ++faults_;
            if (bytes > shortBytes_) bytes = shortBytes_;
        }
        return 0;
    }

private:
    int first_ = 0;  // 0: none
    int count_ = 0;
    int err_ = 0;    // 0: a short count
    bool shortFirst_ = false;  // the first call is cut short, the others fail
    std::size_t shortBytes_ = 0;
    bool watchReads_ = false;
    bool watchCloses_ = false;
    int faults_ = 0;
    std::vector<Call> seen_;
    struct Fault {
        int err;                 // 0: a short count
        std::size_t shortBytes;
    };
    std::map<int, Fault> at_;    // faults at calls apart, by call number
    struct KindFault {
        Call call;
        int err;
        int count;  // calls still to fail
        int skip;   // calls of the kind still to let through first
    };
    std::vector<KindFault> kinds_;
    std::function<void(Call, int)> observer_;
};

// Holds a hook in place for its scope and puts back the one before.
class ScopedFaults {
public:
    explicit ScopedFaults(Hook& hook) : old_(setHook(&hook)) {}
    ~ScopedFaults() { setHook(old_); }
    ScopedFaults(const ScopedFaults&) = delete;
    ScopedFaults& operator=(const ScopedFaults&) = delete;

private:
    Hook* old_;
};

}  // namespace kep::filecalls
