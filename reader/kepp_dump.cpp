// Reduced event records: the event header, the SLB blocks of the event data and
// of one detector component, and the event trailer, all in file order.
#include <cstdint>
#include <cstring>
#include <vector>

#include "kepp.h"
#include "kepp_state.h"
#include "kepp_swap.h"

using kep::reader::to_file;
using kep::reader::to_host;

namespace {

// The record is assembled here before it is written. It never holds more than
// the input event, so it grows to the largest event met and is then reused;
// records of up to 10000 bytes never allocate.
std::vector<unsigned char>& record_buffer() {
    static std::vector<unsigned char> buf(10000);
    return buf;
}

bool read_into(std::vector<unsigned char>& buf, std::uint32_t pos, std::uint32_t len) {
    return len <= buf.size() - pos && next_buf(static_cast<int>(len), buf.data() + pos) == static_cast<int>(len);
}

}  // namespace

int dump_cmp(std::FILE* out, std::uint16_t compid) {
    kep::reader::State& s = kep::reader::state();
    if (!s.current.is_open() || s.current.at_unframed_record()) return 0;
    if (isDST && !kep::reader::next_dst_event()) return 0;

    std::uint32_t log_length = 0;
    if (isLOG) {
        logh_t log;
        if (next_buf(sizeof log, &log) != sizeof log) return 0;
        to_host(log);
        log_length = log.bc;
        if (!kep::reader::record_length_ok(log_length)) return 0;
    }

    evh_t header;
    if (next_buf(sizeof header, &header) != sizeof header) return 0;
    evh_t host = header;
    to_host(host);
    if (!isLOG && !kep::reader::record_length_ok(host.bc)) return 0;
    if (host.bc < KEP_MIN_EVENT_BYTES || (isLOG && log_length - KEP_LOG_BYTES != host.bc)) return 0;
    // A length beyond what the input still holds is a truncated or damaged record;
    // checking it first also keeps the buffer from growing to a length never read.
    if (host.bc > INT32_MAX || host.bc - KEP_EVH_BYTES > kep::reader::bytes_available()) return 0;

    std::vector<unsigned char>& buf = record_buffer();
    if (buf.size() < host.bc) buf.resize(host.bc);
    std::memcpy(buf.data(), &header, sizeof header);
    std::uint32_t pos = KEP_EVH_BYTES;

    std::uint32_t left = host.bc - KEP_EVH_BYTES;
    while (left > KEP_EVT_TRAILER_BYTES) {
        if (!read_into(buf, pos, KEP_SLBH_BYTES)) return 0;
        slbh_t slb;
        std::memcpy(&slb, buf.data() + pos, sizeof slb);
        to_host(slb);
        const std::uint32_t min_bc =
            slb.compid == KEP_COMP_EVENTDATA ? KEP_MIN_EVDATA_SLB_BYTES : KEP_MIN_SLB_BYTES;
        if (slb.bc < min_bc || slb.bc > left - KEP_EVT_TRAILER_BYTES) return 0;
        left -= slb.bc;
        const std::uint32_t rest = slb.bc - KEP_SLBH_BYTES;
        if (slb.compid == compid || slb.compid == KEP_COMP_EVENTDATA) {
            pos += KEP_SLBH_BYTES;
            if (!read_into(buf, pos, rest)) return 0;
            pos += rest;
        } else if (skip_buf(static_cast<int>(rest)) != static_cast<int>(rest)) {
            return 0;  // the next header overwrites the dropped one
        }
    }

    if (!read_into(buf, pos, KEP_EVT_TRAILER_BYTES)) return 0;
    pos += KEP_EVT_TRAILER_BYTES;

    std::uint32_t length = pos;
    to_file(length);
    std::memcpy(buf.data(), &length, sizeof length);
    // Flushed at once so that a failed write is told to this call, not lost in a buffer.
    if (std::fwrite(buf.data(), 1, pos, out) != pos || std::fflush(out) != 0) return -1;
    return 1;
}
