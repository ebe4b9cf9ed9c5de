// Each stream kind driven through handles end to end: files, memory blocks,
// a ring between two processes, a run's index with its data file, and the
// event directory of a whole data tree.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_process.h"
#include "gpack_test_util.h"
#include "ipc_cleanup.h"
#include "temp_dir.h"

using gpack_test::HandleTest;
using gpack_test::header;

namespace {

// Writes one event of two tables ("A": 2 rows of 3I, "B": 1 row of F) on h.
void putEvent(int h, int run, int event, int type = FullEvent) {
    EventHdr hdr = header(run, event, type);
    const int a[6] = {event, 2, 3, 4, 5, -event};
    const float b[1] = {1.5f * static_cast<float>(event)};
    ASSERT_EQ(gp_putevt(h, &hdr), 0) << gp_errmsg(h);
    ASSERT_EQ(gp_puttab(h, "A", 3, 2, "3I", a), 0) << gp_errmsg(h);
    ASSERT_EQ(gp_puttab(h, "B", 1, 1, "F", b), 0) << gp_errmsg(h);
    ASSERT_EQ(gp_flush(h), 0) << gp_errmsg(h);
}

// Reads one event written by putEvent back from h and checks every value.
void expectEvent(int h, int run, int event, int type = FullEvent) {
    EventHdr hdr{};
    ASSERT_GT(gp_getevt(h, &hdr), 0) << gp_errmsg(h);
    EXPECT_EQ(hdr.run, run);
    EXPECT_EQ(hdr.event, event);
    EXPECT_EQ(hdr.exp, 7);
    EXPECT_EQ(hdr.type, type);
    int t = -1;
    EXPECT_EQ(gp_getevtype(h, &t), 0);
    EXPECT_EQ(t, type);

    char name[GP_NAME_SIZE];
    char format[GP_FORMAT_SIZE];
    int ncols = 0, nrows = 0;
    ASSERT_EQ(gp_gettabinfo(h, name, &ncols, &nrows), 24);
    EXPECT_STREQ(name, "A");
    EXPECT_EQ(ncols, 3);
    EXPECT_EQ(nrows, 2);
    int a[8] = {};
    // A wider row than the table's: the extra word of each row stays 0.
    ASSERT_EQ(gp_gettab(h, "A", 4, 2, format, a), 32);
    EXPECT_STREQ(format, "3I");
    const int wantA[8] = {event, 2, 3, 0, 4, 5, -event, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a[i], wantA[i]) << i;

    ASSERT_EQ(gp_gettabinfo(h, name, &ncols, &nrows), 4);
    EXPECT_STREQ(name, "B");
    float b = 0;
    ASSERT_EQ(gp_gettab(h, "B", 1, 1, format, &b), 4);
    EXPECT_EQ(b, 1.5f * static_cast<float>(event));
    EXPECT_EQ(gp_gettabinfo(h, name, &ncols, &nrows), KEP_END_OF_DATA);
}

}  // namespace

TEST_F(HandleTest, FileEventsRoundTripInEveryTarget) {
    kep::test::TempDir dir;
    for (int target : {BigEndianIEEE, LittleEndianIEEE, LittleEndianGFloat}) {
        SCOPED_TRACE(target);
        const std::string path = dir.file("events" + std::to_string(target));
        int w = gpack_test::openFile(path, WriteMode, target);
        putEvent(w, 11, 1);
        EXPECT_EQ(gp_getevtpos(w), 0);
        putEvent(w, 11, 2, MiniEvent);
        EXPECT_GT(gp_getevtpos(w), 0);
        gpack_test::closeHandle(w);

        int r = gpack_test::openFile(path, ReadMode);
        expectEvent(r, 11, 1);
        EXPECT_EQ(gp_getevtpos(r), 0);
        expectEvent(r, 11, 2, MiniEvent);
        EXPECT_GT(gp_getevtpos(r), 0);
        EventHdr hdr{};
        EXPECT_EQ(gp_getevt(r, &hdr), KEP_END_OF_DATA);
        gpack_test::closeHandle(r);
    }
}

TEST_F(HandleTest, SkippedTablesAndSetEventType) {
    kep::test::TempDir dir;
    int w = gpack_test::openFile(dir.file("f"), WriteMode);
    putEvent(w, 1, 1);
    putEvent(w, 1, 2);
    gpack_test::closeHandle(w);

    int r = gpack_test::openFile(dir.file("f"), ReadMode);
    EventHdr hdr{};
    char name[GP_NAME_SIZE];
    int ncols, nrows;
    ASSERT_GT(gp_getevt(r, &hdr), 0);
    ASSERT_EQ(gp_gettabinfo(r, name, &ncols, &nrows), 24);
    EXPECT_EQ(gp_skiptab(r), 0);
    ASSERT_EQ(gp_gettabinfo(r, name, &ncols, &nrows), 4);
    EXPECT_STREQ(name, "B");
    // Word 5 of the current header is the stream's, set and read through handles.
    EXPECT_EQ(gp_setevtype(r, 1), 0);
    int t = 0;
    EXPECT_EQ(gp_getevtype(r, &t), 0);
    EXPECT_EQ(t, 1);
    // Word 5 of a stream's header is an EventType; a directory takes any type.
    for (int bad : {-1, 3, 7}) EXPECT_EQ(gp_setevtype(r, bad), KEP_INVALID_DATA) << bad;
    EXPECT_EQ(gp_getevtype(r, &t), 0);
    EXPECT_EQ(t, 1);
    const int dirs = gp_setstream(GP_KEPSTREAM);
    EXPECT_EQ(gp_setevtype(dirs, 7), 0);
    EXPECT_EQ(gp_getevtype(dirs, &t), 0);
    EXPECT_EQ(t, 7);
    // getevt skips what is left of the event.
    expectEvent(r, 1, 2);
    gpack_test::closeHandle(r);
}

TEST_F(HandleTest, DeletingAnOpenFileStreamClosesItsFile) {
    kep::test::TempDir dir;
    int w = gpack_test::openFile(dir.file("f"), WriteMode);
    putEvent(w, 3, 9);
    EXPECT_EQ(gp_delstream(w), 0);  // no gp_close: the stream's destructor closes the file

    int r = gpack_test::openFile(dir.file("f"), ReadMode);
    expectEvent(r, 3, 9);
    gpack_test::closeHandle(r);
}

TEST_F(HandleTest, MemoryBlocksPassEventsBetweenHandles) {
    const int w = gp_setstream(GP_RAMSTREAM);
    const int r = gp_setstream(GP_RAMSTREAM);
    ASSERT_EQ(gp_open(w), 0);
    ASSERT_EQ(gp_open(r), 0);
    void* block = &block;
    EventHdr hdr = header(4, 1);
    ASSERT_EQ(gp_putevt(w, &hdr), 0);
    // Nothing is published while the event is being written.
    EXPECT_EQ(gp_geteventaddr(w, &block), 0);
    EXPECT_EQ(block, nullptr);
    ASSERT_EQ(gp_close(w), 0);  // the writer finishes its event below on a fresh one

    for (int event = 1; event <= 3; ++event) {
        const int writer = gp_setstream(GP_RAMSTREAM);
        ASSERT_EQ(gp_open(writer), 0);
        putEvent(writer, 4, event);
        const int len = gp_geteventaddr(writer, &block);
        ASSERT_GT(len, 0);
        ASSERT_NE(block, nullptr);
        // The copy below is what a client would send elsewhere.
        std::vector<unsigned char> copy(static_cast<unsigned char*>(block), static_cast<unsigned char*>(block) + len);
        EXPECT_EQ(gp_getevtpos(writer), 0);
        ASSERT_EQ(gp_delstream(writer), 0);

        ASSERT_EQ(gp_seteventaddr(r, copy.data(), len), 0);
        expectEvent(r, 4, event);
        EXPECT_EQ(gp_getevt(r, &hdr), KEP_END_OF_DATA);  // no further block given
    }
}

TEST_F(HandleTest, RingCarriesEventsFromAnotherProcess) {
    kep::test::UniqueIpcKey key;
    kep::test::IpcGuard guard(key.key());
    const int ring = gp_setstream(GP_SHMSTREAM);
    ASSERT_EQ(gp_setkey(ring, key.key()), 0);
    ASSERT_EQ(gp_setbuf(ring, 64 * 1024), 0);
    ASSERT_EQ(gp_create_ring(ring), 0) << gp_errmsg(ring);
    ASSERT_EQ(gp_open(ring), 0) << gp_errmsg(ring);

    kep::test::Child producer([&] {
        const int h = gp_setstream(GP_SHMSTREAM);
        CHILD_EXPECT(gp_setkey(h, key.key()) == 0);
        CHILD_EXPECT(gp_setbuf(h, 1024) == 0);  // smaller than the ring: takes the ring's size
        CHILD_EXPECT(gp_open(h) == 0);
        for (int event = 1; event <= 5; ++event) {
            EventHdr hdr = header(8, event);
            const int a[6] = {event, 2, 3, 4, 5, -event};
            const float b[1] = {1.5f * static_cast<float>(event)};
            CHILD_EXPECT(gp_putevt(h, &hdr) == 0);
            CHILD_EXPECT(gp_puttab(h, "A", 3, 2, "3I", a) == 0);
            CHILD_EXPECT(gp_puttab(h, "B", 1, 1, "F", b) == 0);
            CHILD_EXPECT(gp_flush(h) == 0);
        }
        CHILD_EXPECT(gp_close(h) == 0);
        CHILD_EXPECT(gp_delstream(h) == 0);  // detaches, never removes the ring
        return 0;
    });
    for (int event = 1; event <= 5; ++event) expectEvent(ring, 8, event);
    const auto result = producer.wait(120);  // generous: a sanitizer build on a busy host
    EXPECT_TRUE(result.exited && result.exit_code == 0);

    // An event larger than the ring fails with the ring's own message.
    const int big = gp_setstream(GP_SHMSTREAM);
    ASSERT_EQ(gp_setkey(big, key.key()), 0);
    ASSERT_EQ(gp_setbuf(big, 1024), 0);
    ASSERT_EQ(gp_open(big), 0) << gp_errmsg(big);
    std::vector<int> words(20000, 1);
    EventHdr hdr = header(8, 6);
    ASSERT_EQ(gp_putevt(big, &hdr), 0);
    ASSERT_EQ(gp_puttab(big, "C", 1, static_cast<int>(words.size()), "I", words.data()), 0);
    EXPECT_EQ(gp_flush(big), KEP_BUFFER_OVERFLOW);
    EXPECT_EQ(std::string(gp_errmsg(big)).rfind("write: Data length + 4: ", 0), 0u) << gp_errmsg(big);
    EXPECT_EQ(gp_close(big), 0);

    EXPECT_EQ(gp_close(ring), 0);
    EXPECT_EQ(gp_destroy_ring(ring), 0) << gp_errmsg(ring);
    EXPECT_EQ(gp_delstream(ring), 0);
}

namespace {

void setKepInfo(KepInfo& info, int event, int dstOffset, const std::string& dataName) {
    info = KepInfo{};
    info.year = 2001;
    info.exp = 7;
    info.run = 12;
    info.event = event;
    info.time = 1000000000 + event;
    info.evclass = 0x10;
    info.dstOffset = dstOffset;
    info.miniOffset = -1;
    info.fileNo = 0;  // the data file is named by dataName
    std::snprintf(info.dataName, sizeof info.dataName, "%s", dataName.c_str());
}

}  // namespace

TEST_F(HandleTest, RunIndexWrittenAndReadThroughHandles) {
    kep::test::TempDir dir;
    const std::string data = dir.file("run12.dst");
    const std::string index = dir.file("run00012.idx");

    // The data file and its event positions.
    std::vector<int> offsets;
    int w = gpack_test::openFile(data, WriteMode);
    for (int event = 1; event <= 4; ++event) {
        putEvent(w, 12, event);
        offsets.push_back(gp_getevtpos(w));  // where the event just written starts
    }
    gpack_test::closeHandle(w);

    // The index: one tag per event.
    const int tagger = gp_setstream(GP_KEPSTREAM);
    ASSERT_EQ(gp_setname(tagger, index.c_str(), WriteMode), 0);
    ASSERT_EQ(gp_open(tagger), 0) << gp_errmsg(tagger);
    KepInfo info;
    for (int event = 1; event <= 4; ++event) {
        setKepInfo(info, event, offsets[static_cast<std::size_t>(event - 1)], data);
        ASSERT_EQ(gp_putkepinfo(tagger, &info), 20) << gp_errmsg(tagger);
    }
    KepInfo back{};
    EXPECT_EQ(gp_getkepinfo(tagger, &back), 0);
    EXPECT_EQ(back.event, 4);
    EXPECT_EQ(back.run, 12);
    EXPECT_STREQ(back.dataName, data.c_str());
    gpack_test::closeHandle(tagger);

    // Read: a selection leaves events 2 and 4, whose tables come from the data file.
    const int reader = gp_setstream(GP_KEPSTREAM);
    ASSERT_EQ(gp_setname(reader, index.c_str(), ReadMode), 0);
    ASSERT_EQ(gp_open(reader), 0) << gp_errmsg(reader);
    ASSERT_EQ(gp_select(reader, "Event IN (2, 4)"), 0) << gp_errmsg(reader);
    EventProp prop{2001, 7, 12, 3, 1000000003, 0x10};
    EXPECT_EQ(gp_filter(reader, &prop), 0);
    prop.event = 4;
    EXPECT_EQ(gp_filter(reader, &prop), 1);
    expectEvent(reader, 12, 2);
    EXPECT_EQ(gp_getevtpos(reader), KEP_INVALID_DATA);
    expectEvent(reader, 12, 4);
    EventHdr hdr{};
    EXPECT_EQ(gp_getevt(reader, &hdr), KEP_END_OF_DATA);
    // Directories take no events and no tables.
    EXPECT_EQ(gp_putevt(reader, &hdr), KEP_NOT_IMPLEMENTED);
    EXPECT_EQ(gp_puttab(reader, "A", 1, 1, "I", &info), KEP_NOT_IMPLEMENTED);
    EXPECT_EQ(gp_flush(reader), KEP_NOT_IMPLEMENTED);
    gpack_test::closeHandle(reader);
}

namespace {

std::string be32(std::uint32_t w) {
    const char b[4] = {static_cast<char>(w >> 24), static_cast<char>(w >> 16), static_cast<char>(w >> 8),
                       static_cast<char>(w)};
    return std::string(b, 4);
}

// A run's index in the mini directory of the data tree under root, with one
// tag per event number; no data files.
void writeRunIndex(const std::string& root, int run, std::initializer_list<int> events) {
    const std::string runDir = root + "/REAL/01/exp07/mini/run" + std::string(5 - std::to_string(run).size(), '0') +
                               std::to_string(run);
    for (const std::string& d : {root + "/REAL", root + "/REAL/01", root + "/REAL/01/exp07",
                                 root + "/REAL/01/exp07/mini", runDir})
        ::mkdir(d.c_str(), 0755);
    std::string bytes = be32(0) + be32(0xA0000000u | 2001) + be32(0x90000000u | 7) +
                        be32(0x88000000u | static_cast<std::uint32_t>(run)) + be32(0x84000000u | 1);
    for (int e : events) bytes += be32(static_cast<std::uint32_t>(e)) + be32(1000000000) + be32(0x10) + be32(0) + be32(0);
    char name[32];
    std::snprintf(name, sizeof name, "/run%05d.idx", run);
    kep::test::write_file(runDir + name, bytes);
}

}  // namespace

TEST_F(HandleTest, PublicDirectoryWalksTheRunsOfTheCatalogue) {
    kep::test::TempDir root;
    writeRunIndex(root.path(), 100, {1, 2});
    writeRunIndex(root.path(), 101, {7});
    kep::test::write_file(root.path() + "/REAL/.RunCatalog",
                          be32(100) + std::string("\x01\x07\0\0", 4) + be32(101) + std::string("\x01\x07\0\0", 4));
    ::setenv("QV_ROOT_PATH", root.path().c_str(), 1);

    const int h = gp_setstream(GP_PUBLICED);
    EXPECT_EQ(gp_setname(h, "x", ReadMode), KEP_NOT_IMPLEMENTED);
    EXPECT_EQ(gp_setbuf(h, 4096), 0);
    ASSERT_EQ(gp_setevtype(h, TagEvent), 0);  // headers from the tags alone
    // The selection's runs lead the walk through the catalogue.
    ASSERT_EQ(gp_select(h, "Run >= 100 AND Run <= 101"), 0) << gp_errmsg(h);
    ASSERT_EQ(gp_open(h), 0) << gp_errmsg(h);
    const int want[][2] = {{100, 1}, {100, 2}, {101, 7}};
    for (const auto& w : want) {
        EventHdr hdr{};
        ASSERT_EQ(gp_getevt(h, &hdr), 0) << gp_errmsg(h);
        EXPECT_EQ(hdr.run, w[0]);
        EXPECT_EQ(hdr.event, w[1]);
        EXPECT_EQ(hdr.exp, 7);
    }
    EventHdr hdr{};
    EXPECT_EQ(gp_getevt(h, &hdr), KEP_END_OF_DATA);
    KepInfo info{};
    EXPECT_EQ(gp_getkepinfo(h, &info), 0);
    EXPECT_EQ(info.run, 101);
    EXPECT_EQ(gp_putkepinfo(h, &info), KEP_NOT_IMPLEMENTED);
    EXPECT_EQ(gp_getevtpos(h), KEP_INVALID_DATA);
    gpack_test::closeHandle(h);
    ::unsetenv("QV_ROOT_PATH");
}
