// Internal state of the raw event reader: the current handle, the save slot of
// the second-handle mechanism and the read position inside a DST event.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kepp_rawfile.h"
#include "kepp_records.h"

namespace kep::reader {

// One open view of the data file: a buffered raw file, or a read-back handle
// for DST files.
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
    bool is_open() const { return evfid_.is_open() || lunDST_ >= 0; }
    bool dst() const { return lunDST_ >= 0; }
    RawFile& evfid() { return evfid_; }
    int lunDST() const { return lunDST_; }
    // Rewinds: a raw file in place, a DST handle by closing and opening the
    // file again. False when the DST file cannot be reopened.
    bool rewind(const std::string& name);
    // A raw record whose length word is below the smallest record cannot be
    // passed over: nothing after it can be found, so the handle reads as ended
    // until it is positioned again (rewind) or reopened.
    void stop_at_unframed_record() { unframed_ = true; }
    bool at_unframed_record() const { return unframed_; }
    // True when fd is open on the file this handle reads (same device and inode).
    bool same_file(int fd) const;

private:
    void remember_identity(const std::string& name);

    RawFile evfid_;
    int lunDST_ = -1;
    bool unframed_ = false;
    // Device and inode of the file, taken when it was opened.
    bool identified_ = false;
    std::uint64_t dev_ = 0, ino_ = 0;
};

struct State {
    std::string datafilename;
    // The same file made independent of the working directory when it was
    // opened: every later open of "the same file" goes through it, so that a
    // change of directory in between cannot put another file in its place.
    std::string datafilepath;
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
        std::memcpy(dst, s.bufDST, static_cast<std::size_t>(len));
        s.bufDST += len;
        s.lenDST -= len;
        return len;
    }
    return s.current.evfid().read(dst, static_cast<std::size_t>(len)) ? len : -1;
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
    return s.current.evfid().skip(static_cast<std::uint64_t>(n)) ? n : -1;
}

// Copies a whole slot's worth of payload in vector moves; for a copy of this
// size compilers choose a string instruction that costs more than the bytes.
inline void copy_slot_payload(unsigned char* to, const unsigned char* from) {
    static_assert(KEP_FED_PAYLOAD_MAX == 128);
#if defined(__SSE2__)
    __m128i v[8];
    for (int i = 0; i < 8; ++i) v[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * i));
    for (int i = 0; i < 8; ++i) _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 16 * i), v[i]);
#else
    std::memcpy(to, from, KEP_FED_PAYLOAD_MAX);
#endif
}

// Reads a FED payload of len bytes (at most the slot's 128) into a slot and
// zeroes the slot past it; len, or -1 as read_current. When a whole slot's
// worth is at hand it is copied in one fixed-size move and the part past len
// zeroed again: a copy of variable length costs more than the payload itself.
inline int read_payload(State& s, std::uint8_t (&slot)[KEP_FED_PAYLOAD_MAX], int len) {
    if (len < 0 || len > static_cast<int>(KEP_FED_PAYLOAD_MAX)) return -1;
    const unsigned char* from = nullptr;
    if (s.current.dst())
        from = s.lenDST >= static_cast<int>(KEP_FED_PAYLOAD_MAX) ? s.bufDST : nullptr;
    else
        from = s.current.evfid().peek(KEP_FED_PAYLOAD_MAX);
    if (from == nullptr) {
        if (read_current(s, slot, len) != len) return -1;
    } else {
        copy_slot_payload(slot, from);
        if (skip_current(s, len) != len) return -1;
    }
    if (len < static_cast<int>(KEP_FED_PAYLOAD_MAX)) std::memset(slot + len, 0, KEP_FED_PAYLOAD_MAX - len);
    return len;
}

// Smallest first word of a record: the LOG header's count covers the LOG
// header and the smallest event, a bare record's count the smallest event.
inline std::uint32_t min_record_length(bool log) {
    return log ? KEP_LOG_BYTES + KEP_MIN_EVENT_BYTES : KEP_MIN_EVENT_BYTES;
}

// Checks the first word of the record being decoded on the current handle.
// False when it is below the smallest record; in a raw file the handle then
// reads as ended from that record on (a DST event is framed by the DST file, so
// only that event is lost).
bool record_length_ok(std::uint32_t first_word);

// Bytes that a read from the current handle can still deliver (the rest of the
// DST event, or of the raw file); 0 when nothing is open.
std::uint64_t bytes_available();

// Reads the current DST handle's next event into bufDST/lenDST; false at its end
// or on a read-back error.
bool next_dst_event();

}  // namespace kep::reader
