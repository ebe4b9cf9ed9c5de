// Helpers of the ring tests: direct access to a ring segment and its
// semaphores (independent of the code under test, to build damaged rings and
// to see who is waiting), and a watchdog for tests that run ring operations
// in the test process itself, and how the tests wait for forked children.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "child_process.h"

namespace kep::test::ring {

// How long a test waits for a forked child before it counts as hung.
constexpr double kDeadline = 30.0;

inline bool exitedWith0(const ChildResult& r) { return r.exited && r.exit_code == 0 && !r.timed_out; }

union SemArg {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

inline int semValue(int semid, int n) { return semctl(semid, n, GETVAL); }
inline int semWaiters(int semid, int n) { return semctl(semid, n, GETNCNT); }

// Waits until `count` processes sleep on semaphore n; false after the deadline.
inline bool waitForSleepers(int semid, int n, int count, double seconds = kDeadline) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (semWaiters(semid, n) >= count) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

inline int semAdd(int semid, int n, int delta) {
    sembuf op{static_cast<unsigned short>(n), static_cast<short>(delta), 0};
    return semop(semid, &op, 1);
}

inline int semSet(int semid, int n, int value) {
    SemArg arg;
    arg.val = value;
    return semctl(semid, n, SETVAL, arg);
}

struct Header {
    std::int32_t count, rdoff, wroff;
};

// The segment of a ring, attached by key, for writing records and headers by hand.
class RawRing {
public:
    explicit RawRing(key_t key) {
        shmid_ = shmget(key, 0, 0);
        semid_ = semget(key, 0, 0);
        if (shmid_ >= 0) {
            shmid_ds ds{};
            shmctl(shmid_, IPC_STAT, &ds);
            size_ = static_cast<int>(ds.shm_segsz) - 12;
            void* a = shmat(shmid_, nullptr, 0);
            if (a != reinterpret_cast<void*>(-1)) addr_ = static_cast<char*>(a);
        }
    }
    ~RawRing() {
        if (addr_) shmdt(addr_);
    }
    RawRing(const RawRing&) = delete;
    RawRing& operator=(const RawRing&) = delete;

    bool ok() const { return addr_ != nullptr && semid_ >= 0; }
    int semid() const { return semid_; }
    int size() const { return size_; }
    Header header() const {
        Header h;
        std::memcpy(&h, addr_, 12);
        return h;
    }
    void setHeader(Header h) { std::memcpy(addr_, &h, 12); }
    unsigned char byteAt(int offset) const { return static_cast<unsigned char>(addr_[12 + offset]); }

    // Appends bytes at the write offset, wrapping, and counts them.
    void append(const void* bytes, int n) {
        Header h = header();
        const char* in = static_cast<const char*>(bytes);
        for (int i = 0; i < n; ++i) addr_[12 + (h.wroff + i) % size_] = in[i];
        h.wroff = (h.wroff + n) % size_;
        h.count += n;
        setHeader(h);
    }
    // A record with any length word, followed by `data`.
    void appendRecord(std::int32_t lengthWord, const std::string& data) {
        append(&lengthWord, 4);
        append(data.data(), static_cast<int>(data.size()));
    }

private:
    int shmid_ = -1;
    int semid_ = -1;
    int size_ = 0;
    char* addr_ = nullptr;
};

// SIGALRM after a deadline: a ring wait in the test process then returns -11
// (the ring lets SIGALRM through while it waits) and the test fails instead of
// hanging; whatever it created is still removed by its guards.
class AlarmWatchdog {
public:
    explicit AlarmWatchdog(unsigned seconds = 20) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &old_);
        alarm(seconds);
    }
    ~AlarmWatchdog() {
        alarm(0);
        sigaction(SIGALRM, &old_, nullptr);
    }
    AlarmWatchdog(const AlarmWatchdog&) = delete;
    AlarmWatchdog& operator=(const AlarmWatchdog&) = delete;

private:
    struct sigaction old_ {};
};

// A record body that says which record it is: seq in the first four bytes,
// then bytes derived from seq, so that a torn or misplaced copy is noticed.
inline std::string recordBody(std::uint32_t seq, int length) {
    std::string s(static_cast<size_t>(length), '\0');
    for (int i = 0; i < length; ++i) s[i] = static_cast<char>((seq * 31 + static_cast<std::uint32_t>(i) * 7) & 0xFF);
    if (length >= 4) std::memcpy(s.data(), &seq, 4);
    return s;
}

inline bool bodyIsIntact(const char* data, int length, std::uint32_t* seqOut) {
    if (length < 4) return false;
    std::uint32_t seq;
    std::memcpy(&seq, data, 4);
    std::string expect = recordBody(seq, length);
    if (std::memcmp(expect.data(), data, static_cast<size_t>(length)) != 0) return false;
    *seqOut = seq;
    return true;
}

}  // namespace kep::test::ring
