// Opening, closing and the second handle of the reader.
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>

#include "child_process.h"
#include "reader_fixture.h"

namespace kep::test {
namespace {

std::vector<raw::Event> numbered_events(std::uint32_t count, std::uint32_t first = 1) {
    std::vector<raw::Event> events;
    for (std::uint32_t n = first; n < first + count; ++n)
        events.push_back(raw::simple_event(n, raw::kOtr, {raw::fed(static_cast<std::uint16_t>(n), 0x1002, counting_bytes(8))}));
    return events;
}

TEST_F(ReaderTest, NameDecidesLogHeadersAndDstAccess) {
    std::string plain = write("run1.raw", numbered_events(1), false);
    std::string daq = write("run1.daq.gz-not", numbered_events(1), true);  // ".daq" anywhere in the name
    ASSERT_EQ(open_data_file(daq.c_str()), 0);
    EXPECT_EQ(isLOG, 1);
    EXPECT_EQ(isDST, 0);
    EXPECT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(open_data_file(plain.c_str()), 0);
    EXPECT_EQ(isLOG, 0);
    EXPECT_EQ(next(raw::kOtr), 1);
}

TEST_F(ReaderTest, FailedOpenLeavesThePreviousFileReadable) {
    std::string a = write("a.raw", numbered_events(3), false);
    ASSERT_EQ(open_data_file(a.c_str()), 0);
    ASSERT_EQ(next(raw::kOtr), 1);

    EXPECT_EQ(open_data_file(dir.file("missing.daq").c_str()), 1);
    EXPECT_EQ(isLOG, 0);  // the kind of the open file stays
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 2u);  // and so does its position
}

TEST_F(ReaderTest, OpenWithoutNameOpensTheLastFileAgain) {
    std::string daq = write("again.daq", numbered_events(2), true);
    ASSERT_EQ(open_data_file(daq.c_str()), 0);
    ASSERT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(close_data_file(), 0);

    ASSERT_EQ(open_data_file(nullptr), 0);
    EXPECT_EQ(isLOG, 1);
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 1u);  // from the start again
}

TEST_F(ReaderTest, AfterCloseEveryReadingFunctionRefuses) {
    std::string a = write("closed.raw", numbered_events(2), false);
    ASSERT_EQ(open_data_file(a.c_str()), 0);
    ASSERT_EQ(is_data_file_open(), 1);
    ASSERT_EQ(close_data_file(), 0);

    EXPECT_EQ(is_data_file_open(), 0);
    EXPECT_EQ(close_data_file(), 1);
    EXPECT_EQ(next(raw::kOtr), 0);
    char buf[4];
    EXPECT_EQ(next_buf(4, buf), -1);
    EXPECT_EQ(skip_buf(4), -1);
    EXPECT_EQ(goto_event(2), 0);
    EXPECT_EQ(reopen_data_file(), 1);
    EXPECT_EQ(reclose_data_file(), 1);
    FILE* out = tmpfile();
    EXPECT_EQ(dump_cmp(out, raw::kOtr), 0);
    fclose(out);
}

TEST_F(ReaderTest, SecondHandleLeavesThePrimaryPositionAlone) {
    std::string a = write("pass.raw", numbered_events(5), false);
    ASSERT_EQ(open_data_file(a.c_str()), 0);
    ASSERT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(next(raw::kOtr), 1);

    ASSERT_EQ(reopen_data_file(), 0);
    int events = 0;
    while (next(raw::kOtr) > 0) ++events;
    EXPECT_EQ(events, 5);  // the pass reads the whole file from its start
    ASSERT_EQ(reclose_data_file(), 0);

    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 3u);
}

TEST_F(ReaderTest, OnlyOnePassAtATime) {
    std::string a = write("one-pass.raw", numbered_events(3), false);
    ASSERT_EQ(open_data_file(a.c_str()), 0);
    ASSERT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(reopen_data_file(), 0);
    EXPECT_EQ(reopen_data_file(), 1);  // the save slot holds the primary handle
    ASSERT_EQ(reclose_data_file(), 0);
    EXPECT_EQ(reclose_data_file(), 1);  // no pass open: nothing changes
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 2u);
}

TEST_F(ReaderTest, FailedReopenKeepsThePrimaryHandleCurrent) {
    std::string a = write("gone.raw", numbered_events(3), false);
    ASSERT_EQ(open_data_file(a.c_str()), 0);
    ASSERT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(unlink(a.c_str()), 0);  // the open handle still reads; a second cannot be opened

    EXPECT_EQ(reopen_data_file(), 1);
    EXPECT_EQ(reclose_data_file(), 1);
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 2u);
}

TEST_F(ReaderTest, NewFileReplacesTheOpenOne) {
    std::string a = write("first.raw", numbered_events(2, 10), false);
    std::string b = write("second.raw", numbered_events(2, 20), false);
    ASSERT_EQ(open_data_file(a.c_str()), 0);
    ASSERT_EQ(open_data_file(b.c_str()), 0);
    ASSERT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 20u);
    ASSERT_EQ(close_data_file(), 0);
    EXPECT_EQ(is_data_file_open(), 0);  // no handle of the first file was left current
}

// Opening file after file (as evopen does) must not keep the earlier handles:
// with few descriptors allowed, leaked ones would soon make opens fail.
TEST_F(ReaderTest, RepeatedOpensReleaseTheirHandles) {
    std::string a = write("again-and-again.raw", numbered_events(2), false);
    ChildResult r = run_in_child([&] {
        rlimit limit{64, 64};
        CHILD_EXPECT(setrlimit(RLIMIT_NOFILE, &limit) == 0);
        for (int i = 0; i < 300; ++i) {
            CHILD_EXPECT(open_data_file(i % 2 == 0 ? a.c_str() : nullptr) == 0);
            CHILD_EXPECT(reopen_data_file() == 0);
            CHILD_EXPECT(reclose_data_file() == 0);
        }
        return 0;
    }, kChildPatience);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << " timed out: " << r.timed_out;
}

TEST_F(ReaderTest, FileNameHasNoLengthLimit) {
    std::string deep = dir.path();
    while (deep.size() < 600) deep += "/" + std::string(60, 'd');
    std::filesystem::create_directories(deep);
    std::string path = deep + "/long-name.daq";
    raw::write_file(path, numbered_events(2), true);
    ASSERT_EQ(open_data_file(path.c_str()), 0);
    ASSERT_EQ(reopen_data_file(), 0);  // the second handle needs the whole name too
    EXPECT_EQ(next(raw::kOtr), 1);
    ASSERT_EQ(reclose_data_file(), 0);
    EXPECT_EQ(goto_event(2), 2);
    EXPECT_EQ(next(raw::kOtr), 1);
    EXPECT_EQ(kepata.word0, 2u);
}

// A file opened by a relative name stays the file the reader means after the
// working directory changes, even where another file of that name lies: every
// second handle, rewind and open without a name finds the same file, and a
// descriptor is told apart by the file it is on, not by its name.
TEST_F(ReaderTest, TheOpenFileStaysTheSameAfterAChangeOfDirectory) {
    write("run.raw", numbered_events(3), false);
    std::filesystem::create_directory(dir.file("other"));
    raw::write_file(dir.file("other/run.raw"), numbered_events(5, 100), false);
    ASSERT_EQ(::symlink("../run.raw", dir.file("other/link.raw").c_str()), 0);
    ChildResult r = run_in_child([&] {
        CHILD_EXPECT(::chdir(dir.path().c_str()) == 0);
        CHILD_EXPECT(open_data_file("run.raw") == 0);
        CHILD_EXPECT(::chdir("other") == 0);
        fedrec recs[4];
        CHILD_EXPECT(reopen_data_file() == 0);
        CHILD_EXPECT(get_nextev(recs, 4, raw::kOtr, 0) == 1 && kepata.word0 == 1);
        auto same = [](const char* path) {
            int fd = ::open(path, O_RDONLY);
            int r = fd >= 0 ? is_data_file(fd) : -1;
            if (fd >= 0) ::close(fd);
            return r;
        };
        CHILD_EXPECT(same("../run.raw") == 1);
        CHILD_EXPECT(same("link.raw") == 1);
        CHILD_EXPECT(same("run.raw") == 0);  // the other file of that name
        CHILD_EXPECT(reclose_data_file() == 0);
        CHILD_EXPECT(goto_event(99) == 3);
        CHILD_EXPECT(open_data_file(nullptr) == 0);
        CHILD_EXPECT(get_nextev(recs, 4, raw::kOtr, 0) == 1 && kepata.word0 == 1);
        CHILD_EXPECT(same("../run.raw") == 1);
        CHILD_EXPECT(close_data_file() == 0);
        CHILD_EXPECT(same("../run.raw") == 0);  // nothing is open any more
        return 0;
    }, kChildPatience);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code << " timed out: " << r.timed_out;
}

}  // namespace
}  // namespace kep::test
