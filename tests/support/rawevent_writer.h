// Declarative raw data-acquisition records for tests: describe events as plain
// structs, get them as big-endian bytes (with or without a LOG header before
// every record) or as a file. Byte counts are computed unless a test overrides
// them to build a damaged record. Written independently of the reader so that
// a layout mistake in one does not hide in the other.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kep::test::raw {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint16_t kEventData = 0;
constexpr std::uint16_t kOtr = 0x400;
constexpr std::uint16_t kRich = 0x500;
constexpr std::uint16_t kOtrFull = 0x1002;   // 128 bytes, one time per channel
constexpr std::uint16_t kOtrPairs = 0x100A;  // (channel, time) pairs
constexpr std::uint16_t kSkipBit = 0x8000;

struct Fed {
    std::uint16_t fedid = 0;
    std::uint16_t recid = 0;
    std::uint16_t bxn = 0;
    Bytes payload;
    std::optional<std::uint16_t> bc;  // replaces 8 + payload size
};

// The 56-byte event-data block: nine 32-bit words, five 16-bit words
// (index 1 is tcode, 2 is bx) and ten bytes kept in file order.
struct EventData {
    std::array<std::uint32_t, 9> words{};
    std::array<std::uint16_t, 5> halves{};
    std::array<std::uint8_t, 10> tail{};
};

struct Slb {
    std::uint16_t compid = 0;
    std::uint16_t recid = 0;
    std::uint16_t fltev = 0;
    std::uint16_t slbn = 0;
    std::uint32_t dest = 0;
    std::optional<EventData> data;  // written first in the body (component 0)
    std::vector<Fed> feds;          // then these FED blocks
    Bytes extra;                    // then these bytes
    std::uint16_t trailer_recid = 0;
    std::uint16_t trailer_fltev = 0;
    std::optional<std::uint32_t> bc;  // replaces 16 + body + 4
};

struct Log {
    std::uint32_t exp = 0;
    std::uint32_t run = 0;
    std::uint32_t evt = 0;
    std::uint32_t dtm = 0;
    std::optional<std::uint32_t> bc;  // replaces 20 + the event's length
};

struct Event {
    std::uint16_t recid = 0;
    std::uint16_t sp = 0;
    std::uint32_t slt = 0;
    std::uint32_t cm = 0;
    std::uint32_t em = 0;
    std::vector<Slb> slbs;
    std::uint32_t trailer = 0;
    Log log;                          // written only with LOG headers
    std::optional<std::uint32_t> bc;  // replaces 20 + SLB blocks + 4
};

// One record, big-endian, optionally preceded by its LOG header.
Bytes encode(const Event& event, bool with_log);
Bytes encode(const std::vector<Event>& events, bool with_log);
// Writes the records to path; cut_tail bytes are left off the end (a truncated file).
void write_file(const std::string& path, const std::vector<Event>& events, bool with_log,
                std::size_t cut_tail = 0);
// The bytes of the event record only, as a reduced copy would hold it: no LOG
// header, only the SLB blocks of component 0 and `compid`.
Bytes encode_reduced(const Event& event, std::uint16_t compid);

// Builders for the common shapes.
Slb event_data_slb(const EventData& data, std::size_t extra_bytes = 0);
Slb detector_slb(std::uint16_t compid, std::vector<Fed> feds);
Fed fed(std::uint16_t fedid, std::uint16_t recid, Bytes payload, std::uint16_t bxn = 0);
// Outer-tracker TDC records: one time per channel (0xFF = no hit), or pairs.
Fed otr_full(std::uint16_t fedid, const std::array<std::uint8_t, 128>& times);
Fed otr_pairs(std::uint16_t fedid, const std::vector<std::pair<std::uint8_t, std::uint8_t>>& pairs);
// A well-formed event: an event-data block whose word 0 is `number`, and one
// SLB of `compid` with the given FED blocks.
Event simple_event(std::uint32_t number, std::uint16_t compid, std::vector<Fed> feds);

}  // namespace kep::test::raw
