// The event manager between real processes: a producer and several consumers,
// each forked, with masks, quotas, the every-slot flag, no-wait reading,
// interrupted waits, and a long run.
#include <atomic>
#include <string>

#include "test_emg_util.h"

using namespace kep::test;
using namespace kep::test::emg;
namespace km = kep::emg;

namespace {

// Sequence number of the end marker. read_until_end stops on it and never includes it in its
// result.
constexpr std::uint32_t kEndSeq = 0xffffffffu;

// The event stream of these tests: sizes, em and cm vary with the sequence number.
struct Stream {
    // Must exceed 19, since bytes() takes a remainder modulo max_bytes - 19.
    std::uint32_t max_bytes;
    // Sizes run from 20 to max_bytes. With 900, i = 1 gives 20 + 7919 % 881 = 20 + 871 = 891.
    std::uint32_t bytes(std::uint32_t i) const { return 20 + (i * 7919u) % (max_bytes - 19); }
    // One of bits 0 to 2 in rotation, plus 0x10 on every seventh event. For example, i = 0 gives
    // 0x11 and i = 7 gives 0x12.
    std::uint32_t em(std::uint32_t i) const { return (1u << (i % 3)) | (i % 7 == 0 ? 0x10u : 0u); }
    // Every fourth event has cm 0x3 and the rest 0x1, so a cm 0x2 consumer receives only multiples
    // of 4.
    std::uint32_t cm(std::uint32_t i) const { return i % 4 == 0 ? 0x3u : 0x1u; }
    std::vector<unsigned char> event(std::uint32_t i) const { return make_event(i, bytes(i), cm(i), em(i)); }
};

struct ConsumerSetup {
    const char* what;
    unsigned em, cm;
    int quota;
    int flags;
    bool nowait;  // polls with the no-wait flag instead of blocking
};

// An event is expected when it shares at least one em bit and at least one cm bit with the
// consumer. For example, a consumer with em 0x10 expects 0, 7, 14 and so on.
std::vector<std::uint32_t> expected_for(const Stream& s, std::uint32_t n, const ConsumerSetup& c) {
    std::vector<std::uint32_t> seqs;
    for (std::uint32_t i = 0; i < n; ++i)
        if ((s.em(i) & c.em) && (s.cm(i) & c.cm)) seqs.push_back(i);
    return seqs;
}

// Reads events until the end marker; every event must be intact and they come
// in the order they were produced. Returns the sequence numbers.
std::vector<std::uint32_t> read_until_end(std::size_t maxlen, bool nowait, Signal* stop = nullptr) {
    std::vector<std::uint32_t> seqs;
    std::vector<unsigned char> buf(maxlen);
    for (;;) {
        int r = emg_get_event(buf.data(), static_cast<int>(maxlen), nowait ? EMG_NOWAIT : 0);
        // In no-wait mode an empty slot is polled every 200 microseconds. When a stop signal is
        // given, it is checked without blocking so a reader that may never see the end marker can
        // still finish.
        if (r == EMG_NOTHING && nowait) {
            if (stop && stop->wait(0.0)) break;
            usleep(200);
            continue;
        }
        // An interrupted wait is simply repeated. Any other nonzero result fails the test and ends
        // the loop.
        if (r == EMG_INTERRUPTED) continue;
        EXPECT_EQ(r, 0);
        if (r != 0) break;
        // The length comes from the event's own first four bytes and is used to check and parse
        // it.
        std::uint32_t len = get_be32(buf.data());
        std::uint32_t seq = 0;
        EXPECT_TRUE(event_intact(buf.data(), len, &seq)) << "after " << seqs.size() << " events";
        if (seq == kEndSeq) break;
        seqs.push_back(seq);
    }
    return seqs;
}

void send_end_marker() {
    // The marker has every mask bit set, so every consumer's masks match it. The flush pushes out
    // the segment holding it, together with any events still being filled.
    ASSERT_EQ(emg_put_event(make_event(kEndSeq, 20, ~0u, ~0u).data()), 0);
    ASSERT_EQ(emg_flush(), 0);
}

// The partition as the parent sees it at the end: every segment free again.
void expect_all_free() {
    PartitionView v(32);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v.queue_count(), 0);
    EXPECT_EQ(v.free_count(), v->nseg);
    EXPECT_EQ(v.global(km::kSemFree), v->nseg);
    EXPECT_EQ(v.global(km::kSemQueued), 0);
    EXPECT_EQ(v.global(km::kSemGate), 1);
    for (int i = 0; i < v->nseg; ++i) {
        EXPECT_EQ(v.desc()[i].holders, 0) << i;
        EXPECT_EQ(v.desc()[i].pending[0] | v.desc()[i].pending[1], 0) << i;
        EXPECT_EQ(v.desc()[i].state, 1) << i;
    }
    EXPECT_EQ(v->consumer_count, 0);
    EXPECT_EQ(v->attach_count, 1);
}

// One producer, consumers of `setups` (each with an exact expectation), and
// optionally a quota-0 consumer sampling what it can; everything checked.
void run_distribution(const Stream& stream, std::uint32_t n, const std::vector<ConsumerSetup>& setups, int nseg,
                      int seglen, bool with_sampler) {
    geometry(nseg, seglen);
    // The parent creates the partition and stays attached throughout, so it survives between the
    // children and can be inspected at the end.
    ASSERT_EQ(emg_attach("dist", EMG_CREATE_NORECLAIM), 0);
    Signal ready, stop_sampler;
    std::vector<std::unique_ptr<Child>> consumers;
    for (const ConsumerSetup& setup : setups) {
        // setup is copied into the child so each consumer keeps its own setup.
        consumers.push_back(spawn([&, setup] {
            ASSERT_EQ(emg_attach("dist", EMG_ATTACH_ONLY), 0);
            ASSERT_EQ(emg_consum(setup.em, setup.cm, setup.quota, setup.flags), 0);
            ready.post();
            std::vector<std::uint32_t> got = read_until_end(stream.max_bytes, setup.nowait);
            std::vector<std::uint32_t> want = expected_for(stream, n, setup);
            EXPECT_EQ(got.size(), want.size()) << setup.what;
            EXPECT_TRUE(got == want) << setup.what;
            EXPECT_EQ(emg_relcon(), 0);
            EXPECT_EQ(emg_release("dist", 0), 0);
        }));
    }
    if (with_sampler) {
        consumers.push_back(spawn([&] {
            ASSERT_EQ(emg_attach("dist", EMG_ATTACH_ONLY), 0);
            // Quota 0 without the no-quota flag: it may miss events, including the end marker, so
            // it reads without waiting and stops on stop_sampler.
            ASSERT_EQ(emg_consum(~0u, ~0u, 0, 0), 0);
            ready.post();
            // Takes what is there when it asks: an ordered, intact subset.
            std::vector<std::uint32_t> got = read_until_end(stream.max_bytes, true, &stop_sampler);
            // It may skip events but must see them strictly increasing. Every sequence is below n
            // because the end marker is never returned.
            for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LT(got[i - 1], got[i]);
            if (!got.empty()) {
                EXPECT_LT(got.back(), n);
            }
            EXPECT_EQ(emg_relcon(), 0);
            EXPECT_EQ(emg_release("dist", 0), 0);
        }));
    }
    // The producer is spawned only after every consumer has registered. An event produced earlier
    // would be missed, and the exact comparisons would fail.
    for (std::size_t i = 0; i < consumers.size(); ++i) ASSERT_TRUE(ready.wait());
    auto producer = spawn([&] {
        ASSERT_EQ(emg_attach("dist", EMG_ATTACH_ONLY), 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            int r;
            // Interrupted puts are repeated, so only another failure stops the producer.
            while ((r = emg_put_event(stream.event(i).data())) == EMG_INTERRUPTED) {}
            ASSERT_EQ(r, 0) << i;
        }
        ASSERT_EQ(emg_flush(), 0);
        send_end_marker();
        EXPECT_EQ(emg_release("dist", 0), 0);
    });
    EXPECT_TRUE(finished_ok(*producer, 240));
    for (std::size_t i = 0; i < setups.size(); ++i) EXPECT_TRUE(finished_ok(*consumers[i], 240)) << setups[i].what;
    if (with_sampler) {
        // The sampler is stopped only after the lossless consumers have finished, so it has had
        // the whole stream to sample.
        stop_sampler.post();
        EXPECT_TRUE(finished_ok(*consumers.back(), 60)) << "sampler";
    }
    // Checked before the parent's own release, while attach_count is still 1.
    expect_all_free();
    ASSERT_EQ(emg_release("dist", 0), 0);
    EXPECT_EQ(ipc_object_count(), 0);
}

}  // namespace

TEST(EmgProcesses, EachConsumerGetsExactlyTheEventsOfItsMasks) {
    isolated(
        [] {
            Stream stream{900};
            std::vector<ConsumerSetup> setups = {
                {"everything", ~0u, ~0u, 0, EMGSC_NOQUOTA, false},
                {"em bit 0", 0x1, ~0u, 0, EMGSC_NOQUOTA, false},
                {"em bit 1, no wait", 0x2, ~0u, 0, EMGSC_NOQUOTA, true},
                {"cm bit 1", ~0u, 0x2, 0, EMGSC_NOQUOTA, false},
                {"em bit 4 with a quota", 0x10, ~0u, 1000, 0, false},
            };
            // 3000 events of up to 900 bytes through 6 segments of 4096 bytes.
            run_distribution(stream, 3000, setups, 6, 4096, true);
        },
        300);
}

TEST(EmgProcesses, SoakOfOneHundredThousandEventsToFourConsumers) {
    isolated(
        [] {
            Stream stream{1500};
            std::vector<ConsumerSetup> setups = {
                {"everything", ~0u, ~0u, 0, EMGSC_NOQUOTA, false},
                {"em bit 0", 0x1, ~0u, 0, EMGSC_NOQUOTA, false},
                {"em bits 1 and 2", 0x6, ~0u, 0, EMGSC_NOQUOTA, false},
                {"cm bit 1, no wait", ~0u, 0x2, 0, EMGSC_NOQUOTA, true},
            };
            // 100000 events of up to 1500 bytes through 8 segments of 16384 bytes.
            run_distribution(stream, 100000, setups, 8, 16384, false);
        },
        300);
}

// A consumer with a quota is assigned segments only while it holds fewer than
// its quota; the every-slot flag assigns regardless of masks and quotas.
TEST(EmgProcesses, QuotaAndEverySlotAssignmentsBetweenProcesses) {
    isolated([] {
        geometry(8, 512);
        ASSERT_EQ(emg_attach("quota", 0), 0);
        Signal ready, phase_done, consumer_done;
        auto quota_consumer = spawn([&] {
            ASSERT_EQ(emg_attach("quota", EMG_ATTACH_ONLY), 0);
            // Quota 2: segments are assigned to it only while it holds fewer than two.
            ASSERT_EQ(emg_consum(0x1, ~0u, 2, 0), 0);
            ready.post();
            auto take_all = [] {
                std::vector<std::uint32_t> seqs;
                std::vector<emg_segment> held;
                emg_segment seg;
                // All assigned segments are taken without waiting and held until the end, so the
                // list shows exactly what was assigned. They are then freed, bringing the held
                // count back to zero.
                while (emg_get_segment(&seg, EMG_NOWAIT) == 0) {
                    // Byte 4 of the segment data is the sequence number of its first event.
                    seqs.push_back(get_be32(static_cast<unsigned char*>(seg.data) + 4));
                    held.push_back(seg);
                }
                for (emg_segment& s : held) EXPECT_EQ(emg_free_segment(&s, 0), 0);
                return seqs;
            };
            ASSERT_TRUE(phase_done.wait());
            // Events 0 and 1 reached the quota of two, so 2, 3 and 4 were not assigned to this
            // consumer.
            EXPECT_EQ(take_all(), (std::vector<std::uint32_t>{0, 1}));
            consumer_done.post();
            ASSERT_TRUE(phase_done.wait());
            // After the frees, 5 and 6 fill the quota again. Segment 7 arrives anyway because it
            // was distributed to every slot.
            EXPECT_EQ(take_all(), (std::vector<std::uint32_t>{5, 6, 7}));
            consumer_done.post();
            EXPECT_EQ(emg_relcon(), 0);
            EXPECT_EQ(emg_release("quota", 0), 0);
        });
        auto keeper = spawn([&] {
            ASSERT_EQ(emg_attach("quota", EMG_ATTACH_ONLY), 0);
            ASSERT_EQ(emg_consum(0x1, ~0u, 0, EMGSC_NOQUOTA), 0);
            ready.post();
            std::vector<std::uint32_t> seqs;
            emg_segment seg;
            // The keeper frees each segment at once, so segments keep returning to the free list
            // and the producer is never starved.
            for (int i = 0; i < 8; ++i) {
                int r;
                while ((r = emg_get_segment(&seg, 0)) == EMG_INTERRUPTED) {}
                ASSERT_EQ(r, 0);
                seqs.push_back(get_be32(static_cast<unsigned char*>(seg.data) + 4));
                EXPECT_EQ(emg_free_segment(&seg, 0), 0);
            }
            EXPECT_EQ(seqs, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
            EXPECT_EQ(emg_relcon(), 0);
            EXPECT_EQ(emg_release("quota", 0), 0);
        });
        ASSERT_TRUE(ready.wait());
        ASSERT_TRUE(ready.wait());
        auto producer = spawn([&] {
            ASSERT_EQ(emg_attach("quota", EMG_ATTACH_ONLY), 0);
            // Each send flushes, so every event occupies its own segment.
            auto send = [](std::uint32_t seq, std::uint32_t em) {
                ASSERT_EQ(emg_put_event(make_event(seq, 100, 1, em).data()), 0);
                ASSERT_EQ(emg_flush(), 0);
            };
            for (std::uint32_t i = 0; i < 5; ++i) send(i, 1);
            phase_done.post();
            // The producer waits until the quota consumer has freed 0 and 1. Otherwise it would
            // still be at its quota and miss 5 and 6.
            ASSERT_TRUE(consumer_done.wait());
            send(5, 1);
            send(6, 1);
            // A segment no mask matches, given to every slot.
            emg_segment seg;
            // The segment is built by hand: 100 bytes copied, fill and event count set, and masks
            // 0x100 that neither consumer's em 0x1 matches.
            ASSERT_EQ(emg_allocate(&seg, 0), 0);
            std::vector<unsigned char> ev = make_event(7, 100, 0x100, 0x100);
            emg_evtcpy(ev.data(), seg.data, 100);
            seg.fill = 100;
            seg.nevents = 1;
            seg.em = seg.cm = 0x100;
            // The every-slot flag assigns it to both consumers despite the masks and the quota.
            ASSERT_EQ(emg_distribute(&seg, EMG_EVERY_SLOT), 0);
            phase_done.post();
            EXPECT_EQ(emg_release("quota", 0), 0);
        });
        EXPECT_TRUE(finished_ok(*producer));
        EXPECT_TRUE(finished_ok(*quota_consumer));
        EXPECT_TRUE(finished_ok(*keeper));
        expect_all_free();
        EXPECT_EQ(emg_release("quota", 0), 0);
        EXPECT_EQ(ipc_object_count(), 0);
    });
}

// A producer waiting for a free segment is interrupted, gets 17, repeats the
// call as the logger does, and not one event is lost or doubled.
TEST(EmgProcesses, InterruptedProducerRepeatsAndLosesNothing) {
    isolated([] {
        // Two 256-byte segments: a 200-byte event leaves no room for another, so each event needs
        // its own segment.
        geometry(2, 256);
        ASSERT_EQ(emg_attach("intr", EMG_CREATE_NORECLAIM), 0);
        Signal ready, go, saw17;
        constexpr std::uint32_t kEvents = 6;
        auto consumer = spawn([&] {
            ASSERT_EQ(emg_attach("intr", EMG_ATTACH_ONLY), 0);
            ASSERT_EQ(emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
            ready.post();
            // The consumer reads only after go, so the first two segments stay held and the third
            // put must wait.
            ASSERT_TRUE(go.wait());
            std::vector<std::uint32_t> got = read_until_end(256, false);
            std::vector<std::uint32_t> want;
            for (std::uint32_t i = 0; i < kEvents; ++i) want.push_back(i);
            EXPECT_EQ(got, want);
            EXPECT_EQ(emg_relcon(), 0);
            EXPECT_EQ(emg_release("intr", 0), 0);
        });
        ASSERT_TRUE(ready.wait());
        auto producer = spawn([&] {
            catch_sigusr1();
            ASSERT_EQ(emg_attach("intr", EMG_ATTACH_ONLY), 0);
            int interrupted = 0;
            for (std::uint32_t i = 0; i < kEvents; ++i) {
                int r;
                // Every event fills a segment: the third one waits for a free segment.
                while ((r = emg_put_event(make_event(i, 200, 1, 1).data())) == EMG_INTERRUPTED) {
                    // Only the first interrupt signals the parent. Later ones are just counted.
                    if (interrupted++ == 0) saw17.post();
                }
                ASSERT_EQ(r, 0);
            }
            ASSERT_EQ(emg_flush(), 0);
            send_end_marker();
            EXPECT_GE(interrupted, 1);
            EXPECT_EQ(emg_release("intr", 0), 0);
        });
        {
            PartitionView v(32);
            // The signal is sent only once the producer sleeps on the free-segment semaphore.
            ASSERT_TRUE(wait_for_sleepers(v->global_semid, km::kSemFree));
            producer->kill_now(SIGUSR1);
            ASSERT_TRUE(saw17.wait());
            // While interrupted, the free count is still 0 and the gate is open, so the failed
            // call kept neither a segment nor the gate.
            EXPECT_EQ(v.global(km::kSemFree), 0);
            EXPECT_EQ(v.global(km::kSemGate), 1);
        }
        // The consumer then drains, and it must see 0 to 5 once each and in order.
        go.post();
        EXPECT_TRUE(finished_ok(*producer));
        EXPECT_TRUE(finished_ok(*consumer));
        expect_all_free();
        EXPECT_EQ(emg_release("intr", 0), 0);
        EXPECT_EQ(ipc_object_count(), 0);
    });
}

// A consumer interrupted while it waits gets 17, its slot count is unchanged,
// and repeating the call delivers the next segment.
TEST(EmgProcesses, InterruptedConsumerRepeatsAndGetsTheSegment) {
    isolated([] {
        geometry(2, 256);
        ASSERT_EQ(emg_attach("cintr", 0), 0);
        Signal ready, saw17;
        auto consumer = spawn([&] {
            catch_sigusr1();
            ASSERT_EQ(emg_attach("cintr", EMG_ATTACH_ONLY), 0);
            ASSERT_EQ(emg_consum(~0u, ~0u, 0, EMGSC_NOQUOTA), 0);
            ready.post();
            char buf[256];
            // The first blocking read is cut short by the parent's signal.
            EXPECT_EQ(emg_get_event(buf, 256, 0), EMG_INTERRUPTED);
            saw17.post();
            int r;
            while ((r = emg_get_event(buf, 256, 0)) == EMG_INTERRUPTED) {}
            EXPECT_EQ(r, 0);
            EXPECT_EQ(get_be32(reinterpret_cast<unsigned char*>(buf) + 4), 42u);
            // Releases the segment the event came from, so no holder remains for expect_all_free.
            EXPECT_EQ(emg_rel_evseg(), 0);
            EXPECT_EQ(emg_relcon(), 0);
            EXPECT_EQ(emg_release("cintr", 0), 0);
        });
        ASSERT_TRUE(ready.wait());
        // The consumer is the only one registered, and the test waits on semaphore 0 of the first
        // consumer set.
        int consumer_sem = static_cast<km::Partition*>(emg_root.partition)->consumer_semid[0];
        ASSERT_TRUE(wait_for_sleepers(consumer_sem, 0));
        consumer->kill_now(SIGUSR1);
        ASSERT_TRUE(saw17.wait());
        // The interrupted wait left that semaphore at 0, its value before the wait.
        EXPECT_EQ(semctl(consumer_sem, 0, GETVAL), 0);
        ASSERT_EQ(emg_put_event(make_event(42, 64, 1, 1).data()), 0);
        ASSERT_EQ(emg_flush(), 0);
        EXPECT_TRUE(finished_ok(*consumer));
        expect_all_free();
        EXPECT_EQ(emg_release("cintr", 0), 0);
    });
}

// A producer on a partition that waits for consumers goes on only while one waits.
TEST(EmgProcesses, ProducerWaitsForAWaitingConsumer) {
    isolated([] {
        geometry(4, 256);
        // On a partition created with this flag, a put blocks on the waiting semaphore until some
        // consumer waits.
        ASSERT_EQ(emg_attach("wait", EMG_CREATE_WAITCONS), 0);
        Signal produced;
        auto producer = spawn([&] {
            ASSERT_EQ(emg_attach("wait", EMG_ATTACH_ONLY), 0);
            ASSERT_EQ(emg_put_event(make_event(1, 64, 1, 1).data()), 0);  // waits for a consumer
            ASSERT_EQ(emg_flush(), 0);
            produced.post();
            EXPECT_EQ(emg_release("wait", 0), 0);
        });
        {
            PartitionView v(32);
            ASSERT_TRUE(wait_for_sleepers(v->global_semid, km::kSemWaiting));
        }
        // No progress within 0.2 seconds shows the producer is blocked.
        EXPECT_FALSE(produced.wait(0.2));
        // The parent registers as consumer itself. Its blocking read lets the producer go on.
        ASSERT_EQ(emg_consum(1, 1, 1, 0), 0);
        char buf[64];
        int r;
        while ((r = emg_get_event(buf, 64, 0)) == EMG_INTERRUPTED) {}
        EXPECT_EQ(r, 0);
        EXPECT_EQ(get_be32(reinterpret_cast<unsigned char*>(buf) + 4), 1u);
        EXPECT_TRUE(produced.wait());
        EXPECT_TRUE(finished_ok(*producer));
        EXPECT_EQ(emg_rel_evseg(), 0);
        EXPECT_EQ(emg_relcon(), 0);
        EXPECT_EQ(emg_release("wait", 0), 0);
        EXPECT_EQ(ipc_object_count(), 0);
    });
}

// The fan-out of a data-taking run: four consumers of a quarter of the events
// each, one of every event, and a quota-0 monitor that sleeps until there is
// something for it. The lossless consumers get exactly their events, the
// monitor an ordered intact subset, and nothing is left held or shut.
TEST(EmgProcesses, QuarterConsumersAndABlockingMonitorShareTheStream) {
    isolated(
        [] {
            constexpr std::uint32_t kEvents = 40000;
            constexpr int kQuarters = 4;
            geometry(8, 8192);
            ASSERT_EQ(emg_attach("fan", EMG_CREATE_NORECLAIM), 0);
            // Sizes run from 20 to 1019, so every event fits the 1024-byte read buffer.
            auto bytes = [](std::uint32_t i) { return 20 + (i * 7919u) % 1000; };
            auto em = [](std::uint32_t i) { return 1u << (i % kQuarters); };
            Signal ready, monitor_done;
            std::vector<std::unique_ptr<Child>> lossless;
            // Consumers 0 to 3 each take one em bit, so consumer c gets the events with i % 4 ==
            // c. Consumer 4 takes every event.
            for (int c = 0; c <= kQuarters; ++c) {
                lossless.push_back(spawn([&, c] {
                    ASSERT_EQ(emg_attach("fan", EMG_ATTACH_ONLY), 0);
                    ASSERT_EQ(emg_consum(c == kQuarters ? ~0u : 1u << c, ~0u, 0, EMGSC_NOQUOTA), 0);
                    ready.post();
                    std::vector<std::uint32_t> want;
                    for (std::uint32_t i = 0; i < kEvents; ++i)
                        if (c == kQuarters || i % kQuarters == std::uint32_t(c)) want.push_back(i);
                    EXPECT_EQ(read_until_end(1024, false), want) << "consumer " << c;
                    EXPECT_EQ(emg_relcon(), 0);
                    EXPECT_EQ(emg_release("fan", 0), 0);
                }));
            }
            // Static so the captureless handler lambda can set it. Signal handlers may only write
            // a volatile sig_atomic_t.
            static volatile std::sig_atomic_t stop = 0;
            auto monitor = spawn([&] {
                // sa_flags is left at zero, so a blocking wait that the signal interrupts returns
                // EMG_INTERRUPTED and the loop sees stop.
                struct sigaction sa {};
                sa.sa_handler = [](int) { stop = 1; };
                sigaction(SIGUSR1, &sa, nullptr);
                ASSERT_EQ(emg_attach("fan", EMG_ATTACH_ONLY), 0);
                ASSERT_EQ(emg_consum(~0u, ~0u, 0, 0), 0);
                ready.post();
                std::vector<unsigned char> buf(1024);
                std::uint32_t last = 0, seen = 0;
                while (!stop) {
                    int r = emg_get_event(buf.data(), 1024, 0);
                    if (r == EMG_INTERRUPTED) continue;
                    ASSERT_EQ(r, 0);
                    std::uint32_t seq = 0;
                    ASSERT_TRUE(event_intact(buf.data(), get_be32(buf.data()), &seq));
                    if (seq == kEndSeq) break;
                    // The first event has no predecessor to compare with.
                    if (seen++ > 0) {
                        EXPECT_LT(last, seq);
                    }
                    last = seq;
                }
                monitor_done.post();
                EXPECT_EQ(emg_relcon(), 0);
                EXPECT_EQ(emg_release("fan", 0), 0);
            });
            // Five lossless consumers and the monitor post ready, kQuarters + 2 = 6 in all.
            for (int i = 0; i <= kQuarters + 1; ++i) ASSERT_TRUE(ready.wait());
            auto producer = spawn([&] {
                ASSERT_EQ(emg_attach("fan", EMG_ATTACH_ONLY), 0);
                for (std::uint32_t i = 0; i < kEvents; ++i) {
                    int r;
                    while ((r = emg_put_event(make_event(i, bytes(i), 1, em(i)).data())) == EMG_INTERRUPTED) {}
                    ASSERT_EQ(r, 0) << i;
                }
                send_end_marker();
                EXPECT_EQ(emg_release("fan", 0), 0);
            });
            EXPECT_TRUE(finished_ok(*producer, 240));
            for (auto& c : lossless) EXPECT_TRUE(finished_ok(*c, 240));
            // The monitor may sleep with nothing more to come: interrupt it until it ends.
            while (!monitor_done.wait(0.01)) monitor->kill_now(SIGUSR1);
            EXPECT_TRUE(finished_ok(*monitor));
            expect_all_free();
            ASSERT_EQ(emg_release("fan", 0), 0);
            EXPECT_EQ(ipc_object_count(), 0);
        },
        300);
}
