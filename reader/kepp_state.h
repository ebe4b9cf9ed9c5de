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

// Bytes that a read from the current handle can still deliver (the rest of the
// DST event, or of the raw file); 0 when nothing is open.
std::uint64_t bytes_available();

// Reads the current DST handle's next event into bufDST/lenDST; false at its end
// or on a read-back error.
bool next_dst_event();

}  // namespace kep::reader
