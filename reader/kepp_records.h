// Blocks of a raw data-acquisition event record.
//
// A record is: [LOG header] event header, SLB blocks, 4-byte event trailer. An
// SLB block is a 16-byte header, a body and a 4-byte trailer; the body of
// component 0 starts with the 56-byte event-data block, the body of a detector
// component is a run of FED blocks (8-byte header + payload). Every byte count
// (bc) counts its block's own header and trailer.
//
// Two views of each block: the stored layout (namespace kep::rawfmt, big-endian
// field types, as in the file) for code that writes records, and the host-order
// structs that the reader fills (the file bytes copied in, then swapped on a
// little-endian host) and that the display packages read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "byte_order.h"

// Component identifiers of SLB blocks.
constexpr std::uint16_t KEP_COMP_EVENTDATA = 0;
constexpr std::uint16_t KEP_COMP_OTR = 0x400;
constexpr std::uint16_t KEP_COMP_RICH = 0x500;

// Well-formed limits of the blocks.
constexpr std::uint32_t KEP_LOG_BYTES = 20;
constexpr std::uint32_t KEP_EVH_BYTES = 20;
constexpr std::uint32_t KEP_EVT_TRAILER_BYTES = 4;
constexpr std::uint32_t KEP_MIN_EVENT_BYTES = KEP_EVH_BYTES + KEP_EVT_TRAILER_BYTES;  // 24
constexpr std::uint32_t KEP_SLBH_BYTES = 16;
constexpr std::uint32_t KEP_SLBT_BYTES = 4;
constexpr std::uint32_t KEP_MIN_SLB_BYTES = KEP_SLBH_BYTES + KEP_SLBT_BYTES;  // 20
constexpr std::uint32_t KEP_KEPATA_BYTES = 56;
constexpr std::uint32_t KEP_MIN_EVDATA_SLB_BYTES = KEP_MIN_SLB_BYTES + KEP_KEPATA_BYTES;  // 76
constexpr std::uint32_t KEP_FEDH_BYTES = 8;
constexpr std::uint32_t KEP_FED_PAYLOAD_MAX = 128;
constexpr std::uint32_t KEP_MAX_FED_BYTES = KEP_FEDH_BYTES + KEP_FED_PAYLOAD_MAX;  // 136
// Bit of a FED block's recid that marks a block to be passed over.
constexpr std::uint16_t KEP_FED_SKIP_BIT = 0x8000;

// ---- host-order blocks --------------------------------------------------

struct logh_t {  // LOG header, only in ".daq" files
    std::uint32_t bc;   // bytes of this header and of the event record after it
    std::uint32_t exp;  // experiment
    std::uint32_t run;
    std::uint32_t evt;  // event number
    std::uint32_t dtm;  // time of the event, seconds since 1970
};

struct evh_t {  // event header
    std::uint32_t bc;  // bytes of the event record: header, SLB blocks, trailer
    std::uint16_t recid;
    std::uint16_t sp;
    std::uint32_t slt;
    std::uint32_t cm;  // mask
    std::uint32_t em;  // mask
};

struct slbh_t {  // SLB header
    std::uint32_t bc;  // bytes of the SLB block: header, body, trailer
    std::uint16_t recid;
    std::uint16_t fltev;
    std::uint16_t compid;
    std::uint16_t slbn;
    std::uint32_t dest;
};

struct slbt_t {  // SLB trailer
    std::uint16_t recid;
    std::uint16_t fltev;
};

struct fedh_t {  // FED block header
    std::uint16_t bc;     // bytes of the block with its header
    std::uint16_t fedid;  // FED board number
    std::uint16_t recid;  // record code; KEP_FED_SKIP_BIT = pass over
    std::uint16_t bxn;    // bunch-crossing number
};

struct kepata_t {  // event-data block, at the start of a component-0 SLB body
    std::uint32_t word0;
    std::uint32_t time;  // seconds since 1970
    std::uint32_t word8;
    std::uint32_t flt_status;
    std::uint32_t word16;
    std::uint32_t word20;
    std::uint32_t word24;
    std::uint32_t word28;
    std::uint32_t word32;
    std::uint16_t half36;
    std::int16_t tcode;
    std::uint16_t bx;  // bunch-crossing number of the event
    std::uint16_t half42;
    std::uint16_t half44;
    std::uint8_t tail[10];  // never byte-swapped
};

// One FED block of the wanted component as handed to a caller.
struct fedrec {
    std::uint16_t len;  // payload length: the block's bc - 8
    std::uint16_t fedid;
    std::uint16_t recid;
    std::uint16_t bxn;
    std::uint8_t payload[KEP_FED_PAYLOAD_MAX];  // file order; zero past len
};

static_assert(sizeof(logh_t) == KEP_LOG_BYTES);
static_assert(sizeof(evh_t) == KEP_EVH_BYTES && offsetof(evh_t, slt) == 8 && offsetof(evh_t, em) == 16);
static_assert(sizeof(slbh_t) == KEP_SLBH_BYTES && offsetof(slbh_t, compid) == 8 &&
              offsetof(slbh_t, dest) == 12);
static_assert(sizeof(slbt_t) == KEP_SLBT_BYTES);
static_assert(sizeof(fedh_t) == KEP_FEDH_BYTES);
static_assert(sizeof(kepata_t) == KEP_KEPATA_BYTES && offsetof(kepata_t, time) == 4 &&
              offsetof(kepata_t, flt_status) == 12 && offsetof(kepata_t, word24) == 24 &&
              offsetof(kepata_t, half36) == 36 && offsetof(kepata_t, tcode) == 38 &&
              offsetof(kepata_t, bx) == 40 && offsetof(kepata_t, tail) == 46);
static_assert(sizeof(fedrec) == 136 && offsetof(fedrec, payload) == KEP_FEDH_BYTES);

// ---- stored layouts (big-endian in every file) ----------------------------

namespace kep::rawfmt {

struct LogHeader {
    be32 bc, exp, run, evt, dtm;
};
struct EventHeader {
    be32 bc;
    be16 recid, sp;
    be32 slt, cm, em;
};
struct SlbHeader {
    be32 bc;
    be16 recid, fltev, compid, slbn;
    be32 dest;
};
struct SlbTrailer {
    be16 recid, fltev;
};
struct FedHeader {
    be16 bc, fedid, recid, bxn;
};
struct EventData {
    be32 word[9];
    be16 half[5];
    std::uint8_t tail[10];
};
using EventTrailer = be32;

static_assert(sizeof(LogHeader) == sizeof(logh_t));
static_assert(sizeof(EventHeader) == sizeof(evh_t) && offsetof(EventHeader, em) == offsetof(evh_t, em));
static_assert(sizeof(SlbHeader) == sizeof(slbh_t) && offsetof(SlbHeader, dest) == offsetof(slbh_t, dest));
static_assert(sizeof(SlbTrailer) == sizeof(slbt_t));
static_assert(sizeof(FedHeader) == sizeof(fedh_t));
static_assert(sizeof(EventData) == sizeof(kepata_t) && offsetof(EventData, half) == 36 &&
              offsetof(EventData, tail) == offsetof(kepata_t, tail));
static_assert(sizeof(EventTrailer) == KEP_EVT_TRAILER_BYTES);

}  // namespace kep::rawfmt
