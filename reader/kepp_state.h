// Internal state of the raw event reader: the current handle, the save slot of
// the second-handle mechanism and the read position inside a DST event.
#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace kep::reader {

// One open view of the data file: a buffered stdio handle for raw files, a
// read-back handle for DST files.
class DataHandle {
public:
    DataHandle() = default;
    DataHandle(DataHandle&& other) noexcept { *this = std::move(other); }
    DataHandle& operator=(DataHandle&& other) noexcept;
    DataHandle(const DataHandle&) = delete;
    DataHandle& operator=(const DataHandle&) = delete;
    ~DataHandle();

    // Opens `name`; false (and the handle stays closed) when it cannot.
    bool open(const std::string& name, bool dst);
    // Closes the handle; false when the close reports an error. Closed afterwards either way.
    bool close();
    bool is_open() const { return evfid_ != nullptr || lunDST_ >= 0; }
    bool dst() const { return lunDST_ >= 0; }
    std::FILE* evfid() const { return evfid_; }
    int lunDST() const { return lunDST_; }
    // Rewinds: the stdio handle in place, a DST handle by closing and opening the
    // file again. False when the DST file cannot be reopened.
    bool rewind(const std::string& name);

private:
    std::unique_ptr<char[]> iobuf_;  // stdio buffer; outlives evfid_
    std::FILE* evfid_ = nullptr;
    int lunDST_ = -1;
};

struct State {
    std::string datafilename;
    bool named = false;  // datafilename holds a file opened before
    DataHandle current;
    DataHandle saved;
    bool pass_open = false;  // `saved` holds the primary handle
    // Read position inside the current DST event.
    unsigned char* bufDST = nullptr;
    int lenDST = 0;
};

State& state();

// The two reading primitives on the current handle (next_buf, skip_buf); kept
// inline because a scan calls them for every block of every event.
inline int read_current(State& s, void* dst, int len) {
    if (len < 0) return -1;
    if (s.current.dst()) {
        if (len == 0 && s.lenDST >= 0) return 0;
        if (len > s.lenDST) {
            s.lenDST = -1;  // stays negative: every later read of this event fails
            return -1;
        }
        __builtin_memcpy(dst, s.bufDST, static_cast<std::size_t>(len));
        s.bufDST += len;
        s.lenDST -= len;
        return len;
    }
    std::FILE* f = s.current.evfid();
    if (f == nullptr) return -1;
    std::size_t got = fread_unlocked(dst, 1, static_cast<std::size_t>(len), f);
    return got == static_cast<std::size_t>(len) ? len : -1;
}

inline int skip_current(State& s, int n) {
    if (n < 0) return -1;  // never backwards
    if (s.current.dst()) {
        if (n > s.lenDST) {
            s.lenDST = -1;
            return -1;
        }
        s.bufDST += n;
        s.lenDST -= n;
        return n;
    }
    std::FILE* f = s.current.evfid();
    if (f == nullptr) return -1;
    if (n == 0) return 0;
    return std::fseek(f, n, SEEK_CUR) == 0 ? n : -1;
}

// Bytes that a read from the current handle can still deliver (the rest of the
// DST event, or of the raw file); 0 when nothing is open.
std::uint64_t bytes_available();

// Reads the current DST handle's next event into bufDST/lenDST; false at its end
// or on a read-back error.
bool next_dst_event();

}  // namespace kep::reader
