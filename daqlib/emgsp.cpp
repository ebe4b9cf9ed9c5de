// Producer side, segment level: taking a free segment, handing a filled one to
// the consumers, giving one back unused, and purging what nobody wants.
#include <cerrno>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/sem.h>

#include "emgb.h"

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
        if (sem_add(p->global_semid, kSemWaiting, -1, (flags & EMG_NOWAIT) ? IPC_NOWAIT : 0) != 0) {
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

}  // namespace

extern "C" {

int emg_allocate(emg_segment* seg, int flags) {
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
        give_gate(0, index >= 0 ? -1 : 0);
    }
    if (index < 0) {
        // Wait for a free segment and the gate in one call: an interrupted wait
        // has taken nothing.
        sembuf ops[2] = {{kSemFree, -1, static_cast<short>((flags & EMG_NOWAIT) ? IPC_NOWAIT : 0)},
                         {kSemGate, -1, SEM_UNDO}};
        if (semop_waiting(p->global_semid, ops, 2) != 0) {
            if (errno == EINTR) return EMG_INTERRUPTED;
            if (errno == EAGAIN) return EMG_NOTHING;
            std::perror("emg_allocate - semop error");
            return EMG_FAILURE;
        }
        int head = p->free_head;
        if (valid_index(head)) {
            emg_segdesc& d = descriptors()[head];
            d.state = 0;
            p->free_head = valid_index(d.next) ? d.next : -1;
            d.next = -1;
            index = head;
        }
        give_gate();
    }
    if (index < 0) return EMG_FAILURE;
    seg->index = index;
    seg->data = segment_data(index);
    seg->capacity = segment_length();
    return EMG_SUCCESS;
}

int emg_distribute(emg_segment* seg, int flags) {
    if (!seg || !attached()) return EMG_FAILURE;
    int index = seg->index;
    if (!valid_index(index)) return EMG_FAILURE;
    if (seg->fill < 0 || seg->fill > segment_length() + 3 || seg->nevents < 0) return EMG_FAILURE;
    if (take_gate_retry() != EMG_SUCCESS) return EMG_FAILURE;
    Partition* p = partition();
    emg_segdesc& d = descriptors()[index];
    if (d.state & 1) {
        give_gate();
        return EMG_FAILURE;
    }
    d.next = -1;
    d.em = seg->em ? seg->em : -1;
    d.cm = seg->cm ? seg->cm : -1;
    d.fill = seg->fill;
    d.nevents = seg->nevents;
    d.holders = 0;
    d.state |= 1;
    d.pending[0] = d.pending[1] = 0;
    d.received[0] = d.received[1] = 0;
    d.generation += 1;

    std::int32_t wake[2] = {0, 0};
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
                set_slot(wake, s);
                assign = false;
            } else {
                assign = c.assigned < c.quota;
            }
        }
        if (assign) {
            c.assigned += 1;
            set_slot(d.pending, s);
            set_slot(wake, s);
            clear_waiting(c);
        }
    }
    bool to_free = (p->flags & EMG_PFLAG_FREE) && wake[0] == 0 && wake[1] == 0;
    if (to_free)
        push_free(index);
    else
        append_queue(index);
    give_gate(to_free ? 1 : 0, to_free ? 0 : 1);

    for (int half = 0; half < 2; ++half) {
        if (!wake[half]) continue;
        sembuf ops[8];
        int n = 0;
        for (int b = 0; b < 8; ++b)
            if (wake[half] & (1 << b)) ops[n++] = {static_cast<unsigned short>(b), +1, 0};
        semop(p->consumer_semid[half], ops, n);
    }
    return EMG_SUCCESS;
}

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
