// The QA record of one measured tube, as stored in the QA databases: a file is a
// plain sequence of these records with no header. Every number is a 32-bit int or
// IEEE single float in the host's (little-endian) order, with no padding anywhere,
// so the structs below are the file layout byte for byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "byte_order.h"

// The databases are written in host order on little-endian machines; reading them
// as plain ints and floats is only right where that holds.
static_assert(kep::kHostLittleEndian, "QA records are little-endian");
static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4, "QA records hold IEEE singles");

inline constexpr int kQaMaxPoints = 25;  // points of one scan

// One HV scan of a tube with NCH anodes: per point a divisor, the HV and a row of
// NCH anode values followed by two further columns.
template <int NCH>
struct qa_scan {
    std::int32_t npt;                   // points used, at most 25
    float scale[kQaMaxPoints];          // divisor of each point's values
    float volt[kQaMaxPoints];           // HV of each point, in volts
    float val[kQaMaxPoints][NCH + 2];   // point-major: anodes, then columns NCH and NCH+1
};

// One tube's QA record: identification, date, summary values and six scans
// (A0 tube HV scan, A2 background, B0 reference HV scan; A1, B1, B2 carried).
template <int NCH>
struct qa_record {
    static constexpr int nch = NCH;
    char sn[20];                 // serial, NUL-terminated when shorter than the field
    char name[28];               // tube name, NUL-terminated when shorter than the field
    std::int32_t pos;            // test-stand position 1-4, 0 = none
    std::int32_t day;
    std::int32_t month;
    std::int32_t year;           // four digits
    std::int32_t hour;
    std::int32_t minute;
    std::int32_t second;
    unsigned char unused[60];    // not interpreted
    float maker[5];              // summary values; the fifth is published as ebb
    float anode[NCH];            // one value per anode
    qa_scan<NCH> A0, A1, A2, B0, B1, B2;
};

using scan_m4 = qa_scan<4>;
using scan_m16 = qa_scan<16>;
using memory_m4 = qa_record<4>;
using memory_m16 = qa_record<16>;

static_assert(sizeof(scan_m4) == 804);
static_assert(sizeof(scan_m16) == 2004);
static_assert(offsetof(scan_m16, npt) == 0);
static_assert(offsetof(scan_m16, scale) == 4);
static_assert(offsetof(scan_m16, volt) == 104);
static_assert(offsetof(scan_m16, val) == 204);
static_assert(offsetof(scan_m4, val) == 204);

static_assert(sizeof(memory_m4) == 4996);
static_assert(sizeof(memory_m16) == 12244);
static_assert(offsetof(memory_m16, sn) == 0);
static_assert(offsetof(memory_m16, name) == 20);
static_assert(offsetof(memory_m16, pos) == 48);
static_assert(offsetof(memory_m16, day) == 52);
static_assert(offsetof(memory_m16, month) == 56);
static_assert(offsetof(memory_m16, year) == 60);
static_assert(offsetof(memory_m16, hour) == 64);
static_assert(offsetof(memory_m16, minute) == 68);
static_assert(offsetof(memory_m16, second) == 72);
static_assert(offsetof(memory_m16, unused) == 76);
static_assert(offsetof(memory_m16, maker) == 136);
static_assert(offsetof(memory_m16, anode) == 156);
static_assert(offsetof(memory_m16, A0) == 220);
static_assert(offsetof(memory_m16, A1) == 2224);
static_assert(offsetof(memory_m16, A2) == 4228);
static_assert(offsetof(memory_m16, B0) == 6232);
static_assert(offsetof(memory_m16, B1) == 8236);
static_assert(offsetof(memory_m16, B2) == 10240);
static_assert(offsetof(memory_m4, pos) == 48);
static_assert(offsetof(memory_m4, maker) == 136);
static_assert(offsetof(memory_m4, anode) == 156);
static_assert(offsetof(memory_m4, A0) == 172);
static_assert(offsetof(memory_m4, A1) == 976);
static_assert(offsetof(memory_m4, A2) == 1780);
static_assert(offsetof(memory_m4, B0) == 2584);
static_assert(offsetof(memory_m4, B1) == 3388);
static_assert(offsetof(memory_m4, B2) == 4192);

// One entry of the tube index: name (up to 7 characters and a NUL) and type 16 or 4.
struct dbindex_entry {
    char name[8];
    std::int32_t type;
};
static_assert(sizeof(dbindex_entry) == 12);
static_assert(offsetof(dbindex_entry, type) == 8);

inline constexpr int kQaIndexCapacity = 3000;

// The index cache file "pmtid<flag>.db": the three counts, then every index slot.
struct qa_index_cache {
    std::int32_t n_pmts;
    std::int32_t n_m4;
    std::int32_t n_m16;
    dbindex_entry entries[kQaIndexCapacity];
};
static_assert(sizeof(qa_index_cache) == 36012);
static_assert(offsetof(qa_index_cache, n_m4) == 4);
static_assert(offsetof(qa_index_cache, n_m16) == 8);
static_assert(offsetof(qa_index_cache, entries) == 12);
