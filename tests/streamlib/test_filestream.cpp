// The file stream: naming, modes, the buffered block under every buffer size,
// positioning, the file-system queries, locks between processes and a full disk.
#include "test_datastream_util.h"

#include "child_process.h"
#include "filecall_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

using kep::test::Child;
using kep::test::read_file;
using kep::test::TempDir;
using kep::test::write_file;
using streamtest::openFile;
using streamtest::Tmpfs;

namespace {

std::vector<int> bufferSizes() {
    std::vector<int> sizes;
    for (int s = 1; s <= 64; ++s) sizes.push_back(s);
    sizes.push_back(8192);
    return sizes;
}

std::string pattern(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    std::mt19937 rng(seed);
    for (char& c : s) c = static_cast<char>(rng());
    return s;
}

// ---------------------------------------------------------------------------
// Naming and opening

TEST(FileStreamNaming, RelativeNamesAreMadeAbsolute) {
    TempDir dir;
    char old[PATH_MAX];
    ASSERT_NE(::getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(::chdir(dir.path().c_str()), 0);
    filestream s;
    const int rc = s.setname("run1.dat", WriteMode);
    char here[PATH_MAX];
    const bool gotCwd = ::getcwd(here, sizeof here) != nullptr;
    ASSERT_EQ(::chdir(old), 0);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(gotCwd);
    EXPECT_EQ(std::string(s.getname()), std::string(here) + "/run1.dat");
    EXPECT_EQ(s.getmode(), WriteMode);
}

TEST(FileStreamNaming, NamesAreBoundedAndRefusedWhileOpen) {
    TempDir dir;
    filestream s;
    EXPECT_EQ(s.getname(), nullptr);
    EXPECT_EQ(s.setname(nullptr, ReadMode), KEP_FAILURE);
    EXPECT_EQ(s.setname("", ReadMode), KEP_FAILURE);
    ASSERT_EQ(s.setname(dir.file("a").c_str(), WriteMode), 0);
    const std::string tooLong = std::string("/").append(255, 'x');
    EXPECT_EQ(s.setname(tooLong.c_str(), ReadMode), KEP_FAILURE);
    const std::string longest = std::string("/").append(254, 'x');
    EXPECT_EQ(s.setname(longest.c_str(), ReadMode), 0);
    EXPECT_EQ(std::string(s.getname()), longest);
    ASSERT_EQ(s.setname(dir.file("a").c_str(), WriteMode), 0);
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.setname(dir.file("b").c_str(), WriteMode), KEP_FAILURE);
    EXPECT_EQ(std::string(s.getname()), dir.file("a"));
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.getname(), nullptr);  // close gives the name up
}

TEST(FileStreamNaming, RelativeNameWithoutACurrentDirectory) {
    TempDir dir;
    const std::string gone = dir.file("gone");
    ASSERT_EQ(::mkdir(gone.c_str(), 0755), 0);
    // In a child, so that this process keeps its working directory.
    auto r = kep::test::run_in_child([&]() {
        CHILD_EXPECT(::chdir(gone.c_str()) == 0);
        CHILD_EXPECT(::rmdir(gone.c_str()) == 0);
        filestream s;
        CHILD_EXPECT(s.setname("x.dat", WriteMode) == KEP_FAILURE);
        CHILD_EXPECT(std::strcmp(s.getErrorMsg(), "setname: getcwd failed. errno=2 : No such file or directory") == 0);
        CHILD_EXPECT(s.getname() == nullptr);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
}

TEST(FileStreamOpen, FailuresLeaveTheStreamReadyToOpenAgain) {
    TempDir dir;
    filestream s;
    EXPECT_EQ(s.open(), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "open: Filename is missing.");

    const std::string path = dir.file("later.dat");
    ASSERT_EQ(s.setname(path.c_str(), ReadMode), 0);
    EXPECT_EQ(s.open(), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "open: No such file or directory");
    EXPECT_EQ(s.is_open(), 0);
    write_file(path, "abcd");
    ASSERT_EQ(s.open(), 0);
    EXPECT_EQ(s.open(), 0);  // already open: nothing happens
    char got[4];
    EXPECT_EQ(s.get(got, 4), 4);
    EXPECT_EQ(s.close(), 4);

    ASSERT_EQ(s.setname(path.c_str(), 3), 0);
    EXPECT_EQ(s.open(), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "open: Sorry! This open mode is not supported yet!");

    ASSERT_EQ(s.setname(dir.path().c_str(), ReadMode), 0);
    EXPECT_EQ(s.open(), KEP_FAILURE);
    EXPECT_EQ(std::string(s.getErrorMsg()), "open: fail to open '" + dir.path() + "' : Is a directory");

    ASSERT_EQ(s.setname((dir.path() + "/no/such/dir/x").c_str(), WriteMode), 0);
    EXPECT_EQ(s.open(), KEP_FAILURE);
    EXPECT_EQ(std::string(s.getErrorMsg()),
              "open: fail to open '" + dir.path() + "/no/such/dir/x' : No such file or directory");
}

TEST(FileStreamOpen, WriteModeTruncates) {
    TempDir dir;
    const std::string path = dir.file("t.dat");
    write_file(path, std::string(100, 'x'));
    filestream s;
    ASSERT_EQ(openFile(s, path, WriteMode), 0);
    EXPECT_EQ(read_file(path).size(), 0u);
    ASSERT_EQ(s.put("ab", 2), 2);
    EXPECT_EQ(s.close(), 2);
    EXPECT_EQ(read_file(path), "ab");
}

TEST(FileStreamOpen, FixedAnswers) {
    filestream s;
    EXPECT_EQ(s.receive(), KEP_NOT_IMPLEMENTED);
    EXPECT_EQ(s.getStreamType(), 1);
    EXPECT_EQ(s.isInMemoryStreamType(), 0);
    EXPECT_EQ(s.getbuf(), 8192);
    EXPECT_EQ(s.close(), 0);
}

TEST(FileStreamOpen, NotOpenStreamRefusesByteOperations) {
    filestream s;
    char b[4] = {};
    EXPECT_EQ(s.get(b, 4), KEP_NOT_OPEN);
    EXPECT_STREQ(s.getErrorMsg(), "get: file is not open.");
    EXPECT_EQ(s.put(b, 4), KEP_NOT_OPEN);
    EXPECT_STREQ(s.getErrorMsg(), "put: file is not open.");
    EXPECT_EQ(s.setpos(0), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "setpos: file is not open!");
    EXPECT_EQ(s.buflush(), 0);
}

TEST(FileStreamOpen, BufferSizeBelowOneIsRefused) {
    TempDir dir;
    filestream s;
    ASSERT_EQ(s.setbuf(16), 0);
    EXPECT_EQ(s.setbuf(0), KEP_FAILURE);
    EXPECT_EQ(s.setbuf(-8), KEP_FAILURE);
    EXPECT_EQ(s.getbuf(), 16);
    ASSERT_EQ(s.setname(dir.file("b").c_str(), WriteMode), 0);
    ASSERT_EQ(s.open(), 0);
    ASSERT_EQ(s.put("0123456789abcdefghij", 20), 20);
    EXPECT_EQ(s.close(), 20);
}

// ---------------------------------------------------------------------------
// Writing, positioning and reading under every buffer size

class EveryBufferSize : public ::testing::TestWithParam<int> {
protected:
    TempDir dir;
    std::string path = dir.file("f.dat");
};

TEST_P(EveryBufferSize, OverwritingInPlaceKeepsTheBytesAround) {
    const std::string data = pattern(10000, 1);
    filestream s;
    ASSERT_EQ(openFile(s, path, WriteMode, GetParam()), 0);
    ASSERT_EQ(s.put(data.data(), 10000), 10000);
    ASSERT_EQ(s.setpos(4), 0);
    ASSERT_EQ(s.put("WXYZ", 4), 4);
    ASSERT_EQ(s.setpos(10000), 0);
    EXPECT_EQ(s.getpos(), 10000u);
    EXPECT_EQ(s.close(), 10000);
    std::string expected = data;
    expected.replace(4, 4, "WXYZ");
    EXPECT_EQ(read_file(path), expected);
}

// A file written at random places through a stream, and the bytes it must hold.
struct ModelFile {
    filestream& s;
    std::string model{};
    std::uint32_t pos = 0;
    std::size_t written = 0;  // end of the last byte put

    // Somewhere inside the file, to its end, or a little past it.
    void moveRandomly(std::mt19937& rng) {
        pos = static_cast<std::uint32_t>(rng() % (model.size() + 40));
        ASSERT_EQ(s.setpos(pos), 0);
        if (pos > model.size()) model.resize(pos, '\0');
    }
    // Reads up to n bytes back from the position, as far as the file goes.
    void readBack(std::size_t n) {
        n = std::min<std::size_t>(n, model.size() - pos);
        std::string got(n, '\0');
        ASSERT_EQ(s.get(got.data(), static_cast<int>(n)), static_cast<int>(n));
        ASSERT_EQ(got, model.substr(pos, n)) << "at " << pos;
        pos += static_cast<std::uint32_t>(n);
    }
    void put(std::size_t n, unsigned seed) {
        const std::string bytes = pattern(n, seed);
        ASSERT_EQ(s.put(bytes.data(), static_cast<int>(n)), static_cast<int>(n));
        if (pos + n > model.size()) model.resize(pos + n, '\0');
        model.replace(pos, n, bytes);
        pos += static_cast<std::uint32_t>(n);
        if (n > 0) written = std::max<std::size_t>(written, pos);
    }
    // After buflush the file holds every byte put; a position moved to past the
    // last byte put is reached only at close.
    void expectInFile(const std::string& path) {
        ASSERT_EQ(s.buflush(), 0);
        const std::string file = read_file(path);
        ASSERT_GE(file.size(), written);
        ASSERT_LE(file.size(), model.size());
        ASSERT_EQ(file, model.substr(0, file.size()));
    }
};

// 400 random moves, read-backs and puts of up to three buffers' worth, each
// checked against the model; with a path, also buflushes checked against the file.
void writeAtRandom(ModelFile& f, std::mt19937& rng, int bufsize, unsigned seedBase, const std::string* path) {
    const unsigned span = 3 * static_cast<unsigned>(std::min(bufsize, 100)) + 6;
    for (int step = 0; step < 400; ++step) {
        const unsigned what = rng() % (path ? 5 : 4);
        if (what == 0) {
            ASSERT_NO_FATAL_FAILURE(f.moveRandomly(rng));
        } else if (what == 1 && f.pos < f.model.size()) {
            ASSERT_NO_FATAL_FAILURE(f.readBack(rng() % span)) << "step " << step;
        } else if (what == 2 && path) {
            ASSERT_NO_FATAL_FAILURE(f.expectInFile(*path)) << "step " << step;
        } else {
            ASSERT_NO_FATAL_FAILURE(f.put(rng() % span, static_cast<unsigned>(step) + seedBase));
        }
        ASSERT_EQ(f.s.getpos(), f.pos);
    }
}

TEST_P(EveryBufferSize, RandomWritesMatchAModelFile) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()) * 7919u);
    filestream s;
    ModelFile f{s};
    const std::string& model = f.model;
    ASSERT_EQ(openFile(s, path, WriteMode, GetParam()), 0);
    for (int step = 0; step < 300; ++step) {
        if (rng() % 3 == 0) {
            ASSERT_NO_FATAL_FAILURE(f.moveRandomly(rng));
        } else {
            const std::size_t n = rng() % (3 * static_cast<unsigned>(std::min(GetParam(), 100)) + 6);
            ASSERT_NO_FATAL_FAILURE(f.put(n, static_cast<unsigned>(step)));
        }
        ASSERT_EQ(s.getpos(), f.pos);
    }
    EXPECT_EQ(s.close(), static_cast<int>(model.size()));
    ASSERT_EQ(read_file(path), model);

    // Read it back at random places.
    ASSERT_EQ(openFile(s, path, ReadMode, GetParam()), 0);
    for (int step = 0; step < 200; ++step) {
        const std::uint32_t at = static_cast<std::uint32_t>(rng() % (model.size() + 1));
        const std::size_t n = std::min<std::size_t>(rng() % 300, model.size() - at);
        ASSERT_EQ(s.setpos(at), 0);
        std::string got(n, '\0');
        ASSERT_EQ(s.get(got.data(), static_cast<int>(n)), static_cast<int>(n));
        ASSERT_EQ(got, model.substr(at, n)) << "at " << at;
    }
    EXPECT_EQ(s.close(), static_cast<int>(model.size()));
}

// A writer moving back reads its blocks only when it reads bytes back: whatever
// it has changed, read back or skipped before, the file holds exactly the model.
TEST_P(EveryBufferSize, ReadingBackWhileWritingSeesEveryByteWritten) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()) * 104729u);
    filestream s;
    ModelFile f{s};
    ASSERT_EQ(openFile(s, path, WriteMode, GetParam()), 0);
    ASSERT_NO_FATAL_FAILURE(writeAtRandom(f, rng, GetParam(), 1000u, nullptr));
    EXPECT_EQ(s.close(), static_cast<int>(f.model.size()));
    EXPECT_EQ(read_file(path), f.model);
}

// buflush hands everything written so far to the file, wherever the writer has
// moved, read back or left bytes before.
TEST_P(EveryBufferSize, EachBuflushLeavesEveryByteWrittenInTheFile) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()) * 7727u);
    filestream s;
    ModelFile f{s};
    ASSERT_EQ(openFile(s, path, WriteMode, GetParam()), 0);
    ASSERT_NO_FATAL_FAILURE(writeAtRandom(f, rng, GetParam(), 5000u, &path));
    EXPECT_EQ(s.close(), static_cast<int>(f.model.size()));
    EXPECT_EQ(read_file(path), f.model);
}

TEST_P(EveryBufferSize, ReadingStopsAtTheEndOfTheFile) {
    write_file(path, "0123456789ABCDEF");
    filestream s;
    ASSERT_EQ(openFile(s, path, ReadMode, GetParam()), 0);
    EXPECT_EQ(s.setpos(16), 0);
    EXPECT_EQ(s.setpos(17), KEP_END_OF_DATA);
    EXPECT_STREQ(s.getErrorMsg(), "setpos: Trying to position beyond EOF");
    ASSERT_EQ(s.setpos(8), 0);
    char b[8] = {};
    EXPECT_EQ(s.get(b, 8), 8);  // ends exactly at the end of the file
    EXPECT_EQ(std::string(b, 8), "89ABCDEF");
    ASSERT_EQ(s.setpos(12), 0);
    EXPECT_EQ(s.get(b, 8), KEP_END_OF_DATA);
    EXPECT_STREQ(s.getErrorMsg(), "get: no more data");
    EXPECT_EQ(std::string(b, 4), "CDEF");  // the bytes that were there
    EXPECT_EQ(s.getpos(), 16u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, EveryBufferSize, ::testing::ValuesIn(bufferSizes()));

TEST(FileStreamWrite, PositionPastTheEndFillsWithZerosUpToThatPositionOnly) {
    for (int size : {1, 7, 8192}) {
        TempDir dir;
        filestream s;
        ASSERT_EQ(openFile(s, dir.file("z"), WriteMode, size), 0);
        ASSERT_EQ(s.put("ab", 2), 2);
        ASSERT_EQ(s.setpos(20000), 0);
        EXPECT_EQ(s.close(), 20000);
        EXPECT_EQ(read_file(dir.file("z")), "ab" + std::string(19998, '\0')) << size;
    }
}

TEST(FileStreamWrite, PutOnAStreamOpenForReadingIsAnError) {
    TempDir dir;
    write_file(dir.file("r"), "data");
    filestream s;
    ASSERT_EQ(openFile(s, dir.file("r"), ReadMode), 0);
    EXPECT_EQ(s.put("XXXX", 4), KEP_FAILURE);
    EXPECT_EQ(s.close(), 4);
    EXPECT_EQ(read_file(dir.file("r")), "data");
}

TEST(FileStreamWrite, FileNeverGrowsPastThirtyTwoBitPositions) {
    TempDir dir;
    filestream s;
    ASSERT_EQ(openFile(s, dir.file("big"), WriteMode), 0);
    ASSERT_EQ(s.setpos(INT_MAX - 4), 0);
    EXPECT_EQ(s.put("12345678", 8), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "put: write failed. errno=27 : File too large");
    EXPECT_EQ(s.put("1234", 4), 4);
    EXPECT_EQ(s.getpos(), static_cast<unsigned>(INT_MAX));
    EXPECT_EQ(s.setpos(static_cast<unsigned>(INT_MAX) + 1), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "setpos: lseek failed. errno=27 : File too large");
    EXPECT_EQ(s.close(), INT_MAX);
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, INT_MAX);
}

TEST(FileStreamRead, FileBeyondThirtyTwoBitPositionsIsRefused) {
    TempDir dir;
    const std::string path = dir.file("huge");
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, off_t{INT_MAX} + 1), 0);  // sparse
    ::close(fd);
    filestream s;
    EXPECT_EQ(openFile(s, path, ReadMode), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "open: File too large");
    EXPECT_EQ(s.is_open(), 0);
}

TEST(FileStreamRead, ReadFailureIsNotEndOfData) {
    // Reading the start of this process's memory fails with EIO.
    filestream s;
    ASSERT_EQ(openFile(s, "/proc/self/mem", ReadMode), 0);
    char b[4];
    EXPECT_EQ(s.get(b, 4), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "get: read failed. errno=5 : Input/output error");
    EXPECT_EQ(s.setpos(0), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "setpos: read failed. errno=5 : Input/output error");
}

TEST(FileStreamRead, SeteofMovesToTheEndOnDisk) {
    TempDir dir;
    const std::string path = dir.file("e");
    write_file(path, std::string(5000, 'e'));
    filestream s;
    ASSERT_EQ(openFile(s, path, ReadMode, 64), 0);
    EXPECT_EQ(s.seteof(), 5000);
    EXPECT_EQ(s.getpos(), 5000u);
    char b;
    EXPECT_EQ(s.get(&b, 1), KEP_END_OF_DATA);
    // The file grows; seteof follows it and the new bytes can be read.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(fd, "xyz", 3), 3);
    ::close(fd);
    EXPECT_EQ(s.seteof(), 5003);
    ASSERT_EQ(s.setpos(5001), 0);
    EXPECT_EQ(s.get(&b, 1), 1);
    EXPECT_EQ(b, 'y');
}

TEST(FileStreamQueries, FailuresOfTheFileSystemQueries) {
    filestream s;
    ASSERT_EQ(s.setname("/no/such/dir/file", ReadMode), 0);
    EXPECT_EQ(s.is_room(1), 0);
    EXPECT_STREQ(s.getErrorMsg(), "is_room: stat[v]fs failed. errno=2 : No such file or directory");
    int total, used;
    EXPECT_EQ(s.InfoDisk(&total, &used), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "DSK::InfoDisk => stat[v]fs failed. errno=2 : No such file or directory");
    EXPECT_EQ(s.seteof(), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "seteof: No such file or directory");
}

TEST(FileStreamQueries, IsRoomAndInfoDiskWithoutAFile) {
    filestream s;
    EXPECT_EQ(s.is_room(1), 0);
    int total = -1, used = -1;
    EXPECT_EQ(s.InfoDisk(&total, &used), KEP_FAILURE);
    TempDir dir;
    ASSERT_EQ(s.setname(dir.file("q").c_str(), WriteMode), 0);
    EXPECT_EQ(s.is_room(1), 1);
    EXPECT_EQ(s.InfoDisk(&total, &used), 0);
    EXPECT_GT(total, 0);
}

TEST(FileStreamQueries, InfoDiskReportsTheFileSystemInMiB) {
    Tmpfs fs("20m");
    SKIP_WITHOUT_TMPFS(fs);
    filestream s;
    ASSERT_EQ(s.setname(fs.file("q").c_str(), WriteMode), 0);
    int total = -1, used = -1;
    ASSERT_EQ(s.InfoDisk(&total, &used), 0);
    EXPECT_EQ(total, 20);
    EXPECT_EQ(used, 0);
    write_file(fs.file("five"), std::string(5 << 20, 'x'));
    ASSERT_EQ(s.InfoDisk(&total, &used), 0);
    EXPECT_EQ(used, 5);
    EXPECT_EQ(s.is_room(14 << 20), 1);
    EXPECT_EQ(s.is_room(16 << 20), 0);
}

// ---------------------------------------------------------------------------
// A full file system

// Fills the file system holding `path` with a file of that name.
void fillUp(const std::string& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::string chunk(4096, 'f');
    while (::write(fd, chunk.data(), chunk.size()) > 0) {}
    while (::write(fd, chunk.data(), 1) > 0) {}
    ::close(fd);
}

TEST(FileStreamDiskFull, PutAndBuflushAreRefusedAndChangeNothing) {
    Tmpfs fs("256k");
    SKIP_WITHOUT_TMPFS(fs);
    filestream s;
    ASSERT_EQ(openFile(s, fs.file("out"), WriteMode), 0);
    ASSERT_EQ(s.put("abcd", 4), 4);
    fillUp(fs.file("filler"));
    EXPECT_EQ(s.is_room(1), 0);
    EXPECT_EQ(s.put("efgh", 4), KEP_DISK_OVERFLOW);
    EXPECT_EQ(s.getpos(), 4u);
    EXPECT_EQ(s.buflush(), KEP_DISK_OVERFLOW);
    EXPECT_EQ(s.close(), KEP_DISK_OVERFLOW);  // unwritten data keep the file open
    EXPECT_EQ(s.is_open(), 1);
    ASSERT_EQ(::unlink(fs.file("filler").c_str()), 0);
    EXPECT_EQ(s.put("efgh", 4), 4);
    EXPECT_EQ(s.close(), 8);
    EXPECT_EQ(read_file(fs.file("out")), "abcdefgh");
}

TEST(FileStreamDiskFull, MovingAwayFromUnwrittenBytesReportsTheWriteFailure) {
    Tmpfs fs("256k");
    SKIP_WITHOUT_TMPFS(fs);
    filestream s;
    ASSERT_EQ(openFile(s, fs.file("out"), WriteMode, 16384), 0);
    const std::string block(16384, 'b');
    ASSERT_EQ(s.put(block.data(), 16384), 16384);  // written through at once
    ASSERT_EQ(s.put("tail", 4), 4);                // held in the buffer
    fillUp(fs.file("filler"));
    EXPECT_EQ(s.setpos(0), KEP_FAILURE);
    EXPECT_STREQ(s.getErrorMsg(), "setpos: write failed. errno=28 : No space left on device");
}

TEST(FileStreamDiskFull, EventFailingForLackOfRoomLeavesNoTraceInTheFile) {
    Tmpfs fs("256k");
    SKIP_WITHOUT_TMPFS(fs);
    const std::string path = fs.file("events");
    filestream s;
    ASSERT_EQ(openFile(s, path, WriteMode), 0);
    EventHdr h{1, 1, 1, 0, 0, FullEvent};
    const unsigned int v[2] = {10, 20};
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("A", 2, 1, "2I", v), 0);
    ASSERT_EQ(s.flushevt(), 0);
    const std::string first = read_file(path);

    h.event = 2;
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("B", 1, 1, "I", v), 0);  // a new definition, then the disk fills
    fillUp(fs.file("filler"));
    EXPECT_EQ(s.flushevt(), KEP_DISK_OVERFLOW);
    EXPECT_EQ(read_file(path), first);
    ASSERT_EQ(::unlink(fs.file("filler").c_str()), 0);

    h.event = 3;
    ASSERT_EQ(s.putevt(h), 0);
    EXPECT_EQ(s.getevtpos(), first.size());
    ASSERT_EQ(s.puttab("B", 1, 1, "I", v + 1), 0);
    ASSERT_EQ(s.flushevt(), 0);
    ASSERT_GT(s.close(), 0);

    filestream in;
    ASSERT_EQ(openFile(in, path, ReadMode), 0);
    EventHdr r{};
    char name[256], format[1024];
    int nc, nr;
    ASSERT_GT(in.getevt(r), 0);
    EXPECT_EQ(r.event, 1);
    ASSERT_GT(in.getevt(r), 0);
    EXPECT_EQ(r.event, 3);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 4);
    EXPECT_STREQ(name, "B");
    unsigned int got = 0;
    ASSERT_EQ(in.gettab("B", 1, 1, format, &got), 4);
    EXPECT_EQ(got, 20u);
    EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_END_OF_DATA);
    EXPECT_EQ(in.getevt(r), KEP_END_OF_DATA);
}

// The file stream trusts the file system's answer about its room for a while
// instead of asking before every write. On a file system roomy enough for that
// (more than the stream's margin of 64 MiB), a disk filled meanwhile by another
// writer, or by the stream itself, still refuses the event with -8 and leaves
// only whole events in the file.
constexpr const char* kRoomyTmpfs = "96m";

// Fills the file system holding `path` quickly, in one allocation and a few writes.
void fillUpAtOnce(const std::string& path) {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(path.substr(0, path.rfind('/')).c_str(), &vfs), 0);
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ::posix_fallocate(fd, 0, static_cast<off_t>(vfs.f_bavail * vfs.f_frsize));
    ::close(fd);
    fillUp(path + ".rest");
}

struct BigEvents {
    std::vector<unsigned int> values = std::vector<unsigned int>(4000);
    BigEvents() {
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<unsigned int>(i * 2654435761u);
    }
    int write(filestream& s, int event) {
        EventHdr h{1, event, 1, 0, 0, FullEvent};
        if (int rc = s.putevt(h); rc < 0) return rc;
        if (int rc = s.puttab("BIG", 1, static_cast<int>(values.size()), "I", values.data()); rc < 0) return rc;
        return s.flushevt();
    }
};

// The event numbers of the whole events in a file, which must end after its last event.
std::vector<int> eventsIn(const std::string& path) {
    filestream in;
    std::vector<int> events;
    if (openFile(in, path, ReadMode) != 0) return events;
    EventHdr h{};
    int rc;
    while ((rc = in.getevt(h)) > 0) events.push_back(h.event);
    EXPECT_EQ(rc, KEP_END_OF_DATA);
    return events;
}

// A writer of many small events does not ask the file system about its room
// for each of them; but once the last answer is older than the stream trusts
// (200 ms), it is asked again: at once by a writer that writes seldom, within
// the few writes that a fast writer goes without looking at the clock.
TEST(FileStreamRoom, AnAnswerOlderThanItsTrustIsAskedAgain) {
    TempDir dir;
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(dir.path().c_str(), &vfs), 0);
    const bool roomy = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize) > 1e9;
    filestream s;
    ASSERT_EQ(openFile(s, dir.file("room"), WriteMode), 0);
    kep::filecalls::FaultPlan calls;  // fails nothing, counts every call
    kep::filecalls::ScopedFaults on(calls);
    auto asked = [&] {
        const auto& seen = calls.seen();
        return static_cast<int>(std::count(seen.begin(), seen.end(), kep::filecalls::Call::RoomQuery));
    };
    const unsigned int row[4] = {1, 2, 3, 4};
    int event = 0;
    auto write = [&] {
        EventHdr h{1, ++event, 1, 0, 0, FullEvent};
        ASSERT_EQ(s.putevt(h), 0);
        ASSERT_EQ(s.puttab("R", 4, 1, "4I", row), 0);
        ASSERT_EQ(s.flushevt(), 0);
    };

    for (int i = 0; i < 2000; ++i) write();
    // Close to full (within the stream's margin) every write asks, as it must.
    if (roomy) {
        EXPECT_LT(asked(), 100) << "a fast writer asked for most of its writes";
    }

    ::usleep(250000);
    const int before = asked();
    int writes = 0;
    while (asked() == before && writes < 64) {
        write();
        ++writes;
    }
    EXPECT_EQ(asked(), before + 1);
    EXPECT_LE(writes, 16) << "a pause past the answer's trust went unnoticed for " << writes << " writes";

    for (int i = 0; i < 3; ++i) {
        ::usleep(250000);
        const int was = asked();
        write();
        EXPECT_EQ(asked(), was + 1) << "a writer pausing longer than the answer's trust wrote on it";
    }
    ASSERT_GT(s.close(), 0);
}

TEST(FileStreamDiskFull, AnotherWriterFillingTheDiskIsNoticedDespiteTheLastAnswer) {
    Tmpfs fs(kRoomyTmpfs);
    SKIP_WITHOUT_TMPFS(fs);
    const std::string path = fs.file("events");
    BigEvents big;
    filestream s;
    // A buffer that holds a whole event: its bytes meet the disk in flushevt.
    ASSERT_EQ(openFile(s, path, WriteMode, 1 << 16), 0);
    ASSERT_EQ(big.write(s, 1), 0);
    const std::string first = read_file(path);

    fillUpAtOnce(fs.file("filler"));
    EXPECT_EQ(big.write(s, 2), KEP_DISK_OVERFLOW);
    EXPECT_EQ(read_file(path), first);
    // Bytes put straight through to the file are refused the same way.
    const std::string block(1 << 17, 'b');
    EXPECT_EQ(s.put(block.data(), static_cast<int>(block.size())), KEP_DISK_OVERFLOW);
    ASSERT_EQ(s.setpos(static_cast<unsigned>(first.size())), 0);

    ASSERT_EQ(::unlink(fs.file("filler").c_str()), 0);
    ASSERT_EQ(::unlink(fs.file("filler.rest").c_str()), 0);
    ASSERT_EQ(big.write(s, 3), 0);
    ASSERT_GT(s.close(), 0);
    EXPECT_EQ(eventsIn(path), (std::vector<int>{1, 3}));
}

// The stream's last answer about the room still stands when another file takes
// all but 4 KiB: the write that follows fills that much and then finds the
// disk full. The refusal (-8) must leave the file as it was, not grown by what
// fitted, and the bytes stay in the stream for when there is room again.
TEST(FileStreamDiskFull, RefusalAfterTheDiskFilledUnderALastAnswerLeavesTheFileAsItWas) {
    Tmpfs fs(kRoomyTmpfs);
    SKIP_WITHOUT_TMPFS(fs);
    const std::string path = fs.file("out");
    const std::string head = pattern(100, 1), more = pattern(12000, 2), through = pattern(1 << 17, 3);
    struct Case {
        const char* name;
        bool direct;  // put large enough to go to the file at once
    };
    for (const Case c : {Case{"buflush", false}, Case{"put", true}}) {
        SCOPED_TRACE(c.name);
        filestream s;
        ASSERT_EQ(openFile(s, path, WriteMode), 0);
        ASSERT_EQ(s.put(head.data(), 100), 100);
        ASSERT_EQ(s.buflush(), 0);  // the file system's answer is taken here

        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(fs.path().c_str(), &vfs), 0);
        int fd = ::open(fs.file("filler").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(vfs.f_bavail * vfs.f_frsize - 4096)), 0);
        ::close(fd);

        const std::string& later = c.direct ? through : more;
        if (c.direct) {
            EXPECT_EQ(s.put(later.data(), static_cast<int>(later.size())), KEP_DISK_OVERFLOW);
        } else {
            ASSERT_EQ(s.put(later.data(), static_cast<int>(later.size())), static_cast<int>(later.size()));
            EXPECT_EQ(s.buflush(), KEP_DISK_OVERFLOW);
        }
        const std::string after = read_file(path);
        EXPECT_EQ(after.size(), 100u);
        EXPECT_TRUE(after == head);
        EXPECT_EQ(s.getpos(), c.direct ? 100u : 12100u);

        ASSERT_EQ(::unlink(fs.file("filler").c_str()), 0);
        if (c.direct) {
            ASSERT_EQ(s.put(later.data(), static_cast<int>(later.size())), static_cast<int>(later.size()));
        }
        ASSERT_EQ(s.buflush(), 0);
        EXPECT_EQ(s.close(), static_cast<int>(100 + later.size()));
        EXPECT_TRUE(read_file(path) == head + later);
    }
}

TEST(FileStreamDiskFull, AStreamFillingTheDiskItselfStopsAtItsLastWholeEvent) {
    Tmpfs fs(kRoomyTmpfs);
    SKIP_WITHOUT_TMPFS(fs);
    const std::string path = fs.file("events");
    BigEvents big;
    for (int bufsize : {int{filestream::kDefaultBufferSize}, 1 << 16}) {
        SCOPED_TRACE(bufsize);
        filestream s;
        ASSERT_EQ(openFile(s, path, WriteMode, bufsize), 0);
        int event = 0, rc = 0;
        while (rc == 0 && event < 100000) rc = big.write(s, ++event);
        EXPECT_EQ(rc, KEP_DISK_OVERFLOW);
        ASSERT_GT(s.close(), 0);
        const std::vector<int> events = eventsIn(path);
        ASSERT_EQ(events.size(), static_cast<std::size_t>(event - 1));
        for (std::size_t i = 0; i < events.size(); ++i) ASSERT_EQ(events[i], static_cast<int>(i) + 1);
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

// ---------------------------------------------------------------------------
// Whole-file locks between processes

// A child that opens `path` with a lock, reports through `ready`, waits for a byte
// on `go`, then (after `linger_ms`) drops a marker file and closes.
struct LockHolder {
    int ready[2];
    int go[2];
    std::unique_ptr<Child> child;

    LockHolder(const std::string& path, int mode, const std::string& marker, int linger_ms) {
        if (::pipe(ready) != 0 || ::pipe(go) != 0) throw std::runtime_error("pipe");
        child = std::make_unique<Child>([=, this]() {
            filestream s;
            s.lock(FailIfLocked);
            CHILD_EXPECT(s.setname(path.c_str(), mode) == 0);
            int rc = s.open();
            if (mode == WriteMode && rc == 0) {
                CHILD_EXPECT(s.put("held", 4) == 4);
                CHILD_EXPECT(s.buflush() == 0);
            }
            char c = rc == 0 ? 'y' : 'n';
            CHILD_EXPECT(::write(ready[1], &c, 1) == 1);
            CHILD_EXPECT(::read(go[0], &c, 1) == 1);
            ::usleep(static_cast<useconds_t>(linger_ms) * 1000);
            write_file(marker, "closed");
            return s.close() >= 0 ? 0 : 1;
        });
    }
    bool waitReady() {
        char c = 0;
        return ::read(ready[0], &c, 1) == 1 && c == 'y';
    }
    void release() {
        char c = 'g';
        (void)!::write(go[1], &c, 1);
    }
    ~LockHolder() {
        for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
    }
};

TEST(FileStreamLocks, WriterLockedOutFailsAtOnceAndLeavesTheFileAlone) {
    TempDir dir;
    const std::string path = dir.file("locked");
    LockHolder holder(path, WriteMode, dir.file("marker"), 0);
    ASSERT_TRUE(holder.waitReady());

    filestream w;
    w.lock(FailIfLocked);
    EXPECT_EQ(openFile(w, path, WriteMode), KEP_RESOURCE_BUSY);
    EXPECT_EQ(w.is_open(), 0);
    EXPECT_EQ(read_file(path), "held");  // not truncated
    filestream r;
    r.lock(FailIfLocked);
    EXPECT_EQ(openFile(r, path, ReadMode), KEP_RESOURCE_BUSY);
    filestream unlocked;
    EXPECT_EQ(openFile(unlocked, path, ReadMode), 0);  // no lock asked for: no conflict

    holder.release();
    EXPECT_EQ(holder.child->wait().exit_code, 0);
    ASSERT_EQ(openFile(w, path, WriteMode), 0);  // the stream opens once the lock is gone
    EXPECT_EQ(w.close(), 0);
}

TEST(FileStreamLocks, WaitingWriterGetsTheLockWhenTheHolderCloses) {
    TempDir dir;
    const std::string path = dir.file("locked");
    const std::string marker = dir.file("marker");
    LockHolder holder(path, WriteMode, marker, 200);
    ASSERT_TRUE(holder.waitReady());
    holder.release();
    filestream w;
    w.lock(WaitForLock);
    ASSERT_EQ(openFile(w, path, WriteMode), 0);
    EXPECT_EQ(::access(marker.c_str(), F_OK), 0) << "open returned before the holder closed";
    EXPECT_EQ(read_file(path), "");  // truncated once the lock was ours
    EXPECT_EQ(holder.child->wait().exit_code, 0);
}

TEST(FileStreamLocks, ReadersShare) {
    TempDir dir;
    const std::string path = dir.file("shared");
    write_file(path, "data");
    LockHolder holder(path, ReadMode, dir.file("marker"), 0);
    ASSERT_TRUE(holder.waitReady());
    filestream r;
    r.lock(FailIfLocked);
    EXPECT_EQ(openFile(r, path, ReadMode), 0);
    filestream w;
    w.lock(FailIfLocked);
    EXPECT_EQ(openFile(w, path, WriteMode), KEP_RESOURCE_BUSY);
    holder.release();
    EXPECT_EQ(holder.child->wait().exit_code, 0);
}

void onAlarm(int) {}

TEST(FileStreamLocks, InterruptedWaitIsReported) {
    TempDir dir;
    const std::string path = dir.file("locked");
    LockHolder holder(path, WriteMode, dir.file("marker"), 0);
    ASSERT_TRUE(holder.waitReady());
    auto r = kep::test::run_in_child([&]() {
        struct sigaction sa {};
        sa.sa_handler = onAlarm;  // no SA_RESTART: the wait ends with EINTR
        ::sigaction(SIGALRM, &sa, nullptr);
        ::alarm(1);
        filestream w;
        w.lock(WaitForLock);
        CHILD_EXPECT(openFile(w, path, WriteMode) == KEP_INTERRUPTED);
        CHILD_EXPECT(w.is_open() == 0);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(read_file(path), "held");
    holder.release();
    EXPECT_EQ(holder.child->wait().exit_code, 0);
}

TEST(FileStreamLocks, DeadlockBetweenTwoWaitersIsReported) {
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b");
    filestream holdB;
    holdB.lock(FailIfLocked);
    ASSERT_EQ(openFile(holdB, b, WriteMode), 0);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child holds a, then waits for b; this process holds b, then waits for a.
    Child child([&]() {
        filestream holdA, waitB;
        holdA.lock(FailIfLocked);
        CHILD_EXPECT(openFile(holdA, a, WriteMode) == 0);
        CHILD_EXPECT(::write(ready[1], "r", 1) == 1);
        waitB.lock(WaitForLock);
        const int rc = openFile(waitB, b, WriteMode);
        return rc == 0 ? 0 : rc == KEP_DEADLOCK ? 12 : 1;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::usleep(200000);  // let the child start waiting for b
    filestream waitA;
    waitA.lock(WaitForLock);
    const int rc = openFile(waitA, a, WriteMode);
    holdB.close();
    waitA.close();
    const int childCode = child.wait().exit_code;
    // The system reports the deadlock to whichever waiter closes the cycle.
    EXPECT_TRUE((rc == KEP_DEADLOCK && childCode == 0) || (rc == 0 && childCode == 12))
        << "rc " << rc << ", child " << childCode;
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(FileStreamLocks, UnknownLockBehaviourIsRefused) {
    TempDir dir;
    filestream s;
    s.lock(3);
    EXPECT_EQ(openFile(s, dir.file("x"), WriteMode), KEP_FAILURE);
    EXPECT_EQ(s.is_open(), 0);
    s.lock(-1);  // below zero: no lock
    EXPECT_EQ(s.open(), 0);
}

}  // namespace
