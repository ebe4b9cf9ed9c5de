// The ring functions: one process-wide ring per process, made, opened, read,
// written and removed by key or by path between real processes. Every test
// runs its processes as forked children (the ring object is process-wide) and
// removes what it made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "ipc_cleanup.h"
#include "logging_fixtures.h"
#include "retcodes.h"
#include "ringbase.h"
#include "ringfuncs.h"

using logfix::inChild;
using kep::test::IpcGuard;
using kep::test::UniqueIpcKey;

namespace {

bool ringExists(key_t key) { return ::shmget(key, 0, 0) >= 0 || ::semget(key, 0, 0) >= 0; }

std::size_t segmentSize(key_t key) {
    const int id = ::shmget(key, 0, 0);
    shmid_ds ds{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &ds) != 0) return 0;
    return ds.shm_segsz;
}

std::string readRecord(int capacity = 4096) {
    std::string buf(static_cast<std::size_t>(capacity), '\0');
    int len = capacity;
    const int rc = ReadSHM(buf.data(), &len);
    if (rc != 0) return "rc " + std::to_string(rc);
    buf.resize(static_cast<std::size_t>(len));
    return buf;
}

int writeText(const std::string& s) { return WriteSHM(s.data(), static_cast<int>(s.size())); }

// How long a test waits for another process to get somewhere: long enough for
// a sanitizer build on a host whose cores are all busy.
constexpr double kPatience = 120.0;

// Polls until `holds` is true; false when it is not within kPatience.
bool eventually(const std::function<bool()>& holds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Whether a process sleeps on the ring's semaphore `which`.
bool someoneSleepsOn(key_t key, Semaphore which) {
    const int semid = ::semget(key, 0, 0);
    return semid >= 0 && ::semctl(semid, which, GETNCNT) >= 1;
}

// Bytes in use in the ring, read from its header without taking its mutex.
int bytesInRing(key_t key) {
    const int id = ::shmget(key, 0, 0);
    if (id < 0) return -1;
    void* at = ::shmat(id, nullptr, SHM_RDONLY);
    if (at == reinterpret_cast<void*>(-1)) return -1;
    const int count = __atomic_load_n(&static_cast<const ringHdr*>(at)->count, __ATOMIC_ACQUIRE);
    ::shmdt(at);
    return count;
}

}  // namespace

TEST(RingFunctions, ByNameMakesTheFileAndAnotherProcessAttaches) {
    kep::test::TempDir dir;
    const std::string path = dir.file("ring");
    IpcGuard guard;
    inChild([&] {
        ::umask(0);
        ASSERT_EQ(CreateSHMbyName(4096, path.c_str()), 0);
        ASSERT_TRUE(logfix::exists(path));
        EXPECT_EQ(logfix::modeOf(path), 0644u);
        const key_t key = ::ftok(path.c_str(), 71);
        EXPECT_EQ(segmentSize(key), 4096u + 12u);
        ASSERT_EQ(OpenSHMbyName(path.c_str()), 0);
        ASSERT_EQ(writeText("hello from the writer"), 0);
    });
    const key_t key = ::ftok(path.c_str(), 71);
    guard.add(key);
    inChild([&] {
        ASSERT_EQ(OpenSHMbyName(path.c_str()), 0);
        int size = 0, used = 0;
        ASSERT_EQ(InfoSHM(&size, &used), 0);
        EXPECT_EQ(size, 4096);
        EXPECT_EQ(used, 4 + 21);
        EXPECT_EQ(readRecord(), "hello from the writer");
        EXPECT_EQ(DestroySHMbyName(path.c_str()), 0);
    });
    EXPECT_FALSE(ringExists(key));
}

TEST(RingFunctions, AReadTooSmallLeavesTheRecord) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    inChild([&] {
        ASSERT_EQ(CreateSHM(1024, key.key()), 0);
        ASSERT_EQ(OpenSHM(key.key()), 0);
        ASSERT_EQ(writeText("0123456789"), 0);
        char small[9];
        int len = sizeof small;
        EXPECT_EQ(ReadSHM(small, &len), KEP_BUFFER_OVERFLOW);
        EXPECT_EQ(len, 10);
        EXPECT_EQ(readRecord(10), "0123456789");
        EXPECT_EQ(DestroySHM(key.key()), 0);
    });
    EXPECT_FALSE(ringExists(key.key()));
}

TEST(RingFunctions, WithoutARingEveryCallIsMinus1) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    inChild([&] {
        char buf[16];
        int len = sizeof buf, size = 0, used = 0;
        EXPECT_EQ(ClearSHM(), KEP_FAILURE);
        EXPECT_EQ(DestroySHM(key.key()), KEP_FAILURE);
        EXPECT_EQ(ReadSHM(buf, &len), KEP_FAILURE);
        EXPECT_EQ(SkipSHM(), KEP_FAILURE);
        EXPECT_EQ(WriteSHM("x", 1), KEP_FAILURE);
        EXPECT_EQ(InfoSHM(&size, &used), KEP_FAILURE);
        // Created but not opened: nothing to read or clear; it can be removed.
        ASSERT_EQ(CreateSHM(512, key.key()), 0);
        EXPECT_EQ(ClearSHM(), KEP_FAILURE);
        EXPECT_EQ(WriteSHM("x", 1), KEP_FAILURE);
        EXPECT_EQ(DestroySHM(key.key()), 0);
        EXPECT_FALSE(ringExists(key.key()));
        EXPECT_EQ(DestroySHM(key.key()), KEP_FAILURE);
    });
}

TEST(RingFunctions, OpenOfAMissingRingIsNotExist) {
    UniqueIpcKey key;
    inChild([&] {
        EXPECT_EQ(OpenSHM(key.key()), KEP_NOT_EXIST);
        kep::test::TempDir dir;
        EXPECT_EQ(OpenSHMbyName(dir.file("none").c_str()), KEP_NOT_EXIST);
    });
    EXPECT_FALSE(ringExists(key.key()));
}

TEST(RingFunctions, OpenWhileAttachedStaysOnTheFirstRing) {
    UniqueIpcKey first, second;
    IpcGuard guard;
    guard.add(first.key());
    guard.add(second.key());
    inChild([&] { ASSERT_EQ(CreateSHM(2048, second.key()), 0); });
    inChild([&] {
        ASSERT_EQ(CreateSHM(1024, first.key()), 0);
        ASSERT_EQ(OpenSHM(first.key()), 0);
        EXPECT_EQ(OpenSHM(second.key()), 0);
        ASSERT_EQ(writeText("on the first"), 0);
        int size = 0, used = 0;
        ASSERT_EQ(InfoSHM(&size, &used), 0);
        EXPECT_EQ(size, 1024);
    });
    inChild([&] {
        ASSERT_EQ(OpenSHM(first.key()), 0);
        EXPECT_EQ(readRecord(), "on the first");
    });
}

TEST(RingFunctions, InfoCountsRecordsWithTheirLengthWords) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    inChild([&] {
        ASSERT_EQ(CreateSHM(1048576, key.key()), 0);
        ASSERT_EQ(OpenSHM(key.key()), 0);
        const std::string record(100, 'r');
        ASSERT_EQ(writeText(record), 0);
        ASSERT_EQ(writeText(record), 0);
        int size = 0, used = 0;
        ASSERT_EQ(InfoSHM(&size, &used), 0);
        EXPECT_EQ(size, 1048576);
        EXPECT_EQ(used, 208);
    });
}

// A process that only opens takes the ring's size, whatever size its own
// ring object had.
TEST(RingFunctions, OpenTakesTheSizeOfTheExistingRing) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    inChild([&] { ASSERT_EQ(CreateSHM(4096, key.key()), 0); });
    inChild([&] {
        ASSERT_EQ(OpenSHM(key.key()), 0);
        int size = 0, used = -1;
        ASSERT_EQ(InfoSHM(&size, &used), 0);
        EXPECT_EQ(size, 4096);
        EXPECT_EQ(used, 0);
        EXPECT_EQ(WriteSHM(std::string(4092, 'x').data(), 4092), 0);
        EXPECT_EQ(WriteSHM(std::string(4093, 'x').data(), 4093), KEP_BUFFER_OVERFLOW);
    });
}

TEST(RingFunctions, ClearSkipAndWriteLimits) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    inChild([&] {
        ASSERT_EQ(CreateSHM(256, key.key()), 0);
        ASSERT_EQ(OpenSHM(key.key()), 0);
        EXPECT_EQ(WriteSHM("x", 0), KEP_BUFFER_UNDERFLOW);
        EXPECT_EQ(WriteSHM(std::string(253, 'x').data(), 253), KEP_BUFFER_OVERFLOW);
        ASSERT_EQ(writeText("a"), 0);
        ASSERT_EQ(writeText("bb"), 0);
        ASSERT_EQ(writeText("ccc"), 0);
        EXPECT_EQ(SkipSHM(), 0);
        EXPECT_EQ(readRecord(), "bb");
        EXPECT_EQ(ClearSHM(), 0);
        int size = 0, used = -1;
        ASSERT_EQ(InfoSHM(&size, &used), 0);
        EXPECT_EQ(used, 0);
        ASSERT_EQ(writeText("after clear"), 0);
        EXPECT_EQ(readRecord(), "after clear");
        // Creating the ring again empties it too.
        ASSERT_EQ(writeText("dropped"), 0);
        ASSERT_EQ(CreateSHM(256, key.key()), 0);
        ASSERT_EQ(OpenSHM(key.key()), 0);
        ASSERT_EQ(InfoSHM(&size, &used), 0);
        EXPECT_EQ(used, 0);
    });
}

TEST(RingFunctions, ReadWaitsForAWriterInAnotherProcess) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    inChild([&] { ASSERT_EQ(CreateSHM(1024, key.key()), 0); });
    kep::test::Child reader([&] {
        if (OpenSHM(key.key()) != 0) return 1;
        if (readRecord() != "first") return 2;  // waits for the first
        if (SkipSHM() != 0) return 3;           // waits for the second
        return readRecord() == "third" ? 0 : 4;
    });
    const auto write = [&](std::initializer_list<const char*> records) {
        inChild([&] {
            ASSERT_EQ(OpenSHM(key.key()), 0);
            for (const char* r : records) ASSERT_EQ(writeText(r), 0);
        });
    };
    ASSERT_TRUE(eventually([&] { return someoneSleepsOn(key.key(), RingDataAvailable); }))
        << "the reader never waited for the first record";
    write({"first"});
    // The first record taken, the reader sleeps again: in the skip.
    ASSERT_TRUE(eventually([&] { return bytesInRing(key.key()) == 0 && someoneSleepsOn(key.key(), RingDataAvailable); }))
        << "the reader never waited for the second record";
    write({"second", "third"});
    const auto r = reader.wait(kPatience);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
}

// A writer blocked on a full ring goes on when another process empties the
// ring with ClearSHM; only its record is in the ring afterwards.
TEST(RingFunctions, ClearWakesAWriterWaitingForSpace) {
    UniqueIpcKey key;
    IpcGuard guard(key.key());
    inChild([&] {
        ASSERT_EQ(CreateSHM(64, key.key()), 0);
        ASSERT_EQ(OpenSHM(key.key()), 0);
        ASSERT_EQ(writeText(std::string(60, 'f')), 0);  // 60 bytes and the length word fill it
    });
    kep::test::Child writer([&] {
        if (OpenSHM(key.key()) != 0) return 1;
        return writeText("small") == 0 ? 0 : 2;
    });
    // The writer sleeps on the ring's "space available" semaphore.
    ASSERT_TRUE(eventually([&] { return someoneSleepsOn(key.key(), RingSpaceAvailable); }))
        << "the writer never waited for space";
    inChild([&] {
        ASSERT_EQ(OpenSHM(key.key()), 0);
        EXPECT_EQ(ClearSHM(), 0);
    });
    const auto r = writer.wait(kPatience);
    EXPECT_FALSE(r.timed_out);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
    inChild([&] {
        ASSERT_EQ(OpenSHM(key.key()), 0);
        int size = 0, used = -1;
        ASSERT_EQ(InfoSHM(&size, &used), 0);
        EXPECT_EQ(used, 4 + 5);
        EXPECT_EQ(readRecord(), "small");
    });
}

TEST(RingFunctions, DestroyRemovesTheProcesssOwnRingWhateverTheKey) {
    UniqueIpcKey mine, other;
    IpcGuard guard;
    guard.add(mine.key());
    guard.add(other.key());
    inChild([&] { ASSERT_EQ(CreateSHM(512, other.key()), 0); });
    inChild([&] {
        ASSERT_EQ(CreateSHM(512, mine.key()), 0);
        ASSERT_EQ(OpenSHM(mine.key()), 0);
        const int id = ::shmget(mine.key(), 0, 0);
        ASSERT_GE(id, 0);
        EXPECT_EQ(DestroySHM(other.key()), 0);
        EXPECT_FALSE(ringExists(mine.key()));
        // No attachment keeps the removed segment alive.
        shmid_ds ds{};
        EXPECT_NE(::shmctl(id, IPC_STAT, &ds), 0);
        EXPECT_TRUE(ringExists(other.key()));
        // The removed ring is let go: nothing of it stays attached here.
        EXPECT_EQ(ClearSHM(), KEP_FAILURE);
        EXPECT_EQ(writeText("x"), KEP_FAILURE);
        EXPECT_EQ(OpenSHM(other.key()), 0);
        EXPECT_EQ(DestroySHM(0), 0);
    });
    EXPECT_FALSE(ringExists(other.key()));
}
