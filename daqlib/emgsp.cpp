// Producer side, segment level: taking a free segment, handing a filled one to
// the consumers, giving one back unused, and purging what nobody wants.
#include <cerrno>
#include <cstdio>
#include <new>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <vector>

#include "emgb.h"
#include "emgproducer.h"

using namespace kep::emg;

namespace {

bool any_consumer_waiting(const Partition* p) {
    for (const emg_consumer& c : p->consumers)
        if (c.flags & kConsWaiting) return true;
    return false;
}

// With partition flag bit 2 the producer only goes on while a consumer waits.
int wait_for_waiting_consumer(int flags) {
    Partition* p = partition();
    for (;;) {
        int r = take_gate();
        if (r != EMG_SUCCESS) return r;
        bool found = any_consumer_waiting(p);
        if (give_gate() != 0) return EMG_FAILURE;
        if (found) {
            // Consume one "consumer waiting" signal if there is one, so that the
            // count does not grow without bound while consumers keep asking.
            if (sem_add(p->global_semid, kSemWaiting, -1, IPC_NOWAIT) != 0 && errno != EAGAIN) {
                std::perror("emg_allocate - semop error");
                return EMG_FAILURE;
            }
            return EMG_SUCCESS;
        }
        if (wait_on(p->global_semid, kSemWaiting, (flags & EMG_NOWAIT) ? IPC_NOWAIT : 0, kWaitConsumer) != 0) {
            if (errno == EINTR) return EMG_INTERRUPTED;
            if (errno == EAGAIN) return EMG_NOTHING;
            return EMG_FAILURE;
        }
    }
}

// Takes back the oldest queued segment that nobody holds or awaits; -1 if none.
int reclaim_oldest() {
    int taken = -1;
    for_each_queued([&](int i, emg_segdesc& d) {
        if (taken >= 0 || d.holders != 0 || d.pending[0] != 0 || d.pending[1] != 0) return;
        if (unlink_queued(i)) {
            d.state &= ~1;
            taken = i;
        }
    });
    return taken;
}

// Pops the free list head under the gate: its state := 0; -1 when the head is
// not a valid index.
int pop_free() {
    Partition* p = partition();
    int head = p->free_head;
    if (!valid_index(head)) return -1;
    emg_segdesc& d = descriptors()[head];
    d.state = 0;
    p->free_head = valid_index(d.next) ? d.next : -1;
    d.next = -1;
    return head;
}

// Gives back a unit of the free count taken for an allocation that did not
// happen; a count left short would have a later allocation wait for ever.
void give_back_free_unit() {
    sembuf up{kSemFree, +1, 0};
    if (!sem_ops_repeated(partition()->global_semid, &up, 1)) std::perror("emg_allocate - free segment count short");
}

// Takes index off the free list under the gate; false when it is not there.
bool unlink_free(int index) {
    Partition* p = partition();
    emg_segdesc* d = descriptors();
    int* link = &p->free_head;
    for (int steps = 0; valid_index(*link) && steps < segment_count(); ++steps) {
        if (*link == index) {
            *link = valid_index(d[index].next) ? d[index].next : -1;
            d[index].next = -1;
            return true;
        }
        link = &d[*link].next;
    }
    return false;
}

void open_segment(emg_segment* seg, int index) {
    *seg = emg_segment{index, segment_data(index), segment_length(), 0, 0, 0, 0};
}

bool distributable(const emg_segment* seg) {
    return seg && attached() && valid_index(seg->index) && seg->fill >= 0 &&
           seg->fill <= segment_length() + 3 && seg->nevents >= 0;
}

struct Distribution {
    bool done = false;     // false: the segment is not the producer's
    bool to_free = false;  // nobody wanted it and the partition frees such segments
    std::int32_t wake[2] = {0, 0};
    std::int32_t was_waiting[2] = {0, 0};  // slots whose waiting bit it cleared
    std::int32_t pending[2] = {0, 0};      // the slots it assigned the segment to
};

// Clears a slot's waiting bit, remembering that it was set.
void stop_waiting(emg_consumer& c, int slot, Distribution& out) {
    if (c.flags & kConsWaiting) set_slot(out.was_waiting, slot);
    clear_waiting(c);
}

// The descriptor, the assignments and the queue or free list, under the gate.
Distribution distribute_locked(const emg_segment& seg, int flags) {
    Distribution out;
    Partition* p = partition();
    emg_segdesc& d = descriptors()[seg.index];
    if (d.state & 1) return out;
    d.next = -1;
    d.em = seg.em ? seg.em : -1;
    d.cm = seg.cm ? seg.cm : -1;
    d.fill = seg.fill;
    d.nevents = seg.nevents;
    d.holders = 0;
    d.state |= 1;
    d.pending[0] = d.pending[1] = 0;
    d.received[0] = d.received[1] = 0;
    d.generation += 1;

    for (int s = 0; s < kSlots; ++s) {
        if (!has_slot(p->slot_mask, s)) continue;
        emg_consumer& c = p->consumers[s];
        bool assign;
        if (flags & EMG_EVERY_SLOT) {
            assign = true;
        } else {
            if ((c.em & static_cast<std::uint32_t>(d.em)) == 0 ||
                (c.cm & static_cast<std::uint32_t>(d.cm)) == 0)
                continue;
            if (c.flags & kConsNoQuota) {
                assign = true;
            } else if (c.quota == 0 && (c.flags & kConsWaiting)) {
                stop_waiting(c, s, out);  // a quota-0 slot is only woken
                set_slot(out.wake, s);
                assign = false;
            } else {
                assign = c.assigned < c.quota;
            }
        }
        if (assign) {
            c.assigned += 1;
            set_slot(d.pending, s);
            set_slot(out.wake, s);
            stop_waiting(c, s, out);
        }
    }
    out.pending[0] = d.pending[0];
    out.pending[1] = d.pending[1];
    out.to_free = (p->flags & EMG_PFLAG_FREE) && out.wake[0] == 0 && out.wake[1] == 0;
    if (out.to_free)
        push_free(seg.index);
    else
        append_queue(seg.index);
    out.done = true;
    return out;
}

// Whether no consumer has touched the segment since distribute_locked.
bool untouched(const emg_segment& seg, const Distribution& dist) {
    const emg_segdesc& d = descriptors()[seg.index];
    return !dist.done || ((d.state & 1) && d.holders == 0 && d.pending[0] == dist.pending[0] &&
                          d.pending[1] == dist.pending[1]);
}

// Undoes distribute_locked under the gate: the segment is the producer's
// again and no slot expects it.
void take_back_locked(const emg_segment& seg, const Distribution& dist) {
    if (!dist.done) return;
    Partition* p = partition();
    emg_segdesc& d = descriptors()[seg.index];
    for (int s = 0; s < kSlots; ++s) {
        if (has_slot(d.pending, s)) p->consumers[s].assigned -= 1;
        if (has_slot(dist.was_waiting, s)) set_waiting(p->consumers[s]);
    }
    d.pending[0] = d.pending[1] = 0;
    if (dist.to_free)
        unlink_free(seg.index);
    else
        unlink_queued(seg.index);
    d.state &= ~1;
}

// The wake-ups owed to each slot by one or more distributions.
struct Wakeups {
    short count[kSlots] = {};
    void add(const std::int32_t wake[2]) {
        for (int s = 0; s < kSlots; ++s)
            if (has_slot(wake, s)) ++count[s];
    }
    // The raises of consumer set `half`; their number.
    int ops(int half, sembuf out[8]) const {
        int n = 0;
        for (int b = 0; b < 8; ++b)
            if (short c = count[8 * half + b]; c > 0) out[n++] = {static_cast<unsigned short>(b), c, 0};
        return n;
    }
};

// One semaphore call per consumer set, repeated when it fails. True when
// every slot owed a wake-up was woken; otherwise nobody was, as far as a unit
// a woken consumer took already allows (it only has that consumer look once
// more and find nothing).
bool wake_slots(const Wakeups& w) {
    Partition* p = partition();
    sembuf ops[2][8];
    int n[2] = {0, 0};
    for (int half = 0; half < 2; ++half) {
        n[half] = w.ops(half, ops[half]);
        if (n[half] == 0 || sem_ops_repeated(p->consumer_semid[half], ops[half], n[half])) continue;
        if (half == 1) {
            for (int i = 0; i < n[0]; ++i) {
                sembuf down{ops[0][i].sem_num, -1, IPC_NOWAIT};
                for (int k = 0; k < ops[0][i].sem_op; ++k)
                    if (semop(p->consumer_semid[0], &down, 1) != 0) break;
            }
        }
        return false;
    }
    return true;
}

// Under the gate: hands every segment on; the wake-ups the slots are owed.
// dist has room for count; the segments that went to the free list are
// counted in *freed.
Wakeups hand_on_locked(emg_segment* segs, Distribution* dist, int count, int flags, int* freed) {
    Wakeups wakeups;
    *freed = 0;
    for (int i = 0; i < count; ++i) {
        dist[i] = distribute_locked(segs[i], flags);
        if (dist[i].to_free) ++*freed;
        wakeups.add(dist[i].wake);
    }
    return wakeups;
}

// After the gate was given back (a consumer woken while the producer still
// holds it would only wait for the gate, which costs every paced event a
// second wake-up): wakes the slots. A wake-up that repeating cannot make
// leaves sleeping consumers behind for good, so the segments are taken back,
// the producer's again, while no consumer has touched them: the call then
// fails having handed nothing on. One that a consumer found by itself
// meanwhile has reached it and stays; the call fails all the same, saying so.
int wake_or_take_back(emg_segment* segs, Distribution* dist, int count, const Wakeups& wakeups, int freed) {
    if (wake_slots(wakeups)) return EMG_SUCCESS;
    if (take_gate_retry() != EMG_SUCCESS) {
        std::perror("emg_distribute - consumers not woken, segments left queued");
        return EMG_FAILURE;
    }
    bool all_untouched = true;
    for (int i = 0; i < count; ++i) all_untouched = all_untouched && untouched(segs[i], dist[i]);
    if (!all_untouched) {
        give_gate();
        std::perror("emg_distribute - consumers not woken, and a consumer already took a segment");
        return EMG_FAILURE;
    }
    for (int i = count - 1; i >= 0; --i) take_back_locked(segs[i], dist[i]);
    // The counts the hand-over raised: the producer is the only one that
    // lowers the free count, so its units are still there; the queued count
    // is an estimate that nothing waits on.
    Partition* p = partition();
    if (freed > 0 && sem_add(p->global_semid, kSemFree, -freed, IPC_NOWAIT) != 0)
        std::perror("emg_distribute - free segment count left high");
    if (count - freed > 0) sem_add(p->global_semid, kSemQueued, -(count - freed), IPC_NOWAIT);
    give_gate();
    std::perror("emg_distribute - consumers not woken, segments taken back");
    return EMG_FAILURE;
}

}  // namespace

namespace kep::emg {

int distribute_all(emg_segment* segs, int count, int flags) {
    if (count == 0) return EMG_SUCCESS;
    if (count < 0 || !segs) return EMG_FAILURE;
    for (int i = 0; i < count; ++i)
        if (!distributable(&segs[i])) return EMG_FAILURE;
    std::vector<Distribution> dist;
    try {
        dist.resize(static_cast<std::size_t>(count));
    } catch (const std::bad_alloc&) {
        return EMG_FAILURE;
    }
    if (take_gate_retry() != EMG_SUCCESS) return EMG_FAILURE;
    // Every segment is checked before the first is handed on.
    for (int i = 0; i < count; ++i) {
        bool repeated = false;
        for (int j = 0; j < i; ++j) repeated = repeated || segs[j].index == segs[i].index;
        if (repeated || (descriptors()[segs[i].index].state & 1)) {
            give_gate();
            return EMG_FAILURE;
        }
    }
    int freed = 0;
    const Wakeups wakeups = hand_on_locked(segs, dist.data(), count, flags, &freed);
    // Only a partition whose semaphores are gone fails here.
    if (give_gate(freed, count - freed) != 0) return EMG_FAILURE;
    return wake_or_take_back(segs, dist.data(), count, wakeups, freed);
}

int distribute_and_allocate(emg_segment* full, emg_segment* next) {
    *next = emg_segment{-1, nullptr, 0, 0, 0, 0, 0};
    if (!distributable(full)) return EMG_FAILURE;
    Partition* p = partition();
    // Both in one gate hold only when the allocation would neither wait nor
    // reclaim nor look for a waiting consumer; otherwise one after the other.
    const bool at_once = !(p->flags & EMG_PFLAG_WAITCONS) && valid_index(p->free_head) &&
                         sem_add(p->global_semid, kSemFree, -1, IPC_NOWAIT) == 0;
    if (!at_once) {
        int r = emg_distribute(full, 0);
        return r != EMG_SUCCESS ? r : emg_allocate(next, 0);
    }
    if (take_gate_retry() != EMG_SUCCESS) {
        give_back_free_unit();
        return EMG_FAILURE;
    }
    // The free segment counted above stays free when the full one is not handed on.
    if (descriptors()[full->index].state & 1) {
        give_gate(1, 0);
        return EMG_FAILURE;
    }
    Distribution dist;
    int freed = 0;
    const Wakeups wakeups = hand_on_locked(full, &dist, 1, 0, &freed);
    const int index = pop_free();
    if (give_gate(freed, 1 - freed) != 0 || index < 0) return EMG_FAILURE;
    if (int r = wake_or_take_back(full, &dist, 1, wakeups, freed); r != EMG_SUCCESS) {
        emg_segment taken{};
        open_segment(&taken, index);
        // The next segment goes back: the full one is the producer's again.
        if (emg_drop(&taken) != EMG_SUCCESS) std::perror("emg_distribute - the next segment could not be given back");
        return r;
    }
    open_segment(next, index);
    return EMG_SUCCESS;
}

}  // namespace kep::emg

extern "C" {

int emg_allocate(emg_segment* seg, int flags) {
    // Held before anything else: even the first write to the caller's
    // segment may fault a page in, and a handler run then would go unseen.
    HeldSignals held(!(flags & EMG_NOWAIT));
    if (!seg) return EMG_FAILURE;
    *seg = emg_segment{-1, nullptr, 0, 0, 0, 0, 0};
    if (!attached()) return EMG_FAILURE;
    Partition* p = partition();
    if (p->flags & EMG_PFLAG_WAITCONS) {
        int r = wait_for_waiting_consumer(flags);
        if (r != EMG_SUCCESS) return r;
    }
    int index = -1;
    if ((p->flags & EMG_PFLAG_RECLAIM) && !valid_index(p->free_head)) {
        int r = take_gate();
        if (r != EMG_SUCCESS) return r;
        if (!valid_index(p->free_head)) index = reclaim_oldest();
        // Only a partition whose semaphores are gone fails here.
        if (give_gate(0, index >= 0 ? -1 : 0) != 0) return EMG_FAILURE;
    }
    if (index < 0) {
        // The free count first, the gate after it, in two calls: waiting for
        // both in one call would have the kernel hand the gate to this process
        // while it still sleeps, and every other process would wait until it
        // runs again.
        if (wait_on(p->global_semid, kSemFree, (flags & EMG_NOWAIT) ? IPC_NOWAIT : 0, kWaitFree, free_stamp) != 0) {
            if (errno == EINTR) return EMG_INTERRUPTED;
            if (errno == EAGAIN) return EMG_NOTHING;
            std::perror("emg_allocate - semop error");
            return EMG_FAILURE;
        }
        if (take_gate_retry() != EMG_SUCCESS) {
            give_back_free_unit();
            return EMG_FAILURE;
        }
        index = pop_free();
        if (give_gate() != 0) return EMG_FAILURE;
    }
    if (index < 0) return EMG_FAILURE;
    open_segment(seg, index);
    return EMG_SUCCESS;
}

int emg_distribute(emg_segment* seg, int flags) { return distribute_all(seg, 1, flags); }

int emg_drop(emg_segment* seg) {
    if (!attached()) return EMG_DROP_NOT_ATTACHED;
    if (!seg || !valid_index(seg->index)) return EMG_BAD_SEGMENT;
    if (take_gate_retry() != EMG_SUCCESS) return EMG_FAILURE;
    emg_segdesc& d = descriptors()[seg->index];
    if (d.state & 1) {
        give_gate();
        return EMG_BAD_SEGMENT;
    }
    push_free(seg->index);
    seg->index = -1;  // no longer the producer's, whatever follows
    return give_gate(1, 0) == 0 ? EMG_SUCCESS : EMG_FAILURE;
}

int emg_purge_unused(void) {
    if (!attached()) return EMG_FAILURE;
    int r = take_gate_retry();
    if (r != EMG_SUCCESS) return r;
    int n = 0;
    for_each_queued([&](int i, emg_segdesc& d) {
        if (d.holders != 0 || d.pending[0] != 0 || d.pending[1] != 0) return;
        if (unlink_queued(i)) {
            push_free(i);
            ++n;
        }
    });
    return give_gate(n, -n) == 0 ? EMG_SUCCESS : EMG_FAILURE;
}

}  // extern "C"
