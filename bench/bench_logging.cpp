// Logging throughput: WriteFullMiniKepir (full event to the DST file, mini
// event to the mini file, a tag to the run's index, every buffer flushed per
// event, the DST file rotated at a size limit as in a real run) against
// write(2) of the same bytes: one write per event to each of the three files,
// with the same files opened and closed at the same events.
//
// The anchor's bytes are cut from a first, untimed logged run, event by event
// along the index's tags; every repetition then checks that both sides left
// identical files. Printed through bench_report.h: the median speed ratio,
// the longest WriteFullMiniKepir call at a rotation (the call that closes a
// file and the one that opens the next), and read/write calls and free-space
// queries per event. Files go to tmpfs when there is one, so that the page
// cache is measured, not a disk.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench_report.h"
#include "l4alog.h"
#include "ramstream.h"

// Every free-space query of the file streams passes through here (linked with
// --wrap=fstatvfs), so that it can be counted.
static long g_statvfsCalls = 0;
extern "C" int __real_fstatvfs(int fd, struct statvfs* buf);
extern "C" int __wrap_fstatvfs(int fd, struct statvfs* buf) {
    ++g_statvfsCalls;
    return __real_fstatvfs(fd, buf);
}

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kRepetitions = 7;
constexpr int kMiniBytes = 100;

std::string benchBase() {
    const char* d = std::getenv("KEP_BENCH_DIR");
    if (d && *d) return d;
    return ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

// A directory of its own, removed with the last copy of its handle.
class Tree {
public:
    Tree() {
        std::string pattern = benchBase() + "/kep-bench-log-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) std::abort();
        path_ = buf.data();
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data files and index files below a directory, by file name.
std::map<std::string, std::string> dataFiles(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && (ext == ".dst" || ext == ".mini" || ext == ".idx"))
            files[entry.path().filename().string()] = readFile(entry.path());
    }
    return files;
}

// What one side wrote: equal when the files are byte for byte the same.
struct Written {
    std::shared_ptr<Tree> tree;
    bool operator==(const Written& other) const {
        return tree && other.tree && dataFiles(tree->path()) == dataFiles(other.tree->path());
    }
};

// An event as an in-memory stream makes it: one integer table, type 0 (full)
// or 1 (mini), `bytes` long.
Bytes makeEvent(int run, int number, int type, int bytes) {
    const int words = (bytes - 36 - 16 - 24 - 20) / 4 - 1;  // header, end, definition, table header, code word
    ramstream s;
    s.open();
    s.settarget(LittleEndianIEEE);
    EventHdr hdr;
    hdr.run = run;
    hdr.event = number;
    hdr.exp = 5;
    hdr.time = 915148800 + number;
    hdr.evclass = 1;
    hdr.type = type;
    std::vector<std::uint32_t> values(static_cast<std::size_t>(words));
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>((i + number) * 2654435761u);
    s.putevt(hdr);
    s.puttab(type == 0 ? "FULL" : "MINI", 1, words, "I", values.data());
    s.flushevt();
    void* addr = nullptr;
    const int length = s.geteventaddr(&addr);
    const auto* b = static_cast<const std::uint8_t*>(addr);
    return Bytes(b, b + length);
}

struct Counts {
    long reads = 0, writes = 0, statvfs = 0;
};
Counts countsNow() {
    Counts c;
    std::ifstream in("/proc/self/io");
    std::string key;
    long value;
    while (in >> key >> value) {
        if (key == "syscr:") c.reads = value;
        if (key == "syscw:") c.writes = value;
    }
    c.statvfs = g_statvfsCalls;
    return c;
}

// One event's share of each file, as write(2) gets it.
struct Unit {
    int fileno = 0;
    std::string dst, mini, index;
};

// The logger's run: events, size limit, and what it measured.
class LoggedRun {
public:
    LoggedRun(int run, int events, int fullBytes, int sizeLimit) : run_(run), sizeLimit_(sizeLimit) {
        for (int i = 1; i <= events; ++i) {
            full_.push_back(makeEvent(run, i, 0, fullBytes));
            mini_.push_back(makeEvent(run, i, 1, kMiniBytes));
        }
    }

    // Logs every event into a data tree of its own, timing each call.
    Written log() {
        Written w{std::make_shared<Tree>()};
        ::mkdir((w.tree->path() + "/REAL").c_str(), 0755);
        ::setenv("QV_ROOT_PATH", w.tree->path().c_str(), 1);
        SetDstSizeLimit(sizeLimit_);
        const Counts before = countsNow();
        bool rotating = false;
        double longestRotation = 0;
        const int events = static_cast<int>(full_.size());
        for (int i = 0; i < events; ++i) {
            const auto start = std::chrono::steady_clock::now();
            const int rc = WriteFullMiniKepir(full_[i].data(), mini_[i].data());
            const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (rc < 0) {
                std::fprintf(stderr, "WriteFullMiniKepir: %d %s\n", rc, ErrorFull());
                std::abort();
            }
            // The first event opens the run; a positive result closed a file,
            // and the next call opens the next one.
            if (rc > 0 || rotating) longestRotation = std::max(longestRotation, took);
            if (i > 0 && rc == 0 && !rotating) longestOther_ = std::max(longestOther_, took);
            rotations_ += rc > 0 ? 1 : 0;
            rotating = rc > 0;
        }
        CloseFullMini();
        CloseKepir();
        rotationStalls_.push_back(longestRotation);
        const Counts after = countsNow();
        calls_.reads += after.reads - before.reads;
        calls_.writes += after.writes - before.writes;
        calls_.statvfs += after.statvfs - before.statvfs;
        events_ += events;
        return w;
    }

    // Cuts the files of a logged run into each event's shares, along the tags
    // of the index (a tag names the event's start in the DST and mini file;
    // header blocks before a tag restate the file number).
    std::vector<Unit> units(const Written& w) const {
        const auto files = dataFiles(w.tree->path());
        char name[64];
        std::snprintf(name, sizeof name, "run%05d.idx", run_);
        const std::string& index = files.at(name);
        auto word = [&](std::size_t at) {
            const auto* b = reinterpret_cast<const std::uint8_t*>(index.data()) + at;
            return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
        };
        struct Tag {
            int fileno;
            std::size_t indexEnd, dst, mini;
        };
        std::vector<Tag> tags;
        int fileno = 0;
        for (std::size_t at = 0; at + 4 <= index.size();) {
            if (word(at) == 0) {
                for (at += 4; at + 4 <= index.size() && (word(at) & 0x80000000u); at += 4)
                    if ((word(at) >> 26) == (0x84000000u >> 26)) fileno = static_cast<int>(word(at) & 0x03ffffffu);
                continue;
            }
            tags.push_back({fileno, at + 20, word(at + 12), word(at + 16)});
            at += 20;
        }
        auto fileOf = [&](const char* ext, int number) -> const std::string& {
            std::snprintf(name, sizeof name, "run%05d_file%03d.%s", run_, number, ext);
            return files.at(name);
        };
        std::vector<Unit> out;
        for (std::size_t i = 0; i < tags.size(); ++i) {
            const bool lastOfFile = i + 1 == tags.size() || tags[i + 1].fileno != tags[i].fileno;
            const std::string& dst = fileOf("dst", tags[i].fileno);
            const std::string& mini = fileOf("mini", tags[i].fileno);
            const std::size_t dstEnd = lastOfFile ? dst.size() : tags[i + 1].dst;
            const std::size_t miniEnd = lastOfFile ? mini.size() : tags[i + 1].mini;
            const std::size_t indexStart = i == 0 ? 0 : tags[i - 1].indexEnd;
            out.push_back({tags[i].fileno, dst.substr(tags[i].dst, dstEnd - tags[i].dst),
                           mini.substr(tags[i].mini, miniEnd - tags[i].mini),
                           index.substr(indexStart, tags[i].indexEnd - indexStart)});
        }
        return out;
    }

    int run() const { return run_; }
    // The longest call at a rotation of each logged run.
    const std::vector<double>& rotationStalls() const { return rotationStalls_; }
    double longestOther() const { return longestOther_; }
    int rotations() const { return rotations_; }
    const Counts& calls() const { return calls_; }
    long events() const { return events_; }

private:
    int run_;
    int sizeLimit_;
    std::vector<Bytes> full_, mini_;
    std::vector<double> rotationStalls_;
    double longestOther_ = 0;
    int rotations_ = 0;
    Counts calls_;
    long events_ = 0;
};

// The anchor: each event's shares with one write(2) to each file, the DST and
// mini files opened and closed where the logger rotated them.
class RawRun {
public:
    RawRun(int run, std::vector<Unit> units) : run_(run), units_(std::move(units)) {}

    Written write() {
        Written w{std::make_shared<Tree>()};
        const std::string dir = w.tree->path() + "/";
        char name[64];
        std::snprintf(name, sizeof name, "run%05d.idx", run_);
        const int index = open(dir + name);
        int dst = -1, mini = -1, fileno = -1;
        const Counts before = countsNow();
        for (const Unit& u : units_) {
            if (u.fileno != fileno) {
                if (dst >= 0) ::close(dst), ::close(mini);
                fileno = u.fileno;
                std::snprintf(name, sizeof name, "run%05d_file%03d.dst", run_, fileno);
                dst = open(dir + name);
                std::snprintf(name, sizeof name, "run%05d_file%03d.mini", run_, fileno);
                mini = open(dir + name);
            }
            put(dst, u.dst);
            put(mini, u.mini);
            put(index, u.index);
        }
        ::close(dst);
        ::close(mini);
        ::close(index);
        const Counts after = countsNow();
        calls_ += after.reads + after.writes - before.reads - before.writes;
        events_ += static_cast<long>(units_.size());
        return w;
    }

    double callsPerEvent() const { return events_ ? static_cast<double>(calls_) / static_cast<double>(events_) : 0; }

private:
    static int open(const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) std::abort();
        return fd;
    }
    static void put(int fd, const std::string& bytes) {
        if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
    }

    int run_;
    std::vector<Unit> units_;
    long calls_ = 0;
    long events_ = 0;
};

// Compares the logger with write(2) for events of `fullBytes`, the DST file
// rotated every `sizeLimit` bytes.
void compare(benchmark::State& state, int events, int fullBytes, int sizeLimit, const char* aim) {
    for (auto _ : state) {
        // Consecutive repetitions alternate between two runs that no other
        // comparison uses, so that each starts a run afresh (file number 1)
        // in its own data tree.
        static int lastRun = 2000;
        lastRun += 2;
        LoggedRun logged[2] = {LoggedRun(lastRun - 1, events, fullBytes, sizeLimit),
                               LoggedRun(lastRun, events, fullBytes, sizeLimit)};
        std::vector<RawRun> raw;
        for (LoggedRun& l : logged) raw.emplace_back(l.run(), l.units(l.log()));
        int turn = 0;
        const std::vector<double> ratios = kep::bench::alternate(
            kRepetitions, [&] { return logged[turn % 2].log(); }, [&] { return raw[turn++ % 2].write(); });

        std::vector<double> stalls;
        double longestOther = 0;
        Counts calls;
        long events = 0;
        int rotations = 0;
        for (const LoggedRun& l : logged) {
            stalls.insert(stalls.end(), l.rotationStalls().begin(), l.rotationStalls().end());
            longestOther = std::max(longestOther, l.longestOther());
            calls.reads += l.calls().reads;
            calls.writes += l.calls().writes;
            calls.statvfs += l.calls().statvfs;
            events += l.events();
            rotations += l.rotations();
        }
        const kep::bench::Spread stall = kep::bench::spread_of(stalls);
        const double perEvent = 1.0 / static_cast<double>(events);
        char extra[320];
        std::snprintf(extra, sizeof extra,
                      "%d rotations: longest call at a rotation %.3f ms (median of the runs' %.3f ms, aim <= 10 ms), "
                      "other calls up to %.3f ms; per event %.2f read/write calls and %.2f free-space queries, "
                      "write(2) %.2f calls",
                      rotations, stall.max * 1e3, stall.median * 1e3, longestOther * 1e3,
                      static_cast<double>(calls.reads + calls.writes) * perEvent,
                      static_cast<double>(calls.statvfs) * perEvent, raw[0].callsPerEvent());
        kep::bench::report("logger WriteFullMiniKepir " + std::to_string(fullBytes) + " B full + 100 B mini",
                           "write(2) of the same bytes", ratios, aim, extra);
        state.counters["longest_rotation_ms"] = stall.max * 1e3;
    }
}

// Rotation about every 2000 events of 1 KiB and every 250 of 64 KiB.
void BM_LoggerAgainstWrite_1KiB(benchmark::State& state) { compare(state, 20000, 1024, 2000000, ">= 0.5x"); }
void BM_LoggerAgainstWrite_64KiB(benchmark::State& state) { compare(state, 1000, 65536, 16000000, "kept"); }

BENCHMARK(BM_LoggerAgainstWrite_1KiB)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoggerAgainstWrite_64KiB)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
