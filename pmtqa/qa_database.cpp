/*
 * Reads fixed-size records either by index, with pread at index * size so the descriptor's file
 * position is untouched, or one after another with read from the position that rewind resets.
 * read_fully retries reads interrupted by a signal and stops at end of file or on any other error,
 * so a count below n marks a partial record.
 */
#include "qa_database.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads up to n bytes at the file position (offset < 0) or at offset; the count read.
std::size_t read_fully(int fd, void* dst, std::size_t n, off_t offset) {
    auto* p = static_cast<char*>(dst);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = offset < 0 ? ::read(fd, p + done, n - done)
                                 : ::pread(fd, p + done, n - done, offset + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // End of file: the short count reports the partial record.
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

}  // namespace

QaDatabase::~QaDatabase() {
    if (fd_ >= 0) ::close(fd_);
}

int QaDatabase::open(const std::string& path) {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    fd_ = fd;
    return 0;
}

bool QaDatabase::read_record(long long index, void* dst, std::size_t size) const {
    if (fd_ < 0 || index < 0 || size == 0) return false;
    // Refuses an index whose byte offset would overflow long long.
    if (index > static_cast<long long>(LLONG_MAX / static_cast<long long>(size))) return false;
    off_t offset = static_cast<off_t>(index * static_cast<long long>(size));
    return read_fully(fd_, dst, size, offset) == size;
}

void QaDatabase::rewind() {
    if (fd_ >= 0) ::lseek(fd_, 0, SEEK_SET);
}

bool QaDatabase::read_next(void* dst, std::size_t size) {
    if (fd_ < 0) return false;
    return read_fully(fd_, dst, size, -1) == size;
}
