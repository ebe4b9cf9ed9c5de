// Events for the in-memory stream tests: a writer and a checking reader whose
// table contents follow from the event's run and number, so that a reader
// notices an event that is torn, mixed with another or decoded wrongly.
#pragma once

#include "datastream.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace memtest {

inline std::vector<std::uint32_t> tableValues(int run, int event, int rows, int cols) {
    std::vector<std::uint32_t> v(static_cast<size_t>(rows * cols));
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint32_t>(run * 100000 + event * 100) + static_cast<std::uint32_t>(i);
    return v;
}

// An event of run/event with table "HITS" (3I, `rows` rows) and table "SUM" (I, one row).
// Returns 0 or the first failing call's code.
inline int writeEvent(datastream& s, int run, int event, int rows) {
    EventHdr h{run, event, 7, 1000000000 + event, 0x5, FullEvent};
    int rc = s.putevt(h);
    if (rc < 0) return rc;
    std::vector<std::uint32_t> hits = tableValues(run, event, rows, 3);
    if ((rc = s.puttab("HITS", 3, rows, "3I", hits.data())) < 0) return rc;
    std::uint32_t sum = static_cast<std::uint32_t>(run + event + rows);
    if ((rc = s.puttab("SUM", 1, 1, "I", &sum)) < 0) return rc;
    return s.flushevt();
}

// Reads the next event and checks it against writeEvent. Empty on success,
// else what went wrong; the getevt code is stored in *rc.
inline std::string readEvent(datastream& s, int* rc, EventHdr* out = nullptr) {
    EventHdr h{};
    *rc = s.getevt(h);
    if (*rc < 0) return "getevt " + std::to_string(*rc);
    if (out) *out = h;
    char name[datastream::kNameBufferSize];
    char format[datastream::kFormatBufferSize];
    int ncols = 0, nrows = 0;
    int size = s.gettabinfo(name, ncols, nrows);
    if (size < 0 || std::string(name) != "HITS" || ncols != 3) return "HITS info " + std::to_string(size);
    std::vector<std::uint32_t> hits(static_cast<size_t>(nrows * 3 + 1));
    if (s.gettab("HITS", 3, nrows, format, hits.data()) != nrows * 12) return "HITS data";
    hits.pop_back();
    if (std::string(format) != "3I") return "HITS format " + std::string(format);
    if (hits != tableValues(h.run, h.event, nrows, 3)) return "HITS values";
    size = s.gettabinfo(name, ncols, nrows);
    if (size != 4 || std::string(name) != "SUM") return "SUM info " + std::to_string(size);
    std::uint32_t sum = 0;
    const int rows = static_cast<int>(hits.size() / 3);
    if (s.gettab("SUM", 1, 1, format, &sum) != 4 || sum != static_cast<std::uint32_t>(h.run + h.event + rows))
        return "SUM";
    size = s.gettabinfo(name, ncols, nrows);
    if (size != KEP_END_OF_DATA) return "end " + std::to_string(size);
    return "";
}

inline std::uint32_t beWord(const void* p) {
    const unsigned char* b = static_cast<const unsigned char*>(p);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
}

}  // namespace memtest
