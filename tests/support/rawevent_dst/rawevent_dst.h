// DST files for tests: raw records (described with rawevent_writer.h) written
// as the "DEVT" table of logged events through the handle interface, the way
// the data logger stores them, with other tables around it.
#pragma once
#include <string>
#include <vector>

#include "rawevent_writer.h"

namespace kep::test::raw {

struct DstOptions {
    int target = 1;             // TargetType: 1 big-endian, 2 little-endian, 3 G-float
    bool with_log = false;      // a LOG header at the head of every record
    bool tables_around = true;  // tables before and after "DEVT"
};

// One full event per record; throws std::runtime_error when a handle call fails.
void write_dst_file(const std::string& path, const std::vector<Event>& events, const DstOptions& options = {});

// The "DEVT" words of a record: a leading word, then the record's bytes
// (padded with zeros to whole words).
std::vector<std::uint32_t> devt_words(const Bytes& record);

// Writes any sequence of events of the handle interface: each a type (0 full,
// 1 mini) and the records of its "DEVT" tables (none: an event without one).
struct DstEvent {
    int type = 0;
    std::vector<Bytes> devt;
};
void write_dst_events(const std::string& path, const std::vector<DstEvent>& events, int target = 1);

}  // namespace kep::test::raw
