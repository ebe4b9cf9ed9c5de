// Consumer slots: registering in a slot, taking the segments assigned to it or
// matching its masks, giving them back, and leaving the slot.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "emgb.h"

emgsc_handle* emgsc_conptr = nullptr;

using namespace kep::emg;

namespace {

// A slot with a quota or the no-quota flag gets its segments by assignment
// (pending bits, slot semaphore); a quota-0 slot picks them by its masks.
bool by_assignment(const emg_consumer& c) { return c.quota != 0 || (c.flags & kConsNoQuota); }

bool slot_in_range(int slot) { return slot >= 0 && slot < kSlots; }

// A handle of this process for a slot that it registered.
bool valid_handle(const emgsc_handle* h) {
    return h && h->root == &emg_root && attached() && slot_in_range(h->slot) &&
           has_slot(emg_root.slotmask, h->slot);
}

// The first queued segment this slot may take now. A slot holds a segment while
// both its received and its pending bit are set, so it never takes one twice.
int find_for_slot(int slot, const emg_consumer& c) {
    int found = -1;
    bool assigned_slot = by_assignment(c);
    for_each_queued([&](int i, emg_segdesc& d) {
        if (found >= 0 || has_slot(d.received, slot)) return;
        bool pending = has_slot(d.pending, slot);
        if (assigned_slot) {
            if (pending) found = i;
        } else if (pending || ((c.em & static_cast<std::uint32_t>(d.em)) != 0 &&
                               (c.cm & static_cast<std::uint32_t>(d.cm)) != 0)) {
            found = i;
        }
    });
    return found;
}

void fill_segment(emg_segment* seg, int index, const emg_segdesc& d) {
    int capacity = segment_length();
    seg->index = index;
    seg->data = segment_data(index);
    seg->capacity = capacity;
    // No event ends past the segment, whatever the descriptor says.
    seg->fill = d.fill < 0 ? 0 : (d.fill > capacity ? capacity : d.fill);
    seg->em = d.em;
    seg->cm = d.cm;
    seg->nevents = d.nevents < 0 ? 0 : d.nevents;
}

// Under the gate: takes the segment the slot may take now into seg; -1 when
// there is none. A quota-0 slot that finds nothing and is about to sleep is
// marked waiting here, so that a producer distributing from now on wakes it.
int take_locked(int slot, emg_consumer& c, emg_segment* seg, bool will_sleep) {
    int index = find_for_slot(slot, c);
    if (index >= 0) {
        emg_segdesc& d = descriptors()[index];
        c.received += 1;
        d.holders += 1;
        set_slot(d.received, slot);
        set_slot(d.pending, slot);  // marks "held" for a quota-0 slot as well
        clear_waiting(c);
        fill_segment(seg, index, d);
    } else if (!by_assignment(c) && will_sleep) {
        set_waiting(c);
    }
    return index;
}

// The checks of emgsc_free that need no gate.
int free_allowed(const emgsc_handle* h, const emg_segment* seg) {
    if (!h || h->root != &emg_root || !attached() || !slot_in_range(h->slot) || !seg) return EMG_FAILURE;
    if (!has_slot(emg_root.slotmask, h->slot)) return EMG_BAD_SEGMENT;
    return EMG_SUCCESS;
}

struct Release {
    int result = EMG_SUCCESS;
    bool refused = false;  // nothing changed, seg untouched
    int freed = 0;         // the segment went to the free list
};

// Under the gate: gives seg back for the slot.
Release release_locked(int slot, const emg_segment* seg) {
    Release out;
    emg_consumer& c = partition()->consumers[slot];
    const bool assigned_slot = by_assignment(c);
    // Checked in this order: a slot that gets its segments by assignment and has
    // none assigned holds nothing (9) whatever the index says; then the index.
    if (assigned_slot && c.assigned <= 0)
        out.result = EMG_BAD_SEGMENT;
    else if (seg->index < 0)
        out.result = EMG_FAILURE;
    else if (!valid_index(seg->index))
        out.result = EMG_BAD_SEGMENT;
    // Only a segment this slot really holds (taken and not yet freed) goes back.
    else if (const emg_segdesc& d = descriptors()[seg->index];
             d.holders <= 0 || !has_slot(d.received, slot) || !has_slot(d.pending, slot))
        out.result = EMG_BAD_SEGMENT;
    if (out.result != EMG_SUCCESS) {
        out.refused = true;
        return out;
    }
    emg_segdesc& d = descriptors()[seg->index];
    d.holders -= 1;
    clear_slot(d.pending, slot);
    if (assigned_slot) c.assigned -= 1;
    if (d.holders == 0 && d.pending[0] == 0 && d.pending[1] == 0) {
        if (unlink_queued(seg->index)) {
            push_free(seg->index);
            out.freed = 1;
        } else {
            out.result = EMG_FAILURE;
        }
    }
    return out;
}

// Gives back a unit of a slot's semaphore taken for a segment that was not
// taken; a count left short would keep the slot one segment behind for good.
void give_back_unit(int csem, int cnum) {
    sembuf up{static_cast<unsigned short>(cnum), +1, 0};
    if (!sem_ops_repeated(csem, &up, 1)) std::printf("semop failed '4'\n");
}

// Gives the gate back after a release, counting a freed segment.
int finish_release(const Release& rel, emg_segment* seg) {
    if (rel.refused) return give_gate() == 0 ? rel.result : EMG_FAILURE;
    int result = rel.result;
    if (give_gate(rel.freed, -rel.freed) != 0) {
        std::printf("semop failed '1'\n");
        result = -1;
    }
    seg->index = -1;
    return result;
}

// Under the gate: gives up a slot of this process (what it held or awaited
// is recycled) and gives the gate back; false when the gate or the free count
// could not be given back (a message was printed).
bool leave_slot(int slot, emg_root_t* root) {
    Partition* p = partition();
    clear_slot(p->slot_mask, slot);
    p->consumer_count -= 1;
    std::int32_t m[2] = {0, 0};
    set_slot(m, slot);
    const int freed = drop_slots(m);
    const bool given = give_gate(freed, -freed) == 0;
    clear_slot(root->slotmask, slot);
    if (root->slotmask[0] == 0 && root->slotmask[1] == 0) root->flags &= ~EMG_ROOT_CONSUMER;
    return given;
}

}  // namespace

namespace kep::emg {

int free_and_get(emgsc_handle* h, emg_segment* seg, int flags) {
    int r = free_allowed(h, seg);
    if (r != EMG_SUCCESS) return r;
    Partition* p = partition();
    const int slot = h->slot;
    emg_consumer& c = p->consumers[slot];
    const int csem = p->consumer_semid[slot_word(slot)];
    const int cnum = slot % 8;
    const bool assigned = by_assignment(c);
    // In one gate hold only when the next segment may be at hand (an assigned
    // slot needs a unit of its semaphore without waiting), and never where the
    // producer watches for waiting consumers.
    const bool at_hand = !(p->flags & EMG_PFLAG_WAITCONS) &&
                         (!assigned || sem_add(csem, cnum, -1, IPC_NOWAIT) == 0);
    if (!at_hand) {
        r = emgsc_free(h, seg);
        return r != EMG_SUCCESS ? r : emgsc_get(h, seg, flags);
    }
    auto keep_unit = [&] {  // nothing was taken for it
        if (assigned) give_back_unit(csem, cnum);
    };
    r = take_gate_retry();
    if (r != EMG_SUCCESS) {
        keep_unit();
        return r;
    }
    Release rel = release_locked(slot, seg);
    if (rel.refused || rel.result != EMG_SUCCESS) {
        keep_unit();
        return finish_release(rel, seg);
    }
    emg_segment next{};
    int index = take_locked(slot, c, &next, false);
    r = finish_release(rel, seg);
    // Only a partition whose semaphores were removed fails here; what was
    // taken stays with the slot until it is given up.
    if (r != EMG_SUCCESS) return r;
    if (index >= 0) {
        *seg = next;
        return EMG_SUCCESS;
    }
    // Nothing yet (the unit of an assigned slot was spent): wait as emgsc_get does.
    return emgsc_get(h, seg, flags);
}

}  // namespace kep::emg

extern "C" {

int emgsc_register(emgsc_handle** out, emg_root_t* root, unsigned em, unsigned cm, int quota,
                   int flags) {
    if (!out) return EMG_FAILURE;
    *out = nullptr;
    if (!root || root != &emg_root || !attached()) return EMG_FAILURE;
    // Allocated before anything changes, so that a failure leaves no slot behind.
    auto* h = static_cast<emgsc_handle*>(std::malloc(sizeof(emgsc_handle)));
    if (!h) return EMG_FAILURE;
    int r = take_gate_retry();
    if (r != EMG_SUCCESS) {
        std::free(h);
        return r;
    }
    Partition* p = partition();
    int slot = -1;
    for (int s = 0; s < kSlots && slot < 0; ++s)
        if (!has_slot(p->slot_mask, s)) slot = s;
    if (slot < 0) {
        give_gate();
        std::free(h);
        return EMG_FAILURE;
    }
    p->consumer_count += 1;
    set_slot(p->slot_mask, slot);
    set_slot(root->slotmask, slot);
    root->flags |= EMG_ROOT_CONSUMER;
    emg_consumer& c = p->consumers[slot];
    c = emg_consumer{};
    c.quota = quota;
    c.em = em;
    c.cm = cm;
    c.flags = flags & (kConsNoQuota | kConsTakeQueued);
    c.pid = static_cast<std::int32_t>(getpid());
    int assigned = 0;
    if (flags & kConsTakeQueued) {
        for_each_queued([&](int, emg_segdesc& d) {
            if ((em & static_cast<std::uint32_t>(d.em)) == 0 || (cm & static_cast<std::uint32_t>(d.cm)) == 0)
                return;
            if (!(c.flags & kConsNoQuota) && c.assigned >= c.quota) return;
            c.assigned += 1;
            set_slot(d.pending, slot);
            ++assigned;
        });
    }
    if (semctl(p->consumer_semid[slot_word(slot)], slot % 8, SETVAL, assigned) != 0) {
        // A slot whose count is not its own would wait for what it was given.
        std::perror("emgsc_register - semctl error");
        leave_slot(slot, root);
        std::free(h);
        return EMG_FAILURE;
    }
    // Only a partition whose semaphores are gone fails here.
    if (give_gate() != 0) {
        std::free(h);
        return EMG_FAILURE;
    }
    h->root = root;
    h->slot = slot;
    *out = h;
    return EMG_SUCCESS;
}

int emgsc_get(emgsc_handle* h, emg_segment* seg, int flags) {
    // First: a signal that comes at any moment of a call that waits must end its wait.
    const bool nowait = flags & EMG_NOWAIT;
    HeldSignals held(!nowait);
    if (!valid_handle(h) || !seg) return EMG_FAILURE;
    Partition* p = partition();
    const int slot = h->slot;
    emg_consumer& c = p->consumers[slot];
    const int csem = p->consumer_semid[slot_word(slot)];
    const int cnum = slot % 8;
    const bool assigned_slot = by_assignment(c);

    if (p->flags & EMG_PFLAG_WAITCONS) {
        const int units = semctl(csem, cnum, GETVAL);
        if (units < 0) return EMG_FAILURE;
        if (units == 0) {
            set_waiting(c);
            // A producer asleep until a consumer waits would never hear of this one.
            sembuf up{kSemWaiting, +1, 0};
            if (!sem_ops_repeated(p->global_semid, &up, 1)) {
                std::printf("semop failed '3'\n");
                return EMG_FAILURE;
            }
        }
    }
    for (;;) {
        bool unit = false;
        if (assigned_slot) {
            set_waiting(c);
            if (wait_on(csem, cnum, nowait ? IPC_NOWAIT : 0, kWaitSlot, queue_stamp) == 0)
                unit = true;
            else if (errno == EINTR)
                return EMG_INTERRUPTED;
            else if (errno != EAGAIN)
                return EMG_FAILURE;
        }
        int r = take_gate();
        if (r != EMG_SUCCESS) {
            if (unit) give_back_unit(csem, cnum);  // leave the slot's count as it was
            return r;
        }
        int index = take_locked(slot, c, seg, !nowait);
        // Only a partition whose semaphores are gone fails here; what was
        // taken stays with the slot until it is given up.
        if (give_gate() != 0) return EMG_FAILURE;
        if (index >= 0) return EMG_SUCCESS;
        if (nowait) return EMG_NOTHING;
        if (!assigned_slot && wait_on(csem, cnum, 0, kWaitSlot, queue_stamp) != 0)
            return errno == EINTR ? EMG_INTERRUPTED : EMG_FAILURE;
    }
}

int emgsc_free(emgsc_handle* h, emg_segment* seg) {
    int r = free_allowed(h, seg);
    if (r != EMG_SUCCESS) return r;
    r = take_gate_retry();
    if (r != EMG_SUCCESS) return r;
    return finish_release(release_locked(h->slot, seg), seg);
}

int emgsc_unregister(emgsc_handle* h) {
    if (!valid_handle(h)) return EMG_FAILURE;
    const int slot = h->slot;
    Partition* p = partition();
    if (!has_slot(p->slot_mask, slot)) return EMG_FAILURE;
    int r = take_gate_retry();
    if (r != EMG_SUCCESS) return r;
    const bool given = leave_slot(slot, &emg_root);
    if (h == emgsc_conptr) reader_on_release();  // its segment went with the slot
    if (!given) {
        std::printf("semop failed '2'\n");
        return EMG_FAILURE;  // the handle stays the caller's, as on every failure
    }
    std::free(h);
    return EMG_SUCCESS;
}

int emg_consum(unsigned em, unsigned cm, int quota, int flags) {
    if (emgsc_conptr) return EMG_IS_CONSUMER;
    return emgsc_register(&emgsc_conptr, &emg_root, em, cm, quota, flags);
}

int emg_get_segment(emg_segment* seg, int flags) {
    if (!emgsc_conptr) return EMG_FAILURE;
    return emgsc_get(emgsc_conptr, seg, flags);
}

int emg_free_segment(emg_segment* seg, int /*ignored*/) {
    if (!emgsc_conptr) return EMG_FAILURE;
    return emgsc_free(emgsc_conptr, seg);
}

int emg_relcon(void) {
    if (!emgsc_conptr) return EMG_NO_CONSUMER;
    emgsc_handle* h = emgsc_conptr;
    emgsc_conptr = nullptr;
    int r = emgsc_unregister(h);
    if (r != EMG_SUCCESS) std::free(h);  // forgotten whatever the result
    return r;
}

}  // extern "C"
