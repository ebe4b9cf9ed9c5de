// Event manager partitions: creation and layout, finding and attaching,
// releasing, the gate, and what happens to faulty or foreign segments.
#include <fstream>
#include <string>

#include "test_emg_util.h"

using namespace kep::test;
using namespace kep::test::emg;
namespace km = kep::emg;

namespace {

// Returns the low nine permission bits of a semaphore set, such as 0770, or -1 when IPC_STAT
// fails. The local union takes the place of semun, which Linux callers have to declare themselves.
int sem_mode(int semid) {
    semid_ds ds{};
    union {
        int val;
        semid_ds* buf;
    } arg{};
    arg.buf = &ds;
    if (semctl(semid, 0, IPC_STAT, arg) != 0) return -1;
    return ds.sem_perm.mode & 0777;
}

// With size 0 and no flags, shmget only looks up an existing segment and never creates one. It is
// non-negative exactly when some segment already exists at that key.
bool key_in_use(int key) { return shmget(key, 0, 0) >= 0; }

}  // namespace

// With geometry 3x100 the segment is 776 + 3*(52+100) = 1232 bytes. The data areas start after the
// header and three 52-byte descriptors: 932, 1032 and 1132. The gate starts open at 1 and the free
// count equals the 3 segments.
TEST(EmgPartition, NewPartitionHasTheDocumentedLayout) {
    isolated([] {
        geometry(3, 100);
        ASSERT_EQ(emg_attach("alpha", 0), EMG_SUCCESS);
        // Held through a pointer so the view can be dropped before the final release. The test
        // then expects no IPC object left, so the view's own attachment must be gone by then.
        auto view = std::make_unique<PartitionView>(32);
        PartitionView& v = *view;
        ASSERT_TRUE(v.ok());
        shmid_ds ds{};
        ASSERT_EQ(shmctl(v.shmid(), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_segsz, 776u + 3u * (52u + 100u));
        EXPECT_EQ(ds.shm_perm.mode & 0777, 0770);
        EXPECT_EQ(v->flags, 2);
        EXPECT_EQ(v->magic, 404);
        EXPECT_EQ(v->attach_count, 1);
        EXPECT_EQ(v->nseg, 3);
        EXPECT_EQ(v->seglen, 100);
        EXPECT_EQ(v->queue_head, -1);
        EXPECT_EQ(v->free_head, 0);
        // The whole 16-byte field is compared, so a short name must be zero-padded to its end.
        EXPECT_EQ(std::string(v->name, 16), std::string("alpha\0\0\0\0\0\0\0\0\0\0\0", 16));
        EXPECT_EQ(v->consumer_count, 0);
        EXPECT_EQ(v->slot_mask[0] | v->slot_mask[1], 0);
        for (int i = 0; i < 3; ++i) {
            const km::emg_segdesc& d = v.desc()[i];
            // The descriptors chain 0, 1, 2 and then -1, which matches free_head 0 and forms the
            // initial free list in index order.
            EXPECT_EQ(d.next, i < 2 ? i + 1 : -1);
            EXPECT_EQ(d.state, 1);
            EXPECT_EQ(d.offset, 776 + 3 * 52 + i * 100);
            EXPECT_EQ(d.holders, 0);
            EXPECT_EQ(d.fill, 0);
            EXPECT_EQ(d.generation, 0);
        }
        EXPECT_EQ(v.global(km::kSemGate), 1);
        EXPECT_EQ(v.global(km::kSemFree), 3);
        EXPECT_EQ(v.global(km::kSemQueued), 0);
        EXPECT_EQ(v.global(km::kSemWaiting), 0);
        // Every one of the 16 per-slot semaphores starts at zero while no consumer is registered.
        for (int s = 0; s < 16; ++s) EXPECT_EQ(v.slot_sem(s), 0);
        EXPECT_EQ(sem_mode(v->global_semid), 0770);
        EXPECT_EQ(sem_mode(v->consumer_semid[0]), 0770);
        EXPECT_EQ(semctl(v->consumer_semid[1], 0, GETVAL), 0);
        EXPECT_EQ(emg_root.flags, EMG_ROOT_ATTACHED);
        EXPECT_EQ(emg_root.partition != nullptr, true);
        int n = 0;
        // Selector 0 of emg_stat reports the segment count and selector 1 the segment length.
        EXPECT_EQ(emg_stat(0, &n), 0);
        EXPECT_EQ(n, 3);
        EXPECT_EQ(emg_stat(1, &n), 0);
        EXPECT_EQ(n, 100);
        view.reset();
        ASSERT_EQ(emg_release("alpha", 0), 0);
        // The last release clears the root flags and removes the segment and all of its semaphore
        // sets.
        EXPECT_EQ(emg_root.flags, 0);
        EXPECT_EQ(ipc_object_count(), 0);
    });
}

TEST(EmgPartition, CreationFlagsSetThePartitionFlags) {
    struct Case {
        int attach_flags;
        int partition_flags;
    };
    // Each pair is an attach flag value and the partition flags it must produce. Each case runs
    // isolated so that every attach creates a fresh partition.
    for (Case c : {Case{0, 2}, Case{0x40, 6}, Case{0x100 | 0x200, 1}, Case{0x100, 3}, Case{0x200, 0}}) {
        SCOPED_TRACE(c.attach_flags);
        isolated([c] {
            ASSERT_EQ(emg_attach("flags", c.attach_flags), 0);
            EXPECT_EQ(static_cast<km::Partition*>(emg_root.partition)->flags, c.partition_flags);
            EXPECT_EQ(emg_release("flags", 0), 0);
        });
    }
}

TEST(EmgPartition, LongNamesAreStoredAsSixteenBytesAndMatchOnThem) {
    isolated([] {
        // A 19-character name is cut to its first 16 bytes with no terminator. A later attach that
        // gives exactly those 16 characters must find the same partition.
        ASSERT_EQ(emg_attach("0123456789abcdefXYZ", 0), 0);
        PartitionView v(32);
        EXPECT_EQ(std::string(v->name, 16), "0123456789abcdef");
        auto other = spawn([] {
            EXPECT_EQ(emg_attach("0123456789abcdef", EMG_ATTACH_ONLY), 0);
            // Release is called here with an empty name, and the shown calls still succeed.
            EXPECT_EQ(emg_release("", 0), 0);
        });
        EXPECT_TRUE(finished_ok(*other));
        EXPECT_EQ(emg_release("", 0), 0);
    });
}

TEST(EmgPartition, EightPartitionsAtMostAndTheNinthGetsNoKey) {
    isolated([] {
        // emg_init drops the process's record of the partition without detaching. Without it, the
        // next attach in this process would be refused as already attached.
        for (int i = 0; i < 8; ++i) {
            ASSERT_EQ(emg_attach(("part" + std::to_string(i)).c_str(), 0), 0) << i;
            emg_init();  // forget it without detaching, as a process that moved on
        }
        for (int key = 32; key <= 39; ++key) EXPECT_TRUE(key_in_use(key)) << key;
        // All eight keys from 32 to 39 are taken, so a ninth name finds no key and nothing new is
        // created.
        EXPECT_EQ(emg_attach("part8", 0), EMG_TOO_BIG);
        // The existing ones are still found.
        EXPECT_EQ(emg_attach("part5", EMG_ATTACH_ONLY), 0);
        // part5 was the sixth created, so it sits at key 32 + 5 = 37. Keys are handed out in
        // creation order.
        EXPECT_EQ(shmget(37, 0, 0), emg_root.shmid);
    });
}

TEST(EmgPartition, AttachOnlyFindsNothingAndCreatesNothing) {
    isolated([] {
        // With attach-only and no matching partition, the call neither creates any IPC object nor
        // marks the process attached.
        EXPECT_EQ(emg_attach("nobody", EMG_ATTACH_ONLY), EMG_NO_PARTITION);
        EXPECT_EQ(ipc_object_count(), 0);
        EXPECT_EQ(emg_root.flags, 0);
    });
}

TEST(EmgPartition, SecondAttachInOneProcessIsRefused) {
    isolated([] {
        ASSERT_EQ(emg_attach("one", 0), 0);
        // One attachment is allowed per process, whatever the name. Key 33 staying free shows that
        // the second name created nothing.
        EXPECT_EQ(emg_attach("one", 0), EMG_IS_ATTACHED);
        EXPECT_EQ(emg_attach("two", 0), EMG_IS_ATTACHED);
        EXPECT_FALSE(key_in_use(33));
        EXPECT_EQ(emg_release("one", 0), 0);
    });
}

TEST(EmgPartition, LaterProcessNeedsAGeometryThePartitionCanHold) {
    isolated([] {
        // The default geometry is used, as the stat test below also shows.
        ASSERT_EQ(emg_attach("geo", 0), 0);  // 4 segments of 1024 bytes
        auto other = spawn([] {
            geometry(4, 2048);
            // A later process asking for longer segments, or more of them, than the partition has
            // is refused.
            EXPECT_EQ(emg_attach("geo", 0), EMG_INCOMPATIBLE);
            geometry(5, 512);
            EXPECT_EQ(emg_attach("geo", 0), EMG_INCOMPATIBLE);
            geometry(2, 512);
            // A smaller geometry is refused when combined with the new-partition flag. The plain
            // attach right after it succeeds and reports the partition's own 4 x 1024, not the
            // caller's 2 x 512.
            EXPECT_EQ(emg_attach("geo", EMG_ATTACH_NEW), EMG_INCOMPATIBLE);
            EXPECT_EQ(emg_root.flags, 0);
            ASSERT_EQ(emg_attach("geo", 0), 0);
            int v = 0;
            EXPECT_EQ(emg_stat(1, &v), 0);
            EXPECT_EQ(v, 1024);
            EXPECT_EQ(emg_stat(0, &v), 0);
            EXPECT_EQ(v, 4);
            EXPECT_EQ(emg_release("geo", 0), 0);
        });
        EXPECT_TRUE(finished_ok(*other));
        // Key 33 is still unused, which shows the child joined the existing partition rather than
        // making a second one.
        EXPECT_FALSE(key_in_use(33));
        EXPECT_EQ(emg_release("geo", 0), 0);
    });
}

TEST(EmgPartition, StatAndCtrlCheckTheirArguments) {
    isolated([] {
        int v = -1;
        // Before any attach, emg_stat already reports the default geometry.
        EXPECT_EQ(emg_stat(1, &v), 0);
        EXPECT_EQ(v, 1024);
        EXPECT_EQ(emg_stat(0, &v), 0);
        EXPECT_EQ(v, 4);
        v = -1;
        // An unknown selector returns EMG_NO_PARTITION and leaves the output untouched. A null
        // output pointer gives EMG_BAD_SEGMENT instead.
        EXPECT_EQ(emg_stat(2, &v), EMG_NO_PARTITION);
        EXPECT_EQ(v, -1);
        EXPECT_EQ(emg_stat(0, nullptr), EMG_BAD_SEGMENT);
        v = 8;
        EXPECT_EQ(emg_ctrl(2, &v), EMG_NO_PARTITION);
        EXPECT_EQ(emg_ctrl(0, nullptr), EMG_FAILURE);
        struct Case {
            int selector, value;
        };
        // Out of range values are refused and change nothing.
        for (Case c : {Case{0, 0}, Case{0, -1}, Case{0, 32768}, Case{1, 0}, Case{1, -4}}) {
            int value = c.value;
            EXPECT_EQ(emg_ctrl(c.selector, &value), EMG_FAILURE) << c.selector << " " << c.value;
        }
        EXPECT_EQ(emg_stat(0, &v), 0);
        EXPECT_EQ(v, 4);
        EXPECT_EQ(emg_stat(1, &v), 0);
        EXPECT_EQ(v, 1024);
    });
}

TEST(EmgPartition, GeometryTooLargeForTheLayoutCreatesNothing) {
    isolated([] {
        // 32767 segments of 1 GiB: the size does not fit the 32-bit offsets.
        geometry(32767, 1 << 30);
        EXPECT_EQ(emg_attach("huge", 0), EMG_FAILURE);
        EXPECT_EQ(ipc_object_count(), 0);
        // Total size is 776 + 2*(52 + 2^30 - 100) = 2^31 + 680 bytes, just past the largest signed
        // 32-bit value.
        geometry(2, (1 << 30) - 100);  // just above 2 GiB in all
        EXPECT_EQ(emg_attach("huge", 0), EMG_FAILURE);
        EXPECT_EQ(ipc_object_count(), 0);
    });
}

TEST(EmgPartition, LastReleaseRemovesThePartitionUnlessKept) {
    isolated([] {
        // Releasing with nothing attached fails.
        EXPECT_EQ(emg_release("x", 0), EMG_FAILURE);  // not attached
        ASSERT_EQ(emg_attach("keep", 0), 0);
        auto other = spawn([] {
            ASSERT_EQ(emg_attach("keep", EMG_ATTACH_ONLY), 0);
            EXPECT_EQ(static_cast<km::Partition*>(emg_root.partition)->attach_count, 2);
            // The child's release leaves the partition in place because the parent still holds it,
            // so key 32 remains in use.
            EXPECT_EQ(emg_release("keep", 0), 0);
        });
        ASSERT_TRUE(finished_ok(*other));
        EXPECT_TRUE(key_in_use(32));
        // Leave an event in it and keep it.
        ASSERT_EQ(emg_put_event(make_event(7, 64, 1, 1).data()), 0);
        // The flush queues the partly filled segment, so the event sits at queue head 0 when the
        // partition is kept.
        ASSERT_EQ(emg_flush(), 0);
        ASSERT_EQ(emg_release("keep", EMG_RELEASE_KEEP), 0);
        EXPECT_TRUE(key_in_use(32));
        // The segment survives with attach_count 0 when released with the keep flag.
        EXPECT_EQ(ipc_object_count(), 4);  // the segment and its three semaphore sets
        {
            PartitionView v(32);
            EXPECT_EQ(v->attach_count, 0);
            EXPECT_EQ(v->queue_head, 0);
        }
        ASSERT_EQ(emg_attach("keep", EMG_ATTACH_ONLY), 0);
        EXPECT_EQ(static_cast<km::Partition*>(emg_root.partition)->attach_count, 1);
        // The take-queued flag lets the new consumer receive the segment that was queued before it
        // registered.
        ASSERT_EQ(emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA | EMGSC_TAKE_QUEUED), 0);
        std::vector<unsigned char> buf(64);
        ASSERT_EQ(emg_get_event(buf.data(), 64, EMG_NOWAIT), 0);
        EXPECT_TRUE(event_intact(buf.data(), 64));
        // Events carry a big-endian length at byte 0 and the sequence number at byte 4.
        EXPECT_EQ(get_be32(&buf[4]), 7u);
        ASSERT_EQ(emg_release("keep", 0), 0);
        EXPECT_FALSE(key_in_use(32));
        EXPECT_EQ(ipc_object_count(), 0);
        // After the final release, the first emg_relcon returns EMG_FAILURE and the second
        // EMG_NO_CONSUMER.
        EXPECT_EQ(emg_relcon(), EMG_FAILURE);  // the slot went with the release
        EXPECT_EQ(emg_relcon(), EMG_NO_CONSUMER);
    });
}

TEST(EmgPartition, AttachWithoutGateIsCountedToo) {
    isolated([] {
        ASSERT_EQ(emg_attach("count", 0), 0);
        // Taking the gate drops its value from 1 to 0, so only an attach that skips the gate can
        // get through.
        ASSERT_EQ(emg__gate(1), 0);  // gate closed: only a gateless attach gets through
        auto other = spawn([] {
            ASSERT_EQ(emg_attach("count", EMG_ATTACH_NOGATE), 0);
            // The child exits without releasing, so its attachment stays counted.
            emg_init();
        });
        EXPECT_TRUE(finished_ok(*other, 10));
        ASSERT_EQ(emg__gate(0), 0);
        EXPECT_EQ(static_cast<km::Partition*>(emg_root.partition)->attach_count, 2);
        EXPECT_EQ(emg_release("count", 0), 0);
        // The parent's release leaves attach_count at 1, so the partition is not removed.
        EXPECT_TRUE(key_in_use(32));  // the other one never released
    });
}

TEST(EmgPartition, ConcurrentCreatorsMakeOnePartition) {
    isolated([] {
        // The parent never attaches here. The partition exists only through the eight children,
        // and the last child to release removes it.
        constexpr int kProcs = 8;
        Signal start, attached, done;
        std::vector<std::unique_ptr<Child>> procs;
        for (int i = 0; i < kProcs; ++i) {
            procs.push_back(spawn([&] {
                ASSERT_TRUE(start.wait());
                ASSERT_EQ(emg_attach("race", 0), 0);
                attached.post();
                ASSERT_TRUE(done.wait());
                EXPECT_EQ(emg_release("race", 0), 0);
            }));
        }
        // All children are started together so that their create-or-attach calls race on the same
        // name.
        for (int i = 0; i < kProcs; ++i) start.post();
        for (int i = 0; i < kProcs; ++i) ASSERT_TRUE(attached.wait());
        EXPECT_TRUE(key_in_use(32));
        // Only key 32 exists, so exactly one of the racers created the partition and the others
        // joined it.
        for (int key = 33; key <= 39; ++key) EXPECT_FALSE(key_in_use(key)) << key;
        {
            PartitionView v(32);
            EXPECT_EQ(v->attach_count, kProcs);
            // The semaphore free count and the length of the free list agree with the default 4
            // segments.
            EXPECT_EQ(v.global(km::kSemFree), 4);
            EXPECT_EQ(v.free_count(), 4);
        }
        for (int i = 0; i < kProcs; ++i) done.post();
        for (auto& p : procs) EXPECT_TRUE(finished_ok(*p));
        EXPECT_EQ(ipc_object_count(), 0);
    });
}

// Fewer semaphore sets than a partition needs (a per-namespace limit): the
// creation fails at the global set, the first or the second consumer set.
TEST(EmgPartition, CreationFailingPartWayRemovesWhatItMade) {
    for (int sets_allowed : {0, 1, 2}) {
        SCOPED_TRACE(sets_allowed);
        isolated([sets_allowed] {
            auto set_limit = [](int sets) {
                // The fourth field of /proc/sys/kernel/sem is the system-wide limit on the number
                // of semaphore sets. The first three fields are written as large fixed values.
                std::ofstream("/proc/sys/kernel/sem") << "32000 1024000000 500 " << sets << "\n";
            };
            set_limit(sets_allowed);
            std::ifstream in("/proc/sys/kernel/sem");
            // mni starts at -1 so that a failed read never equals any allowed count, and the test
            // is skipped in that case.
            int msl, mns, opm, mni = -1;
            in >> msl >> mns >> opm >> mni;
            if (mni != sets_allowed) GTEST_SKIP() << "cannot lower the semaphore set limit";
            EXPECT_EQ(emg_attach("fails", 0), EMG_FAILURE);
            // Whatever step failed, nothing the attempt created may remain.
            EXPECT_EQ(ipc_object_count(), 0);
            EXPECT_EQ(emg_root.flags, 0);
            set_limit(32000);
            ASSERT_EQ(emg_attach("fails", 0), 0);
            // Once the limit is restored, creation lands on key 32, proving the failed attempts
            // left no segment there.
            EXPECT_EQ(emg_root.shmid, shmget(32, 0, 0));
            EXPECT_EQ(emg_release("fails", 0), 0);
        });
    }
}

// Segments at the partition keys that are not sound partitions.
TEST(EmgPartition, ForeignOrDamagedSegmentsAreRefused) {
    struct Case {
        const char* what;
        int magic, nseg, seglen;
    };
    // Each case writes one bad header field into a segment of the size a 4 x 1024 partition needs,
    // 776 + 4*(52+1024) = 5080 bytes.
    for (Case c : {Case{"no magic", 0, 4, 1024}, Case{"more segments than it holds", 404, 1000, 1024},
                   Case{"no segments", 404, 0, 1024}, Case{"negative length", 404, 4, -8},
                   Case{"length past its size", 404, 4, 0x7fffff00}}) {
        SCOPED_TRACE(c.what);
        isolated([c] {
            // Made by a process that is gone, as a leftover would be.
            auto maker = spawn([c] {
                int id = shmget(32, 776 + 4 * (52 + 1024), IPC_CREAT | 0600);
                ASSERT_GE(id, 0);
                auto* p = static_cast<km::Partition*>(shmat(id, nullptr, 0));
                // Eight bytes copy "damaged" together with its terminator.
                std::memcpy(p->name, "damaged", 8);
                p->magic = c.magic;
                p->nseg = c.nseg;
                p->seglen = c.seglen;
                shmdt(p);
            });
            ASSERT_TRUE(finished_ok(*maker));
            // The name matches but the header is unsound, so the attach is refused and the process
            // stays unattached.
            EXPECT_EQ(emg_attach("damaged", 0), EMG_INCOMPATIBLE);
            EXPECT_EQ(emg_root.flags, 0);
            // Another name is created beside it.
            ASSERT_EQ(emg_attach("sound", 0), 0);
            // The damaged segment keeps key 32, so a different name is created at key 33.
            EXPECT_EQ(emg_root.shmid, shmget(33, 0, 0));
            EXPECT_EQ(emg_release("sound", 0), 0);
        });
    }
}

TEST(EmgPartition, SegmentTooSmallForAPartitionIsPassedOver) {
    isolated([] {
        // A 100-byte segment cannot hold a partition header, so the attach skips key 32 and
        // creates at 33.
        ASSERT_GE(shmget(32, 100, IPC_CREAT | 0600), 0);
        ASSERT_EQ(emg_attach("beside", 0), 0);
        EXPECT_EQ(emg_root.shmid, shmget(33, 0, 0));
        EXPECT_EQ(emg_release("beside", 0), 0);
    });
}

TEST(EmgPartition, GateIsGivenBackWhenItsHolderDies) {
    isolated([] {
        ASSERT_EQ(emg_attach("gate", 0), 0);
        PartitionView v(32);
        auto holder = spawn([] {
            ASSERT_EQ(emg_attach("gate", 0), 0);
            ASSERT_EQ(emg__gate(1), 0);
            _exit(0);  // dies holding the gate
        });
        ASSERT_TRUE(finished_ok(*holder));
        // The holder died with the gate taken, yet the gate value reads 1 again, so the parent can
        // take it and return it.
        EXPECT_EQ(v.global(km::kSemGate), 1);
        EXPECT_EQ(emg__gate(1), 0);
        EXPECT_EQ(v.global(km::kSemGate), 0);
        EXPECT_EQ(emg__gate(0), 0);
        EXPECT_EQ(v.global(km::kSemGate), 1);
        EXPECT_EQ(emg_release("gate", EMG_RELEASE_KEEP), 0);
        // After a release, even with the keep flag, gate calls fail because the process is no
        // longer attached.
        EXPECT_EQ(emg__gate(1), EMG_FAILURE);  // not attached
    });
}

// The order is: the waiter attaches, the parent takes the gate, and the waiter blocks on it. The
// parent sees it asleep, sends SIGUSR1, and gets the second ready. Only then does the parent open
// the gate, so the waiter's repeated call can take it.
TEST(EmgPartition, InterruptedGateWaitReturns17) {
    isolated([] {
        ASSERT_EQ(emg_attach("intr", 0), 0);
        auto view = std::make_unique<PartitionView>(32);
        PartitionView& v = *view;
        Signal ready, go;
        auto waiter = spawn([&] {
            catch_sigusr1();
            ASSERT_EQ(emg_attach("intr", 0), 0);
            ready.post();
            ASSERT_TRUE(go.wait());
            EXPECT_EQ(emg__gate(1), EMG_INTERRUPTED);
            ready.post();
            EXPECT_EQ(emg__gate(1), 0);  // taken once the parent opens it
            EXPECT_EQ(emg__gate(0), 0);
            EXPECT_EQ(emg_release("intr", 0), 0);
        });
        ASSERT_TRUE(ready.wait());
        ASSERT_EQ(emg__gate(1), 0);
        go.post();
        // Waiting until a process sleeps on the gate semaphore ensures the signal lands during the
        // wait and not before it.
        ASSERT_TRUE(wait_for_sleepers(v->global_semid, km::kSemGate));
        waiter->kill_now(SIGUSR1);
        ASSERT_TRUE(ready.wait());
        EXPECT_EQ(emg__gate(0), 0);
        EXPECT_TRUE(finished_ok(*waiter));
        view.reset();
        EXPECT_EQ(emg_release("intr", 0), 0);
        EXPECT_EQ(ipc_object_count(), 0);
    });
}

TEST(EmgPartition, BitHelpers) {
    struct Case {
        unsigned word;
        int bits;
    };
    // bcount counts set bits: 0x0f0f has 4 + 4 = 8.
    for (Case c : {Case{0, 0}, Case{1, 1}, Case{0x80000000u, 1}, Case{0xffffffffu, 32}, Case{0x0f0f, 8}})
        EXPECT_EQ(bcount(c.word), c.bits) << c.word;
    int none[2] = {0, 0};
    int high[2] = {0, 0x80};
    int both[2] = {1, 2};
    EXPECT_EQ(emg__tmask(none), 0);
    EXPECT_NE(emg__tmask(high), 0);
    // {1,2} gives 3, the OR of the two words. The high-bit case is only checked to be nonzero.
    EXPECT_EQ(emg__tmask(both), 3);
}
