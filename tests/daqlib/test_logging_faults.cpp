// The logging functions under failing file-system calls. A short logging
// session (events of varied sizes, one running over the file buffer's end and
// one larger than the buffer, new definitions midway, a size limit that moves
// to the next file, "DEVT" records fed to an event-manager partition) is run
// with each of its file stream's calls failed in turn: EIO, a full disk
// (ENOSPC, EDQUOT) or a short count, under both rule sets, with and without a
// retry of the refused call. The files are then read by the test's own reader
// of the stored layout: every event whose call returned 0 or more is in the
// DST file, the mini file and the index once and byte for byte, and its record
// reached the partition once; nothing of a refused event is anywhere; every
// file reads to a clean end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "emg.h"
#include "filecall_faults.h"
#include "l4alog.h"
#include "logger_rules.h"
#include "logging_fixtures.h"
#include "retcodes.h"

using namespace logfix;
using kep::filecalls::Call;
using kep::filecalls::FaultPlan;
using kep::filecalls::Hook;
using kep::filecalls::ScopedFaults;
using kep::test::read_file;

namespace {

constexpr std::int32_t kRun = 1234;
constexpr std::uint32_t kNotInFile = 0xffffffffu;
constexpr int kSizeLimit = 40000;

// ---------------------------------------------------------------------------
// The session

struct SessionEvent {
    std::int32_t number = 0;
    Bytes full;
    Bytes mini;
    Bytes record;  // the "DEVT" record, empty when the event has none
};

Table valuesTable(const std::string& name, std::uint32_t seed, int count) {
    std::vector<std::uint32_t> v(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = seed * 100003u + static_cast<std::uint32_t>(i) * 7u;
    return intColumn(name, v);
}

SessionEvent sessionEvent(std::int32_t number, int fullValues, int miniValues, bool withRecord,
                          std::vector<Table> extra = {}) {
    SessionEvent s;
    s.number = number;
    Event full = loggedEvent(kRun, number);
    full.tables = {valuesTable("A", static_cast<std::uint32_t>(number), fullValues)};
    if (withRecord) {
        s.record = rawRecord(static_cast<std::uint32_t>(number), 40u + 37u * static_cast<std::uint32_t>(number));
        full.tables.push_back(devtTable(s.record));
    }
    for (Table& t : extra) full.tables.push_back(t);
    Event mini = full;
    mini.type = 1;
    mini.tables = {valuesTable("M", static_cast<std::uint32_t>(number), miniValues)};
    s.full = full.bytes();
    s.mini = mini.bytes();
    return s;
}

// The copier's file buffer holds 16 KiB. Event 5 runs over its end, event 6
// is larger than it and reaches the size limit: 7 and 8 go to file 2. B and C
// are defined for the first time midway, so that a refused event takes its
// definitions with it.
std::vector<SessionEvent> sessionEvents() {
    return {
        sessionEvent(1, 20, 3, true),
        sessionEvent(2, 2995, 100, true),
        sessionEvent(3, 1500, 2200, true, {valuesTable("B", 3, 5)}),
        sessionEvent(4, 120, 1, false),
        sessionEvent(5, 4300, 10, true, {valuesTable("B", 5, 2)}),
        sessionEvent(6, 4500, 4200, true, {valuesTable("B", 6, 9)}),
        sessionEvent(7, 50, 1, false, {valuesTable("C", 7, 4)}),
        sessionEvent(8, 700, 30, true),
    };
}

int logEvent(SessionEvent& e) { return WriteFullMiniKepir(e.full.data(), e.mini.data()); }

// The records the partition handed to this process's consumer slot so far.
void drainRecords(std::vector<Bytes>& into) {
    Bytes buf(65536);
    while (emg_get_event(buf.data(), static_cast<int>(buf.size()), EMG_NOWAIT) == 0)
        into.emplace_back(buf.begin(), buf.begin() + getBE(buf.data()));
}

// Feeding on, to a partition whose records this process takes itself.
void readOwnRecords() {
    SetEmgSegLen(8192);
    EXPECT_EQ(SetEmgPartition("SWEEP"), 0);
    EXPECT_EQ(OpenEMGpart(), 0);
    EXPECT_EQ(emg_consum(0xffffffffu, 0xffffffffu, 0, EMGSC_NOQUOTA), 0);
}

struct Outcome {
    std::vector<std::int32_t> filed;  // events whose last call returned 0 or more, in order
    std::vector<Bytes> received;      // records the partition handed on
    std::vector<int> finished;        // byte counts of the DST files closed, in order
};

// Logs the session. `retry`: a refused call is made once more.
// `beforeEvent` may change the faults between events.
Outcome runSession(std::vector<SessionEvent>& events, LoggerVariant rules, bool retry,
                   const std::function<void(std::int32_t)>& beforeEvent = {}) {
    Outcome out;
    kep::setLoggerVariant(rules);
    SetDstSizeLimit(kSizeLimit);
    readOwnRecords();
    for (SessionEvent& e : events) {
        if (beforeEvent) beforeEvent(e.number);
        int rc = logEvent(e);
        if (rc < 0 && retry) rc = logEvent(e);
        if (rc >= 0) out.filed.push_back(e.number);
        if (rc > 0) out.finished.push_back(rc);
        drainRecords(out.received);
    }
    const bool open = IsOpenDst() != 0;
    const int closed = CloseFullMini();
    EXPECT_GE(closed, 0);
    if (open) out.finished.push_back(closed);
    EXPECT_GE(CloseKepir(), 0);
    drainRecords(out.received);
    return out;
}

// ---------------------------------------------------------------------------
// The test's own reader of the stored layout

std::string dataPath(const DataRoot& root, const char* kind, std::uint32_t file) {
    char name[128];
    std::snprintf(name, sizeof name, "/99/exp05/%s/run%05d/run%05d_file%03u.%s", kind, kRun, kRun, file, kind);
    return root.real() + name;
}

struct IndexTag {
    std::uint32_t file = 0;
    std::int32_t event = 0, time = 0, evclass = 0;
    std::uint32_t dst = 0, mini = 0;
};

// The tags of an index; false when it does not read to a clean end or its
// header items are not the run's.
bool readIndex(const std::string& bytes, std::vector<IndexTag>* tags, std::string* why) {
    if (bytes.size() % 4 != 0) {
        *why = "index size not a multiple of 4";
        return false;
    }
    const std::vector<std::uint32_t> w = indexWords(bytes);
    std::uint32_t file = 0, year = 0, exp = 0, run = 0;
    for (std::size_t i = 0; i < w.size();) {
        if (w[i] == 0) {
            for (++i; i < w.size() && (w[i] == 0 || (w[i] & 0x80000000u)); ++i) {
                if (w[i] == 0) continue;
                const std::uint32_t v = w[i] & 0x03ffffffu;
                switch (w[i] & 0x7c000000u) {
                    case 0x20000000u: year = v; break;
                    case 0x10000000u: exp = v; break;
                    case 0x08000000u: run = v; break;
                    case 0x04000000u: file = v; break;
                    default:
                        *why = "unknown index item " + std::to_string(w[i]);
                        return false;
                }
            }
            continue;
        }
        if (w.size() - i < 5) {
            *why = "index ends inside a tag";
            return false;
        }
        if (year != 1999 || exp != 5 || run != static_cast<std::uint32_t>(kRun) || file == 0) {
            *why = "tag without the run's header items";
            return false;
        }
        tags->push_back({file, static_cast<std::int32_t>(w[i]), static_cast<std::int32_t>(w[i + 1]),
                         static_cast<std::int32_t>(w[i + 2]), w[i + 3], w[i + 4]});
        i += 5;
    }
    return true;
}

// The events of one logged file with what the file knows of its definitions.
struct LoggedFile {
    bool readable = true;
    std::vector<FileEvent> events;
    std::map<std::uint32_t, std::size_t> byOffset;
};

LoggedFile readLogged(const std::string& path) {
    LoggedFile f;
    const std::string bytes = exists(path) ? read_file(path) : std::string();
    f.readable = parseFile(bytes, &f.events);
    for (std::size_t i = 0; i < f.events.size(); ++i) f.byOffset[f.events[i].offset] = i;
    return f;
}

bool failed(std::string* why, std::string text) {
    *why = std::move(text);
    return false;
}

// Whether a stored event is the source event as a file receives it: the
// header and every object byte for byte, except definitions already in the
// file (left out, the length word lowered by them) and the tables' definition
// positions (the file position of their definition, in this file before them).
bool storedAs(const FileEvent& stored, const Bytes& source, std::map<std::string, std::uint32_t>& definitions,
              std::string* why) {
    const int target = static_cast<int>(getBE(source.data() + 8));
    if (stored.target != static_cast<std::uint32_t>(target)) return failed(why, "target differs");
    for (int i = 0; i < 6; ++i)
        if (stored.hdr[i] != static_cast<std::int32_t>(getT(source.data() + 12 + 4 * i, target)))
            return failed(why, "header word differs");
    std::size_t next = 0;
    std::string current;
    for (std::uint32_t at = 36; at < source.size();) {
        const std::uint32_t length = getT(source.data() + at, target);
        const std::uint32_t id = getT(source.data() + at + 4, target);
        const Bytes object(source.begin() + at, source.begin() + at + length);
        at += length;
        if (id == 2) {
            current = reinterpret_cast<const char*>(object.data() + 16);
            if (definitions.count(current)) continue;  // in the file already: left out
            if (next >= stored.objects.size() || stored.objects[next].body != object)
                return failed(why, "definition " + current + " missing or altered");
            definitions[current] = stored.objects[next++].offset;
            continue;
        }
        if (next >= stored.objects.size()) return failed(why, "object missing");
        const Object& o = stored.objects[next++];
        if (o.id != id || o.body.size() != object.size()) return failed(why, "object kind or size differs");
        for (std::size_t i = 0; i < object.size(); ++i) {
            if (id == 3 && i >= 8 && i < 12) continue;
            if (o.body[i] != object[i]) return failed(why, "object bytes differ");
        }
        if (id == 3 && o.defpos != definitions[current])
            return failed(why, "table " + current + " does not point at its definition");
    }
    if (next != stored.objects.size()) return failed(why, "objects beyond the source's");
    return true;
}

// Checks one kind of data file against the tags that name it: each tagged
// event at its offset, byte for byte, and nothing else in the files.
void checkDataFiles(const DataRoot& root, const char* kind, const std::vector<IndexTag>& tags,
                    const std::map<std::int32_t, const SessionEvent*>& sources, bool mini) {
    std::map<std::uint32_t, std::vector<const IndexTag*>> perFile;
    for (const IndexTag& t : tags) {
        if ((mini ? t.mini : t.dst) != kNotInFile) perFile[t.file].push_back(&t);
    }
    for (std::uint32_t file = 1; file <= 3; ++file) {
        SCOPED_TRACE(std::string(kind) + " file " + std::to_string(file));
        const LoggedFile f = readLogged(dataPath(root, kind, file));
        EXPECT_TRUE(f.readable) << "does not read to a clean end";
        const std::vector<const IndexTag*>& named = perFile[file];
        EXPECT_EQ(f.events.size(), named.size()) << "events in the file that no tag names, or tags without events";
        std::map<std::string, std::uint32_t> definitions;
        for (std::size_t i = 0; i < named.size() && i < f.events.size(); ++i) {
            const IndexTag& t = *named[i];
            const std::uint32_t offset = mini ? t.mini : t.dst;
            ASSERT_EQ(f.events[i].offset, offset) << "event " << t.event << " is not where its tag says";
            const SessionEvent* src = sources.at(t.event);
            std::string why;
            EXPECT_TRUE(storedAs(f.events[i], mini ? src->mini : src->full, definitions, &why))
                << "event " << t.event << ": " << why;
        }
    }
}

// Everything that the session filed, read back; `filed` in order.
void checkFiled(const DataRoot& root, const std::vector<SessionEvent>& events, const Outcome& out,
                LoggerVariant rules) {
    std::map<std::int32_t, const SessionEvent*> sources;
    for (const SessionEvent& e : events) sources[e.number] = &e;

    std::vector<IndexTag> tags;
    std::string why;
    const std::string indexFile = root.real() + "/99/exp05/dst/run01234/run01234.idx";
    ASSERT_TRUE(readIndex(exists(indexFile) ? read_file(indexFile) : std::string(), &tags, &why)) << why;
    std::vector<std::int32_t> tagged;
    for (const IndexTag& t : tags) {
        tagged.push_back(t.event);
        const SessionEvent& src = *sources.at(t.event);
        EXPECT_EQ(t.time, kTime1999 + src.number);
        EXPECT_EQ(t.evclass, 0x11);
        EXPECT_NE(t.dst, kNotInFile) << "event " << t.event;
        // Only the display package's rules let an event go on without its mini copy.
        if (rules == LoggerVariant::Acquisition) {
            EXPECT_NE(t.mini, kNotInFile) << "event " << t.event;
        }
    }
    EXPECT_EQ(tagged, out.filed) << "the index must tag each filed event once, and nothing else";
    // What the logger counted is what the files hold. (A file whose opening
    // failed is left empty.)
    std::vector<int> sizes, counted;
    for (std::uint32_t file = 1; exists(dataPath(root, "dst", file)); ++file) {
        const auto size = static_cast<int>(read_file(dataPath(root, "dst", file)).size());
        if (size > 0) sizes.push_back(size);
    }
    for (int n : out.finished)
        if (n > 0) counted.push_back(n);
    EXPECT_EQ(counted, sizes) << "byte counts of the finished DST files";
    checkDataFiles(root, "dst", tags, sources, false);
    checkDataFiles(root, "mini", tags, sources, true);

    std::vector<Bytes> wanted;
    for (std::int32_t n : out.filed)
        if (!sources.at(n)->record.empty()) wanted.push_back(sources.at(n)->record);
    EXPECT_TRUE(out.received == wanted) << "the partition must receive each filed event's record once, and nothing else";
}

// ---------------------------------------------------------------------------
// The sweep

enum class FaultKind { Eio, Enospc, Edquot, ShortWrite, NothingWritten, EioTwice };

const char* nameOf(FaultKind k) {
    switch (k) {
        case FaultKind::Eio: return "EIO";
        case FaultKind::Enospc: return "ENOSPC";
        case FaultKind::Edquot: return "EDQUOT";
        case FaultKind::ShortWrite: return "short count";
        case FaultKind::NothingWritten: return "short count 0";
        case FaultKind::EioTwice: return "EIO twice";
    }
    return "?";
}

FaultPlan planFor(FaultKind kind, int k) {
    switch (kind) {
        case FaultKind::Eio: return FaultPlan::failing(k, EIO);
        case FaultKind::Enospc: return FaultPlan::failing(k, ENOSPC);
        case FaultKind::Edquot: return FaultPlan::failing(k, EDQUOT);
        case FaultKind::ShortWrite: return FaultPlan::shortCount(k, 7);
        case FaultKind::NothingWritten: return FaultPlan::shortCount(k, 0);
        // The failing call and the next: a write and the cut that takes back its event.
        case FaultKind::EioTwice: return FaultPlan::failing(k, EIO, 2);
    }
    return {};
}

struct SweepCase {
    LoggerVariant rules;
    FaultKind kind;
};

std::string caseName(const ::testing::TestParamInfo<SweepCase>& info) {
    std::string name = info.param.rules == LoggerVariant::Acquisition ? "Acquisition_" : "RichDisplay_";
    for (const char* c = nameOf(info.param.kind); *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
}

class LoggingFaultSweep : public ::testing::TestWithParam<SweepCase> {};

// A number handed from a session's child to the test.
void writeNumber(const std::string& path, int n) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "%d\n", n);
    std::fclose(f);
}
int readNumber(const std::string& path) {
    int n = -1;
    if (std::FILE* f = std::fopen(path.c_str(), "r")) {
        if (std::fscanf(f, "%d", &n) != 1) n = -1;
        std::fclose(f);
    }
    return n;
}

// The file-stream calls of a fault-free session.
int sessionCalls(LoggerVariant rules) {
    DataRoot root;
    const std::string countFile = root.root() + "/calls";
    inChild(
        [&] {
            std::vector<SessionEvent> events = sessionEvents();
            FaultPlan count;
            Outcome out;
            {
                ScopedFaults on(count);
                out = runSession(events, rules, false);
            }
            ASSERT_EQ(out.filed.size(), events.size());
            checkFiled(root, events, out, rules);
            writeNumber(countFile, count.calls());
        },
        60, true);
    return readNumber(countFile);
}

TEST_P(LoggingFaultSweep, EveryCallFailedInTurnLeavesExactlyTheFiledEvents) {
    const SweepCase c = GetParam();
    const int calls = sessionCalls(c.rules);
    ASSERT_GT(calls, 20) << "the fault-free session did not run";
    // A few more than counted: the room is asked about by time as well.
    int refusingSessions = 0;
    for (int k = 1; k <= calls + 2; ++k) {
        for (bool retry : {false, true}) {
            DataRoot root;
            const std::string filedFile = root.root() + "/filed";
            inChild(
                [&] {
                    SCOPED_TRACE(std::string(nameOf(c.kind)) + " at call " + std::to_string(k) +
                                 (retry ? ", refused call retried" : ", no retry"));
                    std::vector<SessionEvent> events = sessionEvents();
                    FaultPlan plan = planFor(c.kind, k);
                    Outcome out;
                    {
                        ScopedFaults on(plan);
                        out = runSession(events, c.rules, retry);
                    }
                    checkFiled(root, events, out, c.rules);
                    // A single fault refuses one call at most; its retry goes through.
                    const std::size_t refusals = c.kind == FaultKind::EioTwice ? 2 : 1;
                    EXPECT_GE(out.filed.size(), events.size() - refusals);
                    if (retry) {
                        EXPECT_GE(out.filed.size(), events.size() - (refusals - 1));
                    }
                    writeNumber(filedFile, static_cast<int>(out.filed.size()));
                },
                60, true);
            if (::testing::Test::HasFailure()) return;  // one case's report is enough
            if (!retry && readNumber(filedFile) < static_cast<int>(sessionEvents().size())) ++refusingSessions;
        }
    }
    // The faults did reach the logger (a short count that moves some bytes is
    // made up by the next write, and refuses nothing).
    if (c.kind != FaultKind::ShortWrite) {
        EXPECT_GT(refusingSessions, calls / 4) << "of " << calls << " calls";
    }
}

INSTANTIATE_TEST_SUITE_P(, LoggingFaultSweep,
                         ::testing::Values(SweepCase{LoggerVariant::Acquisition, FaultKind::Eio},
                                           SweepCase{LoggerVariant::Acquisition, FaultKind::Enospc},
                                           SweepCase{LoggerVariant::Acquisition, FaultKind::Edquot},
                                           SweepCase{LoggerVariant::Acquisition, FaultKind::ShortWrite},
                                           SweepCase{LoggerVariant::Acquisition, FaultKind::NothingWritten},
                                           SweepCase{LoggerVariant::Acquisition, FaultKind::EioTwice},
                                           SweepCase{LoggerVariant::RichDisplay, FaultKind::Eio},
                                           SweepCase{LoggerVariant::RichDisplay, FaultKind::Enospc},
                                           SweepCase{LoggerVariant::RichDisplay, FaultKind::Edquot},
                                           SweepCase{LoggerVariant::RichDisplay, FaultKind::ShortWrite},
                                           SweepCase{LoggerVariant::RichDisplay, FaultKind::NothingWritten},
                                           SweepCase{LoggerVariant::RichDisplay, FaultKind::EioTwice}),
                         caseName);

// ---------------------------------------------------------------------------
// Faults that last over several calls

// Fails every write with `err` while it is set.
class FailingWrites : public Hook {
public:
    int err = 0;
    int onCall(Call call, std::size_t&) override { return call == Call::Write ? err : 0; }
};

struct LastingCase {
    const char* what;
    int err;
    std::int32_t from, to;  // writes fail while these events are logged
};

TEST(LoggingLastingFaults, WritesFailingOverSeveralEventsLeaveExactlyTheFiledOnes) {
    const LastingCase cases[] = {
        // Event 2 (about 12 KB) and event 3 (running over the buffer's end).
        {"EIO over events 2 and 3", EIO, 2, 3},
        {"disk full over events 2 and 3", ENOSPC, 2, 3},
        // Over the event that reaches the size limit and the next file's first.
        {"EIO over events 6 and 7", EIO, 6, 7},
        {"disk full from event 5 to 8", ENOSPC, 5, 8},
    };
    for (const LoggerVariant rules : {LoggerVariant::Acquisition, LoggerVariant::RichDisplay}) {
        for (const LastingCase& c : cases) {
            for (bool retry : {false, true}) {
                DataRoot root;
                inChild(
                    [&] {
                        SCOPED_TRACE(std::string(c.what) + (retry ? ", retried" : ""));
                        std::vector<SessionEvent> events = sessionEvents();
                        FailingWrites hook;
                        Outcome out;
                        {
                            ScopedFaults on(hook);
                            out = runSession(events, rules, retry, [&](std::int32_t n) {
                                hook.err = n >= c.from && n <= c.to ? c.err : 0;
                            });
                        }
                        checkFiled(root, events, out, rules);
                        std::vector<std::int32_t> want;
                        for (const SessionEvent& e : events)
                            if (e.number < c.from || e.number > c.to) want.push_back(e.number);
                        EXPECT_EQ(out.filed, want);
                    },
                    60, true);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A close at the size limit that fails

// A disk whose truncations fail while `cutsFail` is set.
class BreakingDisk : public Hook {
public:
    bool cutsFail = false;
    int onCall(Call call, std::size_t&) override { return call == Call::Truncate && cutsFail ? EIO : 0; }
};

// The bytes of every file that the session may have touched.
std::vector<std::string> filesOf(const DataRoot& root) {
    std::vector<std::string> all;
    for (const char* kind : {"dst", "mini"})
        for (std::uint32_t file = 1; file <= 2; ++file) {
            const std::string path = dataPath(root, kind, file);
            all.push_back(exists(path) ? read_file(path) : "(none)");
        }
    all.push_back(read_file(root.real() + "/99/exp05/dst/run01234/run01234.idx"));
    return all;
}

// After a call that must file nothing: nothing reached the partition either.
void expectNothingReceived(Outcome& out) {
    const std::size_t received = out.received.size();
    drainRecords(out.received);
    EXPECT_EQ(out.received.size(), received) << "nothing of the event may reach the partition";
}

// Ends the session and checks that the files hold exactly the events filed.
void closeAndCheck(const DataRoot& root, const std::vector<SessionEvent>& events, Outcome& out, LoggerVariant rules,
                   std::vector<std::int32_t> filed) {
    out.filed = std::move(filed);
    const int closed = CloseFullMini();
    EXPECT_GT(closed, 0);
    out.finished.push_back(closed);
    EXPECT_GE(CloseKepir(), 0);
    drainRecords(out.received);
    checkFiled(root, events, out, rules);
}

TEST(LoggingOwedClose, ACloseThatFailsAtTheSizeLimitIsFinishedOrReportedByTheNextCall) {
    for (const LoggerVariant rules : {LoggerVariant::Acquisition, LoggerVariant::RichDisplay}) {
        DataRoot root;
        inChild(
            [&] {
                SCOPED_TRACE(rules == LoggerVariant::Acquisition ? "acquisition rules" : "display rules");
                kep::setLoggerVariant(rules);
                readOwnRecords();
                std::vector<SessionEvent> events = {sessionEvent(1, 100, 3, true), sessionEvent(2, 3000, 3, true),
                                                    sessionEvent(3, 100, 3, true), sessionEvent(4, 100, 3, true)};
                SessionEvent &e1 = events[0], &e3 = events[2], &e4 = events[3];
                // Event 3 reaches the limit.
                SetDstSizeLimit(static_cast<int>(e1.full.size() + e3.full.size() / 2));
                Outcome out;
                BreakingDisk disk;
                ScopedFaults on(disk);

                ASSERT_EQ(logEvent(e1), 0) << ErrorFull();
                // Stray bytes past the DST file's end, longer than event 3,
                // that only a cut can take away; from now on the disk refuses
                // cuts. (A cut the stream itself owes refuses every later
                // write, so the stray bytes come from outside.) Event 2 is
                // never logged.
                {
                    std::ofstream stray(dataPath(root, "dst", 1), std::ios::binary | std::ios::app);
                    stray << std::string(e3.full.size() + 64, 'Z');
                }
                disk.cutsFail = true;
                // Event 3 is filed and reaches the limit: the call says so
                // with the file's byte count, though the close's cut fails.
                const int finished = logEvent(e3);
                ASSERT_GT(finished, 0) << ErrorFull();
                out.finished.push_back(finished);
                ASSERT_EQ(IsOpenDst(), 1) << "the close at the limit did not fail: nothing is owed";
                drainRecords(out.received);

                // The next call tries the close again; it fails again and
                // files nothing, nowhere.
                const std::vector<std::string> before = filesOf(root);
                EXPECT_EQ(logEvent(e4), KEP_FAILURE);
                EXPECT_NE(std::string(ErrorFull()).find("close:"), std::string::npos) << ErrorFull();
                EXPECT_TRUE(filesOf(root) == before) << "a call that reports the owed close files nothing";
                EXPECT_EQ(IsOpenDst(), 1);
                EXPECT_EQ(lastFileNumber(root.real()), 1);
                expectNothingReceived(out);

                // The disk recovers: the close is made, the number moves, and
                // the event goes to the next file.
                disk.cutsFail = false;
                ASSERT_EQ(logEvent(e4), 0) << ErrorFull();
                EXPECT_EQ(lastFileNumber(root.real()), 2);
                EXPECT_EQ(read_file(dataPath(root, "dst", 1)).size(), static_cast<std::size_t>(finished));
                closeAndCheck(root, events, out, rules, {1, 3, 4});
            },
            60, true);
    }
}

// A disk whose close(2) of a written file fails once: the `which`-th close
// after it is armed (counted from 0). The descriptor goes all the same.
class FailingClose : public Hook {
public:
    int which = -1;  // below 0: not armed
    int onCall(Call call, std::size_t&) override {
        if (call != Call::Close || which < 0) return 0;
        return which-- == 0 ? EIO : 0;
    }
};

// The close(2) of the DST or the mini file fails at the size limit: the call
// at the limit reports its byte count, the next call -1 once, naming the
// file, and files nothing; the call after it files the event in the next file.
TEST(LoggingOwedClose, AFailedCloseAtTheSizeLimitIsReportedOnceByTheNextCall) {
    for (const LoggerVariant rules : {LoggerVariant::Acquisition, LoggerVariant::RichDisplay}) {
        for (const char* kind : {"dst", "mini"}) {
            DataRoot root;
            inChild(
                [&] {
                    const bool dstFirst = rules == LoggerVariant::RichDisplay;
                    SCOPED_TRACE(std::string(dstFirst ? "display rules, " : "acquisition rules, ") + kind);
                    kep::setLoggerVariant(rules);
                    readOwnRecords();
                    std::vector<SessionEvent> events = {sessionEvent(1, 100, 3, true), sessionEvent(2, 100, 3, true),
                                                        sessionEvent(3, 100, 3, true)};
                    SessionEvent &e1 = events[0], &e2 = events[1], &e3 = events[2];
                    // Event 2 reaches the limit.
                    SetDstSizeLimit(static_cast<int>(e1.full.size() + e2.full.size() / 2));
                    Outcome out;
                    FailingClose disk;
                    ScopedFaults on(disk);

                    ASSERT_EQ(logEvent(e1), 0) << ErrorFull();
                    // The closes at the limit go in the rules' order.
                    const bool dst = std::string(kind) == "dst";
                    disk.which = dst == dstFirst ? 0 : 1;
                    const int finished = logEvent(e2);
                    ASSERT_GT(finished, 0) << ErrorFull();
                    EXPECT_EQ(disk.which, -1) << "the close did not fail";
                    out.finished.push_back(finished);
                    EXPECT_EQ(read_file(dataPath(root, "dst", 1)).size(), static_cast<std::size_t>(finished));
                    drainRecords(out.received);

                    const std::vector<std::string> before = filesOf(root);
                    EXPECT_EQ(logEvent(e3), KEP_FAILURE);
                    const std::string message = dst ? ErrorFull() : ErrorMini();
                    EXPECT_NE(message.find("close: close of '" + dataPath(root, kind, 1) + "' failed. errno=5 : "),
                              std::string::npos)
                        << message;
                    EXPECT_TRUE(filesOf(root) == before) << "a call that reports the failed close files nothing";
                    expectNothingReceived(out);

                    // Reported once: logging goes on in the next file.
                    ASSERT_EQ(logEvent(e3), 0) << ErrorFull() << " / " << ErrorMini();
                    EXPECT_EQ(lastFileNumber(root.real()), 2);
                    EXPECT_EQ(eventCount(dataPath(root, "dst", 2)), 1u);
                    EXPECT_EQ(eventCount(dataPath(root, "mini", 2)), 1u);
                    closeAndCheck(root, events, out, rules, {1, 2, 3});
                },
                60, true);
        }
    }
}

// A close reported when it fails is not reported again: by CloseFullMini, or
// at a run change, the next call goes on.
TEST(LoggingOwedClose, ACloseFailureReportedAtOnceIsNotReportedAgain) {
    for (const LoggerVariant rules : {LoggerVariant::Acquisition, LoggerVariant::RichDisplay}) {
        for (bool runChange : {false, true}) {
            DataRoot root;
            inChild(
                [&] {
                    SCOPED_TRACE(std::string(rules == LoggerVariant::RichDisplay ? "display rules" : "acquisition rules") +
                                 (runChange ? ", run change" : ", CloseFullMini"));
                    kep::setLoggerVariant(rules);
                    readOwnRecords();
                    SessionEvent e1 = sessionEvent(1, 100, 3, true);
                    FailingClose disk;
                    ScopedFaults on(disk);
                    ASSERT_EQ(logEvent(e1), 0) << ErrorFull();
                    disk.which = 0;
                    if (runChange) {
                        Event next = loggedEvent(kRun + 1, 2);
                        Event nextMini = next;
                        nextMini.type = 1;
                        Bytes full = next.bytes(), mini = nextMini.bytes();
                        EXPECT_EQ(WriteFullMiniKepir(full.data(), mini.data()), KEP_FAILURE);
                        EXPECT_GE(WriteFullMiniKepir(full.data(), mini.data()), 0) << ErrorFull() << " / " << ErrorMini();
                    } else {
                        EXPECT_EQ(CloseFullMini(), KEP_FAILURE);
                        EXPECT_GE(CloseFullMini(), 0) << ErrorFull() << " / " << ErrorMini();
                    }
                    EXPECT_EQ(disk.which, -1);
                    std::vector<Bytes> received;
                    drainRecords(received);
                },
                60, true);
        }
    }
}

}  // namespace
