// A run's index opened again for writing (a restarted logger, or CloseKepir
// and more events in the same run) is continued where it ends: at no moment of
// the re-open, and of the tags written after it, does the file hold fewer
// whole tags than before, whichever system call a crash stops it at or fails.
// A reader then finds the old tags and after them the new ones.
#include "PublicED.h"

#include "../streamlib/scratch_dir.h"
#include "child_process.h"
#include "data_tree_test.h"
#include "eventdir_fixtures.h"
#include "filecall_faults.h"
#include "kepstream.h"
#include "lock_requests.h"
#include "temp_dir.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using eventdir_fixture::Index;
using eventdir_fixture::Tree;
using kep::filecalls::Call;
using kep::filecalls::FaultPlan;
using kep::filecalls::ScopedFaults;
using kep::test::Child;
using kep::test::read_file;
using kep::test::write_file;

constexpr int kYear = 1999, kExp = 5, kRun = 1234;

// Whole tags at the start of an index image, counted from the layout alone:
// an optional header block (a 0 word, then item words with bit 31 set, a name
// item followed by its bytes), then a record of five words. Counting stops at
// the first tag cut short.
int wholeTags(const std::string& bytes) {
    auto word = [&](std::size_t at) {
        std::uint32_t w = 0;
        for (int i = 0; i < 4; ++i) w = w << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return w;
    };
    int tags = 0;
    std::size_t at = 0;
    for (;;) {
        std::size_t p = at;
        if (p + 4 > bytes.size()) return tags;
        if (word(p) == 0) {
            p += 4;
            for (;;) {
                if (p + 4 > bytes.size()) return tags;
                const std::uint32_t w = word(p);
                if (w == 0) {
                    p += 4;
                    continue;
                }
                if (!(w & 0x80000000u)) break;
                p += 4 + ((w & 0x40000000u) ? (w & 0x03FFFFFFu) : 0);
            }
        }
        if (p + 20 > bytes.size()) return tags;
        ++tags;
        at = p + 20;
    }
}

// The logger's index: a tag that cannot be flushed is taken out again.
class LoggedIndex : public PublicED {
public:
    int withdraw(unsigned int from) {
        const int rc = discardEvent(from, UINT_MAX);
        restateHeader();
        return rc;
    }
};

// The event numbers a reader finds in an index, and how its walk ended.
struct Walk {
    std::vector<int> events;
    int end = 0;
};

Walk readIndex(const std::string& path) {
    Walk w;
    kepstream ks;
    EXPECT_EQ(ks.setname(path.c_str(), ReadMode), 0);
    if (ks.open() != 0) return w;
    int event, time, evclass, dst, mini;
    while ((w.end = ks.getTag(event, time, evclass, dst, mini)) == 0) w.events.push_back(event);
    return w;
}

class IndexReopen : public eventdir_fixture::DataTreeTest {
protected:
    // The data tree on a memory file system where there is one: the tests
    // write an index afresh hundreds of times.
    void SetUp() override {
        DataTreeTest::SetUp();
        tree_.root = scratch_.file("root");
        std::filesystem::create_directories(tree_.root);
        ::setenv("QV_ROOT_PATH", tree_.root.c_str(), 1);
    }
    streamtest::ScratchDir scratch_;

    std::string index() const { return tree_.index(99, kExp, kRun, "dst"); }

    // An index of `tags` tags of file numbers 1 to 3, events 1 to `tags`.
    std::string oldIndex(int tags) {
        Index idx;
        for (int i = 1; i <= tags; ++i) {
            if ((i - 1) % (tags / 3 + 1) == 0) idx.block(kYear, kExp, kRun, (i - 1) / (tags / 3 + 1) + 1);
            idx.record(i, 1000 + i, i % 7, 100 * i, i % 2 ? -1 : 50 * i);
        }
        return idx.str();
    }

    void putFixture(const std::string& bytes) {
        ::unlink(index().c_str());  // a new file: emptying one that holds data costs the disk a flush
        Tree::put(index(), bytes);
    }

    // Opens the run's index for writing as the logger does.
    static int openRun(PublicED& ped) {
        ped.setMode(WriteMode);
        ped.lock(WaitForLock);
        ped.setYER(kYear, kExp, kRun);
        return ped.open();
    }

    // Tags `first`.. of file number 4, each flushed as the logger flushes it
    // and taken out again when that fails; the events of those that are in.
    static std::vector<int> addTags(LoggedIndex& ped, int first, int count) {
        std::vector<int> in;
        if (ped.setFileNo(4) < 0) return in;
        for (int e = first; e < first + count; ++e) {
            const unsigned int at = ped.getpos();
            if (ped.putTag(e, 2000 + e, 1, 10 * e, -1) == 20 && ped.buflush() == 0) {
                in.push_back(e);
            } else {
                ped.withdraw(at);
            }
        }
        return in;
    }

    // Runs `session` under `plan`, looking at the index before every system
    // call the file streams make (what a crash there would leave, what a
    // reader following the file sees): it never holds fewer whole tags than
    // `floor`.
    void watch(FaultPlan& plan, int floor, const std::function<void()>& session) {
        plan.watchReads().observe([&](Call, int k) {
            const int tags = wholeTags(read_file(index()));
            EXPECT_GE(tags, floor) << "at call " << k;
        });
        {
            ScopedFaults on(plan);
            session();
        }
        EXPECT_GE(wholeTags(read_file(index())), floor) << "at the end";
    }

    static std::vector<int> upTo(int n) {
        std::vector<int> v;
        for (int i = 1; i <= n; ++i) v.push_back(i);
        return v;
    }
};

struct FaultKind {
    const char* name;
    std::function<FaultPlan(int)> plan;
};

const std::vector<FaultKind>& faultKinds() {
    static const std::vector<FaultKind> kinds = {
        {"EIO", [](int k) { return FaultPlan::failing(k, EIO); }},
        {"ENOSPC", [](int k) { return FaultPlan::failing(k, ENOSPC); }},
        {"short 6 then EIO", [](int k) { return FaultPlan::shortThenFailing(k, 6, EIO); }},
        {"EIO from there on", [](int k) { return FaultPlan::failing(k, EIO, FaultPlan::kForever); }},
    };
    return kinds;
}

constexpr int kOldTags = 1000, kNewTags = 4;

// A restarted logger: a new directory object opens the run's index again.
TEST_F(IndexReopen, ARestartedLoggerKeepsEveryTagAtEveryCall) {
    const std::string old = oldIndex(kOldTags);
    ASSERT_EQ(wholeTags(old), kOldTags);
    auto session = [&](std::vector<int>& added) {
        LoggedIndex ped;
        if (openRun(ped) != 0) return;
        added = addTags(ped, kOldTags + 1, kNewTags);
        if (ped.close() < 0) ped.close();
    };
    putFixture(old);
    FaultPlan count;
    std::vector<int> added;
    watch(count, kOldTags, [&] { session(added); });
    ASSERT_EQ(added.size(), static_cast<std::size_t>(kNewTags));
    std::vector<int> all = upTo(kOldTags + kNewTags);
    Walk w = readIndex(index());
    EXPECT_EQ(w.events, all);
    EXPECT_EQ(w.end, KEP_END_OF_DATA);
    // Nothing of the old index was written again: it is there as it was.
    EXPECT_EQ(read_file(index()).substr(0, old.size()), old);
    EXPECT_LT(count.calls(), 3 * kNewTags + 4);

    for (const FaultKind& kind : faultKinds()) {
        for (int k = 1; k <= count.calls(); ++k) {
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(k));
            putFixture(old);
            FaultPlan plan = kind.plan(k);
            added.clear();
            watch(plan, kOldTags, [&] { session(added); });
            std::vector<int> expected = upTo(kOldTags);
            expected.insert(expected.end(), added.begin(), added.end());
            w = readIndex(index());
            EXPECT_EQ(w.events, expected);
            EXPECT_EQ(w.end, KEP_END_OF_DATA);
            if (HasFailure()) return;
        }
    }
}

// CloseKepir, then more events of the same run: the same object opens the
// index again.
TEST_F(IndexReopen, TheSameObjectOpenedAgainKeepsEveryTagAtEveryCall) {
    const std::string old = oldIndex(kOldTags);
    for (const FaultKind& kind : faultKinds()) {
        int calls = 1;
        for (int k = 0; k <= calls; ++k) {  // k = 0: no fault, to count the calls
            SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(k));
            putFixture(old);
            LoggedIndex ped;
            ASSERT_EQ(openRun(ped), 0);
            const std::vector<int> first = addTags(ped, kOldTags + 1, 2);
            ASSERT_EQ(first.size(), 2u);
            ASSERT_GE(ped.close(), 0);
            const int floor = wholeTags(read_file(index()));
            ASSERT_EQ(floor, kOldTags + 2);
            FaultPlan plan = k == 0 ? FaultPlan() : kind.plan(k);
            std::vector<int> added;
            watch(plan, floor, [&] {
                if (openRun(ped) != 0) return;
                added = addTags(ped, kOldTags + 3, kNewTags);
                if (ped.close() < 0) ped.close();
            });
            if (k == 0) {
                calls = plan.calls();
                EXPECT_EQ(added.size(), static_cast<std::size_t>(kNewTags));
            }
            std::vector<int> expected = upTo(kOldTags + 2);
            expected.insert(expected.end(), added.begin(), added.end());
            const Walk w = readIndex(index());
            EXPECT_EQ(w.events, expected);
            EXPECT_EQ(w.end, KEP_END_OF_DATA);
            if (HasFailure()) return;
        }
    }
}

// A crash cut the index's last tag: the re-open takes off what is left of it
// (and of a header block that no record follows), never a whole tag.
TEST_F(IndexReopen, ATornLastTagIsCutOffAndNothingElse) {
    const std::string whole = oldIndex(kOldTags);
    for (const std::string& tail : {Index().record(9999, 1, 1, 0, 0).str().substr(0, 13),
                                    Index().start().year(kYear).exp(kExp).str(),
                                    Index().start().name("run01234_file009.dst").str().substr(0, 11)}) {
        SCOPED_TRACE(tail.size());
        const std::string torn = whole + tail;
        ASSERT_EQ(wholeTags(torn), kOldTags);
        int calls = 1;
        for (const FaultKind& kind : faultKinds()) {
            for (int k = 0; k <= calls; ++k) {
                SCOPED_TRACE(std::string(kind.name) + " at call " + std::to_string(k));
                putFixture(torn);
                FaultPlan plan = k == 0 ? FaultPlan() : kind.plan(k);
                std::vector<int> added;
                bool opened = false;
                watch(plan, kOldTags, [&] {
                    LoggedIndex ped;
                    if (openRun(ped) != 0) return;
                    opened = true;
                    added = addTags(ped, kOldTags + 1, kNewTags);
                    if (ped.close() < 0) ped.close();
                });
                if (k == 0) {
                    calls = plan.calls();
                    EXPECT_EQ(added.size(), static_cast<std::size_t>(kNewTags));
                }
                const std::string file = read_file(index());
                if (!opened) {
                    // A refused open leaves the index as it was, or without its torn tail.
                    EXPECT_TRUE(file == torn || file == whole) << file.size() << " bytes";
                    continue;
                }
                EXPECT_EQ(file.substr(0, whole.size()), whole);
                std::vector<int> expected = upTo(kOldTags);
                expected.insert(expected.end(), added.begin(), added.end());
                const Walk w = readIndex(index());
                EXPECT_EQ(w.events, expected);
                EXPECT_EQ(w.end, KEP_END_OF_DATA);
                if (HasFailure()) return;
            }
        }
    }
}

// The lock is taken before anything is read or cut: a logger refused by
// another process's lock leaves the index, torn tail and all, as it was, and
// makes no call on it; one that waits gets it once the holder lets go and
// only then cuts the torn tail. The holder lets go only once the kernel shows
// the waiting logger's request blocked behind its lock.
TEST_F(IndexReopen, NothingIsReadOrCutBeforeTheLockIsHeld) {
    const std::string whole = oldIndex(10);
    const std::string torn = whole + Index().record(99, 1, 1, 0, 0).str().substr(0, 7);
    putFixture(torn);
    const std::string path = index();
    Child holder([&] {
        const int fd = ::open(path.c_str(), O_RDWR);
        CHILD_EXPECT(fd >= 0);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        CHILD_EXPECT(::fcntl(fd, F_SETLK, &fl) == 0);
        const bool waited = eventdir_fixture::awaitLockShown(::getppid(), path, true);
        ::close(fd);
        CHILD_EXPECT(waited);
        return 0;
    });
    ASSERT_TRUE(eventdir_fixture::awaitLockShown(holder.pid(), path, false));

    FaultPlan plan;
    plan.watchReads();
    {
        ScopedFaults on(plan);
        PublicED busy;
        busy.setMode(WriteMode);
        busy.lock(FailIfLocked);
        busy.setYER(kYear, kExp, kRun);
        EXPECT_EQ(busy.open(), KEP_RESOURCE_BUSY);
    }
    EXPECT_EQ(plan.calls(), 0);
    EXPECT_EQ(read_file(path), torn);

    LoggedIndex waiting;
    ASSERT_EQ(openRun(waiting), 0);  // returns once the holder has let go
    EXPECT_EQ(holder.wait(10).exit_code, 0);  // it saw the request wait
    EXPECT_EQ(read_file(path), whole);
    EXPECT_EQ(addTags(waiting, 11, 1), std::vector<int>{11});
    EXPECT_GE(waiting.close(), 0);
    std::vector<int> expected = upTo(11);
    EXPECT_EQ(readIndex(path).events, expected);
}

}  // namespace
