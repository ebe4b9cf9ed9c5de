// The ring stream: whole events passed between processes through a
// shared-memory ring, one event per record.
#include "ramstream.h"
#include "shmstream.h"
#include "test_recordstream_events.h"
#include "test_ring_env.h"

#include "child_process.h"
#include "ipc_cleanup.h"
#include "temp_dir.h"

#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <sys/shm.h>
#include <vector>

namespace {

using kep::test::Child;
using kep::test::ChildResult;
using kep::test::IpcGuard;
using kep::test::TempDir;
using kep::test::UniqueIpcKey;
using kep::test::ring::exitedWith0;
using kep::test::ring::kDeadline;
using kep::test::ring::waitForSleepers;
using memtest::readEvent;
using memtest::writeEvent;

class ProbeShm : public shmstream {
public:
    using recordstream::capacity;
};

// Fixture giving each test its own IPC key and a ring created and opened through `creator`.
// Members initialise in declaration order, so `key` must stay declared before `guard`, which reads
// `key.key()` in its initialiser.
class ShmStream : public ::testing::Test {
protected:
    // `create` makes a 4096-byte ring under the key, and `open` attaches `creator` to it.
    // `attachments()` and the tests that read through `creator.ring()` rely on that attachment, so
    // a failure here stops the test.
    void SetUp() override {
        creator.setkey(key.key());
        creator.setbuf(4096);
        ASSERT_EQ(creator.create(), 0) << creator.getErrorMsg();
        ASSERT_EQ(creator.open(), 0) << creator.getErrorMsg();
    }
    // A stream attached to the test's ring.
    bool attach(shmstream& s) {
        s.setkey(key.key());
        // A size of 0 still gives an open stream on the creator's 4096-byte ring, as
        // `AnEventLongerThanTheRingFailsAndTheNextOneIsWritten` checks, so attaching streams never
        // choose the ring size.
        s.setbuf(0);
        return s.open() == 0;
    }
    int attachments() {
        // `IPC_STAT` fills `shm_nattch`, the number of attachments to the ring's segment. The
        // `creator` stream counts as one of them.
        shmid_ds ds{};
        shmctl(creator.ring().getshmid(), IPC_STAT, &ds);
        return static_cast<int>(ds.shm_nattch);
    }

    UniqueIpcKey key;
    IpcGuard guard{key.key()};
    shmstream creator;
    kep::test::ring::AlarmWatchdog watchdog{60};
};

// A stream with no name has mode 0 and the default ring key and size. `setname` switches it to
// mode 1 and derives the key with `ftok` on the path, but does not open anything.
TEST_F(ShmStream, KindNameAndMode) {
    shmstream s;
    EXPECT_EQ(s.getStreamType(), 2);
    EXPECT_EQ(s.isInMemoryStreamType(), 1);
    EXPECT_EQ(s.getname(), nullptr);
    EXPECT_EQ(s.getmode(), 0);
    EXPECT_EQ(s.ring().getkey(), 0x372cde2d);
    EXPECT_EQ(s.ring().getsize(), 0x100000);
    TempDir dir;
    const std::string path = dir.file("ring");
    ASSERT_EQ(s.setname(path.c_str(), 5), 0);
    EXPECT_EQ(s.getmode(), 1);
    EXPECT_EQ(s.ring().getkey(), ftok(path.c_str(), 71));
    EXPECT_EQ(s.is_open(), 0);
}

TEST_F(ShmStream, OpenAttachesCloseAndTheDestructorOnlyDetach) {
    // The count starts at 1 because the fixture's `creator` is already attached.
    EXPECT_EQ(attachments(), 1);
    {
        shmstream s;
        ASSERT_TRUE(attach(s));
        EXPECT_EQ(s.is_open(), 1);
        EXPECT_EQ(attachments(), 2);
        ASSERT_EQ(writeEvent(s, 1, 1, 3), 0);
        // Only a header is put and never flushed, so event 99 must not reach the ring. The reader
        // below sees events 1 and 2 and nothing in between.
        EventHdr unfinished{1, 99, 0, 0, 0, FullEvent};
        ASSERT_EQ(s.putevt(unfinished), 0);  // dropped by close
        EXPECT_EQ(s.close(), 0);
        EXPECT_EQ(s.is_open(), 0);
        EXPECT_EQ(attachments(), 1);
        // A closed stream can be opened again, and the second event goes to the same ring.
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(writeEvent(s, 1, 2, 3), 0);
    }
    // Deleting a stream leaves the ring and its records.
    EXPECT_EQ(attachments(), 1);
    shmstream reader;
    ASSERT_TRUE(attach(reader));
    int rc = 0;
    EventHdr h{};
    // The first `readEvent` gets event 1 and the second gets event 2, so close kept the flushed
    // event and dropped the unflushed one.
    EXPECT_EQ(readEvent(reader, &rc, &h), "");
    EXPECT_EQ(h.event, 1);
    EXPECT_EQ(readEvent(reader, &rc, &h), "");
    EXPECT_EQ(h.event, 2);
}

// The key has no ring behind it, so `open` fails while looking up the semaphore set. `rfind(…, 0)
// == 0` checks that the message starts with that text, and errno 2 is ENOENT.
TEST_F(ShmStream, OpenOfAMissingRingReportsTheRingsMessage) {
    UniqueIpcKey other;
    IpcGuard otherGuard(other.key());
    shmstream s;
    s.setkey(other.key());
    EXPECT_EQ(s.open(), KEP_NOT_EXIST);
    EXPECT_EQ(std::string(s.getErrorMsg()).rfind("open: semget failed, errno = 2 : ", 0), 0u) << s.getErrorMsg();
    EventHdr h{};
    // A stream that never opened refuses writes with `KEP_NOT_OPEN`.
    EXPECT_EQ(s.putevt(h), KEP_NOT_OPEN);
    // The base's own failures stay in the base's buffer.
    EXPECT_STREQ(s.datastream::getErrorMsg(), "putevt: file is not open.");
}

TEST_F(ShmStream, EachEventIsOneRingRecord) {
    shmstream s;
    ASSERT_TRUE(attach(s));
    ASSERT_EQ(writeEvent(s, 5, 1, 4), 0);
    ringHdr h{};
    // The header is taken before the read, so `h.count` still includes the record that is about to
    // be consumed.
    creator.ring().snaphdr(&h, 1);
    // One record: the length word and the event, whose header gives its size.
    std::vector<char> buf(4096);
    int len = static_cast<int>(buf.size());
    // `len` goes in as the buffer size and comes back as the record length. `h.count == len + 4`
    // then shows that the ring held exactly one record plus its 4-byte length word.
    ASSERT_EQ(creator.ring().read(buf.data(), len), 0);
    EXPECT_EQ(h.count, len + 4);
    EXPECT_EQ(memtest::beWord(buf.data()), static_cast<std::uint32_t>(len));
}

TEST_F(ShmStream, AnEventPassesToAnotherProcessWithItsDefinitions) {
    // The reader starts first and blocks on the empty ring until the writer's events arrive.
    // Distinct exit codes (1 for attach, 2 for a bad event, 3 for a wrong number) tell the
    // failures apart in the child's status.
    Child reader([this] {
        shmstream s;
        if (!attach(s)) return 1;
        for (int event = 1; event <= 50; ++event) {
            int rc = 0;
            EventHdr h{};
            std::string why = readEvent(s, &rc, &h);
            if (!why.empty()) {
                std::fprintf(stderr, "event %d: %s\n", event, why.c_str());
                return 2;
            }
            if (h.event != event) return 3;
        }
        return 0;
    });
    // The writer varies its last argument with `event % 17`, so consecutive events differ in size.
    Child writer([this] {
        shmstream s;
        if (!attach(s)) return 1;
        for (int event = 1; event <= 50; ++event)
            if (writeEvent(s, 8, event, event % 17) != 0) return 2;
        return 0;
    });
    EXPECT_TRUE(exitedWith0(writer.wait(kDeadline)));
    EXPECT_TRUE(exitedWith0(reader.wait(kDeadline)));
}

// Events from several writers are never interleaved, and every event arrives once.
TEST_F(ShmStream, SeveralWritersAndReadersExchangeWholeEvents) {
    // Readers are separate processes, so each one writes what it saw to its own file, and the
    // parent merges the files after all children end.
    constexpr int kWriters = 2, kReaders = 2, kEvents = 300;
    TempDir dir;
    std::vector<std::unique_ptr<Child>> readers, writers;
    for (int r = 0; r < kReaders; ++r) {
        const std::string out = dir.file("reader" + std::to_string(r));
        readers.push_back(std::make_unique<Child>([this, out] {
            shmstream s;
            if (!attach(s)) return 1;
            std::string seen;
            for (;;) {
                int rc = 0;
                EventHdr h{};
                std::string why = readEvent(s, &rc, &h);
                if (!why.empty()) {
                    std::fprintf(stderr, "%s\n", why.c_str());
                    return 2;
                }
                // A reader leaves at its first run-0 event, so it can never take a second one.
                if (h.run == 0) break;  // the stop event
                seen += std::to_string(h.run) + " " + std::to_string(h.event) + "\n";
            }
            kep::test::write_file(out, seen);
            return 0;
        }));
    }
    for (int w = 1; w <= kWriters; ++w) {
        writers.push_back(std::make_unique<Child>([this, w] {
            shmstream s;
            if (!attach(s)) return 1;
            for (int e = 1; e <= kEvents; ++e)
                if (writeEvent(s, w, e, (e * 7) % 40) != 0) return 2;
            return 0;
        }));
    }
    for (auto& c : writers) EXPECT_TRUE(exitedWith0(c->wait(kDeadline)));
    // Stop events are written only after every writer has exited. Since each reader consumes just
    // one of them, `kReaders` stop events end every reader.
    for (int r = 0; r < kReaders; ++r) ASSERT_EQ(writeEvent(creator, 0, r, 1), 0);
    for (auto& c : readers) EXPECT_TRUE(exitedWith0(c->wait(kDeadline)));

    // The multiset keeps duplicates. The size check together with a count of exactly 1 for each
    // (run, event) pair shows that no event was lost or delivered twice.
    std::multiset<std::pair<int, int>> all;
    for (int r = 0; r < kReaders; ++r) {
        std::istringstream in(kep::test::read_file(dir.file("reader" + std::to_string(r))));
        int run = 0, event = 0;
        while (in >> run >> event) all.insert({run, event});
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kWriters * kEvents));
    for (int w = 1; w <= kWriters; ++w)
        for (int e = 1; e <= kEvents; ++e) EXPECT_EQ(all.count({w, e}), 1u);
}

// An event longer than the ring fails at flushevt; the next event goes out normally.
TEST_F(ShmStream, AnEventLongerThanTheRingFailsAndTheNextOneIsWritten) {
    shmstream s;
    ASSERT_TRUE(attach(s));
    ASSERT_EQ(s.ring().getsize(), 4096);
    // 2000 words make 8000 bytes of table data, already more than the 4096-byte ring.
    std::vector<std::uint32_t> big(2000, 7);
    auto writeBig = [&big](datastream& out) {
        EventHdr h{1, 1, 0, 0, 0, FullEvent};
        EXPECT_EQ(out.putevt(h), 0);
        EXPECT_EQ(out.puttab("BIG", 4, 500, "4I", big.data()), 0);
        return out.flushevt();
    };
    // A `ramstream` has no ring limit, so writing the same event there measures its full size
    // through `geteventaddr`.
    ramstream sizer;
    sizer.open();
    ASSERT_EQ(writeBig(sizer), 0);
    const int eventSize = sizer.geteventaddr(nullptr);
    ASSERT_GT(eventSize, 4096);

    // The event is refused at `flushevt` with `KEP_BUFFER_OVERFLOW`. The message counts the 4-byte
    // length word, so it shows `eventSize + 4`.
    EXPECT_EQ(writeBig(s), KEP_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(s.getErrorMsg()),
              "write: Data length + 4: " + std::to_string(eventSize + 4) + " > ringSize: 4096 ");
    ringHdr rh{};
    creator.ring().snaphdr(&rh, 1);
    // The ring's count stays 0, so no part of the refused event was written.
    EXPECT_EQ(rh.count, 0);

    // The stream stays usable after the overflow: the next event is written and read back by
    // `creator`.
    ASSERT_EQ(writeEvent(s, 1, 2, 3), 0);
    int rc = 0;
    EventHdr got{};
    EXPECT_EQ(readEvent(creator, &rc, &got), "");
    EXPECT_EQ(got.event, 2);
}

TEST_F(ShmStream, TheReaderGrowsItsBufferToExactlyTheRecord) {
    // `ProbeShm` is used only to read the protected `capacity`, which starts at 0 because `attach`
    // sets the buffer size to 0.
    ProbeShm reader;
    ASSERT_TRUE(attach(reader));
    EXPECT_EQ(reader.capacity(), 0);
    ASSERT_EQ(writeEvent(creator, 2, 1, 2), 0);
    // The middle event is the largest of the three, so its record sets the high-water mark.
    ASSERT_EQ(writeEvent(creator, 2, 2, 60), 0);
    ASSERT_EQ(writeEvent(creator, 2, 3, 1), 0);
    int rc = 0;
    EXPECT_EQ(readEvent(reader, &rc), "");
    EXPECT_EQ(reader.capacity(), rc);
    EXPECT_EQ(readEvent(reader, &rc), "");
    EXPECT_EQ(reader.capacity(), rc);
    const int largest = rc;
    EXPECT_EQ(readEvent(reader, &rc), "");
    // After the smaller third record the capacity does not shrink back to `rc`.
    EXPECT_EQ(reader.capacity(), largest);  // kept for later events
}

// A stream whose read failed on a long record writes its next event alone,
// without the bytes of that record behind it.
TEST_F(ShmStream, AnEventWrittenAfterAReadSendsOnlyItsOwnBytes) {
    std::string junk(300, 'j');
    const unsigned char head[8] = {0, 0, 1, 44, 0, 0, 0, 2};  // length 300, object ID 2
    std::memcpy(junk.data(), head, 8);
    // The 300-byte record starts with a header whose length is also 300.
    ASSERT_EQ(creator.ring().write(junk.data(), 300), 0);
    shmstream s;
    ASSERT_TRUE(attach(s));
    EventHdr h{};
    // `getevt` rejects the record with `KEP_INVALID_DATA`.
    ASSERT_EQ(s.getevt(h), KEP_INVALID_DATA);
    ASSERT_EQ(writeEvent(s, 3, 2, 1), 0);
    std::vector<char> buf(4096);
    int len = static_cast<int>(buf.size());
    ASSERT_EQ(creator.ring().read(buf.data(), len), 0);
    // The record written next is shorter than 300 bytes and its length word equals its size, so
    // none of the rejected record's bytes went out with it.
    EXPECT_LT(len, 300);
    EXPECT_EQ(static_cast<std::uint32_t>(len), memtest::beWord(buf.data()));
}

TEST_F(ShmStream, ARecordTooShortForAHeaderIsRefusedAndTheNextOneRead) {
    // A 4-byte record is too short to hold an event header.
    ASSERT_EQ(creator.ring().write("junk", 4), 0);
    ASSERT_EQ(writeEvent(creator, 4, 1, 2), 0);
    shmstream s;
    ASSERT_TRUE(attach(s));
    EventHdr h{};
    // `getevt` refuses the short record with `KEP_UNEXPECTED_EOF` but consumes it, so the next
    // call reads event 1 behind it.
    EXPECT_EQ(s.getevt(h), KEP_UNEXPECTED_EOF);
    int rc = 0;
    EXPECT_EQ(readEvent(s, &rc, &h), "");
    EXPECT_EQ(h.event, 1);
}

// Set only by the child's SIGALRM handler. `volatile sig_atomic_t` is the type a signal handler
// may write.
volatile sig_atomic_t alarmed = 0;

// A reader waiting on an empty ring is interrupted by a signal: getevt gives -11.
TEST_F(ShmStream, AnInterruptedWaitEndsGetevtWithMinusEleven) {
    // The semaphore id is taken in the parent so it can watch for the child sleeping on the ring.
    const int semid = creator.ring().getsemid();
    Child reader([this] {
        // `sa{}` leaves `sa_flags` at zero, so `SA_RESTART` is not set. Without a handler, SIGALRM
        // would end the child instead of interrupting the wait.
        struct sigaction sa {};
        sa.sa_handler = [](int) { alarmed = 1; };
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, nullptr);
        shmstream s;
        if (!attach(s)) return 1;
        EventHdr h{};
        int rc = s.getevt(h);
        // Both conditions are needed: `getevt` must return `KEP_INTERRUPTED`, and the handler must
        // really have run.
        if (rc != KEP_INTERRUPTED || !alarmed) return 2;
        // The stream stays usable.
        if (writeEvent(s, 6, 1, 1) != 0) return 3;
        std::string why = readEvent(s, &rc, &h);
        return why.empty() && h.event == 1 ? 0 : 4;
    });
    // The signal is sent only once the child sleeps on `RingDataAvailable`. By then its handler is
    // installed and `getevt` is blocked, so SIGALRM reaches the wait rather than arriving too
    // early.
    ASSERT_TRUE(waitForSleepers(semid, RingDataAvailable, 1));
    reader.kill_now(SIGALRM);
    EXPECT_TRUE(exitedWith0(reader.wait(kDeadline)));
}

TEST_F(ShmStream, CreateAndDestroyThroughTheStream) {
    UniqueIpcKey other;
    IpcGuard otherGuard(other.key());
    shmstream s;
    s.setkey(other.key());
    s.setbuf(1000);
    // `create` makes the ring at the size from `setbuf` but leaves the stream closed, so `open` is
    // still needed.
    ASSERT_EQ(s.create(), 0);
    EXPECT_EQ(s.is_open(), 0);
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.ring().getsize(), 1000);
    // `destroy` removes both the shared segment and the semaphore set, so `shmget` and `semget` on
    // the key then fail with -1.
    EXPECT_EQ(s.destroy(), 0);
    EXPECT_LT(shmget(other.key(), 0, 0), 0);
    EXPECT_LT(semget(other.key(), 0, 0), 0);
}

}  // namespace
