#include "filecalls.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace kep::filecalls::detail {

Hook* hook = nullptr;

namespace {

// Asks the hook about a call: 0 to go ahead (with `bytes` perhaps lowered), or
// -1 with errno set to what the hook chose. Reads tell it where they read.
int ask(Call call, std::size_t& bytes, int fd = -1, off_t at = 0) {
    Hook* h = hook;
    if (!h) return 0;
    const std::size_t asked = bytes;
    const int err = call == Call::Read ? h->onRead(fd, at, bytes) : h->onCall(call, bytes);
    if (err != 0) {
        errno = err;
        return -1;
    }
    bytes = std::min(bytes, asked);
    return 0;
}

}  // namespace

ssize_t pwriteHooked(int fd, const void* bytes, std::size_t n, off_t at) {
    if (ask(Call::Write, n) < 0) return -1;
    return ::pwrite(fd, bytes, n, at);
}

ssize_t pwritevHooked(int fd, const iovec* pieces, int count, off_t at) {
    std::size_t total = 0;
    for (int i = 0; i < count; ++i) total += pieces[i].iov_len;
    std::size_t allowed = total;
    if (ask(Call::Write, allowed) < 0) return -1;
    if (allowed == total) return ::pwritev(fd, pieces, count, at);
    // A short write: the pieces cut to the count the hook allows.
    std::vector<iovec> cut;
    for (int i = 0; i < count && allowed > 0; ++i) {
        const std::size_t len = std::min(allowed, pieces[i].iov_len);
        cut.push_back({pieces[i].iov_base, len});
        allowed -= len;
    }
    if (cut.empty()) return 0;
    return ::pwritev(fd, cut.data(), static_cast<int>(cut.size()), at);
}

ssize_t preadHooked(int fd, void* bytes, std::size_t n, off_t at) {
    if (ask(Call::Read, n, fd, at) < 0) return -1;
    return ::pread(fd, bytes, n, at);
}

int ftruncateHooked(int fd, off_t length) {
    std::size_t none = 0;
    if (ask(Call::Truncate, none) < 0) return -1;
    return ::ftruncate(fd, length);
}

int statvfsHooked(const char* path, struct statvfs* vfs) {
    std::size_t none = 0;
    if (ask(Call::RoomQuery, none) < 0) return -1;
    return ::statvfs(path, vfs);
}

int fstatvfsHooked(int fd, struct statvfs* vfs) {
    std::size_t none = 0;
    if (ask(Call::RoomQuery, none) < 0) return -1;
    return ::fstatvfs(fd, vfs);
}

int closeHooked(int fd) {
    std::size_t none = 0;
    const int refused = ask(Call::Close, none);
    const int err = errno;
    // A failed close(2) releases the descriptor too: so does a failure made here.
    const int rc = ::close(fd);
    if (refused < 0) {
        errno = err;
        return -1;
    }
    return rc;
}

}  // namespace kep::filecalls::detail
