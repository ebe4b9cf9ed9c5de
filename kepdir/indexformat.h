// Layouts of the event directory's files.
//
// Index file "runRRRRR.idx": big-endian 32-bit words. Event records of five
// words (event number != 0 with bit 31 clear, time, class, DST offset, mini
// offset; -1 = not in that file), each optionally preceded by a header block:
// a 0 word, then items of one word each (bit 31 set, one mask bit among bits
// 30..26, the value in bits 25..0), the name item followed by L bytes of name,
// NUL and padding.
//
// Run catalogue ".RunCatalog": 8-byte entries sorted by run, see CatalogueEntry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "byte_order.h"

namespace kep::eventdir {

inline constexpr std::uint32_t kItemBit = 0x80000000u;
inline constexpr std::uint32_t kNameMask = 0x40000000u;
inline constexpr std::uint32_t kYearMask = 0x20000000u;
inline constexpr std::uint32_t kExpMask = 0x10000000u;
inline constexpr std::uint32_t kRunMask = 0x08000000u;
inline constexpr std::uint32_t kFileNoMask = 0x04000000u;
inline constexpr std::uint32_t kMaskBits = 0x7C000000u;
inline constexpr std::uint32_t kValueBits = 0x03FFFFFFu;
// Header-block items that describe where a run's events lie.
inline constexpr std::uint32_t kAllItems = kYearMask | kExpMask | kRunMask | kFileNoMask | kNameMask;

inline constexpr int kRecordWords = 5;
inline constexpr int kRecordBytes = kRecordWords * 4;
// Longest name item payload: name, NUL and padding.
inline constexpr int kMaxNameItem = 256;

// An event record as stored.
struct IndexRecord {
    be32s event;  // != 0, bit 31 clear
    be32s time;
    be32s evclass;
    be32s dstOffset;   // -1: not in the DST file
    be32s miniOffset;  // -1: not in the mini file
};
static_assert(sizeof(IndexRecord) == kRecordBytes);

// The record at p (no alignment needed).
inline IndexRecord recordAt(const unsigned char* p) {
    IndexRecord record;
    std::memcpy(&record, p, sizeof record);
    return record;
}

inline constexpr std::uint32_t itemWord(std::uint32_t mask, std::uint32_t value) {
    return kItemBit | mask | (value & kValueBits);
}
// Whether a header value can be stored in an item word.
inline constexpr bool fitsItem(std::int64_t value) { return value >= 0 && value <= kValueBits; }
// Bytes of a name item's payload for a name of `length` characters.
inline constexpr int nameItemLength(std::size_t length) { return static_cast<int>((length + 1 + 3) & ~std::size_t{3}); }
// A name item's length is valid when it is 4 to 256 and a multiple of 4.
inline constexpr bool validNameItemLength(std::uint32_t length) {
    return length >= 4 && length <= kMaxNameItem && length % 4 == 0;
}

// One tag of an index image taken apart: the header block before its record,
// if there is one, and the record.
struct TagScan {
    enum class Result {
        Complete,    // the whole tag lies in the bytes given
        Incomplete,  // the bytes end inside the tag (or before it begins)
        Corrupt,     // a header item that no reader can take
    };
    enum class Fault { None, UnknownMask, NameTooLong, NameLengthInvalid, NameNotTerminated };

    Result result = Result::Incomplete;
    std::size_t size = 0;  // bytes of the tag, when complete
    IndexRecord record{};
    // Header items read, in effect as a reader applies them one after the
    // other: the last value of each kind; a name item sets the file number to
    // -1. The name points into the bytes given (payload of nameLength bytes,
    // NUL inside).
    std::uint32_t itemsSeen = 0;  // mask bits of the items read
    int year = 0, exp = 0, run = 0, fileNo = 0;
    const unsigned char* name = nullptr;
    std::uint32_t nameLength = 0;
    // What is wrong, for a corrupt tag.
    Fault fault = Fault::None;
    std::uint32_t faultValue = 0;  // the name item's length
};

// Takes apart the tag at the start of `data`. A 0 word at a record's place
// starts a header block, whose items (0 words among them passed over) run
// until a word that is neither 0 nor an item: the record's event number.
TagScan scanTag(const unsigned char* data, std::size_t size);

// Length of the leading part of an index image that a reader can take apart:
// it ends after the last complete event record before the image ends inside a
// record or header block, or turns corrupt. Header blocks that no record
// follows are not part of it.
std::size_t readableIndexPrefix(const unsigned char* data, std::size_t size);

struct CatalogueEntry {
    be32s run;
    std::int8_t year;  // two digits, see yearUnpack
    std::int8_t exp;
    std::uint8_t unused[2];
};
static_assert(sizeof(CatalogueEntry) == 8);

inline constexpr int kCatalogueChunk = 8192;  // 1024 entries

}  // namespace kep::eventdir
