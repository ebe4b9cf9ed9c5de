/*
 * Builds the test inputs byte by byte and manages process state around the code under test.
 * RecordImage holds a zero-filled record of size_for(nch) bytes and writes little-endian integers,
 * floats and fixed-width text at the layout's offsets. write_db concatenates images into a
 * database file, and the norm, cache and pm.dat writers produce the other files the QA constructor
 * reads. CaptureStdout points file descriptor 1 at a temporary file until finish, and WorkDir
 * changes into a temporary directory and back.
 */
#include "qa_fixture.h"

#include <bit>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <stdexcept>
#include <unistd.h>

namespace pmtqa_test {

// Every byte starts at zero, so any field left unset reads as 0, 0.0f or empty text; for nch 16
// the size is 156 + 64 + 6 * 2004 = 12244 bytes.
RecordImage::RecordImage(int nch) : nch_(nch), bytes_(size_for(nch), '\0') {}

// Stores least significant byte first whatever the host order; a negative value goes in as its
// two's complement bit pattern, and at() throws if the four bytes run past the record.
void RecordImage::put_i32(std::size_t offset, std::int32_t v) {
    auto u = static_cast<std::uint32_t>(v);
    for (int b = 0; b < 4; ++b) bytes_.at(offset + b) = static_cast<char>((u >> (8 * b)) & 0xff);
}

// bit_cast keeps the exact float bit pattern, so the reader gets back the identical value.
void RecordImage::put_f32(std::size_t offset, float v) {
    put_i32(offset, static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(v)));
}

// A text shorter than the width is padded with zeros; a longer one is cut at the width.
void RecordImage::put_text(std::size_t offset, std::size_t width, std::string_view text) {
    for (std::size_t k = 0; k < width; ++k) bytes_.at(offset + k) = k < text.size() ? text[k] : '\0';
}

// Six consecutive 32-bit fields from offset 52 through 75, in day, month, year, hour, minute,
// second order.
RecordImage& RecordImage::date(int day, int month, int year, int hour, int minute, int second) {
    put_i32(52, day);
    put_i32(56, month);
    put_i32(60, year);
    put_i32(64, hour);
    put_i32(68, minute);
    put_i32(72, second);
    return *this;
}

RecordImage& RecordImage::scales(Scan s, float v) {
    // A scan has 25 scale slots, from scan_at + 4 up to scan_at + 104, where the voltages begin.
    for (int i = 0; i < 25; ++i) scale(s, i, v);
    return *this;
}

// No header or separator, so the file length is the sum of the record sizes and readers find
// record k by multiplying.
void write_db(const std::string& path, const std::vector<RecordImage>& records) {
    std::string all;
    for (const RecordImage& r : records) all += r.bytes();
    kep::test::write_file(path, all);
}

void write_norm(const std::string& dir, int p, const std::string& text) {
    kep::test::write_file(dir + "/v" + std::to_string(p) + ".m16", text);
}

void write_flat_norms(const std::string& dir, float value) {
    std::string text;
    // Four numbers per line; to_string writes six decimals, e.g. "1.000000".
    for (int c = 0; c < 16; ++c) text += std::to_string(value) + (c % 4 == 3 ? "\n" : " ");
    for (int p = 1; p <= 4; ++p) write_norm(dir, p, text);
}

std::string cache_image(std::int32_t n_pmts, std::int32_t n_m4, std::int32_t n_m16,
                        const std::vector<std::pair<std::string, std::int32_t>>& entries) {
    // 36012 = 12 bytes of three counts + 3000 entries of 12 bytes; entries beyond those given stay
    // zero.
    std::string bytes(36012, '\0');
    auto put = [&bytes](std::size_t off, std::int32_t v) {
        auto u = static_cast<std::uint32_t>(v);
        for (int b = 0; b < 4; ++b) bytes[off + b] = static_cast<char>((u >> (8 * b)) & 0xff);
    };
    put(0, n_pmts);
    put(4, n_m4);
    put(8, n_m16);
    for (std::size_t k = 0; k < entries.size(); ++k) {
        std::size_t at = 12 + 12 * k;
        const std::string& name = entries[k].first;
        // An 8-byte name field gets no NUL when the name fills it, which lets tests check bounded
        // reads.
        for (std::size_t c = 0; c < 8 && c < name.size(); ++c) bytes[at + c] = name[c];
        put(at + 8, entries[k].second);
    }
    return bytes;
}

std::string pm_text(std::string_view serial, int type, int sm, int row, int col) {
    std::string s = "################\n";
    s += "tube of the test\n";
    s += "\t  type  R5600-00-M" + std::to_string(type) + "\n";
    s += "\t  serial_no\t" + std::string(serial) + "\n";
    s += "\t  position\t" + std::to_string(sm) + "\t" + std::to_string(row) + "\t" + std::to_string(col) + "\n";
    return s;
}

// Both C++ and C buffers are flushed first, so output written earlier reaches the real stdout and
// not the capture file.
CaptureStdout::CaptureStdout() {
    std::cout.flush();
    std::fflush(stdout);
    int fd = ::open(dir_.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot open capture file");
    // The original descriptor is kept in saved_ for finish; fd is closed once fd 1 refers to the
    // file.
    saved_ = ::dup(1);
    ::dup2(fd, 1);
    ::close(fd);
}

std::string CaptureStdout::finish() {
    // done_ makes a second call, including the one from the destructor, return the same text
    // without restoring twice.
    if (!done_) {
        std::cout.flush();
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
        done_ = true;
        text_ = kep::test::read_file(dir_.file("stdout"));
    }
    return text_;
}

CaptureStdout::~CaptureStdout() { finish(); }

WorkDir::WorkDir() {
    char buf[4096];
    // A working directory path longer than the 4096-byte buffer makes getcwd fail and the
    // constructor throw.
    if (!::getcwd(buf, sizeof buf)) throw std::runtime_error("getcwd failed");
    previous_ = buf;
    if (::chdir(dir_.path().c_str()) != 0) throw std::runtime_error("chdir failed");
}

WorkDir::~WorkDir() {
    // A destructor must not throw, so a failed return is only reported.
    if (::chdir(previous_.c_str()) != 0) std::perror("chdir back");
}

}  // namespace pmtqa_test
