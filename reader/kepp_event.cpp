// Decoding one event record: headers into the reader's globals, the FED blocks
// of the wanted component into the caller's slots.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "kepp.h"
#include "kepp_state.h"
#include "kepp_swap.h"

using kep::reader::to_host;

namespace {

// Reads through next_buf/skip_buf and counts the bytes of the record taken so
// far, so that a damaged record can be passed over to its end.
class RecordCursor {
public:
    explicit RecordCursor(kep::reader::State& s) : s_(s) {}
    bool read(void* dst, std::uint32_t len) {
        if (len > INT_MAX || kep::reader::read_current(s_, dst, static_cast<int>(len)) != static_cast<int>(len))
            return false;
        taken_ += len;
        return true;
    }
    // A FED payload into its slot, the slot zeroed past it.
    bool read_payload(std::uint8_t (&slot)[KEP_FED_PAYLOAD_MAX], std::uint16_t len) {
        if (kep::reader::read_payload(s_, slot, len) != len) return false;
        taken_ += len;
        return true;
    }
    bool skip(std::uint32_t n) {
        if (n > INT_MAX || kep::reader::skip_current(s_, static_cast<int>(n)) != static_cast<int>(n)) return false;
        taken_ += n;
        return true;
    }
    // Passes over what is left of a raw record of `length` bytes, so that the
    // next read starts on the following record. A DST event needs nothing: the
    // next read takes the next event from the read-back.
    void pass_rest(std::uint32_t length) const {
        if (isDST || length <= taken_) return;
        std::uint64_t rest = length - taken_;
        if (rest <= INT_MAX) kep::reader::skip_current(s_, static_cast<int>(rest));
    }

private:
    kep::reader::State& s_;
    std::uint64_t taken_ = 0;
};

void print_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void print_line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vprintf(fmt, ap);
    va_end(ap);
    std::fflush(stdout);
}

void print_log_line() {
    std::time_t t = static_cast<std::time_t>(logh.dtm);
    const char* when = std::ctime(&t);
    print_line("LOG: bc=%u, exp=%u, run=%u, evt=%u, dtm=%s", logh.bc, logh.exp, logh.run, logh.evt,
               when != nullptr ? when : "?\n");
}

}  // namespace

int get_nextev(fedrec* recs, int nrecs, std::uint16_t compid, int verbose) {
    kep::reader::State& s = kep::reader::state();
    if (!s.current.is_open() || s.current.at_unframed_record()) return 0;
    if (isDST && !kep::reader::next_dst_event()) return 0;
    if (recs == nullptr) nrecs = 0;

    RecordCursor cur(s);
    std::uint32_t record_length = 0;  // 0 until known: nothing to pass over
    auto damaged = [&] {
        cur.pass_rest(record_length);
        return 0;
    };

    if (isLOG) {
        logh_t log;
        if (!cur.read(&log, sizeof log)) return 0;
        to_host(log);
        logh = log;
        if (!kep::reader::record_length_ok(logh.bc)) return 0;
        record_length = logh.bc;
    }

    if (!cur.read(&evh, sizeof evh)) return damaged();
    to_host(evh);
    if (verbose)
        print_line("EVT: bc=%u, recid=0x%X, sp=0x%X, slt=%u, cm=0x%X, em=0x%X\n", evh.bc, evh.recid, evh.sp,
                   evh.slt, evh.cm, evh.em);
    if (isLOG) {
        // The LOG header frames the record; the event must agree with it.
        if (evh.bc < KEP_MIN_EVENT_BYTES || logh.bc - KEP_LOG_BYTES != evh.bc) return damaged();
    } else {
        if (!kep::reader::record_length_ok(evh.bc)) return 0;
        record_length = evh.bc;
    }

    int count = 0;
    evh.bc -= KEP_EVH_BYTES;
    while (evh.bc > KEP_EVT_TRAILER_BYTES) {
        slbh_t slb;
        if (!cur.read(&slb, sizeof slb)) return damaged();
        to_host(slb);
        if (verbose)
            print_line("  >SLB bc=%u, recid=0x%X, fltev=%d, compid=0x%X, slbn=%d, dest=0x%X\n", slb.bc, slb.recid,
                       slb.fltev, slb.compid, slb.slbn, slb.dest);
        const std::uint32_t min_bc =
            slb.compid == KEP_COMP_EVENTDATA ? KEP_MIN_EVDATA_SLB_BYTES : KEP_MIN_SLB_BYTES;
        // The block must fit in the event and leave its trailer.
        if (slb.bc < min_bc || slb.bc > evh.bc - KEP_EVT_TRAILER_BYTES) return damaged();
        evh.bc -= slb.bc;
        std::uint32_t left = slb.bc - KEP_SLBH_BYTES;

        if (slb.compid == KEP_COMP_EVENTDATA) {
            kepata_t data;
            if (!cur.read(&data, sizeof data)) return damaged();
            left -= KEP_KEPATA_BYTES;
            if (!cur.skip(left - KEP_SLBT_BYTES)) return damaged();
            to_host(data);
            kepata = data;
        } else if (slb.compid == compid) {
            while (left > KEP_SLBT_BYTES) {
                fedh_t fed;
                if (!cur.read(&fed, sizeof fed)) return damaged();
                to_host(fed);
                if (verbose)
                    print_line("    >FED bc=%d, fedid=0x%X, recid=0x%X, bxn=%d\n", fed.bc, fed.fedid, fed.recid,
                               fed.bxn);
                if (fed.bc < KEP_FEDH_BYTES || fed.bc > KEP_MAX_FED_BYTES || fed.bc > left - KEP_SLBT_BYTES)
                    return damaged();
                left -= fed.bc;
                const std::uint16_t len = static_cast<std::uint16_t>(fed.bc - KEP_FEDH_BYTES);
                if ((fed.recid & KEP_FED_SKIP_BIT) != 0 || count >= nrecs) {
                    if (!cur.skip(len)) return damaged();
                    continue;
                }
                fedrec& slot = recs[count];
                if (!cur.read_payload(slot.payload, len)) return damaged();
                slot.len = len;
                slot.fedid = fed.fedid;
                slot.recid = fed.recid;
                slot.bxn = fed.bxn;
                ++count;
            }
        } else {
            if (!cur.skip(left - KEP_SLBT_BYTES)) return damaged();
        }

        slbt_t trailer;
        if (!cur.read(&trailer, sizeof trailer)) return damaged();
        to_host(trailer);
        if (verbose) print_line("  >SLB recid=0x%X, fltev=%d\n", trailer.recid, trailer.fltev);
    }

    if (!cur.read(&evt, sizeof evt)) return damaged();
    to_host(evt);
    if (verbose) {
        print_line("EVT: slt=%u, tcode=0x%x, flt_status=0x%x\n", evh.slt, static_cast<unsigned>(int{kepata.tcode}),
                   kepata.flt_status);
        if (isLOG) print_log_line();
    }
    return count;
}
