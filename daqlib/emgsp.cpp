// Producer side, segment level: taking a free segment, handing a filled one to
// the consumers, giving one back unused, and purging what nobody wants.
#include <cerrno>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/sem.h>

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
        give_gate();
        if (found) {
            // Consume one "consumer waiting" signal if there is one, so that the
            // count does not grow without bound while consumers keep asking.
            sem_add(p->global_semid, kSemWaiting, -1, IPC_NOWAIT);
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
};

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
                clear_waiting(c);  // a quota-0 slot is only woken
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
            clear_waiting(c);
        }
    }
    out.to_free = (p->flags & EMG_PFLAG_FREE) && out.wake[0] == 0 && out.wake[1] == 0;
    if (out.to_free)
        push_free(seg.index);
    else
        append_queue(seg.index);
    out.done = true;
    return out;
}

// The wake-ups owed to each slot by one or more distributions.
struct Wakeups {
    short count[kSlots] = {};
    void add(const std::int32_t wake[2]) {
        for (int s = 0; s < kSlots; ++s)
            if (has_slot(wake, s)) ++count[s];
    }
};

// One semaphore call per consumer set, after the gate was given back.
void wake_slots(const Wakeups& w) {
    Partition* p = partition();
    for (int half = 0; half < 2; ++half) {
        sembuf ops[8];
        int n = 0;
        for (int b = 0; b < 8; ++b)
            if (short c = w.count[8 * half + b]; c > 0) ops[n++] = {static_cast<unsigned short>(b), c, 0};
        if (n > 0) semop(p->consumer_semid[half], ops, n);
    }
}

}  // namespace

namespace kep::emg {

int distribute_all(emg_segment* segs, int count, int flags) {
    if (count == 0) return EMG_SUCCESS;
    if (count < 0 || !segs) return EMG_FAILURE;
    for (int i = 0; i < count; ++i)
        if (!distributable(&segs[i])) return EMG_FAILURE;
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
    Wakeups wakeups;
    int freed = 0;
    for (int i = 0; i < count; ++i) {
        const Distribution d = distribute_locked(segs[i], flags);
        if (d.to_free) ++freed;
        wakeups.add(d.wake);
    }
    give_gate(freed, count - freed);
    wake_slots(wakeups);
    return EMG_SUCCESS;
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
        sem_add(p->global_semid, kSemFree, +1, 0);
        return EMG_FAILURE;
    }
    Distribution d = distribute_locked(*full, 0);
    if (!d.done) {
        give_gate(1, 0);  // the free segment counted above stays free
        return EMG_FAILURE;
    }
    int index = pop_free();
    give_gate(d.to_free ? 1 : 0, d.to_free ? 0 : 1);
    Wakeups wakeups;
    wakeups.add(d.wake);
    wake_slots(wakeups);
    if (index < 0) return EMG_FAILURE;
    open_segment(next, index);
    return EMG_SUCCESS;
}

}  // namespace kep::emg

extern "C" {

int emg_allocate(emg_segment* seg, int flags) {
    if (!seg) return EMG_FAILURE;
    *seg = emg_segment{-1, nullptr, 0, 0, 0, 0, 0};
    if (!attached()) return EMG_FAILURE;
    HeldSignals held(!(flags & EMG_NOWAIT));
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
        give_gate(0, index >= 0 ? -1 : 0);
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
            sem_add(p->global_semid, kSemFree, +1, 0);
            return EMG_FAILURE;
        }
        index = pop_free();
        give_gate();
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
    give_gate(1, 0);
    seg->index = -1;
    return EMG_SUCCESS;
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
    give_gate(n, -n);
    return EMG_SUCCESS;
}

}  // extern "C"
