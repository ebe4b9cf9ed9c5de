// Semaphore operations of the event manager made to fail: a distribution
// whose consumers cannot be woken is taken back whole, and the gate never
// stays shut, nor the free count short, after a call that gives them back.
#include <cerrno>
#include <string>

#include "emg_sem_faults.h"
#include "emgproducer.h"
#include "test_emg_util.h"

using namespace kep::test;
using namespace kep::test::emg;
namespace km = kep::emg;

namespace {

// The calls on one of the two consumer semaphore sets.
SemFaultPlan::Filter consumerSet(int half) {
    const int id = part()->consumer_semid[half];
    return [id](int semid, const sembuf*, int) { return semid == id; };
}

// One event in a segment of its own, held by the producer.
emg_segment filled(std::uint32_t seq) {
    emg_segment seg;
    EXPECT_EQ(emg_allocate(&seg, EMG_NOWAIT), 0);
    EXPECT_EQ(km::append_record(&seg, make_event(seq, 64, 1, 1).data()), 0);
    return seg;
}

struct WakeCase {
    const char* what;
    int failingSet;  // the consumer set whose wake-up cannot be made
    int err;
};

const WakeCase kWakeCases[] = {
    {"first set refused, out of range", 0, ERANGE},
    {"second set removed, the first already woken", 1, EIDRM},
    {"second set failing, the first already woken", 1, EIO},
};

}  // namespace

// Slot 7 (first set) waits with quota 0 and is only woken; slot 8 (second
// set) takes every segment. Slots 0 to 6 want nothing.
TEST(EmgSemFaults, ADistributionWhoseWakeUpCannotBeMadeIsTakenBackWhole) {
    for (const WakeCase& c : kWakeCases) {
        SCOPED_TRACE(c.what);
        isolated([&] {
            geometry(4, 1024);
            ASSERT_EQ(emg_attach("semf", 0), 0);
            emgsc_handle* h[9] = {};
            for (int s = 0; s < 7; ++s) ASSERT_EQ(emgsc_register(&h[s], &emg_root, 0, 0, 1, 0), 0);
            ASSERT_EQ(emgsc_register(&h[7], &emg_root, ~0u, ~0u, 0, 0), 0);
            ASSERT_EQ(emgsc_register(&h[8], &emg_root, ~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
            ASSERT_EQ(h[7]->slot, 7);
            ASSERT_EQ(h[8]->slot, 8);
            km::set_waiting(part()->consumers[7]);

            emg_segment seg = filled(1);
            {
                SemFaultPlan plan = SemFaultPlan::failing(1, c.err, SemFaultPlan::kForever, consumerSet(c.failingSet));
                ScopedSemFaults on(plan);
                EXPECT_EQ(emg_distribute(&seg, 0), EMG_FAILURE);
                EXPECT_GT(plan.faults(), 0);
            }
            // The segment is the producer's again and nobody expects it.
            EXPECT_EQ(desc()[seg.index].state & 1, 0);
            EXPECT_EQ(desc()[seg.index].pending[0] | desc()[seg.index].pending[1], 0);
            EXPECT_EQ(queue_count(), 0);
            EXPECT_EQ(free_count(), 3);
            EXPECT_EQ(part()->consumers[8].assigned, 0);
            EXPECT_NE(part()->consumers[7].flags & km::kConsWaiting, 0) << "the waiting slot must still be woken";
            EXPECT_EQ(slot_sem(7), 0);
            EXPECT_EQ(slot_sem(8), 0);
            EXPECT_EQ(global_sem(km::kSemGate), 1);
            EXPECT_EQ(global_sem(km::kSemQueued), 0);
            EXPECT_EQ(global_sem(km::kSemFree), 3);

            // Handed on again, it reaches both slots once.
            ASSERT_EQ(emg_distribute(&seg, 0), 0);
            EXPECT_EQ(slot_sem(7), 1);
            EXPECT_EQ(slot_sem(8), 1);
            emg_segment got;
            for (int s : {7, 8}) {
                ASSERT_EQ(emgsc_get(h[s], &got, EMG_NOWAIT), 0) << "slot " << s;
                EXPECT_TRUE(event_intact(static_cast<unsigned char*>(got.data), 64));
                EXPECT_EQ(emgsc_free(h[s], &got), 0);
                EXPECT_EQ(emgsc_get(h[s], &got, EMG_NOWAIT), EMG_NOTHING) << "slot " << s;
            }
            EXPECT_EQ(free_count(), 4);
            EXPECT_EQ(global_sem(km::kSemFree), 4);
        });
        if (::testing::Test::HasFailure()) return;
    }
}

// The consumers are woken only after the gate is given back, so a consumer
// that looks without being woken may take a segment before a failing wake-up
// is found out. That segment has reached it and cannot be taken back: the
// call fails all the same, and the partition stays sound.
TEST(EmgSemFaults, ASegmentAConsumerTookBeforeTheWakeUpFailedStaysWithIt) {
    isolated([&] {
        geometry(4, 1024);
        ASSERT_EQ(emg_attach("semf", 0), 0);
        emgsc_handle* h[9] = {};
        for (int s = 0; s < 9; ++s) ASSERT_EQ(emgsc_register(&h[s], &emg_root, 0, 0, 1, 0), 0);
        ASSERT_EQ(emgsc_unregister(h[8]), 0);
        ASSERT_EQ(emgsc_register(&h[8], &emg_root, ~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
        ASSERT_EQ(h[8]->slot, 8);

        emg_segment seg = filled(1);
        emg_segment got{};
        int tookRc = 1;
        const int secondSet = part()->consumer_semid[1];
        // Slot 8 looks, unwoken, right when its wake-up is about to fail.
        auto wakeOfTheSecondSet = [&](int semid, const sembuf* ops, int) {
            if (semid != secondSet || ops[0].sem_op <= 0) return false;
            if (tookRc == 1) tookRc = emgsc_get(h[8], &got, EMG_NOWAIT);
            return true;
        };
        {
            SemFaultPlan plan = SemFaultPlan::failing(1, EIDRM, SemFaultPlan::kForever, wakeOfTheSecondSet);
            ScopedSemFaults on(plan);
            EXPECT_EQ(emg_distribute(&seg, 0), EMG_FAILURE);
            EXPECT_GT(plan.faults(), 0);
        }
        ASSERT_EQ(tookRc, 0) << "slot 8 must have found the segment by itself";
        EXPECT_TRUE(event_intact(static_cast<unsigned char*>(got.data), 64));
        EXPECT_EQ(global_sem(km::kSemGate), 1);
        EXPECT_EQ(emgsc_free(h[8], &got), 0);
        EXPECT_EQ(free_count(), 4);
        EXPECT_EQ(global_sem(km::kSemFree), 4);

        // The next event is handed on and woken as usual.
        emg_segment next = filled(2);
        ASSERT_EQ(emg_distribute(&next, 0), 0);
        EXPECT_EQ(slot_sem(8), 1);
        ASSERT_EQ(emgsc_get(h[8], &got, EMG_NOWAIT), 0);
        EXPECT_TRUE(event_intact(static_cast<unsigned char*>(got.data), 64));
        EXPECT_EQ(emgsc_free(h[8], &got), 0);
    });
}

namespace {

// Calls that take the gate and give it back, each made by a process of its
// own that then ends: whatever undo it left is applied then.
struct GateCall {
    const char* what;
    void (*call)();
};

void attachExisting() { ASSERT_EQ(emg_attach("semf", EMG_ATTACH_ONLY), 0); }

void allocateAndDrop() {
    attachExisting();
    emg_segment seg;
    ASSERT_EQ(emg_allocate(&seg, 0), 0);
    ASSERT_EQ(emg_drop(&seg), 0);
}

void distribute() {
    attachExisting();
    emg_segment seg = filled(2);
    ASSERT_EQ(emg_distribute(&seg, 0), 0);
    ASSERT_EQ(emg_purge_unused(), 0);
}

void registerAndLeave() {
    attachExisting();
    emgsc_handle* h = nullptr;
    ASSERT_EQ(emgsc_register(&h, &emg_root, ~0u, ~0u, 1, 0), 0);
    ASSERT_EQ(emgsc_unregister(h), 0);
}

const GateCall kGateCalls[] = {
    {"attach", attachExisting},
    {"allocate and drop", allocateAndDrop},
    {"distribute and purge", distribute},
    {"register and unregister", registerAndLeave},
};

struct GateFault {
    const char* what;
    int count;
    int err;
};

const GateFault kGateFaults[] = {
    {"once", 1, EIO},
    {"twice in a row", 2, ERANGE},
    {"lastingly", SemFaultPlan::kForever, EIDRM},
};

}  // namespace

TEST(EmgSemFaults, TheGateComesBackOpenWhenRaisingItFails) {
    for (const GateCall& call : kGateCalls) {
        for (const GateFault& fault : kGateFaults) {
            SCOPED_TRACE(std::string(call.what) + ", the gate's raise failing " + fault.what);
            isolated([&] {
                geometry(4, 1024);
                ASSERT_EQ(emg_attach("semf", 0), 0);
                Signal called, go_on;
                std::unique_ptr<Child> child = spawn([&] {
                    // Before the attach the gate's set is not known yet: any raise of a semaphore 0.
                    SemFaultPlan plan = SemFaultPlan::failing(
                        1, fault.err, fault.count, [](int semid, const sembuf* ops, int nops) {
                            if (km::attached() && semid != part()->global_semid) return false;
                            for (int i = 0; i < nops; ++i)
                                if (ops[i].sem_num == km::kSemGate && ops[i].sem_op > 0) return true;
                            return false;
                        });
                    ScopedSemFaults on(plan);
                    call.call();
                    EXPECT_GT(plan.faults(), 0);
                    called.post();
                    ASSERT_TRUE(go_on.wait());
                    EXPECT_EQ(emg_release("semf", 0), 0);
                });
                ASSERT_TRUE(called.wait());
                // Open while the process that gave it back lives on: the
                // others go on with their work.
                ASSERT_EQ(global_sem(km::kSemGate), 1);
                EXPECT_EQ(global_sem(km::kSemFree), free_count());
                emg_segment seg = filled(3);
                EXPECT_EQ(emg_distribute(&seg, 0), 0);
                EXPECT_EQ(emg_purge_unused(), 0);
                go_on.post();
                ASSERT_TRUE(finished_ok(*child));
                // Open once, also after the undo of the process was applied at its end.
                EXPECT_EQ(global_sem(km::kSemGate), 1);
                EXPECT_EQ(global_sem(km::kSemFree), 4);
                EXPECT_EQ(part()->attach_count, 1);
            });
            if (::testing::Test::HasFailure()) return;
        }
    }
}

namespace {

// A consumer call whose gate cannot be had after it took a unit of its slot's
// semaphore: the unit must go back, even when giving it back fails at first,
// or the slot stays one segment behind for good.
struct ConsumerCall {
    const char* what;
    int (*call)(emgsc_handle* h, emg_segment* held);
};

const ConsumerCall kConsumerCalls[] = {
    {"get", [](emgsc_handle* h, emg_segment*) {
         emg_segment next;
         return emgsc_get(h, &next, 0);
     }},
    {"free and get", [](emgsc_handle* h, emg_segment* held) { return km::free_and_get(h, held, 0); }},
};

// The takes of the gate and the raises of the consumer sets.
bool gateTakeOrUnitBack(int semid, const sembuf* ops, int nops) {
    const bool consumerSet = semid == part()->consumer_semid[0] || semid == part()->consumer_semid[1];
    for (int i = 0; i < nops; ++i) {
        if (semid == part()->global_semid && ops[i].sem_num == km::kSemGate && ops[i].sem_op < 0) return true;
        if (consumerSet && ops[i].sem_op > 0) return true;
    }
    return false;
}

}  // namespace

TEST(EmgSemFaults, AConsumerThatCannotHaveTheGateKeepsItsSlotCount) {
    for (const ConsumerCall& call : kConsumerCalls) {
        // The gate's take fails, then giving the unit back fails count - 1 times.
        for (int count : {1, 2, 3}) {
            SCOPED_TRACE(std::string(call.what) + ", " + std::to_string(count) + " fault(s)");
            isolated([&] {
                geometry(4, 1024);
                ASSERT_EQ(emg_attach("semf", 0), 0);
                emgsc_handle* h = nullptr;
                ASSERT_EQ(emgsc_register(&h, &emg_root, ~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
                for (std::uint32_t seq : {1u, 2u}) {
                    emg_segment seg = filled(seq);
                    ASSERT_EQ(emg_distribute(&seg, 0), 0);
                }
                emg_segment held;
                ASSERT_EQ(emgsc_get(h, &held, EMG_NOWAIT), 0);
                ASSERT_EQ(slot_sem(0), 1);
                {
                    SemFaultPlan plan = SemFaultPlan::failing(1, EIO, count, gateTakeOrUnitBack);
                    ScopedSemFaults on(plan);
                    EXPECT_EQ(call.call(h, &held), EMG_FAILURE);
                    EXPECT_EQ(plan.faults(), count);
                }
                EXPECT_EQ(slot_sem(0), 1) << "the unit of the second segment";
                EXPECT_EQ(global_sem(km::kSemGate), 1);
                ASSERT_EQ(emgsc_free(h, &held), 0);
                emg_segment second;
                ASSERT_EQ(emgsc_get(h, &second, 0), 0);
                EXPECT_EQ(get_be32(static_cast<unsigned char*>(second.data) + 4), 2u);
                EXPECT_EQ(emgsc_free(h, &second), 0);
                EXPECT_EQ(free_count(), 4);
                EXPECT_EQ(global_sem(km::kSemFree), 4);
            });
            if (::testing::Test::HasFailure()) return;
        }
    }
}
