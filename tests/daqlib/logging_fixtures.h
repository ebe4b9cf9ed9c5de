// Fixtures of the logger tests, built from the byte layouts alone (no library
// code beyond the byte-order vocabulary): in-memory events in the event object
// format as in-memory streams lay them out (each table directly preceded by its
// own definition object), raw event records for "DEVT" tables, a reader of
// logged files and index words, and forked children with a watchdog,
// optionally in a private IPC namespace.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "byte_order.h"
#include "child_process.h"
#include "temp_dir.h"

namespace logfix {

using Bytes = std::vector<std::uint8_t>;

// Target codes 1 big-endian, 2 and 3 little-endian.
inline kep::TargetOrder targetOrder(int target) { return kep::TargetOrder::ofTarget(target != 1); }

inline void putBE(Bytes& out, std::size_t at, std::uint32_t w) { kep::store_be32(&out[at], w); }
inline std::uint32_t getBE(const std::uint8_t* at) { return kep::load_be32(at); }
inline void putT(Bytes& out, std::size_t at, std::uint32_t w, int target) { targetOrder(target).store(&out[at], w); }
inline std::uint32_t getT(const std::uint8_t* at, int target) { return targetOrder(target).load(at); }

// A raw event record: word 0 the byte count, word 1 a sequence number, word 3
// cm, word 4 em (big-endian), then a pattern of the sequence number.
inline Bytes rawRecord(std::uint32_t seq, std::uint32_t bytes, std::uint32_t cm = 0xffffffffu,
                       std::uint32_t em = 0xffffffffu) {
    Bytes r(bytes);
    for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(seq * 29u + i * 13u + 1u);
    putBE(r, 0, bytes);
    putBE(r, 4, seq);
    putBE(r, 8, 0);
    putBE(r, 12, cm);
    putBE(r, 16, em);
    return r;
}

// One table as it is packed: the descriptor, the row width and the packed
// words (host values; written in the event's target order).
struct Table {
    std::string name;
    std::string format;
    std::uint32_t ncols = 1;
    std::uint32_t nrows = 0;
    std::vector<std::uint32_t> packed;
};

// One raw-coded integer column: code word 0 and the values.
inline Table intColumn(const std::string& name, const std::vector<std::uint32_t>& values) {
    Table t{name, "I", 1, static_cast<std::uint32_t>(values.size()), {0}};
    t.packed.insert(t.packed.end(), values.begin(), values.end());
    return t;
}

// A "DEVT" table as a writer makes it: one raw-coded I column whose element 0
// is a leading word and whose elements 1.. hold the record's bytes as they lie
// in the writer's memory.
inline Table devtTable(const Bytes& record, std::uint32_t lead = 7, const std::string& name = "DEVT") {
    Bytes padded = record;
    padded.resize((record.size() + 3) / 4 * 4, 0);
    std::vector<std::uint32_t> elements{lead};
    for (std::size_t i = 0; i < padded.size(); i += 4) {
        std::uint32_t w;
        std::memcpy(&w, &padded[i], 4);
        elements.push_back(w);
    }
    return intColumn(name, elements);
}

inline std::uint32_t blockLength(const Table& t) {
    return static_cast<std::uint32_t>((t.name.size() + t.format.size() + 5) & ~std::size_t{3});
}
inline std::uint32_t definitionSize(const Table& t) { return 16 + blockLength(t); }
inline std::uint32_t tableSize(const Table& t) { return 20 + 4 * static_cast<std::uint32_t>(t.packed.size()); }

// An event in the form an in-memory stream gives it.
struct Event {
    int target = 1;
    std::int32_t run = 1234, event = 1, exp = 5, time = 915148800 /* 1999-01-01 UTC */, evclass = 3, type = 0;
    std::vector<Table> tables;

    Bytes bytes() const {
        std::uint32_t length = 36 + 16;
        for (const Table& t : tables) length += definitionSize(t) + tableSize(t);
        Bytes out(length, 0);
        putBE(out, 0, length);
        putBE(out, 4, 1);
        putBE(out, 8, static_cast<std::uint32_t>(target));
        const std::int32_t hdr[6] = {run, event, exp, time, evclass, type};
        for (int i = 0; i < 6; ++i) putT(out, 12 + 4 * i, static_cast<std::uint32_t>(hdr[i]), target);
        std::uint32_t at = 36;
        for (const Table& t : tables) {
            const std::uint32_t def = at;
            putT(out, at, definitionSize(t), target);
            putT(out, at + 4, 2, target);
            putT(out, at + 8, def, target);
            putT(out, at + 12, blockLength(t), target);
            std::memcpy(&out[at + 16], t.name.c_str(), t.name.size());
            std::memcpy(&out[at + 16 + t.name.size() + 1], t.format.c_str(), t.format.size());
            at += definitionSize(t);
            putT(out, at, tableSize(t), target);
            putT(out, at + 4, 3, target);
            putT(out, at + 8, def, target);
            putT(out, at + 12, t.ncols, target);
            putT(out, at + 16, t.nrows, target);
            for (std::size_t i = 0; i < t.packed.size(); ++i)
                putT(out, at + 20 + 4 * static_cast<std::uint32_t>(i), t.packed[i], target);
            at += tableSize(t);
        }
        putT(out, at, 16, target);
        putT(out, at + 4, 4, target);
        putT(out, at + 8, static_cast<std::uint32_t>(run), target);
        putT(out, at + 12, static_cast<std::uint32_t>(event), target);
        return out;
    }
};

// The two copies of one event that the logging functions take.
struct EventPair {
    Bytes full;
    Bytes mini;
};

// Event `number` of a logged run as the logger tests make it: one second per
// event after 1999-01-01 01:00 UTC, class 0x11, a full event without tables.
constexpr std::int32_t kTime1999 = 915148800 + 3600;
inline Event loggedEvent(std::int32_t run, std::int32_t number) {
    Event e;
    e.run = run;
    e.event = number;
    e.time = kTime1999 + number;
    e.evclass = 0x11;
    e.type = 0;
    return e;
}

// ---- Reading logged files back, by their layout ----

struct Object {
    std::uint32_t offset = 0;  // in the file
    std::uint32_t length = 0;
    std::uint32_t id = 0;
    std::uint32_t defpos = 0;  // definitions and tables: their definition position word
    std::string name;          // definitions: the table name
    Bytes body;                // the whole object as stored
};

struct FileEvent {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;  // the header's length word
    std::uint32_t target = 0;
    std::int32_t hdr[6] = {};
    std::vector<Object> objects;  // after the header, the end object last
};

// Splits a logged file into events and objects; false when the layout is broken.
inline bool parseFile(const std::string& file, std::vector<FileEvent>* events) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(file.data());
    std::uint32_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 36) return false;
        FileEvent e;
        e.offset = at;
        e.length = getBE(b + at);
        if (getBE(b + at + 4) != 1) return false;
        e.target = getBE(b + at + 8);
        const int t = static_cast<int>(e.target);
        for (int i = 0; i < 6; ++i) e.hdr[i] = static_cast<std::int32_t>(getT(b + at + 12 + 4 * i, t));
        std::uint32_t p = at + 36;
        for (;;) {
            if (file.size() - p < 8) return false;
            Object o;
            o.offset = p;
            o.length = getT(b + p, t);
            o.id = getT(b + p + 4, t);
            if (o.length < 8 || o.length > file.size() - p) return false;
            if (o.id == 2 || o.id == 3) o.defpos = getT(b + p + 8, t);
            if (o.id == 2) o.name = reinterpret_cast<const char*>(b + p + 16);
            o.body.assign(b + p, b + p + o.length);
            p += o.length;
            const bool end = o.id == 4;
            e.objects.push_back(std::move(o));
            if (end) break;
        }
        if (p - at != e.length) return false;
        at = p;
        events->push_back(std::move(e));
    }
    return true;
}

// The words of an index file (big-endian).
inline std::vector<std::uint32_t> indexWords(const std::string& file) {
    std::vector<std::uint32_t> w;
    for (std::size_t i = 0; i + 4 <= file.size(); i += 4)
        w.push_back(getBE(reinterpret_cast<const std::uint8_t*>(file.data()) + i));
    return w;
}
inline std::uint32_t yearItem(std::uint32_t v) { return 0xA0000000u | v; }
inline std::uint32_t expItem(std::uint32_t v) { return 0x90000000u | v; }
inline std::uint32_t runItem(std::uint32_t v) { return 0x88000000u | v; }
inline std::uint32_t fileItem(std::uint32_t v) { return 0x84000000u | v; }

inline bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}
inline unsigned modeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Paths of a logged run of experiment 5 in 1999 (the year of loggedEvent).
inline std::string runDir(const std::string& subtree, const char* kind, int run = 1234, const char* year = "99") {
    char r[32];
    std::snprintf(r, sizeof r, "/run%05d", run);
    return subtree + "/" + year + "/exp05/" + kind + r;
}
inline std::string dstPath(const std::string& subtree, int file, int run = 1234) {
    char name[64];
    std::snprintf(name, sizeof name, "/run%05d_file%03d.dst", run, file);
    return runDir(subtree, "dst", run) + name;
}
inline std::string miniPath(const std::string& subtree, int file, int run = 1234) {
    char name[64];
    std::snprintf(name, sizeof name, "/run%05d_file%03d.mini", run, file);
    return runDir(subtree, "mini", run) + name;
}

// The run's current file number as "LastFileNumber" holds it.
inline std::int32_t lastFileNumber(const std::string& subtree, int run = 1234) {
    const std::string bytes = kep::test::read_file(runDir(subtree, "dst", run) + "/LastFileNumber");
    std::int32_t v = -1;
    if (bytes.size() == 4) std::memcpy(&v, bytes.data(), 4);
    return v;
}

// Events in a logged file (a failure when it does not read to a clean end).
inline std::size_t eventCount(const std::string& path) {
    std::vector<FileEvent> events;
    EXPECT_TRUE(parseFile(kep::test::read_file(path), &events)) << path;
    return events.size();
}

// A data tree root in a temp dir, with REAL and TEST made, named by
// QV_ROOT_PATH (for the process that creates it and its children).
class DataRoot {
public:
    DataRoot() {
        ::mkdir(real().c_str(), 0755);
        ::mkdir(test().c_str(), 0755);
        ::setenv("QV_ROOT_PATH", dir_.path().c_str(), 1);
        ::setenv("TZ", "UTC", 1);
        tzset();
    }
    const std::string& root() const { return dir_.path(); }
    std::string real() const { return dir_.path() + "/REAL"; }
    std::string test() const { return dir_.path() + "/TEST"; }

private:
    kep::test::TempDir dir_;
};

// The index of a run as the logger writes it, under REAL.
inline std::string indexPath(const DataRoot& root, int run = 1234) {
    char name[32];
    std::snprintf(name, sizeof name, "/run%05d.idx", run);
    return runDir(root.real(), "dst", run) + name;
}

// The bytes of the run's first DST and mini files and of its index.
struct Snapshot {
    std::string dst, mini, index;
    bool operator==(const Snapshot&) const = default;
};
inline Snapshot snapshot(const DataRoot& root) {
    return {kep::test::read_file(dstPath(root.real(), 1)), kep::test::read_file(miniPath(root.real(), 1)),
            kep::test::read_file(indexPath(root))};
}

// Runs body in a forked child with a watchdog; GoogleTest failures inside the
// child are printed there and fail the test here. With privateIpc the child
// gets an IPC namespace of its own (event-manager partitions live at fixed
// keys), and everything it made there vanishes with it.
constexpr int kSkippedInChild = 77;

// Ends a child whose test cannot run here; the test is reported as skipped.
[[noreturn]] inline void skipInChild(const char* why) {
    std::printf("skipped: %s\n", why);
    std::fflush(nullptr);
    ::_exit(kSkippedInChild);
}

inline void inChild(const std::function<void()>& body, double timeout_s = 60.0, bool privateIpc = false) {
    kep::test::ChildResult r = kep::test::run_in_child(
        [&] {
            if (privateIpc && ::unshare(CLONE_NEWIPC) != 0) skipInChild("needs a private IPC namespace (root)");
            body();
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        timeout_s);
    if (r.exited && r.exit_code == kSkippedInChild) GTEST_SKIP() << "see the child's output";
    EXPECT_FALSE(r.timed_out) << "watchdog killed the child after " << timeout_s << " s";
    EXPECT_TRUE(r.exited && r.exit_code == 0)
        << "child exited " << r.exited << " code " << r.exit_code << " signal " << r.signal;
}

}  // namespace logfix
