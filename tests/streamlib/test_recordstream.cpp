// The record stream's byte operations and how the event format reads from
// one record after another, with a medium whose records are queued by the test.
#include "recordstream.h"
#include "test_recordstream_events.h"

#include <cstring>
#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using memtest::readEvent;
using memtest::writeEvent;

// Records to read are queued by the test; finished events are collected.
class QueuedRecords : public recordstream {
public:
    int open() override {
        open_ = 1;
        return 0;
    }
    int close() override {
        open_ = 0;
        return 0;
    }
    int is_open() override { return open_; }
    int getStreamType() override { return 99; }
    int buflush() override {
        sent.emplace_back(buffer(), static_cast<size_t>(position()));
        emptyRecord();
        return 0;
    }
    int receive() override {
        ++receives;
        if (queue.empty()) return KEP_END_OF_DATA;
        const std::string r = queue.front();
        queue.pop_front();
        if (static_cast<int>(r.size()) > capacity()) {
            int rc = replaceBuffer(static_cast<int>(r.size()));
            if (rc < 0) return rc;
        }
        if (!r.empty()) std::memcpy(buffer(), r.data(), r.size());
        setRecord(static_cast<int>(r.size()));
        return static_cast<int>(r.size());
    }
    using recordstream::capacity;
    using recordstream::length;

    std::deque<std::string> queue;
    std::vector<std::string> sent;
    int receives = 0;

private:
    int open_ = 1;
};

std::string getString(recordstream& s, int n, int* rc) {
    std::string out(static_cast<size_t>(n), '\0');
    *rc = s.get(out.data(), n);
    return *rc > 0 ? out.substr(0, static_cast<size_t>(*rc)) : std::string();
}

TEST(RecordStream, GetTakesTheRestOfOneRecordAndNeverCrossesIntoTheNext) {
    QueuedRecords s;
    s.queue = {"abcdef", "", "XYZ"};
    int rc = 0;
    EXPECT_EQ(getString(s, 4, &rc), "abcd");
    EXPECT_EQ(s.receives, 1);
    EXPECT_EQ(getString(s, 4, &rc), "ef");  // short count: the record ended
    EXPECT_EQ(s.getpos(), 6u);
    EXPECT_EQ(getString(s, 4, &rc), "");   // the empty record
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(getString(s, 2, &rc), "XY");
    EXPECT_EQ(s.receives, 3);
    EXPECT_EQ(getString(s, 5, &rc), "Z");
    getString(s, 1, &rc);
    EXPECT_EQ(rc, KEP_END_OF_DATA);  // receive's code passed on
    EXPECT_EQ(s.receives, 4);
}

TEST(RecordStream, PutGrowsTheBufferToExactlyWhatIsNeeded) {
    QueuedRecords s;
    EXPECT_EQ(s.getpos(), 0u);
    EXPECT_EQ(s.capacity(), 0);
    ASSERT_EQ(s.put("0123456789", 10), 10);
    EXPECT_EQ(s.capacity(), 10);
    ASSERT_EQ(s.setpos(4), 0);
    ASSERT_EQ(s.put("ab", 2), 2);  // overwrites in place
    EXPECT_EQ(s.length(), 10);      // the record keeps its length
    EXPECT_EQ(s.capacity(), 10);
    ASSERT_EQ(s.setpos(10), 0);     // back to the end, appending again
    ASSERT_EQ(s.put("!!!", 3), 3);
    EXPECT_EQ(s.capacity(), 13);
    EXPECT_EQ(s.length(), 13);
    ASSERT_EQ(s.setpos(0), 0);
    int rc = 0;
    EXPECT_EQ(getString(s, 20, &rc), "0123ab6789!!!");
    EXPECT_EQ(s.receives, 0);
}

TEST(RecordStream, SetposStaysInsideTheRecord) {
    QueuedRecords s;
    EXPECT_EQ(s.setpos(0), 0);
    EXPECT_EQ(s.setpos(1), KEP_FAILURE);
    ASSERT_EQ(s.put("abcd", 4), 4);
    EXPECT_EQ(s.setpos(4), 0);
    EXPECT_EQ(s.setpos(5), KEP_FAILURE);
    EXPECT_EQ(s.getpos(), 4u);
    EXPECT_EQ(s.setpos(1), 0);
    EXPECT_EQ(s.getpos(), 1u);
}

TEST(RecordStream, IsAnInMemoryStreamWithTheBaseMessages) {
    QueuedRecords s;
    EXPECT_EQ(s.isInMemoryStreamType(), 1);
    s.close();
    EventHdr h{};
    EXPECT_EQ(s.putevt(h), KEP_NOT_OPEN);
    EXPECT_STREQ(s.getErrorMsg(), "putevt: file is not open.");
    recordstream& asRecord = s;
    EXPECT_STREQ(asRecord.getErrorMsg(), "putevt: file is not open.");
}

// Each event starts at record position 0 and carries its own definitions.
TEST(RecordStream, EveryEventIsOneSelfContainedRecord) {
    QueuedRecords w;
    ASSERT_EQ(writeEvent(w, 1, 1, 2), 0);
    ASSERT_EQ(writeEvent(w, 1, 2, 5), 0);
    ASSERT_EQ(w.sent.size(), 2u);
    for (const std::string& r : w.sent) {
        ASSERT_GE(r.size(), 36u);
        EXPECT_EQ(memtest::beWord(r.data()), r.size());  // length word = the record
        EXPECT_EQ(memtest::beWord(r.data() + 4), 1u);
        EXPECT_NE(r.find("HITS"), std::string::npos);
        EXPECT_NE(r.find("3I"), std::string::npos);
    }

    QueuedRecords r;
    r.queue.assign(w.sent.rbegin(), w.sent.rend());  // any order: each stands alone
    int rc = 0;
    EventHdr h{};
    EXPECT_EQ(readEvent(r, &rc, &h), "");
    EXPECT_EQ(rc, static_cast<int>(w.sent[1].size()));
    EXPECT_EQ(h.event, 2);
    EXPECT_EQ(readEvent(r, &rc, &h), "");
    EXPECT_EQ(h.event, 1);
    EXPECT_EQ(readEvent(r, &rc), "getevt -2");
    EXPECT_EQ(r.receives, 3);
}

// getevt in the middle of an event skips the rest of its record.
TEST(RecordStream, GetevtSkipsWhatIsLeftOfTheRecord) {
    QueuedRecords w;
    ASSERT_EQ(writeEvent(w, 2, 1, 3), 0);
    ASSERT_EQ(writeEvent(w, 2, 2, 3), 0);
    QueuedRecords r;
    r.queue.assign(w.sent.begin(), w.sent.end());
    EventHdr h{};
    ASSERT_GT(r.getevt(h), 0);
    char name[datastream::kNameBufferSize];
    int ncols = 0, nrows = 0;
    ASSERT_EQ(r.gettabinfo(name, ncols, nrows), 36);
    int rc = 0;
    EXPECT_EQ(readEvent(r, &rc, &h), "");
    EXPECT_EQ(h.event, 2);
}

// A header whose length word claims more than the record holds is refused,
// also when the record had to be fetched first.
TEST(RecordStream, AnEventLongerThanItsRecordIsRefused) {
    QueuedRecords w;
    ASSERT_EQ(writeEvent(w, 3, 1, 2), 0);
    ASSERT_EQ(writeEvent(w, 3, 2, 2), 0);
    QueuedRecords r;
    std::string cut = w.sent[1].substr(0, w.sent[1].size() - 8);
    r.queue = {w.sent[0], cut};
    int rc = 0;
    EXPECT_EQ(readEvent(r, &rc), "");
    EventHdr h{};
    EXPECT_EQ(r.getevt(h), KEP_INVALID_DATA);
}

// Definitions are matched within the current record only: a table whose
// record lacks its definition is refused, not decoded with the definition
// that an earlier record happened to have at the same position.
TEST(RecordStream, ATableIsNeverDecodedWithAnEarlierRecordsDefinition) {
    QueuedRecords w;
    ASSERT_EQ(w.settarget(BigEndianIEEE), 0);  // every word big-endian, to edit by hand
    ASSERT_EQ(writeEvent(w, 4, 1, 2), 0);
    ASSERT_EQ(writeEvent(w, 4, 2, 2), 0);
    // Cut the HITS definition object (right after the 36-byte header) out of
    // the second record; its table then sits where the definition was.
    std::string second = w.sent[1];
    const std::uint32_t defLength = memtest::beWord(second.data() + 36);
    ASSERT_EQ(memtest::beWord(second.data() + 40), 2u);
    ASSERT_GT(defLength, 16u);
    ASSERT_LT(defLength, 64u);
    second.erase(36, defLength);
    const std::uint32_t total = static_cast<std::uint32_t>(second.size());
    const unsigned char be[4] = {static_cast<unsigned char>(total >> 24), static_cast<unsigned char>(total >> 16),
                                 static_cast<unsigned char>(total >> 8), static_cast<unsigned char>(total)};
    std::memcpy(second.data(), be, 4);

    QueuedRecords r;
    r.queue = {w.sent[0], second};
    int rc = 0;
    ASSERT_EQ(readEvent(r, &rc), "");
    EventHdr h{};
    ASSERT_GT(r.getevt(h), 0);
    char name[datastream::kNameBufferSize];
    int ncols = 0, nrows = 0;
    EXPECT_EQ(r.gettabinfo(name, ncols, nrows), KEP_INVALID_DATA);
    EXPECT_STREQ(r.getErrorMsg(), "gettabinfo: No TableDef found - wrong event format.");
}

// Two producers may use one table name with different formats; each record
// is read with its own definition.
// Disabled: the stream base keeps the first definition of a name for the life
// of the stream, so the second record's table is read with the first's format.
TEST(RecordStream, EachRecordIsReadWithItsOwnDefinitions) {
    QueuedRecords a, b;
    EventHdr h{5, 1, 7, 0, 0, FullEvent};
    const std::uint32_t ints[3] = {1, 2, 3};
    ASSERT_EQ(a.putevt(h), 0);
    ASSERT_EQ(a.puttab("X", 3, 1, "3I", ints), 0);
    ASSERT_EQ(a.flushevt(), 0);
    const float floats[3] = {1.5f, 2.5f, -3.25f};
    h.event = 2;
    ASSERT_EQ(b.putevt(h), 0);
    ASSERT_EQ(b.puttab("X", 3, 1, "3F", floats), 0);
    ASSERT_EQ(b.flushevt(), 0);

    QueuedRecords r;
    r.queue = {a.sent[0], b.sent[0]};
    char name[datastream::kNameBufferSize];
    char format[datastream::kFormatBufferSize];
    int ncols = 0, nrows = 0;
    ASSERT_GT(r.getevt(h), 0);
    ASSERT_EQ(r.gettabinfo(name, ncols, nrows), 12);
    std::uint32_t gotInts[3];
    ASSERT_EQ(r.gettab("X", 3, 1, format, gotInts), 12);
    EXPECT_STREQ(format, "3I");
    EXPECT_EQ(gotInts[2], 3u);

    ASSERT_GT(r.getevt(h), 0);
    ASSERT_EQ(r.gettabinfo(name, ncols, nrows), 12);
    float gotFloats[3];
    ASSERT_EQ(r.gettab("X", 3, 1, format, gotFloats), 12);
    EXPECT_STREQ(format, "3F");
    EXPECT_EQ(gotFloats[2], -3.25f);
}

// A failed event leaves nothing in the record, and the next event is normal.
TEST(RecordStream, AFailedEventLeavesNothingBehind) {
    QueuedRecords w;
    EventHdr h{6, 1, 7, 0, 0, FullEvent};
    ASSERT_EQ(w.putevt(h), 0);
    const std::uint32_t v[2] = {1, 2};
    EXPECT_LT(w.puttab("BAD", 2, 1, "2Q", v), 0);  // no such item letter
    EXPECT_EQ(w.flushevt(), KEP_INVALID_DATA);     // no table: the event is over
    EXPECT_EQ(w.length(), 0);
    EXPECT_TRUE(w.sent.empty());
    ASSERT_EQ(writeEvent(w, 6, 2, 1), 0);
    ASSERT_EQ(w.sent.size(), 1u);
    QueuedRecords r;
    r.queue = {w.sent[0]};
    int rc = 0;
    EXPECT_EQ(readEvent(r, &rc), "");
}

}  // namespace
