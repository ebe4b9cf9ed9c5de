// Helpers for the event manager tests. Partitions live at the fixed keys 32 to
// 39, so every test runs in a forked child with a private IPC namespace: nothing
// it makes is visible on the host, and all of it vanishes with the namespace.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <csignal>
#include <sched.h>
#include <string>
#include <sys/ipc.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "emg.h"
#include "emgb.h"

namespace kep::test::emg {

constexpr int kNoNamespace = 77;

// Runs body in a child of its own IPC namespace with a watchdog. GoogleTest
// failures inside the child are printed there and turn into its exit code.
inline void isolated(const std::function<void()>& body, double timeout_s = 60.0) {
    ChildResult r = run_in_child(
        [&] {
            if (unshare(CLONE_NEWIPC) != 0) return kNoNamespace;
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        timeout_s);
    if (r.exited && r.exit_code == kNoNamespace) GTEST_SKIP() << "needs a private IPC namespace (root)";
    EXPECT_FALSE(r.timed_out) << "watchdog killed the test after " << timeout_s << " s";
    EXPECT_TRUE(r.exited && r.exit_code == 0)
        << "exited " << r.exited << " code " << r.exit_code << " signal " << r.signal;
}

// A process of the test (producer or consumer); it dies with its parent. It
// starts as a new program would: whatever partition the parent had attached is
// detached and forgotten (the parent must have no open producer segment).
inline std::unique_ptr<Child> spawn(const std::function<void()>& body) {
    pid_t parent = getpid();
    return std::make_unique<Child>([body, parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) return 2;
        if (emg_root.partition) shmdt(emg_root.partition);
        emg_init();
        emgsc_conptr = nullptr;
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
}

inline bool finished_ok(Child& c, double timeout_s = 60.0) {
    ChildResult r = c.wait(timeout_s);
    return r.exited && r.exit_code == 0 && !r.timed_out;
}

// A one-way signal between processes of a test, made before forking.
class Signal {
public:
    Signal() {
        if (pipe(fd_) != 0) fd_[0] = fd_[1] = -1;
    }
    ~Signal() {
        close(fd_[0]);
        close(fd_[1]);
    }
    Signal(const Signal&) = delete;
    Signal& operator=(const Signal&) = delete;
    void post() {
        char c = 'x';
        (void)!write(fd_[1], &c, 1);
    }
    bool wait(double timeout_s = 30.0) {
        pollfd p{fd_[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(timeout_s * 1000)) != 1) return false;
        char c;
        return read(fd_[0], &c, 1) == 1;
    }

private:
    int fd_[2];
};

inline void put_be32(unsigned char* at, std::uint32_t v) {
    at[0] = static_cast<unsigned char>(v >> 24);
    at[1] = static_cast<unsigned char>(v >> 16);
    at[2] = static_cast<unsigned char>(v >> 8);
    at[3] = static_cast<unsigned char>(v);
}

inline std::uint32_t get_be32(const unsigned char* at) {
    return (std::uint32_t(at[0]) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
}

inline unsigned char pattern_byte(std::uint32_t seq, std::size_t i) {
    return static_cast<unsigned char>((seq * 131u + i * 7u + (i >> 8)) & 0xff);
}

// A raw event record of `bytes` bytes: word 0 byte count, word 1 sequence
// number, word 3 cm, word 4 em (all big-endian), the rest a pattern of seq.
inline std::vector<unsigned char> make_event(std::uint32_t seq, std::uint32_t bytes, std::uint32_t cm,
                                             std::uint32_t em) {
    std::vector<unsigned char> ev(bytes < 20 ? 20 : bytes);
    for (std::size_t i = 0; i < ev.size(); ++i) ev[i] = pattern_byte(seq, i);
    put_be32(&ev[0], bytes);
    put_be32(&ev[4], seq);
    put_be32(&ev[12], cm);
    put_be32(&ev[16], em);
    ev.resize(bytes < 20 ? ev.size() : bytes);
    return ev;
}

// True when the record at `at` is exactly what make_event gives for its
// sequence number, byte count and masks.
inline bool event_intact(const unsigned char* at, std::size_t len, std::uint32_t* seq_out = nullptr) {
    if (len < 20 || get_be32(at) != len) return false;
    std::uint32_t seq = get_be32(at + 4);
    std::vector<unsigned char> want = make_event(seq, static_cast<std::uint32_t>(len), get_be32(at + 12),
                                                 get_be32(at + 16));
    if (seq_out) *seq_out = seq;
    return std::memcmp(want.data(), at, len) == 0;
}

// The partition at `key`, as the test sees it (attached read-write).
class PartitionView {
public:
    explicit PartitionView(int key) {
        id_ = shmget(key, 0, 0);
        if (id_ >= 0) {
            void* a = shmat(id_, nullptr, 0);
            if (a != reinterpret_cast<void*>(-1)) p_ = static_cast<kep::emg::Partition*>(a);
        }
    }
    ~PartitionView() {
        if (p_) shmdt(p_);
    }
    PartitionView(const PartitionView&) = delete;
    PartitionView& operator=(const PartitionView&) = delete;
    bool ok() const { return p_ != nullptr; }
    int shmid() const { return id_; }
    kep::emg::Partition* operator->() const { return p_; }
    kep::emg::Partition* head() const { return p_; }
    kep::emg::emg_segdesc* desc() const { return reinterpret_cast<kep::emg::emg_segdesc*>(p_ + 1); }
    int global(int num) const { return semctl(p_->global_semid, num, GETVAL); }
    int slot_sem(int slot) const { return semctl(p_->consumer_semid[slot / 8], slot % 8, GETVAL); }
    // Length of the free list (bounded walk).
    int free_count() const {
        int n = 0;
        for (int i = p_->free_head; i >= 0 && i < p_->nseg && n <= p_->nseg; i = desc()[i].next) ++n;
        return n;
    }
    int queue_count() const {
        int n = 0;
        for (int i = p_->queue_head; i >= 0 && i < p_->nseg && n <= p_->nseg; i = desc()[i].next) ++n;
        return n;
    }

private:
    int id_ = -1;
    kep::emg::Partition* p_ = nullptr;
};

// Shared-memory segments and semaphore sets in this IPC namespace.
inline int ipc_object_count() {
    int n = 0;
    for (const char* path : {"/proc/sysvipc/shm", "/proc/sysvipc/sem"}) {
        FILE* f = std::fopen(path, "r");
        if (!f) return -1;
        char line[512];
        int lines = 0;
        while (std::fgets(line, sizeof line, f)) ++lines;
        std::fclose(f);
        n += lines > 0 ? lines - 1 : 0;
    }
    return n;
}

// Waits until `count` processes sleep on semaphore num of set semid waiting for
// it to rise, so that a signal is sure to interrupt a wait.
inline bool wait_for_sleepers(int semid, int num, int count = 1, double timeout_s = 20.0) {
    for (int i = 0; i < static_cast<int>(timeout_s * 1000); ++i) {
        if (semctl(semid, num, GETNCNT) >= count) return true;
        usleep(1000);
    }
    return false;
}

// A SIGUSR1 handler that does nothing: a blocked semop then returns EINTR.
inline void catch_sigusr1() {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
}

// The partition this process is attached to, as the test sees it.
inline kep::emg::Partition* part() { return static_cast<kep::emg::Partition*>(emg_root.partition); }
inline kep::emg::emg_segdesc* desc() { return static_cast<kep::emg::emg_segdesc*>(emg_root.segdescs); }
inline int global_sem(int num) { return semctl(part()->global_semid, num, GETVAL); }
inline int slot_sem(int slot) { return semctl(part()->consumer_semid[slot / 8], slot % 8, GETVAL); }

// Lengths of its free list and queue (bounded walks).
inline int free_count() {
    int n = 0;
    for (int i = part()->free_head; i >= 0 && n <= part()->nseg; i = desc()[i].next) ++n;
    return n;
}
inline int queue_count() {
    int n = 0;
    for (int i = part()->queue_head; i >= 0 && n <= part()->nseg; i = desc()[i].next) ++n;
    return n;
}

// Sets the creation geometry of this process.
inline void geometry(int nseg, int seglen) {
    ASSERT_EQ(emg_ctrl(0, &nseg), 0);
    ASSERT_EQ(emg_ctrl(1, &seglen), 0);
}

}  // namespace kep::test::emg
