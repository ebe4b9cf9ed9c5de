// Events through file streams of every buffer size: the files must be identical and
// read back to the values written, from the start and from any event.
#include "test_datastream_util.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kep::test::read_file;
using kep::test::TempDir;

namespace {

struct Table {
    std::string name;
    std::string format;
    int ncols;  // row stride of the caller's array (may exceed the row width)
    int width;  // row width of the format
    int nrows;
    std::vector<unsigned int> data;
};

struct Event {
    int target;
    EventHdr hdr;
    std::vector<Table> tables;
};

unsigned int textWord(const char* four) {
    unsigned int w;
    std::memcpy(&w, four, 4);
    return w;
}

// A fixed mix: every target, compressible and raw integers, floats, text, empty
// tables, tables far larger than small buffers, and names that come back later.
std::vector<Event> sampleEvents() {
    std::vector<Event> events;
    for (int e = 0; e < 12; ++e) {
        Event ev;
        ev.target = 1 + e % 3;
        ev.hdr = EventHdr{500 + e / 4, 1000 + e, 7, 1100000000 + e * 60, 1 << (e % 5), e % 2};
        const int hitRows = (e * 37) % 200;
        Table hits{"HITS", "a:{2I1,F},4H1", 8, 7, hitRows, {}};
        hits.data.assign(static_cast<std::size_t>(hitRows) * 8, 0);
        for (int r = 0; r < hitRows; ++r) {
            unsigned int* row = &hits.data[static_cast<std::size_t>(r) * 8];
            row[0] = static_cast<unsigned int>(r % 5);
            row[1] = static_cast<unsigned int>(100000 + r * 3);
            const float f = static_cast<float>(r) * 0.5f - 3.25f;
            std::memcpy(&row[2], &f, 4);
            const char* label = (r % 3 == 0) ? "AB              " : "CDEFGHIJKLMNOPQR";
            for (int w = 0; w < 4; ++w) row[3 + w] = textWord(label + 4 * w);
            row[7] = 0;  // beyond the row width: not written, read back as 0
        }
        ev.tables.push_back(hits);
        if (e % 2 == 0) {
            Table big{"BIG", "I1", 1, 1, 3000, {}};
            for (int r = 0; r < 3000; ++r) big.data.push_back(static_cast<unsigned int>(7 + (r * 13) % 100));
            ev.tables.push_back(big);
        }
        if (e % 3 != 1) {
            Table raw{"RAW", "5I", 5, 5, 700, {}};
            for (int i = 0; i < 3500; ++i) raw.data.push_back(static_cast<unsigned int>(i * 2654435761u + e));
            ev.tables.push_back(raw);
        }
        Table runs{"RUNS", "2I1", 2, 2, 100, {}};
        for (int r = 0; r < 100; ++r) {
            runs.data.push_back(r < 50 ? 7u : 1007u);
            runs.data.push_back(static_cast<unsigned int>(e));
        }
        ev.tables.push_back(runs);
        if (e == 5) ev.tables.push_back(Table{"EMPTY", "3I", 3, 3, 0, {}});
        events.push_back(ev);
    }
    return events;
}

// Writes the events; returns the event positions.
template <class Stream = filestream>
std::vector<unsigned int> writeEvents(const std::string& path, int bufsize, const std::vector<Event>& events) {
    std::vector<unsigned int> starts;
    Stream out;
    EXPECT_EQ(out.setbuf(bufsize), 0);
    EXPECT_EQ(out.setname(path.c_str(), WriteMode), 0);
    EXPECT_EQ(out.open(), 0);
    for (const Event& ev : events) {
        EXPECT_EQ(out.settarget(static_cast<TargetType>(ev.target)), 0);
        EXPECT_EQ(out.putevt(ev.hdr), 0);
        starts.push_back(out.getevtpos());
        for (const Table& t : ev.tables)
            EXPECT_EQ(out.puttab(t.name.c_str(), t.ncols, t.nrows, t.format.c_str(), t.data.data()), 0) << t.name;
        EXPECT_EQ(out.flushevt(), 0) << out.datastream::getErrorMsg();
    }
    EXPECT_GT(out.close(), 0);
    return starts;
}

// Reads one event from where the stream stands and compares it with `ev`.
void expectEvent(datastream& in, const Event& ev) {
    EventHdr h{};
    ASSERT_GT(in.getevt(h), 0) << in.getErrorMsg();
    for (int i = 0; i < EventHdr::kWords; ++i) EXPECT_EQ(h.word(i), ev.hdr.word(i));
    EXPECT_EQ(in.gettarget(), ev.target);
    char name[datastream::kNameBufferSize], format[datastream::kFormatBufferSize];
    std::vector<unsigned int> got;
    for (const Table& t : ev.tables) {
        int nc = 0, nr = 0;
        const int size = in.gettabinfo(name, nc, nr);
        ASSERT_EQ(size, t.nrows ? t.width * 4 * t.nrows : 4) << t.name << ": " << in.getErrorMsg();
        EXPECT_EQ(name, t.name);
        EXPECT_EQ(nc, t.width);
        EXPECT_EQ(nr, t.nrows);
        got.assign(static_cast<std::size_t>(t.ncols) * static_cast<std::size_t>(t.nrows) + 1, 0xDEAD);
        ASSERT_EQ(in.gettab(name, t.ncols, nr, format, got.data()), t.ncols * t.nrows * 4) << in.getErrorMsg();
        EXPECT_EQ(format, t.format);
        got.pop_back();
        EXPECT_TRUE(got == t.data) << t.name;
    }
    int nc, nr;
    EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_END_OF_DATA) << in.getErrorMsg();
}

class EventsUnderBufferSize : public ::testing::TestWithParam<int> {
protected:
    static void SetUpTestSuite() {
        reference_ = new TempDir;
        starts_ = writeEvents(reference_->file("ref.dat"), filestream::kDefaultBufferSize, sampleEvents());
    }
    static void TearDownTestSuite() {
        delete reference_;
        reference_ = nullptr;
    }
    static TempDir* reference_;
    static std::vector<unsigned int> starts_;
};

TempDir* EventsUnderBufferSize::reference_ = nullptr;
std::vector<unsigned int> EventsUnderBufferSize::starts_;

TEST_P(EventsUnderBufferSize, FileIsTheSameAsWithTheDefaultBuffer) {
    TempDir dir;
    const auto events = sampleEvents();
    const auto starts = writeEvents(dir.file("e.dat"), GetParam(), events);
    EXPECT_EQ(starts, starts_);
    const std::string got = read_file(dir.file("e.dat"));
    const std::string ref = read_file(reference_->file("ref.dat"));
    ASSERT_EQ(got.size(), ref.size());
    EXPECT_TRUE(got == ref) << "files differ with buffer size " << GetParam();
}

TEST_P(EventsUnderBufferSize, EventsReadBackFromTheStartAndFromAnyEvent) {
    const auto events = sampleEvents();
    filestream in;
    ASSERT_EQ(in.setbuf(GetParam()), 0);
    ASSERT_EQ(in.setname(reference_->file("ref.dat").c_str(), ReadMode), 0);
    ASSERT_EQ(in.open(), 0);
    for (const Event& ev : events) expectEvent(in, ev);
    EventHdr h{};
    EXPECT_EQ(in.getevt(h), KEP_END_OF_DATA);

    // A fresh reader placed on each event in turn, last first, so that every
    // definition has to be fetched from the event that wrote it.
    for (std::size_t i = events.size(); i-- > 0;) {
        filestream at;
        ASSERT_EQ(at.setbuf(GetParam()), 0);
        ASSERT_EQ(at.setname(reference_->file("ref.dat").c_str(), ReadMode), 0);
        ASSERT_EQ(at.open(), 0);
        ASSERT_EQ(at.setpos(starts_[i]), 0);
        expectEvent(at, events[i]);
    }
}

// A reader following the file, or the file left by a writer that dies, holds
// every event the writer has finished, whatever blocks the events run across.
TEST_P(EventsUnderBufferSize, EachFinishedEventIsInTheFileAtOnce) {
    TempDir dir;
    const std::string path = dir.file("e.dat");
    const std::string ref = read_file(reference_->file("ref.dat"));
    const auto events = sampleEvents();
    filestream out;
    ASSERT_EQ(out.setbuf(GetParam()), 0);
    ASSERT_EQ(out.setname(path.c_str(), WriteMode), 0);
    ASSERT_EQ(out.open(), 0);
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& ev = events[i];
        ASSERT_EQ(out.settarget(static_cast<TargetType>(ev.target)), 0);
        ASSERT_EQ(out.putevt(ev.hdr), 0);
        for (const Table& t : ev.tables)
            ASSERT_EQ(out.puttab(t.name.c_str(), t.ncols, t.nrows, t.format.c_str(), t.data.data()), 0);
        ASSERT_EQ(out.flushevt(), 0);
        const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : ref.size();
        const std::string now = read_file(path);
        ASSERT_GE(now.size(), end) << "event " << i;
        EXPECT_TRUE(now.compare(0, end, ref, 0, end) == 0) << "event " << i;
    }
    EXPECT_EQ(out.close(), static_cast<int>(ref.size()));
}

std::vector<int> sizes() {
    std::vector<int> s;
    for (int i = 1; i <= 64; ++i) s.push_back(i);
    s.push_back(8192);
    return s;
}

INSTANTIATE_TEST_SUITE_P(Sizes, EventsUnderBufferSize, ::testing::ValuesIn(sizes()));

// The plain path of the writer: every table packed in the stream's scratch
// memory and put, the event length patched by moving back and on again.
class PutsFromMemory : public filestream {
protected:
    void* putArea(int) override { return nullptr; }
    int overwrite(unsigned int position, const void* bytes, int n) override {
        return datastream::overwrite(position, bytes, n);
    }
};

// Tables packed in the buffer and lengths patched there leave the same file as
// the plain path: every table length from empty to past the buffer, at every
// place in the buffer the events before it leave, in every buffer size up to
// beyond one event, with the mixed sample behind.
TEST(EventsInFiles, PackingInTheBufferWritesTheSameBytesAsPuttingFromMemory) {
    std::vector<Event> events;
    for (int nrows = 0; nrows <= 70; ++nrows) {
        for (const char* format : {"I", "2I", "I1"}) {
            const int width = format[0] == '2' ? 2 : 1;
            Table t{format, format, width + 1, width, nrows, {}};
            for (int i = 0; i < (width + 1) * nrows; ++i) t.data.push_back(static_cast<unsigned int>(i * 40503u + 11));
            events.push_back(Event{1 + nrows % 3, EventHdr{9, nrows, 1, 0, 0, 0}, {t}});
        }
    }
    const auto sample = sampleEvents();
    events.insert(events.end(), sample.begin(), sample.end());
    TempDir dir;
    for (int size : {1, 7, 64, 100, 128, 200, 256, 300, 512, 8192}) {
        const auto fast = writeEvents(dir.file("fast.dat"), size, events);
        const auto plain = writeEvents<PutsFromMemory>(dir.file("plain.dat"), size, events);
        EXPECT_EQ(fast, plain) << "buffer size " << size;
        EXPECT_TRUE(read_file(dir.file("fast.dat")) == read_file(dir.file("plain.dat"))) << "buffer size " << size;
    }
}

TEST(EventsInFiles, SkippingTablesAndEventsWithTinyBuffers) {
    TempDir dir;
    const auto events = sampleEvents();
    writeEvents(dir.file("e.dat"), 8192, events);
    for (int size : {1, 3, 8, 29}) {
        filestream in;
        in.setbuf(size);
        in.setname(dir.file("e.dat").c_str(), ReadMode);
        ASSERT_EQ(in.open(), 0);
        char name[datastream::kNameBufferSize];
        for (std::size_t i = 0; i < events.size(); ++i) {
            EventHdr h{};
            ASSERT_GT(in.getevt(h), 0);
            EXPECT_EQ(h.event, events[i].hdr.event);
            int nc, nr;
            // Skip the first table, leave the rest unread; getevt passes over them.
            ASSERT_GT(in.gettabinfo(name, nc, nr), 0);
            ASSERT_EQ(in.skiptab(), 0);
        }
        EventHdr h{};
        EXPECT_EQ(in.getevt(h), KEP_END_OF_DATA);
    }
}

}  // namespace
