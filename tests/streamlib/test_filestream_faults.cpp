// The file stream under failing system calls: the seam that makes them fail,
// then every call of short sessions failed in turn.
#include "filecall_faults.h"
#include "test_datastream_util.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kep::filecalls::Call;
using kep::filecalls::FaultPlan;
using kep::filecalls::ScopedFaults;
using kep::test::read_file;
using kep::test::TempDir;

namespace {

int openForWriting(filestream& s, const std::string& path, int bufsize = filestream::kDefaultBufferSize) {
    return streamtest::openFile(s, path, WriteMode, bufsize);
}

// ---------------------------------------------------------------------------
// The seam

TEST(FileCallSeam, CountsTheCallsOfEachKind) {
    TempDir dir;
    FaultPlan count;
    ScopedFaults on(count);
    filestream s;
    ASSERT_EQ(openForWriting(s, dir.file("f"), 16), 0);  // truncates
    ASSERT_EQ(s.put("0123456789", 10), 10);               // room query, held
    ASSERT_EQ(s.buflush(), 0);                            // write
    EXPECT_EQ(s.close(), 10);
    EXPECT_EQ(count.seen(), (std::vector<Call>{Call::Truncate, Call::RoomQuery, Call::Write}));
    EXPECT_EQ(count.faults(), 0);
}

TEST(FileCallSeam, FailsTheChosenCallWithItsErrno) {
    for (int err : {EIO, ENOSPC, EDQUOT}) {
        SCOPED_TRACE(err);
        TempDir dir;
        filestream s;
        ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
        ASSERT_EQ(s.put("abcd", 4), 4);
        auto plan = FaultPlan::failing(1, err);
        {
            ScopedFaults on(plan);
            const int rc = s.buflush();
            EXPECT_EQ(rc, err == EIO ? KEP_FAILURE : KEP_DISK_OVERFLOW);
            EXPECT_EQ(plan.faults(), 1);
            EXPECT_EQ(s.buflush(), 0);  // only the first call failed
        }
        EXPECT_EQ(s.close(), 4);
        EXPECT_EQ(read_file(dir.file("f")), "abcd");
    }
}

TEST(FileCallSeam, ShortCountMovesOnlyThatManyBytes) {
    TempDir dir;
    filestream s;
    ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
    ASSERT_EQ(s.put("abcdefgh", 8), 8);
    auto plan = FaultPlan::shortCount(1, 3);
    {
        ScopedFaults on(plan);
        EXPECT_EQ(s.buflush(), 0);  // the stream writes the rest itself
        EXPECT_EQ(plan.faults(), 1);
        EXPECT_EQ(plan.calls(), 2);
    }
    EXPECT_EQ(s.close(), 8);
    EXPECT_EQ(read_file(dir.file("f")), "abcdefgh");
}

TEST(FileCallSeam, AFailureThatLastsAndStops) {
    TempDir dir;
    filestream s;
    ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
    ASSERT_EQ(s.put("abcd", 4), 4);
    auto plan = FaultPlan::failing(1, EIO, FaultPlan::kForever);
    ScopedFaults on(plan);
    EXPECT_EQ(s.buflush(), KEP_FAILURE);
    EXPECT_EQ(s.buflush(), KEP_FAILURE);
    plan.stop();
    EXPECT_EQ(s.buflush(), 0);
    EXPECT_EQ(plan.faults(), 2);
    EXPECT_EQ(s.close(), 4);
}

// ---------------------------------------------------------------------------
// A close(2) that fails, and a free-space query that a signal interrupts

// The descriptor is gone whatever close(2) says; the failure is not: the
// stream keeps it, naming the file, until its caller takes it, once.
TEST(FailedClose, IsKeptForTheCallerUntilTaken) {
    for (int err : {EIO, EDQUOT}) {
        SCOPED_TRACE(err);
        TempDir dir;
        const std::string path = dir.file("f");
        filestream s;
        ASSERT_EQ(openForWriting(s, path), 0);
        ASSERT_EQ(s.put("abcd", 4), 4);
        auto plan = FaultPlan().watchCloses().failKind(Call::Close, err);
        {
            ScopedFaults on(plan);
            EXPECT_EQ(s.close(), KEP_FAILURE);
        }
        EXPECT_EQ(plan.faults(), 1);
        EXPECT_EQ(s.is_open(), 0);
        const std::string msg = "close: close of '" + path + "' failed. errno=" + std::to_string(err) + " : " +
                                std::strerror(err);
        EXPECT_EQ(s.getErrorMsg(), msg);
        EXPECT_EQ(s.close(), 0);  // nothing open any more
        EXPECT_STREQ(s.getname(), path.c_str());
        EXPECT_EQ(s.takeCloseFailure(), KEP_FAILURE);
        EXPECT_EQ(s.getErrorMsg(), msg);
        EXPECT_EQ(s.takeCloseFailure(), 0);
        EXPECT_EQ(read_file(path), "abcd");  // (the local file system lost nothing)
    }
}

TEST(FailedClose, IsForgottenWhenTheStreamIsNamedOrOpenedAgain) {
    const std::function<int(filestream&, const std::string&)> afterwards[] = {
        [](filestream& s, const std::string& path) { return s.setname(path.c_str(), WriteMode); },
        [](filestream& s, const std::string&) { return s.open(); },
    };
    for (const auto& again : afterwards) {
        TempDir dir;
        const std::string path = dir.file("f");
        filestream s;
        ASSERT_EQ(openForWriting(s, path), 0);
        auto plan = FaultPlan().watchCloses().failKind(Call::Close, EIO);
        {
            ScopedFaults on(plan);
            ASSERT_EQ(s.close(), KEP_FAILURE);
        }
        ASSERT_EQ(again(s, path), 0);
        EXPECT_EQ(s.takeCloseFailure(), 0);
        EXPECT_EQ(s.close(), 0);
    }
}

// Closes are counted only when asked, so that the numbers of the other calls
// stay as sweeps over them know them.
TEST(FileCallSeam, CountsClosesOnlyWhenAsked) {
    for (bool watched : {false, true}) {
        TempDir dir;
        FaultPlan count;
        count.watchCloses(watched);
        ScopedFaults on(count);
        filestream s;
        ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
        ASSERT_EQ(s.put("x", 1), 1);
        EXPECT_EQ(s.close(), 1);
        std::vector<Call> expected{Call::Truncate, Call::RoomQuery, Call::Write};
        if (watched) expected.push_back(Call::Close);
        EXPECT_EQ(count.seen(), expected);
    }
}

// A query that a signal interrupts is asked again: no call takes it for a full disk.
TEST(InterruptedRoomQuery, IsAskedAgain) {
    const std::function<int(filestream&)> calls[] = {
        [](filestream& s) { return s.put("abcd", 4) == 4 ? 0 : -1; },
        [](filestream& s) {
            if (s.put("abcd", 4) != 4) return -1;
            return s.buflush();
        },
        [](filestream& s) { return s.is_room(1) == 1 ? 0 : -1; },
        [](filestream& s) {
            int total = 0, used = 0;
            return s.InfoDisk(&total, &used);
        },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        for (bool open : {true, false}) {
            SCOPED_TRACE(std::to_string(i) + (open ? " open" : " named"));
            if (!open && i < 2) continue;  // puts need the file open
            TempDir dir;
            filestream s;
            if (open) {
                ASSERT_EQ(openForWriting(s, dir.file("f")), 0);
            } else {
                ASSERT_EQ(s.setname(dir.file("f").c_str(), WriteMode), 0);
            }
            auto plan = FaultPlan().failKind(Call::RoomQuery, EINTR, 2);
            {
                ScopedFaults on(plan);
                EXPECT_EQ(calls[i](s), 0) << s.getErrorMsg();
            }
            EXPECT_EQ(plan.faults(), 2);
            if (open) {
                EXPECT_GE(s.close(), 0);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The file as a reader of the test's own sees it

// An event of `size` bytes (a multiple of 4, at least 52) in the event object
// format's outline: the big-endian length word, the header object's ID and
// target, the event number, bytes of its own, an end object. The length word
// is 0 when `finished` is false, as a writer puts it before patching it.
std::string eventBytes(int number, std::size_t size, bool finished = true) {
    std::string e(size, '\0');
    auto word = [&](std::size_t at, std::uint32_t w) {
        for (int i = 0; i < 4; ++i) e[at + static_cast<std::size_t>(i)] = static_cast<char>(w >> (24 - 8 * i));
    };
    word(0, finished ? static_cast<std::uint32_t>(size) : 0);
    word(4, 1);
    word(8, 1);
    word(16, static_cast<std::uint32_t>(number));
    for (std::size_t i = 36; i + 16 < size; ++i) e[i] = static_cast<char>(number * 31 + static_cast<int>(i) * 7);
    word(size - 16, 16);
    word(size - 12, 4);
    word(size - 4, static_cast<std::uint32_t>(number));
    return e;
}

// Walks a file event by event by its length words. The events it holds, or a
// description of where the walk broke off: a zero or impossible length word,
// an event cut short by the end of the file.
struct Walk {
    std::vector<std::string> events;
    std::string problem;
};

Walk walkEvents(const std::string& file) {
    Walk w;
    std::size_t at = 0;
    while (at < file.size()) {
        if (file.size() - at < 4) {
            w.problem = "a tail of " + std::to_string(file.size() - at) + " bytes at " + std::to_string(at);
            break;
        }
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len = len << 8 | static_cast<unsigned char>(file[at + static_cast<std::size_t>(i)]);
        if (len < 52 || len % 4 != 0 || len > file.size() - at) {
            w.problem = "length word " + std::to_string(len) + " at " + std::to_string(at) + " of " +
                        std::to_string(file.size());
            break;
        }
        w.events.push_back(file.substr(at, len));
        at += len;
    }
    return w;
}

std::string concat(const std::vector<std::string>& events) {
    std::string all;
    for (const std::string& e : events) all += e;
    return all;
}

// The file holds exactly `expected`, one after the other, and ends after the last.
void expectEvents(const std::string& path, const std::vector<std::string>& expected) {
    const std::string file = read_file(path);
    const Walk w = walkEvents(file);
    EXPECT_EQ(w.problem, "");
    EXPECT_EQ(w.events.size(), expected.size());
    EXPECT_TRUE(file == concat(expected)) << "file of " << file.size() << " bytes, expected "
                                          << concat(expected).size();
}

// ---------------------------------------------------------------------------
// Sessions of events written the way the logger's copier writes them: the
// event in one put (or a few), the length word patched in place on request,
// then buflush. A refused call is either tried once more or ends the event,
// which is then taken out of the file again from its start.

// close, tried again while a fault that lasts a few calls refuses it.
int closeOnceFaultsEnd(filestream& s) {
    int rc = s.close();
    for (int i = 0; rc < 0 && i < 3; ++i) rc = s.close();
    return rc;
}

// A file stream that lets the test drop an abandoned event, as the copier does.
class CopierFile : public filestream {
public:
    int discard(unsigned int from, unsigned int to) { return discardEvent(from, to); }
};

struct EventPlan {
    std::size_t size;
    std::size_t split;  // put in two pieces at this byte (0: one piece)
    bool patch;         // put with length word 0, then move back and patch it
};

enum class OnRefusal { Abandon, Retry };

struct SessionResult {
    std::vector<std::string> written;  // events whose every call succeeded
    int refusals = 0;
    int closeResult = 0;
};

// Runs one event's calls; false when one was refused (and not made good by its
// one retry).
bool writeEvent(CopierFile& s, const std::string& bytes, const EventPlan& e, OnRefusal onRefusal, int& refusals) {
    const unsigned int start = s.getpos();
    unsigned int reach = start;  // the furthest the event got, for taking it out
    auto call = [&](const std::function<int()>& f, int want) {
        int rc = f();
        reach = std::max(reach, s.getpos());
        if (rc == want) return true;
        EXPECT_LT(rc, 0);
        ++refusals;
        if (onRefusal == OnRefusal::Retry) rc = f();
        reach = std::max(reach, s.getpos());
        return rc == want;
    };
    const std::string first = e.patch ? std::string(4, '\0') + bytes.substr(4) : bytes;
    const std::size_t split = e.split ? e.split : bytes.size();
    auto put = [&](std::size_t from, std::size_t to) {
        return call([&] { return s.put(first.data() + from, static_cast<int>(to - from)); }, static_cast<int>(to - from));
    };
    bool ok = put(0, split) && (split == bytes.size() || put(split, bytes.size()));
    if (ok && e.patch) {
        const unsigned int end = s.getpos();
        ok = call([&] { return s.setpos(start); }, 0) && call([&] { return s.put(bytes.data(), 4); }, 4) &&
             call([&] { return s.setpos(end); }, 0);
    }
    ok = ok && call([&] { return s.buflush(); }, 0);
    if (!ok) s.discard(start, std::max(s.getpos(), reach));
    return ok;
}

SessionResult runSession(const std::string& path, int bufsize, const std::vector<EventPlan>& events,
                         const std::vector<std::string>& bytes, OnRefusal onRefusal, kep::filecalls::Hook* faults) {
    SessionResult r;
    CopierFile s;
    EXPECT_EQ(openForWriting(s, path, bufsize), 0);
    {
        std::unique_ptr<ScopedFaults> on;
        if (faults) on = std::make_unique<ScopedFaults>(*faults);
        for (std::size_t i = 0; i < events.size(); ++i)
            if (writeEvent(s, bytes[i], events[i], onRefusal, r.refusals)) r.written.push_back(bytes[i]);
        r.closeResult = closeOnceFaultsEnd(s);
    }
    return r;
}

// Events around the edges of a block of b bytes and of the writer's window of
// two blocks, events larger than the window, one-piece and two-piece puts,
// patched length words.
std::vector<EventPlan> sessionAround(std::size_t b) {
    auto w = [](std::size_t n) { return std::max<std::size_t>(52, n - n % 4); };
    return {
        {500, 0, false},
        {w(b + b / 2), 0, true},      // runs into the second block
        {w(b - b / 4), 0, false},     // crosses the end of the window
        {500, 0, true},
        {w(b), 0, false},
        {w(2 * b), w(b / 2), true},   // a whole window, in two pieces
        {w(5 * b + 4), 0, true},      // larger than the window
        {52, 0, false},
        {w(3 * b - 52), w(b), false},
        {500, 0, false},
    };
}

struct Fault {
    const char* name;
    std::function<FaultPlan(int k)> plan;
    bool lasts = false;  // more than one call fails: a retry may fail too
};

const std::vector<Fault>& faultKinds() {
    static const std::vector<Fault> kinds = {
        {"EIO", [](int k) { return FaultPlan::failing(k, EIO); }},
        {"ENOSPC", [](int k) { return FaultPlan::failing(k, ENOSPC); }},
        {"EDQUOT", [](int k) { return FaultPlan::failing(k, EDQUOT); }},
        {"short 0", [](int k) { return FaultPlan::shortCount(k, 0); }},
        {"short 4093", [](int k) { return FaultPlan::shortCount(k, 4093); }},
        {"short 3 then EIO", [](int k) { return FaultPlan::shortThenFailing(k, 3, EIO); }},
        {"short 4093 then ENOSPC", [](int k) { return FaultPlan::shortThenFailing(k, 4093, ENOSPC); }},
        {"EIO on 3 calls", [](int k) { return FaultPlan::failing(k, EIO, 3); }, true},
        {"ENOSPC on 3 calls", [](int k) { return FaultPlan::failing(k, ENOSPC, 3); }, true},
    };
    return kinds;
}

// Writes fail with EIO while the second and third events are logged, then work
// again. The third crosses the end of the writer's window while the second is
// still in the buffer. Whether or not the caller takes the event whose buflush
// failed out again, no event is torn, no zeros appear, and the fourth follows
// directly; a caller that takes it out is left with the first and the fourth.
TEST(CopierUnderATransientWriteError, EventsStayWholeAndTheNextFollowsDirectly) {
    for (bool dropFailedFlush : {true, false}) {
        SCOPED_TRACE(dropFailedFlush ? "failed flush dropped" : "failed flush kept");
        TempDir dir;
        const std::string path = dir.file("dst");
        CopierFile s;
        ASSERT_EQ(openForWriting(s, path), 0);
        const std::vector<std::string> e = {eventBytes(1, 500), eventBytes(2, 12020), eventBytes(3, 6020),
                                            eventBytes(4, 500)};
        // The copier's put of the whole event, then the logger's buflush; a
        // refused put is always taken out again, a refused buflush on request.
        auto logEvent = [&](const std::string& bytes) {
            const unsigned int start = s.getpos();
            const int rc = s.put(bytes.data(), static_cast<int>(bytes.size()));
            if (rc < 0 || (s.buflush() < 0 && dropFailedFlush)) {
                s.discard(start, std::max(start, s.getpos()));
                return false;
            }
            return rc == static_cast<int>(bytes.size());
        };
        ASSERT_TRUE(logEvent(e[0]));
        auto plan = FaultPlan::failing(1, EIO, FaultPlan::kForever);
        {
            ScopedFaults on(plan);
            EXPECT_FALSE(logEvent(e[1]) && dropFailedFlush);
            EXPECT_FALSE(logEvent(e[2]));
            EXPECT_GT(plan.faults(), 1);
            plan.stop();
            EXPECT_TRUE(logEvent(e[3]));
        }
        const std::vector<std::string> expected =
            dropFailedFlush ? std::vector<std::string>{e[0], e[3]} : std::vector<std::string>{e[0], e[1], e[3]};
        EXPECT_EQ(s.close(), static_cast<int>(concat(expected).size()));
        expectEvents(path, expected);
    }
}

class EveryCallOfACopierSession : public ::testing::TestWithParam<int> {};

TEST_P(EveryCallOfACopierSession, FailsLeavingExactlyTheEventsWritten) {
    const int bufsize = GetParam();
    const std::vector<EventPlan> events = sessionAround(static_cast<std::size_t>(bufsize));
    std::vector<std::string> bytes;
    for (const EventPlan& e : events) bytes.push_back(eventBytes(static_cast<int>(bytes.size()) + 1, e.size));
    TempDir dir;
    FaultPlan count;
    const SessionResult clean = runSession(dir.file("clean"), bufsize, events, bytes, OnRefusal::Abandon, &count);
    ASSERT_EQ(clean.written.size(), events.size());
    ASSERT_EQ(clean.refusals, 0);
    ASSERT_GT(count.calls(), static_cast<int>(events.size()));
    for (const Fault& kind : faultKinds()) {
        for (OnRefusal onRefusal : {OnRefusal::Abandon, OnRefusal::Retry}) {
            for (int k = 1; k <= count.calls(); ++k) {
                SCOPED_TRACE(std::string(kind.name) + (onRefusal == OnRefusal::Retry ? ", retried" : ", abandoned") +
                             ", call " + std::to_string(k) + " of " + std::to_string(count.calls()));
                const std::string path = dir.file("f");
                FaultPlan plan = kind.plan(k);
                const SessionResult r = runSession(path, bufsize, events, bytes, onRefusal, &plan);
                if (onRefusal == OnRefusal::Retry && !kind.lasts) {
                    EXPECT_EQ(r.written.size(), events.size());
                }
                expectEvents(path, r.written);
                EXPECT_EQ(r.closeResult, static_cast<int>(concat(r.written).size()));
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, EveryCallOfACopierSession, ::testing::Values(64, 8192, 32768));

// ---------------------------------------------------------------------------
// Sessions of events written through the event format: putevt, puttab,
// flushevt. flushevt patches the length word and ends with buflush; a refused
// flushevt drops the event itself. A refused puttab is tried again, or the
// event is finished without that table.

struct TableEvent {
    const char* name;  // "A" or "B": the first of each name carries its definition
    int rows;          // of one word
};

struct WrittenEvent {
    int number;
    std::vector<unsigned int> table;  // empty: the event holds no table
    const char* name;
};

std::vector<unsigned int> rowsOf(int number, int rows) {
    std::vector<unsigned int> v(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) v[static_cast<std::size_t>(i)] = static_cast<unsigned int>(number * 100003 + i);
    return v;
}

std::vector<WrittenEvent> runFormatSession(const std::string& path, int bufsize, const std::vector<TableEvent>& events,
                                           OnRefusal onRefusal, kep::filecalls::Hook* faults) {
    std::vector<WrittenEvent> written;
    filestream s;
    EXPECT_EQ(openForWriting(s, path, bufsize), 0);
    std::unique_ptr<ScopedFaults> on;
    if (faults) on = std::make_unique<ScopedFaults>(*faults);
    int number = 0;
    for (const TableEvent& e : events) {
        ++number;
        const std::vector<unsigned int> values = rowsOf(number, e.rows);
        const int tries = onRefusal == OnRefusal::Retry ? 2 : 1;
        for (int attempt = 0; attempt < tries; ++attempt) {
            EventHdr h{5, number, 1, 0, 0, FullEvent};
            int rc = s.putevt(h);
            if (rc < 0 && onRefusal == OnRefusal::Retry) rc = s.putevt(h);
            if (rc < 0) break;  // putevt dropped what it wrote
            rc = s.puttab(e.name, 1, e.rows, "I", values.data());
            if (rc < 0 && onRefusal == OnRefusal::Retry) rc = s.puttab(e.name, 1, e.rows, "I", values.data());
            const bool withTable = rc == 0;
            if (s.flushevt() == 0) {
                written.push_back({number, withTable ? values : std::vector<unsigned int>{}, e.name});
                break;
            }
        }
    }
    EXPECT_GE(closeOnceFaultsEnd(s), 0);
    return written;
}

// Reads the file with the file stream's reader: each event, its table.
void expectFormatEvents(const std::string& path, const std::vector<WrittenEvent>& expected) {
    const Walk w = walkEvents(read_file(path));
    EXPECT_EQ(w.problem, "");
    ASSERT_EQ(w.events.size(), expected.size());
    filestream in;
    ASSERT_EQ(in.setname(path.c_str(), ReadMode), 0);
    ASSERT_EQ(in.open(), 0);
    for (const WrittenEvent& e : expected) {
        EventHdr h{};
        ASSERT_GT(in.getevt(h), 0);
        EXPECT_EQ(h.event, e.number);
        char name[datastream::kNameBufferSize], format[datastream::kFormatBufferSize];
        int ncols = 0, nrows = 0;
        if (!e.table.empty()) {
            ASSERT_GT(in.gettabinfo(name, ncols, nrows), 0) << in.datastream::getErrorMsg();
            EXPECT_STREQ(name, e.name);
            std::vector<unsigned int> got(static_cast<std::size_t>(nrows));
            ASSERT_GE(in.gettab(name, 1, nrows, format, got.data()), 0);
            EXPECT_EQ(got, e.table);
        }
        EXPECT_EQ(in.gettabinfo(name, ncols, nrows), KEP_END_OF_DATA) << in.datastream::getErrorMsg();
    }
    EventHdr h{};
    EXPECT_EQ(in.getevt(h), KEP_END_OF_DATA);
}

class EveryCallOfAFormatSession : public ::testing::TestWithParam<int> {};

TEST_P(EveryCallOfAFormatSession, FailsLeavingExactlyTheEventsWritten) {
    const int bufsize = GetParam();
    // Event sizes: 36 + (16 + 8 the first time a name is met) + 20 + 4 rows + 16.
    const int b = bufsize / 4;
    const std::vector<TableEvent> events = {
        {"A", 10}, {"B", b + b / 2}, {"A", b - b / 4}, {"B", 3}, {"A", 2 * b - 18}, {"B", 5 * b}, {"A", 1}, {"B", 10},
    };
    TempDir dir;
    FaultPlan count;
    ASSERT_EQ(runFormatSession(dir.file("clean"), bufsize, events, OnRefusal::Abandon, &count).size(), events.size());
    for (const Fault& kind : faultKinds()) {
        for (OnRefusal onRefusal : {OnRefusal::Abandon, OnRefusal::Retry}) {
            for (int k = 1; k <= count.calls(); ++k) {
                SCOPED_TRACE(std::string(kind.name) + (onRefusal == OnRefusal::Retry ? ", retried" : ", abandoned") +
                             ", call " + std::to_string(k) + " of " + std::to_string(count.calls()));
                const std::string path = dir.file("f");
                FaultPlan plan = kind.plan(k);
                const std::vector<WrittenEvent> written = runFormatSession(path, bufsize, events, onRefusal, &plan);
                if (onRefusal == OnRefusal::Retry && !kind.lasts) {
                    EXPECT_EQ(written.size(), events.size());
                }
                expectFormatEvents(path, written);
                if (HasFailure()) return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, EveryCallOfAFormatSession, ::testing::Values(64, 8192));

}  // namespace
