// DST files written through handles and read back as raw records with
// l4aDstOpen / l4aGetDaq / l4aDstClose, byte for byte, in every target.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "gpack_test_util.h"
#include "l4aAuxdsk.h"
#include "rawevent_stdout.h"
#include "temp_dir.h"

using gpack_test::devtWords;
using gpack_test::HandleTest;
using gpack_test::rawRecord;

namespace {

// One table as it is handed to gp_puttab: name, format descriptor, column count and the row-major
// words.
struct Table {
    std::string name;
    std::string format;
    int ncols;
    std::vector<std::uint32_t> words;  // nrows * ncols
    // Rows are derived from the word count, so six words in three columns give two rows. A zero
    // column count yields zero rows instead of dividing by zero.
    int nrows() const { return ncols ? static_cast<int>(words.size()) / ncols : 0; }
};

// The type goes into the event header that writeDst puts before the tables. The tables are then
// written in vector order, which is the order the reader meets them.
struct Event {
    int type = FullEvent;
    std::vector<Table> tables;
};

// One-column "DEVT" table holding devtWords(record). The tests expect l4aGetDaq to return exactly
// the bytes of record. The verbose output shows a table length four bytes above the record: 100
// for 96, and 20 for 16.
Table devt(const std::vector<unsigned char>& record) { return {"DEVT", "I", 1, devtWords(record)}; }
// Three-column table with two integer columns and one float column. Its six words make two rows,
// and seed only changes the first word, so two calls differ in content but not in size.
Table other(const std::string& name, int seed) {
    return {name, "2I,F", 3, {static_cast<std::uint32_t>(seed), 2, 0x3f800000u, 4, 5, 0x40000000u}};
}

// Writes the events through a file stream handle.
void writeDst(const std::string& path, int target, const std::vector<Event>& events) {
    // For each event the order is header, then every table, then a flush. number starts at 1 and
    // increments, so the first event written is number 1.
    const int h = gpack_test::openFile(path, WriteMode, target);
    int number = 0;
    for (const Event& e : events) {
        EventHdr hdr = gpack_test::header(55, ++number, e.type);
        ASSERT_EQ(gp_putevt(h, &hdr), 0) << gp_errmsg(h);
        for (const Table& t : e.tables)
            ASSERT_EQ(gp_puttab(h, t.name.c_str(), t.ncols, t.nrows(), t.format.c_str(), t.words.data()), 0)
                << t.name << ": " << gp_errmsg(h);
        ASSERT_EQ(gp_flush(h), 0) << gp_errmsg(h);
    }
    gpack_test::closeHandle(h);
}

// Copies n bytes from the library's buffer so gtest can compare and print them. n must not exceed
// the length l4aGetDaq returned.
std::vector<unsigned char> bytesAt(const unsigned char* p, int n) { return std::vector<unsigned char>(p, p + n); }

// Most significant byte first: 40 becomes the bytes 00 00 00 28. Each shift followed by the char
// cast keeps one byte.
std::string be32(std::uint32_t w) {
    const char b[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                       static_cast<char>(w)};
    return std::string(b, 4);
}

}  // namespace

// The parameter is the target given to the writing handle only. l4aDstOpen takes no target, so
// every one of the three encodings must read back to the same bytes.
class DstReadTargets : public HandleTest, public ::testing::WithParamInterface<int> {};

// Three full events with tables before and after "DEVT"; records of changing size.
TEST_P(DstReadTargets, RecordsComeBackByteForByte) {
    kep::test::TempDir dir;
    const std::string path = dir.file("run00055_file001.dst");
    // The second record is smaller than the first and the third larger than both. The middle read
    // can therefore reuse the buffer, while the last must have room for 40000 bytes.
    const std::vector<std::vector<unsigned char>> records = {rawRecord(4000, 1), rawRecord(400, 2),
                                                             rawRecord(40000, 3)};
    std::vector<Event> events;
    for (std::size_t i = 0; i < records.size(); ++i)
        events.push_back({FullEvent, {other("HEAD", 1), devt(records[i]), other("TAIL", 2)}});
    writeDst(path, GetParam(), events);

    // The second argument is the verbosity. Zero keeps this test silent, while the verbose tests
    // pass 1 and check the printed text.
    const int h = l4aDstOpen(path.c_str(), 0);
    ASSERT_GE(h, 0);
    unsigned char* previous = nullptr;
    for (std::size_t i = 0; i < records.size(); ++i) {
        unsigned char* rec = nullptr;
        const int len = l4aGetDaq(h, &rec, 0);
        ASSERT_EQ(len, static_cast<int>(records[i].size())) << i;
        EXPECT_EQ(bytesAt(rec, len), records[i]) << i;
        // Every returned buffer is expected to start on a four-byte boundary.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(rec) % 4, 0u);
        if (i == 1) {
            EXPECT_EQ(rec, previous) << "a smaller record reuses the buffer";
        }
        previous = rec;
    }
    unsigned char* rec = nullptr;
    // Only after the third record has been returned does the next call report the end.
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), KEP_END_OF_DATA);
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, DstReadTargets,
                         ::testing::Values(BigEndianIEEE, LittleEndianIEEE, LittleEndianGFloat));

TEST_F(HandleTest, MiniEventsAndEventsWithoutDevtAreNotRecords) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    const auto a = rawRecord(64, 4), b = rawRecord(128, 5), c = rawRecord(8, 6), d = rawRecord(12, 7);
    writeDst(path, BigEndianIEEE,
             {
                 {FullEvent, {devt(a)}},
                 {MiniEvent, {devt(b)}},                            // -1, then the next event
                 {FullEvent, {other("X", 1)}},                      // no "DEVT": -2
                 {FullEvent, {other("DEVTX", 3), devt(c)}},         // a longer name is another table
                 {FullEvent, {{"DEVT2", "I", 1, devtWords(b)}}},    // only a look-alike: -2
                 {FullEvent, {other("DEVTX", 4), devt(d), devt(a)}} // the first "DEVT" counts
             });
    const int h = l4aDstOpen(path.c_str(), 0);
    ASSERT_GE(h, 0);
    unsigned char* rec = nullptr;
    ASSERT_EQ(l4aGetDaq(h, &rec, 0), 64);
    EXPECT_EQ(bytesAt(rec, 64), a);
    // The mini event fails, and its record b is never returned: the failed call has already moved
    // past that event.
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), KEP_FAILURE);
    // An event without "DEVT" gives the same code as the real end of the file. That code alone
    // does not mean the file is finished, so the test keeps reading.
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), KEP_END_OF_DATA);
    ASSERT_EQ(l4aGetDaq(h, &rec, 0), 8);
    EXPECT_EQ(bytesAt(rec, 8), c);
    // "DEVT2" only looks like "DEVT"; the name must match exactly.
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), KEP_END_OF_DATA);
    ASSERT_EQ(l4aGetDaq(h, &rec, 0), 12);
    EXPECT_EQ(bytesAt(rec, 12), d);
    // This END_OF_DATA is the real end: all six events have been consumed.
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), KEP_END_OF_DATA);
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}

TEST_F(HandleTest, EmptyRecordsHaveLengthZero) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    const std::vector<unsigned char> none;
    // Both forms must give a length of zero. An empty record still writes the leading word, while
    // an empty words vector gives nrows() 0, so the table has no rows at all.
    writeDst(path, LittleEndianIEEE,
             {{FullEvent, {devt(none)}},                                // the leading word alone
              {FullEvent, {{"DEVT", "I", 1, {}}}},                      // no rows at all
              {FullEvent, {devt(rawRecord(16, 9))}}});
    const int h = l4aDstOpen(path.c_str(), 0);
    unsigned char* rec = nullptr;
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), 0);
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), 0);
    ASSERT_EQ(l4aGetDaq(h, &rec, 0), 16);
    EXPECT_EQ(bytesAt(rec, 16), rawRecord(16, 9));
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}

// Names and descriptors as long as a stream takes them are walked over without
// touching anything beyond the read-back's own storage.
TEST_F(HandleTest, LongestTableNamesAndDescriptorsAreWalkedOver) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    const std::string longName(GP_NAME_SIZE - 1, 'N');
    // 'f' repeated GP_FORMAT_SIZE-3 times plus two characters gives GP_FORMAT_SIZE-1, as the next
    // assertion checks.
    std::string longFormat = std::string(GP_FORMAT_SIZE - 3, 'f') + ":I";  // a field name and one item
    ASSERT_EQ(longFormat.size(), static_cast<std::size_t>(GP_FORMAT_SIZE - 1));
    const auto r = rawRecord(256, 11);
    writeDst(path, BigEndianIEEE,
             {{FullEvent, {{longName, longFormat, 1, {1, 2, 3}}, devt(r)}},
              {FullEvent, {{longName, longFormat, 1, {4}}, devt(r)}}});
    const int h = l4aDstOpen(path.c_str(), 0);
    for (int i = 0; i < 2; ++i) {
        unsigned char* rec = nullptr;
        ASSERT_EQ(l4aGetDaq(h, &rec, 0), 256) << i;
        EXPECT_EQ(bytesAt(rec, 256), r);
    }
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}

TEST_F(HandleTest, SeveralHandlesOnOneFileKeepTheirOwnRecords) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    const auto a = rawRecord(100 * 4, 1), b = rawRecord(200 * 4, 2);
    writeDst(path, BigEndianIEEE, {{FullEvent, {devt(a)}}, {FullEvent, {devt(b)}}});
    const int first = l4aDstOpen(path.c_str(), 0);
    const int second = l4aDstOpen(path.c_str(), 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_NE(first, second);
    unsigned char *ra = nullptr, *rb = nullptr;
    // Each handle keeps its own position and its own buffer. The second handle's reads of 400 and
    // then 800 bytes must neither advance the first handle nor overwrite ra.
    ASSERT_EQ(l4aGetDaq(first, &ra, 0), 400);
    ASSERT_EQ(l4aGetDaq(second, &rb, 0), 400);
    ASSERT_EQ(l4aGetDaq(second, &rb, 0), 800);
    EXPECT_EQ(bytesAt(ra, 400), a);  // untouched by the other handle's reads
    EXPECT_EQ(bytesAt(rb, 800), b);
    EXPECT_EQ(l4aDstClose(second, 0), 0);
    // With the second handle closed, the first continues from its own position, which is the
    // second record.
    ASSERT_EQ(l4aGetDaq(first, &ra, 0), 800);
    EXPECT_EQ(bytesAt(ra, 800), b);
    EXPECT_EQ(l4aDstClose(first, 0), 0);

    // Rewinding is closing and opening again.
    const int again = l4aDstOpen(path.c_str(), 0);
    ASSERT_EQ(l4aGetDaq(again, &ra, 0), 400);
    EXPECT_EQ(bytesAt(ra, 400), a);
    EXPECT_EQ(l4aDstClose(again, 0), 0);
}

TEST_F(HandleTest, FailedOpensHoldNoHandle) {
    kep::test::TempDir dir;
    // A file that cannot be opened gives -14, and a missing name, whether empty or null, gives
    // -13.
    EXPECT_EQ(l4aDstOpen(dir.file("missing.dst").c_str(), 0), -14);
    EXPECT_EQ(l4aDstOpen("", 0), -13);
    EXPECT_EQ(l4aDstOpen(nullptr, 0), -13);
    // Opens hand out the lowest free stream first, so getting stream 0 here shows that no failed
    // open kept one.
    EXPECT_EQ(gp_setstream(GP_RAMSTREAM), 0);  // nothing was left behind
}

TEST_F(HandleTest, OpenWithEveryHandleInUseFails) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    writeDst(path, BigEndianIEEE, {{FullEvent, {devt(rawRecord(8, 1))}}});
    // Handles come back in ascending order from 0, and the next open past the table gives
    // KEP_BUFFER_OVERFLOW.
    for (int i = 0; i < GP_MAX_STREAMS; ++i) ASSERT_EQ(l4aDstOpen(path.c_str(), 0), i);
    EXPECT_EQ(l4aDstOpen(path.c_str(), 0), KEP_BUFFER_OVERFLOW);
    unsigned char* rec = nullptr;
    // The test expects handle 99 to be one of those just opened, and it reads the file's only
    // record of 8 bytes.
    EXPECT_EQ(l4aGetDaq(99, &rec, 0), 8);
    for (int i = 0; i < GP_MAX_STREAMS; ++i) ASSERT_EQ(l4aDstClose(i, 0), 0);
    EXPECT_EQ(gp_setstream(GP_RAMSTREAM), 0);
}

TEST_F(HandleTest, CloseOfAHandleNeverReadFreesIt) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    writeDst(path, BigEndianIEEE, {{FullEvent, {devt(rawRecord(8, 1))}}});
    const int h = l4aDstOpen(path.c_str(), 0);
    kep::test::StdoutCapture out;
    // Verbose close of a handle that was never read prints nothing. The errmsg check then shows
    // that its stream is free again.
    EXPECT_EQ(l4aDstClose(h, 1), 0);
    EXPECT_EQ(out.finish(), "");
    EXPECT_STREQ(gp_errmsg(h), "Stream is not initialized");
}

// Handles that are not open, or outside the table, are refused with -16 and
// never index the per-handle buffers.
TEST_F(HandleTest, InvalidHandlesAreRefused) {
    // rec is made to point at itself, so any store through &rec would change it. Comparing it with
    // before at the end shows that no refused call wrote a pointer.
    unsigned char* rec = reinterpret_cast<unsigned char*>(&rec);
    unsigned char* const before = rec;
    for (int h : {-1, 0, 5, 99, 100, INT_MAX, INT_MIN}) {
        EXPECT_EQ(l4aGetDaq(h, &rec, 0), KEP_INVALID_DATA) << h;
        kep::test::StdoutCapture out;
        // Close prints its error even with verbosity 0. Handles inside the table but not open are
        // reported as not initialized; negative handles and those at or above GP_MAX_STREAMS are
        // reported as out of range.
        EXPECT_EQ(l4aDstClose(h, 0), KEP_INVALID_DATA) << h;
        const std::string text = out.finish();
        if (h >= 0 && h < GP_MAX_STREAMS)
            EXPECT_EQ(text, "l4aDstClose(): Close error -16 : Stream is not initialized\n");
        else
            EXPECT_EQ(text, "l4aDstClose(): Close error -16 : Stream number is out of range (0 : 99)\n");
    }
    EXPECT_EQ(rec, before);

    kep::test::TempDir dir;
    writeDst(dir.file("f.dst"), BigEndianIEEE, {{FullEvent, {devt(rawRecord(8, 1))}}});
    const int h = l4aDstOpen(dir.file("f.dst").c_str(), 0);
    // A null output pointer is refused before anything is read, so the next call still gets the
    // first record.
    EXPECT_EQ(l4aGetDaq(h, nullptr, 0), KEP_INVALID_DATA);
    ASSERT_EQ(l4aGetDaq(h, &rec, 0), 8);  // the refused call read nothing
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}

TEST_F(HandleTest, VerboseReadPrintsEachOutcome) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    writeDst(path, BigEndianIEEE,
             {{FullEvent, {other("A", 1), devt(rawRecord(96, 1))}},
              {MiniEvent, {devt(rawRecord(8, 2))}},
              {FullEvent, {other("A", 1)}}});
    // Expected outcomes in order: the DEVT record of 96 bytes, the mini event, the full event
    // without "DEVT", and then the real end. Only the last two differ in their text, not in their
    // code.
    const int h = l4aDstOpen(path.c_str(), 1);
    unsigned char* rec = nullptr;
    const struct {
        int rc;
        const char* text;
    } steps[] = {
        {96, "l4aGetDataLen(): Table name=DEVT length=100 \n"},
        {KEP_FAILURE, "\nl4aGetDataLen(): This is not DST file \n\n"},
        {KEP_END_OF_DATA, "l4aGetDataLen(): Error -2 : \n"},
        {KEP_END_OF_DATA, "l4aGetDataLen(): end of file\n"},
    };
    for (const auto& s : steps) {
        kep::test::StdoutCapture out;
        EXPECT_EQ(l4aGetDaq(h, &rec, 1), s.rc);
        EXPECT_EQ(out.finish(), s.text);
    }
    // After the end, a quiet read and a verbose close of a fully read handle both print nothing.
    kep::test::StdoutCapture quiet;
    EXPECT_EQ(l4aGetDaq(h, &rec, 0), KEP_END_OF_DATA);
    EXPECT_EQ(l4aDstClose(h, 1), 0);
    EXPECT_EQ(quiet.finish(), "");
}

TEST_F(HandleTest, VerboseOpenPrintsEachFailure) {
    kep::test::TempDir dir;
    const std::string missing = dir.file("missing.dst");
    {
        kep::test::StdoutCapture out;
        EXPECT_EQ(l4aDstOpen(missing.c_str(), 1), -14);
        EXPECT_EQ(out.finish(),
                  std::string("l4aDstOpen(): Cannot open file. rc = -1 : open: ") + std::strerror(ENOENT) + "\n");
    }
    {
        kep::test::StdoutCapture out;
        EXPECT_EQ(l4aDstOpen("", 1), -13);
        EXPECT_EQ(out.finish(), "l4aDstOpen(): Cannot set filename. rc = -1 : setname: Filename is missing.\n");
    }
    {
        kep::test::StdoutCapture out;
        EXPECT_EQ(l4aDstOpen(missing.c_str(), 0), -14);
        EXPECT_EQ(out.finish(), "");
    }
    // Taking every stream directly makes the open fail while getting a stream. That failure prints
    // -4 but returns KEP_BUFFER_OVERFLOW.
    for (int i = 0; i < GP_MAX_STREAMS; ++i) ASSERT_EQ(gp_setstream(GP_RAMSTREAM), i);
    kep::test::StdoutCapture out;
    EXPECT_EQ(l4aDstOpen(missing.c_str(), 1), KEP_BUFFER_OVERFLOW);
    EXPECT_EQ(out.finish(), "l4aDstOpen(): Cannot get lun. rc = -4\n");
}

// A "DEVT" table whose packed data cannot be decoded: the unpacking's code
// comes back with its message.
TEST_F(HandleTest, UndecodableDevtReportsTheUnpacking) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    writeDst(path, BigEndianIEEE, {{FullEvent, {devt(rawRecord(16, 1))}}, {FullEvent, {devt(rawRecord(8, 2))}}});
    // First event: header 36, definition 16 + 8 ("DEVT", "I"), table header 20,
    // then the packed column: make it a bit string of 40-bit fields.
    std::string bytes = kep::test::read_file(path);
    // Offsets: 36 bytes of event header and 24 bytes of definition put the table object at 60. Its
    // ID is the second word, at 64, and its 24-byte header ends at 84. The check guards the layout
    // before any bytes are overwritten.
    ASSERT_EQ(bytes.substr(60 + 4, 4), be32(3));  // the table object's ID
    // Sixteen bytes are replaced with four new words, so the file length stays the same. The
    // reader still sees a 20-byte DEVT table but cannot unpack it and returns KEP_INVALID_FORMAT.
    bytes.replace(80, 16, be32(1) + be32(5) + be32(0) + be32(40));
    kep::test::write_file(path, bytes);

    const int h = l4aDstOpen(path.c_str(), 0);
    unsigned char* rec = nullptr;
    kep::test::StdoutCapture out;
    EXPECT_EQ(l4aGetDaq(h, &rec, 1), KEP_INVALID_FORMAT);
    EXPECT_EQ(out.finish(), "l4aGetDataLen(): Table name=DEVT length=20 \n"
                            "l4aDstToDaq(): Cannot get table. rc=-17 : \n");
    // The next event reads normally.
    ASSERT_EQ(l4aGetDaq(h, &rec, 0), 8);
    EXPECT_EQ(bytesAt(rec, 8), rawRecord(8, 2));
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}

TEST_F(HandleTest, CorruptEventReportsTheReadAndStopsThere) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    writeDst(path, BigEndianIEEE, {{FullEvent, {devt(rawRecord(16, 1))}}});
    std::string bytes = kep::test::read_file(path);
    // The header object's ID is replaced by 2, the value handMadeEvent gives definitions. The read
    // then fails with -16 and KEP_INVALID_DATA.
    bytes.replace(4, 4, be32(2));  // the header object's ID
    kep::test::write_file(path, bytes);
    const int h = l4aDstOpen(path.c_str(), 0);
    unsigned char* rec = nullptr;
    kep::test::StdoutCapture out;
    EXPECT_EQ(l4aGetDaq(h, &rec, 1), KEP_INVALID_DATA);
    EXPECT_EQ(out.finish().rfind("l4aGetDataLen(): rc=-16 : ", 0), 0u);
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}

namespace {

// One big-endian event built by hand: each table preceded by its own definition.
std::string handMadeEvent(std::uint32_t at, int event, const std::vector<std::pair<std::string, std::vector<std::uint32_t>>>& tables) {
    // Layout built here: a header of nine words, then for each table a definition (length, ID 2,
    // its own offset, block size, block) and a table object (length, ID 3, definition offset, 1,
    // row count, 0, words), then a trailer of four words. The at parameter must be the event's
    // offset in the file, because the objects record absolute positions.
    std::string body;
    // pos is the absolute offset of the next definition, starting just past the 36-byte header.
    // Each table points back to its own definition through defpos.
    std::uint32_t pos = at + 36;
    for (const auto& [name, words] : tables) {
        std::string block = name + '\0' + "I" + '\0';
        // The block is name, NUL, "I", NUL, rounded up to four bytes. For "DEVT", 4+6 masked down
        // gives 8 for 7 bytes of content; for 300 'L's the result is 304.
        block.resize((name.size() + 1 + 5) & ~std::size_t{3}, '\0');
        const std::uint32_t defpos = pos;
        body += be32(16 + static_cast<std::uint32_t>(block.size())) + be32(2) + be32(defpos) +
                be32(static_cast<std::uint32_t>(block.size())) + block;
        // The stated length counts six header words plus the data, so 24+4n equals 20+4(1+n).
        body += be32(20 + 4 * (1 + static_cast<std::uint32_t>(words.size()))) + be32(3) + be32(defpos) + be32(1) +
                be32(static_cast<std::uint32_t>(words.size())) + be32(0);
        for (std::uint32_t w : words) body += be32(w);
        pos = at + 36 + static_cast<std::uint32_t>(body.size());
    }
    // The event length covers the header, every definition and table, and the 16-byte trailer.
    const std::uint32_t length = 36 + static_cast<std::uint32_t>(body.size()) + 16;
    std::string ev = be32(length) + be32(1) + be32(1) + be32(55) + be32(static_cast<std::uint32_t>(event)) + be32(7) +
                     be32(1000000000) + be32(0) + be32(FullEvent);
    return ev + body + be32(16) + be32(4) + be32(55) + be32(static_cast<std::uint32_t>(event));
}

}  // namespace

// A table name longer than any stream accepts is refused with -16; the read-back's
// own storage is never written past, and the next event reads normally.
TEST_F(HandleTest, OverlongTableNameIsRefused) {
    kep::test::TempDir dir;
    const std::string path = dir.file("f.dst");
    // The 300-character name is longer than any stream accepts, so the first event's DEVT is never
    // reached. The first DEVT word is not part of the record: three words in the second event give
    // 8 bytes.
    std::string bytes = handMadeEvent(0, 1, {{std::string(300, 'L'), {1}}, {"DEVT", {9, 0x01020304u}}});
    bytes += handMadeEvent(static_cast<std::uint32_t>(bytes.size()), 2, {{"DEVT", {9, 0x05060708u, 0x090a0b0cu}}});
    kep::test::write_file(path, bytes);

    const int h = l4aDstOpen(path.c_str(), 0);
    unsigned char* rec = nullptr;
    kep::test::StdoutCapture out;
    // The overlong name is refused with -16, which returns KEP_INVALID_DATA. The second event is
    // still read afterwards.
    EXPECT_EQ(l4aGetDaq(h, &rec, 1), KEP_INVALID_DATA);
    EXPECT_EQ(out.finish().rfind("l4aGetDataLen(): Error -16 : ", 0), 0u);
    ASSERT_EQ(l4aGetDaq(h, &rec, 0), 8);
    // Values unpacked into host order: the record's bytes are the host's words.
    std::uint32_t words[2];
    // The file holds big-endian words, but the record holds host-order words. Read back as host
    // words, they equal the written values on either byte order.
    std::memcpy(words, rec, 8);
    EXPECT_EQ(words[0], 0x05060708u);
    EXPECT_EQ(words[1], 0x090a0b0cu);
    EXPECT_EQ(l4aDstClose(h, 0), 0);
}
