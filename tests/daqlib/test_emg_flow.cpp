// Producer and consumer operations seen from one process that is both: how
// events are packed, which slots segments are assigned to, what consumers get,
// and how faulty indices, frees and records are refused.
#include <string>

#include "test_emg_util.h"

using namespace kep::test;
using namespace kep::test::emg;
namespace km = kep::emg;

namespace {

// geometry sets the segment count and length before the attach creates the partition. An ASSERT
// failure here only returns from this helper, so gtest marks the test failed but the caller's body
// goes on.
void attach(int nseg, int seglen, int flags = 0) {
    geometry(nseg, seglen);
    ASSERT_EQ(emg_attach("flow", flags), 0);
}

// One event per segment.
void send(std::uint32_t seq, std::uint32_t bytes = 64, std::uint32_t cm = 1, std::uint32_t em = 1) {
    // Flushing right after the put closes the open segment, so each call hands exactly one event,
    // with its channel mask cm and event mask em, to distribution.
    ASSERT_EQ(emg_put_event(make_event(seq, bytes, cm, em).data()), 0);
    ASSERT_EQ(emg_flush(), 0);
}

// Sequence number of the next event the reader hands out, -1 if none (no wait).
int next_seq(int maxlen = 4096) {
    // The buffer is sized to maxlen so that a caller can pass a small value and make an event too
    // long for it.
    std::vector<unsigned char> buf(static_cast<std::size_t>(maxlen));
    // Any nonzero return counts as none, EMG_NOTHING or EMG_TOO_BIG alike, so -1 also covers a
    // refused event.
    if (emg_get_event(buf.data(), maxlen, EMG_NOWAIT) != 0) return -1;
    // The record length comes from the first four big-endian bytes; -2 marks an event whose
    // contents did not survive the trip.
    if (!event_intact(buf.data(), get_be32(buf.data()))) return -2;
    // The sequence number sits in the second big-endian word, bytes 4 to 7.
    return static_cast<int>(get_be32(&buf[4]));
}

// A blocking call that should not block: SIGALRM ends it with 17 instead of a hang.
class Alarm {
public:
    // sa_flags stays zero, so SA_RESTART is off and the alarm makes the sleeping system call
    // return instead of resuming it. The previous SIGALRM disposition is not saved or restored.
    explicit Alarm(unsigned seconds) {
        struct sigaction sa {};
        sa.sa_handler = [](int) {};
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        alarm(seconds);
    }
    // Cancelling the alarm keeps a late SIGALRM from interrupting a call made after the guarded
    // one.
    ~Alarm() { alarm(0); }
};

}  // namespace

// Records start on four-byte boundaries. With lengths 100, 101 and 102, the second starts at 100,
// which is already aligned; the third starts at 201 rounded up to 204. The fill ends at 306
// rounded up to 308.
TEST(EmgProducer, EventsStartOnFourByteBoundaries) {
    isolated([] {
        attach(4, 1024);
        ASSERT_EQ(emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
        for (std::uint32_t len : {100u, 101u, 102u}) ASSERT_EQ(emg_put_event(make_event(len, len, 1, 1).data()), 0);
        ASSERT_EQ(emg_flush(), 0);
        emg_segment seg;
        ASSERT_EQ(emg_get_segment(&seg, EMG_NOWAIT), 0);
        EXPECT_EQ(seg.fill, 308);
        EXPECT_EQ(seg.nevents, 3);
        EXPECT_EQ(seg.capacity, 1024);
        auto* data = static_cast<unsigned char*>(seg.data);
        EXPECT_TRUE(event_intact(data + 0, 100));
        EXPECT_TRUE(event_intact(data + 100, 101));
        EXPECT_TRUE(event_intact(data + 204, 102));
        // Freeing the only consumer's hold sends the segment straight back to the free list, so
        // the free count and kSemFree return to 4 and kSemQueued to 0.
        EXPECT_EQ(emg_free_segment(&seg, 0), 0);
        EXPECT_EQ(seg.index, -1);
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(global_sem(km::kSemFree), 4);
        EXPECT_EQ(global_sem(km::kSemQueued), 0);
        EXPECT_EQ(emg_relcon(), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// An event exactly as long as the segment fits, one byte more is refused. Event 2 is never stored,
// so the reader sees 1 and then 3.
TEST(EmgProducer, EventOfSegmentLengthFitsOneMoreByteDoesNot) {
    isolated([] {
        attach(3, 256);
        ASSERT_EQ(emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
        EXPECT_EQ(emg_put_event(make_event(1, 256, 1, 1).data()), 0);
        EXPECT_EQ(emg_put_event(make_event(2, 257, 1, 1).data()), EMG_TOO_BIG);
        EXPECT_EQ(emg_put_event(make_event(3, 100, 1, 1).data()), 0);  // into the empty open segment
        EXPECT_EQ(emg_flush(), 0);
        // The first flush closed the open segment, so a second one has nothing to act on.
        EXPECT_EQ(emg_flush(), EMG_BAD_SEGMENT);  // nothing open any more
        EXPECT_EQ(next_seq(), 1);
        EXPECT_EQ(next_seq(), 3);
        EXPECT_EQ(next_seq(), -1);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// The refusal comes before any segment is taken, since the free count and kSemFree stay at 2 after
// each try. A length of 20 is the smallest one accepted.
TEST(EmgProducer, RecordsShorterThanTheirHeaderAreRefused) {
    isolated([] {
        attach(2, 256);
        for (std::uint32_t len : {0u, 4u, 19u}) {
            EXPECT_EQ(emg_put_event(make_event(9, len, 1, 1).data()), EMG_TOO_BIG) << len;
            EXPECT_EQ(free_count(), 2);
            EXPECT_EQ(global_sem(km::kSemFree), 2);
        }
        // A null record fails with EMG_FAILURE rather than EMG_TOO_BIG.
        EXPECT_EQ(emg_put_event(nullptr), EMG_FAILURE);
        EXPECT_EQ(emg_put_event(make_event(9, 20, 1, 1).data()), 0);
        EXPECT_EQ(emg_flush(), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// An em of 0 is stored as -1 and sets a pending bit for every registered slot: 0x3 for slots 0 and
// 1, whatever their masks.
TEST(EmgProducer, SegmentWithoutEmBitsMatchesEveryConsumer) {
    isolated([] {
        attach(2, 256);
        emgsc_handle* low = nullptr;
        emgsc_handle* high = nullptr;
        ASSERT_EQ(emgsc_register(&low, &emg_root, 0x1, ~0u, 0, EMGSC_NOQUOTA), 0);
        ASSERT_EQ(emgsc_register(&high, &emg_root, 0x80000000u, ~0u, 0, EMGSC_NOQUOTA), 0);
        EXPECT_EQ(low->slot, 0);
        EXPECT_EQ(high->slot, 1);
        send(1, 64, 1, 0);
        EXPECT_EQ(desc()[0].em, -1);
        EXPECT_EQ(desc()[0].pending[0], 0x3);
        emg_segment a, b;
        EXPECT_EQ(emgsc_get(low, &a, EMG_NOWAIT), 0);
        EXPECT_EQ(emgsc_get(high, &b, EMG_NOWAIT), 0);
        // Both slots are handed the same segment, counted once per holder. It stays queued until
        // the last holder frees it.
        EXPECT_EQ(a.index, b.index);
        EXPECT_EQ(a.em, -1);
        EXPECT_EQ(desc()[a.index].holders, 2);
        EXPECT_EQ(emgsc_free(low, &a), 0);
        EXPECT_EQ(desc()[b.index].holders, 1);
        EXPECT_EQ(queue_count(), 1);
        EXPECT_EQ(emgsc_free(high, &b), 0);
        EXPECT_EQ(queue_count(), 0);
        EXPECT_EQ(emgsc_unregister(low), 0);
        EXPECT_EQ(emgsc_unregister(high), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// No consumer is registered, so every flushed segment queues. Once all three are queued, the next
// send takes the oldest from the queue head rather than waiting.
TEST(EmgProducer, WithoutConsumersSegmentsQueueAndTheOldestIsReclaimed) {
    isolated([] {
        attach(3, 128);
        for (std::uint32_t i = 0; i < 3; ++i) send(i);
        EXPECT_EQ(queue_count(), 3);
        EXPECT_EQ(free_count(), 0);
        EXPECT_EQ(global_sem(km::kSemQueued), 3);
        EXPECT_EQ(part()->queue_head, 0);
        // Segment 0 leaves the head and comes back at the tail, so the head moves to 1 and the
        // tail becomes 0. The queue length and kSemQueued both stay at 3.
        send(3);  // reuses segment 0, the oldest
        EXPECT_EQ(part()->queue_head, 1);
        EXPECT_EQ(part()->queue_tail, 0);
        EXPECT_EQ(queue_count(), 3);
        EXPECT_EQ(global_sem(km::kSemQueued), 3);
        // Segment 0 has been handed out twice now, and its generation reads 2.
        EXPECT_EQ(desc()[0].generation, 2);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// With EMG_CREATE_NORECLAIM a full queue is not reused. A non-waiting allocate reports EMG_NOTHING
// and leaves index at -1 until emg_purge_unused moves all three queued segments back to free.
TEST(EmgProducer, WithoutReclaimTheProducerWaitsUntilPurged) {
    isolated([] {
        attach(3, 128, EMG_CREATE_NORECLAIM);
        for (std::uint32_t i = 0; i < 3; ++i) send(i);
        emg_segment seg;
        EXPECT_EQ(emg_allocate(&seg, EMG_NOWAIT), EMG_NOTHING);
        EXPECT_EQ(seg.index, -1);
        EXPECT_EQ(emg_purge_unused(), 0);
        EXPECT_EQ(free_count(), 3);
        EXPECT_EQ(global_sem(km::kSemFree), 3);
        EXPECT_EQ(global_sem(km::kSemQueued), 0);
        ASSERT_EQ(emg_allocate(&seg, EMG_NOWAIT), 0);
        EXPECT_EQ(seg.capacity, 128);
        EXPECT_EQ(emg_drop(&seg), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
        // After the release the process is no longer attached, so the purge fails.
        EXPECT_EQ(emg_purge_unused(), EMG_FAILURE);
    });
}

// With EMG_CREATE_FREE a segment no consumer wants goes straight back to free. Five sends on two
// segments therefore never run out.
TEST(EmgProducer, FreeUnusedPartitionReturnsUnwantedSegmentsAtOnce) {
    isolated([] {
        attach(2, 128, EMG_CREATE_FREE);
        for (std::uint32_t i = 0; i < 5; ++i) send(i);
        EXPECT_EQ(queue_count(), 0);
        EXPECT_EQ(free_count(), 2);
        EXPECT_EQ(global_sem(km::kSemFree), 2);
        // A consumer that wants them keeps them queued.
        ASSERT_EQ(emg_consum(1, 1, 0, EMGSC_NOQUOTA), 0);
        // Event 5 matches the consumer's masks 1/1 and stays queued. Event 6 has em 2, which no
        // consumer accepts, so it is freed and the queue holds one.
        send(5);
        send(6, 64, 1, 2);  // wanted by nobody
        EXPECT_EQ(queue_count(), 1);
        EXPECT_EQ(next_seq(), 5);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// With EMG_CREATE_WAITCONS a producer only gets a segment once some consumer is waiting. Before
// the consumer registers, the non-waiting allocate returns EMG_NOTHING.
TEST(EmgProducer, WaitingForAWaitingConsumer) {
    isolated([] {
        attach(2, 128, EMG_CREATE_WAITCONS);
        EXPECT_EQ(part()->flags, 6);
        emg_segment seg;
        EXPECT_EQ(emg_allocate(&seg, EMG_NOWAIT), EMG_NOTHING);
        ASSERT_EQ(emg_consum(1, 1, 1, 0), 0);
        emg_segment got;
        // A get that finds nothing marks the slot with kConsWaiting and raises kSemWaiting to 1,
        // even under EMG_NOWAIT. That count is what lets the next allocate through.
        EXPECT_EQ(emg_get_segment(&got, EMG_NOWAIT), EMG_NOTHING);  // now it waits
        EXPECT_TRUE(part()->consumers[0].flags & km::kConsWaiting);
        EXPECT_EQ(global_sem(km::kSemWaiting), 1);
        ASSERT_EQ(emg_allocate(&seg, EMG_NOWAIT), 0);
        seg.fill = 0;
        seg.em = seg.cm = 1;
        // Distributing an empty segment, fill 0, to the waiting slot clears its waiting flag and
        // leaves it something to take.
        ASSERT_EQ(emg_distribute(&seg, 0), 0);
        EXPECT_FALSE(part()->consumers[0].flags & km::kConsWaiting);
        EXPECT_EQ(emg_get_segment(&got, EMG_NOWAIT), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// With a quota of 2, only the first two segments are assigned to slot 0 and its semaphore stops at
// 2. The third stays queued with no pending bit, and the reader never sees it.
TEST(EmgProducer, QuotaLimitsTheSegmentsAssignedToASlot) {
    isolated([] {
        attach(4, 128);
        ASSERT_EQ(emg_consum(1, 1, 2, 0), 0);
        for (std::uint32_t i = 0; i < 3; ++i) send(i);
        EXPECT_EQ(desc()[0].pending[0], 1);
        EXPECT_EQ(desc()[1].pending[0], 1);
        EXPECT_EQ(desc()[2].pending[0], 0);
        EXPECT_EQ(part()->consumers[0].assigned, 2);
        EXPECT_EQ(slot_sem(0), 2);
        EXPECT_EQ(next_seq(), 0);
        EXPECT_EQ(next_seq(), 1);
        EXPECT_EQ(next_seq(), -1);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// The segments carry masks 0x100, which match none of the three slots. Slot 0 also has quota 1 and
// slot 1 quota 0, yet EMG_EVERY_SLOT assigns both segments to each slot.
TEST(EmgProducer, EverySlotFlagAssignsRegardlessOfMasksAndQuotas) {
    isolated([] {
        attach(4, 128);
        emgsc_handle* h[3] = {};
        ASSERT_EQ(emgsc_register(&h[0], &emg_root, 0x1, 0x1, 1, 0), 0);
        ASSERT_EQ(emgsc_register(&h[1], &emg_root, 0x2, 0x1, 0, 0), 0);
        ASSERT_EQ(emgsc_register(&h[2], &emg_root, 0x4, 0x1, 0, EMGSC_NOQUOTA), 0);
        for (int round = 0; round < 2; ++round) {
            emg_segment seg;
            ASSERT_EQ(emg_allocate(&seg, EMG_NOWAIT), 0);
            // The segment is filled by hand, so fill, nevents and the masks must be set to match
            // the copied 40-byte record before distribution.
            std::vector<unsigned char> ev = make_event(round, 40, 0x100, 0x100);
            std::memcpy(seg.data, ev.data(), ev.size());
            seg.fill = 40;
            seg.nevents = 1;
            seg.em = seg.cm = 0x100;
            ASSERT_EQ(emg_distribute(&seg, EMG_EVERY_SLOT), 0);
        }
        for (int s = 0; s < 3; ++s) {
            SCOPED_TRACE(s);
            EXPECT_EQ(slot_sem(s), 2);
            emg_segment a, b;
            ASSERT_EQ(emgsc_get(h[s], &a, EMG_NOWAIT), 0);
            ASSERT_EQ(emgsc_get(h[s], &b, EMG_NOWAIT), 0);
            EXPECT_NE(a.index, b.index);
            EXPECT_EQ(emgsc_free(h[s], &a), 0);
            EXPECT_EQ(emgsc_free(h[s], &b), 0);
        }
        EXPECT_EQ(free_count(), 4);
        for (auto* handle : h) EXPECT_EQ(emgsc_unregister(handle), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// Detaching with an open segment gives it back; the next attach starts afresh
// instead of writing into a mapping that is gone.
TEST(EmgProducer, ReleaseGivesBackTheOpenSegment) {
    isolated([] {
        attach(2, 256);
        ASSERT_EQ(emg_put_event(make_event(1, 64, 1, 1).data()), 0);
        int shmid = emg_root.shmid;
        ASSERT_EQ(emg_release("flow", EMG_RELEASE_KEEP), 0);
        // The open segment went with the release, so a flush here has nothing to close.
        EXPECT_EQ(emg_flush(), EMG_BAD_SEGMENT);
        ASSERT_EQ(emg_attach("flow", EMG_ATTACH_ONLY), 0);
        EXPECT_EQ(emg_root.shmid, shmid);
        // Both segments are free again, so the open one was returned and not left half-written.
        EXPECT_EQ(free_count(), 2);
        EXPECT_EQ(global_sem(km::kSemFree), 2);
        ASSERT_EQ(emg_consum(1, 1, 0, EMGSC_NOQUOTA), 0);
        send(2);
        EXPECT_EQ(next_seq(), 2);
        EXPECT_EQ(next_seq(), -1);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// Each segment call first checks that the process is attached, then that the index lies within the
// descriptors, then that the producer really owns the segment.
TEST(EmgProducer, SegmentOperationsCheckTheSegment) {
    isolated([] {
        emg_segment seg{0, nullptr, 0, 0, 0, 0, 0};
        EXPECT_EQ(emg_distribute(&seg, 0), EMG_FAILURE);  // not attached
        EXPECT_EQ(emg_drop(&seg), EMG_DROP_NOT_ATTACHED);
        EXPECT_EQ(emg_allocate(&seg, 0), EMG_FAILURE);
        EXPECT_EQ(emg_flush(), EMG_BAD_SEGMENT);
        attach(3, 128);
        // With three segments, valid indices are 0 to 2, so -1, 3 and 1000 are all out of range.
        for (int index : {-1, 3, 1000}) {
            seg.index = index;
            EXPECT_EQ(emg_distribute(&seg, 0), EMG_FAILURE) << index;
            EXPECT_EQ(emg_drop(&seg), EMG_BAD_SEGMENT) << index;
        }
        seg.index = 2;  // free, not the producer's
        EXPECT_EQ(emg_distribute(&seg, 0), EMG_FAILURE);
        EXPECT_EQ(emg_drop(&seg), EMG_BAD_SEGMENT);
        EXPECT_EQ(free_count(), 3);
        emg_segment mine;
        ASSERT_EQ(emg_allocate(&mine, 0), 0);
        EXPECT_EQ(global_sem(km::kSemFree), 2);
        // A fill of 132 is larger than the 128-byte capacity, so distribution refuses it. The
        // segment stays the producer's, and the drop below can still return it.
        mine.fill = 128 + 4;  // claims more than the segment holds
        EXPECT_EQ(emg_distribute(&mine, 0), EMG_FAILURE);
        mine.fill = 0;
        EXPECT_EQ(emg_drop(&mine), 0);
        EXPECT_EQ(mine.index, -1);
        EXPECT_EQ(free_count(), 3);
        EXPECT_EQ(global_sem(km::kSemFree), 3);
        ASSERT_EQ(emg_allocate(&mine, 0), 0);
        // A copy of the handle is taken before distributing. Once the original is handed on,
        // neither distributing nor dropping the copy is accepted.
        emg_segment copy = mine;
        EXPECT_EQ(emg_distribute(&mine, 0), 0);
        EXPECT_EQ(emg_distribute(&copy, 0), EMG_FAILURE);  // twice
        EXPECT_EQ(emg_drop(&copy), EMG_BAD_SEGMENT);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// Before any attach, every consumer call fails and no consumer handle exists. After the attach, a
// second emg_consum reports EMG_IS_CONSUMER rather than taking another slot.
TEST(EmgConsumer, OneConsumerHandlePerProcess) {
    isolated([] {
        emg_segment seg;
        EXPECT_EQ(emg_relcon(), EMG_NO_CONSUMER);
        EXPECT_EQ(emg_get_segment(&seg, EMG_NOWAIT), EMG_FAILURE);
        EXPECT_EQ(emg_free_segment(&seg, 0), EMG_FAILURE);
        char buf[64];
        EXPECT_EQ(emg_get_event(buf, 64, EMG_NOWAIT), EMG_FAILURE);
        EXPECT_EQ(emg_consum(1, 1, 0, 0), EMG_FAILURE);  // not attached
        EXPECT_EQ(emgsc_conptr, nullptr);
        attach(2, 128);
        ASSERT_EQ(emg_consum(1, 1, 0, 0), 0);
        EXPECT_EQ(emg_consum(1, 1, 0, 0), EMG_IS_CONSUMER);
        EXPECT_EQ(part()->consumer_count, 1);
        EXPECT_EQ(part()->consumers[0].pid, getpid());
        // Registering adds EMG_ROOT_CONSUMER to the root flags, and emg_relcon removes it again
        // along with the slot and emgsc_conptr.
        EXPECT_EQ(emg_root.flags, EMG_ROOT_ATTACHED | EMG_ROOT_CONSUMER);
        EXPECT_EQ(emg_relcon(), 0);
        EXPECT_EQ(emgsc_conptr, nullptr);
        EXPECT_EQ(emg_root.flags, EMG_ROOT_ATTACHED);
        EXPECT_EQ(part()->consumer_count, 0);
        EXPECT_EQ(emg_get_event(buf, 64, EMG_NOWAIT), EMG_FAILURE);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// The slot mask holds one bit per slot across two bytes, so 16 registrations fill both with 0xff
// and a seventeenth fails.
TEST(EmgConsumer, SixteenSlotsAtMost) {
    isolated([] {
        attach(2, 128);
        std::vector<emgsc_handle*> handles(16);
        for (int i = 0; i < 16; ++i) {
            ASSERT_EQ(emgsc_register(&handles[i], &emg_root, 1, 1, 0, 0), 0);
            EXPECT_EQ(handles[i]->slot, i);
        }
        EXPECT_EQ(part()->slot_mask[0], 0xff);
        EXPECT_EQ(part()->slot_mask[1], 0xff);
        // extra starts non-null so the test can see that a failed registration writes nullptr
        // back.
        emgsc_handle* extra = reinterpret_cast<emgsc_handle*>(1);
        EXPECT_EQ(emgsc_register(&extra, &emg_root, 1, 1, 0, 0), EMG_FAILURE);
        EXPECT_EQ(extra, nullptr);
        EXPECT_EQ(emgsc_unregister(handles[9]), 0);
        // Slot 9 is bit 1 of the second byte, since 9 = 8 + 1, so freeing it turns 0xff into 0xfd.
        // The next registration takes that lowest free slot again.
        EXPECT_EQ(part()->slot_mask[1], 0xfd);
        ASSERT_EQ(emgsc_register(&extra, &emg_root, 1, 1, 0, 0), 0);
        EXPECT_EQ(extra->slot, 9);
        handles[9] = extra;
        for (auto* h : handles) EXPECT_EQ(emgsc_unregister(h), 0);
        EXPECT_EQ(emg_root.flags, EMG_ROOT_ATTACHED);
        // A root that was never attached is refused, and so is a null handle to unregister.
        emg_root_t other{};
        EXPECT_EQ(emgsc_register(&extra, &other, 1, 1, 0, 0), EMG_FAILURE);
        EXPECT_EQ(emgsc_unregister(nullptr), EMG_FAILURE);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// The quota-1 slot gets segment 0 and nothing more until it frees it. Segment 1 is assigned only
// to the unlimited slot, giving pending 0x2, while segment 2, sent after the free, goes to both,
// giving 0x3.
TEST(EmgConsumer, QuotaOneHoldsOneSegmentUntilItFreesIt) {
    isolated([] {
        attach(4, 128);
        emgsc_handle* one = nullptr;
        emgsc_handle* all = nullptr;
        ASSERT_EQ(emgsc_register(&one, &emg_root, 1, 1, 1, 0), 0);
        ASSERT_EQ(emgsc_register(&all, &emg_root, 1, 1, 0, EMGSC_NOQUOTA), 0);
        send(0);
        send(1);
        emg_segment a, b;
        ASSERT_EQ(emgsc_get(one, &a, EMG_NOWAIT), 0);
        EXPECT_EQ(a.index, 0);
        EXPECT_EQ(emgsc_get(one, &b, EMG_NOWAIT), EMG_NOTHING);
        EXPECT_EQ(desc()[1].pending[0], 0x2);  // segment 1 went to the other slot only
        EXPECT_EQ(emgsc_free(one, &a), 0);
        send(2);
        EXPECT_EQ(desc()[2].pending[0], 0x3);
        ASSERT_EQ(emgsc_get(one, &b, EMG_NOWAIT), 0);
        EXPECT_EQ(b.index, 2);
        EXPECT_EQ(emgsc_free(one, &b), 0);
        // The unlimited slot receives all three in the order they were queued.
        for (int want : {0, 1, 2}) {
            ASSERT_EQ(emgsc_get(all, &a, EMG_NOWAIT), 0);
            EXPECT_EQ(a.index, want);
            EXPECT_EQ(emgsc_free(all, &a), 0);
        }
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(global_sem(km::kSemFree), 4);
        EXPECT_EQ(global_sem(km::kSemQueued), 0);
        EXPECT_EQ(emgsc_unregister(one), 0);
        EXPECT_EQ(emgsc_unregister(all), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// A second get without freeing the first returns a different segment. A third finds nothing, so a
// slot holds each segment at most once.
TEST(EmgConsumer, SlotNeverTakesTheSameSegmentTwice) {
    isolated([] {
        attach(4, 128);
        ASSERT_EQ(emg_consum(1, 1, 0, EMGSC_NOQUOTA), 0);
        send(0);
        send(1);
        emg_segment a, b, c;
        ASSERT_EQ(emg_get_segment(&a, EMG_NOWAIT), 0);
        ASSERT_EQ(emg_get_segment(&b, EMG_NOWAIT), 0);  // without freeing a first
        EXPECT_NE(a.index, b.index);
        EXPECT_EQ(emg_get_segment(&c, EMG_NOWAIT), EMG_NOTHING);
        EXPECT_EQ(desc()[a.index].holders, 1);
        EXPECT_EQ(desc()[b.index].holders, 1);
        EXPECT_EQ(emg_free_segment(&a, 0), 0);
        EXPECT_EQ(emg_free_segment(&b, 0), 0);
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// emg_get_length peeks at the next event without taking it and reports the padded length: 101
// bytes round up to 104. The following emg_get_event returns that same event.
TEST(EmgConsumer, LengthThenEventGiveTheSameEvent) {
    isolated([] {
        attach(2, 512);
        ASSERT_EQ(emg_consum(1, 1, 0, EMGSC_NOQUOTA), 0);
        ASSERT_EQ(emg_put_event(make_event(1, 101, 1, 1).data()), 0);
        ASSERT_EQ(emg_put_event(make_event(2, 64, 1, 1).data()), 0);
        ASSERT_EQ(emg_flush(), 0);
        int len = 0;
        // A null pointer for the length is rejected with EMG_BAD_SEGMENT.
        EXPECT_EQ(emg_get_length(nullptr, EMG_NOWAIT), EMG_BAD_SEGMENT);
        ASSERT_EQ(emg_get_length(&len, EMG_NOWAIT), 0);
        EXPECT_EQ(len, 104);
        ASSERT_EQ(emg_get_length(&len, EMG_NOWAIT), 0);  // still the same
        EXPECT_EQ(len, 104);
        EXPECT_EQ(next_seq(), 1);
        ASSERT_EQ(emg_get_length(&len, EMG_NOWAIT), 0);
        EXPECT_EQ(len, 64);
        EXPECT_EQ(next_seq(), 2);
        EXPECT_EQ(emg_get_length(&len, EMG_NOWAIT), EMG_NOTHING);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// Event 1 fails on em 0x2 and event 3 on cm 0x2, so only event 2 of the first segment reaches the
// reader. Moving on to event 4 in the next segment frees the first one.
TEST(EmgConsumer, ReaderPassesOverEventsOfOtherMasks) {
    isolated([] {
        attach(4, 512);
        ASSERT_EQ(emg_consum(0x1, 0x1, 0, EMGSC_NOQUOTA), 0);
        ASSERT_EQ(emg_put_event(make_event(1, 40, 1, 0x2).data()), 0);
        ASSERT_EQ(emg_put_event(make_event(2, 40, 1, 0x1).data()), 0);
        ASSERT_EQ(emg_put_event(make_event(3, 40, 0x2, 0x1).data()), 0);  // wrong cm
        ASSERT_EQ(emg_flush(), 0);
        send(4, 40, 1, 1);
        EXPECT_EQ(next_seq(), 2);
        EXPECT_EQ(desc()[0].holders, 1);
        EXPECT_EQ(next_seq(), 4);
        EXPECT_EQ(desc()[0].holders, 0);  // the first segment went back on the way
        EXPECT_EQ(free_count(), 3);
        // emg_rel_evseg returns the segment the reader is holding. Called again with nothing held,
        // it still returns 0.
        EXPECT_EQ(emg_rel_evseg(), 0);
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(emg_rel_evseg(), 0);  // nothing held
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// The 200-byte event does not fit the 128-byte buffer. It is refused with EMG_TOO_BIG and also
// passed over, so the next call yields event 2.
TEST(EmgConsumer, EventLongerThanTheBufferIsSkipped) {
    isolated([] {
        attach(2, 1024);
        ASSERT_EQ(emg_consum(1, 1, 0, EMGSC_NOQUOTA), 0);
        ASSERT_EQ(emg_put_event(make_event(1, 200, 1, 1).data()), 0);
        ASSERT_EQ(emg_put_event(make_event(2, 100, 1, 1).data()), 0);
        ASSERT_EQ(emg_flush(), 0);
        std::vector<unsigned char> buf(128);
        EXPECT_EQ(emg_get_event(buf.data(), 128, EMG_NOWAIT), EMG_TOO_BIG);
        EXPECT_EQ(next_seq(128), 2);
        EXPECT_EQ(next_seq(128), -1);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// Three segments are queued before anyone registers: segments 0 and 2 have em 1, segment 1 has em
// 2. EMGSC_TAKE_QUEUED assigns the matching ones at registration, so slot 0 gets 0 and 2.
TEST(EmgConsumer, RegisteringTakesQueuedSegmentsWhenAsked) {
    isolated([] {
        attach(4, 128);
        send(0, 64, 1, 1);
        send(1, 64, 1, 2);
        send(2, 64, 1, 1);
        emgsc_handle* all = nullptr;
        emgsc_handle* one = nullptr;
        emgsc_handle* later = nullptr;
        ASSERT_EQ(emgsc_register(&all, &emg_root, 1, 1, 0, EMGSC_NOQUOTA | EMGSC_TAKE_QUEUED), 0);
        EXPECT_EQ(slot_sem(0), 2);
        EXPECT_EQ(part()->consumers[0].assigned, 2);
        EXPECT_EQ(part()->consumers[0].flags, EMGSC_NOQUOTA | EMGSC_TAKE_QUEUED);
        // With quota 1, the second slot takes only the oldest match, segment 0, whose pending bits
        // become 0x3. Segment 1 matches neither slot and keeps pending 0.
        ASSERT_EQ(emgsc_register(&one, &emg_root, 3, 1, 1, EMGSC_TAKE_QUEUED), 0);
        EXPECT_EQ(slot_sem(1), 1);
        EXPECT_EQ(desc()[0].pending[0], 0x3);
        EXPECT_EQ(desc()[1].pending[0], 0x0);
        // Without EMGSC_TAKE_QUEUED a new slot starts with nothing, even though matching segments
        // are queued.
        ASSERT_EQ(emgsc_register(&later, &emg_root, 1, 1, 0, EMGSC_NOQUOTA), 0);
        EXPECT_EQ(slot_sem(2), 0);
        emg_segment seg;
        for (int want : {0, 2}) {
            ASSERT_EQ(emgsc_get(all, &seg, EMG_NOWAIT), 0);
            EXPECT_EQ(seg.index, want);
            EXPECT_EQ(emgsc_free(all, &seg), 0);
        }
        EXPECT_EQ(emgsc_get(later, &seg, EMG_NOWAIT), EMG_NOTHING);
        for (auto* h : {all, one, later}) EXPECT_EQ(emgsc_unregister(h), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// A free that does not match what the slot holds changes nothing.
TEST(EmgConsumer, FreeingWhatTheSlotDoesNotHoldIsRefused) {
    // Slot a holds segment 0, and slot b holds segments 0 and 1. Every refused free below is
    // checked against a raw byte copy of the start of the partition, taken before the free.
    isolated([] {
        attach(4, 128);
        emgsc_handle* a = nullptr;
        emgsc_handle* b = nullptr;
        ASSERT_EQ(emgsc_register(&a, &emg_root, 1, 1, 0, EMGSC_NOQUOTA), 0);
        ASSERT_EQ(emgsc_register(&b, &emg_root, 1, 1, 0, EMGSC_NOQUOTA), 0);
        send(0);
        send(1);
        emg_segment held_by_a, held_by_b;
        ASSERT_EQ(emgsc_get(a, &held_by_a, EMG_NOWAIT), 0);
        ASSERT_EQ(emgsc_get(b, &held_by_b, EMG_NOWAIT), 0);
        ASSERT_EQ(held_by_a.index, held_by_b.index);
        ASSERT_EQ(emgsc_get(b, &held_by_b, EMG_NOWAIT), 0);  // b also holds segment 1
        EXPECT_EQ(held_by_b.index, 1);

        auto snapshot = [] {
            std::vector<unsigned char> bytes(776 + 4 * 52);
            std::memcpy(bytes.data(), part(), bytes.size());
            return bytes;
        };
        std::vector<unsigned char> before = snapshot();
        struct Case {
            const char* what;
            int index;
            int code;
        };
        for (Case c : {Case{"negative index", -1, EMG_FAILURE}, Case{"past the descriptors", 4, EMG_BAD_SEGMENT},
                       Case{"far past", 1 << 20, EMG_BAD_SEGMENT}, Case{"held by another slot", 1, EMG_BAD_SEGMENT},
                       Case{"a free segment", 3, EMG_BAD_SEGMENT}}) {
            emg_segment seg = held_by_a;
            seg.index = c.index;
            // A negative index fails with EMG_FAILURE, and every other mismatch with
            // EMG_BAD_SEGMENT. In no case is the caller's index overwritten.
            EXPECT_EQ(emgsc_free(a, &seg), c.code) << c.what;
            EXPECT_EQ(seg.index, c.index) << c.what;
            EXPECT_TRUE(before == snapshot()) << c.what;
        }
        // A slot that gets its segments by assignment and has none assigned holds
        // nothing: 9 comes before the index is looked at.
        emgsc_handle* idle = nullptr;
        ASSERT_EQ(emgsc_register(&idle, &emg_root, 1, 1, 0, EMGSC_NOQUOTA), 0);
        before = snapshot();
        for (int index : {-1, 0, 4}) {
            emg_segment seg = held_by_a;
            seg.index = index;
            EXPECT_EQ(emgsc_free(idle, &seg), EMG_BAD_SEGMENT) << index;
            EXPECT_TRUE(before == snapshot()) << index;
        }
        EXPECT_EQ(emgsc_unregister(idle), 0);
        // Freed once, a second free of the same segment cannot lower the holders
        // below the slot still holding it.
        emg_segment again = held_by_a;
        // After a's free, the holder count drops to b's single hold. A repeated free from a is
        // refused instead of taking b's count to 0, and both segments stay queued.
        ASSERT_EQ(emgsc_free(a, &held_by_a), 0);
        EXPECT_EQ(desc()[0].holders, 1);
        EXPECT_EQ(emgsc_free(a, &again), EMG_BAD_SEGMENT);
        EXPECT_EQ(desc()[0].holders, 1);
        EXPECT_EQ(queue_count(), 2);
        // A handle is built by hand for slot 7, which is in range but not registered, and is
        // refused with EMG_BAD_SEGMENT. Slot 16 lies past the 16 slots and fails outright on free,
        // get and unregister.
        emgsc_handle stranger{&emg_root, 7};  // a slot this process never registered
        EXPECT_EQ(emgsc_free(&stranger, &again), EMG_BAD_SEGMENT);
        emgsc_handle broken{&emg_root, 16};
        EXPECT_EQ(emgsc_free(&broken, &again), EMG_FAILURE);
        EXPECT_EQ(emgsc_get(&broken, &again, EMG_NOWAIT), EMG_FAILURE);
        EXPECT_EQ(emgsc_unregister(&broken), EMG_FAILURE);
        EXPECT_EQ(emgsc_unregister(a), 0);
        EXPECT_EQ(emgsc_unregister(b), 0);
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// A quota-0 slot is woken only when it waits; a segment distributed while it
// was busy must still reach it.
TEST(EmgConsumer, QuotaZeroSlotFindsQueuedMatchBeforeWaiting) {
    // The keeper holds every segment so that none leaves the queue. The quota-0 slot's semaphore
    // stays at 0 because it was not waiting when they were sent.
    isolated([] {
        attach(4, 128);
        ASSERT_EQ(emg_consum(1, 1, 0, 0), 0);
        emgsc_handle* keeper = nullptr;  // holds the segments so that they stay queued
        ASSERT_EQ(emgsc_register(&keeper, &emg_root, 1, 1, 0, EMGSC_NOQUOTA), 0);
        send(0);
        send(1);
        EXPECT_EQ(slot_sem(0), 0);  // not woken: it was not waiting
        emg_segment seg;
        {
            Alarm guard(5);
            // The blocking get checks the queue for a match before it sleeps, so it returns
            // segment 0 at once. If that failed, the alarm would end the call instead of letting
            // the test hang.
            ASSERT_EQ(emg_get_segment(&seg, 0), 0);  // waits for nothing
        }
        EXPECT_EQ(seg.index, 0);
        EXPECT_EQ(desc()[0].holders, 1);
        EXPECT_EQ(emg_free_segment(&seg, 0), 0);
        EXPECT_EQ(desc()[0].holders, 0);
        {
            Alarm guard(5);
            ASSERT_EQ(emg_get_segment(&seg, 0), 0);
        }
        EXPECT_EQ(seg.index, 1);
        // Segment 1 was taken by the second get, so a third finds nothing; a quota-0 slot takes
        // each queued match only once.
        EXPECT_EQ(emg_get_segment(&seg, EMG_NOWAIT), EMG_NOTHING);  // each only once
        EXPECT_EQ(emgsc_unregister(keeper), 0);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// Whatever a slot holds goes back when it leaves, by unregistering or by
// detaching, for quota-0 slots too; the slot's next owner inherits nothing.
TEST(EmgConsumer, LeavingGivesBackWhatTheSlotHeld) {
    // All four combinations are run: leaving by unregister or by release, with quota 0 or 1. In
    // each, the consumer's reader holds segment 0 alongside the keeper.
    for (bool by_release : {false, true}) {
        for (int quota : {0, 1}) {
            SCOPED_TRACE(std::string(by_release ? "release" : "unregister") + " quota " + std::to_string(quota));
            isolated([=] {
                attach(3, 128);
                emgsc_handle* keeper = nullptr;
                ASSERT_EQ(emgsc_register(&keeper, &emg_root, 1, 1, 0, EMGSC_NOQUOTA), 0);
                ASSERT_EQ(emg_consum(1, 1, quota, 0), 0);
                send(0);
                std::vector<unsigned char> buf(128);
                ASSERT_EQ(emg_get_event(buf.data(), 128, EMG_NOWAIT), 0);  // the reader holds it
                emg_segment kept;
                ASSERT_EQ(emgsc_get(keeper, &kept, EMG_NOWAIT), 0);
                ASSERT_EQ(kept.index, 0);
                EXPECT_EQ(desc()[0].holders, 2);
                if (by_release) {
                    int shmid = emg_root.shmid;
                    ASSERT_EQ(emg_release("flow", EMG_RELEASE_KEEP), 0);  // kept to look at it
                    // The partition is kept after the release, so mapping it again shows the state
                    // the release left. Descriptors start right after the Partition header.
                    auto* p = static_cast<km::Partition*>(shmat(shmid, nullptr, 0));
                    auto* d = reinterpret_cast<km::emg_segdesc*>(p + 1);
                    EXPECT_EQ(d[0].holders, 0);
                    EXPECT_EQ(d[0].pending[0], 0);
                    EXPECT_EQ(p->queue_head, -1);
                    EXPECT_EQ(semctl(p->global_semid, km::kSemFree, GETVAL), 3);
                    EXPECT_EQ(semctl(p->global_semid, km::kSemQueued, GETVAL), 0);
                    EXPECT_EQ(p->consumer_count, 0);
                    EXPECT_EQ(p->slot_mask[0], 0);
                    shmdt(p);
                    // The reader's state refers to the released mapping. The first emg_relcon
                    // fails on it and clears it, so the second reports that there is no consumer.
                    EXPECT_EQ(emg_get_event(buf.data(), 128, EMG_NOWAIT), EMG_BAD_SEGMENT);
                    EXPECT_EQ(emg_relcon(), EMG_FAILURE);
                    EXPECT_EQ(emg_relcon(), EMG_NO_CONSUMER);
                    std::free(keeper);  // its slot went with the release
                } else {
                    // Unregistering drops only this slot's hold and pending bit, leaving the
                    // keeper's 0x1. Registering again gets slot 1 back.
                    ASSERT_EQ(emg_relcon(), 0);
                    EXPECT_EQ(desc()[0].holders, 1);  // the keeper's
                    EXPECT_EQ(desc()[0].pending[0], 0x1);
                    ASSERT_EQ(emg_consum(1, 1, quota, EMGSC_TAKE_QUEUED), 0);
                    EXPECT_EQ(emgsc_conptr->slot, 1);
                    emg_segment seg = kept;
                    // The new owner of slot 1 never took segment 0, so it may not free it, and the
                    // holder count is left unchanged.
                    EXPECT_EQ(emg_free_segment(&seg, 0), EMG_BAD_SEGMENT);  // never took it
                    EXPECT_EQ(desc()[0].holders, 1);
                    // It can take the segment its predecessor had taken.
                    ASSERT_EQ(emg_get_segment(&seg, EMG_NOWAIT), 0);
                    EXPECT_EQ(seg.index, 0);
                    EXPECT_EQ(desc()[0].holders, 2);
                    EXPECT_EQ(emg_free_segment(&seg, 0), 0);
                    EXPECT_EQ(emgsc_free(keeper, &kept), 0);
                    EXPECT_EQ(queue_count(), 0);
                    EXPECT_EQ(free_count(), 3);
                    EXPECT_EQ(global_sem(km::kSemFree), 3);
                    EXPECT_EQ(global_sem(km::kSemQueued), 0);
                    EXPECT_EQ(emgsc_unregister(keeper), 0);
                    EXPECT_EQ(emg_release("flow", 0), 0);
                }
            });
        }
    }
}

// Records whose byte count cannot be right end their segment: the reader goes
// on with the next segment instead of looping or reading past the data.
TEST(EmgConsumer, BadRecordLengthEndsTheSegment) {
    // The segment is built by hand as three 100-byte records, and only the middle record's length
    // word is overwritten.
    struct Case {
        const char* what;
        std::uint32_t bc;
    };
    for (Case c : {Case{"zero", 0}, Case{"shorter than a header", 12}, Case{"past the fill", 400},
                   Case{"past the segment", 5000}, Case{"huge", 0xfffffff0u}}) {
        SCOPED_TRACE(c.what);
        isolated([c] {
            attach(3, 1024);
            ASSERT_EQ(emg_consum(1, 1, 0, EMGSC_NOQUOTA), 0);
            emg_segment seg;
            ASSERT_EQ(emg_allocate(&seg, 0), 0);
            auto* data = static_cast<unsigned char*>(seg.data);
            std::vector<unsigned char> good = make_event(1, 100, 1, 1);
            std::vector<unsigned char> bad = make_event(2, 100, 1, 1);
            std::vector<unsigned char> after = make_event(3, 100, 1, 1);
            put_be32(bad.data(), c.bc);
            std::memcpy(data, good.data(), 100);
            std::memcpy(data + 100, bad.data(), 100);
            std::memcpy(data + 200, after.data(), 100);
            seg.fill = 300;
            seg.nevents = 3;
            seg.em = seg.cm = 1;
            ASSERT_EQ(emg_distribute(&seg, 0), 0);
            send(4);
            // The alarm turns a reader that loops into a failed call instead of a hang.
            Alarm guard(5);
            EXPECT_EQ(next_seq(), 1);
            // Event 3 comes after the bad record in the same segment, so it is dropped with it,
            // and the reader goes straight to event 4 in the next segment.
            EXPECT_EQ(next_seq(), 4);
            EXPECT_EQ(next_seq(), -1);
            EXPECT_EQ(free_count(), 3);
            EXPECT_EQ(emg_release("flow", 0), 0);
        });
    }
}

// Three segments of two events each are queued. After one read the reader holds the first segment,
// and emg_ignore returns that one along with the two still assigned, leaving all four free and the
// slot semaphore at 0.
TEST(EmgConsumer, IgnoreDropsEverythingAvailable) {
    isolated([] {
        attach(4, 256);
        ASSERT_EQ(emg_consum(1, 1, 0, EMGSC_NOQUOTA), 0);
        for (std::uint32_t i = 0; i < 3; ++i) {
            ASSERT_EQ(emg_put_event(make_event(2 * i, 64, 1, 1).data()), 0);
            ASSERT_EQ(emg_put_event(make_event(2 * i + 1, 64, 1, 1).data()), 0);
            ASSERT_EQ(emg_flush(), 0);
        }
        EXPECT_EQ(next_seq(), 0);  // the reader holds the first segment
        EXPECT_EQ(emg_ignore(), 0);
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(slot_sem(0), 0);
        send(10);
        EXPECT_EQ(next_seq(), 10);
        // With nothing held or assigned, emg_ignore does nothing and still returns 0.
        EXPECT_EQ(emg_ignore(), 0);
        EXPECT_EQ(emg_ignore(), 0);
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(emg_release("flow", 0), 0);
    });
}

// The same run is made with quota 0 and with quota 1. In each, a wait with nothing to take is
// ended by the one-second alarm with EMG_INTERRUPTED.
TEST(EmgConsumer, InterruptedWaitReturns17AndKeepsTheSlotCount) {
    for (int quota : {0, 1}) {
        SCOPED_TRACE(quota);
        isolated([quota] {
            attach(2, 128);
            ASSERT_EQ(emg_consum(1, 1, quota, 0), 0);
            emg_segment seg;
            {
                Alarm guard(1);
                EXPECT_EQ(emg_get_segment(&seg, 0), EMG_INTERRUPTED);
            }
            // The interrupted wait leaves the slot semaphore at 0 and the gate back at 1, so the
            // read that follows can still take the gate and receive event 5.
            EXPECT_EQ(slot_sem(0), 0);
            EXPECT_EQ(global_sem(km::kSemGate), 1);
            send(5);
            char buf[128];
            {
                Alarm guard(5);
                ASSERT_EQ(emg_get_event(buf, 128, 0), 0);
            }
            EXPECT_EQ(get_be32(reinterpret_cast<unsigned char*>(buf) + 4), 5u);
            {
                Alarm guard(1);
                // emg_get_event waits the same way once the queue is empty, and the alarm ends it
                // with the same code.
                EXPECT_EQ(emg_get_event(buf, 128, 0), EMG_INTERRUPTED);
            }
            EXPECT_EQ(free_count(), 2);
            EXPECT_EQ(emg_release("flow", 0), 0);
        });
    }
}

// The round trip is defined with C linkage, so the interface is also exercised from a C caller; a
// nonzero result means it failed.
extern "C" int emg_c_round_trip(void);

TEST(EmgConsumer, UsableFromC) {
    isolated([] { EXPECT_EQ(emg_c_round_trip(), 0); });
}

// This test does not attach, so it runs in the test process itself. A copy of zero bytes still
// returns 0.
TEST(EmgConsumer, EvtcpyCopiesTheBytes) {
    std::vector<unsigned char> from = make_event(3, 64, 1, 1);
    std::vector<unsigned char> to(64);
    EXPECT_EQ(emg_evtcpy(from.data(), to.data(), 64), 0);
    EXPECT_EQ(from, to);
    EXPECT_EQ(emg_evtcpy(from.data(), to.data(), 0), 0);
}
