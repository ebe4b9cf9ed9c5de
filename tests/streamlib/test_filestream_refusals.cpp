// Refusals at the file stream's edges. A put or buflush refused with any code
// leaves the file as it was, every byte and its size, also for a writer that
// moved back over bytes already in the file; and what a refusal could not
// undo at once (its cut, the bytes it wrote over) every later call of the
// writer does first, so that no call succeeds with bytes of a refused one
// still in the file.
#include "filecall_faults.h"
#include "scratch_dir.h"
#include "test_datastream_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <functional>
#include <memory>
#include <gtest/gtest.h>
#include <string>
#include <type_traits>
#include <vector>

using kep::filecalls::Call;
using kep::filecalls::FaultPlan;
using kep::filecalls::ScopedFaults;
using kep::test::read_file;
using kep::test::TempDir;
using kep::test::write_file;
using streamtest::openFile;
using streamtest::ScratchDir;
using streamtest::Tmpfs;

namespace {

// Bytes that tell one put from another: `tag`, then a count that runs on.
std::string bytesOf(char tag, std::size_t n) {
    std::string s(n, tag);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(tag + static_cast<char>(i % 7));
    return s;
}

std::string placed(std::string file, std::size_t at, const std::string& bytes) {
    if (file.size() < at + bytes.size()) file.resize(at + bytes.size(), '\0');
    file.replace(at, bytes.size(), bytes);
    return file;
}

// Compares files without printing them whole.
#define EXPECT_FILE(path, bytes)                                                                   \
    do {                                                                                           \
        const std::string got_ = read_file(path);                                                  \
        EXPECT_TRUE(got_ == (bytes)) << "the file holds " << got_.size() << " bytes, expected "    \
                                     << std::string(bytes).size();                                 \
    } while (0)

// A file stream that lets the test drop an unfinished event's bytes, as the
// logger's copier and index do.
class Writer : public filestream {
public:
    int discard(unsigned int from) { return discardEvent(from, UINT_MAX); }
};

// Where the files of a test lie. On a roomy file system a put that stays in
// the buffer writes nothing (the buflush after it does); on a small one (a
// tmpfs of 1 MiB, below the stream's margin of room it trusts) every put asks
// the file system and takes the way that may write.
class Place {
public:
    explicit Place(bool small) {
        if (small)
            tmpfs_ = std::make_unique<Tmpfs>("1m");
        else
            scratch_ = std::make_unique<ScratchDir>();
    }
    bool ok() const { return scratch_ || tmpfs_->ok(); }
    std::string file(const std::string& name) const { return scratch_ ? scratch_->file(name) : tmpfs_->file(name); }

private:
    std::unique_ptr<ScratchDir> scratch_;
    std::unique_ptr<Tmpfs> tmpfs_;
};

class OnEachFileSystem : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (!place_.ok()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): skipped";
    }
    Place place_{GetParam()};
};

std::string fileSystemName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Small" : "Roomy"; }

// ---------------------------------------------------------------------------
// A refused write over bytes already in the file

// A writer moved back to a block's start over bytes in the file puts a block;
// the first write (the put's on a small file system, the buflush's after it on
// a roomy one) stops half way and the next one fails. The refused call leaves
// the file as it was.
class RefusedWriteOverTheFile : public OnEachFileSystem {};

TEST_P(RefusedWriteOverTheFile, LeavesTheBytesItWouldHaveWrittenOver) {
    for (int bufsize : {16, static_cast<int>(filestream::kDefaultBufferSize)}) {
        SCOPED_TRACE(bufsize);
        const std::string old(static_cast<std::size_t>(4 * bufsize), 'A');
        const std::string b(static_cast<std::size_t>(bufsize), 'B');
        const std::string path = place_.file("f");
        auto movedBack = [&](Writer& s) {
            ::unlink(path.c_str());
            ASSERT_EQ(openFile(s, path, WriteMode, bufsize), 0);
            ASSERT_EQ(s.put(old.data(), static_cast<int>(old.size())), static_cast<int>(old.size()));
            ASSERT_EQ(s.buflush(), 0);
            ASSERT_EQ(s.setpos(0), 0);
        };
        // put, and buflush once it is taken: the code of the one refused. A
        // put taken is not made again.
        auto putAndFlush = [&](Writer& s) {
            if (s.getpos() == 0) {
                const int rc = s.put(b.data(), bufsize);
                if (rc != bufsize) return rc;
            }
            return s.buflush();
        };
        // The first write, found in a run without faults.
        int firstWrite = 0;
        {
            Writer s;
            movedBack(s);
            FaultPlan count;
            ScopedFaults on(count);
            ASSERT_EQ(putAndFlush(s), 0);
            for (std::size_t k = 0; k < count.seen().size() && firstWrite == 0; ++k)
                if (count.seen()[k] == Call::Write) firstWrite = static_cast<int>(k) + 1;
        }
        ASSERT_GT(firstWrite, 0);
        for (int err : {ENOSPC, EIO}) {
            SCOPED_TRACE(err);
            Writer s;
            movedBack(s);
            auto plan = FaultPlan::shortThenFailing(firstWrite, static_cast<std::size_t>(bufsize / 2), err);
            int rc = 0;
            {
                ScopedFaults on(plan);
                rc = putAndFlush(s);
            }
            EXPECT_EQ(rc, err == ENOSPC ? KEP_DISK_OVERFLOW : KEP_FAILURE);
            EXPECT_EQ(plan.faults(), 2);
            EXPECT_FILE(path, old);
            // Tried again, it goes through.
            EXPECT_EQ(putAndFlush(s), 0);
            EXPECT_EQ(s.close(), 4 * bufsize);
            EXPECT_FILE(path, b + old.substr(b.size()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RefusedWriteOverTheFile, ::testing::Bool(), fileSystemName);

// ---------------------------------------------------------------------------
// Every put and buflush around the edges of a block (16 bytes) and of the
// writer's window (two blocks), each call failing in turn

constexpr int kBlock = 16;

struct FaultKind {
    const char* name;
    std::function<FaultPlan(int k)> plan;
};

const std::vector<FaultKind>& faultKinds() {
    static const std::vector<FaultKind> kinds = {
        {"EIO", [](int k) { return FaultPlan::failing(k, EIO); }},
        {"ENOSPC", [](int k) { return FaultPlan::failing(k, ENOSPC); }},
        {"short 8 then EIO", [](int k) { return FaultPlan::shortThenFailing(k, 8, EIO); }},
        {"short 1 then ENOSPC", [](int k) { return FaultPlan::shortThenFailing(k, 1, ENOSPC); }},
    };
    return kinds;
}

// Where the writer stands before the call under test.
enum class Before {
    Flushed,        // everything put is in the file
    Pending,        // bytes put just before the position are still in the buffer
    PendingApart,   // bytes put away from the position are still in the buffer
};

struct Scene {
    bool update;     // the file holds bytes past the position (the writer moved back)
    Before before;
    unsigned at;     // position of the put
    int n;           // bytes put
};

std::string describe(const Scene& c) {
    static const char* befores[] = {"flushed", "pending", "pending apart"};
    return std::string(c.update ? "update" : "write") + ", " + befores[static_cast<int>(c.before)] + ", put " +
           std::to_string(c.n) + " at " + std::to_string(c.at);
}

// Update mode starts from a file of this size, written and flushed.
constexpr unsigned kOldSize = 6 * kBlock + 5;

// Brings a writer to the scene's position; returns the file as the writer has
// been told it is (the model).
std::string prepare(Writer& s, const std::string& path, const Scene& c) {
    // A new file each time: the file system makes truncating one that holds
    // data and closing it again cost a flush to the disk.
    ::unlink(path.c_str());
    EXPECT_EQ(openFile(s, path, WriteMode, kBlock), 0);
    std::string model;
    auto put = [&](unsigned at, const std::string& bytes) {
        if (s.getpos() != at) {
            EXPECT_EQ(s.setpos(at), 0);
        }
        EXPECT_EQ(s.put(bytes.data(), static_cast<int>(bytes.size())), static_cast<int>(bytes.size()));
        model = placed(model, at, bytes);
    };
    if (!c.update) {
        // Put in pieces, so that the last ones may stay in the buffer.
        const std::string old = bytesOf('a', c.at);
        for (unsigned from = 0; from < c.at; from += 5) put(from, old.substr(from, 5));
        if (c.before == Before::PendingApart && c.at >= 3) put(0, "xyz");
        if (c.before == Before::Flushed) {
            EXPECT_EQ(s.buflush(), 0);
        }
        if (s.getpos() != c.at) {
        EXPECT_EQ(s.setpos(c.at), 0);
    }
        return model;
    }
    put(0, bytesOf('a', kOldSize));
    EXPECT_EQ(s.buflush(), 0);
    if (c.before == Before::Pending && c.at >= 2) put(c.at - 2, "xy");
    if (c.before == Before::PendingApart) put(c.at + static_cast<unsigned>(c.n) + 3 <= kOldSize ? c.at + c.n + 3 : 1, "xyz");
    if (s.getpos() != c.at) {
        EXPECT_EQ(s.setpos(c.at), 0);
    }
    if (c.at > model.size()) model.resize(c.at, '\0');
    return model;
}

std::vector<Scene> putScenes() {
    std::vector<Scene> scenes;
    const std::vector<int> sizes = {1, 15, 16, 17, 31, 32, 33, 48, 64, 80};
    for (Before b : {Before::Flushed, Before::Pending, Before::PendingApart}) {
        for (unsigned at : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 63u, 64u, 65u})
            for (int n : sizes) scenes.push_back({false, b, at, n});
        for (unsigned at : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 48u, 63u, 64u, 80u, 96u, 100u, kOldSize})
            for (int n : sizes) scenes.push_back({true, b, at, n});
    }
    return scenes;
}

class RefusedPut : public OnEachFileSystem {};

TEST_P(RefusedPut, AroundEveryEdgeChangesNothingInTheFile) {
    const std::string path = place_.file("f");
    int refusals = 0;
    for (const Scene& c : putScenes()) {
        SCOPED_TRACE(describe(c));
        const std::string bytes = bytesOf('N', static_cast<std::size_t>(c.n));
        FaultPlan count;
        count.watchReads();
        std::string model;
        {
            Writer s;
            model = prepare(s, path, c);
            ScopedFaults on(count);
            ASSERT_EQ(s.put(bytes.data(), c.n), c.n);
        }
        const std::string after = placed(model, c.at, bytes);
        for (const FaultKind& kind : faultKinds()) {
            for (int k = 1; k <= count.calls(); ++k) {
                SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(k) + " of " +
                             std::to_string(count.calls()));
                Writer s;
                prepare(s, path, c);
                const std::string before = read_file(path);
                FaultPlan plan = kind.plan(k);
                plan.watchReads();
                int rc;
                {
                    ScopedFaults on(plan);
                    rc = s.put(bytes.data(), c.n);
                }
                if (rc < 0) {
                    ++refusals;
                    EXPECT_TRUE(rc == KEP_FAILURE || rc == KEP_DISK_OVERFLOW) << rc;
                    EXPECT_TRUE(read_file(path) == before) << "the refused put changed the file";
                    EXPECT_EQ(s.getpos(), c.at);
                    EXPECT_EQ(s.put(bytes.data(), c.n), c.n);  // tried again
                } else {
                    EXPECT_EQ(rc, c.n);
                }
                EXPECT_EQ(s.close(), static_cast<int>(after.size()));
                EXPECT_TRUE(read_file(path) == after) << "the file differs from what was put";
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(refusals, 1000);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RefusedPut, ::testing::Bool(), fileSystemName);

class RefusedBuflush : public OnEachFileSystem {};

TEST_P(RefusedBuflush, AroundEveryEdgeChangesNothingInTheFile) {
    const std::string path = place_.file("f");
    int refusals = 0;
    for (const Scene& c : putScenes()) {
        if (c.n > 2 * kBlock) continue;  // larger puts leave nothing more to flush
        SCOPED_TRACE(describe(c));
        const std::string bytes = bytesOf('N', static_cast<std::size_t>(c.n));
        auto prepareAndPut = [&](Writer& s) {
            std::string model = prepare(s, path, c);
            EXPECT_EQ(s.put(bytes.data(), c.n), c.n);
            return placed(model, c.at, bytes);
        };
        FaultPlan count;
        count.watchReads();
        std::string after;
        {
            Writer s;
            after = prepareAndPut(s);
            ScopedFaults on(count);
            ASSERT_EQ(s.buflush(), 0);
        }
        for (const FaultKind& kind : faultKinds()) {
            for (int k = 1; k <= count.calls(); ++k) {
                SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(k) + " of " +
                             std::to_string(count.calls()));
                Writer s;
                prepareAndPut(s);
                const std::string before = read_file(path);
                const unsigned pos = s.getpos();
                FaultPlan plan = kind.plan(k);
                plan.watchReads();
                int rc;
                {
                    ScopedFaults on(plan);
                    rc = s.buflush();
                }
                if (rc < 0) {
                    ++refusals;
                    EXPECT_TRUE(rc == KEP_FAILURE || rc == KEP_DISK_OVERFLOW) << rc;
                    EXPECT_TRUE(read_file(path) == before) << "the refused buflush changed the file";
                    EXPECT_EQ(s.getpos(), pos);
                    EXPECT_EQ(s.buflush(), 0);  // tried again
                } else {
                    EXPECT_EQ(rc, 0);
                }
                EXPECT_EQ(s.close(), static_cast<int>(after.size()));
                EXPECT_TRUE(read_file(path) == after) << "the file differs from what was put";
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(refusals, 300);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, RefusedBuflush, ::testing::Bool(), fileSystemName);

// ---------------------------------------------------------------------------
// seteof in write mode: the file as it is on disk

// The writer has written 100 bytes and flushed them; another descriptor then
// appends 50 and the writer moves to the end with seteof. A put there keeps
// the 50 bytes, and a put refused there leaves the file with them.
TEST(SeteofForAWriter, TakesTheFileAsItIsOnDisk) {
    struct Case {
        const char* name;
        bool refused;  // every write fails for lack of room
    };
    const std::string first = bytesOf('a', 100), appended = bytesOf('p', 50), put = bytesOf('N', 10);
    for (int bufsize : {16, static_cast<int>(filestream::kDefaultBufferSize)}) {
        for (const Case c : {Case{"put and close", false}, Case{"put refused", true}}) {
            SCOPED_TRACE(std::string(c.name) + ", buffer " + std::to_string(bufsize));
            TempDir dir;
            const std::string path = dir.file("f");
            Writer s;
            ASSERT_EQ(openFile(s, path, WriteMode, bufsize), 0);
            ASSERT_EQ(s.put(first.data(), 100), 100);
            ASSERT_EQ(s.buflush(), 0);
            {
                const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(::write(fd, appended.data(), appended.size()), 50);
                ASSERT_EQ(::close(fd), 0);
            }
            ASSERT_EQ(s.seteof(), 150);
            EXPECT_EQ(s.getpos(), 150u);
            if (!c.refused) {
                ASSERT_EQ(s.put(put.data(), 10), 10);
                EXPECT_EQ(s.close(), 160);
                EXPECT_FILE(path, first + appended + put);
                continue;
            }
            auto plan = FaultPlan().failKind(Call::Write, ENOSPC, FaultPlan::kForever);
            bool taken = false;  // the put stayed in the buffer: the buflush after it is refused
            {
                ScopedFaults on(plan);
                int rc = s.put(put.data(), 10);
                taken = rc == 10;
                if (taken) rc = s.buflush();
                EXPECT_EQ(rc, KEP_DISK_OVERFLOW);
            }
            EXPECT_GT(plan.faults(), 0);
            EXPECT_FILE(path, first + appended);
            // The disk has room again: the bytes taken reach the file.
            EXPECT_EQ(s.close(), taken ? 160 : 150);
            EXPECT_FILE(path, first + appended + (taken ? put : std::string()));
        }
    }
}

// ---------------------------------------------------------------------------
// A refused put whose cut fails too: the cut is owed, and made by every later
// call before anything else

// A writer that has logged a 10-byte event, then meets a 90,000-byte event
// whose write stops after 4096 bytes, the next write failing, and whose cut
// back fails (every time the refused put tries it): the file holds those 4096
// bytes of the refused event for now. The cut fails `later` more times after
// that. With EINTR, the cut is interrupted twice.
struct FailedCut {
    ScratchDir dir;
    std::string path = dir.file("mini");
    Writer s;
    const std::string first = bytesOf('a', 10);
    const std::string refused = bytesOf('R', 90000);
    FaultPlan plan;  // stays in place for the test's calls
    std::unique_ptr<ScopedFaults> on;

    void start(Writer& w) {
        EXPECT_EQ(openFile(w, path, WriteMode), 0);
        EXPECT_EQ(w.put(first.data(), 10), 10);
        EXPECT_EQ(w.buflush(), 0);
    }

    explicit FailedCut(int later = 0, int cutErr = EIO) {
        int firstWrite = 0;
        {
            Writer w;
            start(w);
            FaultPlan count;
            ScopedFaults on(count);
            EXPECT_EQ(w.put(refused.data(), static_cast<int>(refused.size())), static_cast<int>(refused.size()));
            for (std::size_t k = 0; k < count.seen().size() && firstWrite == 0; ++k)
                if (count.seen()[k] == Call::Write) firstWrite = static_cast<int>(k) + 1;
        }
        ::unlink(path.c_str());
        start(s);
        plan = FaultPlan::shortThenFailing(firstWrite, 4096, ENOSPC)
                   .failKind(Call::Truncate, cutErr, cutErr == EINTR ? 2 : FaultPlan::kForever);
        on = std::make_unique<ScopedFaults>(plan);
        EXPECT_EQ(s.put(refused.data(), static_cast<int>(refused.size())), KEP_DISK_OVERFLOW);
        EXPECT_EQ(s.getpos(), 10u);
        // What the refusal left: the refused event's first write (an
        // interrupted cut is made again at once).
        EXPECT_EQ(read_file(path).size(), cutErr == EINTR ? 10u : 10u + 4096u);
        faults = plan.faults();
        on.reset();
        plan = FaultPlan().failKind(Call::Truncate, cutErr, later);
        on = std::make_unique<ScopedFaults>(plan);
    }
    int faults = 0;  // of the refused put
};

TEST(FailedCut, TheNextEventFollowsTheLastOneReportedWritten) {
    FailedCut f;
    const std::string next = bytesOf('c', 10);
    ASSERT_EQ(f.s.put(next.data(), 10), 10);
    ASSERT_EQ(f.s.buflush(), 0);
    EXPECT_FILE(f.path, f.first + next);
    EXPECT_EQ(f.s.close(), 20);
}

TEST(FailedCut, IsMadeByABuflushWithNothingToWrite) {
    FailedCut f;
    EXPECT_EQ(f.s.buflush(), 0);
    EXPECT_FILE(f.path, f.first);
}

TEST(FailedCut, IsMadeByClose) {
    FailedCut f;
    EXPECT_EQ(f.s.close(), 10);
    EXPECT_FILE(f.path, f.first);
}

TEST(FailedCut, SeteofDoesNotTakeTheRefusedBytesForData) {
    FailedCut f;
    EXPECT_EQ(f.s.seteof(), 10);
    EXPECT_EQ(f.s.getpos(), 10u);
    EXPECT_FILE(f.path, f.first);
}

TEST(FailedCut, APositionPastTheEndShowsZerosInTheGap) {
    FailedCut f;
    ASSERT_EQ(f.s.setpos(40), 0);
    ASSERT_EQ(f.s.put("x", 1), 1);
    ASSERT_EQ(f.s.setpos(10), 0);
    std::string gap(30, '\x7f');
    ASSERT_EQ(f.s.get(gap.data(), 30), 30);
    EXPECT_EQ(gap, std::string(30, '\0'));
    ASSERT_EQ(f.s.buflush(), 0);
    EXPECT_FILE(f.path, f.first + std::string(30, '\0') + "x");
    EXPECT_EQ(f.s.close(), 41);
}

TEST(FailedCut, ACallThatCannotMakeItFailsAndChangesNothing) {
    FailedCut f(1);  // the cut fails once more, at the next call
    const std::string stale = read_file(f.path);
    const std::string next = bytesOf('c', 10);
    EXPECT_EQ(f.s.put(next.data(), 10), KEP_FAILURE);
    EXPECT_STREQ(f.s.getErrorMsg(), "put: ftruncate failed. errno=5 : Input/output error");
    EXPECT_EQ(f.s.getpos(), 10u);
    EXPECT_TRUE(read_file(f.path) == stale);
    ASSERT_EQ(f.s.put(next.data(), 10), 10);
    ASSERT_EQ(f.s.buflush(), 0);
    EXPECT_FILE(f.path, f.first + next);
    EXPECT_EQ(f.s.close(), 20);
}

// A writer moved back over 64 bytes in the file (blocks of 16) puts two
// blocks at 0; its write stops after 8 bytes, the next write fails for lack of room,
// and so does the write back of the 8 bytes it wrote over, then `later` more
// times: the file holds those 8 bytes of the refused put for now.
struct FailedWriteBack {
    ScratchDir dir;
    std::string path = dir.file("f");
    Writer s;
    const std::string first = bytesOf('a', 64);
    FaultPlan plan;
    std::unique_ptr<ScopedFaults> on;

    void start(Writer& w) {
        EXPECT_EQ(openFile(w, path, WriteMode, 16), 0);
        EXPECT_EQ(w.put(first.data(), 64), 64);
        EXPECT_EQ(w.buflush(), 0);
        EXPECT_EQ(w.setpos(0), 0);
    }

    explicit FailedWriteBack(int later = 0) {
        const std::string refused = bytesOf('R', 32);  // fills the window: written at once
        int firstWrite = 0;
        {
            Writer w;
            start(w);
            FaultPlan count;
            ScopedFaults on(count);
            EXPECT_EQ(w.put(refused.data(), 32), 32);
            for (std::size_t k = 0; k < count.seen().size() && firstWrite == 0; ++k)
                if (count.seen()[k] == Call::Write) firstWrite = static_cast<int>(k) + 1;
        }
        ::unlink(path.c_str());
        start(s);
        // The put's own two writes are let through the kind's count.
        plan = FaultPlan::shortThenFailing(firstWrite, 8, ENOSPC).failKind(Call::Write, ENOSPC, 1 + later, 2);
        on = std::make_unique<ScopedFaults>(plan);
        EXPECT_EQ(s.put(refused.data(), 32), KEP_DISK_OVERFLOW);
        EXPECT_EQ(plan.faults(), 3);
        EXPECT_EQ(read_file(path), refused.substr(0, 8) + first.substr(8));
        EXPECT_EQ(s.getpos(), 0u);
    }
};

// Every call of the writer makes the owed work (a cut, or bytes to write
// back) before anything else; while it cannot, the call fails with -1, the
// same code whatever the call and whatever the work, and changes nothing.
// Once it can, the call goes on and the file is what the writer was told.
TEST(OwedWork, EveryKindOfCallMakesItFirstOrFailsWithOneCode) {
    struct CallCase {
        const char* name;
        std::function<int(Writer&, unsigned size)> call;  // 0 when it succeeded as it should
        // A discard drops the tail whatever else fails: the file may lose it
        // at once, the owed work coming after.
        bool dropsAnyway = false;
    };
    const CallCase calls[] = {
        {"put", [](Writer& s, unsigned) {
             const int rc = s.put("c", 1);
             return rc == 1 ? 0 : rc;
         }},
        {"buflush", [](Writer& s, unsigned) { return s.buflush(); }},
        {"seteof", [](Writer& s, unsigned size) {
             const int rc = s.seteof();
             return rc < 0 ? rc : rc == static_cast<int>(size) ? 0 : 1;
         }},
        {"setpos back", [](Writer& s, unsigned) { return s.setpos(5); }},
        {"setpos on", [](Writer& s, unsigned) { return s.setpos(20); }},
        {"close", [](Writer& s, unsigned size) {
             const int rc = s.close();
             return rc < 0 ? rc : rc == static_cast<int>(size) ? 0 : 1;
         }},
        {"discard", [](Writer& s, unsigned) { return s.discard(4); }, true},
        {"get", [](Writer& s, unsigned) {
             char c = 0;
             return s.get(&c, 0);
         }},
    };
    struct OwedCase {
        const char* name;
        std::function<int(const CallCase&)> run;  // checks one call, once failing and once not
    };
    // With the work still failing once more, the call fails; without, it goes
    // on. (One fixture at a time: each holds its faults in place.)
    auto check = [](const CallCase& c, auto* kind) {
        using Fixture = std::remove_pointer_t<decltype(kind)>;
        {
            Fixture failing(1);
            const std::string stale = read_file(failing.path);
            const auto size = static_cast<unsigned>(failing.first.size());
            EXPECT_EQ(c.call(failing.s, size), KEP_FAILURE) << failing.s.getErrorMsg();
            const std::string after = read_file(failing.path);
            if (c.dropsAnyway)
                EXPECT_TRUE(after == stale.substr(0, after.size())) << "the failed discard wrote to the file";
            else
                EXPECT_TRUE(after == stale) << "the failed call changed the file";
        }
        Fixture working;
        EXPECT_EQ(c.call(working.s, static_cast<unsigned>(working.first.size())), 0) << working.s.getErrorMsg();
        const std::string file = read_file(working.path);
        EXPECT_LE(file.size(), working.first.size());
        EXPECT_TRUE(file == working.first.substr(0, file.size())) << "bytes of the refused put are left";
        return 0;
    };
    const OwedCase owed[] = {
        {"a cut", [&](const CallCase& c) { return check(c, static_cast<FailedCut*>(nullptr)); }},
        {"a write back", [&](const CallCase& c) { return check(c, static_cast<FailedWriteBack*>(nullptr)); }},
    };
    for (const OwedCase& o : owed) {
        for (const CallCase& c : calls) {
            SCOPED_TRACE(std::string(o.name) + " owed, then " + c.name);
            o.run(c);
        }
    }
}

TEST(FailedCut, OfADiscardedEventIsMadeByTheNextCall) {
    TempDir dir;
    const std::string path = dir.file("f");
    Writer s;
    ASSERT_EQ(openFile(s, path, WriteMode, 64), 0);
    const std::string first = bytesOf('a', 10), dropped = bytesOf('d', 200), next = bytesOf('c', 10);
    ASSERT_EQ(s.put(first.data(), 10), 10);
    ASSERT_EQ(s.buflush(), 0);
    ASSERT_EQ(s.put(dropped.data(), 200), 200);  // in the file already: it crossed the window's end
    ASSERT_GT(read_file(path).size(), 10u);
    {
        auto plan = FaultPlan().failKind(Call::Truncate, EIO);
        ScopedFaults on(plan);
        EXPECT_EQ(s.discard(10), KEP_FAILURE);  // dropped, but still in the file for now
        EXPECT_STREQ(s.getErrorMsg(), "discard: ftruncate failed. errno=5 : Input/output error");
    }
    EXPECT_EQ(s.getpos(), 10u);
    ASSERT_EQ(s.put(next.data(), 10), 10);
    ASSERT_EQ(s.buflush(), 0);
    EXPECT_FILE(path, first + next);
    EXPECT_EQ(s.close(), 20);
}

// ---------------------------------------------------------------------------
// ftruncate interrupted by a signal is made again

TEST(InterruptedCut, ARefusedPutIsCutBackAtOnce) {
    FailedCut f(0, EINTR);
    EXPECT_EQ(f.faults, 4);  // the short write, the failed one, two interrupted cuts
    EXPECT_FILE(f.path, f.first);
    EXPECT_EQ(f.s.close(), 10);
}

TEST(InterruptedCut, OpeningForWritingStillEmptiesTheFile) {
    TempDir dir;
    const std::string path = dir.file("f");
    write_file(path, "old bytes");
    Writer s;
    auto plan = FaultPlan().failKind(Call::Truncate, EINTR, 3);
    {
        ScopedFaults on(plan);
        ASSERT_EQ(openFile(s, path, WriteMode), 0);
    }
    EXPECT_EQ(plan.faults(), 3);
    EXPECT_EQ(read_file(path), "");
    EXPECT_EQ(s.close(), 0);
}

TEST(InterruptedCut, ADiscardedTailIsCutAtOnce) {
    TempDir dir;
    const std::string path = dir.file("f");
    Writer s;
    ASSERT_EQ(openFile(s, path, WriteMode, 16), 0);
    ASSERT_EQ(s.put("0123456789abcdefghijklmnopqrstuvwxyz", 36), 36);
    ASSERT_EQ(s.buflush(), 0);
    auto plan = FaultPlan().failKind(Call::Truncate, EINTR);
    {
        ScopedFaults on(plan);
        EXPECT_EQ(s.discard(10), 0);
    }
    EXPECT_EQ(plan.faults(), 1);
    EXPECT_EQ(read_file(path), "0123456789");
    EXPECT_EQ(s.close(), 10);
}

}  // namespace
