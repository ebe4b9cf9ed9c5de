/*
 * Builds the path names of the logged-data tree below $QV_ROOT_PATH and keeps each run's DST file
 * number in a LastFileNumber file. Each path builder fills the caller's buffer by formatting its
 * parent path first and then appending one component, so a false result at any level means the
 * whole path did not fit. getFileNumber reads the root, builds the subtree and number-file paths,
 * has PathCreation make the directories, and then reads the stored number, advancing it on
 * request. Most file-system failures are retried in sleeping loops without end.
 */
#include "datatree.h"
#include "retcodes.h"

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

// 1999 gives 99 and 2007 gives 7, which the builders print as 07 through %02d.
int twoDigitYear(int year) { return year < 2000 ? year - 1900 : year - 2000; }

// *root is written only on Ok. An empty value fails the '/' test, so it is reported as NotAbsolute
// rather than Unset.
RootState readRoot(const char** root) {
    const char* value = std::getenv(kRootVariable);
    if (value == nullptr) return RootState::Unset;
    if (value[0] != '/') return RootState::NotAbsolute;
    *root = value;
    return RootState::Ok;
}

// vsnprintf returns the length the full text would need, so n >= size means the text was cut: with
// size 256, a 300-character text gives n = 300 and false, and out holds the first 255 characters.
bool formatPath(char* out, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out, size, format, args);
    va_end(args);
    return n >= 0 && static_cast<std::size_t>(n) < size;
}

bool isDirectory(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// Appends to the path already in out[size].
bool appendPath(char* out, std::size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Only the room after the existing text counts: with 250 of 256 bytes used, a 6-character
// component gives n = 6, which is not below 6, because the terminator needs a byte too, so the
// result is false.
bool appendPath(char* out, std::size_t size, const char* format, ...) {
    const std::size_t used = std::strlen(out);
    if (used >= size) return false;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out + used, size - used, format, args);
    va_end(args);
    return n >= 0 && static_cast<std::size_t>(n) < size - used;
}

}  // namespace

bool subtreeDir(char* out, std::size_t size, const char* root, Subtree subtree) {
    return formatPath(out, size, "%s/%s", root, subtree == Subtree::Test ? "TEST" : "REAL");
}

bool catalogueFile(char* out, std::size_t size, const char* realDir) {
    return formatPath(out, size, "%s/.RunCatalog", realDir);
}

bool yearDir(char* out, std::size_t size, const char* base, int yy) { return formatPath(out, size, "%s/%02d", base, yy); }

bool expDir(char* out, std::size_t size, const char* base, int yy, int exp) {
    return yearDir(out, size, base, yy) && appendPath(out, size, "/exp%02d", exp);
}

bool kindDir(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind) {
    return expDir(out, size, base, yy, exp) && appendPath(out, size, "/%s", kindName(kind));
}

bool runDir(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind, int run) {
    return kindDir(out, size, base, yy, exp, kind) && appendPath(out, size, "/run%05d", run);
}

// Each builder rebuilds its parent from the start, and && stops the chain at the first step that
// does not fit. Run 42, file 3 of a DST gives .../run00042/run00042_file003.dst.
bool dataFile(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind, int run, int fileNo) {
    return runDir(out, size, base, yy, exp, kind, run) &&
           appendPath(out, size, "/run%05d_file%03d.%s", run, fileNo, kindName(kind));
}

bool indexFile(char* out, std::size_t size, const char* base, int yy, int exp, Kind kind, int run) {
    return runDir(out, size, base, yy, exp, kind, run) && appendPath(out, size, "/run%05d.idx", run);
}

// Takes no Kind: the number file always sits in the dst run directory.
bool numberFile(char* out, std::size_t size, const char* base, int yy, int exp, int run) {
    return runDir(out, size, base, yy, exp, Kind::Dst, run) && appendPath(out, size, "/LastFileNumber");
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

// The second isDirectory accepts a directory that another process made between the first check and
// mkdir. A path that exists but is not a directory fails.
bool makeDirectory(const char* path) {
    return isDirectory(path) || ::mkdir(path, datatree::kLoggerDirMode) == 0 || isDirectory(path);
}

// pwrite at offset 0 overwrites the previous number in place and does not move the file offset. A
// short write counts as a failure, so the caller's loop writes all four bytes again.
int writeNumber(int fd, std::int32_t value) {
    return ::pwrite(fd, &value, sizeof value, 0) == static_cast<ssize_t>(sizeof value) ? 0 : -1;
}

}  // namespace

int PathCreation(const char* subtree, int yy, int exp, int run) {
    char yearDir[kPathSize], expDir[kPathSize], dstDir[kPathSize], runDir[kPathSize];
    // The run directory is the longest: when it fits, the others do.
    if (!datatree::runDir(runDir, sizeof runDir, subtree, yy, exp, datatree::Kind::Dst, run)) {
        std::printf(" PathCreation: path below %s is too long\n", subtree);
        return KEP_INVALID_DATA;
    }
    datatree::yearDir(yearDir, sizeof yearDir, subtree, yy);
    datatree::expDir(expDir, sizeof expDir, subtree, yy, exp);
    datatree::kindDir(dstDir, sizeof dstDir, subtree, yy, exp, datatree::Kind::Dst);
    // Each pass starts again from the subtree down, parents before children, because mkdir makes
    // one level only. A directory removed during the five-second sleep is therefore made again.
    for (;;) {
        if (!makeDirectory(subtree)) {
            std::printf(" PathCreation: Directory %s doesn't exist.\n", subtree);
            std::printf(" Check env. var QV_ROOT_PATH\n");
            // The whole process ends here, not just this call.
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
        // Reached only when every level exists; any failure sleeps and retries the full chain.
        if (failed == nullptr) return 0;
        ::sleep(5);
    }
}

int getFileNumber(int advance, int year, int exp, int run) {
    // While DST writing is off, no root is read and nothing is created or numbered.
    if (DstNoWriteSwitch) return 0;

    const char* root = nullptr;
    switch (datatree::readRoot(&root)) {
        case datatree::RootState::Unset:
            std::printf("[ open: '%s' env. var. isn't set ]\n", datatree::kRootVariable);
            return KEP_FAILURE;
        case datatree::RootState::NotAbsolute:
            std::printf("[ open: '%s' is not set properly! ]\n", datatree::kRootVariable);
            return KEP_FAILURE;
        case datatree::RootState::Ok:
            break;
    }

    char subtree[kPathSize];
    char numberFile[kPathSize];
    const int yy = datatree::twoDigitYear(year);
    // The number file is the longest path made here: when it fits, every
    // directory above it fits too.
    if (!datatree::subtreeDir(subtree, sizeof subtree, root,
                              TEST_Flag ? datatree::Subtree::Test : datatree::Subtree::Real) ||
        !datatree::numberFile(numberFile, sizeof numberFile, subtree, yy, exp, run)) {
        std::printf("[ open: '%s' is too long for the data tree paths ]\n", datatree::kRootVariable);
        return KEP_INVALID_DATA;
    }
    // The number file fit, and it is longer than the run directory, so PathCreation cannot fail on
    // length here; it either returns 0, blocks, or exits.
    PathCreation(subtree, yy, exp, run);

    struct stat st;
    // A missing file (or any stat failure) is created holding 1 and returns 1 even when advance is
    // set. A later advancing call then returns 2.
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
    // got is 0 to 4. Fewer than four bytes leaves value as 1 below.
    while ((got = ::pread(fd, &value, sizeof value, 0)) < 0) {
        announce("getFileNumber() 1 cannot  read %s file, sleep...\n", numberFile);
        ::sleep(1);
    }
    // An empty file (or one cut inside its number) holds no number yet: 1.
    if (got < static_cast<ssize_t>(sizeof value)) value = 1;

    // Without advance, the stored number is returned unchanged.
    if (!advance) {
        ::close(fd);
        return value;
    }
    // The addition is done unsigned, so INT32_MAX wraps to INT32_MIN without signed overflow. A
    // stored 7 is replaced by 8, and 8 is returned.
    const auto next = static_cast<std::int32_t>(static_cast<std::uint32_t>(value) + 1u);
    while (writeNumber(fd, next) != 0) {
        announce("getFileNumber() 2 cannot write %s file, sleep...\n", numberFile);
        ::sleep(1);
    }
    if (::close(fd) != 0) std::printf("getFileNumber() cannot close 2 %s file %d\n", numberFile, fd);
    return next;
}

}  // namespace kep
