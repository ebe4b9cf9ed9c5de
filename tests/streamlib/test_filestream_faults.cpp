// The file stream under failing system calls: the seam that makes them fail,
// then every call of short sessions failed in turn.
#include "filecall_faults.h"
#include "test_datastream_util.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>

using kep::filecalls::Call;
using kep::filecalls::FaultPlan;
using kep::filecalls::ScopedFaults;
using kep::test::read_file;
using kep::test::TempDir;

namespace {

int openForWriting(filestream& s, const std::string& path, int bufsize = filestream::kDefaultBufferSize) {
    if (int rc = s.setname(path.c_str(), WriteMode); rc < 0) return rc;
    if (int rc = s.setbuf(bufsize); rc < 0) return rc;
    return s.open();
}

// ---------------------------------------------------------------------------
// The seam

TEST(FileCallSeam, CountsTheCallsOfEachKind) {
    TempDir dir;
    FaultPlan count;
    ScopedFaults on(count);
    filestream s;
    ASSERT_EQ(openForWriting(s, dir.file("f"), 16), 0);  // truncates
    ASSERT_EQ(s.put("0123456789", 10), 10);               // room query, held
    ASSERT_EQ(s.buflush(), 0);                            // write
    EXPECT_EQ(s.close(), 10);
    EXPECT_EQ(count.seen(), (std::vector<Call>{Call::Truncate, Call::RoomQuery, Call::Write}));
    EXPECT_EQ(count.faults(), 0);
}

TEST(FileCallSeam, FailsTheChosenCallWithItsErrno) {
    for (int err : {EIO, ENOSPC, EDQUOT}) {
        SCOPED_TRACE(err);
        TempDir dir;
        filestream s;
        ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
        ASSERT_EQ(s.put("abcd", 4), 4);
        auto plan = FaultPlan::failing(1, err);
        {
            ScopedFaults on(plan);
            const int rc = s.buflush();
            EXPECT_EQ(rc, err == EIO ? KEP_FAILURE : KEP_DISK_OVERFLOW);
            EXPECT_EQ(plan.faults(), 1);
            EXPECT_EQ(s.buflush(), 0);  // only the first call failed
        }
        EXPECT_EQ(s.close(), 4);
        EXPECT_EQ(read_file(dir.file("f")), "abcd");
    }
}

TEST(FileCallSeam, ShortCountMovesOnlyThatManyBytes) {
    TempDir dir;
    filestream s;
    ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
    ASSERT_EQ(s.put("abcdefgh", 8), 8);
    auto plan = FaultPlan::shortCount(1, 3);
    {
        ScopedFaults on(plan);
        EXPECT_EQ(s.buflush(), 0);  // the stream writes the rest itself
        EXPECT_EQ(plan.faults(), 1);
        EXPECT_EQ(plan.calls(), 2);
    }
    EXPECT_EQ(s.close(), 8);
    EXPECT_EQ(read_file(dir.file("f")), "abcdefgh");
}

TEST(FileCallSeam, AFailureThatLastsAndStops) {
    TempDir dir;
    filestream s;
    ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
    ASSERT_EQ(s.put("abcd", 4), 4);
    auto plan = FaultPlan::failing(1, EIO, FaultPlan::kForever);
    ScopedFaults on(plan);
    EXPECT_EQ(s.buflush(), KEP_FAILURE);
    EXPECT_EQ(s.buflush(), KEP_FAILURE);
    plan.stop();
    EXPECT_EQ(s.buflush(), 0);
    EXPECT_EQ(plan.faults(), 2);
    EXPECT_EQ(s.close(), 4);
}

}  // namespace
