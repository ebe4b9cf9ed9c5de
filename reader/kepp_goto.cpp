// Positioning on an event number by passing whole records from the start.
#include <cstdio>
#include <cstdlib>

#include "kepp.h"
#include "kepp_dst.h"
#include "kepp_state.h"
#include "kepp_swap.h"

using kep::reader::State;
using kep::reader::state;

namespace {

int pass_dst_records(int n) {
    State& s = state();
    for (int count = 1;; ++count) {
        if (count == n) return n;
        unsigned char* record = nullptr;
        if (kep::reader::dst_next(s.current.lunDST(), &record) < 0) return count - 1;
    }
}

int pass_raw_records(int n) {
    kep::reader::RawFile& f = state().current.evfid();
    // Every record starts with its own length: the LOG header's for ".daq"
    // files, the event header's otherwise. A length below the smallest record
    // or reaching past the end of the file ends the walk there.
    const std::uint32_t min_length = kep::reader::min_record_length(isLOG != 0);
    const std::uint64_t file_size = f.size();
    std::uint64_t pos = 0;
    for (int count = 1;; ++count) {
        if (count == n) return n;
        std::uint32_t word;
        if (!f.read(&word, sizeof word)) return count - 1;
        kep::reader::to_host(word);
        if (word < min_length || pos + word > file_size || !f.skip(word - sizeof word)) {
            f.seek(pos);  // back to the start of that record
            return count - 1;
        }
        pos += word;
    }
}

}  // namespace

int goto_event(int n) {
    State& s = state();
    if (!s.current.is_open()) return 0;
    s.bufDST = nullptr;
    s.lenDST = 0;
    if (!s.current.rewind(s.datafilepath)) {
        std::printf("goto_event: cannot open %s again\n", s.datafilename.c_str());
        std::fflush(stdout);
        std::exit(1);
    }
    return s.current.dst() ? pass_dst_records(n) : pass_raw_records(n);
}
