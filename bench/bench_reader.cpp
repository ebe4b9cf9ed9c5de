// Speed of the raw event reader on a file in the page cache, against plain
// system calls with a hand-written decoder over the same file in the same run;
// both sides hand out the same FED blocks:
//   get_nextev over the whole file      vs  read(2) in 1 MiB blocks + plain decoding
//   goto_event to the last event, read  vs  read(2) of each length word + lseek(2),
//                                           then the last record read and decoded
// Before the timed runs the scan is done side by side and every FED block of
// every event is compared whole; each timed run compares a digest of them.
// The file (1 GiB by default, KEP_BENCH_MIB to change; kept in KEP_BENCH_DIR or
// /tmp between runs) holds events with an event-data block and one RICH
// component of 28 FED blocks at 5% occupancy, written by tools/make_sample.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_blocks.h"
#include "bench_report.h"
#include "bench_sample.h"
#include "kepp.h"

namespace {

constexpr int kSlots = 28;
constexpr int kRepetitions = 7;

struct Sample : kep::bench::SampleFile {
    int events = 0;
};

const Sample& sample() {
    static Sample s = [] {
        Sample made;
        static_cast<kep::bench::SampleFile&>(made) = kep::bench::sample_file(
            KEP_MAKE_SAMPLE, "kep-bench-reader-rich28-occ5-", "--component rich --feds 28 --occupancy 5");
        is_little_endian();
        if (open_data_file(made.path.c_str()) == 0) {
            made.events = goto_event(0);
            close_data_file();
        }
        return made;
    }();
    return s;
}

std::uint32_t be32(const unsigned char* p) { return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }
std::uint16_t be16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }

// The FED blocks of the RICH component of one bare event record, decoded by
// hand into the caller's slots (event header 20 bytes; SLB blocks of a 16-byte
// header, a body and a 4-byte trailer; FED blocks of an 8-byte header and the
// payload); the number of slots filled, 0 for a damaged record.
int decode_record(const unsigned char* rec, std::uint32_t length, fedrec* slots) {
    int count = 0;
    std::uint32_t at = 20;
    while (at + 4 < length) {
        const std::uint32_t slb_bc = be32(rec + at);
        if (slb_bc < 20 || at + slb_bc > length - 4) return 0;
        if (be16(rec + at + 8) == KEP_COMP_RICH) {
            for (std::uint32_t f = at + 16; f + 4 < at + slb_bc;) {
                const std::uint16_t bc = be16(rec + f);
                if (bc < 8 || bc > KEP_MAX_FED_BYTES || f + bc > at + slb_bc - 4) return 0;
                const std::uint16_t recid = be16(rec + f + 4);
                if ((recid & KEP_FED_SKIP_BIT) == 0 && count < kSlots) {
                    fedrec& slot = slots[count++];
                    slot.len = static_cast<std::uint16_t>(bc - 8);
                    slot.fedid = be16(rec + f + 2);
                    slot.recid = recid;
                    slot.bxn = be16(rec + f + 6);
                    std::memcpy(slot.payload, rec + f + 8, slot.len);
                }
                f += bc;
            }
        }
        at += slb_bc;
    }
    return count;
}

// The anchor of the scan: bare event records from 1 MiB reads, decoded by hand.
class PlainRawReader {
public:
    explicit PlainRawReader(const std::string& path) : file_(path, 1 << 20) {}

    int next(fedrec* slots) {
        if (!file_.fill(4)) return 0;
        const std::uint32_t length = be32(file_.here());
        if (length < 24 || !file_.fill(length)) return 0;
        const int n = decode_record(file_.here(), length, slots);
        file_.pass(length);
        return n;
    }

private:
    kep::bench::BlockReader file_;
};

// What a timed run checks: events, blocks, and each block's header and first payload bytes.
struct Digest {
    std::uint64_t events = 0, blocks = 0, mix = 0;
    void add(const fedrec* slots, int n) {
        ++events;
        for (int i = 0; i < n; ++i) {
            const fedrec& r = slots[i];
            std::uint64_t head, first = 0;
            std::memcpy(&head, &r, 8);
            std::memcpy(&first, r.payload, std::min<std::size_t>(8, r.len));
            mix = (mix ^ head) * 0x100000001B3ull + first;
            ++blocks;
        }
    }
    bool operator==(const Digest&) const = default;
};

bool same_blocks(const fedrec* a, const fedrec* b, int n) {
    for (int i = 0; i < n; ++i)
        if (a[i].len != b[i].len || a[i].fedid != b[i].fedid || a[i].recid != b[i].recid || a[i].bxn != b[i].bxn ||
            std::memcmp(a[i].payload, b[i].payload, a[i].len) != 0)
            return false;
    return true;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "bench_reader: %s\n", what);
    std::abort();
}

// The scan side by side, every block of every event compared whole.
void compare_whole_scan(const Sample& s) {
    std::vector<fedrec> got(kSlots), want(kSlots);
    if (open_data_file(s.path.c_str()) != 0) fail("cannot open the sample");
    PlainRawReader plain(s.path);
    int events = 0;
    for (;; ++events) {
        const int a = get_nextev(got.data(), kSlots, KEP_COMP_RICH, 0), b = plain.next(want.data());
        if (a != b || !same_blocks(got.data(), want.data(), a)) fail("get_nextev and the plain decoder differ");
        if (a == 0) break;
    }
    close_data_file();
    if (events != s.events) fail("the scan stopped early");
}

Digest scan(const Sample& s) {
    static std::vector<fedrec> slots(kSlots);
    Digest d;
    if (open_data_file(s.path.c_str()) != 0) fail("cannot open the sample");
    for (int n; (n = get_nextev(slots.data(), kSlots, KEP_COMP_RICH, 0)) > 0;) d.add(slots.data(), n);
    close_data_file();
    return d;
}

Digest plain_scan(const Sample& s) {
    static std::vector<fedrec> slots(kSlots);
    Digest d;
    PlainRawReader plain(s.path);
    for (int n; (n = plain.next(slots.data())) > 0;) d.add(slots.data(), n);
    return d;
}

void BM_GetNextevScan(benchmark::State& state) {
    const Sample& s = sample();
    compare_whole_scan(s);
    for (auto _ : state) {
        const auto ratios = kep::bench::alternate(kRepetitions, [&] { return scan(s); }, [&] { return plain_scan(s); });
        kep::bench::report("raw reader get_nextev scan", "read(2) 1 MiB + plain decoding", ratios, "measured");
        state.counters["ratio"] = kep::bench::spread_of(ratios).median;
    }
}

// goto_event to the last event and that event read.
Digest goto_last(const Sample& s) {
    static std::vector<fedrec> slots(kSlots);
    Digest d;
    if (open_data_file(s.path.c_str()) != 0) fail("cannot open the sample");
    d.events = static_cast<std::uint64_t>(goto_event(s.events)) - 1;
    d.add(slots.data(), get_nextev(slots.data(), kSlots, KEP_COMP_RICH, 0));
    close_data_file();
    return d;
}

// Each length word read and the rest of its record passed with lseek(2), then
// the last record read and decoded.
Digest plain_goto_last(const Sample& s) {
    static std::vector<fedrec> slots(kSlots);
    static std::vector<unsigned char> record;
    Digest d;
    const int fd = ::open(s.path.c_str(), O_RDONLY);
    unsigned char word[4];
    for (int passed = 0; passed < s.events - 1 && ::read(fd, word, 4) == 4; ++passed) {
        ::lseek(fd, static_cast<off_t>(be32(word)) - 4, SEEK_CUR);
        ++d.events;
    }
    if (::read(fd, word, 4) == 4) {
        record.resize(be32(word));
        std::memcpy(record.data(), word, 4);
        if (record.size() >= 24 && ::read(fd, record.data() + 4, record.size() - 4) == static_cast<ssize_t>(record.size() - 4))
            d.add(slots.data(), decode_record(record.data(), static_cast<std::uint32_t>(record.size()), slots.data()));
    }
    ::close(fd);
    return d;
}

void BM_GotoLastEvent(benchmark::State& state) {
    const Sample& s = sample();
    for (auto _ : state) {
        const auto ratios =
            kep::bench::alternate(kRepetitions, [&] { return goto_last(s); }, [&] { return plain_goto_last(s); });
        kep::bench::report("raw reader goto_event to the last event", "read(2) of length words + lseek(2)", ratios,
                           "measured");
        state.counters["ratio"] = kep::bench::spread_of(ratios).median;
    }
    state.counters["events"] = s.events;
}

}  // namespace

BENCHMARK(BM_GetNextevScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GotoLastEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
