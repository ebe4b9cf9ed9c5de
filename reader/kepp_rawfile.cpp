/*
 * Buffered reading of a raw file. open allocates one block of kBlock bytes, and fill reloads it
 * with read(2). When a request runs past the buffered bytes, the slow paths refill the block or
 * seek. file_offset_ is kept at the file position just past the buffered block, so offset() and an
 * in-block seek need no system call.
 */
#include "kepp_rawfile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace kep::reader {

namespace {
// Large enough that a scan reads the file in few system calls, small enough
// to stay in the processor's cache.
constexpr std::size_t kBlock = 1 << 17;
}  // namespace

RawFile& RawFile::operator=(RawFile&& other) noexcept {
    if (this != &other) {
        // Releases this object's own descriptor before taking the other's.
        close();
        // The moved-from object is left with -1, so its destructor does not close the descriptor
        // that is now owned here.
        fd_ = std::exchange(other.fd_, -1);
        buf_ = std::move(other.buf_);
        pos_ = std::exchange(other.pos_, 0);
        end_ = std::exchange(other.end_, 0);
        file_offset_ = std::exchange(other.file_offset_, 0);
    }
    return *this;
}

bool RawFile::open(const std::string& name) {
    close();
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    fd_ = fd;
    buf_ = std::make_unique<unsigned char[]>(kBlock);
    return true;
}

bool RawFile::close() {
    if (fd_ < 0) return true;
    bool ok = ::close(fd_) == 0;
    fd_ = -1;
    buf_.reset();
    pos_ = end_ = 0;
    file_offset_ = 0;
    return ok;
}

bool RawFile::fill() {
    pos_ = end_ = 0;
    for (;;) {
        ssize_t got = ::read(fd_, buf_.get(), kBlock);
        // A read interrupted by a signal is retried; end of file or an error leaves the buffer
        // empty and returns false.
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        end_ = static_cast<std::size_t>(got);
        file_offset_ += end_;
        return true;
    }
}

bool RawFile::read_slow(unsigned char* dst, std::size_t len) {
    if (fd_ < 0) return false;
    while (len > 0) {
        if (pos_ == end_ && !fill()) return false;
        std::size_t take = std::min(len, end_ - pos_);
        std::memcpy(dst, buf_.get() + pos_, take);
        pos_ += take;
        dst += take;
        len -= take;
    }
    return true;
}

bool RawFile::skip_slow(std::uint64_t n) {
    if (fd_ < 0) return false;
    // Goes through seek; a target past the end of the file is accepted, and reads there fail.
    return seek(offset() + n);
}

bool RawFile::seek(std::uint64_t target) {
    if (fd_ < 0) return false;
    // Inside the block in hand: no system call.
    const std::uint64_t block_start = file_offset_ - end_;
    // For example, with a block covering bytes 131072..262143 and file_offset_ 262144, target
    // 200000 sets pos_ to 68928. A target equal to file_offset_ empties the block, so the next
    // read refills it.
    if (target >= block_start && target <= file_offset_) {
        pos_ = static_cast<std::size_t>(target - block_start);
        return true;
    }
    // Targets above INT64_MAX are refused before the conversion to off_t.
    if (target > static_cast<std::uint64_t>(INT64_MAX) || ::lseek(fd_, static_cast<off_t>(target), SEEK_SET) < 0)
        return false;
    pos_ = end_ = 0;
    file_offset_ = target;
    return true;
}

std::uint64_t RawFile::size() const {
    struct stat st;
    if (fd_ < 0 || fstat(fd_, &st) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace kep::reader
