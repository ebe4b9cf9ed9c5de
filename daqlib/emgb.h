// Internals of the event manager shared by its parts: the partition layout in
// shared memory, the process state accessors, the gate and counting semaphores,
// and the queue and free-list operations. Everything that changes the head, the
// consumer records or the descriptors runs with the gate taken.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "emg.h"
#include "emgsemcalls.h"

namespace kep::emg {

constexpr std::int32_t kMagic = 404;
constexpr int kKeyFirst = 32;
constexpr int kKeyLast = 39;
constexpr int kSlots = EMG_SLOTS;
// Smallest record the manager can read: it looks at words 0, 3 and 4.
constexpr int kMinRecord = 20;

// One consumer slot in the partition (44 bytes).
struct emg_consumer {
    std::int32_t quota;
    std::uint32_t em;
    std::uint32_t cm;
    std::int32_t reserved[4];
    std::int32_t assigned;
    std::int32_t received;
    std::int32_t flags;
    std::int32_t pid;
};

// Consumer record flag bits.
constexpr std::int32_t kConsNoQuota = 0x01;
constexpr std::int32_t kConsWaiting = 0x02;
constexpr std::int32_t kConsTakeQueued = 0x10;

// A consumer sets its waiting bit without the gate; every change of that bit is
// atomic so that none is lost against changes made under the gate.
inline void set_waiting(emg_consumer& c) {
    std::atomic_ref<std::int32_t>(c.flags).fetch_or(kConsWaiting);
}
inline void clear_waiting(emg_consumer& c) {
    std::atomic_ref<std::int32_t>(c.flags).fetch_and(~kConsWaiting);
}

// The fixed part of a partition: head and the 16 consumer records (776 bytes).
struct Partition {
    std::int32_t flags;
    std::int32_t magic;
    std::int32_t attach_count;
    std::int32_t global_semid;
    std::int32_t nseg;
    std::int32_t seglen;
    std::int32_t queue_head;
    std::int32_t queue_tail;
    std::int32_t free_head;
    char name[EMG_NAME_LEN];
    std::int32_t consumer_count;
    std::int32_t consumer_semid[2];
    std::int32_t slot_mask[2];
    emg_consumer consumers[kSlots];
};

// One segment descriptor (52 bytes); the descriptors follow the fixed part.
struct emg_segdesc {
    std::int32_t state;  // bit 0: free or distributed; clear while a producer holds it
    std::int32_t offset; // of the segment's data from the start of the partition
    std::int32_t pending[2];
    std::int32_t received[2];
    std::int32_t holders;
    std::int32_t fill;
    std::int32_t em;
    std::int32_t cm;
    std::int32_t nevents;
    std::int32_t next;
    std::int32_t generation;
};

static_assert(sizeof(emg_consumer) == 44);
static_assert(offsetof(emg_consumer, quota) == 0);
static_assert(offsetof(emg_consumer, em) == 4);
static_assert(offsetof(emg_consumer, cm) == 8);
static_assert(offsetof(emg_consumer, reserved) == 12);
static_assert(offsetof(emg_consumer, assigned) == 28);
static_assert(offsetof(emg_consumer, received) == 32);
static_assert(offsetof(emg_consumer, flags) == 36);
static_assert(offsetof(emg_consumer, pid) == 40);

static_assert(sizeof(Partition) == 776);
static_assert(offsetof(Partition, flags) == 0);
static_assert(offsetof(Partition, magic) == 4);
static_assert(offsetof(Partition, attach_count) == 8);
static_assert(offsetof(Partition, global_semid) == 12);
static_assert(offsetof(Partition, nseg) == 16);
static_assert(offsetof(Partition, seglen) == 20);
static_assert(offsetof(Partition, queue_head) == 24);
static_assert(offsetof(Partition, queue_tail) == 28);
static_assert(offsetof(Partition, free_head) == 32);
static_assert(offsetof(Partition, name) == 36);
static_assert(offsetof(Partition, consumer_count) == 52);
static_assert(offsetof(Partition, consumer_semid) == 56);
static_assert(offsetof(Partition, slot_mask) == 64);
static_assert(offsetof(Partition, consumers) == 72);

static_assert(sizeof(emg_segdesc) == 52);
static_assert(offsetof(emg_segdesc, state) == 0);
static_assert(offsetof(emg_segdesc, offset) == 4);
static_assert(offsetof(emg_segdesc, pending) == 8);
static_assert(offsetof(emg_segdesc, received) == 16);
static_assert(offsetof(emg_segdesc, holders) == 24);
static_assert(offsetof(emg_segdesc, fill) == 28);
static_assert(offsetof(emg_segdesc, em) == 32);
static_assert(offsetof(emg_segdesc, cm) == 36);
static_assert(offsetof(emg_segdesc, nevents) == 40);
static_assert(offsetof(emg_segdesc, next) == 44);
static_assert(offsetof(emg_segdesc, generation) == 48);

// Bytes of a partition of this geometry; -1 when it is out of bounds (the data
// offsets are stored as 32-bit ints, so the whole partition stays below 2 GiB).
std::int64_t partition_size(std::int64_t nseg, std::int64_t seglen);

// Global semaphores.
constexpr int kSemGate = 0;
constexpr int kSemFree = 1;
constexpr int kSemQueued = 2;
constexpr int kSemWaiting = 3;

// Slot bits: slot i is bit i mod 8 of word i div 8 of every two-word mask.
inline int slot_word(int slot) { return slot / 8; }
inline std::int32_t slot_bit(int slot) { return std::int32_t(1) << (slot % 8); }
inline bool has_slot(const std::int32_t mask[2], int slot) {
    return (mask[slot_word(slot)] & slot_bit(slot)) != 0;
}
inline void set_slot(std::int32_t mask[2], int slot) { mask[slot_word(slot)] |= slot_bit(slot); }
inline void clear_slot(std::int32_t mask[2], int slot) {
    mask[slot_word(slot)] &= ~slot_bit(slot);
}

// Access to the partition this process is attached to (null when not attached).
bool attached();
Partition* partition();
emg_segdesc* descriptors();
int segment_count();
int segment_length();
inline bool valid_index(int index) { return index >= 0 && index < segment_count(); }
unsigned char* segment_data(int index);

// Waiting. A wait first asks without sleeping. When waits of its kind have
// lately ended sooner than putting the process to sleep and waking it again
// costs, it then spins for a while, as long as such waits last, before it
// sleeps in the kernel; when they have lately lasted longer, it sleeps at once.
// A signal with a handler ends any wait that may be interrupted, at whatever
// moment of the call it arrives: the call holds every signal from its first
// step, its waits look for one while they spin and sleep with them held, in
// slices (held_sleep.h). A signal without a handler takes effect within a
// slice; an ignored one does not end the wait.

// Holds every signal for the rest of a call that may wait (one, as its first
// step, in every function that waits with take_gate or wait_on), and gives the
// caller's mask back when the outermost such call ends; the handler of a
// signal that arrived meanwhile runs then. With may_wait false (a no-wait
// call, which waits for the gate at most) the signals are held only from the
// moment a wait for the gate begins.
class HeldSignals {
public:
    explicit HeldSignals(bool may_wait = true);
    ~HeldSignals();
    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;
};

// The gate: 0 taken, EMG_INTERRUPTED, or EMG_FAILURE (after perror).
int take_gate();
// Takes the gate, repeating while interrupted.
int take_gate_retry();
// Gives the gate back and, in the same call, adds free_delta (>= 0) to the free
// count and queued_delta to the queued count. Never blocks. A failing call is
// repeated, the gate and the free count apart if need be, and the gate is set
// open when giving it back keeps failing; the queued count is an estimate and
// may stay off. 0; kFreeCountShort when the free count could not be raised
// (the gate is open); kGateHeld when even the gate could not be given back
// (its semaphores are gone). A message was printed for either.
constexpr int kFreeCountShort = 1;
constexpr int kGateHeld = 2;
int give_gate(int free_delta = 0, int queued_delta = 0);

// Adds delta to one semaphore without waiting (delta > 0, or flags
// IPC_NOWAIT). 0, or -1 with errno set.
int sem_add(int semid, int num, int delta, int flags);

// Semaphore operations that never wait (raises, or IPC_NOWAIT), made at once
// or not at all, repeated a few times while they fail: a passing refusal of
// the kernel's (memory for an undo entry, say) does not leave a count wrong.
// True when done; false with errno set.
bool sem_ops_repeated(int semid, sembuf* ops, int nops);

// The kinds of waits on counting semaphores, each with its own history.
enum WaitKind { kWaitSlot, kWaitFree, kWaitConsumer, kWaitKinds };

// Readings of the partition that change whenever a producer may have raised a
// slot semaphore (a segment queued) or the free count (a segment freed).
std::uint64_t queue_stamp();
std::uint64_t free_stamp();
// Lowers a counting semaphore by 1 (flags 0 or IPC_NOWAIT), results as semop:
// -1 with errno EINTR when a signal ended the wait, EAGAIN when it would wait
// with IPC_NOWAIT. While it spins it watches stamp() (when given) and asks the
// kernel again only when the reading changes.
int wait_on(int semid, int num, int flags, WaitKind kind, std::uint64_t (*stamp)() = nullptr);

// For tests: every spinning wait (on a counting semaphore or on the gate)
// spins this long before it sleeps; a negative length gives the choice back.
void set_spin_for_tests(std::int64_t ns);

// Lists. Walks are bounded by the segment count and stop at an invalid index.
void push_free(int index);
void append_queue(int index);
bool unlink_queued(int index);
template <typename F>
void for_each_queued(F&& f) {
    Partition* p = partition();
    emg_segdesc* d = descriptors();
    int i = p->queue_head;
    for (int steps = 0; valid_index(i) && steps < segment_count(); ++steps) {
        int next = d[i].next;
        f(i, d[i]);
        i = next;
    }
}

// Gives up the slots of mask m (held segments lose their holder, pending marks
// are cleared) and recycles what nobody holds any more. Returns the number of
// segments put on the free list (to be counted in the free semaphore).
int drop_slots(const std::int32_t m[2]);

// emg_flush of the full segment `full` followed by emg_allocate(next, 0), with
// the same results; both in one gate hold when a free segment is at hand.
int distribute_and_allocate(emg_segment* full, emg_segment* next);

// emgsc_free of seg followed by emgsc_get(h, seg, flags), with the same
// results; both in one gate hold when the next segment is at hand.
int free_and_get(emgsc_handle* h, emg_segment* seg, int flags);

// Hooks run when the process detaches or resets its state: the producer's open
// segment goes back to the partition (give_back) or is only forgotten; the
// reader forgets the segment it held, so that nothing points into a mapping
// that is gone.
void producer_on_release(bool give_back);
void reader_on_release();

}  // namespace kep::emg
