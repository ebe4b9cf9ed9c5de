/*
 * Builds and maintains the logger's data tree below the root directory named by an environment
 * variable. getFileNumber checks that root, puts the TEST or REAL subtree under it (chosen by
 * TEST_Flag) and calls PathCreation for the year, experiment, dst and run directories. It then
 * reads, creates or advances a per-run counter kept as one 32-bit host-order word in the run
 * directory's LastFileNumber file. Failures on directories or on the counter are announced on
 * stdout and retried until they succeed, so both calls may block indefinitely.
 */
#include "datatree.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
int TEST_Flag = 0;
}

namespace kep {

int DstNoWriteSwitch = 0;

namespace datatree {

// Four digits become two: 1999 gives 99 and 2003 gives 3, which the path formats print as "03"
// through %02d.
int twoDigitYear(int year) { return year < 2000 ? year - 1900 : year - 2000; }

// `root` is set only when the value is absolute, so a caller must read it only on Ok.
RootState readRoot(const char** root) {
    const char* value = std::getenv(kRootVariable);
    if (value == nullptr) return RootState::Unset;
    if (value[0] != '/') return RootState::NotAbsolute;
    *root = value;
    return RootState::Ok;
}

bool formatPath(char* out, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    // vsnprintf returns the length the whole text would need, so a result equal to `size` or
    // larger means the text was cut: with size 256, a 256-character path fails because its
    // terminator has no room.
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool isDirectory(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace datatree

namespace {

using datatree::formatPath;
using datatree::isDirectory;
using datatree::kPathSize;

// Announces a retry at once: the operator watches a log, not a stdio buffer.
void announce(const char* format, const char* path) {
    std::printf(format, path);
    std::fflush(stdout);
}

bool makeDirectory(const char* path) {
    // The check after a failed mkdir catches a directory that appeared between the first check and
    // mkdir, which mkdir reports as a failure.
    return isDirectory(path) || ::mkdir(path, datatree::kLoggerDirMode) == 0 || isDirectory(path);
}

int writeNumber(int fd, std::int32_t value) {
    // pwrite always targets offset 0, so the number stays in the file's first four bytes; a short
    // write counts as a failure and is retried by the callers.
    return ::pwrite(fd, &value, sizeof value, 0) == static_cast<ssize_t>(sizeof value) ? 0 : -1;
}

}  // namespace

int PathCreation(const char* subtree, int yy, int exp, int run) {
    char yearDir[kPathSize], expDir[kPathSize], dstDir[kPathSize], runDir[kPathSize];
    // The run directory is the longest: when it fits, the others do.
    if (!formatPath(runDir, sizeof runDir, "%s/%02d/exp%02d/dst/run%05d", subtree, yy, exp, run)) {
        std::printf(" PathCreation: path below %s is too long\n", subtree);
        return -16;
    }
    formatPath(yearDir, sizeof yearDir, "%s/%02d", subtree, yy);
    formatPath(expDir, sizeof expDir, "%s/exp%02d", yearDir, exp);
    formatPath(dstDir, sizeof dstDir, "%s/dst", expDir);
    // Each pass rebuilds the whole chain from the top and waits five seconds after any failed
    // level. Only a subtree that cannot be made ends the process, with exit status 1.
    for (;;) {
        if (!makeDirectory(subtree)) {
            std::printf(" PathCreation: Directory %s doesn't exist.\n", subtree);
            std::printf(" Check env. var QV_ROOT_PATH\n");
            std::exit(1);
        }
        const char* failed = nullptr;
        for (const char* dir : {yearDir, expDir, dstDir}) {
            if (!makeDirectory(dir)) {
                announce("PathCreation: mkdir failed %s, sleep...\n", dir);
                failed = dir;
                break;
            }
        }
        if (failed == nullptr && !makeDirectory(runDir)) {
            announce("PathCreation: mkdir failed %s, sleep...", runDir);
            failed = runDir;
        }
        if (failed == nullptr) return 0;
        ::sleep(5);
    }
}

int getFileNumber(int advance, int year, int exp, int run) {
    // With the no-write switch on, no directory or counter file is touched.
    if (DstNoWriteSwitch) return 0;

    const char* root = nullptr;
    switch (datatree::readRoot(&root)) {
        case datatree::RootState::Unset:
            std::printf("[ open: '%s' env. var. isn't set ]\n", datatree::kRootVariable);
            return -1;
        case datatree::RootState::NotAbsolute:
            std::printf("[ open: '%s' is not set properly! ]\n", datatree::kRootVariable);
            return -1;
        case datatree::RootState::Ok:
            break;
    }

    char subtree[kPathSize];
    char numberFile[kPathSize];
    const int yy = datatree::twoDigitYear(year);
    // The number file is the longest path made here: when it fits, every
    // directory above it fits too.
    if (!formatPath(subtree, sizeof subtree, "%s/%s", root, TEST_Flag ? "TEST" : "REAL") ||
        !formatPath(numberFile, sizeof numberFile, "%s/%02d/exp%02d/dst/run%05d/LastFileNumber", subtree, yy, exp,
                    run)) {
        std::printf("[ open: '%s' is too long for the data tree paths ]\n", datatree::kRootVariable);
        return -16;
    }
    PathCreation(subtree, yy, exp, run);

    struct stat st;
    // Any stat failure is taken as "no counter yet". The file is created holding 1, and 1 is
    // returned whether or not `advance` is set.
    if (::stat(numberFile, &st) != 0) {
        int fd;
        while ((fd = ::open(numberFile, O_WRONLY | O_CREAT, datatree::kNumberFileMode)) < 0) {
            announce("getFileNumber() 1 cannot open %s file, sleep...\n", numberFile);
            ::sleep(1);
        }
        while (writeNumber(fd, 1) != 0) {
            announce("getFileNumber() 2 cannot write %s file, sleep...\n", numberFile);
            ::sleep(1);
        }
        // A failed close has released the descriptor all the same: never retry it.
        if (::close(fd) != 0) std::printf("getFileNumber() cannot close 1 %s file %d\n", numberFile, fd);
        return 1;
    }

    int fd;
    while ((fd = ::open(numberFile, O_RDWR)) < 0) {
        announce("getFileNumber() 2 cannot open %s file, sleep...\n", numberFile);
        ::sleep(1);
    }
    std::int32_t value = 0;
    ssize_t got;
    while ((got = ::pread(fd, &value, sizeof value, 0)) < 0) {
        announce("getFileNumber() 1 cannot  read %s file, sleep...\n", numberFile);
        ::sleep(1);
    }
    // An empty file (or one cut inside its number) holds no number yet: 1.
    if (got < static_cast<ssize_t>(sizeof value)) value = 1;

    // Without `advance` the stored number comes back unchanged and the file is left as it was.
    if (!advance) {
        ::close(fd);
        return value;
    }
    // The addition is done unsigned so that 2147483647 wraps to -2147483648 rather than
    // overflowing a signed int. A stored 7 is written back as 8, and 8 is returned.
    const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
    while (writeNumber(fd, next) != 0) {
        announce("getFileNumber() 2 cannot write %s file, sleep...\n", numberFile);
        ::sleep(1);
    }
    // The new number is already written when close fails, so the failure is only reported and
    // `next` is still returned.
    if (::close(fd) != 0) std::printf("getFileNumber() cannot close 2 %s file %d\n", numberFile, fd);
    return next;
}

}  // namespace kep
