// A raw data file read through the reader's own buffer: read(2) in large
// blocks, the small pieces of a record copied out inline. Stands where a
// stdio handle would, with one copy and no library call per block read.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace kep::reader {

class RawFile {
public:
    RawFile() = default;
    RawFile(RawFile&& other) noexcept { *this = std::move(other); }
    RawFile& operator=(RawFile&& other) noexcept;
    RawFile(const RawFile&) = delete;
    RawFile& operator=(const RawFile&) = delete;
    ~RawFile() { close(); }

    bool open(const std::string& name);
    // False when the close reports an error; closed afterwards either way.
    bool close();
    bool is_open() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    // Exactly len bytes into dst, or false (at the end of the file or on an error).
    bool read(void* dst, std::size_t len) {
        if (end_ - pos_ >= len) {
            std::memcpy(dst, buf_.get() + pos_, len);
            pos_ += len;
            return true;
        }
        return read_slow(static_cast<unsigned char*>(dst), len);
    }
    // The next n bytes in place, without taking them; null when fewer than n
    // are buffered (read() then fetches what is missing).
    const unsigned char* peek(std::size_t n) const { return end_ - pos_ >= n ? buf_.get() + pos_ : nullptr; }
    // Moves n bytes on; a position past the end is allowed (reads there fail).
    bool skip(std::uint64_t n) {
        if (end_ - pos_ >= n) {
            pos_ += static_cast<std::size_t>(n);
            return true;
        }
        return skip_slow(n);
    }
    bool seek(std::uint64_t offset);  // from the start of the file
    std::uint64_t offset() const { return file_offset_ - (end_ - pos_); }
    // Size of the file; UINT64_MAX when it cannot be told.
    std::uint64_t size() const;

private:
    bool read_slow(unsigned char* dst, std::size_t len);
    bool skip_slow(std::uint64_t n);
    bool fill();

    int fd_ = -1;
    std::unique_ptr<unsigned char[]> buf_;
    std::size_t pos_ = 0;            // next byte of buf_ to hand out
    std::size_t end_ = 0;            // bytes of buf_ filled
    std::uint64_t file_offset_ = 0;  // file position of buf_ + end_
};

}  // namespace kep::reader
