// Speed of the DST read-back on a file in the page cache, against read(2) of
// the same file in 32 KiB blocks with a plain walk over its objects, in the
// same run: both hand out every event's raw record in host order.
//   l4aGetDaq over every event (records handed out in place)
//   vs read(2) in 32 KiB blocks + a hand-written walk to each "DEVT" table
// Before the timed runs the two are walked side by side and every record is
// compared byte for byte; each timed run also compares a digest of the records.
// The files hold 10^5 events (KEP_BENCH_EVENTS to change) with a small table
// and a "DEVT" table of a 10 KiB raw record each, one file per target: the
// big-endian one makes the reader swap every word on a little-endian host, the
// little-endian one does not. They are written through the handle interface
// and kept in KEP_BENCH_DIR (or /tmp) between runs.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bench_blocks.h"
#include "bench_report.h"
#include "gpack_cxx.h"
#include "l4aAuxdsk.h"

namespace {

constexpr int kRecordBytes = 10 * 1024;

struct Sample {
    std::string path;
    std::uint64_t bytes = 0;
    int events = 0;
};

std::uint64_t fileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// read(2) of the whole file in 32 KiB blocks: the bytes read.
std::uint64_t readWhole(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return 0;
    static std::vector<char> block(32 * 1024);
    std::uint64_t total = 0;
    for (ssize_t got; (got = ::read(fd, block.data(), block.size())) > 0;) total += static_cast<std::uint64_t>(got);
    ::close(fd);
    return total;
}

bool writeSample(const std::string& path, int target, int events) {
    const int h = gp_setstream(GP_FILESTREAM);
    if (h < 0 || gp_setbuf(h, 1 << 20) < 0 || gp_setname(h, path.c_str(), WriteMode) < 0 ||
        gp_settarget(h, target) < 0 || gp_open(h) < 0) {
        std::fprintf(stderr, "cannot open %s: %s\n", path.c_str(), gp_errmsg(h));
        gp_delstream(h);
        return false;
    }
    std::vector<std::uint32_t> devt(1 + kRecordBytes / 4);
    for (std::size_t i = 0; i < devt.size(); ++i) devt[i] = static_cast<std::uint32_t>(i * 2654435761u);
    const std::uint32_t small[4] = {1, 2, 3, 4};
    bool ok = true;
    for (int e = 1; e <= events && ok; ++e) {
        EventHdr hdr{};
        hdr.run = 1234;
        hdr.event = e;
        hdr.exp = 7;
        hdr.time = 1000000000 + e;
        hdr.type = FullEvent;
        devt[1] = static_cast<std::uint32_t>(e);
        ok = gp_putevt(h, &hdr) == 0 && gp_puttab(h, "TRIG", 4, 1, "4I", small) == 0 &&
             gp_puttab(h, "DEVT", 1, static_cast<int>(devt.size()), "I", devt.data()) == 0 && gp_flush(h) == 0;
    }
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), gp_errmsg(h));
    ok = gp_close(h) >= 0 && ok;
    gp_delstream(h);
    return ok;
}

int eventCount() {
    const char* text = std::getenv("KEP_BENCH_EVENTS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 100000;
}

const Sample& sample(int target) {
    static std::map<int, Sample> samples;
    auto found = samples.find(target);
    if (found != samples.end()) return found->second;
    Sample s;
    const char* dir = std::getenv("KEP_BENCH_DIR");
    const int events = eventCount();
    s.path = std::string(dir != nullptr ? dir : "/tmp") + "/kep-bench-dstread-t" + std::to_string(target) + "-" +
             std::to_string(events) + "ev.dst";
    // Each event: header 36, two tables with their headers, end 16; definitions once.
    const std::uint64_t least = static_cast<std::uint64_t>(events) * (kRecordBytes + 4);
    if (fileSize(s.path) < least && !writeSample(s.path, target, events)) std::exit(1);
    s.bytes = readWhole(s.path);  // also brings it into the page cache
    s.events = events;
    return samples.emplace(target, s).first->second;
}

// The anchor: the DST file's event objects walked by hand from 32 KiB reads.
// Each event is a big-endian header (length, id 1, target, six words), then
// objects of words in the target's order: length and id first; a definition
// (id 2) carries its own position and its name, a table (id 3) the position of
// its definition, ncols, nrows and the packed words. "DEVT" is one raw "I"
// column: code word 0, element 0, then the record.
class PlainDstReader {
public:
    explicit PlainDstReader(const std::string& path) : file_(path, 32 * 1024) {}

    // The next record in host order: its length in bytes, or -1 at the end.
    int next(const unsigned char*& record) {
        if (!file_.fill(kHeaderBytes)) return -1;
        const unsigned char* h = file_.here();
        const std::uint32_t length = be(h);
        const bool swap = be(h + 8) == BigEndianIEEE;  // words after the header's first three
        if (length < kHeaderBytes || !file_.fill(length)) return -1;
        h = file_.here();
        if (word(h + 12 + 5 * 4, swap) != FullEvent) return -1;
        std::uint32_t p = kHeaderBytes;
        int got = -1;
        while (p + 8 <= length) {
            const unsigned char* o = h + p;
            const std::uint32_t olen = word(o, swap), id = word(o + 4, swap);
            if (olen < 8 || p + olen > length) break;
            if (id == 2 && std::memcmp(o + 16, "DEVT", 5) == 0) devt_at_ = word(o + 8, swap);
            if (id == 3 && word(o + 8, swap) == devt_at_ && devt_at_ != 0) {
                const std::uint32_t nrows = word(o + 16, swap);  // one column
                if (nrows < 1) break;
                const std::uint32_t* values = reinterpret_cast<const std::uint32_t*>(o + 20 + 4);
                record_.resize(nrows - 1);
                for (std::uint32_t i = 1; i < nrows; ++i) record_[i - 1] = swap ? __builtin_bswap32(values[i]) : values[i];
                got = static_cast<int>((nrows - 1) * 4);
                break;
            }
            p += olen;
        }
        file_.pass(length);
        record = reinterpret_cast<const unsigned char*>(record_.data());
        return got;
    }

private:
    static constexpr std::uint32_t kHeaderBytes = 36;

    static std::uint32_t be(const unsigned char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return __builtin_bswap32(w);
    }
    static std::uint32_t word(const unsigned char* p, bool swap) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return swap ? __builtin_bswap32(w) : w;
    }
    kep::bench::BlockReader file_;
    std::uint32_t devt_at_ = 0;     // position of the "DEVT" definition
    std::vector<std::uint32_t> record_;
};

// What a timed run checks: records, bytes, and the first and last word of each.
struct Digest {
    std::uint64_t records = 0, bytes = 0, mix = 0;
    void add(const unsigned char* record, int len) {
        std::uint32_t first = 0, last = 0;
        std::memcpy(&first, record, 4);
        std::memcpy(&last, record + len - 4, 4);
        ++records;
        bytes += static_cast<std::uint64_t>(len);
        mix = (mix ^ first) * 0x100000001B3ull + last;
    }
    bool operator==(const Digest&) const = default;
};

Digest readBack(const Sample& s) {
    Digest d;
    const int h = l4aDstOpen(s.path.c_str(), 0);
    if (h < 0) return d;
    unsigned char* record = nullptr;
    for (int len; (len = l4aGetDaq(h, &record, 0)) >= 0;) d.add(record, len);
    l4aDstClose(h, 0);
    return d;
}

Digest plainWalk(const Sample& s) {
    Digest d;
    PlainDstReader plain(s.path);
    const unsigned char* record = nullptr;
    for (int len; (len = plain.next(record)) >= 0;) d.add(record, len);
    return d;
}

// Both walks side by side, every record compared whole.
void compareWhole(const Sample& s) {
    const int h = l4aDstOpen(s.path.c_str(), 0);
    PlainDstReader plain(s.path);
    unsigned char* got = nullptr;
    const unsigned char* want = nullptr;
    int events = 0;
    for (;; ++events) {
        const int a = l4aGetDaq(h, &got, 0), b = plain.next(want);
        if (a < 0 && b < 0) break;
        if (a != b || std::memcmp(got, want, static_cast<std::size_t>(a)) != 0) {
            std::fprintf(stderr, "%s: record %d differs between l4aGetDaq and the plain walk\n", s.path.c_str(), events + 1);
            std::abort();
        }
    }
    l4aDstClose(h, 0);
    if (events != s.events) {
        std::fprintf(stderr, "%s: %d records, expected %d\n", s.path.c_str(), events, s.events);
        std::abort();
    }
}

void BM_L4aGetDaq(benchmark::State& state) {
    const int target = static_cast<int>(state.range(0));
    const Sample& s = sample(target);
    compareWhole(s);
    for (auto _ : state) {
        const auto ratios = kep::bench::alternate(7, [&] { return readBack(s); }, [&] { return plainWalk(s); });
        kep::bench::report(std::string("DST read-back l4aGetDaq, ") + (target == BigEndianIEEE ? "big" : "little") +
                               "-endian file",
                           "read(2) 32 KiB + plain object walk", ratios, "measured");
        state.counters["ratio"] = kep::bench::spread_of(ratios).median;
    }
}

// Targets: 1 big-endian IEEE, 2 little-endian IEEE.
BENCHMARK(BM_L4aGetDaq)->Arg(BigEndianIEEE)->Arg(LittleEndianIEEE)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
