// The memory-block stream: events published by address after each flush and
// read from blocks the caller hands over.
#include "ramstream.h"
#include "test_recordstream_events.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using memtest::beWord;
using memtest::readEvent;
using memtest::writeEvent;

// Opens itself on construction so each test starts writing or reading at once, and makes the
// record stream's capacity callable so tests can check how far the buffer grew.
class OpenRam : public ramstream {
public:
    OpenRam() { open(); }
    using recordstream::capacity;
};

// Copies the published event into a string the test owns, so it can be lengthened, cut or
// overwritten; an absent address or a length of zero or less gives an empty string.
std::string published(ramstream& s) {
    void* addr = nullptr;
    int len = s.geteventaddr(&addr);
    return addr && len > 0 ? std::string(static_cast<const char*>(addr), static_cast<size_t>(len)) : std::string();
}

// The stream reports type 5 and counts as an in-memory stream; open and close return 0 and switch
// the open flag both ways.
TEST(RamStream, KindAndOpenFlag) {
    ramstream s;
    EXPECT_EQ(s.getStreamType(), 5);
    EXPECT_EQ(s.isInMemoryStreamType(), 1);
    EXPECT_EQ(s.is_open(), 0);
    EXPECT_EQ(s.open(), 0);
    EXPECT_EQ(s.is_open(), 1);
    EXPECT_EQ(s.close(), 0);
    EXPECT_EQ(s.is_open(), 0);
}

// An event begun with putevt and given a table, but never flushed, must not survive close: after
// reopening nothing is published, and the next finished event (event 2) is the one a reader gets
// back.
TEST(RamStream, ClosingDropsAnUnfinishedEvent) {
    OpenRam s;
    EventHdr h{1, 1, 0, 0, 0, FullEvent};
    ASSERT_EQ(s.putevt(h), 0);
    const std::uint32_t v = 5;
    ASSERT_EQ(s.puttab("SUM", 1, 1, "I", &v), 0);
    ASSERT_EQ(s.close(), 0);
    ASSERT_EQ(s.open(), 0);
    // Passing a null address pointer still returns the published length, so 0 means nothing is
    // published.
    EXPECT_EQ(s.geteventaddr(nullptr), 0);
    ASSERT_EQ(writeEvent(s, 1, 2, 3), 0);
    OpenRam reader;
    void* addr = nullptr;
    const int len = s.geteventaddr(&addr);
    ASSERT_EQ(reader.seteventaddr(addr, len), 0);
    int rc = 0;
    EXPECT_EQ(readEvent(reader, &rc, &h), "");
    EXPECT_EQ(h.event, 2);
}

// A closed stream reports a distinct code and message for writing, but reading reports only
// KEP_FAILURE.
TEST(RamStream, AClosedStreamRefusesEvents) {
    ramstream s;
    EventHdr h{};
    EXPECT_EQ(s.putevt(h), KEP_NOT_OPEN);
    EXPECT_STREQ(s.getErrorMsg(), "putevt: file is not open.");
    EXPECT_EQ(s.getevt(h), KEP_FAILURE);
}

TEST(RamStream, AFinishedEventIsPublishedAndReadBackFromItsBlock) {
    // Repeated for each target because the header words checked below must come out big-endian
    // whatever byte order the payload uses.
    for (TargetType target : {BigEndianIEEE, LittleEndianIEEE, LittleEndianGFloat}) {
        SCOPED_TRACE(target);
        OpenRam writer;
        ASSERT_EQ(writer.settarget(target), 0);
        ASSERT_EQ(writeEvent(writer, 12, 34, 2), 0);
        void* addr = nullptr;
        const int len = writer.geteventaddr(&addr);
        ASSERT_NE(addr, nullptr);
        EXPECT_EQ(static_cast<std::uint32_t>(len), beWord(addr));  // the event's own byte count
        // The third header word holds the target code the writer was given.
        EXPECT_EQ(beWord(static_cast<char*>(addr) + 8), static_cast<std::uint32_t>(target));

        OpenRam reader;
        ASSERT_EQ(reader.seteventaddr(addr, len), 0);
        int rc = 0;
        EventHdr h{};
        EXPECT_EQ(readEvent(reader, &rc, &h), "");
        // The reader's count is the whole block, so the event used every byte handed over.
        EXPECT_EQ(rc, len);
        EXPECT_EQ(h.run, 12);
        EXPECT_EQ(h.event, 34);
        EXPECT_EQ(reader.getevt(h), KEP_END_OF_DATA);  // the block was used up
    }
}

// Starting a new event withdraws the last publication until that event is flushed.
TEST(RamStream, NothingIsPublishedWhileAnEventIsBeingWritten) {
    OpenRam s;
    ASSERT_EQ(writeEvent(s, 1, 1, 1), 0);
    EXPECT_GT(s.geteventaddr(nullptr), 0);
    EventHdr h{1, 2, 0, 0, 0, FullEvent};
    ASSERT_EQ(s.putevt(h), 0);
    // A non-null starting value proves geteventaddr clears the pointer rather than leaving it
    // alone.
    void* addr = reinterpret_cast<void*>(1);
    EXPECT_EQ(s.geteventaddr(&addr), 0);
    EXPECT_EQ(addr, nullptr);
}

// Whatever the order of event sizes, each published block is exactly its
// event, and a reader handed the blocks one by one ends cleanly after each.
TEST(RamStream, HandOverWorksForAnySequenceOfEventSizes) {
    OpenRam writer, reader;
    // Row counts that rise, fall, repeat and reach zero, so a buffer is both grown and reused.
    const int rows[] = {50, 1, 20, 200, 3, 3, 0, 120};
    int event = 0;
    int largest = 0;
    for (int r : rows) {
        SCOPED_TRACE(r);
        // Event numbers run 1 to 8, so each read can be matched to the block just published.
        ASSERT_EQ(writeEvent(writer, 9, ++event, r), 0);
        void* addr = nullptr;
        const int len = writer.geteventaddr(&addr);
        ASSERT_EQ(static_cast<std::uint32_t>(len), beWord(addr));
        largest = std::max(largest, len);
        ASSERT_EQ(reader.seteventaddr(addr, len), 0);
        int rc = 0;
        EventHdr h{};
        EXPECT_EQ(readEvent(reader, &rc, &h), "");
        EXPECT_EQ(h.event, event);
        EXPECT_EQ(reader.getevt(h), KEP_END_OF_DATA);
    }
    // Both buffers grew to exactly the largest event and were reused.
    EXPECT_EQ(writer.capacity(), largest);
    EXPECT_EQ(reader.capacity(), largest);
}

TEST(RamStream, AStreamReadsItsOwnPublishedEvent) {
    OpenRam s;
    ASSERT_EQ(writeEvent(s, 3, 3, 4), 0);
    void* addr = nullptr;
    int len = s.geteventaddr(&addr);
    // The writer's own buffer is handed back as its read block.
    ASSERT_EQ(s.seteventaddr(addr, len), 0);
    int rc = 0;
    EXPECT_EQ(readEvent(s, &rc), "");
}

TEST(RamStream, BytesAfterTheEventAreReadAsTheNextHeader) {
    OpenRam writer;
    ASSERT_EQ(writeEvent(writer, 1, 1, 2), 0);
    // Forty filler bytes follow the event; the reader must treat them as a bad header, not as the
    // end of the data.
    std::string block = published(writer) + std::string(40, '\x7f');
    OpenRam reader;
    ASSERT_EQ(reader.seteventaddr(block.data(), static_cast<int>(block.size())), 0);
    int rc = 0;
    EXPECT_EQ(readEvent(reader, &rc), "");
    EventHdr h{};
    EXPECT_EQ(reader.getevt(h), KEP_INVALID_DATA);
}

TEST(RamStream, ABlockShorterThanItsEventIsRefused) {
    OpenRam writer;
    ASSERT_EQ(writeEvent(writer, 1, 1, 2), 0);
    std::string block = published(writer);
    OpenRam reader;
    // Four bytes short of the length word at the start of the block.
    ASSERT_EQ(reader.seteventaddr(block.data(), static_cast<int>(block.size()) - 4), 0);
    EventHdr h{};
    EXPECT_EQ(reader.getevt(h), KEP_INVALID_DATA);
}

TEST(RamStream, WithoutABlockThereIsNoData) {
    OpenRam s;
    EventHdr h{};
    EXPECT_EQ(s.getevt(h), KEP_END_OF_DATA);
    // A null block of length 0 is accepted and behaves like no block at all.
    EXPECT_EQ(s.seteventaddr(nullptr, 0), 0);
    EXPECT_EQ(s.getevt(h), KEP_END_OF_DATA);
}

TEST(RamStream, ABlockOfNegativeLengthIsRefused) {
    OpenRam writer;
    ASSERT_EQ(writeEvent(writer, 1, 1, 2), 0);
    std::string block = published(writer);
    OpenRam reader;
    ASSERT_EQ(reader.seteventaddr(block.data(), static_cast<int>(block.size())), 0);
    // Both a negative length and a null address with a positive length are refused.
    EXPECT_EQ(reader.seteventaddr(block.data(), -1), KEP_INVALID_DATA);
    EXPECT_EQ(reader.seteventaddr(nullptr, 10), KEP_INVALID_DATA);
    EventHdr h{};
    EXPECT_EQ(reader.getevt(h), KEP_END_OF_DATA);  // the refused block replaced nothing readable
}

// The record is copied when it is read, so the caller may reuse its block.
TEST(RamStream, TheBlockIsCopiedWhenRead) {
    OpenRam writer;
    ASSERT_EQ(writeEvent(writer, 1, 1, 3), 0);
    std::string block = published(writer);
    OpenRam reader;
    ASSERT_EQ(reader.seteventaddr(block.data(), static_cast<int>(block.size())), 0);
    EventHdr h{};
    ASSERT_GT(reader.getevt(h), 0);
    // The caller's block is zeroed after getevt but before the table is inspected.
    std::fill(block.begin(), block.end(), '\0');
    char name[datastream::kNameBufferSize];
    int ncols = 0, nrows = 0;
    // 36 bytes is 3 rows of the 3I format at 12 bytes a row.
    EXPECT_EQ(reader.gettabinfo(name, ncols, nrows), 36);
    EXPECT_STREQ(name, "HITS");
}

}  // namespace
