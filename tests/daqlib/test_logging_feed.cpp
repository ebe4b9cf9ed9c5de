// Events of several "DEVT" records fed to an event-manager partition read by
// two consumer processes: a logging call that is refused while its records are
// placed hands none of them on, whichever record fails, and leaves nothing of
// its event in the files; its retry hands each record on once, in order.
// Failures are made by the event-manager calls' test hook, or for real by a
// record that the partition cannot take. Every case runs in a private IPC
// namespace.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "emg_sem_faults.h"
#include "emgb.h"
#include "emgcalls.h"
#include "emgproducer.h"
#include "l4alog.h"
#include "logging_consumer.h"
#include "logging_fixtures.h"

using namespace logfix;
using kep::emgcalls::Call;
using kep::test::emg::ScopedSemFaults;
using kep::test::emg::SemFaultPlan;

namespace {

constexpr int kSegments = 4;

// Fails the n-th event-manager call of one kind made from now on.
class FailingCall : public kep::emgcalls::Hook {
public:
    FailingCall(Call call, int nth, int code) : call_(call), nth_(nth), code_(code) {}
    int onCall(Call call) override {
        if (call != call_ || ++seen_ != nth_) return 0;
        return code_;
    }

private:
    Call call_;
    int nth_, code_, seen_ = 0;
};

// Holds a hook in place for its scope.
class ScopedEmgHook {
public:
    explicit ScopedEmgHook(kep::emgcalls::Hook* hook) : old_(kep::emgcalls::setHook(hook)) {}
    ~ScopedEmgHook() { kep::emgcalls::setHook(old_); }
    ScopedEmgHook(const ScopedEmgHook&) = delete;
    ScopedEmgHook& operator=(const ScopedEmgHook&) = delete;

private:
    kep::emgcalls::Hook* old_;
};

// Record j (from 1) of event n.
Bytes recordOf(std::int32_t n, int j) {
    return rawRecord(static_cast<std::uint32_t>(10 * n + j), 40u + 8u * static_cast<std::uint32_t>(j));
}

// A record that claims fewer bytes than the event manager reads of every
// record (a byte count, then the sequence number).
Bytes shortRecord(std::int32_t n, int j) {
    Bytes r(16, 0);
    putBE(r, 0, 16);
    putBE(r, 4, static_cast<std::uint32_t>(10 * n + j));
    return r;
}

// Event n of run 1234 with `records` "DEVT" tables between tables A and B;
// `bad` (from 1) replaces record `badAt` by another.
EventPair eventWith(std::int32_t n, int records, int badAt = 0, const Bytes& bad = {}) {
    Event full = loggedEvent(1234, n);
    full.tables = {intColumn("A", {static_cast<std::uint32_t>(n)})};
    for (int j = 1; j <= records; ++j) full.tables.push_back(devtTable(j == badAt ? bad : recordOf(n, j)));
    full.tables.push_back(intColumn("B", {7}));
    Event mini = loggedEvent(1234, n);
    mini.type = 1;
    mini.tables = {intColumn("M", {static_cast<std::uint32_t>(n)})};
    return {full.bytes(), mini.bytes()};
}

int logPair(EventPair& e) { return WriteFullMiniKepir(e.full.data(), e.mini.data()); }

std::vector<Bytes> recordsOfEvents(const std::vector<std::int32_t>& events, int records) {
    std::vector<Bytes> all;
    for (std::int32_t n : events)
        for (int j = 1; j <= records; ++j) all.push_back(recordOf(n, j));
    return all;
}

// Segments that the logging process holds (allocated, neither handed on nor
// given back).
int segmentsHeld() {
    int held = 0;
    for (int i = 0; i < kep::emg::segment_count(); ++i)
        if ((kep::emg::descriptors()[i].state & 1) == 0) ++held;
    return held;
}

// How the second event's first call goes wrong.
enum class Fault {
    AllocationFails,         // the k-th segment cannot be had (hook): -101
    AllocationInterrupted,   // the k-th wait for a segment is interrupted (hook): repeated, 0
    DistributionFails,       // handing the placed segments on fails (hook): -101
    RecordTooShort,          // record k is shorter than the manager reads: -107 when it is placed
    RecordLongerThanSegment  // record k does not fit a segment: -107 before anything is filed
};

struct FeedCase {
    const char* what;
    Fault fault;
    int expected;         // result of the first call of event 2
    const char* message;  // in ErrorFull after it
};

const FeedCase kCases[] = {
    {"allocation fails", Fault::AllocationFails, -101, "dalogstream::FeedEvent: emg_allocate returned 1"},
    {"allocation interrupted", Fault::AllocationInterrupted, 0, ""},
    {"distribution fails", Fault::DistributionFails, -101, "dalogstream::FeedEvent: emg_distribute returned 1"},
    {"record too short", Fault::RecordTooShort, -107, "DEVT record of 16 bytes cannot be placed in a segment"},
    {"record longer than a segment", Fault::RecordLongerThanSegment, -107, "is longer than a segment"},
};

// The free list and the semaphores agree, and the gate is open.
void expectPartitionSound() {
    const kep::emg::Partition* p = kep::emg::partition();
    int freeList = 0;
    for (int i = p->free_head; kep::emg::valid_index(i) && freeList <= p->nseg; i = kep::emg::descriptors()[i].next)
        ++freeList;
    EXPECT_EQ(semctl(p->global_semid, kep::emg::kSemGate, GETVAL), 1);
    EXPECT_EQ(semctl(p->global_semid, kep::emg::kSemFree, GETVAL), freeList);
    EXPECT_EQ(freeList, kSegments) << "the consumers gave every segment back";
}

// A logger feeding its partition while two consumers read, blocking, and
// expect every record of events 1 to 3 of `records` records each, once and
// in order. Event 1 is logged when it starts.
struct FeedSession {
    std::unique_ptr<RecordConsumer> first, second;
    EventPair e1, e2, e3;

    void start(int records) {
        ASSERT_NO_FATAL_FAILURE(openLoggerPartition("FEED", kSegments));
        const std::vector<Bytes> wanted = recordsOfEvents({1, 2, 3}, records);
        first = std::make_unique<RecordConsumer>("FEED", wanted);
        second = std::make_unique<RecordConsumer>("FEED", wanted);
        ASSERT_TRUE(first->registered() && second->registered());
        e1 = eventWith(1, records);
        e2 = eventWith(2, records);
        e3 = eventWith(3, records);
        ASSERT_EQ(logPair(e1), 0) << ErrorFull();
    }
    // Logging is over: the consumers got their records, the files hold the
    // three events and the partition is whole again.
    void finish(const DataRoot& root) {
        EXPECT_EQ(first->finish(), 0) << "first consumer";
        EXPECT_EQ(second->finish(), 0) << "second consumer";
        EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 3u);
        EXPECT_EQ(eventCount(miniPath(root.real(), 1)), 3u);
        expectPartitionSound();
    }
};

// Logs events 1 to 3 of `records` records each, event 2 first with the fault
// at record k and then again as it should be, while two consumers read.
void feedWithFault(const DataRoot& root, const FeedCase& c, int records, int k) {
    FeedSession session;
    ASSERT_NO_FATAL_FAILURE(session.start(records));
    EventPair &e2 = session.e2, &e3 = session.e3;
    const Snapshot before = snapshot(root);

    EventPair faulty = e2;
    FailingCall hook(Call::Allocate, k, EMG_FAILURE);
    switch (c.fault) {
        case Fault::AllocationFails: break;
        case Fault::AllocationInterrupted: hook = FailingCall(Call::Allocate, k, EMG_INTERRUPTED); break;
        case Fault::DistributionFails: hook = FailingCall(Call::Distribute, 1, EMG_FAILURE); break;
        case Fault::RecordTooShort: faulty = eventWith(2, records, k, shortRecord(2, k)); break;
        case Fault::RecordLongerThanSegment:
            faulty = eventWith(2, records, k, rawRecord(22, kConsumerSegmentLength + 4));
            break;
    }
    const bool hooked = c.fault == Fault::AllocationFails || c.fault == Fault::AllocationInterrupted ||
                        c.fault == Fault::DistributionFails;
    int rc;
    {
        ScopedEmgHook on(hooked ? &hook : nullptr);
        rc = logPair(faulty);
    }
    EXPECT_EQ(rc, c.expected);
    EXPECT_EQ(segmentsHeld(), 0) << "segments placed for a refused event must go back";
    if (rc < 0) {
        EXPECT_NE(std::string(ErrorFull()).find(c.message), std::string::npos) << ErrorFull();
        EXPECT_TRUE(snapshot(root) == before) << "nothing of a refused event may stay in the files";
        ASSERT_EQ(logPair(e2), 0) << ErrorFull();
    }
    ASSERT_EQ(logPair(e3), 0) << ErrorFull();
    session.finish(root);
}

}  // namespace

TEST(LoggingFeed, ARefusedEventHandsNoneOfItsRecordsOnAndItsRetryEachOnce) {
    for (const FeedCase& c : kCases) {
        for (int records = 2; records <= kSegments; ++records) {
            // One distribution per event: the fault has one place only.
            const int places = c.fault == Fault::DistributionFails ? 1 : records;
            for (int k = 1; k <= places; ++k) {
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(records) + " records, at record " +
                             std::to_string(k));
                DataRoot root;
                inChild([&] { feedWithFault(root, c, records, k); }, 60, true);
                if (::testing::Test::HasFailure()) return;  // one case's report is enough
            }
        }
    }
}

TEST(LoggingFeed, AnEventOfMoreRecordsThanSegmentsIsRefusedBeforeAnythingIsFiled) {
    DataRoot root;
    inChild(
        [&] {
            ASSERT_NO_FATAL_FAILURE(openLoggerPartition("FEED", 2));
            RecordConsumer consumer("FEED", recordsOfEvents({1, 3}, 2));
            ASSERT_TRUE(consumer.registered());
            EventPair e1 = eventWith(1, 2), e2 = eventWith(2, 3), e3 = eventWith(3, 2);
            ASSERT_EQ(logPair(e1), 0) << ErrorFull();
            const Snapshot before = snapshot(root);
            // Its records could never be held all at once.
            EXPECT_EQ(logPair(e2), -100 - EMG_TOO_BIG);
            EXPECT_NE(std::string(ErrorFull()).find("3 DEVT records, more than the partition's 2 segments"),
                      std::string::npos)
                << ErrorFull();
            EXPECT_TRUE(snapshot(root) == before);
            EXPECT_EQ(segmentsHeld(), 0);
            ASSERT_EQ(logPair(e3), 0) << ErrorFull();
            EXPECT_EQ(consumer.finish(), 0);
        },
        60, true);
}

// The producer operation beneath the feeding: segments are handed on all
// together or, when one of them cannot be, none.
TEST(LoggingFeed, PlacedSegmentsAreHandedOnAllOrNone) {
    inChild(
        [] {
            int segments = kSegments, length = kConsumerSegmentLength;
            emg_ctrl(0, &segments);
            emg_ctrl(1, &length);
            ASSERT_EQ(emg_attach("FEED", 0), 0);
            ASSERT_EQ(emg_consum(0xffffffffu, 0xffffffffu, 0, EMGSC_NOQUOTA), 0);
            emg_segment held[2];
            for (int j = 1; j <= 2; ++j) {
                ASSERT_EQ(emg_allocate(&held[j - 1], EMG_NOWAIT), 0);
                ASSERT_EQ(kep::emg::append_record(&held[j - 1], recordOf(1, j).data()), 0);
            }
            // The same segment twice, and a segment that is not the producer's.
            emg_segment twice[2] = {held[0], held[0]};
            EXPECT_EQ(kep::emg::distribute_all(twice, 2, 0), EMG_FAILURE);
            emg_segment handedOn;
            ASSERT_EQ(emg_allocate(&handedOn, EMG_NOWAIT), 0);
            ASSERT_EQ(emg_distribute(&handedOn, 0), 0);  // empty: its reader passes it by
            emg_segment mixed[2] = {held[0], handedOn};
            EXPECT_EQ(kep::emg::distribute_all(mixed, 2, 0), EMG_FAILURE);
            EXPECT_EQ(segmentsHeld(), 2);
            Bytes buf(kConsumerSegmentLength);
            EXPECT_EQ(emg_get_event(buf.data(), static_cast<int>(buf.size()), EMG_NOWAIT), EMG_NOTHING);

            ASSERT_EQ(kep::emg::distribute_all(held, 2, 0), EMG_SUCCESS);
            EXPECT_EQ(segmentsHeld(), 0);
            for (int j = 1; j <= 2; ++j) {
                ASSERT_EQ(emg_get_event(buf.data(), static_cast<int>(buf.size()), EMG_NOWAIT), 0);
                EXPECT_EQ(Bytes(buf.begin(), buf.begin() + getBE(buf.data())), recordOf(1, j));
            }
            EXPECT_EQ(kep::emg::distribute_all(held, 0, 0), EMG_SUCCESS);
        },
        60, true);
}

namespace {

// ---- Semaphore calls of the logging process failing ----

// Logs events 1 to 3 of `records` records each while two consumers read,
// blocking; `plan` is in place from event 2 on. Each call that returns a
// negative code is made again, as a client would; a refused event hands
// nothing on, so every record must reach each consumer once, in order. The
// plan's fault count goes to `report`.
void feedWithSemFaults(const DataRoot& root, int records, SemFaultPlan plan, int report) {
    // The consumers are forked before the plan is in place: their copies would follow it.
    FeedSession session;
    ASSERT_NO_FATAL_FAILURE(session.start(records));
    {
        ScopedSemFaults on(plan);
        int n = 2;
        for (EventPair* e : {&session.e2, &session.e3}) {
            constexpr int kTries = 4;
            int rc = -1;
            for (int tries = 0; tries < kTries && (rc = logPair(*e)) < 0; ++tries) {
                EXPECT_EQ(rc, -100 - EMG_FAILURE) << "event " << n << ": " << ErrorFull();
                EXPECT_EQ(segmentsHeld(), 0) << "event " << n;
            }
            ASSERT_EQ(rc, 0) << "event " << n << ": " << ErrorFull();
            EXPECT_EQ(segmentsHeld(), 0) << "event " << n;
            ++n;
        }
    }
    const int faults = plan.faults();
    EXPECT_EQ(::write(report, &faults, sizeof faults), static_cast<ssize_t>(sizeof faults));
    session.finish(root);
}

// Runs one case in a child of its own; the faults it made, -1 when it
// reported none.
int semFaultCase(int records, const SemFaultPlan& plan) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_NONBLOCK) != 0) return -1;
    DataRoot root;
    inChild([&] { feedWithSemFaults(root, records, plan, pipeFds[1]); }, 60, true);
    int faults = -1;
    if (::read(pipeFds[0], &faults, sizeof faults) != static_cast<ssize_t>(sizeof faults)) faults = -1;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return faults;
}

}  // namespace

// Every semaphore call of two logged events failing in turn, once and twice
// in a row, with the errors the kernel gives: the logger never hangs, each
// record of an event it accepted reaches both consumers once, and the
// partition works on.
TEST(LoggingFeed, EverySemaphoreCallFailingInTurnLosesNoRecordAndHangsNothing) {
    constexpr int kErrors[] = {EIO, ERANGE, EIDRM};
    for (int records : {1, 3}) {
        for (int inARow : {1, 2}) {
            for (int k = 1;; ++k) {
                const int err = kErrors[k % 3];
                SCOPED_TRACE(std::to_string(records) + " record(s) an event, call " + std::to_string(k) +
                             " failing " + std::to_string(inARow) + " time(s), errno " + std::to_string(err));
                const int faults = semFaultCase(records, SemFaultPlan::failing(k, err, inARow));
                if (::testing::Test::HasFailure() || ::testing::Test::IsSkipped()) return;
                if (k == 1) {
                    ASSERT_GT(faults, 0) << "the logger's semaphore calls do not pass the hook";
                }
                if (faults <= 0) break;  // past the calls of the two events
                ASSERT_LT(k, 500) << "the calls do not end";
            }
        }
    }
}

// The consumers cannot be woken for an event, whatever is tried: it is
// refused whole, as if it had never been offered, and its retry goes through.
TEST(LoggingFeed, AnEventWhoseConsumersCannotBeWokenIsRefusedWhole) {
    for (int records : {1, 3}) {
        SCOPED_TRACE(std::to_string(records) + " record(s) an event");
        DataRoot root;
        inChild(
            [&] {
                FeedSession session;
                ASSERT_NO_FATAL_FAILURE(session.start(records));
                const Snapshot before = snapshot(root);
                {
                    const int wakeSet = kep::emg::partition()->consumer_semid[0];
                    SemFaultPlan plan = SemFaultPlan::failing(
                        1, ERANGE, SemFaultPlan::kForever, [wakeSet](int semid, const sembuf*, int) {
                            return semid == wakeSet;
                        });
                    ScopedSemFaults on(plan);
                    EXPECT_EQ(logPair(session.e2), -100 - EMG_FAILURE);
                    EXPECT_GT(plan.faults(), 0);
                }
                EXPECT_NE(std::string(ErrorFull()).find("emg_distribute returned 1"), std::string::npos)
                    << ErrorFull();
                EXPECT_TRUE(snapshot(root) == before) << "nothing of a refused event may stay in the files";
                EXPECT_EQ(segmentsHeld(), 0);
                ASSERT_EQ(logPair(session.e2), 0) << ErrorFull();
                ASSERT_EQ(logPair(session.e3), 0) << ErrorFull();
                session.finish(root);
            },
            60, true);
        if (::testing::Test::HasFailure()) return;
    }
}
