// The event object format, checked against bytes worked out by hand, and the
// reader's answers to good and to damaged events.
#include "test_datastream_util.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using kep::test::read_file;
using kep::test::TempDir;
using kep::test::write_file;
using streamtest::Bytes;
using streamtest::hex;
using streamtest::RecordStream;

namespace {

// Reads the last error text through the base datastream interface.
const char* baseMsg(datastream& s) { return s.getErrorMsg(); }

// event1() writes hdr1's type FullEvent as the word 0, and event2 writes MiniEvent as 1.
EventHdr hdr1() { return EventHdr{100, 7, 3, 1000000000, 0x11, FullEvent}; }
EventHdr hdr2() { return EventHdr{101, 8, 3, 1000000001, 0x12, MiniEvent}; }

// T1's two rows of three, row-major.
const unsigned int kT1Rows2[6] = {1, 2, 3, 4, 5, 6};
const unsigned int kT1Row1[3] = {7, 8, 9};

float one() { return 1.0f; }

// Event 1: T1 (3I, 2 rows) and F1 (F, 1 row of 1.0); event 2: T1 again, one row.
void writeTwoEvents(datastream& s) {
    // Each event follows the order putevt, then puttab for each table, then flushevt. T1 is
    // written in both events, so a file needs its definition only once.
    EventHdr h = hdr1();
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("T1", 3, 2, "3I", kT1Rows2), 0);
    float f = one();
    ASSERT_EQ(s.puttab("F1", 1, 1, "F", &f), 0);
    ASSERT_EQ(s.flushevt(), 0);
    h = hdr2();
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("T1", 3, 1, "3I", kT1Row1), 0);
    ASSERT_EQ(s.flushevt(), 0);
}

std::uint32_t targetCode(int target) { return static_cast<std::uint32_t>(target); }

// The words of event 1 as written at stream position 0 (a file or a record).
Bytes event1(int target) {
    // The first three words (length, a constant 1, target code) go through be; all later words go
    // through t. Objects start at byte offsets 36 (T1 definition, 24 bytes), 60 (T1 table, 56),
    // 116 (F1 definition, 24), 140 (F1 table, 28) and 168 (end, 16), for 184 in all. Every object
    // begins with its own byte length and an ID: 2 for definition, 3 for table, 4 for end.
    Bytes b(target != 1);
    // The word of 1.0f: its IEEE bits for targets 1 and 2, and another word for target 3.
    const std::uint32_t oneWord = target == 3 ? 0x00004080u : 0x3F800000u;
    b.be(184).be(1).be(targetCode(target));
    b.t(100).t(7).t(3).t(1000000000).t(0x11).t(0);
    // Definition body: 8 bytes holding the name and the descriptor, each NUL-terminated, padded to
    // whole words.
    b.t(24).t(2).t(36).t(8).raw("T1\0" "3I\0\0\0", 8);
    // Table header of five words: length, ID, the definition's offset 36, ncols 3, nrows 2. Then
    // nine data words, for 14 words = 56 bytes.
    b.t(56).t(3).t(36).t(3).t(2).t(0).t(1).t(4).t(0).t(2).t(5).t(0).t(3).t(6);
    b.t(24).t(2).t(116).t(8).raw("F1\0" "F\0\0\0\0", 8);
    b.t(28).t(3).t(116).t(1).t(1).t(0).t(oneWord);
    // The end object repeats the header's run and event, 100 and 7.
    b.t(16).t(4).t(100).t(7);
    return b;
}

// Event 2 in a file after event 1: no definition, the table refers to offset 36.
Bytes event2InFile(int target) {
    Bytes b(target != 1);
    // 96 = 36 header + 44 table + 16 end.
    b.be(96).be(1).be(targetCode(target));
    b.t(101).t(8).t(3).t(1000000001).t(0x12).t(1);
    b.t(44).t(3).t(36).t(3).t(1).t(0).t(7).t(0).t(8).t(0).t(9);
    b.t(16).t(4).t(101).t(8);
    return b;
}

// Event 2 as a record of its own: it carries T1's definition again.
Bytes event2InRecord(int target) {
    Bytes b(target != 1);
    // 120 = 96 + the 24-byte definition that a record needs.
    b.be(120).be(1).be(targetCode(target));
    b.t(101).t(8).t(3).t(1000000001).t(0x12).t(1);
    b.t(24).t(2).t(36).t(8).raw("T1\0" "3I\0\0\0", 8);
    b.t(44).t(3).t(36).t(3).t(1).t(0).t(7).t(0).t(8).t(0).t(9);
    b.t(16).t(4).t(101).t(8);
    return b;
}

// Reads both events back and checks every answer of the reader.
void readTwoEvents(datastream& s) {
    EventHdr h{};
    char name[datastream::kNameBufferSize];
    char format[datastream::kFormatBufferSize];
    int ncols = -1, nrows = -1;

    // getevt returns the event's byte length, 184 here.
    int len = s.getevt(h);
    EXPECT_EQ(len, 184);
    EXPECT_EQ(h.run, 100);
    EXPECT_EQ(h.event, 7);
    EXPECT_EQ(h.exp, 3);
    EXPECT_EQ(h.time, 1000000000);
    EXPECT_EQ(h.evclass, 0x11);
    EXPECT_EQ(h.type, FullEvent);
    EXPECT_EQ(s.getevtype(), FullEvent);

    // gettabinfo returns the bytes the caller's array needs, ncols * nrows * 4 = 3 * 2 * 4 = 24.
    // gettab returns the same count.
    ASSERT_EQ(s.gettabinfo(name, ncols, nrows), 24);
    EXPECT_STREQ(name, "T1");
    EXPECT_EQ(ncols, 3);
    EXPECT_EQ(nrows, 2);
    unsigned int t1[6] = {};
    ASSERT_EQ(s.gettab("T1", 3, 2, format, t1), 24);
    EXPECT_STREQ(format, "3I");
    for (int i = 0; i < 6; ++i) EXPECT_EQ(t1[i], kT1Rows2[i]);

    ASSERT_EQ(s.gettabinfo(name, ncols, nrows), 4);
    EXPECT_STREQ(name, "F1");
    float f = 0;
    ASSERT_EQ(s.gettab("F1", 1, 1, format, &f), 4);
    EXPECT_EQ(f, 1.0f);
    EXPECT_EQ(s.gettabinfo(name, ncols, nrows), KEP_END_OF_DATA);

    len = s.getevt(h);
    // 96 from a file, 120 from a record, so the same reader check serves both stream kinds.
    EXPECT_TRUE(len == 96 || len == 120) << len;
    EXPECT_EQ(h.run, 101);
    EXPECT_EQ(h.type, MiniEvent);
    ASSERT_EQ(s.gettabinfo(name, ncols, nrows), 12);
    unsigned int row[3] = {};
    ASSERT_EQ(s.gettab("T1", 3, 1, format, row), 12);
    EXPECT_EQ(row[0], 7u);
    EXPECT_EQ(row[2], 9u);
    EXPECT_EQ(s.gettabinfo(name, ncols, nrows), KEP_END_OF_DATA);
    EXPECT_EQ(s.getevt(h), KEP_END_OF_DATA);
}

// The parameter is the target, 1 to 3. close() returns the stream's total bytes, 184 + 96 = 280.
class FileFormat : public ::testing::TestWithParam<int> {
protected:
    TempDir dir;
    std::string path = dir.file("events.dat");

    void writeFile() {
        filestream out;
        ASSERT_EQ(out.setname(path.c_str(), WriteMode), 0);
        ASSERT_EQ(out.open(), 0);
        ASSERT_EQ(out.settarget(static_cast<TargetType>(GetParam())), 0);
        writeTwoEvents(out);
        ASSERT_EQ(out.close(), 280);
    }
};

TEST_P(FileFormat, EventsAreWrittenByteForByteAndReadBack) {
    const int target = GetParam();
    writeFile();
    // The file must match both hand-built events byte for byte.
    const std::string expected = event1(target).str() + event2InFile(target).str();
    const std::string got = read_file(path);
    ASSERT_EQ(hex(got), hex(expected));

    filestream in;
    ASSERT_EQ(in.setname(path.c_str(), ReadMode), 0);
    ASSERT_EQ(in.open(), 0);
    readTwoEvents(in);
    EXPECT_EQ(in.gettarget(), target);
}

// Starting at 184 skips event 1, so the reader has not met T1's definition at 36 and must fetch it
// there.
TEST_P(FileFormat, ReaderStartingAtTheSecondEventFetchesTheEarlierDefinition) {
    writeFile();
    filestream in;
    ASSERT_EQ(in.setname(path.c_str(), ReadMode), 0);
    ASSERT_EQ(in.open(), 0);
    ASSERT_EQ(in.setpos(184), 0);
    EventHdr h{};
    ASSERT_EQ(in.getevt(h), 96);
    EXPECT_EQ(in.getevtpos(), 184u);
    char name[datastream::kNameBufferSize];
    int ncols = 0, nrows = 0;
    ASSERT_EQ(in.gettabinfo(name, ncols, nrows), 12);
    EXPECT_STREQ(name, "T1");
    // 184 + 36-byte event header + the table's five header words (20 bytes).
    EXPECT_EQ(in.getpos(), 184u + 36 + 20);  // back at the table's data
    unsigned int row[3] = {};
    char format[datastream::kFormatBufferSize];
    ASSERT_EQ(in.gettab("T1", 3, 1, format, row), 12);
    EXPECT_EQ(row[1], 8u);
    EXPECT_EQ(in.gettabinfo(name, ncols, nrows), KEP_END_OF_DATA);
}

INSTANTIATE_TEST_SUITE_P(AllTargets, FileFormat, ::testing::Values(1, 2, 3));

class RecordFormat : public ::testing::TestWithParam<int> {};

// Each flushed event becomes one record in published. The second record carries T1's definition
// again, so each record reads on its own.
TEST_P(RecordFormat, EveryRecordCarriesItsDefinitions) {
    const int target = GetParam();
    RecordStream out;
    ASSERT_EQ(out.settarget(static_cast<TargetType>(target)), 0);
    writeTwoEvents(out);
    ASSERT_EQ(out.published.size(), 2u);
    EXPECT_EQ(hex(out.published[0]), hex(event1(target).str()));
    EXPECT_EQ(hex(out.published[1]), hex(event2InRecord(target).str()));

    RecordStream in;
    in.incoming.assign(out.published.begin(), out.published.end());
    readTwoEvents(in);
}

INSTANTIATE_TEST_SUITE_P(AllTargets, RecordFormat, ::testing::Values(1, 2, 3));

// ---------------------------------------------------------------------------
// Writing rules

class WriterRules : public ::testing::Test {
protected:
    // Every test starts with an open writer on w.dat and no target set.
    TempDir dir;
    std::string path = dir.file("w.dat");
    filestream s;
    void SetUp() override {
        ASSERT_EQ(s.setname(path.c_str(), WriteMode), 0);
        ASSERT_EQ(s.open(), 0);
    }
    // A reader of what the writer wrote.
    void openReader(filestream& in) { ASSERT_EQ(streamtest::openFile(in, path, ReadMode), 0); }
};

// The second puttab's "F" is ignored and A stays "2I", so the values 5 and 6 read back as
// integers. gettabinfo gives 2 * 4 = 8.
TEST_F(WriterRules, KnownNameKeepsItsFirstDescriptor) {
    EventHdr h = hdr1();
    const unsigned int v[2] = {5, 6};
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("A", 2, 1, "2I", v), 0);
    ASSERT_EQ(s.flushevt(), 0);
    ASSERT_EQ(s.putevt(h), 0);
    // "F" is ignored: A is still two integer columns, so ncols 1 is below its width.
    EXPECT_EQ(s.puttab("A", 1, 1, "F", v), KEP_INVALID_DATA);
    ASSERT_EQ(s.puttab("A", 2, 1, "F", v), 0);
    ASSERT_EQ(s.flushevt(), 0);
    ASSERT_GT(s.close(), 0);

    filestream in;
    openReader(in);
    EventHdr r{};
    char name[256], format[1024];
    int nc, nr;
    ASSERT_GT(in.getevt(r), 0);
    ASSERT_GT(in.getevt(r), 0);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 8);
    unsigned int got[2];
    ASSERT_EQ(in.gettab("A", 2, 1, format, got), 8);
    EXPECT_STREQ(format, "2I");
    EXPECT_EQ(got[0], 5u);
    EXPECT_EQ(got[1], 6u);
}

// Names that begin alike are different tables: each keeps its own definition,
// whichever was defined first and however long the other is.
TEST_F(WriterRules, NamesThatBeginAlikeAreDifferentTables) {
    // The names get widths 1 to 6 in list order: "AB" 1, "A" 2, "ABC" 3, and so on. Row values are
    // 100 * width + c, so "ABD" (width 5) ends in 504.
    const char* const names[] = {"AB", "A", "ABC", "B", "ABD", "a"};
    EventHdr h = hdr1();
    for (int event = 0; event < 2; ++event) {
        ASSERT_EQ(s.putevt(h), 0);
        int width = 1;
        for (const char* name : names) {
            const std::string format = std::to_string(width) + "I";
            std::vector<unsigned int> row(static_cast<std::size_t>(width));
            for (int c = 0; c < width; ++c) row[static_cast<std::size_t>(c)] = static_cast<unsigned>(100 * width + c);
            ASSERT_EQ(s.puttab(name, width, 1, format.c_str(), row.data()), 0) << name;
            ++width;
        }
        ASSERT_EQ(s.flushevt(), 0);
    }
    ASSERT_GT(s.close(), 0);

    filestream in;
    openReader(in);
    EventHdr r{};
    char name[256], format[1024];
    for (int event = 0; event < 2; ++event) {
        ASSERT_GT(in.getevt(r), 0);
        int width = 1;
        for (const char* expected : names) {
            int nc = 0, nr = 0;
            ASSERT_GT(in.gettabinfo(name, nc, nr), 0);
            EXPECT_STREQ(name, expected);
            EXPECT_EQ(nc, width);
            std::vector<unsigned int> row(static_cast<std::size_t>(width));
            ASSERT_EQ(in.gettab(name, width, 1, format, row.data()), 4 * width);
            EXPECT_EQ(format, std::to_string(width) + "I");
            EXPECT_EQ(row.back(), static_cast<unsigned>(100 * width + width - 1));
            ++width;
        }
    }
}

// close() gives 100 for the first event plus 52 for the table-less one (36 header + 16 end).
TEST_F(WriterRules, CallingOrderIsEnforced) {
    EventHdr h = hdr1();
    EXPECT_EQ(s.flushevt(), KEP_INVALID_DATA);
    EXPECT_STREQ(baseMsg(s), "flushevt:'putevt' | 'puttab' call is missing.");
    EXPECT_EQ(s.puttab("A", 1, 1, "I", kT1Rows2), KEP_FAILURE);
    EXPECT_STREQ(baseMsg(s), "puttab: 'putevt' call is missing.");
    ASSERT_EQ(s.putevt(h), 0);
    EXPECT_EQ(s.putevt(h), KEP_FAILURE);
    ASSERT_EQ(s.puttab("A", 1, 1, "I", kT1Rows2), 0);
    ASSERT_EQ(s.flushevt(), 0);
    // A finished event takes no more tables and is not finished twice.
    EXPECT_EQ(s.puttab("A", 1, 1, "I", kT1Rows2), KEP_FAILURE);
    EXPECT_EQ(s.flushevt(), KEP_INVALID_DATA);
    // Later events need no table.
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.flushevt(), 0);
    EXPECT_EQ(s.close(), 100 + 52);
}

// A row of ncols -1, nrows -1, a bad or empty descriptor, a too-narrow ncols, or a 300-character
// name is each refused. getpos stays at 36, just past the event header.
TEST_F(WriterRules, BadArgumentsAreRefusedBeforeAnythingIsWritten) {
    EventHdr h = hdr1();
    ASSERT_EQ(s.putevt(h), 0);
    const unsigned int v[4] = {};
    const std::string longName(300, 'n');
    struct Case {
        const char* name;
        int ncols, nrows;
        const char* format;
        int rc;
    } cases[] = {
        {"N", -1, 1, "I", KEP_INVALID_DATA},
        {"N", 1, -1, "I", KEP_INVALID_DATA},
        {"N", 1, 1, "X", KEP_INVALID_FORMAT},     // the parser's code
        {"N", 1, 1, "", KEP_FAILURE},             // empty descriptor
        {"M", 1, 1, "2I", KEP_INVALID_DATA},      // ncols below the row width
        {longName.c_str(), 1, 1, "I", KEP_INVALID_DATA},
    };
    for (const Case& c : cases) EXPECT_EQ(s.puttab(c.name, c.ncols, c.nrows, c.format, v), c.rc) << c.format;
    EXPECT_EQ(s.getpos(), 36u);
    ASSERT_EQ(s.puttab("N", 1, 1, "I", v), 0);  // a refused parse leaves no definition behind
    ASSERT_EQ(s.flushevt(), 0);
}

// Only codes 1 to 3 are accepted; LittleEndianGFloat reads back as 3.
TEST_F(WriterRules, SettargetRefusesUnknownCodes) {
    EXPECT_EQ(s.settarget(static_cast<TargetType>(4)), KEP_UNKNOWN_TARGET);
    EXPECT_EQ(s.settarget(static_cast<TargetType>(0)), KEP_UNKNOWN_TARGET);
    EXPECT_EQ(s.settarget(LittleEndianGFloat), 0);
    EXPECT_EQ(s.gettarget(), 3);
}

// Writer calls on an unopened stream give KEP_NOT_OPEN with a message; getevt gives KEP_FAILURE.
TEST_F(WriterRules, NotOpenMessages) {
    filestream closed;
    EventHdr h = hdr1();
    EXPECT_EQ(closed.putevt(h), KEP_NOT_OPEN);
    EXPECT_STREQ(baseMsg(closed), "putevt: file is not open.");
    EXPECT_EQ(closed.puttab("A", 1, 1, "I", kT1Rows2), KEP_NOT_OPEN);
    EXPECT_STREQ(baseMsg(closed), "puttab: file is not open.");
    EXPECT_EQ(closed.getevt(h), KEP_FAILURE);
}

TEST_F(WriterRules, FailedFlushEndsTheEventAndTheNextOneTakesItsPlace) {
    EventHdr h = hdr1();
    // The first event of a stream without a table cannot be finished.
    ASSERT_EQ(s.putevt(h), 0);
    EXPECT_EQ(s.flushevt(), KEP_INVALID_DATA);
    // The writer is back at 0, so the two events that follow start the file.
    EXPECT_EQ(s.getpos(), 0u);
    // The event is over: no tables go into it, and a new one may start.
    EXPECT_EQ(s.puttab("T1", 3, 2, "3I", kT1Rows2), KEP_FAILURE);
    writeTwoEvents(s);
    ASSERT_EQ(s.close(), 280);
    // A new stream writes in the host's own order.
    const int host = std::endian::native == std::endian::little ? 2 : 1;
    EXPECT_EQ(hex(read_file(path)), hex(event1(host).str() + event2InFile(host).str()));
}

// The third event is never flushed, so close() and the file size both stay at 280.
TEST_F(WriterRules, ClosingDropsAnUnfinishedEvent) {
    writeTwoEvents(s);
    EventHdr h = hdr1();
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("T1", 3, 2, "3I", kT1Rows2), 0);
    ASSERT_EQ(s.close(), 280);
    EXPECT_EQ(read_file(path).size(), 280u);
}

TEST_F(WriterRules, DefinitionOfAnAbandonedEventIsWrittenAgain) {
    EventHdr h = hdr1();
    const unsigned int v[1] = {42};
    // A definition goes out, then the event fails (ncols of a second table too small
    // makes puttab fail; the caller gives up by flushing a broken event).
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("A", 1, 1, "I", v), 0);
    // Moving 4 bytes ahead and writing 4 more makes the stream end at 108 where the event expects
    // 100. flushevt then fails with the sizes in its message.
    ASSERT_EQ(s.setpos(s.getpos() + 4), 0);  // the owner scribbles past the event
    ASSERT_EQ(s.put("\0\0\0\0", 4), 4);
    EXPECT_EQ(s.flushevt(), KEP_INTERNAL_ERROR);
    EXPECT_STREQ(baseMsg(s), "flushevt: eventSize=100 != lastpos:108 - eventPos:0");
    // The retried event writes A's definition again, so the file holds just this 100-byte event.
    ASSERT_EQ(s.putevt(h), 0);
    ASSERT_EQ(s.puttab("A", 1, 1, "I", v), 0);
    ASSERT_EQ(s.flushevt(), 0);
    ASSERT_EQ(s.close(), 100);

    filestream in;
    openReader(in);
    EventHdr r{};
    char name[256], format[1024];
    int nc, nr;
    ASSERT_EQ(in.getevt(r), 100);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 4);
    unsigned int got = 0;
    ASSERT_EQ(in.gettab("A", 1, 1, format, &got), 4);
    EXPECT_EQ(got, 42u);
    EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_END_OF_DATA);
    EXPECT_EQ(in.getevt(r), KEP_END_OF_DATA);
}

// Both files are written in target 1 with the same events, so their bytes must be equal.
TEST(StreamReuse, OneStreamObjectWritesAndReadsSeveralFiles) {
    TempDir dir;
    const std::string a = dir.file("a.dat"), b = dir.file("b.dat");
    filestream s;
    for (const std::string& path : {a, b}) {
        ASSERT_EQ(s.setname(path.c_str(), WriteMode), 0);
        ASSERT_EQ(s.open(), 0);
        ASSERT_EQ(s.settarget(BigEndianIEEE), 0);
        writeTwoEvents(s);
        ASSERT_EQ(s.close(), 280);
    }
    // Each file carries its own definitions.
    EXPECT_EQ(read_file(b), read_file(a));

    // b.dat defines another table where a.dat defines T1: a reader of a.dat that
    // goes on with b.dat at its second event must find b.dat's definition.
    filestream w;
    // b.dat is rewritten so that U2's definition sits at offset 36, where a.dat has T1's. second
    // records where b's second event starts, the event that has no definition of its own.
    ASSERT_EQ(w.setname(b.c_str(), WriteMode), 0);
    ASSERT_EQ(w.open(), 0);
    EventHdr h = hdr1();
    const unsigned int v[2] = {11, 12};
    ASSERT_EQ(w.putevt(h), 0);
    ASSERT_EQ(w.puttab("U2", 2, 1, "2I", v), 0);
    ASSERT_EQ(w.flushevt(), 0);
    ASSERT_EQ(w.putevt(h), 0);
    const unsigned int second = w.getevtpos();
    ASSERT_EQ(w.puttab("U2", 2, 1, "2I", v), 0);
    ASSERT_EQ(w.flushevt(), 0);
    ASSERT_GT(w.close(), 0);

    filestream r;
    ASSERT_EQ(r.setname(a.c_str(), ReadMode), 0);
    ASSERT_EQ(r.open(), 0);
    readTwoEvents(r);
    ASSERT_EQ(r.close(), 280);
    ASSERT_EQ(r.setname(b.c_str(), ReadMode), 0);
    ASSERT_EQ(r.open(), 0);
    // The reader has just read a.dat to its end. Jumping to b's second event must give U2, not
    // a.dat's T1 from the same offset.
    ASSERT_EQ(r.setpos(second), 0);
    EventHdr got{};
    ASSERT_GT(r.getevt(got), 0);
    char name[256];
    int nc, nr;
    ASSERT_EQ(r.gettabinfo(name, nc, nr), 8) << r.datastream::getErrorMsg();
    EXPECT_STREQ(name, "U2");
}

// A reader that goes on with another file reads that file's tables with that
// file's definitions, also when a name it met before is defined differently there.
TEST(StreamReuse, AReaderTakesEachFilesOwnDefinitions) {
    TempDir dir;
    const std::string a = dir.file("a.dat"), b = dir.file("b.dat");
    {
        filestream w;
        ASSERT_EQ(w.setname(a.c_str(), WriteMode), 0);
        ASSERT_EQ(w.open(), 0);
        writeTwoEvents(w);  // T1 is 3I there
        ASSERT_GT(w.close(), 0);
    }
    const float fv[2] = {1.5f, -2.0f};
    {
        filestream w;
        ASSERT_EQ(w.setname(b.c_str(), WriteMode), 0);
        ASSERT_EQ(w.open(), 0);
        ASSERT_EQ(w.settarget(LittleEndianGFloat), 0);
        EventHdr h = hdr1();
        ASSERT_EQ(w.putevt(h), 0);
        ASSERT_EQ(w.puttab("T1", 2, 1, "2F", fv), 0);
        ASSERT_EQ(w.flushevt(), 0);
        ASSERT_GT(w.close(), 0);
    }

    filestream r;
    ASSERT_EQ(r.setname(a.c_str(), ReadMode), 0);
    ASSERT_EQ(r.open(), 0);
    readTwoEvents(r);
    ASSERT_GT(r.close(), 0);
    ASSERT_EQ(r.setname(b.c_str(), ReadMode), 0);
    ASSERT_EQ(r.open(), 0);
    EventHdr got{};
    ASSERT_GT(r.getevt(got), 0);
    char name[datastream::kNameBufferSize];
    char format[datastream::kFormatBufferSize];
    int nc = 0, nr = 0;
    ASSERT_EQ(r.gettabinfo(name, nc, nr), 8) << r.datastream::getErrorMsg();
    EXPECT_STREQ(name, "T1");
    EXPECT_EQ(nc, 2);
    EXPECT_EQ(nr, 1);
    float back[2] = {};
    ASSERT_EQ(r.gettab("T1", 2, 1, format, back), 8) << r.datastream::getErrorMsg();
    EXPECT_STREQ(format, "2F");
    EXPECT_EQ(back[0], 1.5f);
    EXPECT_EQ(back[1], -2.0f);
}

// ---------------------------------------------------------------------------
// Reading rules on good data

class ReaderRules : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("r.dat");
    filestream in;
    EventHdr h{};
    char name[datastream::kNameBufferSize] = {};
    char format[datastream::kFormatBufferSize] = {};
    int nc = 0, nr = 0;

    // Writes the file with fill, then opens in on it for reading. fill must be a captureless
    // function.
    void writeWith(void (*fill)(datastream&)) {
        filestream out;
        ASSERT_EQ(out.setname(path.c_str(), WriteMode), 0);
        ASSERT_EQ(out.open(), 0);
        fill(out);
        ASSERT_GT(out.close(), 0);
        ASSERT_EQ(in.setname(path.c_str(), ReadMode), 0);
        ASSERT_EQ(in.open(), 0);
    }
};

// The file is 36 + 24 + 24 + 16 = 100 bytes. The 24-byte table is five header words plus one data
// word. gettab with no rows and a null array returns 0.
TEST_F(ReaderRules, ZeroRowTableHasOneDataWord) {
    writeWith([](datastream& s) {
        EventHdr e = hdr1();
        s.putevt(e);
        ASSERT_EQ(s.puttab("Z", 2, 0, "2I", nullptr), 0);
        ASSERT_EQ(s.flushevt(), 0);
    });
    EXPECT_EQ(read_file(path).size(), 36u + 24 + 24 + 16);
    ASSERT_EQ(in.getevt(h), 100);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 4);
    EXPECT_EQ(nc, 2);
    EXPECT_EQ(nr, 0);
    EXPECT_EQ(in.gettab("Z", 2, 0, format, nullptr), 0);
    EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_END_OF_DATA);
}

// The caller's rows are 5 wide. gettab returns 5 * 2 * 4 = 40 and overwrites the 0xAB fill in
// columns 3 and 4 with zeros.
TEST_F(ReaderRules, WiderCallerRowsGetZeros) {
    writeWith(writeTwoEvents);
    ASSERT_GT(in.getevt(h), 0);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 24);
    unsigned int wide[2][5];
    std::memset(wide, 0xAB, sizeof wide);
    ASSERT_EQ(in.gettab("T1", 5, 2, format, wide), 40);
    const unsigned int expect[2][5] = {{1, 2, 3, 0, 0}, {4, 5, 6, 0, 0}};
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 5; ++c) EXPECT_EQ(wide[r][c], expect[r][c]) << r << "," << c;
}

// A gettab before any event or announcement fails. After gettabinfo, a wrong name, a narrow ncols
// or a negative count fails without consuming the table.
TEST_F(ReaderRules, CallerMistakesLeaveTheTableAnnounced) {
    writeWith(writeTwoEvents);
    unsigned int t[6];
    EXPECT_EQ(in.gettab("T1", 3, 2, format, t), KEP_FAILURE);
    EXPECT_STREQ(baseMsg(in), "gettab: it's likely 'gettabinfo' call is missing");
    ASSERT_GT(in.getevt(h), 0);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 24);
    EXPECT_EQ(in.gettab("T2", 3, 2, format, t), KEP_FAILURE);
    EXPECT_STREQ(baseMsg(in), "gettab: input 'name' != 'table name'");
    EXPECT_EQ(in.gettab("T1", 2, 2, format, t), KEP_FAILURE);
    EXPECT_STREQ(baseMsg(in), "gettab: input parameter 'ncols' < 'table ncols'");
    EXPECT_EQ(in.gettab("T1", 3, -2, format, t), KEP_INVALID_DATA);
    EXPECT_EQ(in.gettab("T1", -3, 2, format, t), KEP_INVALID_DATA);
    // Announced again: same size, same name.
    EXPECT_EQ(in.gettabinfo(name, nc, nr), 24);
    EXPECT_STREQ(name, "T1");
    ASSERT_EQ(in.gettab("T1", 3, 2, format, t), 24);
    EXPECT_EQ(t[5], 6u);
}

// skiptab passes over T1's data. getevt leaves F1 unread and positions at event 2.
TEST_F(ReaderRules, SkiptabAndGetevtPassOverWhatIsLeft) {
    writeWith(writeTwoEvents);
    ASSERT_EQ(in.getevt(h), 184);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 24);
    ASSERT_EQ(in.skiptab(), 0);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 4);
    EXPECT_STREQ(name, "F1");
    // getevt after gettabinfo without gettab: the new event's first table is next.
    ASSERT_EQ(in.getevt(h), 96);
    EXPECT_EQ(h.run, 101);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 12);
    EXPECT_EQ(nr, 1);
}

// After an end-of-data answer, bytes appended by another writer are still read. The appended event
// refers to the definition at 36 that the reader has already seen.
TEST_F(ReaderRules, EventsAddedWhileReadingAreRead) {
    kep::test::write_file(path, event1(1).str());
    ASSERT_EQ(in.setname(path.c_str(), ReadMode), 0);
    ASSERT_EQ(in.open(), 0);
    ASSERT_EQ(in.getevt(h), 184);
    EXPECT_EQ(in.getevt(h), KEP_END_OF_DATA);
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    const std::string more = event2InFile(1).str();
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
    ASSERT_EQ(in.getevt(h), 96);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 12);
    ASSERT_EQ(in.skiptab(), 0);
    EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_END_OF_DATA);
}

// setpos(0) in the middle of an event makes getevt start again from event 1.
TEST_F(ReaderRules, OwnerMovingTheStreamAfterAPartialReadIsObeyed) {
    writeWith(writeTwoEvents);
    ASSERT_EQ(in.getevt(h), 184);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 24);
    ASSERT_EQ(in.setpos(0), 0);  // read the first event again
    ASSERT_EQ(in.getevt(h), 184);
    EXPECT_EQ(h.run, 100);
    EXPECT_EQ(in.getevtpos(), 0u);
}

// ---------------------------------------------------------------------------
// Damaged data

struct Damage {
    // Becomes the test name, with non-alphanumerics turned into '_'.
    const char* what;
    std::size_t offset;   // byte offset of the word to replace (target 1: big-endian)
    std::uint32_t word;
    int rc;               // first failure while reading the first event
    const char* message;  // the base message after it; null: not checked
};

// Reads every table of the next event: the first failure, or -2 at its end.
int readWholeEvent(datastream& s) {
    // getevt's negative result ends the read at once, before any table.
    EventHdr h{};
    int rc = s.getevt(h);
    if (rc < 0) return rc;
    char name[datastream::kNameBufferSize], format[datastream::kFormatBufferSize];
    std::vector<unsigned int> data;
    for (;;) {
        int nc = 0, nr = 0;
        rc = s.gettabinfo(name, nc, nr);
        if (rc < 0) return rc;
        // One spare word keeps the buffer non-empty for zero-row tables.
        data.assign(static_cast<std::size_t>(nc) * static_cast<std::size_t>(nr) + 1, 0);
        rc = s.gettab(name, nc, nr, format, data.data());
        if (rc < 0) return rc;
    }
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

TEST_P(DamagedFile, IsRefusedWithTheRightCode) {
    const Damage& d = GetParam();
    TempDir dir;
    std::string bytes = event1(1).str() + event2InFile(1).str();
    // Writes the word big-endian over the four bytes at offset, matching target 1's file.
    for (int i = 0; i < 4; ++i) bytes[d.offset + i] = static_cast<char>(d.word >> (24 - 8 * i));
    write_file(dir.file("bad.dat"), bytes);
    filestream in;
    ASSERT_EQ(in.setname(dir.file("bad.dat").c_str(), ReadMode), 0);
    ASSERT_EQ(in.open(), 0);
    EXPECT_EQ(readWholeEvent(in), d.rc);
    if (d.message) {
        EXPECT_STREQ(in.datastream::getErrorMsg(), d.message);
    }
}

// The offsets are in event 1: 0 the event length, 4 the header's second word, 8 the target, 48 the
// T1 definition's block length, 56 its descriptor bytes, 60 to 76 the T1 table's length, ID,
// definition offset, ncols and nrows, and 176 the end object's run. Among the lengths, 186 is not
// whole words, 188 is four bytes more than the content, and 284 passes the 280-byte file. 52 is
// one data word short of T1's 56.
INSTANTIATE_TEST_SUITE_P(
    Cases, DamagedFile,
    ::testing::Values(
        Damage{"length 0", 0, 0, KEP_UNEXPECTED_EOF, "getevt: Event length = 0 : corrupted file."},
        Damage{"not a header", 4, 2, KEP_INVALID_DATA, "getevt: EventHeader is not found: corrupted file."},
        Damage{"target 4", 8, 4, KEP_INVALID_DATA, "getevt: Unknown target - corrupted file."},
        Damage{"length too small", 0, 48, KEP_INVALID_DATA, nullptr},
        Damage{"length not words", 0, 186, KEP_INVALID_DATA, nullptr},
        Damage{"length beyond INT_MAX", 0, 0x80000004u, KEP_INVALID_DATA, nullptr},
        Damage{"length beyond the file", 0, 284, KEP_INVALID_DATA, nullptr},
        Damage{"bytes before the end object", 0, 188, KEP_INVALID_DATA, "gettabinfo: eventLength 4 != 0"},
        Damage{"end object of another run", 176, 99, KEP_INVALID_DATA, ""},
        Damage{"unknown object", 64, 9, KEP_INVALID_DATA, "gettabinfo: Unknown ObjID 9 -- file corrupted."},
        Damage{"table longer than the event", 60, 1000, KEP_INVALID_DATA, nullptr},
        Damage{"table length not words", 60, 58, KEP_INVALID_DATA, nullptr},
        Damage{"table shorter than its header", 60, 16, KEP_INVALID_DATA, nullptr},
        Damage{"ncols word not the row width", 72, 4, KEP_INVALID_DATA, nullptr},
        Damage{"negative nrows", 76, 0xFFFFFFFFu, KEP_INVALID_DATA, nullptr},
        Damage{"table data cut short", 60, 52, KEP_INVALID_FORMAT, nullptr},
        Damage{"definition block length", 48, 12, KEP_INVALID_DATA, nullptr},
        Damage{"definition without NULs", 56, 0x49494949u, KEP_INVALID_DATA,
               "gettabinfo: TableDef block is not two strings -- file corrupted."},
        Damage{"reference to no definition", 68, 40, KEP_INVALID_DATA,
               "gettabinfo: ObjID 36 is not TableDef -- file corrupted."}),
    [](const ::testing::TestParamInfo<Damage>& info) {
        // gtest parameter names may only hold letters, digits and '_'.
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(DamagedData, FileEndingInsideAnEventHeaderIsUnexpectedEof) {
    TempDir dir;
    // Only the first four bytes of event 1 are kept, fewer than its 36-byte header.
    write_file(dir.file("cut.dat"), event1(1).str().substr(0, 4));
    filestream in;
    in.setname(dir.file("cut.dat").c_str(), ReadMode);
    ASSERT_EQ(in.open(), 0);
    EventHdr h{};
    EXPECT_EQ(in.getevt(h), KEP_UNEXPECTED_EOF);
}

TEST(DamagedData, TableCountWordIsCheckedBeforeTheCallersArrayIsTouched) {
    TempDir dir;
    std::string bytes = event1(1).str();
    // Byte 75 is the low byte of T1's ncols word at 72, which now no longer matches the "3I" width
    // of 3.
    bytes[75] = 2;  // ncols word of T1 says 2
    write_file(dir.file("w.dat"), bytes);
    filestream in;
    in.setname(dir.file("w.dat").c_str(), ReadMode);
    ASSERT_EQ(in.open(), 0);
    EventHdr h{};
    ASSERT_EQ(in.getevt(h), 184);
    char name[256], format[1024];
    int nc = -5, nr = -5;
    EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_INVALID_DATA);
    EXPECT_EQ(nc, -5);
    unsigned int guard[6] = {9, 9, 9, 9, 9, 9};
    // Because gettabinfo failed, no table is announced. gettab fails and guard keeps its 9s.
    EXPECT_EQ(in.gettab("T1", 3, 2, format, guard), KEP_FAILURE);  // nothing announced
    EXPECT_EQ(guard[0], 9u);
}

TEST(DamagedData, TableDataLongerThanItsRowsNeedIsAnInternalError) {
    // F1 carries one word more than its one row needs; the event length covers it.
    Bytes extra(false);
    extra.be(0xABCDEF01);
    std::string bytes = event1(1).str();
    // The extra word goes in at 168, just before the end object. Byte 3 makes the event length
    // 188, and byte 143 is the low byte of F1's length word at 140, raised from 28 to 32.
    bytes.insert(168, extra.str());
    bytes[3] = static_cast<char>(188);
    bytes[143] = 32;  // F1 object length
    TempDir dir;
    write_file(dir.file("x.dat"), bytes);
    filestream in;
    in.setname(dir.file("x.dat").c_str(), ReadMode);
    ASSERT_EQ(in.open(), 0);
    EventHdr h{};
    ASSERT_EQ(in.getevt(h), 188);
    char name[256], format[1024];
    int nc, nr;
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 24);
    ASSERT_EQ(in.skiptab(), 0);
    ASSERT_EQ(in.gettabinfo(name, nc, nr), 4);
    float f;
    EXPECT_EQ(in.gettab("F1", 1, 1, format, &f), KEP_INTERNAL_ERROR);
    EXPECT_STREQ(in.datastream::getErrorMsg(), "gettab: inSize 4 != 0 -- internal error.");
    EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_END_OF_DATA);  // the reader is past the table
}

TEST(DamagedData, ShortRecordIsUnexpectedEofNeverAnObject) {
    const std::string whole = event1(1).str();
    // Each cut falls inside event 1's 184 bytes; every one must give KEP_UNEXPECTED_EOF.
    for (std::size_t cut : {4u, 20u, 40u, 64u, 100u, 180u}) {
        RecordStream in;
        in.incoming.push_back(whole.substr(0, cut));
        EXPECT_EQ(readWholeEvent(in), KEP_UNEXPECTED_EOF) << cut;
    }
}

TEST(DamagedData, RecordWithoutItsDefinition) {
    RecordStream in;
    // This event's table refers to offset 36, but the record holds no definition there.
    in.incoming.push_back(event2InFile(1).str());
    EXPECT_EQ(readWholeEvent(in), KEP_INVALID_DATA);
    EXPECT_STREQ(in.getErrorMsg(), "gettabinfo: No TableDef found - wrong event format.");
}

// Records 1 and 3 put T1's definition at offset 36, and record 2 puts F1's at the same offset.
// Each record must be read with its own definition.
TEST(RecordStreams, DefinitionsOfDifferentNamesAtTheSameOffsetDoNotMix) {
    RecordStream out;
    EventHdr h = hdr1();
    const unsigned int three[3] = {1, 2, 3};
    const float f = 2.5f;
    ASSERT_EQ(out.putevt(h), 0);
    ASSERT_EQ(out.puttab("T1", 3, 1, "3I", three), 0);
    ASSERT_EQ(out.flushevt(), 0);
    ASSERT_EQ(out.putevt(h), 0);
    ASSERT_EQ(out.puttab("F1", 1, 1, "F", &f), 0);
    ASSERT_EQ(out.flushevt(), 0);
    ASSERT_EQ(out.putevt(h), 0);
    ASSERT_EQ(out.puttab("T1", 3, 1, "3I", three), 0);
    ASSERT_EQ(out.flushevt(), 0);

    RecordStream in;
    in.incoming.assign(out.published.begin(), out.published.end());
    for (const char* expect : {"T1", "F1", "T1"}) {
        EventHdr r{};
        ASSERT_GT(in.getevt(r), 0);
        char name[256];
        int nc, nr;
        ASSERT_GT(in.gettabinfo(name, nc, nr), 0) << expect << ": " << in.getErrorMsg();
        EXPECT_STREQ(name, expect);
        ASSERT_EQ(in.skiptab(), 0);
        EXPECT_EQ(in.gettabinfo(name, nc, nr), KEP_END_OF_DATA);
    }
}

TEST(RecordStreams, ParserMessagesReachTheStream) {
    RecordStream s;
    EventHdr h = hdr1();
    ASSERT_EQ(s.putevt(h), 0);
    // The parenthesised suffix has two numbers; the generator's "(0,100,1)" has three.
    EXPECT_EQ(s.puttab("A", 1, 1, "I(0,100)", kT1Rows2), KEP_INVALID_FORMAT);
    EXPECT_STREQ(s.getErrorMsg(), "SetItem: Field 'accuracy' is missing");
}

}  // namespace
