// The event directory stream over one index file: the index layout as written
// and read, the selection over tags, and events read through their tags.
#include "kepstream.h"

#include "data_tree_test.h"
#include "eventdir_fixtures.h"
#include "temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using eventdir_fixture::EventFile;
using eventdir_fixture::Index;
using eventdir_fixture::Tree;
using kep::test::read_file;
using kep::test::TempDir;
using kep::test::write_file;

struct TagValues {
    int event = 0, time = 0, evclass = 0, dst = 0, mini = 0;
    bool operator==(const TagValues&) const = default;
};

class Kepstream : public eventdir_fixture::DataTreeTest {
protected:
    // A stream opened on an index file in the temp dir.
    void openForWriting(kepstream& ks, const std::string& name = "run.idx") {
        ASSERT_EQ(ks.setname(tmp_.file(name).c_str(), WriteMode), 0);
        ASSERT_EQ(ks.open(), 0);
    }
    void openForReading(kepstream& ks, const std::string& path) {
        ASSERT_EQ(ks.setname(path.c_str(), ReadMode), 0);
        ASSERT_EQ(ks.open(), 0) << ks.getErrorMsg();
    }
    std::string indexFile(const std::string& bytes, const std::string& name = "in.idx") {
        write_file(tmp_.file(name), bytes);
        return tmp_.file(name);
    }
    static int readTag(kepstream& ks, TagValues& t) { return ks.getTag(t.event, t.time, t.evclass, t.dst, t.mini); }
};

// ---- writing ----------------------------------------------------------------

TEST_F(Kepstream, WritesHeaderItemsOnlyBeforeTheTagsThatNeedThem) {
    kepstream ks;
    openForWriting(ks);
    EXPECT_EQ(ks.setYER(1999, 5, 1234), 0);
    EXPECT_EQ(ks.setFileNo(1), 0);
    EXPECT_EQ(ks.putTag(1, 920462400, 3, 0, 0), 20);
    EXPECT_EQ(ks.putTag(2, 920462401, 4, 104, 96), 20);
    EXPECT_EQ(ks.setFileNo(1), 0);  // unchanged: no item
    EXPECT_EQ(ks.putTag(3, 920462402, 5, 200, -1), 20);
    EXPECT_EQ(ks.setFileNo(2), 0);
    EXPECT_EQ(ks.putTag(4, 920462403, 6, 0, 0), 20);
    EXPECT_GE(ks.close(), 0);

    const std::string expected = Index()
                                     .block(1999, 5, 1234, 1)
                                     .record(1, 920462400, 3, 0, 0)
                                     .record(2, 920462401, 4, 104, 96)
                                     .record(3, 920462402, 5, 200, -1)
                                     .start()
                                     .fileNo(2)
                                     .record(4, 920462403, 6, 0, 0)
                                     .str();
    EXPECT_EQ(read_file(tmp_.file("run.idx")), expected);
}

TEST_F(Kepstream, NewYearMarksExperimentAndRunAndUnsetsTheFileNumber) {
    kepstream ks;
    openForWriting(ks);
    ks.setYER(1999, 5, 1234);
    ks.setFileNo(3);
    ASSERT_EQ(ks.putTag(1, 10, 1, 0, 0), 20);
    ks.setYER(2000, 5, 1234);  // only the year is new
    EXPECT_EQ(ks.getFileNo(), 0);
    EXPECT_EQ(ks.putTag(2, 11, 1, 36, 36), KEP_FAILURE);
    EXPECT_STREQ(ks.getErrorMsg(), "putTag: YEAR is not initialised properly");
    ks.setFileNo(3);
    ASSERT_EQ(ks.putTag(2, 11, 1, 36, 36), 20);
    ks.setYER(2000, 5, 1235);  // a new run alone: run item and file number
    ks.setFileNo(1);
    ASSERT_EQ(ks.putTag(3, 12, 1, 0, 0), 20);
    ks.close();

    const std::string expected = Index()
                                     .block(1999, 5, 1234, 3)
                                     .record(1, 10, 1, 0, 0)
                                     .block(2000, 5, 1234, 3)
                                     .record(2, 11, 1, 36, 36)
                                     .start()
                                     .run(1235)
                                     .fileNo(1)
                                     .record(3, 12, 1, 0, 0)
                                     .str();
    EXPECT_EQ(read_file(tmp_.file("run.idx")), expected);
}

TEST_F(Kepstream, DataNameItemHoldsNameNulAndPadding) {
    const struct {
        std::string name;
        std::uint32_t length;
    } cases[] = {{"abcde", 8}, {"abc", 4}, {"abcd", 8}, {std::string(255, 'n'), 256}};
    for (const auto& c : cases) {
        kepstream ks;
        openForWriting(ks);
        ks.setYER(2001, 7, 42);
        ASSERT_EQ(ks.setDataFname(c.name.c_str()), 0);
        EXPECT_EQ(ks.getFileNo(), -1);
        ASSERT_EQ(ks.putTag(9, 1, 2, 0, -1), 20);
        ks.close();
        const std::string expected = Index()
                                         .start()
                                         .year(2001)
                                         .exp(7)
                                         .run(42)
                                         .name(c.name, c.length)
                                         .record(9, 1, 2, 0, -1)
                                         .str();
        EXPECT_EQ(read_file(tmp_.file("run.idx")), expected) << c.name.size();
    }
}

TEST_F(Kepstream, FileNumberAndDataNameReplaceEachOther) {
    kepstream ks;
    openForWriting(ks);
    ks.setYER(2001, 7, 42);
    ks.setFileNo(4);
    ks.setDataFname("x.dst");  // clears the pending file number item
    ASSERT_EQ(ks.putTag(1, 1, 1, 0, 0), 20);
    ks.setDataFname("y.dst");
    ks.setFileNo(5);  // clears the pending name item
    ASSERT_EQ(ks.putTag(2, 1, 1, 0, 0), 20);
    ks.close();
    const std::string expected = Index()
                                     .start()
                                     .year(2001)
                                     .exp(7)
                                     .run(42)
                                     .name("x.dst")
                                     .record(1, 1, 1, 0, 0)
                                     .start()
                                     .fileNo(5)
                                     .record(2, 1, 1, 0, 0)
                                     .str();
    EXPECT_EQ(read_file(tmp_.file("run.idx")), expected);
}

TEST_F(Kepstream, RefusedArgumentsLeaveMessages) {
    kepstream ks;
    EXPECT_EQ(ks.setFileNo(0), KEP_FAILURE);
    EXPECT_STREQ(ks.getErrorMsg(), "setFileNo: Negative File Number.");
    EXPECT_EQ(ks.setFileNo(-3), KEP_FAILURE);
    EXPECT_EQ(ks.setDataFname(std::string(256, 'n').c_str()), KEP_FAILURE);
    EXPECT_STREQ(ks.getErrorMsg(), "setDataFname: name length exceeds the MAXLEN");
    EXPECT_EQ(ks.putTag(1, 1, 1, 0, 0), KEP_NOT_OPEN);
    EXPECT_STREQ(ks.getErrorMsg(), "putTag: Event Dir file is not open.");
}

TEST_F(Kepstream, TagsThatCouldNotBeReadBackAreRefused) {
    kepstream ks;
    openForWriting(ks);
    ks.setYER(1999, 5, 1234);
    ks.setFileNo(1);
    // Event number 0 would start a header block; a negative one reads as an item.
    EXPECT_EQ(ks.putTag(0, 1, 1, 0, 0), KEP_INVALID_DATA);
    EXPECT_STREQ(ks.getErrorMsg(), "putTag: event number 0 cannot be stored in the index");
    EXPECT_EQ(ks.putTag(-5, 1, 1, 0, 0), KEP_INVALID_DATA);
    // An item value beyond 26 bits would spill into the mask bits.
    ks.setYER(1999, 5, 1 << 26);
    ks.setFileNo(1);
    EXPECT_EQ(ks.putTag(1, 1, 1, 0, 0), KEP_INVALID_DATA);
    EXPECT_STREQ(ks.getErrorMsg(), "putTag: run 67108864 does not fit in an index item");
    ks.setYER(1999, 5, (1 << 26) - 1);
    ks.setFileNo(1);
    EXPECT_EQ(ks.putTag(1, 1, 1, 0, 0), 20);
    ks.close();
    EXPECT_EQ(read_file(tmp_.file("run.idx")), Index().block(1999, 5, (1 << 26) - 1, 1).record(1, 1, 1, 0, 0).str());
}

TEST_F(Kepstream, PutKepInfoNamesTheFileByNumberOrByName) {
    kepstream ks;
    openForWriting(ks);
    KepInfo info{};
    info.year = 2002;
    info.exp = 3;
    info.run = 77;
    info.event = 1;
    info.time = 100;
    info.evclass = 8;
    info.dstOffset = 0;
    info.miniOffset = -1;
    info.fileNo = 2;
    EXPECT_EQ(ks.putKepInfo(&info), 20);
    info.event = 2;
    info.fileNo = 0;
    std::strcpy(info.dataName, "/data/x.dst");
    EXPECT_EQ(ks.putKepInfo(&info), 20);
    info.event = 3;  // same name: no new item
    EXPECT_EQ(ks.putKepInfo(&info), 20);
    std::memset(info.dataName, 'z', sizeof info.dataName);  // no NUL inside the buffer
    info.event = 4;
    EXPECT_EQ(ks.putKepInfo(&info), KEP_FAILURE);
    EXPECT_STREQ(ks.getErrorMsg(), "setDataFname: name length exceeds the MAXLEN");
    ks.close();
    const std::string expected = Index()
                                     .block(2002, 3, 77, 2)
                                     .record(1, 100, 8, 0, -1)
                                     .start()
                                     .name("/data/x.dst")
                                     .record(2, 100, 8, 0, -1)
                                     .record(3, 100, 8, 0, -1)
                                     .str();
    EXPECT_EQ(read_file(tmp_.file("run.idx")), expected);
}

// ---- reading ----------------------------------------------------------------

TEST_F(Kepstream, ReadsTagsUnderTheHeaderBlocksBeforeThem) {
    const std::string path = indexFile(Index()
                                           .record(7, 70, 1, 0, 0)  // before any block
                                           .block(1999, 5, 1234, 1)
                                           .record(1, 10, 2, 0, 0)
                                           .start()
                                           .word(0)  // further 0 words are passed over
                                           .fileNo(2)
                                           .record(2, 20, 3, 36, -1)
                                           .start()
                                           .name("/some/file.dst")
                                           .record(3, 30, 4, 72, 72)
                                           .str());
    kepstream ks;
    openForReading(ks, path);
    TagValues t;
    KepInfo info{};
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t, (TagValues{7, 70, 1, 0, 0}));
    ks.getKepInfo(&info);
    EXPECT_EQ(info.year + info.exp + info.run + info.fileNo, 0);

    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t, (TagValues{1, 10, 2, 0, 0}));
    int year, exp, run;
    ks.getYER(year, exp, run);
    EXPECT_EQ(year, 1999);
    EXPECT_EQ(exp, 5);
    EXPECT_EQ(run, 1234);
    EXPECT_EQ(ks.getFileNo(), 1);

    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t, (TagValues{2, 20, 3, 36, -1}));
    EXPECT_EQ(ks.getFileNo(), 2);

    ASSERT_EQ(readTag(ks, t), 0);
    ks.getKepInfo(&info);
    EXPECT_EQ(info.fileNo, -1);
    EXPECT_STREQ(info.dataName, "/some/file.dst");
    EXPECT_EQ(info.event, 3);
    EXPECT_EQ(info.time, 30);
    EXPECT_EQ(info.evclass, 4);
    EXPECT_EQ(info.dstOffset, 72);
    EXPECT_EQ(info.miniOffset, 72);
    EXPECT_EQ(info.year, 1999);

    EXPECT_EQ(readTag(ks, t), KEP_END_OF_DATA);
}

TEST_F(Kepstream, WrittenIndexReadsBack) {
    {
        kepstream ks;
        openForWriting(ks);
        ks.setYER(2003, 9, 555);
        ks.setFileNo(1);
        for (int e = 1; e <= 50; ++e) ASSERT_EQ(ks.putTag(e, 1000 + e, e % 7, 100 * e, e % 2 ? -1 : 50 * e), 20);
        ks.close();
    }
    kepstream ks;
    openForReading(ks, tmp_.file("run.idx"));
    TagValues t;
    for (int e = 1; e <= 50; ++e) {
        ASSERT_EQ(readTag(ks, t), 0);
        EXPECT_EQ(t, (TagValues{e, 1000 + e, e % 7, 100 * e, e % 2 ? -1 : 50 * e}));
    }
    EXPECT_EQ(readTag(ks, t), KEP_END_OF_DATA);
}

TEST_F(Kepstream, CorruptHeaderBlocksAreRefused) {
    const struct {
        std::string bytes;
        const char* message;
    } cases[] = {
        {Index().start().item(0x82000000u, 1).record(1, 1, 1, 0, 0).str(),
         "getTag:Unknown Mask in Event Dir -- file corrupted"},
        {Index().start().item(0xB0000000u, 1).record(1, 1, 1, 0, 0).str(),  // two mask bits
         "getTag:Unknown Mask in Event Dir -- file corrupted"},
        {Index().start().name(std::string(300, 'a'), 260).record(1, 1, 1, 0, 0).str(),
         "getTag: Dataname length exceeds MAXLEN."},
        {Index().start().word(0xC0000000u).record(1, 1, 1, 0, 0).str(), "getTag: Dataname length 0 is invalid -- file corrupted"},
        {Index().start().name("abcdef", 6).record(1, 1, 1, 0, 0).str(),
         "getTag: Dataname length 6 is invalid -- file corrupted"},
        {Index().start().word(0xC0000008u).word(0x41414141).word(0x41414141).record(1, 1, 1, 0, 0).str(),
         "getTag: Dataname is not terminated -- file corrupted"},
    };
    for (const auto& c : cases) {
        kepstream ks;
        openForReading(ks, indexFile(c.bytes));
        TagValues t;
        EXPECT_EQ(readTag(ks, t), KEP_INVALID_DATA) << c.message;
        EXPECT_STREQ(ks.getErrorMsg(), c.message);
        ks.close();
    }
}

// An index cut inside its last tag (a record, or the header block before
// it) is damaged, not complete: the tags before it read, then KEP_UNEXPECTED_EOF.
TEST_F(Kepstream, IndexEndingInsideATagIsAnError) {
    const std::string two = Index().block(1999, 5, 1, 1).record(1, 10, 1, 0, 0).record(2, 20, 2, 36, -1).str();
    const std::string third = Index().start().fileNo(2).record(3, 30, 3, 72, -1).str();  // block, then record
    const std::string full = two + third;
    const struct {
        std::size_t cut;  // bytes cut off the end of `full`
        int tagsRead;
        int end;
    } cases[] = {
        {0, 3, KEP_END_OF_DATA},     {1, 2, KEP_UNEXPECTED_EOF},  {4, 2, KEP_UNEXPECTED_EOF},
        {8, 2, KEP_UNEXPECTED_EOF},  {16, 2, KEP_UNEXPECTED_EOF}, {19, 2, KEP_UNEXPECTED_EOF},
        {20, 2, KEP_UNEXPECTED_EOF},  // the block alone, without its record
        {24, 2, KEP_UNEXPECTED_EOF}, {26, 2, KEP_UNEXPECTED_EOF}, {27, 2, KEP_UNEXPECTED_EOF},
        {28, 2, KEP_END_OF_DATA},  // cut at the end of tag 2
        {38, 1, KEP_UNEXPECTED_EOF}, {48, 1, KEP_END_OF_DATA},
    };
    for (const auto& c : cases) {
        kepstream ks;
        openForReading(ks, indexFile(full.substr(0, full.size() - c.cut)));
        TagValues t;
        for (int i = 1; i <= c.tagsRead; ++i) {
            ASSERT_EQ(readTag(ks, t), 0) << "cut " << c.cut << " tag " << i;
            EXPECT_EQ(t.event, i) << "cut " << c.cut;
        }
        EXPECT_EQ(readTag(ks, t), c.end) << "cut " << c.cut;
        if (c.end == KEP_UNEXPECTED_EOF) {
            EXPECT_EQ(std::string(ks.getErrorMsg()).rfind("getTag: Unexpected end of data inside a tag -- a writer may still complete it.", 0), 0u)
                << ks.getErrorMsg();
            EXPECT_EQ(readTag(ks, t), KEP_UNEXPECTED_EOF) << "cut " << c.cut;  // stays at the damaged tag
        }
        ks.close();
    }
}

// A reader that meets a tag still being written gets it once it is whole.
TEST_F(Kepstream, TagCompletedAfterTheReaderMetItReads) {
    const std::string full = Index().block(1999, 5, 1, 1).record(1, 10, 1, 0, 0).record(2, 20, 2, 36, -1).str();
    const std::string path = indexFile(full.substr(0, full.size() - 7));
    kepstream ks;
    openForReading(ks, path);
    TagValues t;
    ASSERT_EQ(readTag(ks, t), 0);
    ASSERT_EQ(readTag(ks, t), KEP_UNEXPECTED_EOF);
    write_file(path, full);
    ASSERT_EQ(readTag(ks, t), 0) << ks.getErrorMsg();
    EXPECT_EQ(t, (TagValues{2, 20, 2, 36, -1}));
    EXPECT_EQ(readTag(ks, t), KEP_END_OF_DATA);
}

// Many tags, header blocks among them and a block longer than the stream
// takes in at once: every tag reads back under its own block.
TEST_F(Kepstream, LongIndexReadsBackAcrossItsBlocks) {
    Index idx;
    for (int file = 1; file <= 4; ++file) {
        idx.block(2001, 7, 42, file);
        if (file == 3) {
            for (int i = 0; i < 20000; ++i) idx.word(0);  // 80 kB of padding inside the block
        }
        for (int e = 1; e <= 3001; ++e) idx.record(file * 10000 + e, e, file, 20 * e, -1);
    }
    kepstream ks;
    openForReading(ks, indexFile(idx.str()));
    TagValues t;
    for (int file = 1; file <= 4; ++file) {
        for (int e = 1; e <= 3001; ++e) {
            ASSERT_EQ(readTag(ks, t), 0) << file << " " << e;
            ASSERT_EQ(t, (TagValues{file * 10000 + e, e, file, 20 * e, -1}));
            ASSERT_EQ(ks.getFileNo(), file);
        }
    }
    EXPECT_EQ(readTag(ks, t), KEP_END_OF_DATA);
}

// Moving the index file reads on from where it was moved to; a tag written
// after reading goes after the last tag read.
TEST_F(Kepstream, ReadingFollowsTheIndexPosition) {
    const std::string block = Index().block(1999, 5, 1, 1).str();
    kepstream ks;
    openForWriting(ks);
    ks.setYER(1999, 5, 1);
    ks.setFileNo(1);
    for (int e = 1; e <= 5; ++e) ASSERT_EQ(ks.putTag(e, 10 * e, 1, 0, 0), 20);
    ASSERT_EQ(ks.setpos(0), 0);
    TagValues t;
    ASSERT_EQ(readTag(ks, t), 0);
    ASSERT_EQ(readTag(ks, t), 0);
    ASSERT_EQ(ks.setpos(static_cast<unsigned>(block.size()) + 3 * 20), 0);
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t.event, 4);
    ASSERT_EQ(ks.setpos(0), 0);
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t.event, 1);
    ASSERT_EQ(ks.putTag(9, 90, 1, 0, 0), 20);
    // Bytes written or read directly go on from the last tag read as well.
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t.event, 3);
    const unsigned char word[4] = {0xde, 0xad, 0xbe, 0xef};
    ASSERT_EQ(ks.put(word, 4), 4);
    EXPECT_EQ(ks.getpos(), static_cast<unsigned>(block.size()) + 3 * 20 + 4);
    ASSERT_EQ(ks.setpos(0), 0);
    ASSERT_EQ(readTag(ks, t), 0);
    unsigned char read[20];
    ASSERT_EQ(ks.get(read, 20), 20);
    EXPECT_EQ(kep::load_be32(read), 9u);
    ks.close();
    Index expected = Index().block(1999, 5, 1, 1).record(1, 10, 1, 0, 0).record(9, 90, 1, 0, 0);
    expected.record(3, 30, 1, 0, 0).word(0xdeadbeefu).word(40).word(1).word(0).word(0).record(5, 50, 1, 0, 0);
    EXPECT_EQ(read_file(tmp_.file("run.idx")), expected.str());
}

// ---- positions under the read-ahead --------------------------------------------

// The simple path that the stream's read-ahead shortcuts: tags read word by
// word through a plain file stream over the same bytes. A tag that the bytes
// end inside, or a corrupt one, leaves the position where the tag starts (the
// directory stream keeps such a tag's bytes for a writer to complete).
class PlainTagReader {
public:
    PlainTagReader(const std::string& path, int bufferSize) {
        f_.setbuf(bufferSize);
        EXPECT_EQ(f_.setname(path.c_str(), ReadMode), 0);
        EXPECT_EQ(f_.open(), 0);
    }
    filestream& file() { return f_; }
    int year = 0, exp = 0, run = 0, fileNo = 0;

    int read(TagValues& t) {
        const unsigned start = f_.getpos();
        Items items{year, exp, run, fileNo};
        auto undo = [&](int rc) {
            if (rc == KEP_END_OF_DATA && f_.getpos() == start) return rc;  // nothing of a tag
            f_.setpos(start);
            return rc == KEP_END_OF_DATA ? KEP_UNEXPECTED_EOF : rc;
        };
        auto corrupt = [&] {
            take(items);  // the items before a corrupt one take effect
            f_.setpos(start);
            return KEP_INVALID_DATA;
        };
        std::uint32_t w = 0;
        if (int rc = word(w); rc < 0) return undo(rc);
        if (w == 0) {
            for (;;) {
                if (int rc = word(w); rc < 0) return undo(rc);
                if (w == 0) continue;
                if (!(w & 0x80000000u)) break;
                const std::uint32_t value = w & 0x03FFFFFFu;
                switch (w & 0x7C000000u) {
                    case 0x20000000u: items.year = static_cast<int>(value); break;
                    case 0x10000000u: items.exp = static_cast<int>(value); break;
                    case 0x08000000u: items.run = static_cast<int>(value); break;
                    case 0x04000000u: items.fileNo = static_cast<int>(value); break;
                    case 0x40000000u: {
                        if (value > 256 || value < 4 || value % 4 != 0) return corrupt();
                        std::string name(value, '\0');
                        if (int rc = f_.get(name.data(), static_cast<int>(value)); rc < 0) return undo(rc);
                        if (name.find('\0') == std::string::npos) return corrupt();
                        items.fileNo = -1;
                        break;
                    }
                    default: return corrupt();
                }
            }
        }
        std::uint32_t rest[4];
        for (auto& r : rest) {
            if (int rc = word(r); rc < 0) return undo(rc);
        }
        take(items);
        t = TagValues{static_cast<int>(w), static_cast<int>(rest[0]), static_cast<int>(rest[1]),
                      static_cast<int>(rest[2]), static_cast<int>(rest[3])};
        return 0;
    }

private:
    struct Items {
        int year, exp, run, fileNo;
    };
    void take(const Items& i) {
        year = i.year;
        exp = i.exp;
        run = i.run;
        fileNo = i.fileNo;
    }
    int word(std::uint32_t& w) {
        unsigned char b[4];
        const int rc = f_.get(b, 4);
        if (rc < 0) return rc;
        w = kep::load_be32(b);
        return 0;
    }
    filestream f_;
};

// A directory stream and the plain reader side by side over one index: every
// step is done on both and must give the same code, tag, header items and
// position.
class SideBySide {
public:
    SideBySide(const std::string& path, int bufferSize, std::string where)
        : plain_(path, bufferSize), where_(std::move(where)) {
        ks_.setbuf(bufferSize);
        EXPECT_EQ(ks_.setname(path.c_str(), ReadMode), 0);
        EXPECT_EQ(ks_.open(), 0);
    }
    // One tag: its code.
    int read(const char* step) {
        TagValues a, b;
        const int rc = ks_.getTag(a.event, a.time, a.evclass, a.dst, a.mini);
        const int expected = plain_.read(b);
        EXPECT_EQ(rc, expected) << where_ << step;
        if (rc == 0 && expected == 0) {
            EXPECT_EQ(a, b) << where_ << step;
            int y, e, r;
            ks_.getYER(y, e, r);
            EXPECT_EQ((YER{y, e, r, ks_.getFileNo()}), (YER{plain_.year, plain_.exp, plain_.run, plain_.fileNo}))
                << where_ << step;
        }
        expectSamePosition(step);
        return rc;
    }
    // Tags until the end (or a damaged tag), twice at the end.
    void readToTheEnd(const char* step) {
        int tags = 0;
        while (read(step) == 0) {
            if (++tags > 100000 || ::testing::Test::HasFailure()) return;
        }
        read(step);
    }
    int setpos(unsigned position, const char* step) {
        const int rc = ks_.setpos(position);
        EXPECT_EQ(rc, plain_.file().setpos(position)) << where_ << step << " to " << position;
        expectSamePosition(step);
        return rc;
    }
    void seteof(const char* step) {
        EXPECT_EQ(ks_.seteof(), plain_.file().seteof()) << where_ << step;
        expectSamePosition(step);
    }
    unsigned getpos() { return ks_.getpos(); }
    // Bytes read directly, past the tag reading: the same code, bytes and position.
    int get(int n, const char* step) {
        std::string a(static_cast<std::size_t>(n), '\x5a'), b = a;
        const int rc = ks_.get(a.data(), n);
        EXPECT_EQ(rc, plain_.file().get(b.data(), n)) << where_ << step << " of " << n;
        EXPECT_EQ(a, b) << where_ << step << " of " << n;
        if (rc < 0) {  // the index file's own reason comes with the stream's message
            const std::string reason = std::string(" [ filestream::") + plain_.file().getErrorMsg() + " ]";
            const std::string message = ks_.getErrorMsg();
            EXPECT_EQ(message.substr(message.size() - std::min(message.size(), reason.size())), reason) << where_ << step;
        }
        expectSamePosition(step);
        return rc;
    }
    // The stream base's event reading over the index bytes: the same code,
    // header and position.
    int getevt(const char* step) {
        EventHdr a{}, b{};
        const int rc = ks_.datastream::getevt(a);
        EXPECT_EQ(rc, plain_.file().getevt(b)) << where_ << step;
        if (rc >= 0) {
            EXPECT_EQ((std::vector<int>{a.run, a.event, a.exp, a.time, a.evclass, a.type}),
                      (std::vector<int>{b.run, b.event, b.exp, b.time, b.evclass, b.type}))
                << where_ << step;
        }
        expectSamePosition(step);
        return rc;
    }
    // Tags with direct reads in between, every `every` tags a get of 4 bytes
    // or an event read in turn, until the end.
    void readInterleaved(int every, const char* step) {
        for (int tags = 0, direct = 0; tags < 100000 && !::testing::Test::HasFailure(); ++tags) {
            if (read(step) == KEP_END_OF_DATA) return;
            if (tags % every == every - 1) {
                if (direct++ % 2 == 0) {
                    get(4, step);
                } else {
                    getevt(step);
                }
            }
        }
    }

private:
    struct YER {
        int year, exp, run, fileNo;
        bool operator==(const YER&) const = default;
    };
    void expectSamePosition(const char* step) {
        EXPECT_EQ(ks_.getpos(), plain_.file().getpos()) << where_ << step;
    }
    kepstream ks_;
    PlainTagReader plain_;
    std::string where_;
};

// The case that showed the fault: an index of 80 bytes, a header block and three tags.
TEST_F(Kepstream, PositionIsAfterTheLastTagRead) {
    const std::string path = indexFile(
        Index().block(1999, 5, 1, 1).record(1, 10, 1, 0, 0).record(2, 20, 1, 0, 0).record(3, 30, 1, 0, 0).str());
    kepstream ks;
    openForReading(ks, path);
    TagValues t;
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(ks.getpos(), 40u);
    const unsigned remembered = ks.getpos();
    ASSERT_EQ(readTag(ks, t), 0);
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(ks.getpos(), 80u);
    ASSERT_EQ(ks.setpos(remembered), 0);
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t.event, 2);  // read again
    ASSERT_EQ(ks.setpos(0), 0);
    ASSERT_EQ(readTag(ks, t), 0);
    EXPECT_EQ(t.event, 1);
    EXPECT_EQ(ks.seteof(), 80);
    EXPECT_EQ(ks.getpos(), 80u);
    EXPECT_EQ(readTag(ks, t), KEP_END_OF_DATA);
    EXPECT_EQ(ks.setpos(81), KEP_END_OF_DATA);  // refused: the position stays
    EXPECT_EQ(ks.getpos(), 80u);
}

// Index images whose tags lie around the read-ahead's 64 KiB edge in every
// way, with the byte offsets where their tags start.
struct IndexShape {
    std::string name;
    std::string bytes;
    std::vector<unsigned> tagStarts;
};

std::vector<IndexShape> indexShapes() {
    constexpr unsigned kEdge = 64 * 1024;
    std::vector<IndexShape> shapes;
    // Records from the image's start until past `until` bytes, each after a
    // header block when `blockEvery` divides its number.
    auto records = [](IndexShape& s, Index& idx, int from, unsigned until, int blockEvery = 0) {
        for (int e = from; idx.str().size() < until; ++e) {
            s.tagStarts.push_back(static_cast<unsigned>(idx.str().size()));
            if (blockEvery > 0 && e % blockEvery == 0) idx.start().fileNo(static_cast<std::uint32_t>(e));
            idx.record(e, 1000 + e, e % 7, 40 * e, e % 3 ? -1 : 20 * e);
        }
    };
    {
        IndexShape s{"three tags", "", {}};
        Index idx;
        idx.block(1999, 5, 1, 1);
        records(s, idx, 1, 80);
        s.tagStarts[0] = 0;
        s.bytes = idx.str();
        shapes.push_back(s);
    }
    auto withName = [&](std::uint32_t nameLength, unsigned until) {
        IndexShape s{"name " + std::to_string(nameLength) + " until " + std::to_string(until), "", {0}};
        Index idx;
        idx.block(2001, 7, 42, 1);
        if (nameLength > 0) idx.start().name("n", nameLength);
        idx.record(1, 1001, 1, 40, -1);
        records(s, idx, 2, until);
        s.bytes = idx.str();
        shapes.push_back(s);
    };
    // A name item of 4 to 20 bytes moves the edge to every word of the tag
    // that straddles it.
    for (const std::uint32_t nameLength : {0u, 4u, 8u, 12u, 16u, 20u}) withName(nameLength, kEdge + 600);
    // With a name of 12 bytes the image ends just before, on and just after the edge.
    for (const unsigned until : {kEdge - 20, kEdge, kEdge + 20}) withName(12, until);
    // A second edge.
    withName(0, 2 * kEdge + 500);
    // A header block in every tag: blocks straddle the edge too.
    {
        IndexShape s{"blocks", "", {}};
        Index idx;
        records(s, idx, 1, kEdge + 3000, 1);
        s.bytes = idx.str();
        shapes.push_back(s);
    }
    // Zero words padding a header block across the edge.
    {
        IndexShape s{"padded block", "", {}};
        Index idx;
        records(s, idx, 1, kEdge - 30);
        s.tagStarts.push_back(static_cast<unsigned>(idx.str().size()));
        idx.start();
        for (int i = 0; i < 20; ++i) idx.word(0);
        idx.run(43).fileNo(2).record(90000, 1, 1, 0, 0);
        records(s, idx, 90001, kEdge + 200);
        s.bytes = idx.str();
        shapes.push_back(s);
    }
    // The last tag cut short.
    {
        IndexShape s = shapes[1];  // name 0 past the edge
        s.name = "cut";
        s.bytes.resize(s.bytes.size() - 8);
        shapes.push_back(s);
    }
    return shapes;
}

// Positions to move to: the start, the first tags, every word of the tags
// around each edge, odd bytes, the last tags, the end and beyond it.
std::vector<unsigned> movesFor(const IndexShape& s) {
    constexpr unsigned kEdge = 64 * 1024;
    const auto size = static_cast<unsigned>(s.bytes.size());
    std::vector<unsigned> at = {0, 1, size - 4, size, size + 1, kEdge - 1, kEdge, kEdge + 1};
    const std::size_t tags = s.tagStarts.size();
    for (std::size_t i = 0; i < tags; ++i) {
        const unsigned t = s.tagStarts[i];
        const unsigned next = i + 1 < tags ? s.tagStarts[i + 1] : size;
        const bool aroundEdge = (next + 20 >= kEdge && t <= kEdge + 20) || (next + 20 >= 2 * kEdge && t <= 2 * kEdge + 20);
        if (aroundEdge) {
            for (unsigned w = t; w < next; w += 4) at.push_back(w);
        } else if (i < 2 || i + 2 >= tags) {
            at.push_back(t);
        }
    }
    return at;
}

TEST_F(Kepstream, PositionsMoveAsOnAPlainFileStream) {
    enum class Then { ReadOn, Back, Here, Forward, Eof, PastEnd, Start, Get, GetPastEnd, Getevt };
    const struct {
        Then then;
        const char* name;
    } thens[] = {{Then::ReadOn, " read on"}, {Then::Back, " back"},     {Then::Here, " here"},
                 {Then::Forward, " forward"}, {Then::Eof, " seteof"},   {Then::PastEnd, " past the end"},
                 {Then::Start, " start"},     {Then::Get, " get"},      {Then::GetPastEnd, " get past the end"},
                 {Then::Getevt, " getevt"}};
    int shapeNumber = 0;
    for (const IndexShape& shape : indexShapes()) {
        const std::string path = indexFile(shape.bytes, "shape" + std::to_string(shapeNumber++) + ".idx");
        const auto size = static_cast<unsigned>(shape.bytes.size());
        // Read straight through, with the default buffer and one that does
        // not divide the read-ahead.
        for (int buffer : {8192, 100}) {
            SideBySide both(path, buffer, shape.name + " buffer " + std::to_string(buffer));
            both.readToTheEnd(" straight");
        }
        // Direct reads between the tags, after each tag near the start and
        // then every few tags.
        for (const int every : {1, 37}) {
            if (every == 1 && size > 4096) continue;
            SideBySide both(path, 8192, shape.name + " direct reads every " + std::to_string(every));
            both.readInterleaved(every, " interleaved");
        }
        for (const unsigned to : movesFor(shape)) {
            // From a move far before the edge the reader goes through the
            // whole read-ahead block again: a few ways suffice there.
            const bool far = to + 1000 < 64 * 1024 && size > 1000;
            for (const int readFirst : {0, 1}) {
                for (const auto& then : thens) {
                    if (far && (readFirst == 0 || (then.then != Then::ReadOn && then.then != Then::Back &&
                                                   then.then != Then::Eof))) {
                        continue;
                    }
                    SideBySide both(path, 8192, shape.name + " to " + std::to_string(to) + " after " +
                                                    std::to_string(readFirst) + then.name + ": ");
                    both.read(" first");  // bytes taken in ahead
                    both.setpos(to, " move");
                    const unsigned remembered = both.getpos();
                    for (int i = 0; i < readFirst; ++i) both.read(" before");
                    switch (then.then) {
                        case Then::ReadOn: break;
                        case Then::Back: both.setpos(remembered, " back"); break;
                        case Then::Here: both.setpos(both.getpos(), " here"); break;
                        case Then::Forward: both.setpos(both.getpos() + 20, " forward"); break;
                        case Then::Eof:
                            both.seteof(" seteof");
                            both.read(" at the end");
                            both.setpos(remembered, " back from the end");
                            break;
                        case Then::PastEnd: both.setpos(size + 1, " past the end"); break;
                        case Then::Start: both.setpos(0, " start"); break;
                        case Then::Get:
                            both.get(12, " get");
                            both.read(" after get");
                            both.get(20, " get again");
                            break;
                        case Then::GetPastEnd:
                            both.get(static_cast<int>(size) + 8, " get past the end");
                            both.setpos(remembered, " back from the end");
                            break;
                        case Then::Getevt: both.getevt(" getevt"); break;
                    }
                    both.readToTheEnd(" after");
                    if (HasFailure()) return;
                }
            }
        }
    }
}

// A reader following an index while its writer adds to it, the writes ending
// anywhere (inside tags, on the read-ahead's edge): every tag is read once, in
// order, and the position never passes a tag not yet whole.
TEST_F(Kepstream, FollowerOfAGrowingIndexReadsEveryTagOnce) {
    Index idx;
    std::vector<unsigned> tagEnds;
    idx.block(2001, 7, 42, 1);
    for (int e = 1; idx.str().size() < 2 * 64 * 1024 + 100; ++e) {
        if (e % 1000 == 0) idx.start().fileNo(static_cast<std::uint32_t>(e / 1000 + 1));
        idx.record(e, e, 1, 0, -1);
        tagEnds.push_back(static_cast<unsigned>(idx.str().size()));
    }
    const std::string full = idx.str();
    const int tags = static_cast<int>(tagEnds.size());
    auto follow = [&](const std::vector<std::size_t>& cuts, const std::string& what) {
        const std::string path = indexFile("", "follow.idx");
        kepstream ks;
        openForReading(ks, path);
        std::vector<int> seen;
        std::size_t written = 0;
        for (std::size_t i = 0; i <= cuts.size(); ++i) {
            const std::size_t upTo = i < cuts.size() ? cuts[i] : full.size();
            std::ofstream(path, std::ios::binary | std::ios::app).write(full.data() + written,
                                                                         static_cast<std::streamsize>(upTo - written));
            written = upTo;
            TagValues t;
            int rc;
            while ((rc = readTag(ks, t)) == 0) seen.push_back(t.event);
            // Whole tags only: the position is at the end of the last one.
            const auto whole = std::upper_bound(tagEnds.begin(), tagEnds.end(), static_cast<unsigned>(upTo));
            const unsigned expectedPos = whole == tagEnds.begin() ? 0 : *(whole - 1);
            EXPECT_EQ(ks.getpos(), expectedPos) << what << " written " << upTo;
            EXPECT_EQ(rc, upTo == expectedPos ? KEP_END_OF_DATA : KEP_UNEXPECTED_EOF) << what << " written " << upTo;
        }
        std::vector<int> expected(static_cast<std::size_t>(tags));
        std::iota(expected.begin(), expected.end(), 1);
        EXPECT_EQ(seen, expected) << what;
    };
    // One cut at every byte around the edges.
    for (const std::size_t edge : {std::size_t{64 * 1024}, std::size_t{2 * 64 * 1024}}) {
        for (std::size_t cut = edge - 24; cut <= edge + 24; ++cut) follow({cut}, "cut " + std::to_string(cut));
    }
    // Many writes of odd sizes, starting from an empty index.
    for (const std::size_t step : {std::size_t{4093}, std::size_t{20}, std::size_t{7}, std::size_t{65536}}) {
        std::vector<std::size_t> cuts;
        for (std::size_t at = step; at < full.size(); at += step) cuts.push_back(at);
        follow(cuts, "step " + std::to_string(step));
        if (HasFailure()) return;
    }
}

TEST_F(Kepstream, ErrorMessageAppendsTheIndexFilesOwnMessage) {
    kepstream ks;
    ASSERT_EQ(ks.setname(tmp_.file("missing.idx").c_str(), ReadMode), 0);
    ASSERT_EQ(ks.open(), KEP_FAILURE);
    ks.putTag(1, 1, 1, 0, 0);
    const std::string first = ks.getErrorMsg();
    const std::string own = static_cast<filestream&>(ks).getErrorMsg();
    ASSERT_FALSE(own.empty());
    EXPECT_EQ(first, "putTag: Event Dir file is not open. [ filestream::" + own + " ]");
    EXPECT_EQ(std::string(ks.getErrorMsg()), first);
}

// ---- selection ----------------------------------------------------------------

TEST_F(Kepstream, FilterTakesTheTagsLocalTimeApart) {
    kepstream ks;
    const EventProp noon{1999, 5, 1234, 17, 920462400, 4};  // 1999-03-03 12:00:00 UTC
    EXPECT_EQ(ks.filter(noon), 1);                           // no selection: every event
    const struct {
        const char* text;
        int expected;
    } cases[] = {
        {"Date = \"03-MAR-1999\"", 1},
        {"Date = \"04-MAR-1999\"", 0},
        {"Time = 12:00", 1},
        {"Time > 12:00", 0},
        {"Class = #3", 1},
        {"Class = #2", 0},
        {"Exp = 5 AND Run = 1234 AND Event = 17", 1},
        {"Event = 18", 0},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(ks.select(c.text), 0) << c.text << ": " << ks.getErrorMsg();
        EXPECT_EQ(ks.filter(noon), c.expected) << c.text;
    }
    // The year of the properties is not a variable: only the time gives the date.
    EventProp otherYear = noon;
    otherYear.year = 2005;
    ASSERT_EQ(ks.select("Date = \"03-MAR-1999\""), 0);
    EXPECT_EQ(ks.filter(otherYear), 1);
}

TEST_F(Kepstream, FailedSelectionLeavesItsMessageAndNoSelection) {
    kepstream ks;
    EXPECT_LT(ks.select("Class = = 3"), 0);
    EXPECT_GT(std::strlen(ks.getErrorMsg()), 0u);
    const EventProp p{1999, 5, 1, 1, 0, 1};
    EXPECT_EQ(ks.filter(p), 1);
}

TEST_F(Kepstream, EvaluationErrorsAreReturned) {
    kepstream ks;
    ASSERT_EQ(ks.select("Exp / (Run - Run) = 1"), 0);
    const EventProp p{1999, 5, 1, 1, 0, 1};
    EXPECT_LT(ks.filter(p), 0);
    EXPECT_GT(std::strlen(ks.getErrorMsg()), 0u);
}

// ---- events through tags ------------------------------------------------------

class KepstreamEvents : public Kepstream {
protected:
    // Run 1234 of 1999, experiment 5: events 1..4 in DST file 1, events 1 and 3
    // also in mini file 1.
    void SetUp() override {
        Kepstream::SetUp();
        EventFile dst, mini;
        for (int e = 1; e <= 4; ++e) dstOffset_[e] = dst.add(1234, e, 5, 920462400 + e, 1 << e, 0, 100 + e);
        miniOffset_[1] = mini.add(1234, 1, 5, 920462401, 2, 1, 201);
        miniOffset_[3] = mini.add(1234, 3, 5, 920462403, 8, 1, 203);
        Tree::put(tree_.dataFile(99, 5, 1234, 1, false), dst.str());
        Tree::put(tree_.dataFile(99, 5, 1234, 1, true), mini.str());
        Index idx;
        idx.block(1999, 5, 1234, 1);
        for (int e = 1; e <= 4; ++e) {
            idx.record(e, 920462400 + e, 1 << e, dstOffset_[e], e % 2 ? miniOffset_[e] : -1);
        }
        indexPath_ = indexFile(idx.str());
    }
    // The value of T1's first column in the current event.
    static int tableValue(kepstream& ks, int* ncolsOut = nullptr) {
        char name[256];
        int ncols = 0, nrows = 0;
        if (ks.gettabinfo(name, ncols, nrows) < 0) return -1;
        if (ncolsOut) *ncolsOut = ncols;
        int data[2] = {0, 0};
        char format[1024];
        if (ks.gettab(name, 2, nrows, format, data) < 0) return -1;
        return data[0];
    }

    int dstOffset_[5] = {};
    int miniOffset_[5] = {-1, -1, -1, -1, -1};
    std::string indexPath_;
};

TEST_F(KepstreamEvents, ReadsEachTaggedEventFromTheDstFile) {
    kepstream ks;
    openForReading(ks, indexPath_);
    EventHdr hdr;
    for (int e = 1; e <= 4; ++e) {
        ASSERT_GT(ks.getevt(hdr), 0) << ks.getErrorMsg();
        EXPECT_EQ(hdr.run, 1234);
        EXPECT_EQ(hdr.event, e);
        EXPECT_EQ(hdr.exp, 5);
        EXPECT_EQ(hdr.time, 920462400 + e);
        EXPECT_EQ(hdr.evclass, 1 << e);
        EXPECT_EQ(hdr.type, 0);
        EXPECT_EQ(tableValue(ks), 100 + e);
    }
    EXPECT_EQ(ks.getevt(hdr), KEP_END_OF_DATA);
    KepInfo info{};
    ks.getKepInfo(&info);
    EXPECT_EQ(std::string(info.dataName), tree_.dataFile(99, 5, 1234, 1, false));
}

TEST_F(KepstreamEvents, MiniEventsPassOverTagsWithoutAMiniCopy) {
    kepstream ks;
    ks.SetEventType(MiniEvent);
    openForReading(ks, indexPath_);
    EventHdr hdr;
    ASSERT_GT(ks.getevt(hdr), 0) << ks.getErrorMsg();
    EXPECT_EQ(hdr.event, 1);
    EXPECT_EQ(hdr.type, 1);
    EXPECT_EQ(tableValue(ks), 201);
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.event, 3);
    EXPECT_EQ(tableValue(ks), 203);
    EXPECT_EQ(ks.getevt(hdr), KEP_END_OF_DATA);
}

TEST_F(KepstreamEvents, TagEventsNeedNoDataFile) {
    ::unsetenv("QV_ROOT_PATH");
    fs::remove_all(tree_.root);
    kepstream ks;
    ks.SetEventType(TagEvent);
    openForReading(ks, indexPath_);
    EventHdr hdr;
    hdr.type = 77;
    ASSERT_EQ(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.run, 1234);
    EXPECT_EQ(hdr.event, 1);
    EXPECT_EQ(hdr.exp, 5);
    EXPECT_EQ(hdr.time, 920462401);
    EXPECT_EQ(hdr.evclass, 2);
    EXPECT_EQ(hdr.type, 1);  // in both files: the mini copy wins
    ASSERT_EQ(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.type, 0);  // DST only
    char name[256];
    int ncols, nrows;
    EXPECT_EQ(ks.gettabinfo(name, ncols, nrows), KEP_INTERNAL_ERROR);
    EXPECT_STREQ(ks.getErrorMsg(), "gettabinfo: data stream is undefined");
    EXPECT_EQ(ks.skiptab(), KEP_INTERNAL_ERROR);
    EXPECT_STREQ(ks.getErrorMsg(), "skiptab: data stream is undefined");
    EXPECT_EQ(ks.gettab(name, 1, 1, name, &ncols), KEP_INTERNAL_ERROR);
    EXPECT_STREQ(ks.getErrorMsg(), "gettab: data stream is undefined");
}

TEST_F(KepstreamEvents, TagEventInNeitherFileKeepsTheTypeWord) {
    kepstream ks;
    ks.SetEventType(TagEvent);
    openForReading(ks, indexFile(Index().block(1999, 5, 1234, 1).record(9, 9, 9, -1, -1).str(), "none.idx"));
    EventHdr hdr;
    hdr.type = 77;
    ASSERT_EQ(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.type, 77);
}

TEST_F(KepstreamEvents, UnknownEventTypePassesOverEveryTag) {
    kepstream ks;
    ks.SetEventType(7);
    openForReading(ks, indexPath_);
    EventHdr hdr;
    EXPECT_EQ(ks.getevt(hdr), KEP_END_OF_DATA);
}

TEST_F(KepstreamEvents, SelectionChoosesTheEvents) {
    kepstream ks;
    openForReading(ks, indexPath_);
    ASSERT_EQ(ks.select("Event IN (2, 4)"), 0);
    EventHdr hdr;
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.event, 2);
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.event, 4);
    EXPECT_EQ(ks.getevt(hdr), KEP_END_OF_DATA);
}

TEST_F(KepstreamEvents, SkippedEventsAreNeverReadAfterAPartlyReadOne) {
    // The first event's tables are left unread; the selection skips event 2.
    // Reading resumes at the tagged event 3, not after the last header read.
    kepstream ks;
    openForReading(ks, indexPath_);
    ASSERT_EQ(ks.select("Event != 2"), 0);
    EventHdr hdr;
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.event, 1);
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.event, 3);
    EXPECT_EQ(tableValue(ks), 103);
    // And after announcing a table without reading it.
    char name[256];
    int ncols, nrows;
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.event, 4);
    EXPECT_GT(ks.gettabinfo(name, ncols, nrows), 0);
}

TEST_F(KepstreamEvents, RunSelectionSkipsTheRunsOtherEvents) {
    // Tags of runs 100 and 101 in one index; the selection rejects run 100.
    EventFile dst100, dst101;
    const int a = dst100.add(100, 1, 5, 1, 1, 0, 1);
    const int b = dst101.add(101, 1, 5, 1, 1, 0, 11);
    const int c = dst101.add(101, 2, 5, 1, 1, 0, 12);
    Tree::put(tree_.dataFile(99, 5, 100, 1, false), dst100.str());
    Tree::put(tree_.dataFile(99, 5, 101, 1, false), dst101.str());
    kepstream ks;
    openForReading(ks, indexFile(Index()
                                     .block(1999, 5, 100, 1)
                                     .record(1, 1, 1, a, -1)
                                     .start()
                                     .run(101)
                                     .fileNo(1)
                                     .record(1, 1, 1, b, -1)
                                     .record(2, 1, 1, c, -1)
                                     .str(),
                                 "two.idx"));
    ASSERT_EQ(ks.select("Run != 100"), 0);
    EventHdr hdr;
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(hdr.run, 101);
    EXPECT_EQ(tableValue(ks), 11);
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(tableValue(ks), 12);
    EXPECT_EQ(ks.getevt(hdr), KEP_END_OF_DATA);
}

// Selections on the run and experiment alone, and mixed with a tag's own
// values, over an index whose blocks change run and experiment (the same run
// number comes back under another experiment).
TEST_F(KepstreamEvents, RunAndExperimentSelectionsFollowEachBlock) {
    const std::string path = indexFile(Index()
                                           .block(1999, 5, 100, 1)
                                           .record(1, 1, 1, 0, -1)
                                           .record(2, 1, 2, 0, -1)
                                           .start()
                                           .run(101)
                                           .fileNo(1)
                                           .record(3, 1, 1, 0, -1)
                                           .start()
                                           .exp(6)
                                           .run(100)
                                           .fileNo(1)
                                           .record(4, 1, 1, 0, -1)
                                           .record(5, 1, 2, 0, -1)
                                           .str(),
                                       "blocks.idx");
    const struct {
        const char* text;
        std::vector<int> events;
    } cases[] = {
        {"Run = 100", {1, 2, 4, 5}},
        {"Exp = 6", {4, 5}},
        {"Run = 100 AND Exp = 5", {1, 2}},
        {"Run != 100 OR Exp != 5", {3, 4, 5}},
        {"Run = 100 AND Class = 2", {2, 5}},
        {"Run = 100 AND Event > 1", {2, 4, 5}},
    };
    for (const auto& c : cases) {
        kepstream ks;
        openForReading(ks, path);
        ks.SetEventType(TagEvent);
        ASSERT_EQ(ks.select(c.text), 0) << c.text;
        std::vector<int> events;
        EventHdr hdr;
        while (ks.getevt(hdr) == 0) events.push_back(hdr.event);
        EXPECT_EQ(events, c.events) << c.text;
    }
}

TEST_F(KepstreamEvents, EachDataFileIsDecodedWithItsOwnDefinitions) {
    // File 2 defines T1 with two columns at the same position where file 1
    // defined it with one.
    EventFile second("2I");
    const int offset = second.add(1234, 5, 5, 1, 1, 0, 500);
    Tree::put(tree_.dataFile(99, 5, 1234, 2, false), second.str());
    kepstream ks;
    openForReading(ks, indexFile(Index()
                                     .block(1999, 5, 1234, 1)
                                     .record(1, 1, 1, dstOffset_[1], -1)
                                     .start()
                                     .fileNo(2)
                                     .record(5, 1, 1, offset, -1)
                                     .str(),
                                 "files.idx"));
    EventHdr hdr;
    int ncols = 0;
    ASSERT_GT(ks.getevt(hdr), 0);
    EXPECT_EQ(tableValue(ks, &ncols), 101);
    EXPECT_EQ(ncols, 1);
    ASSERT_GT(ks.getevt(hdr), 0) << ks.getErrorMsg();
    EXPECT_EQ(hdr.event, 5);
    EXPECT_EQ(tableValue(ks, &ncols), 500);
    EXPECT_EQ(ncols, 2);
}

TEST_F(KepstreamEvents, DataFileNamedInTheIndexIsUsedAsItIs) {
    const std::string elsewhere = tmp_.file("elsewhere.dst");
    fs::copy_file(tree_.dataFile(99, 5, 1234, 1, false), elsewhere);
    ::unsetenv("QV_ROOT_PATH");  // not needed for a named file
    kepstream ks;
    openForReading(ks, indexFile(Index()
                                     .start()
                                     .year(1999)
                                     .exp(5)
                                     .run(1234)
                                     .name(elsewhere)
                                     .record(2, 1, 1, dstOffset_[2], -1)
                                     .str(),
                                 "named.idx"));
    EventHdr hdr;
    ASSERT_GT(ks.getevt(hdr), 0) << ks.getErrorMsg();
    EXPECT_EQ(hdr.event, 2);
    EXPECT_EQ(tableValue(ks), 102);
}

TEST_F(KepstreamEvents, DataFileProblemsAreReported) {
    const struct {
        const char* root;  // nullptr: unset
        std::string index;
        int code;
        std::string message;
    } cases[] = {
        {nullptr, Index().block(1999, 5, 1234, 1).record(1, 1, 1, 0, -1).str(), -16,
         "[ open: 'QV_ROOT_PATH' env. var. isn't set up. ]"},
        {"relative/root", Index().block(1999, 5, 1234, 1).record(1, 1, 1, 0, -1).str(), -16,
         "[ open: 'QV_ROOT_PATH' is not set up properly! ]"},
        {"/unused", Index().start().year(1999).exp(5).run(1234).name("").record(1, 1, 1, 0, -1).str(), -1,
         "getevt: Dataname is not set up!"},
    };
    for (const auto& c : cases) {
        if (c.root) {
            ::setenv("QV_ROOT_PATH", c.root, 1);
        } else {
            ::unsetenv("QV_ROOT_PATH");
        }
        kepstream ks;
        openForReading(ks, indexFile(c.index, "bad.idx"));
        EventHdr hdr;
        EXPECT_EQ(ks.getevt(hdr), c.code) << c.message;
        EXPECT_EQ(std::string(ks.getErrorMsg()), c.message);
    }
}

TEST_F(KepstreamEvents, RootTooLongForTheDataFileIsRefused) {
    const std::string longRoot = "/" + std::string(220, 'r');
    ::setenv("QV_ROOT_PATH", longRoot.c_str(), 1);
    kepstream ks;
    openForReading(ks, indexPath_);
    EventHdr hdr;
    EXPECT_EQ(ks.getevt(hdr), KEP_INVALID_DATA);
    EXPECT_STREQ(ks.getErrorMsg(), "[ open: 'QV_ROOT_PATH' is too long for the data tree paths ]");
}

TEST_F(KepstreamEvents, MissingDataFileLeavesADataStreamThatIsNotOpen) {
    kepstream ks;
    openForReading(ks, indexFile(Index().block(1999, 5, 1234, 9).record(1, 1, 1, 0, -1).str(), "nine.idx"));
    EventHdr hdr;
    EXPECT_EQ(ks.getevt(hdr), KEP_FAILURE);
    EXPECT_EQ(std::string(ks.getErrorMsg()), "getevt: cannot open '" + tree_.dataFile(99, 5, 1234, 9, false) +
                                                 "' -- open: No such file or directory");
    char name[256];
    int ncols, nrows;
    EXPECT_EQ(ks.gettabinfo(name, ncols, nrows), KEP_NOT_OPEN);
    EXPECT_STREQ(ks.getErrorMsg(), "gettabinfo: data stream is not open");
    EXPECT_EQ(ks.skiptab(), KEP_NOT_OPEN);
    EXPECT_STREQ(ks.getErrorMsg(), "skiptab: data stream is not open");
    EXPECT_EQ(ks.gettab(name, 1, 1, name, &ncols), KEP_NOT_OPEN);
    EXPECT_STREQ(ks.getErrorMsg(), "gettab: data stream is not open");
}

TEST_F(KepstreamEvents, TagBeyondTheDataFileIsAnErrorNotTheEnd) {
    kepstream ks;
    openForReading(ks, indexFile(Index().block(1999, 5, 1234, 1).record(1, 1, 1, 1 << 20, -1).record(2, 1, 1, 0, -1).str(),
                                 "far.idx"));
    EventHdr hdr;
    EXPECT_EQ(ks.getevt(hdr), KEP_UNEXPECTED_EOF);
    EXPECT_EQ(std::string(ks.getErrorMsg()).rfind("getevt: no event at offset 1048576 of '", 0), 0u)
        << ks.getErrorMsg();
    ASSERT_GT(ks.getevt(hdr), 0);  // the next tag still reads
    EXPECT_EQ(hdr.event, 1);
}

TEST(KepstreamYears, PackAndUnpack) {
    const struct {
        int year, packed;
    } packs[] = {{1997, 97}, {1999, 99}, {2000, 0}, {2001, 1}, {2096, 96}};
    for (const auto& p : packs) EXPECT_EQ(kepstream::yearPack(p.year), p.packed) << p.year;
    const struct {
        int packed, year;
    } unpacks[] = {{0, 2000}, {1, 2001}, {96, 2096}, {97, 1997}, {99, 1999}};
    for (const auto& u : unpacks) EXPECT_EQ(kepstream::yearUnpack(u.packed), u.year) << u.packed;
}

}  // namespace
