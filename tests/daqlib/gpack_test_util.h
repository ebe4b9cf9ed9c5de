// Helpers shared by the tests of the handle interface and the DST read-back.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gpack_cxx.h"

namespace gpack_test {

// Every test starts and ends with all 100 slots free, whatever an earlier test
// in the same process left behind.
class HandleTest : public ::testing::Test {
protected:
    void SetUp() override { freeAll(); }
    void TearDown() override { freeAll(); }
    static void freeAll() {
        for (int h = 0; h < GP_MAX_STREAMS; ++h) gp_delstream(h);
    }
};

// A raw record of `bytes` bytes (a multiple of 4) with a recognisable pattern
// that differs from record to record.
inline std::vector<unsigned char> rawRecord(int bytes, int seed) {
    std::vector<unsigned char> r(static_cast<std::size_t>(bytes));
    for (int i = 0; i < bytes; ++i) r[static_cast<std::size_t>(i)] = static_cast<unsigned char>(seed * 31 + i * 7 + (i >> 8));
    return r;
}

// The words of a "DEVT" table: a leading word, then the record's bytes as they
// lie in memory.
inline std::vector<std::uint32_t> devtWords(const std::vector<unsigned char>& record, std::uint32_t lead = 0xDE57u) {
    std::vector<std::uint32_t> w(1 + record.size() / 4);
    w[0] = lead;
    if (!record.empty()) std::memcpy(w.data() + 1, record.data(), record.size());
    return w;
}

inline EventHdr header(int run, int event, int type = FullEvent) {
    EventHdr h{};
    h.run = run;
    h.event = event;
    h.exp = 7;
    h.time = 1000000000 + event;
    h.evclass = 0x10;
    h.type = type;
    return h;
}

// Opens a file stream handle on path in the given mode; asserts on failure.
inline int openFile(const std::string& path, int mode, int target = 0) {
    const int h = gp_setstream(GP_FILESTREAM);
    EXPECT_GE(h, 0);
    EXPECT_EQ(gp_setname(h, path.c_str(), mode), 0) << gp_errmsg(h);
    if (target) {
        EXPECT_EQ(gp_settarget(h, target), 0);
    }
    EXPECT_EQ(gp_open(h), 0) << gp_errmsg(h);
    return h;
}

inline void closeHandle(int h) {
    EXPECT_GE(gp_close(h), 0) << gp_errmsg(h);
    EXPECT_EQ(gp_delstream(h), 0);
}

}  // namespace gpack_test
