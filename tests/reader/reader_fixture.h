// Common ground of the reader tests: a temp dir, slots with a guard pattern
// after them, and a reader left with nothing open after each test.
#pragma once
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kepp.h"
#include "rawevent_writer.h"
#include "temp_dir.h"

namespace kep::test {

inline constexpr std::uint8_t kGuard = 0xA5;

// How long a test's child may run before its watchdog kills it: the watchdog
// catches a hang, and a sanitizer build on a busy host is slow.
inline constexpr double kChildPatience = 120.0;

class ReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        is_little_endian();
        fill_guard();
    }
    void TearDown() override {
        reclose_data_file();
        close_data_file();
    }

    void fill_guard() { std::memset(static_cast<void*>(slots.data()), kGuard, sizeof slots); }
    // True when slot i still holds nothing but the guard pattern.
    bool untouched(std::size_t i) const {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&slots[i]);
        for (std::size_t k = 0; k < sizeof(fedrec); ++k)
            if (p[k] != kGuard) return false;
        return true;
    }
    std::string write(const std::string& name, const std::vector<raw::Event>& events, bool with_log,
                      std::size_t cut_tail = 0) {
        std::string path = dir.file(name);
        raw::write_file(path, events, with_log, cut_tail);
        return path;
    }
    // Reads the next event into the slots, offering only the first `capacity`.
    int next(std::uint16_t compid, int capacity = 8, int verbose = 0) {
        return get_nextev(slots.data(), capacity, compid, verbose);
    }

    TempDir dir;
    std::array<fedrec, 16> slots{};
};

inline raw::Bytes payload_of(const fedrec& r) { return raw::Bytes(r.payload, r.payload + r.len); }

inline raw::Bytes counting_bytes(std::size_t n, std::uint8_t start = 1) {
    raw::Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
    return b;
}

}  // namespace kep::test
