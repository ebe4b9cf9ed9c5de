// Events through a file stream on the page cache, against stdio (fwrite/fread)
// and an HDF5 packet table moving the same bytes, in the same run. The stream
// writes through the handle interface, as a data-acquisition program does.
//
// A writer hands each finished event to the file (one write per event, so that
// a reader following the file sees it and a writer that dies loses none), which
// stdio and HDF5 do not. That floor is the headline: one pwrite(2) per event of
// the same bytes at the same places; stdio and HDF5 are measured beside it.
//
// Two shapes: 10^5 events of 1 KiB and 256 events of 1 MiB, each event a header,
// one table of integer words and the end object. Each repetition writes the
// file with the stream and with every anchor, then reads it back with each;
// the bytes written are compared with the stream's image of the file, and every
// event or packet read is compared with what was written. The system calls of
// the stream are counted by wrapping the C library calls it makes (linked with
// --wrap, see stream.cmake); those of the anchors from /proc/self/io (read and
// write calls only).
#include "bench_report.h"
#include "filestream.h"
#include "gpack_cxx.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <hdf5.h>
#include <hdf5_hl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

// Every C library call of the file stream that enters the kernel passes
// through one of these, so the benchmark can count them.
static long g_calls = 0;
static long g_statvfsCalls = 0;
#define KEP_COUNTED(ret, name, params, args)               \
    extern "C" ret __real_##name params;                  \
    extern "C" ret __wrap_##name params {                 \
        ++g_calls;                                        \
        return __real_##name args;                        \
    }
KEP_COUNTED(ssize_t, pwrite, (int fd, const void* b, size_t n, off_t at), (fd, b, n, at))
KEP_COUNTED(ssize_t, pwritev, (int fd, const struct iovec* v, int n, off_t at), (fd, v, n, at))
KEP_COUNTED(ssize_t, pread, (int fd, void* b, size_t n, off_t at), (fd, b, n, at))
KEP_COUNTED(int, fstat, (int fd, struct stat* st), (fd, st))
KEP_COUNTED(int, stat, (const char* path, struct stat* st), (path, st))
KEP_COUNTED(int, ftruncate, (int fd, off_t size), (fd, size))
KEP_COUNTED(int, close, (int fd), (fd))
KEP_COUNTED(int, statvfs, (const char* path, struct statvfs* vfs), (path, vfs))
KEP_COUNTED(char*, getcwd, (char* buf, size_t size), (buf, size))
extern "C" int __real_fstatvfs(int fd, struct statvfs* buf);
extern "C" int __wrap_fstatvfs(int fd, struct statvfs* buf) {
    ++g_calls;
    ++g_statvfsCalls;
    return __real_fstatvfs(fd, buf);
}
// open and fcntl take a variable last argument.
extern "C" int __real_open(const char* path, int flags, ...);
extern "C" int __wrap_open(const char* path, int flags, mode_t mode) {
    ++g_calls;
    return __real_open(path, flags, mode);
}
extern "C" int __real_fcntl(int fd, int cmd, ...);
extern "C" int __wrap_fcntl(int fd, int cmd, void* arg) {
    ++g_calls;
    return __real_fcntl(fd, cmd, arg);
}

namespace {

// Enough repetitions that the median stands above the host's drift from one
// repetition to the next (the floor itself moves by a tenth between runs here).
constexpr int kRepetitions = 11;
constexpr std::size_t kPacketBytes = 1024;   // HDF5 packets: opaque, 1 KiB each
constexpr hsize_t kPacketsPerChunk = 1024;

struct Shape {
    const char* name;
    int events;
    int eventBytes;
    bool hdf5;  // the packet-table anchor runs on 1 KiB events
};
const Shape kShapes[] = {{"1KiB", 100000, 1024, true}, {"1MiB", 256, 1 << 20, false}};

// Header 36 + table object (20 + 4 * (rows + 1)) + end 16 = eventBytes.
int rowsFor(const Shape& s) { return (s.eventBytes - 36 - 16 - 20) / 4 - 1; }

std::string benchDir() {
    // tmpfs keeps everything in the page cache without write-back.
    const char* d = std::getenv("KEP_BENCH_DIR");
    if (d && *d) return d;
    return access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
}

std::string filePath(const char* what, const Shape& s) {
    return benchDir() + "/kep-bench-" + std::to_string(getpid()) + "-" + what + "-" + s.name;
}

std::vector<unsigned int> tableData(const Shape& s) {
    std::vector<unsigned int> v(static_cast<std::size_t>(rowsFor(s)));
    std::mt19937 rng(42);
    for (auto& w : v) w = rng();
    return v;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "bench_filestream: %s\n", what);
    std::abort();
}

long readWriteCalls() {
    std::ifstream in("/proc/self/io");
    std::string key;
    long value, calls = 0;
    while (in >> key >> value)
        if (key == "syscr:" || key == "syscw:") calls += value;
    return calls;
}

// ---- the system ------------------------------------------------------------

void streamWrite(const Shape& s, const std::string& path, const std::vector<unsigned int>& data) {
    const int h = gp_setstream(GP_FILESTREAM);
    check(h >= 0 && gp_setname(h, path.c_str(), WriteMode) == 0 && gp_open(h) == 0, "stream open failed");
    EventHdr hdr{1, 0, 1, 0, 0, FullEvent};
    for (int e = 0; e < s.events; ++e) {
        hdr.event = e;
        check(gp_putevt(h, &hdr) == 0 && gp_puttab(h, "D", 1, rowsFor(s), "I", data.data()) == 0 && gp_flush(h) == 0,
              "stream write failed");
    }
    check(gp_close(h) > 0 && gp_delstream(h) == 0, "stream close failed");
}

// Reads every event back and compares its table with what was written.
void streamRead(const Shape& s, const std::string& path, const std::vector<unsigned int>& data) {
    filestream in;
    in.setname(path.c_str(), ReadMode);
    check(in.open() == 0, "stream open failed");
    std::vector<unsigned int> back(data.size());
    EventHdr h{};
    char name[datastream::kNameBufferSize], format[datastream::kFormatBufferSize];
    int events = 0;
    while (in.getevt(h) > 0) {
        int nc, nr;
        check(in.gettabinfo(name, nc, nr) > 0 && in.gettab(name, nc, nr, format, back.data()) > 0,
              "stream read failed");
        check(h.event == events && back == data, "stream read other data");
        ++events;
    }
    check(events == s.events, "stream read another number of events");
}

// ---- the anchors -------------------------------------------------------------

// The floor of a writer that hands every event to the file: one pwrite(2) of
// each event's bytes where the event lies (the stream's first event also
// carries the table's definition). Its calls pass the same counting wrapper as
// the stream's, so that the wrapper weighs on both sides alike.
void floorWrite(const std::string& path, const std::string& image, const std::vector<std::size_t>& ends) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    check(fd >= 0, "open failed");
    std::size_t at = 0;
    for (std::size_t end : ends) {
        check(pwrite(fd, image.data() + at, end - at, static_cast<off_t>(at)) == static_cast<ssize_t>(end - at),
              "pwrite failed");
        at = end;
    }
    check(close(fd) == 0, "close failed");
}

// Where each event of a stream file ends: its first word is its length.
std::vector<std::size_t> eventEnds(const std::string& image) {
    std::vector<std::size_t> ends;
    for (std::size_t at = 0; at + 4 <= image.size();) {
        const auto* p = reinterpret_cast<const unsigned char*>(image.data() + at);
        const std::size_t length = std::size_t{p[0]} << 24 | std::size_t{p[1]} << 16 | std::size_t{p[2]} << 8 | p[3];
        check(length > 0 && at + length <= image.size(), "bad event length in the stream's file");
        ends.push_back(at += length);
    }
    return ends;
}

// Event by event, as a stdio program would write and read the same file.
void stdioWrite(const Shape& s, const std::string& path, const std::string& image) {
    FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "fopen failed");
    for (std::size_t at = 0; at < image.size(); at += static_cast<std::size_t>(s.eventBytes)) {
        const std::size_t n = std::min(static_cast<std::size_t>(s.eventBytes), image.size() - at);
        check(std::fwrite(image.data() + at, 1, n, f) == n, "fwrite failed");
    }
    check(std::fclose(f) == 0, "fclose failed");
}

void stdioRead(const Shape& s, const std::string& path, const std::string& image) {
    FILE* f = std::fopen(path.c_str(), "rb");
    check(f != nullptr, "fopen failed");
    std::vector<char> event(static_cast<std::size_t>(s.eventBytes));
    std::size_t at = 0;
    for (std::size_t r; (r = std::fread(event.data(), 1, event.size(), f)) > 0; at += r)
        check(at + r <= image.size() && std::memcmp(event.data(), image.data() + at, r) == 0, "fread other data");
    std::fclose(f);
    check(at == image.size(), "fread another size");
}

// The stream's image cut into 1 KiB packets, the last one padded with zeros.
std::string packetImage(const std::string& image) {
    std::string packets = image;
    packets.resize((image.size() + kPacketBytes - 1) / kPacketBytes * kPacketBytes, '\0');
    return packets;
}

class H5Handle {
public:
    H5Handle(hid_t id, herr_t (*closer)(hid_t)) : id_(id), closer_(closer) { check(id >= 0, "HDF5 call failed"); }
    ~H5Handle() { closer_(id_); }
    H5Handle(const H5Handle&) = delete;
    H5Handle& operator=(const H5Handle&) = delete;
    operator hid_t() const { return id_; }

private:
    hid_t id_;
    herr_t (*closer_)(hid_t);
};

void hdf5Write(const std::string& path, const std::string& packets) {
    H5Handle file(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT), H5Fclose);
    H5Handle type(H5Tcreate(H5T_OPAQUE, kPacketBytes), H5Tclose);
    H5Handle table(H5PTcreate(file, "events", type, kPacketsPerChunk, H5P_DEFAULT), H5PTclose);
    for (std::size_t at = 0; at < packets.size(); at += kPacketBytes)
        check(H5PTappend(table, 1, packets.data() + at) >= 0, "H5PTappend failed");
}

void hdf5Read(const std::string& path, const std::string& packets) {
    H5Handle file(H5Fopen(path.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT), H5Fclose);
    H5Handle table(H5PTopen(file, "events"), H5PTclose);
    hsize_t count = 0;
    check(H5PTget_num_packets(table, &count) >= 0 && count * kPacketBytes == packets.size(), "HDF5 packet count");
    std::vector<char> packet(kPacketBytes);
    for (std::size_t at = 0; at < packets.size(); at += kPacketBytes) {
        check(H5PTget_next(table, 1, packet.data()) >= 0, "H5PTget_next failed");
        check(std::memcmp(packet.data(), packets.data() + at, kPacketBytes) == 0, "HDF5 read other data");
    }
}

// ---- the runs ---------------------------------------------------------------

struct Ratios {
    std::vector<double> stdio, hdf5, floor;
    std::vector<double> floorStdio, floorHdf5;  // the floor's speed over each anchor's
    double streamCalls = 0, statvfsCalls = 0, stdioCalls = 0, hdf5Calls = 0;  // per event
};
std::map<std::string, Ratios> g_ratios;  // by "write/<shape>", "read/<shape>"

double perEvent(long calls, const Shape& s) { return static_cast<double>(calls) / s.events; }

void BM_Write(benchmark::State& state, Shape s) {
    const auto data = tableData(s);
    const std::string path = filePath("stream", s), stdioPath = filePath("stdio", s), h5Path = filePath("h5", s),
                      floorPath = filePath("floor", s);
    streamWrite(s, path, data);
    const std::string image = readFile(path), packets = packetImage(image);
    const std::vector<std::size_t> ends = eventEnds(image);
    check(ends.size() == static_cast<std::size_t>(s.events), "the stream wrote another number of events");
    Ratios& r = g_ratios[std::string("write/") + s.name];
    for (auto _ : state) {
        const long calls0 = g_calls, statvfs0 = g_statvfsCalls;
        const double tStream = kep::bench::seconds_of([&] { streamWrite(s, path, data); });
        r.streamCalls = perEvent(g_calls - calls0, s);
        r.statvfsCalls = perEvent(g_statvfsCalls - statvfs0, s);
        check(readFile(path) == image, "the stream wrote other bytes");

        const long io0 = readWriteCalls();
        const double tStdio = kep::bench::seconds_of([&] { stdioWrite(s, stdioPath, image); });
        r.stdioCalls = perEvent(readWriteCalls() - io0, s);
        check(readFile(stdioPath) == image, "fwrite wrote other bytes");
        r.stdio.push_back(tStdio / tStream);
        state.counters["stream_ev/s"] = s.events / tStream;
        state.counters["fwrite_ev/s"] = s.events / tStdio;
        const double tFloor = kep::bench::seconds_of([&] { floorWrite(floorPath, image, ends); });
        check(readFile(floorPath) == image, "the floor wrote other bytes");
        r.floor.push_back(tFloor / tStream);
        r.floorStdio.push_back(tStdio / tFloor);
        state.counters["floor_ev/s"] = s.events / tFloor;
        if (s.hdf5) {
            const long io1 = readWriteCalls();
            const double tH5 = kep::bench::seconds_of([&] { hdf5Write(h5Path, packets); });
            r.hdf5Calls = perEvent(readWriteCalls() - io1, s);
            hdf5Read(h5Path, packets);
            r.hdf5.push_back(tH5 / tStream);
            r.floorHdf5.push_back(tH5 / tFloor);
            state.counters["hdf5_ev/s"] = s.events / tH5;
        }
        state.counters["calls/ev"] = r.streamCalls;
        state.counters["statvfs/ev"] = r.statvfsCalls;
        state.SetIterationTime(tStream);
    }
    for (const std::string& p : {path, stdioPath, h5Path, floorPath}) std::remove(p.c_str());
}

void BM_Read(benchmark::State& state, Shape s) {
    const auto data = tableData(s);
    const std::string path = filePath("stream", s), h5Path = filePath("h5", s);
    streamWrite(s, path, data);
    const std::string image = readFile(path), packets = packetImage(image);
    if (s.hdf5) hdf5Write(h5Path, packets);
    Ratios& r = g_ratios[std::string("read/") + s.name];
    for (auto _ : state) {
        const long calls0 = g_calls, io0 = readWriteCalls();
        const double tStream = kep::bench::seconds_of([&] { streamRead(s, path, data); });
        r.streamCalls = perEvent(g_calls - calls0, s);
        const long io1 = readWriteCalls();
        const double tStdio = kep::bench::seconds_of([&] { stdioRead(s, path, image); });
        r.stdioCalls = perEvent(readWriteCalls() - io1, s);
        (void)io0;
        r.stdio.push_back(tStdio / tStream);
        state.counters["stream_ev/s"] = s.events / tStream;
        state.counters["fread_ev/s"] = s.events / tStdio;
        if (s.hdf5) {
            const long io2 = readWriteCalls();
            const double tH5 = kep::bench::seconds_of([&] { hdf5Read(h5Path, packets); });
            r.hdf5Calls = perEvent(readWriteCalls() - io2, s);
            r.hdf5.push_back(tH5 / tStream);
            state.counters["hdf5_ev/s"] = s.events / tH5;
        }
        state.counters["calls/ev"] = r.streamCalls;
        state.SetIterationTime(tStream);
    }
    for (const std::string& p : {path, h5Path}) std::remove(p.c_str());
}

std::string callsNote(double stream, double statvfs, double anchor, const char* anchorName) {
    char text[160];
    std::snprintf(text, sizeof text, "%.3g system calls/event (%.3g fstatvfs); %s %.3g read/write calls/event", stream,
                  statvfs, anchorName, anchor);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    for (const Shape& s : kShapes) {
        const std::string n = s.name;
        benchmark::RegisterBenchmark(("Write/" + n).c_str(), BM_Write, s)
            ->Iterations(kRepetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("Read/" + n).c_str(), BM_Read, s)
            ->Iterations(kRepetitions)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf("\n");
    using kep::bench::report;
    // Writes first, so that the 1 KiB write against the floor heads the lines.
    for (const std::string key : {"write/1KiB", "write/1MiB", "read/1KiB", "read/1MiB"}) {
        if (!g_ratios.count(key)) continue;
        const Ratios& r = g_ratios[key];
        const bool write = key.rfind("write/", 0) == 0;
        const std::string size = key.substr(key.find('/') + 1);
        const std::string path = std::string("file stream ") + (write ? "write " : "read ") + size;
        const bool small = size == "1KiB";
        // The headline: against the floor that the one-write-per-event rule sets.
        if (!r.floor.empty()) {
            char note[200];
            int n = std::snprintf(note, sizeof note, "%s; the floor itself is %.3gx fwrite",
                                  callsNote(r.streamCalls, r.statvfsCalls, 1, "the floor").c_str(),
                                  kep::bench::spread_of(r.floorStdio).median);
            if (!r.floorHdf5.empty())
                std::snprintf(note + n, sizeof note - static_cast<std::size_t>(n), " and %.3gx the HDF5 packet table",
                              kep::bench::spread_of(r.floorHdf5).median);
            report(path, "one pwrite per event (the floor)", r.floor,
                   small ? ">= 0.9x at 1 system call/event" : "measured", note);
        }
        // stdio and HDF5 keep events in user memory, which the stream may not:
        // measured beside it, held to no aim.
        if (!r.stdio.empty())
            report(path, write ? "fwrite" : "fread", r.stdio, write ? "measured" : "kept",
                   callsNote(r.streamCalls, r.statvfsCalls, r.stdioCalls, write ? "fwrite" : "fread"));
        if (!r.hdf5.empty())
            report(path, "HDF5 packet table", r.hdf5, write ? "measured" : "kept",
                   callsNote(r.streamCalls, r.statvfsCalls, r.hdf5Calls, "HDF5"));
    }
    return 0;
}
