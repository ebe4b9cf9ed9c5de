// A file read with read(2) in fixed blocks, for the hand-written decoders that
// anchor the file benchmarks: the unread bytes stay in one buffer, and a record
// that spans blocks is made whole by moving what is left to the front.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace kep::bench {

class BlockReader {
public:
    BlockReader(const std::string& path, std::size_t block)
        : fd_(::open(path.c_str(), O_RDONLY)), block_(block), data_(2 * block) {}
    ~BlockReader() {
        if (fd_ >= 0) ::close(fd_);
    }
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // Makes n bytes from here() on available; false at the end of the file.
    bool fill(std::size_t n) {
        if (end_ - at_ >= n) return true;
        std::memmove(data_.data(), data_.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        if (data_.size() < n + block_) data_.resize(n + block_);
        while (end_ < n) {
            const ssize_t got = ::read(fd_, data_.data() + end_, block_);
            if (got <= 0) return false;
            end_ += static_cast<std::size_t>(got);
        }
        return true;
    }
    const unsigned char* here() const { return data_.data() + at_; }
    void pass(std::size_t n) { at_ += n; }

private:
    int fd_;
    std::size_t block_;
    std::vector<unsigned char> data_;
    std::size_t at_ = 0, end_ = 0;  // the unread bytes of data_
};

}  // namespace kep::bench
