// The data tree below QV_ROOT_PATH and the per-run file numbering. Every path
// that can retry without end or end the process runs in a forked child with a
// deadline.
#include "datatree.h"
#include "retcodes.h"

#include "child_process.h"
#include "temp_dir.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kep::test::Child;
using kep::test::TempDir;
using kep::test::read_file;
using kep::test::write_file;

// "LastFileNumber" as the logger keeps it: one int32 in host byte order.
std::string numberFileBytes(std::int32_t value) {
    // Builds the four bytes by copying the int's own memory, so the result follows the host's byte
    // order: on a little-endian host, 1 becomes 01 00 00 00.
    std::string bytes(sizeof value, '\0');
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// Returns 0 when stat fails, which matches no mode the tests expect, so a missing path fails the
// check instead of throwing. The 07777 mask drops the file-type bits and keeps the permission,
// setuid, setgid and sticky bits.
unsigned modeOf(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Everything a function prints on standard output while `body` runs.
template <typename F>
std::string capturedStdout(const std::string& file, F&& body) {
    // Flushes first so that output buffered before the call is not written into the capture file.
    std::fflush(stdout);
    // Keeps a duplicate of the real standard output so that descriptor 1 can be put back after the
    // body runs.
    const int saved = ::dup(1);
    // O_TRUNC empties the file on each call, so tests that reuse one file name still capture only
    // the latest body's output.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
    body();
    // Flushes again before fd 1 is restored; otherwise text the body left in the stdio buffer
    // would go to the terminal instead of the file.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    return read_file(file);
}

// How long a test waits for its child to get somewhere or to end: the retries
// sleep up to 5 s, and a sanitizer build on a busy host is slow.
constexpr double kPatience = 60.0;

// Polls a child's output file until it holds `text` at least `times` times.
bool waitForOutput(const std::string& file, const std::string& text, int times) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (std::chrono::steady_clock::now() < deadline) {
        std::string out;
        // The child makes the file only after the fork, so a read that throws is treated as empty
        // output and the poll goes on.
        try {
            out = read_file(file);
        } catch (...) {
        }
        int found = 0;
        // Each search restarts one byte after the last hit, so overlapping occurrences are counted
        // as well.
        for (std::size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++found;
        if (found >= times) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Whether `text` is `unit` once or more, and nothing else.
bool isRepeated(const std::string& text, const std::string& unit) {
    // Returns false for empty text or an empty unit, or when the lengths do not divide. For
    // example, a 30-byte text and a 10-byte unit lead to three comparisons, at offsets 0, 10 and
    // 20.
    if (text.empty() || unit.empty() || text.size() % unit.size() != 0) return false;
    for (std::size_t at = 0; at < text.size(); at += unit.size())
        if (text.compare(at, unit.size(), unit) != 0) return false;
    return true;
}

// Points standard output of a child at a file.
void redirectStdout(const std::string& file) {
    // Runs in the forked child. The flush sends anything inherited in the stdio buffer to the old
    // output, so it does not appear in the file.
    std::fflush(stdout);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(fd, 1);
    ::close(fd);
}

class DataTree : public ::testing::Test {
protected:
    // Gives each test a fresh, empty root and resets both switches, because some tests turn them
    // on.
    void SetUp() override {
        const char* old = std::getenv("QV_ROOT_PATH");
        if (old) savedRoot_ = old;
        root_ = tmp_.file("root");
        fs::create_directory(root_);
        ::setenv("QV_ROOT_PATH", root_.c_str(), 1);
        TEST_Flag = 0;
        kep::DstNoWriteSwitch = 0;
    }
    // Puts back QV_ROOT_PATH, or removes it if it was unset, and clears the switches again so that
    // later tests start with them off.
    void TearDown() override {
        if (savedRoot_) {
            ::setenv("QV_ROOT_PATH", savedRoot_->c_str(), 1);
        } else {
            ::unsetenv("QV_ROOT_PATH");
        }
        TEST_Flag = 0;
        kep::DstNoWriteSwitch = 0;
    }

    // Output files sit beside root_ in the temp directory, not inside it, so the
    // fs::is_empty(root_) checks are not upset by captured output.
    std::string out(const std::string& name) const { return tmp_.file(name); }

    TempDir tmp_;
    std::string root_;
    std::optional<std::string> savedRoot_;
};

TEST_F(DataTree, NewRunCreatesTheTreeAndCountsFromOne) {
    // Clears the umask for this call so the modes checked below are the ones the library asks for;
    // a umask of 077, for instance, would turn 0755 into 0700.
    const mode_t oldMask = ::umask(0);
    EXPECT_EQ(kep::getFileNumber(1, 1999, 5, 1234), 1);
    ::umask(oldMask);

    const std::string real = root_ + "/REAL";
    // Year 1999 becomes "99", experiment 5 becomes "exp05" and run 1234 becomes "run01234".
    for (const char* dir : {"", "/99", "/99/exp05", "/99/exp05/dst", "/99/exp05/dst/run01234"}) {
        EXPECT_TRUE(fs::is_directory(real + dir)) << dir;
        EXPECT_EQ(modeOf(real + dir), 0755u) << dir;
    }
    EXPECT_FALSE(fs::exists(real + "/99/exp05/mini"));
    const std::string numberFile = real + "/99/exp05/dst/run01234/LastFileNumber";
    EXPECT_EQ(read_file(numberFile), numberFileBytes(1));
    EXPECT_EQ(modeOf(numberFile), 0644u);

    // A nonzero first argument advances the stored number. The call with 0 returns the current
    // value, 2, and leaves the file unchanged.
    EXPECT_EQ(kep::getFileNumber(1, 1999, 5, 1234), 2);
    EXPECT_EQ(read_file(numberFile), numberFileBytes(2));
    EXPECT_EQ(kep::getFileNumber(0, 1999, 5, 1234), 2);
    EXPECT_EQ(read_file(numberFile), numberFileBytes(2));
}

TEST_F(DataTree, MissingNumberFileGivesOneWithoutAdvanceToo) {
    // Even without advancing, a missing number file is created and holds 1.
    EXPECT_EQ(kep::getFileNumber(0, 2003, 1, 7), 1);
    EXPECT_EQ(read_file(root_ + "/REAL/03/exp01/dst/run00007/LastFileNumber"), numberFileBytes(1));
}

TEST_F(DataTree, ExistingNumberFileIsReadAndAdvanced) {
    const std::string runDir = root_ + "/REAL/01/exp12/dst/run00042";
    fs::create_directories(runDir);
    write_file(runDir + "/LastFileNumber", numberFileBytes(41));
    // Any nonzero first argument advances: 7 moves the stored 41 to 42, not to 48.
    EXPECT_EQ(kep::getFileNumber(0, 2001, 12, 42), 41);
    EXPECT_EQ(read_file(runDir + "/LastFileNumber"), numberFileBytes(41));
    EXPECT_EQ(kep::getFileNumber(7, 2001, 12, 42), 42);
    EXPECT_EQ(read_file(runDir + "/LastFileNumber"), numberFileBytes(42));
}

TEST_F(DataTree, EmptyNumberFileReadsAsOne) {
    const std::string runDir = root_ + "/REAL/99/exp05/dst/run01234";
    fs::create_directories(runDir);
    write_file(runDir + "/LastFileNumber", "");
    // An empty file reads as 1 and is left empty when the call does not advance. Advancing from
    // that 1 writes 2.
    EXPECT_EQ(kep::getFileNumber(0, 1999, 5, 1234), 1);
    EXPECT_EQ(read_file(runDir + "/LastFileNumber"), "");
    EXPECT_EQ(kep::getFileNumber(1, 1999, 5, 1234), 2);
    EXPECT_EQ(read_file(runDir + "/LastFileNumber"), numberFileBytes(2));
}

TEST_F(DataTree, YearsAreWrittenWithTwoDigits) {
    const struct {
        int year;
        const char* dir;
    } cases[] = {{1997, "97"}, {1999, "99"}, {2000, "00"}, {2001, "01"}, {2009, "09"}, {2099, "99"}, {2100, "100"}};
    for (const auto& c : cases) {
        EXPECT_EQ(kep::getFileNumber(1, c.year, 3, 10), 1) << c.year;
        EXPECT_TRUE(fs::exists(root_ + "/REAL/" + c.dir + "/exp03/dst/run00010/LastFileNumber")) << c.year;
        // Removing REAL between cases makes every case a new run that counts from 1.
        fs::remove_all(root_ + "/REAL");
    }
    EXPECT_EQ(kep::datatree::twoDigitYear(1999), 99);
    EXPECT_EQ(kep::datatree::twoDigitYear(2000), 0);
}

TEST_F(DataTree, WideNumbersPrintWider) {
    // The widths are minimums: experiment 123 and run 1234567 are printed in full.
    EXPECT_EQ(kep::getFileNumber(1, 2004, 123, 1234567), 1);
    EXPECT_TRUE(fs::exists(root_ + "/REAL/04/exp123/dst/run1234567/LastFileNumber"));
}

TEST_F(DataTree, TestFlagSendsNumberingUnderTest) {
    TEST_Flag = 1;
    // The flag moves the numbering from the REAL subtree to TEST.
    EXPECT_EQ(kep::getFileNumber(1, 1999, 5, 1234), 1);
    EXPECT_TRUE(fs::exists(root_ + "/TEST/99/exp05/dst/run01234/LastFileNumber"));
    EXPECT_FALSE(fs::exists(root_ + "/REAL"));
}

TEST_F(DataTree, NoWriteSwitchNumbersNothing) {
    kep::DstNoWriteSwitch = 1;
    // With the switch on, the call returns 0 and creates nothing under the root.
    EXPECT_EQ(kep::getFileNumber(1, 1999, 5, 1234), 0);
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST(DataTreeSwitches, AreOffWhenTheProcessStarts) {
    // Not a fixture test, so it depends on every fixture's TearDown clearing both switches.
    EXPECT_EQ(kep::DstNoWriteSwitch, 0);
    EXPECT_EQ(TEST_Flag, 0);
}

TEST_F(DataTree, UnusableRootIsReported) {
    const struct {
        const char* value;  // nullptr: unset
        const char* message;
    } cases[] = {
        {nullptr, "[ open: 'QV_ROOT_PATH' env. var. isn't set ]\n"},
        {"", "[ open: 'QV_ROOT_PATH' is not set properly! ]\n"},
        {"data", "[ open: 'QV_ROOT_PATH' is not set properly! ]\n"},
    };
    for (const auto& c : cases) {
        if (c.value) {
            ::setenv("QV_ROOT_PATH", c.value, 1);
        } else {
            ::unsetenv("QV_ROOT_PATH");
        }
        int result = 0;
        const std::string text = capturedStdout(out("stdout"), [&] { result = kep::getFileNumber(1, 1999, 5, 1); });
        // An unset, empty or relative root each returns KEP_FAILURE, and each prints its message
        // on standard output.
        EXPECT_EQ(result, KEP_FAILURE) << (c.value ? c.value : "(unset)");
        EXPECT_EQ(text, c.message);
    }
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(DataTree, RootTooLongForThePathsIsRefused) {
    // Fits alone, but not with the run directory and the number file below it.
    const std::string longRoot = root_ + "/" + std::string(200, 'r');
    ::setenv("QV_ROOT_PATH", longRoot.c_str(), 1);
    int result = 0;
    const std::string text = capturedStdout(out("stdout"), [&] { result = kep::getFileNumber(1, 1999, 5, 1234); });
    EXPECT_EQ(result, KEP_INVALID_DATA);
    EXPECT_EQ(text, "[ open: 'QV_ROOT_PATH' is too long for the data tree paths ]\n");
    EXPECT_TRUE(fs::is_empty(root_));

    // A 230-character subtree passed straight to PathCreation is also refused before any directory
    // is made.
    const std::string subtree = root_ + "/" + std::string(230, 's');
    const std::string pathText = capturedStdout(out("stdout"), [&] {
        result = kep::PathCreation(subtree.c_str(), 99, 5, 1234);
    });
    EXPECT_EQ(result, KEP_INVALID_DATA);
    EXPECT_EQ(pathText, " PathCreation: path below " + subtree + " is too long\n");
    EXPECT_TRUE(fs::is_empty(root_));
}

TEST_F(DataTree, PathCreationLeavesExistingDirectoriesAlone) {
    const std::string subtree = root_ + "/REAL";
    fs::create_directories(subtree + "/99/exp05/dst");
    ::chmod((subtree + "/99").c_str(), 0700);
    EXPECT_EQ(kep::PathCreation(subtree.c_str(), 99, 5, 1234), 0);
    EXPECT_EQ(modeOf(subtree + "/99"), 0700u);
    EXPECT_TRUE(fs::is_directory(subtree + "/99/exp05/dst/run01234"));
}

TEST_F(DataTree, SubtreeThatCannotBeMadeEndsTheProcess) {
    // A file where the root directory must be: REAL cannot be made below it.
    const std::string fileRoot = tmp_.file("plainfile");
    write_file(fileRoot, "x");
    ::setenv("QV_ROOT_PATH", fileRoot.c_str(), 1);
    const std::string output = out("child.out");
    // Runs in a child because this failure ends the process with exit code 1, which would
    // otherwise end the test binary.
    Child child([&] {
        redirectStdout(output);
        kep::getFileNumber(1, 1999, 5, 1234);
        return 0;  // not reached
    });
    const auto result = child.wait(kPatience);
    EXPECT_FALSE(result.timed_out);
    EXPECT_TRUE(result.exited);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(output), " PathCreation: Directory " + fileRoot +
                                     "/REAL doesn't exist.\n Check env. var QV_ROOT_PATH\n");
}

TEST_F(DataTree, DirectoryCreationRetriesUntilTheFaultIsGone) {
    // A file where a directory must be makes mkdir fail even for root. The
    // run directory's message has no newline.
    const std::string real = root_ + "/REAL";
    const struct {
        const char* blocker;
        const char* message;
    } cases[] = {
        {"/99/exp05", "PathCreation: mkdir failed %s, sleep...\n"},
        {"/99/exp05/dst/run01234", "PathCreation: mkdir failed %s, sleep..."},
    };
    for (const auto& c : cases) {
        fs::remove_all(real);
        const std::string blocker = real + c.blocker;
        fs::create_directories(fs::path(blocker).parent_path());
        write_file(blocker, "not a directory");
        const std::string output = out("child.out");
        fs::remove(output);
        Child child([&] {
            redirectStdout(output);
            return kep::getFileNumber(1, 1999, 5, 1234) == 1 ? 0 : 1;
        });
        char expected[512];
        std::snprintf(expected, sizeof expected, c.message, blocker.c_str());
        // The blocker is removed only after at least one failed attempt has been reported, so the
        // retry path is known to have run.
        ASSERT_TRUE(waitForOutput(output, expected, 1)) << c.blocker;
        fs::remove(blocker);
        const auto result = child.wait(kPatience);
        EXPECT_FALSE(result.timed_out) << c.blocker;
        EXPECT_EQ(result.exit_code, 0) << c.blocker;
        // One message for each attempt before the fault went away.
        EXPECT_PRED2(isRepeated, read_file(output), expected) << c.blocker;
        EXPECT_EQ(read_file(real + "/99/exp05/dst/run01234/LastFileNumber"), numberFileBytes(1));
    }
}

TEST_F(DataTree, OpeningTheNumberFileRetriesUntilItSucceeds) {
    // A directory in place of the number file cannot be opened for writing.
    const std::string runDir = root_ + "/REAL/99/exp05/dst/run01234";
    const std::string numberFile = runDir + "/LastFileNumber";
    // Makes LastFileNumber itself a directory, so opening it for writing fails on every attempt.
    fs::create_directories(numberFile);
    const std::string output = out("child.out");
    Child child([&] {
        redirectStdout(output);
        return kep::getFileNumber(1, 1999, 5, 1234);
    });
    const std::string message = "getFileNumber() 2 cannot open " + numberFile + " file, sleep...\n";
    // Waiting for two messages proves there was at least one retry before the fault is cleared.
    ASSERT_TRUE(waitForOutput(output, message, 2));
    // The file appears whole: a retry that found it empty would count from 1.
    const std::string ready = tmp_.file("number41");
    // Writes the number in a separate file and renames it over the blocker, so the retry never
    // sees a missing or half-written file.
    write_file(ready, numberFileBytes(41));
    fs::remove(numberFile);
    fs::rename(ready, numberFile);
    const auto result = child.wait(kPatience);
    EXPECT_FALSE(result.timed_out);
    // The child exits with the number the call returned, here 42 after advancing from 41.
    EXPECT_EQ(result.exit_code, 42);
    EXPECT_EQ(read_file(numberFile), numberFileBytes(42));
}

TEST_F(DataTree, CreatingTheNumberFileRetriesUntilItSucceeds) {
    // A dangling link: the number file does not exist, and creating it fails
    // until the directory the link points into appears.
    const std::string runDir = root_ + "/REAL/99/exp05/dst/run01234";
    fs::create_directories(runDir);
    // The link points into a directory named "later" that does not exist yet, so creating the file
    // through the link fails.
    const std::string target = tmp_.file("later/number");
    fs::create_symlink(target, runDir + "/LastFileNumber");
    const std::string output = out("child.out");
    Child child([&] {
        redirectStdout(output);
        return kep::getFileNumber(1, 1999, 5, 1234);
    });
    const std::string message = "getFileNumber() 1 cannot open " + runDir + "/LastFileNumber file, sleep...\n";
    ASSERT_TRUE(waitForOutput(output, message, 1));
    fs::create_directory(tmp_.file("later"));
    const auto result = child.wait(kPatience);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(read_file(target), numberFileBytes(1));
}

TEST_F(DataTree, FailingWriteIsRetriedWithoutEnd) {
    // A number file on a full device: reading works, writing never does.
    const std::string runDir = root_ + "/REAL/99/exp05/dst/run01234";
    fs::create_directories(runDir);
    // /dev/full can be read, but every write to it fails with "no space", so the write step never
    // succeeds.
    fs::create_symlink("/dev/full", runDir + "/LastFileNumber");
    const std::string output = out("child.out");
    Child child([&] {
        redirectStdout(output);
        kep::getFileNumber(1, 1999, 5, 1234);
        return 0;
    });
    const std::string message = "getFileNumber() 2 cannot write " + runDir + "/LastFileNumber file, sleep...\n";
    EXPECT_TRUE(waitForOutput(output, message, 2));
    // A timeout after half a second is the expected result here: the child is still retrying the
    // write.
    const auto result = child.wait(0.5);
    EXPECT_TRUE(result.timed_out);
}

}  // namespace
