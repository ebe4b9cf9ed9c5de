#include "filestream.h"
#include "write_path.h"

#include "filecalls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// Writes, truncations, room queries and block reads go through the seam that
// tests can make fail.
namespace sys = kep::filecalls;

namespace {

// Positions are 32-bit and handed out as int: a file never grows past this.
constexpr std::uint64_t kMaxFileSize = INT_MAX;

// How long, and down to what room left, the file system's last answer about its
// free room is trusted for the writes that follow it. Other processes may fill
// the disk meanwhile: a write that then fails for lack of room is still refused
// with -8, so the bounds only decide how often the question is asked.
constexpr std::int64_t kRoomTrustMs = 200;
constexpr int kWritesPerClockLook = 16;
constexpr double kRoomMargin = 64.0 * 1048576;

// A writer holds two blocks in its buffer up to this block size; larger blocks
// already hold whole events of any usual size.
constexpr int kLargestDoubledBlock = 1 << 20;

std::int64_t monotonicMs() {
    timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return std::int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool isNoRoom(int err) { return err == ENOSPC || err == EDQUOT; }

// pread/pwrite until done, end of file or a failure. Returns the bytes moved, or -1
// with errno set when nothing could be moved because of a failure.
ssize_t readFully(int fd, void* buffer, std::size_t n, std::uint64_t at) {
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = sys::pread(fd, static_cast<char*>(buffer) + done, n - done, static_cast<off_t>(at + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

// Reads up to n bytes from `at` on, as far as the disk lets it. A disk fails
// every request that covers a byte it cannot read: such a request is narrowed
// down by halves, so that every byte before the failing one is obtained.
// Returns the bytes obtained; `err` is the errno that stopped the read short of
// n bytes and of the file's end, else 0.
std::size_t readUpTo(int fd, void* buffer, std::size_t n, std::uint64_t at, int& err) {
    err = 0;
    std::size_t done = 0;
    std::size_t suspect = 0;  // bytes from `done` on that a failed request covered
    while (done < n) {
        const std::size_t want = suspect > 0 ? std::max<std::size_t>(suspect / 2, 1) : n - done;
        const ssize_t r = sys::pread(fd, static_cast<char*>(buffer) + done, want, static_cast<off_t>(at + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            if (want == 1) {
                err = errno;
                break;
            }
            suspect = want;
            continue;
        }
        if (r == 0) break;
        done += static_cast<std::size_t>(r);
        suspect -= std::min(suspect, static_cast<std::size_t>(r));
    }
    return done;
}

// Writes the pieces one after the other from `at` on, in as few calls as the
// system allows; `at` ends past the last byte written. Returns 0, or -1 with
// errno set (a write that stops short without an error reports ENOSPC, the
// usual reason).
KEP_WRITE_PATH int writeAllAt(int fd, iovec* pieces, int count, std::uint64_t& at) {
    while (count > 0) {
        ssize_t r = count == 1 ? sys::pwrite(fd, pieces[0].iov_base, pieces[0].iov_len, static_cast<off_t>(at))
                               : sys::pwritev(fd, pieces, count, static_cast<off_t>(at));
        if (r < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (r == 0) {
            errno = ENOSPC;
            return -1;
        }
        at += static_cast<std::uint64_t>(r);
        auto done = static_cast<std::size_t>(r);
        for (; count > 0 && done >= pieces[0].iov_len; ++pieces, --count) done -= pieces[0].iov_len;
        if (count > 0 && done > 0) {  // a piece written in part goes on where the write stopped
            pieces[0].iov_base = static_cast<char*>(pieces[0].iov_base) + done;
            pieces[0].iov_len -= done;
        }
    }
    return 0;
}

// A call that returns 0 or -1 with errno, made again while a signal
// interrupts it.
template <class Call>
int repeatedOnEintr(Call call) {
    int rc;
    while ((rc = call()) != 0 && errno == EINTR) {
    }
    return rc;
}

// ftruncate, repeated when a signal interrupts it: 0, or -1 with errno set.
int truncateFile(int fd, std::uint64_t size) {
    return repeatedOnEintr([&] { return sys::ftruncate(fd, static_cast<off_t>(size)); });
}

int writeFully(int fd, const void* buffer, std::size_t n, std::uint64_t at) {
    iovec piece{const_cast<void*>(buffer), n};
    return writeAllAt(fd, &piece, 1, at);
}

}  // namespace

filestream::filestream() = default;

filestream::~filestream() {
    if (is_open() && close() < 0) releaseFile();
}

void filestream::setMsg(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg_, sizeof msg_, fmt, ap);
    va_end(ap);
}

// A failed system call: "<who>: <call> failed. errno=<n> : <text>", -1.
int filestream::callFailed(const char* who, const char* call) {
    const int err = errno;
    setMsg("%s: %s failed. errno=%d : %s", who, call, err, std::strerror(err));
    return KEP_FAILURE;
}

// The buffer holds nothing of the file.
void filestream::forgetBuffer() {
    valid_ = 0;
    offset_ = 0;
    clean_ = 1;
    mirrored_ = true;
    roomLeft_ = -1;
}

// Gives up the descriptor and the buffer whatever state they are in.
void filestream::releaseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.reset();
    pos_ = 0;
    forgetBuffer();
    cutTo_ = kNoCut;
    restore_.clear();
}

// ---------------------------------------------------------------------------
// Naming and options

int filestream::setname(const char* name, int mode) {
    if (!name || !*name) {
        setMsg("setname: Filename is missing.");
        return KEP_FAILURE;
    }
    if (is_open()) {
        setMsg("setname: file '%s' is open.", path_);
        return KEP_FAILURE;
    }
    char full[PATH_MAX + kPathSize];
    if (name[0] == '/') {
        if (std::strlen(name) >= kPathSize) {
            setMsg("setname: name is longer than %d characters.", kPathSize - 1);
            return KEP_FAILURE;
        }
        std::strcpy(full, name);
    } else {
        char cwd[PATH_MAX];
        if (!::getcwd(cwd, sizeof cwd)) return callFailed("setname", "getcwd");
        if (std::strlen(cwd) + 1 + std::strlen(name) >= kPathSize) {
            setMsg("setname: name is longer than %d characters.", kPathSize - 1);
            return KEP_FAILURE;
        }
        std::snprintf(full, sizeof full, "%s/%s", cwd, name);
    }
    std::strcpy(path_, full);
    hasPath_ = true;
    mode_ = mode;
    closeErrno_ = 0;
    return 0;
}

int filestream::setbuf(int size) {
    if (size < 1) {
        setMsg("setbuf: buffer size %d refused, keeping %d.", size, nextBufSize_);
        return KEP_FAILURE;
    }
    nextBufSize_ = size;
    return 0;
}

int filestream::lock(int behavior) {
    lockBehavior_ = behavior;
    return 0;
}

const char* filestream::getname() { return hasPath_ ? path_ : nullptr; }
int filestream::getmode() { return mode_; }
int filestream::getbuf() { return nextBufSize_; }
const char* filestream::getErrorMsg() { return msg_; }
KEP_WRITE_PATH int filestream::is_open() { return fd_ >= 0 ? 1 : 0; }
KEP_WRITE_PATH unsigned int filestream::getpos() { return pos_; }
int filestream::getStreamType() { return 1; }
int filestream::isInMemoryStreamType() { return 0; }
int filestream::receive() { return KEP_NOT_IMPLEMENTED; }

// ---------------------------------------------------------------------------
// Opening and closing

int filestream::takeLock() {
    if (lockBehavior_ <= NoLock) return 0;
    if (lockBehavior_ != WaitForLock && lockBehavior_ != FailIfLocked) return KEP_FAILURE;
    struct flock fl {};
    fl.l_type = mode_ == ReadMode ? F_RDLCK : F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // the whole file, however far it grows
    if (lockBehavior_ == WaitForLock) {
        if (::fcntl(fd_, F_SETLKW, &fl) == 0) return 0;
        switch (errno) {
        case EINTR: return KEP_INTERRUPTED;
        case EDEADLK: return KEP_DEADLOCK;
        case ENOLCK: return KEP_TOO_MANY_LOCKS;
        case ETIMEDOUT: return KEP_TIMEOUT;
        default: return KEP_INTERNAL_ERROR;
        }
    }
    if (::fcntl(fd_, F_SETLK, &fl) == 0) return 0;
    switch (errno) {
    case EACCES:
    case EAGAIN: return KEP_RESOURCE_BUSY;
    case ENOLCK: return KEP_TOO_MANY_LOCKS;
    case ETIMEDOUT: return KEP_TIMEOUT;
    default: return KEP_INTERNAL_ERROR;
    }
}

int filestream::open() { return openFile(nullptr); }

int filestream::openKeeping(KeepPrefix keep) {
    if (mode_ != WriteMode || !keep) {
        if (is_open()) return 0;
        setMsg("open: Sorry! This open mode is not supported yet!");
        return KEP_FAILURE;
    }
    return openFile(keep);
}

// open, and in write mode with `keep` given, openKeeping.
int filestream::openFile(KeepPrefix keep) {
    if (is_open()) return 0;
    closeErrno_ = 0;
    if (!hasPath_) {
        setMsg("open: Filename is missing.");
        return KEP_FAILURE;
    }
    bufSize_ = nextBufSize_;
    windowSize_ = mode_ == WriteMode && bufSize_ <= kLargestDoubledBlock ? 2 * bufSize_ : bufSize_;
    buf_.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(windowSize_)]());
    if (!buf_) return KEP_OUT_OF_MEMORY;
    forgetBuffer();

    auto fail = [this](int rc) {
        releaseFile();
        return rc;
    };

    if (mode_ == ReadMode) {
        struct stat st {};
        if (::stat(path_, &st) != 0) {
            setMsg("open: %s", std::strerror(errno));
            return fail(KEP_FAILURE);
        }
        fd_ = ::open(path_, O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) {
            setMsg("open: fail to open '%s' : %s", path_, std::strerror(errno));
            return fail(KEP_FAILURE);
        }
        if (::fstat(fd_, &st) != 0) {
            setMsg("open: %s", std::strerror(errno));
            return fail(KEP_FAILURE);
        }
        if (S_ISDIR(st.st_mode)) {
            setMsg("open: fail to open '%s' : %s", path_, std::strerror(EISDIR));
            return fail(KEP_FAILURE);
        }
        if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
            setMsg("open: %s", std::strerror(EFBIG));
            return fail(KEP_FAILURE);
        }
        end_ = static_cast<std::uint32_t>(st.st_size);
    } else if (mode_ == WriteMode) {
        fd_ = ::open(path_, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) {
            setMsg("open: fail to open '%s' : %s", path_, std::strerror(errno));
            return fail(KEP_FAILURE);
        }
        end_ = 0;
    } else {
        setMsg("open: Sorry! This open mode is not supported yet!");
        return fail(KEP_FAILURE);
    }
    pos_ = 0;

    int rc = takeLock();
    if (rc < 0) return fail(rc);
    diskEnd_ = 0;
    // The file is truncated, or read and cut, only once the lock is held, so
    // that a writer refused by the lock leaves the file as it was.
    if (mode_ == WriteMode && (rc = startWriting(keep)) < 0) return fail(rc);
    // Definition positions of an earlier file mean nothing in this one: a writer
    // writes its definitions again. A reader forgets the definitions themselves,
    // since another file may define a name it met before differently; every table
    // finds its definition in its own file.
    if (mode_ == ReadMode)
        forgetDefinitions();
    else
        forgetDefinitionPositions();
    return 0;
}

// The write mode's start, with the lock held: the file emptied, or, with `keep`
// given, its first bytes kept and the stream at their end.
int filestream::startWriting(KeepPrefix keep) {
    if (!keep) {
        if (truncateFile(fd_, 0) != 0) {
            setMsg("open: fail to open '%s' : %s", path_, std::strerror(errno));
            return KEP_FAILURE;
        }
        return 0;
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        setMsg("open: %s", std::strerror(errno));
        return KEP_FAILURE;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
        setMsg("open: %s", std::strerror(EFBIG));
        return KEP_FAILURE;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(size);
    } catch (const std::bad_alloc&) {
        setMsg("open: %s", std::strerror(ENOMEM));
        return KEP_OUT_OF_MEMORY;
    }
    const ssize_t got = readFully(fd_, bytes.data(), size, 0);
    if (got < 0) return callFailed("open", "read");
    // A file that shrank meanwhile (no lock asked for) is kept as far as it was read.
    const std::size_t kept = std::min(keep(bytes.data(), static_cast<std::size_t>(got)), static_cast<std::size_t>(got));
    if (kept < size && truncateFile(fd_, kept) != 0) return callFailed("open", "ftruncate");
    end_ = static_cast<std::uint32_t>(kept);
    diskEnd_ = kept;
    return loadBlock(end_, "open");
}

int filestream::close() {
    if (!is_open()) return 0;
    // An event left unfinished would stop every reader at its zero length word.
    if (mode_ == WriteMode) dropUnfinishedEvent();
    // buflush also does first what a refused call left to do (a cut, bytes to
    // write back), also when the buffer holds nothing to write.
    if (mode_ == WriteMode) {
        int rc = buflush();
        if (rc < 0) return rc;
    }
    // A position moved to past the last written byte still counts as the file's
    // end; bytes past the end that a failed cut left in the file go.
    struct stat st {};
    if (mode_ == WriteMode && ::fstat(fd_, &st) == 0 && static_cast<std::uint64_t>(st.st_size) != end_ &&
        truncateFile(fd_, end_) != 0)
        return callFailed("close", "ftruncate");
    pos_ = 0;
    if (lockBehavior_ > NoLock) {
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        ::fcntl(fd_, F_SETLK, &fl);
    }
    // The descriptor is gone after close(2) whatever it reports, so it is never
    // kept; the failure is, with the path, since writes may be lost with it.
    const int rc = sys::close(fd_);
    const int err = errno;
    fd_ = -1;
    releaseFile();
    if (rc != 0) {
        closeErrno_ = err;
        return reportCloseFailure();
    }
    hasPath_ = false;
    path_[0] = '\0';
    return static_cast<int>(end_);
}

// "close: close of '<path>' failed. errno=<n> : <text>", -1.
int filestream::reportCloseFailure() {
    setMsg("close: close of '%s' failed. errno=%d : %s", path_, closeErrno_, std::strerror(closeErrno_));
    return KEP_FAILURE;
}

int filestream::takeCloseFailure() {
    if (closeErrno_ == 0) return 0;
    const int rc = reportCloseFailure();
    closeErrno_ = 0;
    return rc;
}

// ---------------------------------------------------------------------------
// The buffered block

// Marks bytes [lo, hi) of the buffered block as changed since they were last written.
KEP_WRITE_PATH void filestream::markDirty(int lo, int hi) {
    if (clean_) {
        dirtyLo_ = lo;
        dirtyHi_ = hi;
    } else {
        dirtyLo_ = std::min(dirtyLo_, lo);
        dirtyHi_ = std::max(dirtyHi_, hi);
    }
    clean_ = 0;
}

// Puts the buffered block back where it lies in the file. Only the bytes changed
// since the last write go out: the others are in the file already.
KEP_WRITE_PATH int filestream::writeBlock(const char* who) { return writeBufferAnd(nullptr, 0, who); }

// Writes the buffer's changed bytes, then n bytes of src at the position: in one
// call when the changed bytes end at the position.
KEP_WRITE_PATH int filestream::writeBufferAnd(const char* src, std::size_t n, const char* who) {
    const int lo = clean_ ? 0 : std::min(dirtyLo_, valid_);
    const int hi = clean_ ? 0 : std::min(dirtyHi_, valid_);
    iovec pieces[2];
    int count = 0;
    std::uint64_t at = pos_;
    if (hi > lo) {
        pieces[count++] = {buf_.get() + lo, static_cast<std::size_t>(hi - lo)};
        at = blockStart() + static_cast<std::uint32_t>(lo);
    }
    const std::uint64_t sizeBefore = diskEnd_;
    if (n > 0 && count > 0 && hi != offset_) {
        if (writeAllAt(fd_, pieces, count, at) < 0) return writeFailed(who, sizeBefore);
        diskEnd_ = std::max(diskEnd_, at);
        count = 0;
        at = pos_;
    }
    if (n > 0) pieces[count++] = {const_cast<char*>(src), n};
    if (count > 0) {
        if (writeAllAt(fd_, pieces, count, at) < 0) return writeFailed(who, sizeBefore);
        diskEnd_ = std::max(diskEnd_, at);
    }
    clean_ = 1;
    return 0;
}

// A failed write leaves the buffer as it was, its changed bytes still to be
// written, and the file as long as it was before: what the write added is cut
// off again, so that a file ends only after bytes the stream reported written.
int filestream::writeFailed(const char* who, std::uint64_t sizeBefore) {
    const int err = errno;
    noRoom_ = isNoRoom(err);
    cutBackTo(sizeBefore);
    errno = err;
    return callFailed(who, "write");
}

// Cuts the file back to `size` bytes when it holds more. A file that is
// shorter is left alone: a cut never makes a file longer. A cut that fails is
// owed. False when it failed, errno set.
bool filestream::cutBackTo(std::uint64_t size) {
    cutTo_ = std::min(cutTo_, size);
    return makeOwed() == nullptr;
}

// The owed work before a call of `who` goes on: 0, or -1 with its message
// while it cannot be made (the call then changes nothing else). The same code
// whatever the call and whatever failed: the caller's bytes were not refused,
// an earlier call's undoing was.
int filestream::settleOwedFor(const char* who) {
    if (const char* call = makeOwed()) return callFailed(who, call);
    return 0;
}

// Makes the owed work: the cut, then the file bytes written back (those that
// still lie in the file). Null when nothing is owed any more; else the system
// call that failed, errno set, and the rest stays owed.
const char* filestream::makeOwed() {
    auto stillOwed = [this](const char* call) {
        roomLeft_ = -1;  // the guard of the fast path, see the owed work's state
        return call;
    };
    if (cutTo_ != kNoCut) {
        struct stat st {};
        if (::fstat(fd_, &st) != 0) return stillOwed("fstat");
        auto onDisk = static_cast<std::uint64_t>(st.st_size);
        if (onDisk > cutTo_) {
            if (truncateFile(fd_, cutTo_) != 0) {
                diskEnd_ = onDisk;
                return stillOwed("ftruncate");
            }
            onDisk = cutTo_;
        }
        diskEnd_ = onDisk;
        cutTo_ = kNoCut;
    }
    if (!restore_.empty()) {
        if (restoreAt_ < diskEnd_) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(restore_.size(), diskEnd_ - restoreAt_));
            if (writeFully(fd_, restore_.data(), n, restoreAt_) < 0) return stillOwed("write");
        }
        restore_.clear();
    }
    return nullptr;
}

// Reads the file bytes in [from, to) that a call is about to write over, so
// that putBackFileBytes can restore them: 0, or -1 (nothing written yet).
int filestream::saveFileBytes(std::uint64_t from, std::uint64_t to, const char* who) {
    overwrittenAt_ = from;
    overwritten_.clear();
    to = std::min(to, diskEnd_);
    if (from >= to) return 0;
    overwritten_.resize(static_cast<std::size_t>(to - from));
    if (readFully(fd_, overwritten_.data(), overwritten_.size(), from) != static_cast<ssize_t>(overwritten_.size())) {
        overwritten_.clear();
        return callFailed(who, "read");
    }
    return 0;
}

// After a refused write: the file as it was, `sizeBefore` bytes long with the
// bytes saved by saveFileBytes; what fails of that is owed. The
// message is that of the refusal, unless undoing it fails too.
void filestream::putBackFileBytes(std::uint64_t sizeBefore, const char* who) {
    const int err = errno;
    cutTo_ = std::min(cutTo_, sizeBefore);
    if (!overwritten_.empty()) {
        restore_.swap(overwritten_);
        restoreAt_ = overwrittenAt_;
        overwritten_.clear();
    }
    if (const char* call = makeOwed()) callFailed(who, call);
    errno = err;
}

// Reads the file's bytes of the buffered block, once they are needed. Changed
// bytes are written first, so that the block read holds them too.
int filestream::mirrorBlock(const char* who) {
    if (mirrored_) return 0;
    if (!clean_) {
        int rc = writeBlock(who);
        if (rc < 0) return rc;
    }
    ssize_t got = readFully(fd_, buf_.get(), static_cast<std::size_t>(valid_), blockStart());
    if (got < 0) return callFailed(who, "read");
    // Counted bytes not in the file yet lie in a hole: zeros.
    std::memset(buf_.get() + got, 0, static_cast<std::size_t>(valid_ - got));
    mirrored_ = true;
    return 0;
}

// Marks bytes [lo, hi) of the buffered block as about to change. In a block that
// has not been read, the changed bytes must stay one run, since only they are
// known: a change apart from them makes the block be read first.
int filestream::changeBlock(int lo, int hi, const char* who) {
    if (!mirrored_ && !clean_ && (hi < dirtyLo_ || lo > dirtyHi_)) {
        int rc = mirrorBlock(who);
        if (rc < 0) return rc;
    }
    markDirty(lo, hi);
    return 0;
}

// Makes the buffer stand for the block that holds `position` and moves there.
// Unwritten bytes of the block held so far are written first. In read mode the
// block is read at once; in write mode only when its bytes are read back
// (mirrorBlock): a writer that moves back to patch a length word and on again
// then costs one small write instead of reading and rewriting whole blocks. In
// write mode the bytes between the file's data and the position count as
// written zeros, so the file reaches every position moved to, whatever the
// buffer size.
int filestream::loadBlock(std::uint32_t position, const char* who) {
    if (mode_ == WriteMode && !clean_) {
        int rc = writeBlock(who);
        if (rc < 0) return rc;
    }
    const std::uint32_t start = position - position % static_cast<std::uint32_t>(bufSize_);
    valid_ = 0;
    offset_ = static_cast<int>(position - start);
    pos_ = position;
    clean_ = 1;
    mirrored_ = true;
    if (mode_ == WriteMode) {
        if (start < end_) {
            valid_ = static_cast<int>(std::min<std::uint32_t>(end_ - start, static_cast<std::uint32_t>(windowSize_)));
            mirrored_ = false;
        }
    } else {
        // The bytes before one the disk cannot read are served; the failure is
        // reported once the position has reached it.
        int err = 0;
        valid_ = static_cast<int>(readUpTo(fd_, buf_.get(), static_cast<std::size_t>(bufSize_), start, err));
        if (err != 0 && offset_ >= valid_) {
            errno = err;
            return callFailed(who, "read");
        }
    }
    if (mode_ == WriteMode && offset_ > valid_) {
        std::memset(buf_.get() + valid_, 0, static_cast<std::size_t>(offset_ - valid_));
        markDirty(valid_, offset_);
        valid_ = offset_;
    }
    return 0;
}

int filestream::setpos(unsigned int position) {
    if (!is_open() || bufSize_ < 1 || !buf_) {
        setMsg("setpos: file is not open!");
        return KEP_FAILURE;
    }
    const std::uint32_t start = blockStart();
    if (mode_ == ReadMode) {
        if (position > end_) {
            setMsg("setpos: Trying to position beyond EOF");
            return KEP_END_OF_DATA;
        }
        if (valid_ > 0 && position >= start && position - start <= static_cast<std::uint32_t>(valid_)) {
            pos_ = position;
            offset_ = static_cast<int>(position - start);
            return 0;
        }
        return loadBlock(position, "setpos");
    }
    if (mode_ == WriteMode) {
        if (position > kMaxFileSize) {
            setMsg("setpos: lseek failed. errno=%d : %s", EFBIG, std::strerror(EFBIG));
            return KEP_FAILURE;
        }
        // Bytes of a refused call still in the file would show in a gap past the end.
        if (settleOwed("setpos") < 0) return KEP_FAILURE;
        if (valid_ > 0 && position >= start && position - start < static_cast<std::uint32_t>(windowSize_)) {
            const int offset = static_cast<int>(position - start);
            if (offset > valid_) {
                int rc = changeBlock(valid_, offset, "setpos");
                if (rc < 0) return rc;
                std::memset(buf_.get() + valid_, 0, static_cast<std::size_t>(offset - valid_));
                valid_ = offset;
            }
            pos_ = position;
            offset_ = offset;
        } else {
            int rc = loadBlock(position, "setpos");
            if (rc < 0) return rc;
        }
        end_ = std::max(end_, pos_);
        return 0;
    }
    return KEP_NOT_IMPLEMENTED;
}

// ---------------------------------------------------------------------------
// Reading and writing

int filestream::get(void* buffer, int n) {
    if (!is_open()) {
        setMsg("get: file is not open.");
        return KEP_NOT_OPEN;
    }
    if (n < 0 || (!buffer && n > 0)) {
        setMsg("get: bad request of %d bytes.", n);
        return KEP_FAILURE;
    }
    // A writer's get may write its buffer first: what a refused call owes comes before.
    if (mode_ == WriteMode && settleOwed("get") < 0) return KEP_FAILURE;
    if (offset_ > valid_) {  // the file changed underneath
        int rc = loadBlock(pos_, "get");
        if (rc < 0) {
            callFailed("get", "setpos");
            return rc;
        }
    }
    char* dst = static_cast<char*>(buffer);
    int left = n;
    while (left > 0) {
        if (offset_ < valid_) {
            if (int rc = mirrorBlock("setpos"); rc < 0) return rc;
            const int k = std::min(left, valid_ - offset_);
            std::memcpy(dst, buf_.get() + offset_, static_cast<std::size_t>(k));
            offset_ += k;
            pos_ += static_cast<std::uint32_t>(k);
            dst += k;
            left -= k;
            continue;
        }
        if (pos_ >= kMaxFileSize) {
            setMsg("get: no more data");
            return KEP_END_OF_DATA;
        }
        const auto size = static_cast<std::uint32_t>(bufSize_);
        if (mode_ == ReadMode && pos_ % size == 0 && static_cast<std::uint32_t>(left) >= size) {
            // Whole blocks go straight into the caller's buffer.
            std::size_t want = static_cast<std::size_t>(left) - static_cast<std::size_t>(left) % size;
            want = std::min<std::size_t>(want, kMaxFileSize - pos_);
            int err = 0;
            const std::size_t got = readUpTo(fd_, dst, want, pos_, err);
            pos_ += static_cast<std::uint32_t>(got);
            dst += got;
            left -= static_cast<int>(got);
            valid_ = 0;
            offset_ = 0;
            if (err != 0) {  // the bytes before the failing one are the caller's
                errno = err;
                return callFailed("get", "read");
            }
            if (got < want) {
                setMsg("get: no more data");
                return KEP_END_OF_DATA;
            }
            continue;
        }
        int rc = loadBlock(pos_, mode_ == WriteMode ? "setpos" : "get");
        if (rc < 0) return rc;
        if (offset_ >= valid_) {
            setMsg("get: no more data");
            return KEP_END_OF_DATA;
        }
    }
    return n;
}

// Whether n bytes put at buffer offset `at` stay in the buffer, within the room
// the file system last reported, with no system call: they lie before the end
// of the window, and the block's changed bytes stay one run.
KEP_WRITE_PATH bool filestream::staysInBuffer(int at, int n) const {
    return n > 0 && n < windowSize_ - at && n <= roomLeft_ && mode_ == WriteMode && fd_ >= 0 &&
           std::uint64_t{blockStart()} + static_cast<std::uint64_t>(at) + static_cast<std::uint64_t>(n) <= kMaxFileSize &&
           (mirrored_ || clean_ || (at + n >= dirtyLo_ && at <= dirtyHi_));
}

// Counts n bytes just placed at the position as put.
KEP_WRITE_PATH void filestream::takeInBuffer(int n) {
    roomLeft_ -= n;
    markDirty(offset_, offset_ + n);
    offset_ += n;
    pos_ += static_cast<std::uint32_t>(n);
    valid_ = std::max(valid_, offset_);
    end_ = std::max(end_, pos_);
}

KEP_WRITE_PATH int filestream::put(const void* buffer, int n) {
    // The usual put: a writer's bytes that stay in the buffer. No system call,
    // no state to save.
    if (buffer && staysInBuffer(offset_, n)) {
        std::memcpy(buf_.get() + offset_, buffer, static_cast<std::size_t>(n));
        takeInBuffer(n);
        return n;
    }
    if (!is_open()) {
        setMsg("put: file is not open.");
        return KEP_NOT_OPEN;
    }
    if (mode_ != WriteMode) {
        setMsg("put: file '%s' is not open for writing.", path_);
        return KEP_FAILURE;
    }
    if (n < 0 || (!buffer && n > 0)) {
        setMsg("put: bad request of %d bytes.", n);
        return KEP_FAILURE;
    }
    if (std::uint64_t{pos_} + static_cast<std::uint64_t>(n) > kMaxFileSize) {
        setMsg("put: write failed. errno=%d : %s", EFBIG, std::strerror(EFBIG));
        return KEP_FAILURE;
    }
    if (int rc = settleOwed("put"); rc < 0) return rc;
    const bool writes = putMayWrite(n);
    if (!roomFor(n, writes)) return KEP_DISK_OVERFLOW;
    roomLeft_ -= n;
    noRoom_ = false;
    return refusedForRoom(putBytes(static_cast<const char*>(buffer), n, writes));
}

// Whether a put of n bytes at the position may write to the file: it fills the
// window, or puts whole blocks from a block's start (they go to the file
// straight from the caller), or changes bytes apart from the changed bytes of
// a block not read yet (which is read, and so written, first).
bool filestream::putMayWrite(int n) const {
    if (n >= windowSize_ - offset_) return true;
    if (offset_ == 0 && n >= bufSize_) return true;
    return !mirrored_ && !clean_ && (offset_ + n < dirtyLo_ || offset_ > dirtyHi_);
}

// Offered only at the end of what the buffer holds, so that the bytes filled
// and not kept overwrite nothing; and only where the changed bytes stay one run
// whatever part of the n bytes is kept.
KEP_WRITE_PATH void* filestream::putArea(int n) {
    if (offset_ != valid_ || pos_ != end_ || !staysInBuffer(offset_, n)) return nullptr;
    if (!mirrored_ && !clean_ && (offset_ < dirtyLo_ || offset_ > dirtyHi_)) return nullptr;
    return buf_.get() + offset_;
}

KEP_WRITE_PATH void filestream::commitPut(int n) { takeInBuffer(n); }

// A length word patched in the buffer, as setpos there, put and setpos back
// would do, without moving.
KEP_WRITE_PATH int filestream::overwrite(unsigned int position, const void* bytes, int n) {
    const std::uint32_t start = blockStart();
    if (position >= start && position <= pos_ && pos_ - position >= static_cast<std::uint32_t>(n) && bytes) {
        const int at = static_cast<int>(position - start);
        if (staysInBuffer(at, n)) {
            roomLeft_ -= n;
            markDirty(at, at + n);
            // A length word, mostly: copied in place, without a library call.
            if (n == 4)
                std::memcpy(buf_.get() + at, bytes, 4);
            else
                std::memcpy(buf_.get() + at, bytes, static_cast<std::size_t>(n));
            return 0;
        }
    }
    return datastream::overwrite(position, bytes, n);
}

// put once the room is known: n, or a code. A put that `writes` (putMayWrite)
// may change the file. When it fails, for lack of room or any other reason,
// the stream goes back to where it was, its buffer as it was, and the file as
// it was: what the put added is cut off, and the file bytes its writes may
// cover (from the buffer's changed bytes or the position, whichever comes
// first, to the end of either), read before, are written back. A refused put
// leaves no trace.
int filestream::putBytes(const char* src, int n, bool writes) {
    if (!writes) return copyBytes(src, n);
    const std::uint32_t pos = pos_, end = end_;
    const int valid = valid_, offset = offset_, clean = clean_, lo = dirtyLo_, hi = dirtyHi_;
    const bool mirrored = mirrored_;
    const std::uint64_t sizeBefore = diskEnd_;
    std::uint64_t from = pos_, to = std::uint64_t{pos_} + static_cast<std::uint64_t>(n);
    if (!clean_) {
        from = std::min<std::uint64_t>(from, blockStart() + static_cast<std::uint32_t>(dirtyLo_));
        to = std::max<std::uint64_t>(to, blockStart() + static_cast<std::uint32_t>(dirtyHi_));
    }
    if (int rc = saveFileBytes(from, to, "put"); rc < 0) return rc;
    saved_.assign(buf_.get(), buf_.get() + windowSize_);
    const int rc = copyBytes(src, n);
    if (rc >= 0) return rc;
    const int err = errno;
    std::memcpy(buf_.get(), saved_.data(), saved_.size());
    pos_ = pos;
    end_ = end;
    valid_ = valid;
    offset_ = offset;
    clean_ = clean;
    dirtyLo_ = lo;
    dirtyHi_ = hi;
    mirrored_ = mirrored;
    errno = err;
    putBackFileBytes(sizeBefore, "put");
    return rc;
}

// Copies n bytes into the file through the buffer: n, or a code.
int filestream::copyBytes(const char* src, int n) {
    int left = n;
    const auto block = static_cast<std::uint32_t>(bufSize_);
    while (left > 0) {
        const int room = windowSize_ - offset_;
        if ((left > room || offset_ == 0) && static_cast<std::uint32_t>(left) >= block) {
            // Whole blocks, or more than the buffer takes: the caller's bytes up to a
            // block boundary go to the file straight from the caller's buffer, in the
            // same write as the buffer's unwritten bytes before them.
            const std::uint32_t reach = pos_ + static_cast<std::uint32_t>(left);
            const std::uint32_t to = reach - reach % block;
            const std::size_t direct = to - pos_;
            int rc = writeBufferAnd(src, direct, "put");
            if (rc < 0) return rc;
            pos_ = to;
            src += direct;
            left -= static_cast<int>(direct);
            end_ = std::max(end_, pos_);
            if ((rc = loadBlock(pos_, "setpos")) < 0) return rc;
            continue;
        }
        const int k = std::min(left, room);
        int rc = changeBlock(offset_, offset_ + k, "put");
        if (rc < 0) return rc;
        std::memcpy(buf_.get() + offset_, src, static_cast<std::size_t>(k));
        offset_ += k;
        pos_ += static_cast<std::uint32_t>(k);
        src += k;
        left -= k;
        valid_ = std::max(valid_, offset_);
        if (offset_ == windowSize_) {
            // The buffer is full: write it and go on in its last block.
            if ((rc = writeBlock("put")) < 0) return rc;
            end_ = std::max(end_, pos_);
            slideWindow();
        }
    }
    end_ = std::max(end_, pos_);
    return n;
}

// Once the position has reached the buffer's last block, the buffer moves on by a
// block: its last block becomes its first. The buffer must be clean. The bytes
// of the new second block are the file's, when it has any there, and are read
// when they are needed.
KEP_WRITE_PATH void filestream::slideWindow() {
    const int block = bufSize_;
    if (offset_ < block) return;
    const std::uint32_t start = blockStart() + static_cast<std::uint32_t>(block);
    const int keep = std::max(0, valid_ - block);
    std::memmove(buf_.get(), buf_.get() + block, static_cast<std::size_t>(keep));
    offset_ -= block;
    valid_ = keep;
    if (end_ > start) {
        const int inFile = static_cast<int>(std::min<std::uint32_t>(end_ - start, static_cast<std::uint32_t>(windowSize_)));
        if (inFile > valid_) {
            valid_ = inFile;
            mirrored_ = false;
        }
    }
}

// Flattened, so that a write returns through as few frames as it can.
// A buflush refused with any code leaves the file as it was: file bytes that
// its write covers are read first (only a writer that moved back has any) and
// written back, and what it added is cut off.
[[gnu::flatten]] KEP_WRITE_PATH int filestream::buflush() {
    if (fd_ < 0 || mode_ != WriteMode) return 0;
    if (int rc = settleOwed("buflush"); rc < 0) [[unlikely]]
        return rc;
    if (clean_) return 0;
    valid_ = std::max(valid_, offset_);
    if (valid_ == 0) return 0;
    if (!roomFor(valid_, true)) return KEP_DISK_OVERFLOW;
    noRoom_ = false;
    const std::uint64_t from = blockStart() + static_cast<std::uint32_t>(std::min(dirtyLo_, valid_));
    if (from < diskEnd_) [[unlikely]] {
        const std::uint64_t to = blockStart() + static_cast<std::uint32_t>(std::min(dirtyHi_, valid_));
        if (int rc = saveFileBytes(from, to, "buflush"); rc < 0) return rc;
    } else {
        overwritten_.clear();
    }
    const std::uint64_t sizeBefore = diskEnd_;
    int rc = writeBlock("buflush");
    if (rc < 0) {
        putBackFileBytes(sizeBefore, "buflush");
        return refusedForRoom(rc);
    }
    end_ = std::max(end_, pos_);
    // Bytes past the stream's end in the file (none but after a failed cut) go.
    if (diskEnd_ > end_) cutBackTo(end_);
    slideWindow();
    return 0;
}

// ---------------------------------------------------------------------------
// File and file-system queries

int filestream::seteof() {
    const bool writer = is_open() && mode_ == WriteMode;
    // The end taken from the file must not take in bytes of a refused call,
    // nor leave bytes put for a later write.
    if (writer && (settleOwed("seteof") < 0 || (!clean_ && writeBlock("seteof") < 0))) return KEP_FAILURE;
    struct stat st {};
    int rc = is_open() ? ::fstat(fd_, &st) : ::stat(path_, &st);
    if (rc != 0) {
        setMsg("seteof: %s", std::strerror(errno));
        return KEP_FAILURE;
    }
    if (static_cast<std::uint64_t>(st.st_size) > kMaxFileSize) {
        setMsg("seteof: %s", std::strerror(EFBIG));
        return KEP_FAILURE;
    }
    end_ = static_cast<std::uint32_t>(st.st_size);
    if (writer) {
        // Another process may have changed the file since the stream last
        // wrote: it is taken as it is on disk. Its size is the one a refused
        // call leaves, and the buffer forgets the block it held (it is clean:
        // nothing is lost), so that setpos takes the block of the new end
        // afresh, read again before bytes around those put into it are written.
        diskEnd_ = static_cast<std::uint64_t>(st.st_size);
        valid_ = 0;
    }
    // Through setpos, which a derived stream may watch.
    if (setpos(end_) < 0) return KEP_FAILURE;
    return static_cast<int>(end_);
}

// The file system holding the file; before the file exists, the one of its directory.
// A signal that interrupts a query is no answer: it is asked again.
int filestream::statFileSystem(struct statvfs* vfs) {
    auto statPath = [vfs](const char* path) { return repeatedOnEintr([&] { return sys::statvfs(path, vfs); }); };
    // The open descriptor names the same file system as the path, without a lookup.
    if (is_open()) return repeatedOnEintr([&] { return sys::fstatvfs(fd_, vfs); });
    if (statPath(path_) == 0) return 0;
    if (errno != ENOENT) return -1;
    char dir[kPathSize];
    std::strcpy(dir, path_);
    char* slash = std::strrchr(dir, '/');
    if (!slash) return -1;
    slash[slash == dir ? 1 : 0] = '\0';
    return statPath(dir);
}

int filestream::is_room(int n) {
    roomLeft_ = -1;
    if (!hasPath_) return 0;
    // No answer lifts the guard of the fast path while work is owed.
    const bool keepNoRoomLeft = is_open() && owesWork();
    struct statvfs vfs {};
    if (statFileSystem(&vfs) != 0) {
        int err = errno;
        setMsg("is_room: stat[v]fs failed. errno=%d : %s", err, std::strerror(err));
        return 0;
    }
    const double unit = vfs.f_frsize ? static_cast<double>(vfs.f_frsize) : static_cast<double>(vfs.f_bsize);
    const double available = static_cast<double>(vfs.f_bavail) * unit;
    roomLeft_ = keepNoRoomLeft ? -1 : static_cast<std::int64_t>(std::min(available - kRoomMargin, 0x1p62));
    roomAskedAt_ = clockLookedAt_ = monotonicMs();
    writesBeforeClock_ = 0;
    return available >= static_cast<double>(n) ? 1 : 0;
}

// is_room for put and buflush. The file system is asked again once the bytes
// put since its last answer could have used up all but kRoomMargin of the room
// it reported (so close to full it is asked every time, as before each write),
// and, before a write, once that answer is older than kRoomTrustMs. Bytes that
// stay in the buffer reach the disk only through a later write, which looks at
// the time.
KEP_WRITE_PATH int filestream::roomFor(int n, bool writes) {
    if (n <= roomLeft_ && (!writes || answerStillTrusted())) return 1;
    return is_room(n);
}

// Whether the last answer about the room is younger than kRoomTrustMs. Reading
// the clock costs a writer of small events as much as a tenth of its write, so
// a writer that comes back within a small part of that time (and so writes
// quickly) looks at the clock only every kWritesPerClockLook writes, which at
// its pace stay within that part; a slower writer looks at every write. A
// write after a pause may go on an answer up to that many writes older: if the
// disk filled meanwhile, the write itself fails and is refused with -8.
KEP_WRITE_PATH bool filestream::answerStillTrusted() {
    if (writesBeforeClock_ > 0) {
        --writesBeforeClock_;
        return true;
    }
    const std::int64_t now = monotonicMs();
    writesBeforeClock_ = now - clockLookedAt_ < kRoomTrustMs / kWritesPerClockLook ? kWritesPerClockLook - 1 : 0;
    clockLookedAt_ = now;
    return now - roomAskedAt_ < kRoomTrustMs;
}

// A write that failed for lack of room is refused like a write the file system
// said no to, and the next write asks it again.
int filestream::refusedForRoom(int rc) {
    if (rc >= 0 || !noRoom_) return rc;
    roomLeft_ = -1;
    return KEP_DISK_OVERFLOW;
}

int filestream::InfoDisk(int* total, int* used) {
    if (!hasPath_ || !total || !used) return KEP_FAILURE;
    struct statvfs vfs {};
    if (statFileSystem(&vfs) != 0) {
        int err = errno;
        setMsg("DSK::InfoDisk => stat[v]fs failed. errno=%d : %s", err, std::strerror(err));
        return KEP_FAILURE;
    }
    const double unit = vfs.f_frsize ? static_cast<double>(vfs.f_frsize) : static_cast<double>(vfs.f_bsize);
    constexpr double kMiB = 1048576.0;
    constexpr double kCap = 9000000.0;
    const double t = static_cast<double>(vfs.f_blocks) * unit / kMiB;
    const double u = (static_cast<double>(vfs.f_blocks) - static_cast<double>(vfs.f_bavail)) * unit / kMiB;
    *total = static_cast<int>(std::min(t, kCap));
    *used = static_cast<int>(std::min(u, kCap));
    return 0;
}

// ---------------------------------------------------------------------------
// Hooks of the event format

int filestream::holdsBytes(unsigned int from, unsigned int length) {
    const std::uint64_t last = std::uint64_t{from} + length;
    if (last <= end_) return 1;
    // A writer's file ends where the stream says: bytes past it on disk are
    // none of its data (a refused call's, while its cut is owed).
    if (mode_ == WriteMode) return 0;
    struct stat st {};
    // The file may have grown since it was opened (a reader following a writer):
    // then the stream may also move within what has been added.
    if (!is_open() || ::fstat(fd_, &st) != 0) return 0;
    const std::uint64_t size = std::min<std::uint64_t>(static_cast<std::uint64_t>(st.st_size), kMaxFileSize);
    if (mode_ == ReadMode && size > end_) end_ = static_cast<std::uint32_t>(size);
    return size >= last ? 1 : 0;
}

int filestream::discardEvent(unsigned int from, unsigned int to) {
    if (!is_open()) return KEP_NOT_OPEN;
    // Something follows the abandoned event: it can only be overwritten in place.
    if (mode_ != WriteMode || from > end_ || to < end_) return setpos(from);
    // The abandoned event is the tail: the stream ends at `from` again. Changed
    // bytes of the buffer before `from` (earlier events not written yet) stay
    // there for the next write, which a failed write here would lose; those
    // from `from` on are dropped, and the file loses what it holds past `from`.
    const std::uint32_t start = blockStart();
    const std::int64_t keep = std::int64_t{from} - std::int64_t{start};
    if (!clean_) {
        if (keep <= dirtyLo_)
            clean_ = 1;
        else
            dirtyHi_ = static_cast<int>(std::min<std::int64_t>(dirtyHi_, keep));
    }
    end_ = from;
    // The file loses its bytes from `from` on: the cut joins the owed work,
    // and the step every call of a writer takes first makes it all. Unlike
    // the other calls, a discard does not wait for that step: the event is
    // dropped all the same (its caller's view of the file must not keep it),
    // and -1 tells that the file still holds bytes of it for now.
    if (diskEnd_ > from) cutTo_ = std::min(cutTo_, std::uint64_t{from});
    const int owed = settleOwed("discard");
    int rc = 0;
    if (keep >= 0 && keep < windowSize_) {
        offset_ = static_cast<int>(keep);
        valid_ = std::min(valid_, offset_);
        pos_ = from;
    } else {
        rc = loadBlock(from, "setpos");
    }
    return rc < 0 ? rc : owed;
}
