// Reads arbitrary bytes as events, from memory records and from a file, under a
// buffer size taken from the input. Every length and count read comes from the
// input, so nothing may be read, written or allocated past what it allows.
// The input's layout is in datastream_fuzz_input.h.
#include "datastream_fuzz_input.h"
#include "filestream.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One record in memory, handed out with short counts at its end.
class MemoryReader : public datastream {
public:
    explicit MemoryReader(const std::string& bytes) : rec_(bytes) {}
    int open() override { return 0; }
    int close() override { return 0; }
    int is_open() override { return 1; }
    int setpos(unsigned int p) override {
        if (p > rec_.size()) return -1;
        pos_ = p;
        return 0;
    }
    unsigned int getpos() override { return pos_; }
    int getStreamType() override { return 0; }
    int isInMemoryStreamType() override { return 1; }
    int get(void* buffer, int n) override {
        if (pos_ >= rec_.size()) return -2;
        int k = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(n), rec_.size() - pos_));
        std::memcpy(buffer, rec_.data() + pos_, static_cast<std::size_t>(k));
        pos_ += static_cast<unsigned int>(k);
        return k;
    }
    int put(const void*, int) override { return -1; }
    int buflush() override { return 0; }

private:
    std::string rec_;
    unsigned int pos_ = 0;
};

void readAll(datastream& s) {
    std::vector<unsigned int> data;
    char name[datastream::kNameBufferSize];
    char format[datastream::kFormatBufferSize];
    for (int e = 0; e < 64; ++e) {
        EventHdr h{};
        if (s.getevt(h) < 0) return;
        for (int t = 0; t < 256; ++t) {
            int ncols = 0, nrows = 0;
            int size = s.gettabinfo(name, ncols, nrows);
            if (size < 0) break;
            if (size > (1 << 22) || t % 5 == 4) {
                s.skiptab();
                continue;
            }
            const int extra = t % 3;  // wider rows than the format's now and then
            data.assign(static_cast<std::size_t>(ncols + extra) * static_cast<std::size_t>(nrows) + 1, 0);
            s.gettab(name, ncols + extra, nrows, format, data.data());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const int bufsize = 1 + data[0] % 64;
    std::string bytes;
    if (data[0] & kep::test::kRawEventBytes) {
        bytes.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    } else {
        // Pairs of (offset, value) change bytes of the sample; a last odd byte cuts it.
        bytes = kep::test::base_sample();
        std::size_t i = 1;
        for (; i + 1 < size; i += 2) bytes[data[i] * 3u % bytes.size()] = static_cast<char>(data[i + 1]);
        if (i < size) bytes.resize(data[i] * 3u % bytes.size());
    }

    MemoryReader memory(bytes);
    readAll(memory);

    int fd = ::memfd_create("events", 0);
    if (fd < 0) return 0;
    if (::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size())) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        filestream file;
        file.setbuf(bufsize);
        if (file.setname(path, ReadMode) == 0 && file.open() == 0) readAll(file);
    }
    ::close(fd);
    return 0;
}
