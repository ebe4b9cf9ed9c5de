// Logging throughput: WriteFullMiniKepir (full event to the DST file, mini
// event to the mini file, a tag to the run's index, every buffer flushed per
// event) against write(2) of the same bytes to three files in the same run.
// Events of 1 KiB and 64 KiB with a 100-byte mini event; files on tmpfs when
// there is one, so that the page cache is measured, not a disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "l4alog.h"
#include "ramstream.h"

namespace {

std::string benchBase() {
    const char* d = std::getenv("KEP_BENCH_DIR");
    if (d && *d) return d;
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// A data tree root of its own, removed afterwards.
class Root {
public:
    Root() {
        std::string pattern = benchBase() + "/kep-bench-log-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data())) path_ = buf.data();
        ::mkdir((path_ + "/REAL").c_str(), 0755);
        ::setenv("QV_ROOT_PATH", path_.c_str(), 1);
    }
    ~Root() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// An event as an in-memory stream makes it: one integer table of `words`
// values (raw coding), type 0 (full) or 1 (mini).
std::vector<std::uint8_t> makeEvent(int run, int number, int type, int words) {
    ramstream s;
    s.open();
    s.settarget(LittleEndianIEEE);
    EventHdr hdr;
    hdr.run = run;
    hdr.event = number;
    hdr.exp = 5;
    hdr.time = 915148800;
    hdr.evclass = 1;
    hdr.type = type;
    std::vector<std::uint32_t> values(static_cast<std::size_t>(words));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 2654435761u);
    s.putevt(hdr);
    s.puttab(type == 0 ? "FULL" : "MINI", 1, words, "I", values.data());
    s.flushevt();
    void* addr = nullptr;
    const int length = s.geteventaddr(&addr);
    const auto* bytes = static_cast<const std::uint8_t*>(addr);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

// Words of the table that make the whole event `bytes` long.
int wordsFor(int bytes) { return (bytes - 36 - 16 - 24 - 20) / 4 - 1; }

int g_run = 1000;

void BM_WriteFullMiniKepir(benchmark::State& state) {
    Root root;
    const int run = ++g_run;
    auto full = makeEvent(run, 1, 0, wordsFor(static_cast<int>(state.range(0))));
    auto mini = makeEvent(run, 1, 1, wordsFor(100));
    std::int64_t events = 0;
    for (auto _ : state) {
        if (WriteFullMiniKepir(full.data(), mini.data()) < 0) {
            state.SkipWithError(ErrorFull());
            break;
        }
        ++events;
    }
    CloseFullMini();
    CloseKepir();
    state.SetBytesProcessed(events * static_cast<std::int64_t>(full.size() + mini.size()));
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// The anchor: the same bytes with one write(2) each to a DST, a mini and an
// index file.
void BM_RawWrite(benchmark::State& state) {
    Root root;
    auto full = makeEvent(1, 1, 0, wordsFor(static_cast<int>(state.range(0))));
    auto mini = makeEvent(1, 1, 1, wordsFor(100));
    const std::uint8_t tag[20] = {};
    const int dst = ::open((root.path() + "/full").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int mf = ::open((root.path() + "/mini").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int idx = ::open((root.path() + "/idx").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::int64_t events = 0;
    for (auto _ : state) {
        if (::write(dst, full.data(), full.size()) != static_cast<ssize_t>(full.size()) ||
            ::write(mf, mini.data(), mini.size()) != static_cast<ssize_t>(mini.size()) ||
            ::write(idx, tag, sizeof tag) != static_cast<ssize_t>(sizeof tag)) {
            state.SkipWithError("write failed");
            break;
        }
        ++events;
    }
    for (int fd : {dst, mf, idx}) ::close(fd);
    state.SetBytesProcessed(events * static_cast<std::int64_t>(full.size() + mini.size()));
    state.counters["events/s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_WriteFullMiniKepir)->Arg(1024)->Arg(65536);
BENCHMARK(BM_RawWrite)->Arg(1024)->Arg(65536);

}  // namespace
