// An index file with a byte the disk cannot read: every complete tag before
// that byte is read, by a plain index stream and by the catalogue walk, before
// the read error is reported, and the error never reads as the index's end.
// The bad byte is put at every word around the edges of the reader's requests
// (the read-ahead's and the file stream's blocks), in the header blocks, at the
// first tag and at the last.
#include "PublicED.h"
#include "kepstream.h"

#include "data_tree_test.h"
#include "eventdir_fixtures.h"
#include "index_read_faults.h"
#include "publiced_walk.h"
#include "temp_dir.h"

#include <cstdint>
#include <cstring>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using eventdir_fixture::BadBytes;
using eventdir_fixture::Catalogue;
using eventdir_fixture::eventsBefore;
using eventdir_fixture::Index;
using eventdir_fixture::TagEnd;
using eventdir_fixture::tagEnds;
using eventdir_fixture::Tree;
using kep::filecalls::ScopedFaults;

constexpr const char* kReadFailed = "[ filestream::get: read failed. errno=5 : Input/output error ]";

bool endsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// About 100 KiB of index for one run: its header block, then tags, with a
// header block of a new file number now and then and one with a data name.
std::string longIndex(int run) {
    Index idx;
    idx.block(1999, 5, run, 1);
    for (int i = 1; i <= 5100; ++i) {
        if (i % 1700 == 0) idx.start().fileNo(static_cast<std::uint32_t>(i / 1700 + 1));
        if (i == 2500) idx.start().name("run data.dst").fileNo(9);
        idx.record(run * 100000 + i, 1000 + i, 1, 36 * i, -1);
    }
    return idx.str();
}

// Bytes to make bad: every word around the start and the end of each read the
// reader made of the clean file and around each block edge, some bytes inside
// words there, the header blocks, the first tag, the last, and two places
// amid the tags.
std::vector<std::size_t> badBytes(const std::vector<BadBytes::Read>& reads, int blockSize, const std::string& bytes) {
    std::set<std::size_t> chosen;
    const auto size = static_cast<std::int64_t>(bytes.size());
    auto around = [&](std::int64_t edge) {
        for (std::int64_t d = -24; d <= 24; d += 4) {
            for (std::int64_t at : {edge + d, d == 0 ? edge + 1 : -1, d == 0 ? edge - 3 : -1}) {
                if (at >= 0 && at < size) chosen.insert(static_cast<std::size_t>(at));
            }
        }
    };
    for (const auto& r : reads) {
        around(static_cast<std::int64_t>(r.at));
        around(static_cast<std::int64_t>(r.at + r.bytes));
    }
    for (std::int64_t edge = blockSize; edge < size; edge += blockSize) around(edge);
    around(0);
    around(20);  // the first tag
    const std::vector<TagEnd> tags = tagEnds(bytes);
    for (std::size_t k = 1; k < tags.size(); ++k) {
        if (tags[k].end - tags[k - 1].end > 20) around(static_cast<std::int64_t>(tags[k - 1].end));  // a header block
    }
    around(size - 20);
    around(size - 4);
    around(1220);  // amid the tags of the first read
    around(100000);  // amid those of the second
    return {chosen.begin(), chosen.end()};
}

class IndexReadFaults : public eventdir_fixture::DataTreeTest {
protected:
    static std::vector<int> events(const std::vector<TagEnd>& tags) { return eventsBefore(tags, SIZE_MAX); }

    // The events a plain index stream reads, up to its first failure.
    static std::pair<std::vector<int>, int> readIndex(const std::string& path, int blockSize) {
        kepstream ks;
        if (blockSize > 0) ks.setbuf(blockSize);
        EXPECT_EQ(ks.setname(path.c_str(), ReadMode), 0);
        EXPECT_EQ(ks.open(), 0) << ks.getErrorMsg();
        std::vector<int> seen;
        int e, t, c, d, m, rc;
        while ((rc = ks.getTag(e, t, c, d, m)) == 0) seen.push_back(e);
        if (rc < 0 && rc != KEP_END_OF_DATA) {
            EXPECT_TRUE(endsWith(ks.getErrorMsg(), kReadFailed)) << ks.getErrorMsg();
            EXPECT_EQ(ks.getTag(e, t, c, d, m), rc) << "the error stays, it is no end";
        }
        return {seen, rc};
    }
};

TEST_F(IndexReadFaults, PlainIndexReadsEveryCompleteTagBeforeTheBadByte) {
    const std::string bytes = longIndex(2);
    const std::string path = tmp_.file("long.idx");
    kep::test::write_file(path, bytes);
    const std::vector<TagEnd> tags = tagEnds(bytes);
    for (const int blockSize : {0, 4096, 65536}) {  // 0: the default, 8192
        BadBytes recorder;
        recorder.add(path, -1);
        {
            ScopedFaults on(recorder);
            const auto [seen, rc] = readIndex(path, blockSize);
            ASSERT_EQ(rc, KEP_END_OF_DATA);
            ASSERT_EQ(seen, events(tags));
        }
        for (const std::size_t bad : badBytes(recorder.reads(), blockSize > 0 ? blockSize : 8192, bytes)) {
            BadBytes faults;
            faults.add(path, static_cast<std::int64_t>(bad));
            ScopedFaults on(faults);
            const auto [seen, rc] = readIndex(path, blockSize);
            EXPECT_EQ(rc, KEP_FAILURE) << "bad byte " << bad << ", block " << blockSize;
            EXPECT_EQ(seen, eventsBefore(tags, bad)) << "bad byte " << bad << ", block " << blockSize;
            if (HasFailure()) return;
        }
    }
}

// Bytes read straight from the index file stream: those before the bad byte
// reach the caller, and the position stops at it.
TEST_F(IndexReadFaults, DirectReadsKeepTheBytesBeforeTheBadByte) {
    const std::string bytes = longIndex(2);
    const std::string path = tmp_.file("long.idx");
    kep::test::write_file(path, bytes);
    for (const int blockSize : {0, 1000}) {
        for (const std::size_t bad : {std::size_t{0}, std::size_t{1}, std::size_t{999}, std::size_t{8192},
                                      std::size_t{8195}, std::size_t{65543}, bytes.size() - 1}) {
            for (const int piece : {static_cast<int>(bytes.size()), 20}) {
                BadBytes faults;
                faults.add(path, static_cast<std::int64_t>(bad));
                ScopedFaults on(faults);
                kepstream ks;
                if (blockSize > 0) ks.setbuf(blockSize);
                ASSERT_EQ(ks.setname(path.c_str(), ReadMode), 0);
                ASSERT_EQ(ks.open(), 0);
                std::string got(bytes.size(), '\0');
                int rc = 0;
                for (std::size_t at = 0; at < bytes.size() && rc >= 0; at += static_cast<std::size_t>(piece)) {
                    rc = ks.get(got.data() + at, std::min(piece, static_cast<int>(bytes.size() - at)));
                }
                const std::string where = "bad byte " + std::to_string(bad) + ", block " + std::to_string(blockSize) +
                                          ", pieces of " + std::to_string(piece);
                EXPECT_EQ(rc, KEP_FAILURE) << where;
                EXPECT_EQ(ks.getpos(), bad) << where;
                EXPECT_EQ(got.substr(0, bad), bytes.substr(0, bad)) << where;
                EXPECT_STREQ(static_cast<filestream&>(ks).getErrorMsg(), "get: read failed. errno=5 : Input/output error")
                    << where;
            }
        }
    }
}

// The walk over runs 1 to 3, the long index in run 1 or 2 with a bad byte:
// the tags of that index before it, the read error once with the run and the
// file named, then the rest of the walk to its end.
TEST_F(IndexReadFaults, WalkReadsEveryCompleteTagBeforeTheBadByteAndGoesOn) {
    Tree::put(tree_.real() + "/.RunCatalog", Catalogue().add(1, 99, 5).add(2, 99, 5).add(3, 99, 5).str());
    for (const int longRun : {2, 1}) {
        std::vector<std::vector<TagEnd>> runTags(4);
        std::string longBytes;
        for (int run = 1; run <= 3; ++run) {
            Index small;
            small.block(1999, 5, run, 1).record(run * 100000 + 1, 1, 1, 0, -1).record(run * 100000 + 2, 2, 1, 36, -1);
            const std::string bytes = run == longRun ? longIndex(run) : small.str();
            if (run == longRun) longBytes = bytes;
            Tree::put(tree_.index(99, 5, run, "mini"), bytes);
            runTags[run] = tagEnds(bytes);
        }
        const std::string path = tree_.index(99, 5, longRun, "mini");
        auto walk = [&](BadBytes& faults, std::vector<std::string>* messages) {
            ScopedFaults on(faults);
            PublicED ped;
            ped.SetEventType(TagEvent);
            ped.setYER(1999, 5, 1);
            EXPECT_EQ(ped.open(), 0) << ped.getErrorMsg();
            return eventdir_fixture::walkThroughFailures(ped, messages, 20000);
        };
        auto expected = [&](std::size_t bad) {
            std::vector<std::pair<int, int>> all;
            for (int run = 1; run <= 3; ++run) {
                for (int event : eventsBefore(runTags[run], run == longRun ? bad : SIZE_MAX)) all.emplace_back(run, event);
                if (run == longRun && bad < longBytes.size()) all.emplace_back(KEP_FAILURE, 0);
            }
            return all;
        };

        BadBytes recorder;
        recorder.add(path, -1);
        std::vector<std::string> messages;
        ASSERT_EQ(walk(recorder, &messages), expected(SIZE_MAX));
        ASSERT_TRUE(messages.empty());
        const std::string says = "getTag: the index of run " + std::to_string(longRun) + " ('" + path +
                                 "') cannot be read -- the walk goes on with the next run. " + kReadFailed;
        for (const std::size_t bad : badBytes(recorder.reads(), 8192, longBytes)) {
            BadBytes faults;
            faults.add(path, static_cast<std::int64_t>(bad));
            messages.clear();
            EXPECT_EQ(walk(faults, &messages), expected(bad)) << "run " << longRun << ", bad byte " << bad;
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0], says);
            if (HasFailure()) return;
        }
    }
}

}  // namespace
