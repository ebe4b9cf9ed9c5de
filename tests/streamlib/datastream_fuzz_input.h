// Input of fuzz_datastream, shared with its seed writer.
//
// Byte 0 picks the buffer size of the file stream (1 + byte % 64) and, with its
// top bit set, takes the rest as the events' bytes as they are; without it the
// rest is pairs of (offset, value) that change bytes of base_sample(), a last odd
// byte cutting it short, so that the fuzzer starts deep inside the format.
#pragma once

#include "datastream.h"

#include <cstring>
#include <string>

namespace kep::test {

inline constexpr unsigned char kRawEventBytes = 0x80;

// Stands in for a file while events are written: definitions once, then tables.
class MemoryWriter : public datastream {
public:
    std::string bytes;
    int open() override { return 0; }
    int close() override { return 0; }
    int is_open() override { return 1; }
    int setpos(unsigned int p) override {
        if (p > bytes.size()) return -1;
        pos_ = p;
        return 0;
    }
    unsigned int getpos() override { return pos_; }
    int getStreamType() override { return 0; }
    int isInMemoryStreamType() override { return 0; }
    int get(void*, int) override { return -2; }
    int put(const void* b, int n) override {
        if (pos_ + static_cast<std::size_t>(n) > bytes.size()) bytes.resize(pos_ + static_cast<std::size_t>(n));
        std::memcpy(&bytes[pos_], b, static_cast<std::size_t>(n));
        pos_ += static_cast<unsigned int>(n);
        return n;
    }
    int buflush() override { return 0; }

private:
    unsigned int pos_ = 0;
};

// One event per target, each with an integer, a grouped, a text and an empty table.
inline const std::string& base_sample() {
    static const std::string bytes = [] {
        MemoryWriter w;
        const unsigned int ints[12] = {5, 6, 7, 8, 5, 6, 7, 8, 1, 2, 3, 4};
        const char text[] = "AB      CDEFGHIJ";
        for (int target = 1; target <= 3; ++target) {
            w.settarget(static_cast<TargetType>(target));
            EventHdr h{1, target, 2, 3, 4, 0};
            w.putevt(h);
            w.puttab("I", 1, 12, "I1", ints);
            w.puttab("M", 3, 4, "a:{2I,F}", ints);
            w.puttab("H", 2, 2, "2H1", text);
            w.puttab("Z", 1, 0, "I", nullptr);
            w.flushevt();
        }
        return w.bytes;
    }();
    return bytes;
}

}  // namespace kep::test
