// The semaphore operations of the event manager (semop).
//
// They go straight to the system. Only tests put a hook in between, through
// tests/daqlib/emg_sem_faults.h, to count the calls and make a chosen one
// fail as the kernel would; product code never sets one. Without a hook each
// call costs one test of a pointer that is always null.
#pragma once

#include <cerrno>
#include <cstddef>
#include <sys/sem.h>

namespace kep::emg {

namespace semcalls {

// Decides for each call whether it goes ahead.
class Hook {
public:
    virtual ~Hook() = default;
    // 0 to make the call, or the errno to fail it with (nothing done, -1
    // returned).
    virtual int onSemop(int semid, const sembuf* ops, int nops) = 0;
};

namespace detail {
// The hook in place, or null (defined with the partition code).
extern Hook* hook;
}  // namespace detail

}  // namespace semcalls

// Every unqualified semop call made inside this namespace, and by the files
// that use it, lands here rather than in the system's: the count is an int,
// an exact match where the system's takes a size_t.
inline int semop(int semid, sembuf* ops, int nops) {
    if (semcalls::detail::hook) [[unlikely]] {
        if (const int err = semcalls::detail::hook->onSemop(semid, ops, nops); err != 0) {
            errno = err;
            return -1;
        }
    }
    return ::semop(semid, ops, static_cast<std::size_t>(nops));
}

}  // namespace kep::emg
