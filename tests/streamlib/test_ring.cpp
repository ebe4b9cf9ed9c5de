// The shared-memory ring within one process: creation, attachment, records,
// wrapping, limits, damaged rings and the message texts.
#include "retcodes.h"
#include "ringbase.h"
#include "test_ring_env.h"

#include "ipc_cleanup.h"
#include "temp_dir.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using kep::test::IpcGuard;
using kep::test::TempDir;
using kep::test::UniqueIpcKey;
using kep::test::ring::AlarmWatchdog;
using kep::test::ring::RawRing;
using kep::test::ring::recordBody;

std::string errText(int e) { return std::strerror(e); }

// Gives the system's own text for an errno value, so that expected messages match the ring's
// "errno = N : text" form in any locale.
class Ring : public ::testing::Test {
protected:
    // A created ring of `size` bytes, attached.
    void make(ringbase& rb, int size) {
        // create() leaves the ring detached (see CreateLeavesAnEmptyDetachedRing...), so open()
        // must follow before records can move. ASSERT inside a void helper only returns from the
        // helper.
        rb.setkey(key.key());
        rb.setsize(size);
        ASSERT_EQ(rb.create(), 0) << rb.getErrorMsg();
        ASSERT_EQ(rb.open(), 0) << rb.getErrorMsg();
    }
    // Moves both offsets of an empty ring to `offset` by passing one record through.
    void advanceTo(ringbase& rb, int offset) {
        // One record of offset-4 data bytes plus its 4-byte length word takes exactly `offset`
        // bytes. Writing it and reading it back moves both the read and write offsets from 0 to
        // `offset`. For example, offset 60 passes a 56-byte filler. The ring must be empty at
        // offset 0, and offset must be at least 5 so the filler holds a byte.
        ASSERT_GE(offset - 4, 1);
        std::string filler(static_cast<size_t>(offset - 4), 'f');
        ASSERT_EQ(rb.write(filler.data(), offset - 4), 0);
        std::vector<char> buf(filler.size());
        int len = static_cast<int>(buf.size());
        ASSERT_EQ(rb.read(buf.data(), len), 0);
    }
    // On failure it records a non-fatal expectation and returns an empty string. A caller
    // comparing against a non-empty body then fails a second time instead of reading garbage.
    std::string readOne(ringbase& rb, int capacity = 4096) {
        std::vector<char> buf(static_cast<size_t>(capacity));
        int len = capacity;
        int rc = rb.read(buf.data(), len);
        EXPECT_EQ(rc, 0) << rb.getErrorMsg();
        return rc == 0 ? std::string(buf.data(), static_cast<size_t>(len)) : std::string();
    }

    UniqueIpcKey key;
    IpcGuard guard{key.key()};
    AlarmWatchdog watchdog;
};

// ---- creation and attachment ------------------------------------------------

TEST_F(Ring, ConstructorDefaults) {
    ringbase rb;
    EXPECT_EQ(rb.getkey(), 0x372cde2d);
    EXPECT_EQ(rb.getsize(), 0x100000);
    EXPECT_EQ(rb.getmode(), 0);
    EXPECT_EQ(rb.getsemid(), -1);
    EXPECT_EQ(rb.getshmid(), -1);
    EXPECT_EQ(rb.is_open(), 0);
}

TEST_F(Ring, CreateLeavesAnEmptyDetachedRingWithItsPermissions) {
    ringbase rb;
    rb.setkey(key.key());
    rb.setsize(1000);
    ASSERT_EQ(rb.create(), 0) << rb.getErrorMsg();
    EXPECT_EQ(rb.is_open(), 0);

    int shmid = shmget(key.key(), 0, 0);
    int semid = semget(key.key(), 0, 0);
    ASSERT_GE(shmid, 0);
    ASSERT_GE(semid, 0);
    shmid_ds shm{};
    ASSERT_EQ(shmctl(shmid, IPC_STAT, &shm), 0);
    // The segment is the 1000 requested data bytes plus a 12-byte header of three 32-bit words:
    // count, read offset, write offset.
    EXPECT_EQ(shm.shm_segsz, 1012u);
    EXPECT_EQ(shm.shm_perm.mode & 0777, 0770u);
    EXPECT_EQ(shm.shm_nattch, 0u);
    kep::test::ring::SemArg arg;
    semid_ds sem{};
    arg.buf = &sem;
    ASSERT_EQ(semctl(semid, 0, IPC_STAT, arg), 0);
    // Three semaphores, indexed as RingMutex 0, RingDataAvailable 1 and RingSpaceAvailable 2 in
    // the semaphore tests below.
    EXPECT_EQ(sem.sem_nsems, 3u);
    EXPECT_EQ(sem.sem_perm.mode & 0777, 0770u);
    // mutex free, no data, space
    EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
    EXPECT_EQ(semctl(semid, 1, GETVAL), 0);
    EXPECT_EQ(semctl(semid, 2, GETVAL), 1);

    ringbase reader;
    reader.setkey(key.key());
    reader.setsize(1000);
    ASSERT_EQ(reader.open(), 0) << reader.getErrorMsg();
    EXPECT_EQ(reader.is_open(), 1);
    // The header starts as all ones, so zeros afterwards prove that snaphdr really copied the
    // ring's header.
    ringHdr h{1, 1, 1};
    reader.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.rdoff, 0);
    EXPECT_EQ(h.wroff, 0);
    EXPECT_EQ(reader.close(), 0);
    EXPECT_EQ(reader.is_open(), 0);
    EXPECT_EQ(reader.close(), 0);  // not attached: nothing to do

    EXPECT_EQ(rb.destroy(), 0);
    EXPECT_LT(shmget(key.key(), 0, 0), 0);
    EXPECT_LT(semget(key.key(), 0, 0), 0);
}

TEST_F(Ring, OpenFollowsTheSegmentSizeAndRefusesASmallerRing) {
    ringbase creator;
    creator.setkey(key.key());
    creator.setsize(1000);
    ASSERT_EQ(creator.create(), 0);

    ringbase smaller;
    smaller.setkey(key.key());
    smaller.setsize(500);
    ASSERT_EQ(smaller.open(), 0) << smaller.getErrorMsg();
    // open() takes the size from the segment (1012 - 12 = 1000). The smaller size asked for is
    // only a lower bound.
    EXPECT_EQ(smaller.getsize(), 1000);

    ringbase larger;
    larger.setkey(key.key());
    larger.setsize(2000);
    EXPECT_EQ(larger.open(), KEP_FAILURE);
    EXPECT_STREQ(larger.getErrorMsg(), "open: Too small ring: 1000 (I need 2000) ");
    EXPECT_EQ(larger.is_open(), 0);
}

TEST_F(Ring, OpenOfAMissingOrIncompleteRingIsNotExist) {
    ringbase rb;
    rb.setkey(key.key());
    EXPECT_EQ(rb.open(), KEP_NOT_EXIST);
    EXPECT_EQ(rb.getErrorMsg(), "open: semget failed, errno = 2 : " + errText(ENOENT) + " ");

    // A set of two semaphores under the key.
    ASSERT_GE(semget(key.key(), 2, IPC_CREAT | 0600), 0);
    EXPECT_EQ(rb.open(), KEP_NOT_EXIST);
    EXPECT_STREQ(rb.getErrorMsg(), "open: Too few semaphores: 2 (I need 3) ");
    // remove_now drops the set at once. add() re-registers the key so the next hand-made set is
    // also cleaned up.
    guard.remove_now();

    // Three semaphores but no segment.
    guard.add(key.key());
    ASSERT_GE(semget(key.key(), 3, IPC_CREAT | 0600), 0);
    EXPECT_EQ(rb.open(), KEP_NOT_EXIST);
    EXPECT_EQ(rb.getErrorMsg(), "open: shmget failed, errno = 2 : " + errText(ENOENT) + " ");
    EXPECT_EQ(rb.is_open(), 0);
}

TEST_F(Ring, CreateOnARingInUseEmptiesIt) {
    ringbase rb;
    make(rb, 256);
    ASSERT_EQ(rb.write("abc", 3), 0);
    ringbase again;
    again.setkey(key.key());
    again.setsize(256);
    // A second create on a live ring reuses the objects but resets the header and all three
    // semaphores to their initial values.
    ASSERT_EQ(again.create(), 0);
    ringHdr h{};
    rb.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 0);
    RawRing raw(key.key());
    ASSERT_TRUE(raw.ok());
    EXPECT_EQ(semctl(raw.semid(), 0, GETVAL), 1);
    EXPECT_EQ(semctl(raw.semid(), 1, GETVAL), 0);
    EXPECT_EQ(semctl(raw.semid(), 2, GETVAL), 1);
}

// A create that fails after it has taken the mutex gives it back, so the ring
// already there keeps working for everybody.
TEST_F(Ring, FailedCreateLeavesTheMutexFree) {
    ringbase small;
    small.setkey(key.key());
    small.setsize(100);
    ASSERT_EQ(small.create(), 0);

    ringbase big;
    big.setkey(key.key());
    // The existing segment is 112 bytes; shmget with a larger size fails with EINVAL.
    big.setsize(1000);  // the existing segment is too small to be reused
    EXPECT_EQ(big.create(), KEP_FAILURE);
    EXPECT_EQ(big.getErrorMsg(), "create: shmget failed. errno=22 : " + errText(EINVAL) + " ");
    int semid = semget(key.key(), 0, 0);
    ASSERT_GE(semid, 0);
    ASSERT_EQ(semctl(semid, 0, GETVAL), 1);  // else the next user would wait forever

    ringbase user;
    user.setkey(key.key());
    user.setsize(100);
    ASSERT_EQ(user.open(), 0) << user.getErrorMsg();
    ASSERT_EQ(user.write("hello", 5), 0) << user.getErrorMsg();
    EXPECT_EQ(readOne(user), "hello");
}

TEST_F(Ring, CreateRefusesARingSizeThatHoldsNoRecord) {
    for (int size : {0, 4, -1, INT_MAX}) {
        ringbase rb;
        rb.setkey(key.key());
        rb.setsize(size);
        EXPECT_EQ(rb.create(), KEP_FAILURE) << size;
        EXPECT_EQ(rb.getErrorMsg(), "create: invalid ring size " + std::to_string(size) + " ");
    }
    EXPECT_LT(semget(key.key(), 0, 0), 0);
}

TEST_F(Ring, DestroyWithoutARingFails) {
    ringbase rb;
    // With no ring the ids are still -1, so shmctl reports EINVAL.
    EXPECT_EQ(rb.destroy(), KEP_FAILURE);
    EXPECT_EQ(rb.getErrorMsg(), "destroy: shmctl failed. errno=22 : " + errText(EINVAL) + " ");
}

TEST_F(Ring, DestroyUsesTheIdsItGotNotTheKey) {
    ringbase rb;
    make(rb, 128);
    rb.setkey(0x1234);  // a later key change does not redirect the removal
    EXPECT_EQ(rb.destroy(), 0);
    EXPECT_LT(semget(key.key(), 0, 0), 0);
    EXPECT_EQ(rb.is_open(), 0);
    EXPECT_EQ(rb.close(), 0);
}

TEST_F(Ring, SetnameDerivesTheKeyFromAFileItCreates) {
    TempDir dir;
    const std::string path = dir.file("ring-key");
    ringbase rb;
    // The file is created empty with 0644 filtered by the process umask. The lambda reads the
    // umask by setting it to 0 and restoring it. Any nonzero mode argument reads back as 1.
    ASSERT_EQ(rb.setname(path.c_str(), 5), 0);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = umask(0); umask(m); return m; }());
    EXPECT_EQ(rb.getkey(), ftok(path.c_str(), 71));
    EXPECT_EQ(rb.getmode(), 1);

    // An existing file keeps its contents.
    kep::test::write_file(path, "keep");
    ASSERT_EQ(rb.setname(path.c_str(), 0), 0);
    EXPECT_EQ(kep::test::read_file(path), "keep");
    EXPECT_EQ(rb.getmode(), 0);

    const int keyBefore = rb.getkey();
    // An empty name keeps the previous key and still sets the mode.
    ASSERT_EQ(rb.setname("", 1), 0);
    EXPECT_EQ(rb.getkey(), keyBefore);
    EXPECT_EQ(rb.getmode(), 1);

    // A file that cannot be created gives KEP_NOT_OPEN and leaves the key as it was.
    EXPECT_EQ(rb.setname(dir.file("no/such/dir/key").c_str(), 0), KEP_NOT_OPEN);
    EXPECT_EQ(rb.getkey(), keyBefore);
}

TEST_F(Ring, OperationsOnADetachedRingFailWithoutTouchingMemory) {
    ringbase rb;
    char buf[8];
    int len = 8;
    EXPECT_EQ(rb.write("x", 1), KEP_NOT_OPEN);
    EXPECT_EQ(rb.read(buf, len), KEP_NOT_OPEN);
    EXPECT_EQ(rb.skip(), KEP_NOT_OPEN);
    // A detached ring reports a count of 0 instead of reading a header it has no memory for;
    // clearhdr on it must simply return.
    ringHdr h{7, 7, 7};
    rb.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 0);
    rb.clearhdr(1);

    make(rb, 64);
    ASSERT_EQ(rb.close(), 0);
    EXPECT_EQ(rb.write("x", 1), KEP_NOT_OPEN);
    EXPECT_STREQ(rb.getErrorMsg(), "write: ring is not attached. ");
}

// ---- records -------------------------------------------------------------------

TEST_F(Ring, RecordLimits) {
    ringbase rb;
    make(rb, 64);
    struct Case {
        int len;
        int rc;
        const char* msg;
    };
    // 60 + 4 = 64 fills the ring exactly; 61 + 4 = 65 does not fit. INT_MAX + 4 is shown as
    // 2147483651, so the sum is formed without int overflow.
    const Case cases[] = {
        {60, 0, ""},
        {61, KEP_BUFFER_OVERFLOW, "write: Data length + 4: 65 > ringSize: 64 "},
        {0, KEP_BUFFER_UNDERFLOW, "write: Invalid data length = 0 "},
        {-7, KEP_BUFFER_UNDERFLOW, "write: Invalid data length = -7 "},
        {INT_MAX, KEP_BUFFER_OVERFLOW, "write: Data length + 4: 2147483651 > ringSize: 64 "},
    };
    std::string data(64, 'd');
    // Cases run in order on one ring. After the first case the ring is full, so the refused
    // lengths must fail before any wait for room.
    for (const Case& c : cases) {
        EXPECT_EQ(rb.write(data.data(), c.len), c.rc) << c.len;
        if (c.rc != 0) {
            EXPECT_STREQ(rb.getErrorMsg(), c.msg);
        }
    }
    ringHdr h{};
    rb.snaphdr(&h, 0);
    EXPECT_EQ(h.count, 64);  // the one record that fitted fills the ring exactly
    EXPECT_EQ(readOne(rb), std::string(60, 'd'));
}

TEST_F(Ring, RecordsCrossTheEndOfTheDataArea) {
    constexpr int kSize = 64;
    // Gaps of 1 to 3 bytes split the length word itself; larger ones the data.
    for (int gap : {1, 2, 3, 4, 5, 20}) {
        SCOPED_TRACE("gap " + std::to_string(gap));
        ringbase rb;
        make(rb, kSize);
        // With gap 1, the length word lands on offsets 63, 0, 1 and 2, and the data starts at 3.
        // With gap 20, the word fits before the end and the data wraps. For gap 20 the write
        // offset ends at (44 + 34) % 64 = 14.
        advanceTo(rb, kSize - gap);
        const std::string body = recordBody(static_cast<std::uint32_t>(gap), 30);
        ASSERT_EQ(rb.write(body.data(), 30), 0);

        ringHdr h{};
        rb.snaphdr(&h, 1);
        EXPECT_EQ(h.count, 34);
        EXPECT_EQ(h.rdoff, kSize - gap);
        EXPECT_EQ(h.wroff, (kSize - gap + 34) % kSize);

        // The length word is 34 in host order, its bytes on both sides of the end.
        RawRing raw(key.key());
        ASSERT_TRUE(raw.ok());
        // 34 is 30 data bytes plus the word itself, stored in host byte order and checked byte by
        // byte across the wrap.
        std::int32_t word = 34;
        unsigned char expect[4];
        std::memcpy(expect, &word, 4);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(raw.byteAt((kSize - gap + i) % kSize), expect[i]) << i;

        EXPECT_EQ(readOne(rb), body);
        rb.snaphdr(&h, 1);
        EXPECT_EQ(h.count, 0);
        EXPECT_EQ(h.rdoff, h.wroff);
        // Destroy and close each pass, so the next make() under the same key builds a fresh ring.
        ASSERT_EQ(rb.destroy(), 0);
        ASSERT_EQ(rb.close(), 0);
    }
}

TEST_F(Ring, ManyRecordsAroundTheRingKeepTheirOrder) {
    ringbase rb;
    // Bodies are 4 to 23 bytes, so records take 8 to 27 bytes. Three of them need at most 81 of 97
    // bytes, so no write in a round waits for room.
    make(rb, 97);  // an odd size, so records land at every offset
    std::uint32_t seq = 0;
    for (int round = 0; round < 200; ++round) {
        const int n = 1 + round % 3;
        for (int i = 0; i < n; ++i) {
            std::string body = recordBody(seq + static_cast<std::uint32_t>(i), 4 + (round * 7 + i) % 20);
            ASSERT_EQ(rb.write(body.data(), static_cast<int>(body.size())), 0);
        }
        for (int i = 0; i < n; ++i, ++seq) {
            std::string got = readOne(rb);
            std::uint32_t s = 0;
            ASSERT_TRUE(kep::test::ring::bodyIsIntact(got.data(), static_cast<int>(got.size()), &s));
            ASSERT_EQ(s, seq);
        }
    }
}

TEST_F(Ring, ReadIntoATooSmallBufferLeavesTheRecord) {
    ringbase rb;
    make(rb, 128);
    ASSERT_EQ(rb.write("0123456789", 10), 0);
    char buf[16];
    int len = 9;
    // The 9-byte buffer is too small for the 10-byte record. The needed length is handed back in
    // len. The record stays: count 14 = 10 + 4, read offset unchanged.
    EXPECT_EQ(rb.read(buf, len), KEP_BUFFER_OVERFLOW);
    EXPECT_EQ(len, 10);
    ringHdr h{};
    rb.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 14);
    EXPECT_EQ(h.rdoff, 0);
    EXPECT_EQ(semctl(rb.getsemid(), 1, GETVAL), 1);  // still data for anyone
    len = 10;
    ASSERT_EQ(rb.read(buf, len), 0);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
}

TEST_F(Ring, SkipDropsTheOldestRecord) {
    ringbase rb;
    make(rb, 128);
    ASSERT_EQ(rb.write("first", 5), 0);
    ASSERT_EQ(rb.write("second", 6), 0);
    EXPECT_EQ(rb.skip(), 0);
    EXPECT_EQ(readOne(rb), "second");
}

TEST_F(Ring, SnapAndClearTheHeader) {
    ringbase rb;
    // Two 100-byte records take 2 × 104 = 208 bytes.
    make(rb, 1048576);
    std::string hundred(100, 'h');
    ASSERT_EQ(rb.write(hundred.data(), 100), 0);
    ASSERT_EQ(rb.write(hundred.data(), 100), 0);
    ringHdr h{};
    rb.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 208);
    EXPECT_EQ(h.rdoff, 0);
    EXPECT_EQ(h.wroff, 208);
    // After the reset, the mutex and the space semaphore are both free again.
    rb.clearhdr(1);
    rb.snaphdr(&h, 0);
    EXPECT_EQ(h.count, 0);
    EXPECT_EQ(h.wroff, 0);
    EXPECT_EQ(semctl(rb.getsemid(), 0, GETVAL), 1);
    EXPECT_EQ(semctl(rb.getsemid(), 2, GETVAL), 1);
}

// An empty record (a length word of exactly 4) comes from another writer; it is legal.
TEST_F(Ring, AnEmptyRecordReadsAsZeroBytes) {
    ringbase rb;
    make(rb, 64);
    RawRing raw(key.key());
    ASSERT_TRUE(raw.ok());
    // A length word counts itself: 4 means no data, and 7 means the 3 bytes of "abc".
    raw.appendRecord(4, "");
    raw.appendRecord(7, "abc");
    char buf[8];
    int len = 8;
    ASSERT_EQ(rb.read(buf, len), 0) << rb.getErrorMsg();
    EXPECT_EQ(len, 0);
    EXPECT_EQ(readOne(rb), "abc");
}

// ---- damaged rings ---------------------------------------------------------------

struct BadWord {
    std::int32_t word;
    const char* readMsg;  // %s is replaced by the operation name
};

class DamagedRing : public Ring, public ::testing::WithParamInterface<BadWord> {};

// Only the first "%s" is replaced.
std::string withOp(std::string msg, const std::string& op) {
    auto at = msg.find("%s");
    if (at != std::string::npos) msg.replace(at, 2, op);
    return msg;
}

TEST_P(DamagedRing, ALengthWordThatDoesNotFitIsRefusedWithMinusSix) {
    const BadWord& c = GetParam();
    for (std::string op : {"read", "skip"}) {
        SCOPED_TRACE(op);
        ringbase rb;
        make(rb, 64);
        RawRing raw(key.key());
        ASSERT_TRUE(raw.ok());
        // Word 13 claims 9 data bytes while only 8 follow the word, hence "datalen (9) > count
        // (8)". Words 0, 3, -1 and INT_MIN are below the 4 bytes of the word itself.
        raw.appendRecord(c.word, "abcdefgh");  // 12 bytes in use
        char buf[64];
        int len = 64;
        int rc = op == "read" ? rb.read(buf, len) : rb.skip();
        EXPECT_EQ(rc, KEP_WRONG_DATA_SIZE);
        EXPECT_EQ(rb.getErrorMsg(), withOp(c.readMsg, op));
        EXPECT_EQ(len, 64);  // nothing copied, no length handed out
        ringHdr h{};
        rb.snaphdr(&h, 1);
        // The test requires only that the header stays within the ring's range and the mutex is
        // released, whatever happened to the bad record.
        EXPECT_GE(h.count, 0);
        EXPECT_LE(h.count, 64);
        EXPECT_EQ(semctl(rb.getsemid(), 0, GETVAL), 1);
        ASSERT_EQ(rb.destroy(), 0);
        ASSERT_EQ(rb.close(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Words, DamagedRing,
    ::testing::Values(BadWord{0, "%s: invalid record length word 0. "},
                      BadWord{3, "%s: invalid record length word 3. "},
                      BadWord{-1, "%s: invalid record length word -1. "},
                      BadWord{INT_MIN, "%s: invalid record length word -2147483648. "},
                      BadWord{13, "%s: datalen (9) > count (8). "},
                      BadWord{65, "%s: datalen (61) > count (8). "},
                      BadWord{INT_MAX, "%s: datalen (2147483643) > count (8). "}));

TEST_F(Ring, ADamagedHeaderIsRefusedWithMinusSix) {
    // In order: negative count; count above the size 64; read offset 64 outside 0..63; negative
    // write offset; count 8 disagreeing with offsets 0 → 9; count 2, too small for a length word.
    const kep::test::ring::Header bad[] = {{-1, 0, 63}, {65, 0, 1}, {8, 64, 8}, {8, 0, -3}, {8, 0, 9}, {2, 0, 2}};
    for (auto h : bad) {
        ringbase rb;
        make(rb, 64);
        RawRing raw(key.key());
        raw.setHeader(h);
        char buf[8];
        int len = 8;
        EXPECT_EQ(rb.read(buf, len), KEP_WRONG_DATA_SIZE);
        EXPECT_EQ(rb.getErrorMsg(), "read: damaged ring header (count " + std::to_string(h.count) + ", read offset " +
                                        std::to_string(h.rdoff) + ", write offset " + std::to_string(h.wroff) + "). ");
        // Write and skip check the header too, and each refusal gives the mutex back.
        EXPECT_EQ(rb.write("x", 1), KEP_WRONG_DATA_SIZE);
        EXPECT_EQ(rb.skip(), KEP_WRONG_DATA_SIZE);
        EXPECT_EQ(semctl(rb.getsemid(), 0, GETVAL), 1);
        ASSERT_EQ(rb.destroy(), 0);
        ASSERT_EQ(rb.close(), 0);
    }
}

// ---- overwrite mode --------------------------------------------------------------------

TEST_F(Ring, OverwriteDropsTheOldestRecordsAndNeverWaits) {
    ringbase rb;
    make(rb, 64);
    rb.setmode(1);
    for (std::uint32_t seq = 0; seq < 4; ++seq) {
        std::string body = recordBody(seq, 10);
        // The fifth 14-byte record finds 8 bytes free. Dropping record 0 frees 14 more (22 ≥ 14),
        // so the count stays at 56.
        ASSERT_EQ(rb.write(body.data(), 10), 0);  // 4 x 14 = 56 bytes
    }
    std::string fifth = recordBody(4, 10);
    ASSERT_EQ(rb.write(fifth.data(), 10), 0);  // drops record 0 only
    ringHdr h{};
    rb.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 56);
    for (std::uint32_t seq = 1; seq <= 4; ++seq) EXPECT_EQ(readOne(rb), recordBody(seq, 10));

    for (std::uint32_t seq = 0; seq < 4; ++seq) {
        std::string body = recordBody(seq, 10);
        ASSERT_EQ(rb.write(body.data(), 10), 0);
    }
    std::string whole(60, 'w');
    // A 60-byte record needs all 64 bytes, so all four queued records go.
    ASSERT_EQ(rb.write(whole.data(), 60), 0);  // drops everything
    rb.snaphdr(&h, 1);
    EXPECT_EQ(h.count, 64);
    EXPECT_EQ(readOne(rb), whole);
}

TEST_F(Ring, OverwriteEmptiesADamagedRingInsteadOfOverrunningIt) {
    // Words 0 and 2 are too small and 1000 exceeds the bytes present. In overwrite mode, write()
    // clears such a ring, leaving only the new 24-byte record.
    for (std::int32_t word : {0, 2, 1000}) {
        ringbase rb;
        make(rb, 64);
        rb.setmode(1);
        RawRing raw(key.key());
        raw.appendRecord(word, std::string(50, 'z'));  // 54 of 64 bytes in use
        std::string body(20, 'n');
        ASSERT_EQ(rb.write(body.data(), 20), 0) << word;
        ringHdr h{};
        rb.snaphdr(&h, 1);
        EXPECT_EQ(h.count, 24);
        EXPECT_EQ(readOne(rb), body);
        ASSERT_EQ(rb.destroy(), 0);
        ASSERT_EQ(rb.close(), 0);
    }
}

// ---- semaphore primitives --------------------------------------------------------------

TEST_F(Ring, SemaphorePrimitivesAndTheirMessages) {
    ringbase rb;
    make(rb, 64);
    int v = -1;
    // The space semaphore starts at 1 on a fresh ring.
    ASSERT_EQ(rb.getsem(RingSpaceAvailable, v), 0);
    EXPECT_EQ(v, 1);
    ASSERT_EQ(rb.setsem(RingDataAvailable, 1), 0);
    ASSERT_EQ(rb.locksem(RingDataAvailable), 0);
    ASSERT_EQ(rb.getsem(RingDataAvailable, v), 0);
    EXPECT_EQ(v, 0);
    ASSERT_EQ(rb.freesem(RingDataAvailable), 0);
    ASSERT_EQ(rb.getsem(RingDataAvailable, v), 0);
    EXPECT_EQ(v, 1);

    // Another handle destroys the set, so rb's stored id becomes stale. Every semaphore call then
    // fails with EINVAL, and the message names that id and the semaphore number.
    const int semid = rb.getsemid();
    ringbase other;
    other.setkey(key.key());
    other.setsize(64);
    ASSERT_EQ(other.open(), 0);
    ASSERT_EQ(other.destroy(), 0);

    const std::string einval = "(errno = 22) : " + errText(EINVAL) + " ";
    EXPECT_EQ(rb.locksem(RingMutex), KEP_FAILURE);
    EXPECT_EQ(rb.getErrorMsg(), "locksem: semop(" + std::to_string(semid) + ",0,1) failed " + einval);
    EXPECT_EQ(rb.freesem(RingSpaceAvailable), KEP_FAILURE);
    EXPECT_EQ(rb.getErrorMsg(), "freesem: semop(" + std::to_string(semid) + ",2,1) failed " + einval);
    EXPECT_EQ(rb.setsem(RingDataAvailable, 1), KEP_FAILURE);
    EXPECT_EQ(rb.getErrorMsg(), "setsem: semctl failed " + einval);
    EXPECT_EQ(rb.getsem(RingDataAvailable, v), KEP_FAILURE);
    EXPECT_EQ(rb.getErrorMsg(), "getsem: semctl failed " + einval);
    // A ring operation ends with the failing call's result.
    EXPECT_EQ(rb.write("x", 1), KEP_FAILURE);
    ASSERT_EQ(rb.close(), 0);
}

TEST(RingSemctlWrappers, PassTheirArgumentThrough) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    int semid = semget(key.key(), 3, IPC_CREAT | 0600);
    ASSERT_GE(semid, 0);
    // The same initial values that create() sets: mutex free, no data, space.
    unsigned short values[3] = {1, 0, 1};
    EXPECT_EQ(gp_semctl_arr(semid, 0, SETALL, values), 0);
    EXPECT_EQ(gp_semctl_val(semid, 2, GETVAL, 0), 1);
    EXPECT_EQ(gp_semctl_val(semid, 1, SETVAL, 5), 0);
    unsigned short out[3] = {};
    EXPECT_EQ(gp_semctl_arr(semid, 0, GETALL, out), 0);
    EXPECT_EQ(out[1], 5);
    semid_ds ds{};
    EXPECT_EQ(gp_semctl_buf(semid, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_nsems, 3u);
    // An invalid id passes the failure of semctl straight through.
    EXPECT_EQ(gp_semctl_val(-1, 0, GETVAL, 0), -1);
}

}  // namespace
