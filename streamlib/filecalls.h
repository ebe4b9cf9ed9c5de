// The system calls through which the file stream changes a file or asks about
// its room: writes (pwrite, pwritev), truncation (ftruncate), the free-space
// query (statvfs, fstatvfs), the reads of the file's own blocks (pread), and
// the close of a file it wrote (close), where a file system may report writes
// it lost.
//
// They go straight to the system. Only tests put a hook in between, through
// filecall_faults.h, which product code never includes, to count the calls of
// a session and make a chosen one fail. Without a hook each call costs one
// test of a pointer that is always null, a branch the processor predicts.
#pragma once

#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>

namespace kep::filecalls {

// The kinds of call a hook sees.
enum class Call { Write, Truncate, RoomQuery, Read, Close };

// Decides for each call whether it goes ahead.
class Hook {
public:
    virtual ~Hook() = default;
    // 0 to make the call, or the errno to fail it with (nothing done, -1
    // returned). A write or read may go ahead with `bytes` lowered: it then
    // moves at most that many bytes and reports that short count.
    virtual int onCall(Call call, std::size_t& bytes) = 0;
    // A block read of `bytes` bytes from byte `at` of the file open on `fd`,
    // for hooks that fail chosen bytes of a chosen file as a disk would; by
    // default it is just another call. A failed block read is asked again in
    // smaller pieces, down to the byte that fails: a fault meant to last must
    // fail those pieces too.
    virtual int onRead(int /*fd*/, off_t /*at*/, std::size_t& bytes) { return onCall(Call::Read, bytes); }
};

namespace detail {
// The hook in place, or null; set only through filecall_faults.h.
extern Hook* hook;
ssize_t pwriteHooked(int fd, const void* bytes, std::size_t n, off_t at);
ssize_t pwritevHooked(int fd, const iovec* pieces, int count, off_t at);
ssize_t preadHooked(int fd, void* bytes, std::size_t n, off_t at);
int ftruncateHooked(int fd, off_t length);
int statvfsHooked(const char* path, struct statvfs* vfs);
int fstatvfsHooked(int fd, struct statvfs* vfs);
int closeHooked(int fd);
}  // namespace detail

inline ssize_t pwrite(int fd, const void* bytes, std::size_t n, off_t at) {
    if (detail::hook) [[unlikely]]
        return detail::pwriteHooked(fd, bytes, n, at);
    return ::pwrite(fd, bytes, n, at);
}

inline ssize_t pwritev(int fd, const iovec* pieces, int count, off_t at) {
    if (detail::hook) [[unlikely]]
        return detail::pwritevHooked(fd, pieces, count, at);
    return ::pwritev(fd, pieces, count, at);
}

inline ssize_t pread(int fd, void* bytes, std::size_t n, off_t at) {
    if (detail::hook) [[unlikely]]
        return detail::preadHooked(fd, bytes, n, at);
    return ::pread(fd, bytes, n, at);
}

inline int ftruncate(int fd, off_t length) {
    if (detail::hook) [[unlikely]]
        return detail::ftruncateHooked(fd, length);
    return ::ftruncate(fd, length);
}

inline int statvfs(const char* path, struct statvfs* vfs) {
    if (detail::hook) [[unlikely]]
        return detail::statvfsHooked(path, vfs);
    return ::statvfs(path, vfs);
}

inline int fstatvfs(int fd, struct statvfs* vfs) {
    if (detail::hook) [[unlikely]]
        return detail::fstatvfsHooked(fd, vfs);
    return ::fstatvfs(fd, vfs);
}

// The descriptor is released whatever close reports, also when a hook fails it.
inline int close(int fd) {
    if (detail::hook) [[unlikely]]
        return detail::closeHooked(fd);
    return ::close(fd);
}

}  // namespace kep::filecalls
