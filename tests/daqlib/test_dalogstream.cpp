// The event copier: what it writes, byte for byte, read back by the test's own
// layout reader and by the library's file stream; its checks of the event's
// structure with their messages; the file names and directories it makes; the
// no-write switch and the size limit; the hand-over of "DEVT" records to an
// event-manager partition.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

#include "dalogstream.h"
#include "datatree.h"
#include "emg.h"
#include "filestream.h"
#include "logging_fixtures.h"
#include "retcodes.h"
#include "rawevent_stdout.h"

using namespace logfix;
using kep::test::read_file;

namespace {

// The path every test writes to unless it names another: year 1999, experiment 5, run 1234, file
// 1. open turns it into the REAL/99/exp05/dst/run01234 directory that dstFile also names.
const DSTPath kPath{1999, 5, 1234, 1};

// Path of a DST file of kPath's run under the root's REAL subtree. The file number is printed with
// at least three digits, so 2 gives run01234_file002.dst and 1000 gives run01234_file1000.dst.
std::string dstFile(const DataRoot& root, int fileno = 1) {
    char name[64];
    std::snprintf(name, sizeof name, "run01234_file%03d.dst", fileno);
    return root.real() + "/99/exp05/dst/run01234/" + name;
}

// ReadHeader, open when needed, CopyEvent.
int logEvent(dalogstream& dl, Bytes& event, const DSTPath& p = kPath) {
    // The copier reads the caller's bytes where they lie and rewrites their definition position
    // words there, as the later checks of the caller's buffers show.
    dl.setEvent(event.data());
    EventHdr hdr;
    // ReadHeader returns the event's byte count on success, so only a negative code stops here. A
    // refused header ends the call before open, so no directory or file is made for it.
    if (int rc = dl.ReadHeader(hdr); rc < 0) return rc;
    // open on a stream that is already open changes nothing. With the no-write switch on, it opens
    // nothing and returns 0. Either way it can be called once per event.
    if (int rc = dl.open(p); rc < 0) return rc;
    // Gives 0 while the file is below its size limit, the file's byte count once the limit is
    // reached, or a negative code for a broken event.
    return dl.CopyEvent();
}

// The other header words keep Event's defaults: run 1234 and experiment 5 as in kPath, a 1999
// time, class 3 and type 0 (the DST kind).
Event eventWith(int target, std::int32_t number, std::vector<Table> tables) {
    Event e;
    e.target = target;
    e.event = number;
    e.tables = std::move(tables);
    return e;
}

Table tableA(std::uint32_t seed) { return intColumn("A", {seed, seed + 1, seed + 2}); }
// Packed as code word 0 and both rows of column 0, then code word 0 and both rows of column 1.
// With seed 100 that is {0,100,110,0,120,130}.
Table tableB(std::uint32_t seed) {
    // Two columns of two rows: one raw block per column.
    return Table{"Bee", "2I", 2, 2, {0, seed, seed + 10, 0, seed + 20, seed + 30}};
}
// Table "CC" of a single row. Like the others, its sizes do not depend on seed.
Table tableC(std::uint32_t seed) { return intColumn("CC", {seed}); }

// Reads every event of a file through the library's file stream: per event
// the tables' names and values.
struct ReadTable {
    std::string name;
    std::vector<std::uint32_t> values;
};
// Every failure is reported as a test failure rather than a return code. A nonzero startAt is
// passed to setpos before the first event, and the tests give it an event's file offset. The
// result holds, per event, its tables in file order.
std::vector<std::vector<ReadTable>> readBack(const std::string& path, unsigned startAt = 0) {
    std::vector<std::vector<ReadTable>> events;
    filestream f;
    EXPECT_EQ(f.setname(path.c_str(), ReadMode), 0);
    EXPECT_EQ(f.open(), 0) << f.getErrorMsg();
    if (startAt) {
        EXPECT_EQ(f.setpos(startAt), 0);
    }
    EventHdr hdr;
    int rc;
    // getevt gives a positive value per event read. Any other value ends the loop and is then
    // required to be KEP_END_OF_DATA.
    while ((rc = f.getevt(hdr)) > 0) {
        std::vector<ReadTable> tables;
        char name[datastream::kNameBufferSize];
        char format[datastream::kFormatBufferSize];
        int ncols = 0, nrows = 0;
        // gettabinfo gives the next table's name and shape, or a negative code once the event has
        // no more tables.
        while ((rc = f.gettabinfo(name, ncols, nrows)) >= 0) {
            // gettab is handed one spare word beyond the ncols x nrows values, and the spare is
            // cut off before the values are kept.
            std::vector<std::uint32_t> values(static_cast<std::size_t>(ncols * nrows) + 1);
            EXPECT_GE(f.gettab(name, ncols, nrows, format, values.data()), 0) << f.datastream::getErrorMsg();
            values.resize(static_cast<std::size_t>(ncols * nrows));
            tables.push_back({name, values});
        }
        // The only accepted way out of the table loop is the end of the event's data. Any other
        // negative code fails with the stream's message.
        EXPECT_EQ(rc, KEP_END_OF_DATA) << f.datastream::getErrorMsg();
        events.push_back(tables);
    }
    // The same rule for the event loop: the file must read to its end without an error.
    EXPECT_EQ(rc, KEP_END_OF_DATA) << f.datastream::getErrorMsg();
    f.close();
    return events;
}

// The values of a table as a reader unpacks them (row-major).
std::vector<std::uint32_t> unpacked(const Table& t) {
    std::vector<std::uint32_t> rows(t.ncols * t.nrows);
    std::size_t at = 0;
    for (std::uint32_t c = 0; c < t.ncols; ++c) {
        ++at;  // code word
        for (std::uint32_t r = 0; r < t.nrows; ++r) rows[r * t.ncols + c] = t.packed[at++];
    }
    return rows;
}

// An object's bytes other than its definition position word.
bool sameButDefpos(const Bytes& stored, const Bytes& source, std::size_t sourceOffset) {
    if (sourceOffset + stored.size() > source.size()) return false;
    for (std::size_t i = 0; i < stored.size(); ++i)
        if ((i < 8 || i >= 12) && stored[i] != source[sourceOffset + i]) return false;
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// ReadHeader

TEST(DalogReadHeader, AcceptsEveryTargetAndGivesTheHeaderInHostOrder) {
    // Target 1 stores header words big-endian, targets 2 and 3 little-endian. The header must come
    // out in host order for all three.
    for (int target : {1, 2, 3}) {
        Event e = eventWith(target, 77, {tableA(1)});
        e.run = 4321;
        e.exp = 9;
        e.time = 1234567890;
        // A class with the top bit set shows that the word is taken whole, sign bit included.
        e.evclass = 0x80000001;
        e.type = 1;
        Bytes bytes = e.bytes();
        dalogstream dl;
        dl.setEvent(bytes.data());
        EventHdr hdr;
        // ReadHeader returns the event's length word, which bytes() sets to the size of the whole
        // buffer.
        EXPECT_EQ(dl.ReadHeader(hdr), static_cast<int>(bytes.size())) << "target " << target;
        EXPECT_EQ(hdr.run, 4321);
        EXPECT_EQ(hdr.event, 77);
        EXPECT_EQ(hdr.exp, 9);
        EXPECT_EQ(hdr.time, 1234567890);
        EXPECT_EQ(static_cast<std::uint32_t>(hdr.evclass), 0x80000001u);
        EXPECT_EQ(hdr.type, 1);
    }
}

// Words 0 to 2 (length, object ID, target) are big-endian in every target, so each case spoils one
// of them with putBE. The case gives the code and the exact message, newline included, that
// ReadHeader must return.
TEST(DalogReadHeader, RefusesWhatIsNoEventHeader) {
    struct Case {
        const char* what;
        std::function<void(Bytes&)> spoil;
        int rc;
        const char* message;
    };
    // An event without tables is 52 bytes (the 36-byte header and the 16-byte end object), so
    // length 40 cannot hold one. Length 130 is not whole words, and 0x80000000 does not fit the
    // int that ReadHeader returns lengths in.
    const Case cases[] = {
        {"length 0", [](Bytes& b) { putBE(b, 0, 0); }, KEP_UNEXPECTED_EOF,
         "dalogstream::ReadHeader: Unexpected EOD: length=0.\n"},
        {"object ID 2", [](Bytes& b) { putBE(b, 4, 2); }, KEP_INVALID_DATA,
         "dalogstream::ReadHeader:No expected Event Header found (2)\n"},
        {"target 4", [](Bytes& b) { putBE(b, 8, 4); }, KEP_INVALID_DATA, "dalogstream::ReadHeader: Target unknown!\n"},
        {"target 0", [](Bytes& b) { putBE(b, 8, 0); }, KEP_INVALID_DATA, "dalogstream::ReadHeader: Target unknown!\n"},
        // Lengths that cannot hold an event are refused before anything walks them.
        {"length 40", [](Bytes& b) { putBE(b, 0, 40); }, KEP_INVALID_DATA,
         "dalogstream::ReadHeader: Invalid event length 40\n"},
        {"length not whole words", [](Bytes& b) { putBE(b, 0, 130); }, KEP_INVALID_DATA,
         "dalogstream::ReadHeader: Invalid event length 130\n"},
        {"length above INT_MAX", [](Bytes& b) { putBE(b, 0, 0x80000000u); }, KEP_INVALID_DATA,
         "dalogstream::ReadHeader: Invalid event length 2147483648\n"},
    };
    // A fresh copier for each case, so no message or state carries over from one case to the next.
    for (const Case& c : cases) {
        Bytes bytes = eventWith(1, 1, {tableA(1)}).bytes();
        c.spoil(bytes);
        dalogstream dl;
        dl.setEvent(bytes.data());
        EventHdr hdr;
        EXPECT_EQ(dl.ReadHeader(hdr), c.rc) << c.what;
        EXPECT_STREQ(dl.getErrorMsg(), c.message) << c.what;
        // An event whose header was refused is never copied.
        dl.setNoWrite(1);
        // With the switch on, CopyEvent cannot fail for want of an open file, so KEP_FAILURE here
        // comes from the refused header. A good header without an open file gives KEP_NOT_OPEN
        // instead, as the test of that case shows.
        EXPECT_EQ(dl.CopyEvent(), KEP_FAILURE) << c.what;
    }
    // A copier that was never given an event refuses to read a header.
    dalogstream dl;
    EventHdr hdr;
    EXPECT_EQ(dl.ReadHeader(hdr), KEP_FAILURE);
}

// ---------------------------------------------------------------------------
// What the file receives

class DalogTargets : public ::testing::TestWithParam<int> {};

// Event 0 brings C, events 1 and 2 both bring A and Bee, and event 3 brings C and A again. Only
// the first appearance of each name in the file is stored; later events are stored without those
// definition objects.
TEST_P(DalogTargets, DefinitionsOncePerFileAndTablesPointAtThem) {
    const int target = GetParam();
    DataRoot root;
    Bytes e0 = eventWith(target, 1, {tableC(5)}).bytes();
    const Bytes s1 = eventWith(target, 2, {tableA(10), tableB(100)}).bytes();
    const Bytes s2 = eventWith(target, 3, {tableA(20), tableB(200)}).bytes();
    const Bytes s3 = eventWith(target, 4, {tableC(6), tableA(30)}).bytes();
    // The copier rewrites definition position words in the buffer it is given. So it gets copies,
    // and s1 to s3 keep the bytes as they were made.
    Bytes e1 = s1, e2 = s2, e3 = s3;

    dalogstream dl;
    for (Bytes* e : {&e0, &e1, &e2, &e3}) ASSERT_EQ(logEvent(dl, *e), 0) << dl.getErrorMsg();
    // Sizes come from seed 0, since no size depends on the seed.
    const std::uint32_t defA = definitionSize(tableA(0)), tabA = tableSize(tableA(0));
    const std::uint32_t defB = definitionSize(tableB(0));
    const std::uint32_t defC = definitionSize(tableC(0));
    // The file holds all four events less the definitions already stored: A and Bee of event 2,
    // and C and A of event 3. close returns that byte count.
    const std::uint32_t total = static_cast<std::uint32_t>(e0.size() + e1.size() + e2.size() + e3.size()) -
                                (defA + defB) - (defC + defA);
    EXPECT_EQ(dl.close(), static_cast<int>(total));

    const std::string file = read_file(dstFile(root));
    ASSERT_EQ(file.size(), total);
    std::vector<FileEvent> events;
    ASSERT_TRUE(parseFile(file, &events));
    ASSERT_EQ(events.size(), 4u);

    // Event 1 starts right after event 0, which is stored whole.
    const std::uint32_t at1 = static_cast<std::uint32_t>(e0.size());
    // Each definition's place in the file. A is event 1's first object after the 36-byte header,
    // Bee follows definition A and table A, and C is event 0's first object.
    const std::uint32_t posA = at1 + 36, posB = at1 + 36 + defA + tabA, posC = 36;

    // Event 0 whole, its table pointing at its definition.
    EXPECT_EQ(events[0].length, e0.size());
    // Event 0's objects are definition C, table C and the end object.
    ASSERT_EQ(events[0].objects.size(), 3u);
    EXPECT_EQ(events[0].objects[1].defpos, posC);

    // Event 1 whole: definitions stored as the event had them, tables
    // pointing at the definitions' places in the file.
    const FileEvent& f1 = events[1];
    EXPECT_EQ(f1.offset, at1);
    EXPECT_EQ(f1.length, s1.size());
    ASSERT_EQ(f1.objects.size(), 5u);
    EXPECT_EQ(f1.objects[0].id, 2u);
    EXPECT_EQ(f1.objects[0].name, "A");
    EXPECT_EQ(f1.objects[0].offset, posA);
    EXPECT_EQ(f1.objects[0].defpos, 36u);  // unchanged
    EXPECT_EQ(f1.objects[1].defpos, posA);
    EXPECT_EQ(f1.objects[2].name, "Bee");
    EXPECT_EQ(f1.objects[2].offset, posB);
    EXPECT_EQ(f1.objects[2].defpos, 36 + defA + tabA);  // unchanged
    EXPECT_EQ(f1.objects[3].defpos, posB);
    // For an event stored whole, the first 36 bytes are the source header unchanged, length word
    // included.
    EXPECT_EQ(std::string(file.begin() + at1, file.begin() + at1 + 36),
              std::string(s1.begin(), s1.begin() + 36));
    // Tables differ from the caller's source only in their definition position word.
    EXPECT_TRUE(sameButDefpos(f1.objects[1].body, s1, 36 + defA));
    EXPECT_TRUE(sameButDefpos(f1.objects[3].body, s1, 36 + defA + tabA + defB));

    // Event 2 without its definitions; its length word says so.
    const FileEvent& f2 = events[2];
    EXPECT_EQ(f2.length, s2.size() - defA - defB);
    ASSERT_EQ(f2.objects.size(), 3u);
    EXPECT_EQ(f2.objects[0].id, 3u);
    EXPECT_EQ(f2.objects[0].defpos, posA);
    EXPECT_EQ(f2.objects[1].defpos, posB);
    EXPECT_TRUE(sameButDefpos(f2.objects[0].body, s2, 36 + defA));
    EXPECT_TRUE(sameButDefpos(f2.objects[1].body, s2, 36 + defA + tabA + defB));
    // The end object is the source's last 16 bytes, unchanged.
    EXPECT_EQ(f2.objects[2].body, Bytes(s2.end() - 16, s2.end()));
    // Only the length word of the header changes.
    EXPECT_EQ(std::string(file.begin() + f2.offset + 4, file.begin() + f2.offset + 36),
              std::string(s2.begin() + 4, s2.begin() + 36));

    // Event 3: two tables whose definitions are both in the file already.
    const FileEvent& f3 = events[3];
    EXPECT_EQ(f3.length, s3.size() - defC - defA);
    ASSERT_EQ(f3.objects.size(), 3u);
    // Event 3's tables point back into earlier events: C into event 0 and A into event 1.
    EXPECT_EQ(f3.objects[0].defpos, posC);
    EXPECT_EQ(f3.objects[1].defpos, posA);

    // The caller's event carries the rewritten positions.
    EXPECT_EQ(getT(&e2[36 + defA + 8], target), posA);
    EXPECT_EQ(getT(&e2[36 + defA + tabA + defB + 8], target), posB);

    // The library's reader takes the file from its start and from the middle.
    const auto all = readBack(dstFile(root));
    ASSERT_EQ(all.size(), 4u);
    ASSERT_EQ(all[2].size(), 2u);
    EXPECT_EQ(all[2][0].name, "A");
    EXPECT_EQ(all[2][0].values, unpacked(tableA(20)));
    EXPECT_EQ(all[2][1].name, "Bee");
    EXPECT_EQ(all[2][1].values, unpacked(tableB(200)));
    // Event 3 holds no definition objects of its own. Its tables name positions in events 0 and 1,
    // before startAt, and the reader still gives their values.
    const auto tail = readBack(dstFile(root), f3.offset);
    ASSERT_EQ(tail.size(), 1u);
    ASSERT_EQ(tail[0].size(), 2u);
    EXPECT_EQ(tail[0][0].values, unpacked(tableC(6)));
    EXPECT_EQ(tail[0][1].values, unpacked(tableA(30)));
}

// Targets 1 (big-endian), 2 and 3 (little-endian), as logfix::targetOrder maps them.
INSTANTIATE_TEST_SUITE_P(AllTargets, DalogTargets, ::testing::Values(1, 2, 3));

// Closing ends the file. The next open, for file 2 of the same run, starts a file that knows no
// definitions, so the second event's A and Bee are stored again.
TEST(Dalog, NextFileReceivesEveryDefinitionAgain) {
    DataRoot root;
    dalogstream dl;
    Bytes a = eventWith(1, 1, {tableA(1), tableB(2)}).bytes();
    ASSERT_EQ(logEvent(dl, a), 0);
    const int first = dl.close();
    // With a single event, the file's bytes are that event whole.
    EXPECT_EQ(first, static_cast<int>(a.size()));

    const Bytes source = eventWith(1, 2, {tableA(1), tableB(2)}).bytes();
    Bytes b = source;
    ASSERT_EQ(logEvent(dl, b, DSTPath{1999, 5, 1234, 2}), 0) << dl.getErrorMsg();
    // fileBytes counts the current file only; the first file's bytes are not carried over.
    EXPECT_EQ(dl.fileBytes(), static_cast<int>(b.size()));
    EXPECT_EQ(dl.close(), static_cast<int>(b.size()));
    const std::string file = read_file(dstFile(root, 2));
    std::vector<FileEvent> events;
    ASSERT_TRUE(parseFile(file, &events));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].length, source.size());
    EXPECT_EQ(events[0].objects.size(), 5u);
    // Positions in the new file equal the in-memory ones: the event is the
    // file's first, so the whole event is stored as it came.
    EXPECT_EQ(file, std::string(source.begin(), source.end()));
}

// The limit is checked against the file's bytes after each event. Below it CopyEvent gives 0; at
// or above it, the file's byte count. Later events still go to the same file.
TEST(Dalog, SizeLimitReturnsTheFileBytesOnceReached) {
    DataRoot root;
    dalogstream dl;
    // The limit of a new copier.
    EXPECT_EQ(dl.sizeLimit(), 200000000);
    Bytes first = eventWith(1, 1, {tableA(1)}).bytes();
    Bytes next = eventWith(1, 2, {tableA(2)}).bytes();
    const int firstSize = static_cast<int>(first.size());
    // Later events lose the definition of A, which the file already holds.
    const int nextSize = firstSize - static_cast<int>(definitionSize(tableA(0)));
    // The limit equals the file's bytes after exactly three events.
    dl.setSizeLimit(firstSize + 2 * nextSize);
    EXPECT_EQ(logEvent(dl, first), 0);
    next = eventWith(1, 2, {tableA(2)}).bytes();
    // After two events the file holds firstSize + nextSize, which is below the limit.
    EXPECT_EQ(logEvent(dl, next), 0);
    next = eventWith(1, 3, {tableA(3)}).bytes();
    // Reaching the limit exactly counts as reached.
    EXPECT_EQ(logEvent(dl, next), firstSize + 2 * nextSize);
    next = eventWith(1, 4, {tableA(4)}).bytes();
    // Past the limit, each event is still written and returns the new total.
    EXPECT_EQ(logEvent(dl, next), firstSize + 3 * nextSize);
    EXPECT_EQ(dl.close(), firstSize + 3 * nextSize);
}

// ---------------------------------------------------------------------------
// Broken events: the message, the code, and a file that holds only the good
// events (a failed event is taken out again and its definitions forgotten).

namespace {

// Cuts the first table's definition out and fixes the length word to match. That table's position
// word still says 36, where the table itself now lies, so no definition is found there.
Bytes withoutFirstDefinition(const Event& e) {
    Bytes b = e.bytes();
    const std::uint32_t def = definitionSize(e.tables[0]);
    b.erase(b.begin() + 36, b.begin() + 36 + def);
    putBE(b, 0, static_cast<std::uint32_t>(b.size()));
    return b;
}

}  // namespace

// Each broken event is logged between two good ones. The file must then equal, byte for byte, the
// file a second copier makes from the good ones alone.
TEST(Dalog, BrokenEventsAreRefusedAndLeaveNothingInTheFile) {
    const Event model = eventWith(1, 2, {tableA(1), tableB(2)});
    const std::uint32_t defA = definitionSize(tableA(0)), tabA = tableSize(tableA(0));
    const std::uint32_t tableAt = 36 + defA;                     // table A
    const std::uint32_t secondDef = 36 + defA + tabA;            // definition of Bee
    const std::uint32_t length = static_cast<std::uint32_t>(model.bytes().size());
    // The end object is the last 16 bytes of the event.
    const std::uint32_t endAt = length - 16;
    const Table kEmptyTable{"E", "I", 1, 0, {}};  // a table object of 20 bytes
    struct Case {
        const char* what;
        std::function<Bytes()> make;
        int rc;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"end object of another run",
         [&] {
             Bytes b = model.bytes();
             // Word 2 of the end object is its run and word 3 its event. The model is target 1,
             // big-endian, so putBE writes in the event's own order.
             putBE(b, endAt + 8, 99);
             return b;
         },
         KEP_INVALID_DATA,
         "dalogstream::CopyTable: Wrong event tail!Header(run 1234, event 2), but Tail(run 99, event 2)\n"},
        {"end object of another event",
         [&] {
             Bytes b = model.bytes();
             putBE(b, endAt + 12, 3);
             return b;
         },
         KEP_INVALID_DATA,
         "dalogstream::CopyTable: Wrong event tail!Header(run 1234, event 2), but Tail(run 1234, event 3)\n"},
        {"length word larger than the objects",
         [&] {
             Bytes b = model.bytes();
             // Eight zero bytes after the end object, with a length word that covers them. The
             // copier stops at the end object, 8 bytes short of the length.
             b.resize(b.size() + 8, 0);
             putBE(b, 0, length + 8);
             return b;
         },
         KEP_INVALID_DATA, "dalogstream::CopyTable: rcursor(" + std::to_string(length) + ")!=BufSize(" +
                  std::to_string(length + 8) + ")\n"},
        {"unknown object",
         [&] {
             Bytes b = model.bytes();
             // The object ID word of Bee's definition. Definitions are 2, tables 3 and end objects
             // 4.
             putBE(b, secondDef + 4, 7);
             return b;
         },
         KEP_INVALID_DATA, "dalogstream::CopyTable: Unknown Object ID (7)\n"},
        {"table without a definition", [&] { return withoutFirstDefinition(model); }, KEP_INVALID_DATA,
         "dalogstream::CopyTable: No TableDef found.\n"},
        // Lengths from the caller's memory that would make the copier loop or
        // read beyond the event.
        {"table of length 0",
         [&] {
             Bytes b = model.bytes();
             putBE(b, tableAt, 0);
             return b;
         },
         KEP_INVALID_DATA, "dalogstream::CopyTable: Invalid length 0 of object 3 at " + std::to_string(tableAt) + "\n"},
        // Every reader refuses a table without a packed word.
        {"table of 20 bytes",
         [&] {
             Event e = model;
             // The empty table goes between A and Bee. Its definition takes the place where Bee's
             // definition was, and its table object follows it; the message names that offset.
             e.tables.insert(e.tables.begin() + 1, kEmptyTable);
             return e.bytes();
         },
         KEP_INVALID_DATA, "dalogstream::CopyTable: Invalid length 20 of object 3 at " +
                  std::to_string(secondDef + definitionSize(kEmptyTable)) + "\n"},
        {"table reaching past the event",
         [&] {
             Bytes b = model.bytes();
             // Bee's definition claims 4096 bytes where it has 24, reaching far beyond the event.
             putBE(b, secondDef, 4096);
             return b;
         },
         KEP_INVALID_DATA,
         "dalogstream::CopyTable: Invalid length 4096 of object 2 at " + std::to_string(secondDef) + "\n"},
        {"length word smaller than the objects",
         [&] {
             Bytes b = model.bytes();
             // The length word stops before the end object, which lies in the last 16 bytes.
             putBE(b, 0, length - 16);
             return b;
         },
         KEP_INVALID_DATA,
         "dalogstream::CopyTable: No end object within the event length " + std::to_string(length - 16) +
                  "\n"},
        {"end object of 20 bytes",
         [&] {
             Bytes b = model.bytes();
             // Four more bytes make room for an end object of 20 bytes, and the length word grows
             // to match, so only the end object's own length is wrong.
             b.insert(b.end(), 4, 0);
             putBE(b, 0, length + 4);
             putBE(b, endAt, 20);
             return b;
         },
         KEP_INVALID_DATA, "dalogstream::CopyTable: Invalid length 20 of object 4 at " + std::to_string(endAt) + "\n"},
        {"definition block without a NUL",
         [&] {
             Bytes b = model.bytes();
             // Bee's block is ("Bee" 3 + "2I" 2 + 5) with the two low bits cleared, which is 8
             // bytes. All of them become 'x', so neither string ends inside the block.
             for (std::uint32_t i = 0; i < definitionSize(tableB(0)) - 16; ++i) b[secondDef + 16 + i] = 'x';
             return b;
         },
         KEP_INVALID_DATA, "dalogstream::CheckTableDef: Invalid table definition at " + std::to_string(secondDef) +
                  " (block length 8)\n"},
        {"descriptor without its NUL",
         [&] {
             Bytes b = model.bytes();
             b[secondDef + 16 + 6] = 'x';  // "Bee\0" "2I" and no NUL in the block
             b[secondDef + 16 + 7] = 'x';
             return b;
         },
         KEP_INVALID_DATA, "dalogstream::CheckTableDef: Invalid table definition at " + std::to_string(secondDef) +
                  " (block length 8)\n"},
        {"definition block length beyond its object",
         [&] {
             Bytes b = model.bytes();
             // Word 3 of the definition, its block length, now claims 64 bytes where the object
             // holds 8.
             putBE(b, secondDef + 12, 64);
             return b;
         },
         KEP_INVALID_DATA, "dalogstream::CheckTableDef: Invalid table definition at " + std::to_string(secondDef) +
                  " (block length 64)\n"},
    };
    // Each case runs in a fresh data tree with a fresh copier, so only the case itself can make
    // the two files differ.
    for (const Case& c : cases) {
        DataRoot root;
        dalogstream dl;
        Bytes good1 = eventWith(1, 1, {tableC(1)}).bytes();
        ASSERT_EQ(logEvent(dl, good1), 0);
        Bytes broken = c.make();
        // Checks the broken event's code and message; after it, a good event must still be
        // accepted.
        EXPECT_EQ(logEvent(dl, broken), c.rc) << c.what;
        EXPECT_EQ(dl.getErrorMsg(), c.message) << c.what;
        // good2 brings A and Bee, which the broken model also carries. If the broken event's
        // definitions had stayed known, good2 would be stored without them and the file comparison
        // would fail.
        Bytes good2 = eventWith(1, 3, {tableA(3), tableB(4)}).bytes();
        ASSERT_EQ(logEvent(dl, good2), 0) << c.what << ": " << dl.getErrorMsg();
        // close counts only the good events: the broken one was taken out again.
        EXPECT_EQ(dl.close(), static_cast<int>(good1.size() + good2.size())) << c.what;

        // The same two good events through a second copier, into another tree.
        DataRoot reference;
        dalogstream ref;
        Bytes r1 = eventWith(1, 1, {tableC(1)}).bytes();
        Bytes r2 = eventWith(1, 3, {tableA(3), tableB(4)}).bytes();
        ASSERT_EQ(logEvent(ref, r1), 0);
        ASSERT_EQ(logEvent(ref, r2), 0);
        ref.close();
        EXPECT_EQ(read_file(dstFile(root)), read_file(dstFile(reference))) << c.what;
    }
}

// With a good header but neither an open file nor the switch, each copy entry refuses with its own
// code and message.
TEST(Dalog, CopyingNeedsAnOpenFileOrTheNoWriteSwitch) {
    Bytes e = eventWith(1, 1, {tableA(1)}).bytes();
    dalogstream dl;
    dl.setEvent(e.data());
    EventHdr hdr;
    ASSERT_GT(dl.ReadHeader(hdr), 0);
    EXPECT_EQ(dl.CopyEvent(), KEP_NOT_OPEN);
    EXPECT_STREQ(dl.getErrorMsg(), "dalogstream::CopyEvent: stream is not open\n");
    EXPECT_EQ(dl.CopyTable(), KEP_FAILURE);
    EXPECT_STREQ(dl.getErrorMsg(), "dalogstream::CopyTable: stream is not open.\n");
}

TEST(Dalog, NoWriteWalksAndChecksEventsButWritesNothing) {
    DataRoot root;
    dalogstream dl;
    dl.setNoWrite(1);
    Bytes e1 = eventWith(1, 1, {tableA(1), tableB(1)}).bytes();
    EXPECT_EQ(logEvent(dl, e1), 0);
    // open did nothing: no file is open.
    EXPECT_EQ(dl.is_open(), 0);
    EXPECT_EQ(dl.fileBytes(), 0);
    EXPECT_EQ(dl.eventStart(), 0u);
    EXPECT_FALSE(exists(root.real() + "/99"));
    // Definitions met while nothing is written carry position 1.
    EXPECT_EQ(getBE(&e1[36 + definitionSize(tableA(0)) + 8]), 1u);
    // The nodes know the positions this event gave the definitions.
    const std::uint32_t posB = 36 + definitionSize(tableA(0)) + tableSize(tableA(0));
    ASSERT_NE(dl.FindPositionInList(posB), nullptr);
    EXPECT_STREQ(dl.FindPositionInList(posB)->name.get(), "Bee");
    // A's definition was met at position 36, so looking it up by position or by name gives the
    // same node.
    EXPECT_EQ(dl.FindPositionInList(36), dl.FindNameInList("A"));
    // 40 lies inside definition A, not at the start of any definition.
    EXPECT_EQ(dl.FindPositionInList(40), nullptr);
    // InitList forgets every node.
    dl.InitList();
    EXPECT_EQ(dl.FindPositionInList(36), nullptr);
    // Events are still tested.
    Bytes broken = eventWith(1, 2, {tableA(1)}).bytes();
    // The run word of the end object (word 2 of the last 16 bytes) is set to 77.
    putBE(broken, broken.size() - 8, 77);
    EXPECT_EQ(logEvent(dl, broken), KEP_INVALID_DATA);
    EXPECT_STREQ(dl.getErrorMsg(),
                 "dalogstream::CopyTable: Wrong event tail!Header(run 1234, event 2), but Tail(run 77, event 2)\n");
    // Nothing was written, so close reports 0 bytes.
    EXPECT_EQ(dl.close(), 0);
}

// The A met while the switch was on is in no file. When writing starts, the next event's A
// definition is stored, and the file equals that event exactly.
TEST(Dalog, DefinitionsMetWhileNotWritingAreWrittenToTheNextFile) {
    DataRoot root;
    dalogstream dl;
    dl.setNoWrite(1);
    Bytes e1 = eventWith(1, 1, {tableA(1)}).bytes();
    ASSERT_EQ(logEvent(dl, e1), 0);
    dl.setNoWrite(0);
    const Bytes source = eventWith(1, 2, {tableA(2)}).bytes();
    Bytes e2 = source;
    ASSERT_EQ(logEvent(dl, e2), 0) << dl.getErrorMsg();
    dl.close();
    EXPECT_EQ(read_file(dstFile(root)), std::string(source.begin(), source.end()));
}

// ---------------------------------------------------------------------------
// open: names, directories, messages

TEST(DalogOpen, NamesFilesByKindYearAndSubtree) {
    struct Case {
        int kind;
        DSTPath path;
        bool test;
        const char* relative;
    };
    // Type 0 goes under dst with ".dst" and type 1 under mini with ".mini". The year gives its
    // last two digits, the experiment two digits, the run at least five and the file number at
    // least three.
    const Case cases[] = {
        {0, {1999, 5, 1234, 1}, false, "REAL/99/exp05/dst/run01234/run01234_file001.dst"},
        {1, {1999, 5, 1234, 1}, false, "REAL/99/exp05/mini/run01234/run01234_file001.mini"},
        {0, {2003, 12, 7, 12}, false, "REAL/03/exp12/dst/run00007/run00007_file012.dst"},
        {1, {2000, 1, 123456, 0}, false, "REAL/00/exp01/mini/run123456/run123456_file000.mini"},
        {0, {1999, 5, 1234, 1000}, true, "TEST/99/exp05/dst/run01234/run01234_file1000.dst"},
    };
    for (const Case& c : cases) {
        DataRoot root;
        // TEST_Flag selects TEST instead of REAL. It is put back to 0 at the end of each case so
        // that later tests use REAL.
        TEST_Flag = c.test ? 1 : 0;
        Event model = eventWith(1, 1, {tableA(1)});
        // The event's type chooses the kind, and its run is taken from the path so that header and
        // path agree.
        model.type = c.kind;
        model.run = c.path.run;
        Bytes e = model.bytes();
        dalogstream dl;
        EXPECT_EQ(logEvent(dl, e, c.path), 0) << c.relative << ": " << dl.getErrorMsg();
        EXPECT_EQ(std::string(dl.file().getname()), root.root() + "/" + c.relative);
        EXPECT_EQ(std::string(dl.subtreePath()), root.root() + (c.test ? "/TEST" : "/REAL"));
        dl.close();
        // The file holds the one event whole.
        EXPECT_EQ(read_file(root.root() + "/" + c.relative).size(), e.size()) << c.relative;
        TEST_Flag = 0;
    }
}

TEST(DalogOpen, MakesMissingDirectoriesWithMode0755AndNeverTruncatesAFile) {
    DataRoot root;
    // The directory checks run in a child, because umask(0) changes the mask of the whole process.
    // With the mask cleared, the modes seen are exactly those the copier asks for.
    inChild([&] {
        ::umask(0);
        dalogstream dl;
        Bytes e = eventWith(1, 1, {tableA(1)}).bytes();
        ASSERT_EQ(logEvent(dl, e), 0);
        dl.close();
        for (const char* d : {"/99", "/99/exp05", "/99/exp05/dst", "/99/exp05/dst/run01234"})
            EXPECT_EQ(modeOf(root.real() + d), 0755u) << d;
        EXPECT_EQ(modeOf(dstFile(root)), 0644u);
    });
    // A file of that name holding anything is kept as it is: opening fails.
    const std::string old(5000, 'x');
    kep::test::write_file(dstFile(root), old);
    {
        dalogstream dl;
        Bytes e = eventWith(1, 2, {tableA(2)}).bytes();
        EXPECT_EQ(logEvent(dl, e), KEP_FAILURE);
        EXPECT_EQ(dl.getErrorMsg(), "dalogstream::open: " + dstFile(root) + " exists already and is kept\n");
        EXPECT_EQ(dl.is_open(), 0);
        EXPECT_EQ(read_file(dstFile(root)), old);
    }
    // An empty one has nothing to lose and is written.
    kep::test::write_file(dstFile(root), "");
    dalogstream dl;
    Bytes e = eventWith(1, 2, {tableA(2)}).bytes();
    ASSERT_EQ(logEvent(dl, e), 0) << dl.getErrorMsg();
    dl.close();
    EXPECT_EQ(read_file(dstFile(root)).size(), e.size());
}

TEST(DalogOpen, FailuresGiveTheirMessages) {
    struct Case {
        const char* what;
        std::function<void(const DataRoot&)> prepare;
        DSTPath path;
        int kind;
        int rc;
        std::function<std::string(const DataRoot&)> message;
    };
    // A regular file holding "x" where open wants a directory makes its mkdir fail with EEXIST.
    auto file = [](const std::string& p) { kep::test::write_file(p, "x"); };
    const std::string exists = ::strerror(EEXIST);
    const std::vector<Case> cases = {
        {"root unset", [](const DataRoot&) { ::unsetenv("QV_ROOT_PATH"); }, kPath, 0, KEP_FAILURE,
         [](const DataRoot&) { return std::string("Environment variable QV_ROOT_PATH is not set up!\n"); }},
        {"root empty", [](const DataRoot&) { ::setenv("QV_ROOT_PATH", "", 1); }, kPath, 0, KEP_FAILURE,
         [](const DataRoot&) { return std::string("Env. var. QV_ROOT_PATH MUST contain absolute path!\n"); }},
        {"root relative", [](const DataRoot&) { ::setenv("QV_ROOT_PATH", "data", 1); }, kPath, 0, KEP_FAILURE,
         [](const DataRoot&) { return std::string("Env. var. QV_ROOT_PATH MUST contain absolute path!\n"); }},
        {"year 0", [](const DataRoot&) {}, {0, 5, 1234, 1}, 0, KEP_FAILURE,
         [](const DataRoot&) { return std::string(); }},
        {"experiment 0", [](const DataRoot&) {}, {1999, 0, 1234, 1}, 0, KEP_FAILURE,
         [](const DataRoot&) { return std::string(); }},
        {"run 0", [](const DataRoot&) {}, {1999, 5, 0, 1}, 0, KEP_FAILURE,
         [](const DataRoot&) { return std::string(); }},
        {"event kind 2", [](const DataRoot&) {}, kPath, 2, KEP_FAILURE,
         [](const DataRoot&) { return std::string("dalogstream::open: No file name for event kind 2\n"); }},
        {"no subtree", [](const DataRoot& r) { ::rmdir(r.real().c_str()); }, kPath, 0, KEP_FAILURE,
         [](const DataRoot& r) {
             // With REAL removed, the check of the subtree fails with ENOENT.
             return "dalogstream::open: Wrong path " + r.real() + " : " + ::strerror(ENOENT) + "\n";
         }},
        {"year directory is a file", [&](const DataRoot& r) { file(r.real() + "/99"); }, kPath, 0, KEP_FAILURE,
         [&](const DataRoot& r) { return "dalogstream::open: 'mkdir " + r.real() + "/99' error : " + exists + "\n"; }},
        {"experiment directory is a file",
         [&](const DataRoot& r) {
             ::mkdir((r.real() + "/99").c_str(), 0755);
             file(r.real() + "/99/exp05");
         },
         kPath, 0, KEP_FAILURE,
         [&](const DataRoot& r) {
             return "dalogstream::open: 'mkdir " + r.real() + "/99/exp05' error : " + exists + "\n";
         }},
        {"mini directory is a file",
         [&](const DataRoot& r) {
             ::mkdir((r.real() + "/99").c_str(), 0755);
             ::mkdir((r.real() + "/99/exp05").c_str(), 0755);
             file(r.real() + "/99/exp05/mini");
         },
         kPath, 1, KEP_FAILURE,
         [&](const DataRoot& r) {
             return "dalogstream::open: 'mkdir " + r.real() + "/99/exp05/mini' error: " + exists + "\n";
         }},
        {"run directory is a file",
         [&](const DataRoot& r) {
             ::mkdir((r.real() + "/99").c_str(), 0755);
             ::mkdir((r.real() + "/99/exp05").c_str(), 0755);
             ::mkdir((r.real() + "/99/exp05/dst").c_str(), 0755);
             file(r.real() + "/99/exp05/dst/run01234");
         },
         kPath, 0, KEP_FAILURE,
         [&](const DataRoot& r) {
             return "dalogstream::open: 'mkdir " + r.real() + "/99/exp05/dst/run01234' error: " + exists + "\n";
         }},
        {"root too long for the paths",
         [](const DataRoot& r) { ::setenv("QV_ROOT_PATH", (r.root() + "/" + std::string(230, 'r')).c_str(), 1); },
         kPath, 0, KEP_INVALID_DATA,
         [](const DataRoot&) {
             // The 230 characters added to the root leave too little room for the tree's paths.
             // This is the only case coded KEP_INVALID_DATA.
             return std::string("dalogstream::open: QV_ROOT_PATH is too long for the data tree paths\n");
         }},
    };
    for (const Case& c : cases) {
        // DataRoot's constructor sets QV_ROOT_PATH to its own directory, which undoes whatever the
        // previous case did to the variable.
        DataRoot root;
        c.prepare(root);
        Event model = eventWith(1, 1, {tableA(1)});
        model.type = c.kind;
        Bytes e = model.bytes();
        dalogstream dl;
        dl.setEvent(e.data());
        EventHdr hdr;
        ASSERT_GT(dl.ReadHeader(hdr), 0);
        // Open is called directly after a good header. Year, experiment or run 0 fail without a
        // message.
        EXPECT_EQ(dl.open(c.path), c.rc) << c.what;
        EXPECT_EQ(dl.getErrorMsg(), c.message(root)) << c.what;
        // No failing open leaves the stream open.
        EXPECT_EQ(dl.is_open(), 0) << c.what;
    }
}

TEST(DalogOpen, NoWriteOpensNothingAndAnOpenFileStaysAsItIs) {
    DataRoot root;
    dalogstream dl;
    dl.setNoWrite(1);
    ::unsetenv("QV_ROOT_PATH");  // not even looked at
    // With the switch on, open succeeds without a root and leaves the stream closed.
    EXPECT_EQ(dl.open(kPath), 0);
    EXPECT_EQ(dl.is_open(), 0);
    ::setenv("QV_ROOT_PATH", root.root().c_str(), 1);

    dalogstream writer;
    Bytes e = eventWith(1, 1, {tableA(1)}).bytes();
    ASSERT_EQ(logEvent(writer, e), 0);
    const std::string name = writer.file().getname();
    EXPECT_EQ(writer.open(kPath), 0);  // already open: nothing changes
    EXPECT_EQ(std::string(writer.file().getname()), name);
    // The second open did not start a new file: the byte count is still that of the one event.
    EXPECT_EQ(writer.fileBytes(), static_cast<int>(e.size()));
}

// A child keeps its copier's file open while this process asks which lock would block a write
// lock. The pipes order the steps: ready comes after the child's first event, and done comes
// before it closes.
TEST(DalogOpen, TheFileIsLockedWhileOpen) {
    DataRoot root;
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    kep::test::Child holder([&] {
        dalogstream dl;
        Bytes e = eventWith(1, 1, {tableA(1)}).bytes();
        if (logEvent(dl, e) != 0) return 1;
        char c = 'r';
        if (::write(ready[1], &c, 1) != 1) return 2;
        if (::read(done[0], &c, 1) != 1) return 3;
        return dl.close() > 0 ? 0 : 4;
    });
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    const int fd = ::open(dstFile(root).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_GETLK with l_start and l_len 0 asks about the whole file. It fills fl with a conflicting
    // lock, or sets l_type to F_UNLCK when there is none.
    ASSERT_EQ(::fcntl(fd, F_GETLK, &fl), 0);
    EXPECT_EQ(fl.l_type, F_WRLCK);
    EXPECT_EQ(fl.l_pid, holder.pid());
    ::close(fd);
    ASSERT_EQ(::write(done[1], "d", 1), 1);
    const auto r = holder.wait(30);
    EXPECT_TRUE(r.exited && r.exit_code == 0);
    for (int f : {ready[0], ready[1], done[0], done[1]}) ::close(f);
}

// A disk that fills up in the middle of an event: the event is refused and
// taken out again, and once there is room the next one follows the last
// complete event.
TEST(Dalog, FullDiskLeavesOnlyWholeEvents) {
    kep::test::TempDir dir;
    inChild([&] {
        // A private mount namespace keeps the 64 KiB tmpfs to this child alone. Without root the
        // test is reported as skipped.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=64k") != 0)
            skipInChild("cannot mount a small tmpfs here (needs root)");
        const std::string root = dir.path();
        ::mkdir((root + "/REAL").c_str(), 0755);
        ::setenv("QV_ROOT_PATH", root.c_str(), 1);
        dalogstream dl;
        std::vector<std::uint32_t> values(500);
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i);
        Bytes first = eventWith(1, 1, {intColumn("BIG", values)}).bytes();
        ASSERT_EQ(logEvent(dl, first), 0);
        // The first event is flushed to disk before space runs out.
        ASSERT_EQ(dl.file().buflush(), 0);
        // Fill the file system but for a little room.
        const std::string filler = root + "/filler";
        const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        const std::string block(1024, 'f');
        off_t size = 0;
        while (::write(fd, block.data(), block.size()) == static_cast<ssize_t>(block.size())) size += 1024;
        ASSERT_EQ(::ftruncate(fd, size - 6 * 1024), 0);
        ::close(fd);

        // Each event is flushed, as the logger does; one that stays in the
        // buffer reaches the file with the next flush.
        int logged = 1, rc = 0;
        // Stops at the first negative code from logging or flushing, or after 48 events.
        for (int n = 2; n < 50 && rc >= 0; ++n) {
            Bytes e = eventWith(1, n, {intColumn("BIG", values)}).bytes();
            rc = logEvent(dl, e);
            if (rc >= 0) {
                // logged counts every event CopyEvent accepted, including one whose flush fails
                // right after. The expected event count below relies on that.
                ++logged;
                rc = dl.file().buflush();
            }
        }
        EXPECT_TRUE(rc == KEP_DISK_OVERFLOW || rc == KEP_FAILURE) << rc;
        ::unlink(filler.c_str());
        // With the filler removed there is room again. The next event must follow the last
        // complete event.
        Bytes last = eventWith(1, 99, {intColumn("BIG", values)}).bytes();
        ASSERT_EQ(logEvent(dl, last), 0) << dl.getErrorMsg() << " / " << dl.file().getErrorMsg();
        ASSERT_GT(dl.close(), 0);
        std::vector<FileEvent> events;
        ASSERT_TRUE(parseFile(read_file(root + "/REAL/99/exp05/dst/run01234/run01234_file001.dst"), &events));
        // The file holds the logged events plus event 99, all whole.
        ASSERT_EQ(events.size(), static_cast<std::size_t>(logged + 1));
        EXPECT_EQ(events.back().hdr[1], 99);
        // The library's reader must find the same number of events.
        EXPECT_EQ(readBack(root + "/REAL/99/exp05/dst/run01234/run01234_file001.dst").size(), events.size());
    });
}

// ---------------------------------------------------------------------------
// Feeding the event manager (partitions live at fixed keys: every test runs in
// an IPC namespace of its own)

namespace {

// Attaches the copier to a new partition and registers this process as a
// consumer of every event.
void feedingCopier(dalogstream& dl, int segmentLength = 4096) {
    // "LOGTEST" names the partition that openEmg attaches.
    ASSERT_EQ(dl.SetEmgPartition("LOGTEST"), 0);
    dl.setEmgFeeding(1);
    // Segment length in bytes. A record longer than a segment is refused.
    dl.setEmgSegmentLength(segmentLength);
    ASSERT_EQ(dl.openEmg(4), 0);
    ASSERT_EQ(dl.emgAttached(), 1);
    // Registers this same process as a consumer of every event, with no quota, so nextRecord reads
    // what the copier hands over.
    ASSERT_EQ(emg_consum(0xffffffffu, 0xffffffffu, 0, EMGSC_NOQUOTA), 0);
}

// The next record handed to this process's consumer slot, or an empty one.
Bytes nextRecord() {
    // Large enough for any record these tests hand over.
    Bytes buf(65536);
    // With EMG_NOWAIT the call returns at once. Anything but 0, whether no record is waiting or an
    // error, gives an empty vector.
    if (emg_get_event(buf.data(), static_cast<int>(buf.size()), EMG_NOWAIT) != 0) return {};
    // Word 0 of a record is its byte count, big-endian; the buffer is cut to it.
    buf.resize(getBE(buf.data()));
    return buf;
}

// Any shared memory segment at keys 32 to 39 counts as the partition. shmget with size 0 and no
// flags only looks a segment up.
bool partitionExists() {
    for (int key = 32; key <= 39; ++key)
        if (::shmget(key, 0, 0) >= 0) return true;
    return false;
}

}  // namespace

TEST(DalogEmg, DevtRecordsReachThePartitionInEveryTarget) {
    DataRoot root;
    inChild(
        [&] {
            dalogstream dl;
            feedingCopier(dl);
            std::uint32_t seq = 1;
            for (int target : {1, 2, 3}) {
                // 101 bytes is not whole words. devtTable pads the table, yet the record handed
                // over has the 101 bytes its own count gives.
                for (std::uint32_t bytes : {20u, 101u, 400u}) {
                    const Bytes record = rawRecord(seq, bytes);
                    // Table A and the DEVTX table ride along. Only the table named exactly DEVT is
                    // handed over.
                    Bytes e = eventWith(target, static_cast<std::int32_t>(seq),
                                        {tableA(seq), devtTable(record), devtTable(rawRecord(900, 64), 1, "DEVTX")})
                                  .bytes();
                    ASSERT_EQ(logEvent(dl, e), 0) << dl.getErrorMsg();
                    EXPECT_EQ(nextRecord(), record) << "target " << target << " bytes " << bytes;
                    EXPECT_TRUE(nextRecord().empty()) << "only DEVT is handed over";
                    ++seq;
                }
            }
            // Feeding switched off: the partition stays attached and gets nothing.
            dl.setEmgFeeding(0);
            Bytes quiet = eventWith(1, 99, {devtTable(rawRecord(99, 40))}).bytes();
            ASSERT_EQ(logEvent(dl, quiet), 0);
            EXPECT_TRUE(nextRecord().empty());
            EXPECT_EQ(dl.emgAttached(), 1);
            dl.close();
            // This process's consumer registration is released first. Then closeEmg removes the
            // partition, as partitionExists shows.
            emg_relcon();
            EXPECT_EQ(dl.closeEmg(), 0);
            EXPECT_EQ(dl.emgAttached(), 0);
            EXPECT_FALSE(partitionExists());
        },
        60, true);
}

TEST(DalogEmg, NoWriteStillFeedsThePartition) {
    DataRoot root;
    inChild(
        [&] {
            dalogstream dl;
            dl.setNoWrite(1);
            // The switch stops writing to a file only, not the hand-over to the partition.
            feedingCopier(dl);
            const Bytes record = rawRecord(5, 48);
            Bytes e = eventWith(1, 5, {devtTable(record)}).bytes();
            ASSERT_EQ(logEvent(dl, e), 0) << dl.getErrorMsg();
            EXPECT_EQ(nextRecord(), record);
            EXPECT_FALSE(exists(root.real() + "/99"));
            EXPECT_EQ(dl.fileBytes(), 0);
        },
        60, true);
}

TEST(DalogEmg, RecordsThatDoNotFitAreRefused) {
    DataRoot root;
    inChild(
        [&] {
            dalogstream dl;
            // Segments of 256 bytes here, so a record of 300 bytes cannot fit.
            feedingCopier(dl, 256);
            Bytes good1 = eventWith(1, 1, {tableA(1)}).bytes();
            ASSERT_EQ(logEvent(dl, good1), 0);

            // A byte count beyond the table would make the hand-over read past the event.
            Bytes record = rawRecord(2, 64);
            // Word 0 of a record is its byte count. 4000 claims far more than the 64 bytes its
            // table holds.
            putBE(record, 0, 4000);
            Bytes e = eventWith(1, 2, {devtTable(record)}).bytes();
            EXPECT_EQ(logEvent(dl, e), KEP_INVALID_DATA);
            EXPECT_STREQ(dl.getErrorMsg(), "dalogstream::CopyTable: DEVT record of 4000 bytes exceeds its table (64 bytes)\n");

            // A table that is not raw-coded does not carry the record as it was.
            Table packed = devtTable(rawRecord(3, 64));
            // packed[0] is the column's code word. intColumn always puts 0 there, and 2 makes the
            // column something other than raw.
            packed.packed[0] = 2;
            e = eventWith(1, 3, {packed}).bytes();
            EXPECT_EQ(logEvent(dl, e), KEP_INVALID_DATA);
            EXPECT_STREQ(dl.getErrorMsg(), "dalogstream::CopyTable: DEVT table holds no raw record\n");

            // Longer than a segment: the event manager's code 7.
            e = eventWith(1, 4, {devtTable(rawRecord(4, 300))}).bytes();
            EXPECT_EQ(logEvent(dl, e), -100 - EMG_TOO_BIG);
            EXPECT_TRUE(nextRecord().empty());

            // Shorter than the words the event manager reads of every record:
            // refused as it is placed, after the record before it was placed.
            Bytes tiny(16, 0);
            putBE(tiny, 0, 16);
            e = eventWith(1, 9, {devtTable(rawRecord(9, 100)), devtTable(tiny)}).bytes();
            EXPECT_EQ(logEvent(dl, e), -100 - EMG_TOO_BIG);
            EXPECT_STREQ(dl.getErrorMsg(),
                         "dalogstream::FeedEvent: DEVT record of 16 bytes cannot be placed in a segment (7)\n");
            // Neither record of event 9 reaches the consumer, not even the one placed before the
            // refusal.
            EXPECT_TRUE(nextRecord().empty());

            // A good event after three refused ones is written and fed as usual.
            Bytes good2 = eventWith(1, 5, {devtTable(rawRecord(5, 100))}).bytes();
            ASSERT_EQ(logEvent(dl, good2), 0) << dl.getErrorMsg();
            EXPECT_EQ(nextRecord(), rawRecord(5, 100));
            // The refused events are not in the file.
            EXPECT_EQ(dl.close(), static_cast<int>(good1.size() + good2.size()));
            std::vector<FileEvent> events;
            ASSERT_TRUE(parseFile(read_file(dstFile(root)), &events));
            ASSERT_EQ(events.size(), 2u);
            // The second event in the file is event 5: none of the refused events are there.
            EXPECT_EQ(events[1].hdr[1], 5);
        },
        60, true);
}

// An owner that files an event in several places: the records wait for
// FeedEvent, and a withdrawn event leaves nothing (not its bytes, its new
// definitions or its byte count), even once it has reached the disk.
TEST(DalogEmg, RecordsWaitForFeedEventAndAWithdrawnEventLeavesNothing) {
    DataRoot root;
    inChild(
        [&] {
            dalogstream dl;
            feedingCopier(dl);
            Bytes first = eventWith(1, 1, {tableA(1), devtTable(rawRecord(1, 40))}).bytes();
            ASSERT_EQ(logEvent(dl, first), 0) << dl.getErrorMsg();
            EXPECT_EQ(nextRecord(), rawRecord(1, 40));
            // Flushed, so the first event is on disk before the second is written.
            ASSERT_EQ(dl.file().buflush(), 0);
            const int bytes = dl.fileBytes();
            const std::string before = read_file(dstFile(root));

            auto second = [] { return eventWith(1, 2, {tableA(2), tableC(2), devtTable(rawRecord(2, 44))}).bytes(); };
            Bytes withdrawn = second();
            dl.setEvent(withdrawn.data());
            EventHdr hdr;
            ASSERT_GT(dl.ReadHeader(hdr), 0);
            // WriteEvent writes the event to the file without handing its records on. FeedEvent is
            // the step that hands them on.
            ASSERT_EQ(dl.WriteEvent(), 0) << dl.getErrorMsg();
            EXPECT_TRUE(nextRecord().empty()) << "handed on before FeedEvent";
            // After the flush, the event to be withdrawn is on disk and the file is longer than
            // before.
            ASSERT_EQ(dl.file().buflush(), 0);
            EXPECT_GT(read_file(dstFile(root)).size(), before.size());
            // WithdrawEvent takes the bytes out even from the disk. The file equals its earlier
            // bytes again, and the byte count goes back.
            EXPECT_EQ(dl.WithdrawEvent(), 0);
            EXPECT_EQ(read_file(dstFile(root)), before);
            EXPECT_EQ(dl.fileBytes(), bytes);
            EXPECT_EQ(dl.FeedEvent(), 0);  // nothing held any more
            EXPECT_TRUE(nextRecord().empty());

            // Its retry is filed once, with the definition of CC again.
            Bytes retried = second();
            // CC was new in the withdrawn event and was forgotten with it, so the retry stores
            // CC's definition again. A is still known from the first event.
            ASSERT_EQ(logEvent(dl, retried), 0) << dl.getErrorMsg();
            EXPECT_EQ(nextRecord(), rawRecord(2, 44));
            const int closed = dl.close();
            // close returns the byte count of the file as it lies on disk.
            EXPECT_EQ(closed, static_cast<int>(read_file(dstFile(root)).size()));
            const auto events = readBack(dstFile(root));
            ASSERT_EQ(events.size(), 2u);
            // The retried event's tables, in order: A, CC and DEVT.
            ASSERT_EQ(events[1].size(), 3u);
            EXPECT_EQ(events[1][1].name, "CC");
            EXPECT_EQ(events[1][1].values, unpacked(tableC(2)));
        },
        60, true);
}

TEST(DalogEmg, AttachFailuresAreReportedAsMinus100MinusTheCode) {
    inChild(
        [&] {
            dalogstream small;
            ASSERT_EQ(small.SetEmgPartition("LOGTEST"), 0);
            // Segments of 1000 bytes, shorter than those a copier asks for when none is set.
            small.setEmgSegmentLength(1000);
            ASSERT_EQ(small.openEmg(4), 0);
            EXPECT_EQ(small.openEmg(4), 0);  // attached already: nothing to do
            // Another process that wants longer segments than the partition has.
            const auto r = kep::test::run_in_child([] {
                dalogstream big;
                big.SetEmgPartition("LOGTEST");
                const int rc = big.openEmg(4);
                // The event manager's code comes back as -100 minus it, and the message names the
                // code as emg_attach returned it.
                CHILD_EXPECT(rc == -100 - EMG_INCOMPATIBLE && big.emgAttached() == 0);
                CHILD_EXPECT(std::string(big.getErrorMsg()) ==
                             "dalogstream::openEmg: emg_attach of 'LOGTEST' returned 18\n");
                return 0;
            });
            EXPECT_TRUE(r.exited && r.exit_code == 0);
            // Attach only, and no such partition: code 5.
            const auto only = kep::test::run_in_child([] {
                dalogstream other;
                other.SetEmgPartition("NOSUCH");
                return other.openEmg(EMG_ATTACH_ONLY) == -100 - EMG_NO_PARTITION ? 0 : 1;
            });
            EXPECT_TRUE(only.exited && only.exit_code == 0);
        },
        60, true);
}

TEST(DalogEmg, DestructionReleasesThePartition) {
    DataRoot root;
    inChild(
        [&] {
            {
                dalogstream dl;
                ASSERT_EQ(dl.SetEmgPartition("LOGTEST"), 0);
                ASSERT_EQ(dl.openEmg(4), 0);
                EXPECT_TRUE(partitionExists());
                Bytes e = eventWith(1, 1, {tableA(1)}).bytes();
                ASSERT_EQ(logEvent(dl, e), 0);
            }
            // Destruction released the partition and closed the file, which now holds the one
            // event.
            EXPECT_FALSE(partitionExists());
            // The file was closed too.
            EXPECT_EQ(read_file(dstFile(root)).size(), eventWith(1, 1, {tableA(1)}).bytes().size());
        },
        60, true);
}

// ---------------------------------------------------------------------------
// The RICH display package's rules: writing decided by the no-write switch
// alone, every event counted into the file bytes.

namespace {

// Selects the display package's rules for one test and restores them after.
class RichRules {
public:
    // The variant holds for every copier until the destructor sets Acquisition again, even when an
    // assertion ends the test early.
    RichRules() { kep::setLoggerVariant(LoggerVariant::RichDisplay); }
    ~RichRules() { kep::setLoggerVariant(LoggerVariant::Acquisition); }
    // Not copyable, so the variant is restored once, by the one object that set it.
    RichRules(const RichRules&) = delete;
    RichRules& operator=(const RichRules&) = delete;
};

}  // namespace

TEST(DalogRichRules, NoWriteStopsWritingToAnOpenFileAndStillCountsTheBytes) {
    DataRoot root;
    RichRules rules;
    dalogstream dl;
    const Bytes first = eventWith(1, 1, {tableA(1)}).bytes();
    Bytes e1 = first;
    ASSERT_EQ(logEvent(dl, e1), 0) << dl.getErrorMsg();
    ASSERT_EQ(dl.is_open(), 1);

    // Under these rules the switch stops writing even to an open file, and the file stays open.
    dl.setNoWrite(1);
    Bytes e2 = eventWith(1, 2, {tableA(2), tableB(2)}).bytes();
    ASSERT_EQ(logEvent(dl, e2), 0) << dl.getErrorMsg();
    EXPECT_EQ(dl.is_open(), 1);
    EXPECT_EQ(dl.eventStart(), 0u);
    // Nothing of the second event reached the file, but its bytes (with the
    // definition of A, already in the file, left out) are counted.
    const std::uint32_t secondBytes = static_cast<std::uint32_t>(e2.size()) - definitionSize(tableA(0));
    EXPECT_EQ(dl.fileBytes(), static_cast<int>(first.size() + secondBytes));
    // The flush shows that nothing of event 2 waited in the buffer: the file holds the first event
    // only.
    EXPECT_EQ(dl.file().buflush(), 0);
    EXPECT_EQ(read_file(dstFile(root)), std::string(first.begin(), first.end()));
    // Definitions met while not writing carry position 1, so the table of
    // "Bee" points there.
    EXPECT_EQ(getBE(&e2[36 + definitionSize(tableA(0)) + tableSize(tableA(0)) + definitionSize(tableB(0)) + 8]), 1u);

    // A failing event while not writing leaves the definitions of the file
    // alone: A is still left out of the next written event.
    Bytes broken = eventWith(1, 3, {tableA(3)}).bytes();
    // The end object's run word set to 77 makes event 3 fail.
    putBE(broken, broken.size() - 8, 77);
    EXPECT_EQ(logEvent(dl, broken), KEP_INVALID_DATA);
    // Writing again: the next event goes to the open file.
    dl.setNoWrite(0);
    Bytes e4 = eventWith(1, 4, {tableA(4)}).bytes();
    ASSERT_EQ(logEvent(dl, e4), 0) << dl.getErrorMsg();
    dl.close();
    // e4 is stored without A's definition. A, from the first event, is still known after the
    // failing event.
    EXPECT_EQ(read_file(dstFile(root)).size(), first.size() + e4.size() - definitionSize(tableA(0)));
}

TEST(DalogRichRules, NoWriteCountsTowardsTheSizeLimitWithoutAFile) {
    DataRoot root;
    RichRules rules;
    dalogstream dl;
    dl.setNoWrite(1);
    Bytes e1 = eventWith(1, 1, {tableA(1)}).bytes();
    // The limit is one byte above the first event. The first event does not reach it; the second
    // passes it.
    dl.setSizeLimit(static_cast<int>(e1.size()) + 1);
    ASSERT_EQ(logEvent(dl, e1), 0);
    EXPECT_EQ(dl.fileBytes(), static_cast<int>(e1.size()));
    // open does not reset the count while the switch is on.
    Bytes e2 = eventWith(1, 2, {tableA(2)}).bytes();
    // The total of both events, with A's definition left out of the second, is returned because
    // the limit is passed.
    EXPECT_EQ(logEvent(dl, e2), static_cast<int>(e1.size() + e2.size() - definitionSize(tableA(0))));
    EXPECT_EQ(dl.is_open(), 0);
    EXPECT_FALSE(exists(root.real() + "/99"));
    // close reports the counted bytes, though nothing was written.
    EXPECT_EQ(dl.close(), dl.fileBytes());
}

TEST(DalogRichRules, OpenPrintsThePathNumbersAfterTheRootIsAccepted) {
    struct Case {
        const char* what;
        const char* root;  // null: unset
        DSTPath path;
        int rc;
        const char* printed;
    };
    DataRoot root;
    const std::string good = root.root();
    // Unset and relative roots fail before anything is printed. With a good root the numbers are
    // printed even when run 0 then makes open fail.
    const Case cases[] = {
        {"unset root", nullptr, kPath, KEP_FAILURE, ""},
        {"relative root", "relative/root", kPath, KEP_FAILURE, ""},
        {"run 0", good.c_str(), DSTPath{1999, 5, 0, 1}, KEP_FAILURE, "PPPPPPPPPp.run = 0 p.exp = 5 p.year = 1999\n"},
        {"opened", good.c_str(), kPath, 0, "PPPPPPPPPp.run = 1234 p.exp = 5 p.year = 1999\n"},
    };
    RichRules rules;
    for (const Case& c : cases) {
        if (c.root) {
            ::setenv("QV_ROOT_PATH", c.root, 1);
        } else {
            ::unsetenv("QV_ROOT_PATH");
        }
        dalogstream dl;
        Bytes e = eventWith(1, 1, {tableA(1)}).bytes();
        dl.setEvent(e.data());
        EventHdr hdr;
        ASSERT_GT(dl.ReadHeader(hdr), 0);
        // Collects what open prints to standard output; finish gives it as a string.
        kep::test::StdoutCapture out;
        EXPECT_EQ(dl.open(c.path), c.rc) << c.what;
        EXPECT_EQ(out.finish(), c.printed) << c.what;
        EXPECT_EQ(dl.is_open(), c.rc == 0 ? 1 : 0) << c.what;
    }
    ::setenv("QV_ROOT_PATH", good.c_str(), 1);
}
