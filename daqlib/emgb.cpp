// Event manager partitions: creating, finding, attaching and releasing them,
// the gate, and the list operations that the producer and consumers share.
#include "emgb.h"

#include "held_sleep.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sched.h>
#include <thread>
#include <unistd.h>

emg_root_t emg_root = {0, -1, nullptr, nullptr, nullptr, {0, 0}, 0, 0};

kep::emg::semcalls::Hook* kep::emg::semcalls::detail::hook = nullptr;

namespace kep::emg {
namespace {

// Creation parameters of this process.
int emg_nbufs = 4;
int emg_lbuf = 1024;

// Gives back the gate that this process holds. When raising it keeps failing,
// its value is set instead: that also clears this process's undo entry for it,
// the only one there is while a process holds the gate. False only when that
// fails too (the semaphores are gone); a message was printed.
bool give_gate_back(int semid) {
    sembuf op{kSemGate, +1, SEM_UNDO};
    if (sem_ops_repeated(semid, &op, 1)) return true;
    std::perror("emg__gate - semop error");
    if (semctl(semid, kSemGate, SETVAL, 1) == 0) return true;
    std::perror("emg__gate - the gate could not be given back");
    return false;
}

std::int32_t load_acquire(const std::int32_t& word) {
    return std::atomic_ref<const std::int32_t>(word).load(std::memory_order_acquire);
}

void store_release(std::int32_t& word, std::int32_t value) {
    std::atomic_ref<std::int32_t>(word).store(value, std::memory_order_release);
}

bool process_alive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }

// A partition that another process is creating right now: zero-filled until its
// creator writes the name, without the magic until its creator has finished.
// Waits a little while that creator still runs.
void wait_while_being_created(int shmid, const Partition* p, const char* name) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(2);
    while (clock::now() < deadline) {
        if (load_acquire(p->magic) == kMagic) return;
        // The name is compared anew each time: it may have been written since
        // the caller looked, and a partition of another name is not waited for.
        bool fresh = true;
        for (char c : p->name) fresh = fresh && c == 0;
        if (!fresh && std::strncmp(p->name, name, EMG_NAME_LEN) != 0) return;
        shmid_ds ds{};
        if (shmctl(shmid, IPC_STAT, &ds) != 0 || !process_alive(ds.shm_cpid)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

struct Found {
    int shmid = -1;
    Partition* p = nullptr;
};

// Looks through the keys for a partition of this name; remembers the first key
// with no segment in *free_key.
Found find_partition(const char* name, int flags, int* free_key) {
    *free_key = -1;
    for (int key = kKeyFirst; key <= kKeyLast; ++key) {
        int id = shmget(key, sizeof(Partition), 0);
        if (id < 0) {
            if (errno == ENOENT && *free_key < 0 && !(flags & EMG_ATTACH_ONLY)) *free_key = key;
            continue;
        }
        void* addr = shmat(id, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            std::perror("emg_access - shmget");
            continue;
        }
        auto* p = static_cast<Partition*>(addr);
        if (load_acquire(p->magic) != kMagic) wait_while_being_created(id, p, name);
        const bool match = std::strncmp(p->name, name, EMG_NAME_LEN) == 0;
        if (match) return {id, p};
        shmdt(addr);
    }
    return {};
}

enum JoinResult { kJoined, kRefused, kGone, kFailed };

// Checks a found partition against this process's needs and counts the attach.
JoinResult join_partition(const Found& f, int flags) {
    Partition* p = f.p;
    shmid_ds ds{};
    if (shmctl(f.shmid, IPC_STAT, &ds) != 0) return kGone;
    if (flags & EMG_ATTACH_NEW) return kRefused;
    if (load_acquire(p->magic) != kMagic) return kRefused;
    // Geometry comes from shared memory: it must describe this very segment.
    std::int32_t nseg = p->nseg;
    std::int32_t seglen = p->seglen;
    std::int64_t size = partition_size(nseg, seglen);
    if (size < 0 || static_cast<std::uint64_t>(size) > ds.shm_segsz) return kRefused;
    if (seglen < emg_lbuf || nseg < emg_nbufs) return kRefused;
    if (flags & EMG_ATTACH_NOGATE) {
        std::atomic_ref<std::int32_t>(p->attach_count).fetch_add(1);
        return kJoined;
    }
    int semid = p->global_semid;
    sembuf take{kSemGate, -1, SEM_UNDO};
    for (;;) {
        if (semop(semid, &take, 1) == 0) break;
        if (errno == EINTR) continue;
        return kGone;  // the partition was removed while we looked at it
    }
    p->attach_count += 1;
    // A gate kept would stop every process of the partition at its next call.
    if (give_gate_back(semid)) return kJoined;
    p->attach_count -= 1;  // the gate is still this process's: nobody saw the count
    return kFailed;
}

void become_attached(int shmid, Partition* p) {
    emg_root.partition = p;
    emg_root.shmid = shmid;
    emg_root.consumers = p->consumers;
    emg_root.nseg = p->nseg;
    emg_root.seglen = p->seglen;
    emg_root.segdescs = reinterpret_cast<unsigned char*>(p) + sizeof(Partition);
    emg_root.slotmask[0] = emg_root.slotmask[1] = 0;
    emg_root.flags = EMG_ROOT_ATTACHED;
}

void forget_partition() {
    emg_root.flags = 0;
    emg_root.shmid = -1;
    emg_root.partition = nullptr;
    emg_root.consumers = nullptr;
    emg_root.segdescs = nullptr;
    emg_root.slotmask[0] = emg_root.slotmask[1] = 0;
    emg_root.nseg = emg_root.seglen = 0;
}

// What a creation has made so far, undone unless committed.
class Creation {
public:
    ~Creation() {
        if (committed_) return;
        for (int id : semids_)
            if (id >= 0) semctl(id, 0, IPC_RMID);
        if (addr_) shmdt(addr_);
        if (shmid_ >= 0) shmctl(shmid_, IPC_RMID, nullptr);
    }
    int shmid_ = -1;
    void* addr_ = nullptr;
    int semids_[3] = {-1, -1, -1};
    bool committed_ = false;
};

enum CreateResult { kCreated, kCreateFailed, kKeyTaken };

CreateResult create_partition(int key, const char* name, int flags) {
    std::int64_t size = partition_size(emg_nbufs, emg_lbuf);
    if (size < 0) return kCreateFailed;
    Creation c;
    // Exclusive: of two processes creating at one key, only one initialises it.
    c.shmid_ = shmget(key, static_cast<size_t>(size), IPC_CREAT | IPC_EXCL | 0770);
    if (c.shmid_ < 0) return errno == EEXIST ? kKeyTaken : kCreateFailed;
    c.addr_ = shmat(c.shmid_, nullptr, 0);
    if (c.addr_ == reinterpret_cast<void*>(-1)) {
        c.addr_ = nullptr;
        std::perror("shmat error");
        return kCreateFailed;
    }
    auto* p = static_cast<Partition*>(c.addr_);
    // At most 16 bytes, zero-padded, not terminated when 16 long.
    for (std::size_t i = 0, end = strnlen(name, EMG_NAME_LEN); i < EMG_NAME_LEN; ++i)
        p->name[i] = i < end ? name[i] : 0;
    p->attach_count = 1;
    c.semids_[0] = semget(IPC_PRIVATE, 4, IPC_CREAT | 0770);
    if (c.semids_[0] < 0) {
        std::perror("emg_attach - error allocating global sems");
        return kCreateFailed;
    }
    p->global_semid = c.semids_[0];
    std::int32_t pflags = EMG_PFLAG_RECLAIM;
    if (flags & EMG_CREATE_WAITCONS) pflags |= EMG_PFLAG_WAITCONS;
    if (flags & EMG_CREATE_FREE) pflags |= EMG_PFLAG_FREE;
    if (flags & EMG_CREATE_NORECLAIM) pflags &= ~EMG_PFLAG_RECLAIM;
    p->flags = pflags;
    p->nseg = emg_nbufs;
    p->seglen = emg_lbuf;
    unsigned short global_values[4] = {0, static_cast<unsigned short>(emg_nbufs), 0, 0};
    if (semctl(c.semids_[0], 0, SETALL, global_values) != 0) {
        std::perror("emg_attach - error allocating global sems");
        return kCreateFailed;
    }
    p->free_head = 0;
    p->queue_head = -1;
    p->queue_tail = -1;
    p->consumer_count = 0;
    for (int half = 0; half < 2; ++half) {
        p->slot_mask[half] = 0;
        int id = semget(IPC_PRIVATE, 8, IPC_CREAT | 0770);
        unsigned short zeros[8] = {};
        if (id < 0 || semctl(id, 0, SETALL, zeros) != 0) {
            std::perror("emg_attach - error allocating consumer sems");
            if (id >= 0) semctl(id, 0, IPC_RMID);
            return kCreateFailed;
        }
        c.semids_[1 + half] = id;
        p->consumer_semid[half] = id;
    }
    for (emg_consumer& r : p->consumers) r = emg_consumer{};
    auto* d = reinterpret_cast<emg_segdesc*>(p + 1);
    std::int64_t data0 = sizeof(Partition) + std::int64_t(sizeof(emg_segdesc)) * emg_nbufs;
    for (int i = 0; i < emg_nbufs; ++i) {
        d[i] = emg_segdesc{};
        d[i].next = i + 1 < emg_nbufs ? i + 1 : -1;
        d[i].state = 1;
        d[i].offset = static_cast<std::int32_t>(data0 + std::int64_t(i) * emg_lbuf);
    }
    // The magic last: whoever sees it finds a complete partition.
    store_release(p->magic, kMagic);
    if (semctl(c.semids_[0], kSemGate, SETVAL, 1) != 0) {
        std::perror("emg_attach - error allocating global sems");
        return kCreateFailed;
    }
    c.committed_ = true;
    become_attached(c.shmid_, p);
    return kCreated;
}

}  // namespace

std::int64_t partition_size(std::int64_t nseg, std::int64_t seglen) {
    if (nseg < 1 || nseg > EMG_MAX_SEGMENTS || seglen < 1) return -1;
    std::int64_t size = std::int64_t(sizeof(Partition)) + nseg * (std::int64_t(sizeof(emg_segdesc)) + seglen);
    return size > INT32_MAX ? -1 : size;
}

bool attached() { return (emg_root.flags & EMG_ROOT_ATTACHED) && emg_root.partition; }
Partition* partition() { return static_cast<Partition*>(emg_root.partition); }
emg_segdesc* descriptors() { return static_cast<emg_segdesc*>(emg_root.segdescs); }
int segment_count() { return emg_root.nseg; }
int segment_length() { return emg_root.seglen; }

unsigned char* segment_data(int index) {
    // Computed from the checked geometry, not from the offset stored in shared memory.
    auto* base = static_cast<unsigned char*>(emg_root.partition);
    return base + sizeof(Partition) + std::size_t(sizeof(emg_segdesc)) * segment_count() +
           std::size_t(index) * segment_length();
}

int sem_add(int semid, int num, int delta, int flags) {
    sembuf op{static_cast<unsigned short>(num), static_cast<short>(delta), static_cast<short>(flags)};
    return semop(semid, &op, 1);
}

bool sem_ops_repeated(int semid, sembuf* ops, int nops) {
    constexpr int kAttempts = 3;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (semop(semid, ops, nops) == 0) return true;
        if (errno == EAGAIN) return false;  // an answer: it would have to wait
    }
    return false;
}

namespace {

using Clock = std::chrono::steady_clock;

// Waiting without sleeping only pays when another processor can run the
// process being waited for. Asked when the program is loaded: the first
// question reads a file, which no wait may do.
const bool kSeveralCpus = sysconf(_SC_NPROCESSORS_ONLN) > 1;
bool several_cpus() { return kSeveralCpus; }

void cpu_relax() {
    for (int k = 0; k < 32; ++k) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
    }
}

// ---- Signals held back while a call waits ----------------------------------
//
// A handler that runs while a wait spins, or between its last look and its
// sleep, leaves no trace the wait could see, and the sleep would outlast it.
// So a call that may wait holds every signal from its start (see
// held_sleep.h); its waits look for one with a handler while they spin and
// sleep held, in slices. The caller's mask comes back when the outermost such
// call ends, and the handler of a signal that came meanwhile runs then.
[[maybe_unused]] const bool kMaskCallsBound = kep::held::bind_mask_calls();

// Constant-initialised: a call made before the static initialisers have run
// (from another global object's constructor) finds it ready.
struct HeldState {
    int calls = 0;  // HeldSignals alive
    bool held = false;
    sigset_t saved{};  // the caller's mask
};
constinit HeldState g_held;

void hold_signals() {
    if (g_held.held) return;
    const sigset_t all = kep::held::every_signal();
    g_held.held = pthread_sigmask(SIG_BLOCK, &all, &g_held.saved) == 0;
}

void give_signals_back() {
    if (!g_held.held) return;
    g_held.held = false;
    pthread_sigmask(SIG_SETMASK, &g_held.saved, nullptr);
}

// A held signal has a handler and the caller does not block it: it would have
// ended a sleeping wait. Signals without a handler are let in meanwhile.
bool handled_signal_pending() { return g_held.held && kep::held::handled_signal_pending(g_held.saved); }

// Ends a wait for a signal held back meanwhile.
int interrupted() {
    errno = EINTR;
    return -1;
}

// Sleeps in the kernel until op is done. Held signals: in slices, a handled
// one ends an interruptible wait; nothing held: a plain sleep, which any
// handled signal ends with EINTR.
int sleep_on(int semid, sembuf op, bool interruptible) {
    if (!g_held.held) return semop(semid, &op, 1);
    return kep::held::sleep_held(semid, op, g_held.saved, interruptible);
}

// ---- How long to spin --------------------------------------------------------
//
// Putting a process to sleep and waking it again costs it 10 us of CPU or more
// (on a busy host, with cold caches, ten times that), and about as much of
// latency, and the process that wakes it pays too. A spin pays when the wait
// ends within about that time. At full speed most
// waits do: the other side is a segment away. Below full speed almost none
// does: the next segment comes when the producer has gathered it, hundreds of
// microseconds later, and every consumer spinning through that wait before it
// sleeps anyway burned more CPU than the events themselves. So each kind of
// wait keeps the typical length of its recent waits (spins and sleeps alike)
// and spins only while that is short, for about twice that long.
constexpr std::int64_t kSpinWhileTypicalUnderNs = 25'000;
constexpr std::int64_t kSpinAtMostNs = 50'000;
constexpr std::int64_t kSpinAtLeastNs = 5'000;

struct WaitHistory {
    std::int64_t typical_ns = 0;

    std::int64_t spin_ns() const {
        if (!several_cpus() || typical_ns > kSpinWhileTypicalUnderNs) return 0;
        return std::min(kSpinAtMostNs, 2 * typical_ns + kSpinAtLeastNs);
    }
    // A long idle period counts as a long wait, not as many: after it, a few
    // short waits bring the spin back.
    void record(Clock::duration waited) {
        const std::int64_t ns =
            std::min<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count(),
                                   4 * kSpinAtMostNs);
        typical_ns += (ns - typical_ns) / 4;
    }
};
WaitHistory g_history[kWaitKinds];
std::int64_t g_spin_for_tests_ns = -1;

// Spins for op until the deadline, asking the kernel without sleeping: when
// stamp is given only on the rounds after its reading changed (the semaphore
// is raised a moment after the partition changes under the gate), otherwise
// every round. True when op was done; false at the deadline, on a failure
// (errno set) or when a handled signal came (errno EINTR).
bool spin_for(int semid, sembuf op, Clock::time_point deadline, std::uint64_t (*stamp)()) {
    op.sem_flg = static_cast<short>(op.sem_flg | IPC_NOWAIT);
    std::uint64_t seen = stamp ? stamp() : 0;
    int asks = stamp ? 0 : 1;
    for (int round = 1;; ++round) {
        cpu_relax();
        if (stamp) {
            const std::uint64_t now = stamp();
            if (now != seen) {
                seen = now;
                asks = 16;
            }
        }
        if (asks > 0) {
            if (stamp) --asks;
            if (semop(semid, &op, 1) == 0) return true;
            if (errno != EAGAIN) return false;
        }
        if ((round & 15) == 0 && handled_signal_pending()) {
            errno = EINTR;
            return false;
        }
        if ((round & 3) == 0 && Clock::now() > deadline) {
            errno = EAGAIN;
            return false;
        }
    }
}

}  // namespace

HeldSignals::HeldSignals(bool may_wait) {
    // Held before anything else: even the first write to a page shared with
    // the parent since a fork enters the kernel, and a signal would be
    // delivered on the way out.
    if (may_wait) hold_signals();
    ++g_held.calls;
}

HeldSignals::~HeldSignals() {
    if (--g_held.calls == 0) give_signals_back();
}

void set_spin_for_tests(std::int64_t ns) { g_spin_for_tests_ns = ns; }

namespace {

std::uint64_t stamp_of(std::int32_t a, std::int32_t b) {
    return (std::uint64_t(std::uint32_t(a)) << 32) | std::uint32_t(b);
}

}  // namespace

std::uint64_t queue_stamp() {
    // Every distribution moves the tail or raises the generation of the tail.
    const Partition* p = partition();
    std::int32_t tail = load_acquire(p->queue_tail);
    std::int32_t generation = valid_index(tail) ? load_acquire(descriptors()[tail].generation) : 0;
    return stamp_of(tail, generation);
}

std::uint64_t free_stamp() {
    const Partition* p = partition();
    return stamp_of(load_acquire(p->free_head), load_acquire(p->queue_head));
}

int wait_on(int semid, int num, int flags, WaitKind kind, std::uint64_t (*stamp)()) {
    sembuf op{static_cast<unsigned short>(num), -1, static_cast<short>(flags | IPC_NOWAIT)};
    if (semop(semid, &op, 1) == 0) return 0;
    if (errno != EAGAIN || (flags & IPC_NOWAIT)) return -1;
    op.sem_flg = static_cast<short>(flags);
    WaitHistory& history = g_history[kind];
    const auto start = Clock::now();
    const std::int64_t spin = g_spin_for_tests_ns >= 0 ? g_spin_for_tests_ns : history.spin_ns();
    if (spin > 0) {
        hold_signals();
        if (spin_for(semid, op, start + std::chrono::nanoseconds(spin), stamp)) {
            history.record(Clock::now() - start);
            return 0;
        }
        if (errno == EINTR) return interrupted();
        if (errno != EAGAIN) return -1;
    }
    if (sleep_on(semid, op, true) != 0) return -1;
    history.record(Clock::now() - start);
    return 0;
}

namespace {

// Tries for the gate without sleeping, backing off and then yielding the
// processor, for a bounded time. A process that sleeps on the gate is handed
// it by the kernel when it is given back, and keeps it shut for everyone until
// it has been woken and scheduled. Once a few processes sleep there, every
// passage of the gate costs such a wake-up and the others, finding it shut,
// go to sleep too: the gate turns into a convoy that lasts as long as the
// traffic does. Holders keep it for microseconds, so polling gets it.
// A wait that a signal may end holds signals back meanwhile and stops for one.
// 1 taken, 0 still shut, -1 failed (errno set; EINTR for a signal).
int poll_gate(int semid, bool interruptible) {
    sembuf op{kSemGate, -1, SEM_UNDO | IPC_NOWAIT};
    if (semop(semid, &op, 1) == 0) return 1;
    if (errno != EAGAIN) return -1;
    if (interruptible) hold_signals();
    const auto deadline = Clock::now() + (g_spin_for_tests_ns >= 0 ? std::chrono::nanoseconds(g_spin_for_tests_ns)
                                                                   : std::chrono::milliseconds(2));
    for (int attempt = 0;; ++attempt) {
        if (several_cpus() && attempt < 6) {
            for (int k = 0; k < (1 << attempt); ++k) cpu_relax();
        } else {
            if ((attempt & 7) == 0) {
                if (interruptible && handled_signal_pending()) return interrupted();
                if (Clock::now() > deadline) return 0;
            }
            sched_yield();
        }
        if (semop(semid, &op, 1) == 0) return 1;
        if (errno != EAGAIN) return -1;
    }
}

int gate_wait(bool interruptible) {
    if (!attached()) return EMG_FAILURE;
    const int semid = partition()->global_semid;
    for (;;) {
        int r = poll_gate(semid, interruptible);
        if (r == 0) r = sleep_on(semid, sembuf{kSemGate, -1, SEM_UNDO}, interruptible) == 0 ? 1 : -1;
        if (r > 0) return EMG_SUCCESS;
        if (errno != EINTR) break;
        if (interruptible) return EMG_INTERRUPTED;
    }
    std::perror("emg__gate - semop error");
    return EMG_FAILURE;
}

}  // namespace

int take_gate() { return gate_wait(true); }

int take_gate_retry() { return gate_wait(false); }

int give_gate(int free_delta, int queued_delta) {
    int semid = partition()->global_semid;
    sembuf ops[3];
    int n = 0;
    ops[n++] = {kSemGate, +1, SEM_UNDO};
    if (free_delta) ops[n++] = {kSemFree, static_cast<short>(free_delta), 0};
    if (queued_delta)
        ops[n++] = {kSemQueued, static_cast<short>(queued_delta), static_cast<short>(IPC_NOWAIT)};
    if (semop(semid, ops, n) == 0) return 0;
    // The queued count is only an estimate, which a lowering may find at 0:
    // it never keeps the gate or the free count back.
    int result = 0;
    if (!free_delta || !sem_ops_repeated(semid, ops, 2)) {
        // A free count left short would have an allocation wait for a free
        // segment that is there.
        if (free_delta && !sem_ops_repeated(semid, &ops[1], 1)) {
            std::perror("emg - free segment count not raised");
            result = kFreeCountShort;
        }
        if (!give_gate_back(semid)) return kGateHeld;
    }
    if (queued_delta && semop(semid, &ops[n - 1], 1) != 0 && errno != EAGAIN)
        std::perror("emg - queued segment count left off");  // nothing waits on it
    return result;
}

void push_free(int index) {
    Partition* p = partition();
    emg_segdesc& d = descriptors()[index];
    d.state |= 1;
    d.next = p->free_head;
    p->free_head = index;
}

void append_queue(int index) {
    Partition* p = partition();
    emg_segdesc* d = descriptors();
    d[index].next = -1;
    if (!valid_index(p->queue_head)) {
        p->queue_head = index;
    } else if (valid_index(p->queue_tail)) {
        d[p->queue_tail].next = index;
    } else {
        // A damaged tail: find the last element by walking.
        int last = p->queue_head;
        for_each_queued([&](int i, emg_segdesc&) { last = i; });
        d[last].next = index;
    }
    p->queue_tail = index;
}

bool unlink_queued(int index) {
    Partition* p = partition();
    emg_segdesc* d = descriptors();
    int prev = -1;
    int i = p->queue_head;
    for (int steps = 0; valid_index(i) && steps < segment_count(); ++steps) {
        if (i == index) {
            int next = d[i].next;
            if (prev < 0)
                p->queue_head = valid_index(next) ? next : -1;
            else
                d[prev].next = next;
            if (p->queue_tail == index) p->queue_tail = prev;
            d[i].next = -1;
            return true;
        }
        prev = i;
        i = d[i].next;
    }
    return false;
}

namespace {

// Moves queued segments that nobody holds or awaits to the free list when
// someone has used them, the partition frees unwanted segments, or it reclaims
// and the free list is empty.
int recycle_pass() {
    Partition* p = partition();
    int n = 0;
    for_each_queued([&](int i, emg_segdesc& d) {
        if (d.holders != 0 || d.pending[0] != 0 || d.pending[1] != 0) return;
        bool used = (d.received[0] | d.received[1]) != 0;
        if (used || (p->flags & EMG_PFLAG_FREE) ||
            ((p->flags & EMG_PFLAG_RECLAIM) && !valid_index(p->free_head))) {
            if (unlink_queued(i)) {
                push_free(i);
                ++n;
            }
        }
    });
    return n;
}

}  // namespace

int drop_slots(const std::int32_t m[2]) {
    for_each_queued([&](int, emg_segdesc& d) {
        int held = 0;
        for (int j = 0; j < 2; ++j) {
            held += __builtin_popcount(static_cast<std::uint32_t>(d.received[j] & d.pending[j] & m[j]));
            d.pending[j] &= ~m[j];
        }
        d.holders -= held;
        if (d.holders < 0) d.holders = 0;
    });
    int n = recycle_pass();
    // A slot's next owner starts afresh: it must not inherit what this one took.
    for_each_queued([&](int, emg_segdesc& d) {
        d.received[0] &= ~m[0];
        d.received[1] &= ~m[1];
    });
    return n;
}

}  // namespace kep::emg

using namespace kep::emg;

extern "C" {

int emg_ctrl(int selector, int* value) {
    if (selector != 0 && selector != 1) return EMG_NO_PARTITION;
    if (!value) return EMG_FAILURE;
    if (selector == 0) {
        if (*value < 1 || *value > EMG_MAX_SEGMENTS) return EMG_FAILURE;
        emg_nbufs = *value;
    } else {
        if (*value < 1) return EMG_FAILURE;
        emg_lbuf = *value;
    }
    return EMG_SUCCESS;
}

int emg_init(void) {
    producer_on_release(false);
    reader_on_release();
    forget_partition();
    return EMG_SUCCESS;
}

int emg_stat(int selector, int* out) {
    if (!out) return EMG_BAD_SEGMENT;
    if (selector != 0 && selector != 1) return EMG_NO_PARTITION;
    bool att = attached();
    if (selector == 0)
        *out = att ? segment_count() : emg_nbufs;
    else
        *out = att ? segment_length() : emg_lbuf;
    return EMG_SUCCESS;
}

int emg_attach(const char* name, int flags) {
    if (!name) return EMG_FAILURE;
    if (emg_root.flags & EMG_ROOT_ATTACHED) return EMG_IS_ATTACHED;
    // Another process may create or remove a partition while we look: start over
    // then, a bounded number of times.
    for (int attempt = 0; attempt < 50; ++attempt) {
        int free_key = -1;
        Found f = find_partition(name, flags, &free_key);
        if (f.p) {
            JoinResult j = join_partition(f, flags);
            if (j == kJoined) {
                become_attached(f.shmid, f.p);
                return EMG_SUCCESS;
            }
            shmdt(f.p);
            if (j == kRefused) return EMG_INCOMPATIBLE;
            if (j == kFailed) return EMG_FAILURE;
            continue;
        }
        if (flags & EMG_ATTACH_ONLY) return EMG_NO_PARTITION;
        if (free_key < 0) return EMG_TOO_BIG;
        switch (create_partition(free_key, name, flags)) {
        case kCreated: return EMG_SUCCESS;
        case kCreateFailed: return EMG_FAILURE;
        case kKeyTaken: continue;
        }
    }
    return EMG_FAILURE;
}

int emg_release(const char* /*name*/, int flags) {
    if (!attached()) return EMG_FAILURE;
    // An open producer segment goes back to the free list; the reader's segment
    // is given up with the slots below.
    producer_on_release(true);
    reader_on_release();
    if (take_gate_retry() != EMG_SUCCESS) return EMG_FAILURE;
    Partition* p = partition();
    int freed = 0;
    if (emg_root.flags & EMG_ROOT_CONSUMER) {
        std::int32_t m[2] = {emg_root.slotmask[0], emg_root.slotmask[1]};
        for (int j = 0; j < 2; ++j) {
            emg_root.slotmask[j] = 0;
            p->slot_mask[j] &= ~m[j];
            p->consumer_count -= __builtin_popcount(static_cast<std::uint32_t>(m[j]));
        }
        freed = drop_slots(m);
    }
    p->attach_count -= 1;
    bool last = p->attach_count <= 0 && !(flags & EMG_RELEASE_KEEP);
    int shmid = emg_root.shmid;
    bool done = true;
    if (last) {
        // Remove the key first so that nobody finds the partition any more; removing
        // the global set also ends the gate.
        done = shmctl(shmid, IPC_RMID, nullptr) == 0;
        for (int id : {p->consumer_semid[0], p->consumer_semid[1], p->global_semid})
            done = semctl(id, 0, IPC_RMID) == 0 && done;
        if (!done) {
            std::perror("emg_release - partition not removed whole");
            // Still reachable: the gate must not stay with a process that left.
            if (semctl(p->global_semid, kSemGate, SETVAL, 1) != 0 && errno != EINVAL && errno != EIDRM)
                std::perror("emg_release - the gate could not be given back");
        }
    } else {
        done = give_gate(freed, -freed) == 0;
    }
    void* addr = emg_root.partition;
    forget_partition();
    if (shmdt(addr) != 0) {
        std::perror("emg_release - Failure detaching global");
        return EMG_FAILURE;
    }
    return done ? EMG_SUCCESS : EMG_FAILURE;
}

int emg__gate(int close) {
    if (close) {
        HeldSignals held;
        return take_gate();
    }
    if (!attached()) return EMG_FAILURE;
    if (sem_add(partition()->global_semid, kSemGate, +1, SEM_UNDO) == 0) return EMG_SUCCESS;
    std::perror("emg__gate - semop error");
    return EMG_FAILURE;
}

int emg__tmask(int mask[2]) { return mask ? (mask[0] | mask[1]) : 0; }

int bcount(unsigned word) { return __builtin_popcount(word); }

}  // extern "C"
