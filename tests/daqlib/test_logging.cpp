// The logging functions: DST and mini files, the run's index and its file
// numbering under a temp data tree, run changes, the size limit, the switches,
// messages, and the feeding of an event-manager partition read by another
// process. The functions keep process-wide state, so every test runs in a
// forked child of its own (with a private IPC namespace where a partition is
// made).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "emg.h"
#include "ipc_cleanup.h"
#include "dalogstream.h"
#include "l4alog.h"
#include "logging_consumer.h"
#include "logging_fixtures.h"
#include "retcodes.h"

using namespace logfix;
using kep::test::read_file;

// Builds paired full and mini events, logs them through WriteFullMiniKepir, and checks the files,
// the run index and the numbering file under a DataRoot tree against words built by header, tag
// and join. Each test makes a fresh DataRoot in the parent and does its logging inside inChild, so
// the logger's process-wide state never carries from one test or case to the next. Where a test
// needs that state to carry over, it logs several events in one child, or several children share
// one root. The refusal cases built by refusedCases are used twice: once against the files and
// once against a partition consumer.
extern "C" int c_client_logs(void* full, void* mini);
// Called with the key from UniqueIpcKey in UsableFromC, where 0 is the expected result.
extern "C" int c_client_ring(int key);

namespace {

// A full event of one table "A" (126 values make it 600 bytes as the first of
// a file) and its mini event of one table "M".
EventPair eventPair(std::int32_t run, std::int32_t number, std::vector<Table> extra = {}, int values = 126) {
    // Starts from loggedEvent, so the header words (run, event, time, class) come from there, and
    // every table it had is replaced by A.
    Event full = loggedEvent(run, number);
    std::vector<std::uint32_t> v(static_cast<std::size_t>(values));
    // Values are number*1000+i, so event 2 holds 2000 to 2125 and no two events carry the same
    // data.
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint32_t>(number * 1000 + i);
    full.tables = {intColumn("A", v)};
    for (Table& t : extra) full.tables.push_back(t);
    // The mini event is a copy of the full one, so its header agrees word for word; only the kind
    // (1) and the tables differ.
    Event mini = full;
    mini.type = 1;
    mini.tables = {intColumn("M", {static_cast<std::uint32_t>(number)})};
    return {full.bytes(), mini.bytes()};
}

// Takes raw pointers into the pair's vectors, so the pair must outlive the call. The result is 0
// for a plain write, the finished DST file's bytes when a file is closed, and a negative code on
// refusal.
int logPair(EventPair& e) { return WriteFullMiniKepir(e.full.data(), e.mini.data()); }


// Expected index words for opening a file: a zero word, then year, experiment, run and file items,
// with the defaults matching what eventPair produces.
std::vector<std::uint32_t> header(std::uint32_t file, std::uint32_t run = 1234) {
    return {0, yearItem(1999), expItem(5), runItem(run), fileItem(file)};
}
// Expected index words for one event: its number, the time kTime1999+number, class 0x11, and the
// byte offsets where the event starts in the DST and mini files; tag(2, 600, n) puts event 2 after
// a 600-byte first event.
std::vector<std::uint32_t> tag(std::int32_t number, std::uint32_t dst, std::uint32_t mini) {
    return {static_cast<std::uint32_t>(number), static_cast<std::uint32_t>(kTime1999 + number), 0x11, dst, mini};
}
// Concatenates the parts in order, so the expected index reads exactly as the logger appends it.
std::vector<std::uint32_t> join(std::initializer_list<std::vector<std::uint32_t>> parts) {
    std::vector<std::uint32_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

}  // namespace

TEST(Logging, FirstEventsOfARunMakeTheFilesAndTheIndex) {
    DataRoot root;
    inChild([&] {
        // Every switch starts at zero and nothing is open, so the first event has to open all
        // three outputs itself.
        EXPECT_EQ(TEST_Flag, 0);
        EXPECT_EQ(DEVT_DQMon_ON, 0);
        EXPECT_EQ(IsOpenDst(), 0);
        EXPECT_EQ(IsOpenKepir(), 0);
        EventPair first = eventPair(1234, 1);
        // Byte copies of the events as they were passed, later compared whole with the files.
        const Bytes fullSource = first.full, miniSource = first.mini;
        ASSERT_EQ(logPair(first), 0) << ErrorFull();
        EXPECT_EQ(IsOpenDst(), 1);
        EXPECT_EQ(IsOpenMini(), 1);
        EXPECT_EQ(IsOpenKepir(), 1);
        EXPECT_EQ(fullSource.size(), 600u);
        // The first event of each file is stored as it came, and flushed.
        EXPECT_EQ(read_file(dstPath(root.real(), 1)), std::string(fullSource.begin(), fullSource.end()));
        EXPECT_EQ(read_file(miniPath(root.real(), 1)), std::string(miniSource.begin(), miniSource.end()));
        EXPECT_EQ(lastFileNumber(root.real()), 1);
        // One event gives a 10-word index: the file header and one tag with both offsets at 0.
        EXPECT_EQ(indexWords(read_file(indexPath(root))), join({header(1), tag(1, 0, 0)}));

        EventPair second = eventPair(1234, 2);
        ASSERT_EQ(logPair(second), 0) << ErrorFull();
        const std::uint32_t miniSize = static_cast<std::uint32_t>(miniSource.size());
        // Event 2's tag records where it starts: byte 600 of the DST file and the mini event's
        // size in the mini file.
        EXPECT_EQ(indexWords(read_file(indexPath(root))), join({header(1), tag(1, 0, 0), tag(2, 600, miniSize)}));
        EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 2u);
        EXPECT_EQ(eventCount(miniPath(root.real(), 1)), 2u);
        // The second event adds only 580 bytes, so the first event in a file is written with more
        // than the later ones.
        EXPECT_EQ(read_file(dstPath(root.real(), 1)).size(), 600u + 580u);
    });
}

TEST(Logging, SizeLimitMovesToTheNextFileNumber) {
    DataRoot root;
    inChild([&] {
        // With a 1000-byte limit, e1 leaves 600 bytes, and e2 brings the file to 1180, which is at
        // least 1000, so the file is closed right after e2.
        SetDstSizeLimit(1000);
        EventPair e1 = eventPair(1234, 1), e2 = eventPair(1234, 2), e3 = eventPair(1234, 3);
        const std::uint32_t miniSize = static_cast<std::uint32_t>(e1.mini.size());
        ASSERT_EQ(logPair(e1), 0);
        // The files close but the index stays open, and the numbering file already shows 2 before
        // any event needs it.
        EXPECT_EQ(logPair(e2), 600 + 580);  // the finished file's bytes
        EXPECT_EQ(IsOpenDst(), 0);
        EXPECT_EQ(IsOpenMini(), 0);
        EXPECT_EQ(IsOpenKepir(), 1);
        EXPECT_EQ(lastFileNumber(root.real()), 2);
        // e3 opens file 2 and is its first event, so that file is 600 bytes long.
        ASSERT_EQ(logPair(e3), 0);
        EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 2u);
        EXPECT_EQ(eventCount(miniPath(root.real(), 1)), 2u);
        EXPECT_EQ(read_file(dstPath(root.real(), 2)).size(), 600u);
        EXPECT_EQ(eventCount(miniPath(root.real(), 2)), 1u);
        // The same index goes on, restating the file number.
        EXPECT_EQ(indexWords(read_file(indexPath(root))),
                  join({header(1), tag(1, 0, 0), tag(2, 600, miniSize), {0, fileItem(2)}, tag(3, 0, 0)}));
    });
}

// Event c of run 1235 makes the logger close run 1234's files first, so the call returns those
// 1180 bytes and then files c as file 1 of the new run.
TEST(Logging, NewRunClosesEverythingFirst) {
    DataRoot root;
    inChild([&] {
        EventPair a = eventPair(1234, 1), b = eventPair(1234, 2), c = eventPair(1235, 1);
        ASSERT_EQ(logPair(a), 0);
        ASSERT_EQ(logPair(b), 0);
        EXPECT_EQ(logPair(c), 1180);
        EXPECT_EQ(eventCount(dstPath(root.real(), 1, 1235)), 1u);
        EXPECT_EQ(eventCount(miniPath(root.real(), 1, 1235)), 1u);
        EXPECT_EQ(lastFileNumber(root.real(), 1235), 1);
        EXPECT_EQ(lastFileNumber(root.real(), 1234), 1);
        EXPECT_EQ(indexWords(read_file(indexPath(root, 1235))), join({header(1, 1235), tag(1, 0, 0)}));
        // 15 words: the 5-word header and two 5-word tags of run 1234.
        EXPECT_EQ(indexWords(read_file(indexPath(root, 1234))).size(), 15u);
    });
}

// Each case changes one header field of a mini event that otherwise matches event 1. The pair must
// be refused before anything is made on disk.
TEST(Logging, HeadersThatDifferWriteNothing) {
    struct Case {
        const char* what;
        std::function<void(Event&)> change;
    };
    const Case cases[] = {
        {"class", [](Event& e) { e.evclass = 0x12; }}, {"run", [](Event& e) { e.run = 1235; }},
        {"event", [](Event& e) { e.event = 9; }},      {"experiment", [](Event& e) { e.exp = 6; }},
        {"time", [](Event& e) { e.time += 1; }},
    };
    for (const Case& c : cases) {
        // A fresh root per case, so a directory left by one case cannot hide a failure in the
        // next.
        DataRoot root;
        inChild([&] {
            EventPair ok = eventPair(1234, 1);
            Event mini;
            // Time and class are set to match event 1's full header, so only the field changed by
            // the case differs.
            mini.time = kTime1999 + 1;
            mini.evclass = 0x11;
            mini.type = 1;
            mini.tables = {intColumn("M", {1})};
            c.change(mini);
            Bytes m = mini.bytes();
            EXPECT_EQ(WriteFullMiniKepir(ok.full.data(), m.data()), KEP_LOG_HEADERS_DIFFER) << c.what;
            EXPECT_FALSE(exists(root.real() + "/99")) << c.what;
        });
    }
}

// Run 0 gets no file name, so the call fails before any directory under the root is created.
TEST(Logging, RunZeroCannotBeNamed) {
    DataRoot root;
    inChild([&] {
        EventPair e = eventPair(0, 1);
        EXPECT_EQ(logPair(e), KEP_LOG_CANNOT_OPEN);
        EXPECT_EQ(IsOpenDst(), 0);
        EXPECT_FALSE(exists(root.real() + "/99"));
    });
}

// Runs 1234 and 1235 share one process, so this checks that a failed numbering attempt does not
// leak one run's number into the other's files.
TEST(Logging, WithoutUsableRootTheFileNumberFailsAndTheRunIsTriedAgain) {
    DataRoot root;
    inChild([&] {
        // Run 1234 reaches its third file.
        EventPair e0 = eventPair(1234, 1);
        ASSERT_EQ(logPair(e0), 0);
        // The first close returns event 1's 600 bytes; the second has nothing open and returns 0,
        // yet per the comment above it still moves run 1234's numbering to file 3.
        ASSERT_EQ(CloseFullMini(), 600);
        ASSERT_EQ(CloseFullMini(), 0);
        ::unsetenv("QV_ROOT_PATH");
        EventPair e1 = eventPair(1235, 1);
        // With QV_ROOT_PATH unset, the numbering file cannot be reached, so the event is refused
        // with KEP_LOG_NO_FILE_NUMBER.
        EXPECT_EQ(logPair(e1), KEP_LOG_NO_FILE_NUMBER);
        ::setenv("QV_ROOT_PATH", root.root().c_str(), 1);
        // Run 1235 starts with its own first file, not with run 1234's number.
        EventPair e2 = eventPair(1235, 2);
        EXPECT_EQ(logPair(e2), 0) << ErrorFull();
        EXPECT_EQ(lastFileNumber(root.real(), 1235), 1);
        EXPECT_EQ(eventCount(dstPath(root.real(), 1, 1235)), 1u);
        // Run 1235 must not reuse the 3 that was reached for run 1234.
        EXPECT_FALSE(exists(dstPath(root.real(), 3, 1235)));
    });
}

TEST(Logging, NoWriteSwitches) {
    // SetAllNoWrite(0): the DST file only, so no index either.
    {
        DataRoot root;
        inChild([&] {
            SetAllNoWrite(0);
            EventPair e = eventPair(1234, 1);
            ASSERT_EQ(logPair(e), 0);
            EXPECT_EQ(IsOpenDst(), 1);
            EXPECT_EQ(IsOpenMini(), 0);
            EXPECT_EQ(IsOpenKepir(), 0);
            EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 1u);
            EXPECT_FALSE(exists(root.real() + "/99/exp05/mini"));
            EXPECT_FALSE(exists(indexPath(root)));
        });
    }
    // SetAllNoWrite(1): nothing at all, yet events are checked.
    {
        DataRoot root;
        inChild([&] {
            SetAllNoWrite(1);
            EventPair e = eventPair(1234, 1);
            ASSERT_EQ(logPair(e), 0);
            EXPECT_FALSE(exists(root.real() + "/99"));
            EventPair broken = eventPair(1234, 2);
            // The last word of the full event is changed, so even with nothing written the event
            // is still checked and refused.
            putBE(broken.full, broken.full.size() - 4, 77);
            EXPECT_EQ(logPair(broken), KEP_INVALID_DATA);
        });
    }
    // DST off: mini files numbered 000, no numbering file, no index.
    {
        DataRoot root;
        inChild([&] {
            // Without DST files there is no numbering, so the mini file gets file number 0 and no
            // index opens.
            SetDstNoWrite(1);
            EventPair e = eventPair(1234, 1);
            ASSERT_EQ(logPair(e), 0) << ErrorMini();
            EXPECT_EQ(eventCount(miniPath(root.real(), 0)), 1u);
            EXPECT_FALSE(exists(root.real() + "/99/exp05/dst"));
            EXPECT_EQ(IsOpenKepir(), 0);
            // Switched on again: the next run numbers its files.
            SetDstNoWrite(0);
            EventPair next = eventPair(1235, 1);
            ASSERT_EQ(logPair(next), 0) << ErrorFull();
            EXPECT_EQ(eventCount(dstPath(root.real(), 1, 1235)), 1u);
            EXPECT_EQ(IsOpenKepir(), 1);
        });
    }
}

TEST(Logging, CloseFullMiniAndCloseKepir) {
    DataRoot root;
    inChild([&] {
        // Nothing logged yet: nothing to close and no run to number.
        EXPECT_EQ(CloseFullMini(), 0);
        EXPECT_EQ(CloseKepir(), 0);
        EXPECT_FALSE(exists(root.real() + "/-1900"));
        EXPECT_FALSE(exists(root.real() + "/99"));

        EventPair e1 = eventPair(1234, 1);
        const std::uint32_t miniSize = static_cast<std::uint32_t>(e1.mini.size());
        ASSERT_EQ(logPair(e1), 0);
        // Closing returns the DST bytes written (one 600-byte event), leaves the index open and
        // reserves file 2 at once.
        EXPECT_EQ(CloseFullMini(), 600);
        EXPECT_EQ(IsOpenDst(), 0);
        EXPECT_EQ(IsOpenMini(), 0);
        EXPECT_EQ(IsOpenKepir(), 1);
        EXPECT_EQ(lastFileNumber(root.real()), 2);
        EventPair e2 = eventPair(1234, 2);
        ASSERT_EQ(logPair(e2), 0);
        EXPECT_EQ(read_file(dstPath(root.real(), 2)).size(), 600u);

        // Closing the index returns a positive value and clears its message, so ErrorKepir is null
        // again.
        EXPECT_GT(CloseKepir(), 0);
        EXPECT_EQ(IsOpenKepir(), 0);
        EXPECT_EQ(ErrorKepir(), nullptr);
        // The next event opens the run's index again and continues it.
        EventPair e3 = eventPair(1234, 3);
        ASSERT_EQ(logPair(e3), 0);
        // The first index session restates file 2 with {0, fileItem(2)} before tag 2. The reopened
        // session then writes a full header(2) before tag 3, which follows a 600-byte event 2 in
        // file 2.
        EXPECT_EQ(indexWords(read_file(indexPath(root))),
                  join({header(1), tag(1, 0, 0), {0, fileItem(2)}, tag(2, 0, 0), header(2), tag(3, 600, miniSize)}));
    });
}

// The first child exits with file 1 and the index left open, so the second child must find number
// 1 on disk and move past it.
TEST(Logging, RestartedProcessContinuesTheRunWithTheNextFile) {
    DataRoot root;
    inChild([&] {
        EventPair e = eventPair(1234, 1);
        ASSERT_EQ(logPair(e), 0);
        // The process ends without closing anything.
    });
    inChild([&] {
        EventPair e = eventPair(1234, 2);
        ASSERT_EQ(logPair(e), 0);
        EXPECT_EQ(lastFileNumber(root.real()), 2);
        EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 1u);
        EXPECT_EQ(eventCount(dstPath(root.real(), 2)), 1u);
        // The restarted process adds a second full header for file 2 to the same index.
        EXPECT_EQ(indexWords(read_file(indexPath(root))), join({header(1), tag(1, 0, 0), header(2), tag(2, 0, 0)}));
    });
}

TEST(Logging, TestFlagSendsDataFilesToTest) {
    DataRoot root;
    inChild([&] {
        // TEST_Flag sends the data files and their numbering to the test tree, while the index
        // stays in the real tree.
        TEST_Flag = 1;
        EventPair e = eventPair(1234, 1);
        ASSERT_EQ(logPair(e), 0);
        EXPECT_EQ(eventCount(dstPath(root.test(), 1)), 1u);
        EXPECT_EQ(eventCount(miniPath(root.test(), 1)), 1u);
        EXPECT_EQ(lastFileNumber(root.test()), 1);
        EXPECT_FALSE(exists(runDir(root.real(), "dst") + "/LastFileNumber"));
        EXPECT_EQ(indexWords(read_file(indexPath(root))), join({header(1), tag(1, 0, 0)}));
    });
}

TEST(Logging, YearOfTheEventTimeInLocalTime) {
    DataRoot root;
    inChild([&] {
        ::setenv("TZ", "UTC-2", 1);  // two hours east of UTC
        EventPair e = eventPair(1234, 1);
        // 1999-12-31 23:00 UTC is already 2000 here.
        for (Bytes* b : {&e.full, &e.mini}) putBE(*b, 12 + 12, 946681200);
        ASSERT_EQ(logPair(e), 0) << ErrorFull();
        // The year directory uses two digits of the local-time year, the run is padded to five
        // digits and the file number to three.
        EXPECT_TRUE(exists(root.real() + "/00/exp05/dst/run01234/run01234_file001.dst"));
        EXPECT_TRUE(exists(root.real() + "/00/exp05/mini/run01234/run01234_file001.mini"));
    });
}

TEST(Logging, MessagesOfTheCopiersAndTheDirectory) {
    DataRoot root;
    inChild([&] {
        EXPECT_EQ(ErrorKepir(), nullptr);
        // With no message yet, ErrorFull still returns the " <=> " separator that ends every full
        // and mini message below.
        EXPECT_STREQ(ErrorFull(), " <=> ");
        EventPair e1 = eventPair(1234, 1);
        ASSERT_EQ(logPair(e1), 0);
        ASSERT_NE(ErrorKepir(), nullptr);
        // After an event is logged, the index message is an empty string, not null.
        EXPECT_STREQ(ErrorKepir(), "");

        // A broken mini event: nothing of the event is filed.
        EventPair e2 = eventPair(1234, 2);
        // Changes the run number in the mini event's tail to 4321, so tail and header disagree.
        putBE(e2.mini, e2.mini.size() - 8, 4321);
        EXPECT_EQ(logPair(e2), KEP_INVALID_DATA);
        const std::string miniText =
            "dalogstream::CopyTable: Wrong event tail!Header(run 1234, event 2), but Tail(run 4321, event 2)\n <=> ";
        EXPECT_EQ(ErrorMini(), miniText);
        // Reading the message a second time gives the same text, so reading does not clear it.
        EXPECT_EQ(ErrorMini(), miniText);

        // A broken full event: nothing of it anywhere.
        EventPair e3 = eventPair(1234, 3);
        // Puts 9 into the word 4 bytes into the first object after the 36-byte start, giving an
        // object ID the copier does not know.
        putBE(e3.full, 36 + 4, 9);
        EXPECT_EQ(logPair(e3), KEP_INVALID_DATA);
        const std::string fullText = "dalogstream::CopyTable: Unknown Object ID (9)\n <=> ";
        EXPECT_EQ(ErrorFull(), fullText);
        EXPECT_EQ(ErrorFull(), fullText);

        // Only event 1 was filed: close returns 600 bytes, each file holds one event, and the
        // index has 10 words (header plus one tag).
        EXPECT_EQ(CloseFullMini(), 600);
        EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 1u);
        EXPECT_EQ(eventCount(miniPath(root.real(), 1)), 1u);
        EXPECT_EQ(indexWords(read_file(indexPath(root))).size(), 10u);
    });
}

TEST(Logging, OpeningFailuresAreMinus3WithTheCopiersMessage) {
    DataRoot root;
    inChild([&] {
        // The run directory of the mini files cannot be made.
        ::mkdir((root.real() + "/99").c_str(), 0755);
        ::mkdir((root.real() + "/99/exp05").c_str(), 0755);
        kep::test::write_file(root.real() + "/99/exp05/mini", "x");
        EventPair e = eventPair(1234, 1);
        EXPECT_EQ(logPair(e), KEP_LOG_CANNOT_OPEN);
        EXPECT_EQ(std::string(ErrorMini()),
                  "dalogstream::open: 'mkdir " + root.real() + "/99/exp05/mini' error: " + ::strerror(EEXIST) +
                      "\n <=> ");
        // The DST file was already open when the mini open failed, and the index had not yet been
        // opened.
        EXPECT_EQ(IsOpenDst(), 1);
        EXPECT_EQ(IsOpenKepir(), 0);
    });
}

TEST(Logging, UsableFromC) {
    DataRoot root;
    inChild([&] {
        EventPair e = eventPair(1234, 1);
        // The C client returns 600, the size of one first event, and turns DEVT_DQMon_ON on.
        EXPECT_EQ(c_client_logs(e.full.data(), e.mini.data()), 600);
        EXPECT_EQ(DEVT_DQMon_ON, 1);
        kep::test::UniqueIpcKey key;
        // The guard removes any IPC object made under the key when the child leaves this scope.
        kep::test::IpcGuard guard(key.key());
        EXPECT_EQ(c_client_ring(key.key()), 0);
    });
}

TEST(Logging, EventHeaderWords) {
    // Header readers need no logger state, so this test runs without a child or a root.
    EventPair e = eventPair(4321, 17);
    EXPECT_EQ(GetEventKind(e.full.data()), 0);
    EXPECT_EQ(GetEventKind(e.mini.data()), 1);
    EXPECT_EQ(GetRunNumber(e.full.data()), 4321);
    EXPECT_EQ(GetEventNumber(e.mini.data()), 17);
    // Zeroing the first word gives KEP_UNEXPECTED_EOF from GetRunNumber.
    putBE(e.full, 0, 0);
    EXPECT_EQ(GetRunNumber(e.full.data()), KEP_UNEXPECTED_EOF);
    // A value of 9 in the word at byte 8 is not a kind GetEventKind accepts.
    putBE(e.mini, 8, 9);
    EXPECT_EQ(GetEventKind(e.mini.data()), KEP_INVALID_DATA);
    EXPECT_EQ(GetEventNumber(nullptr), KEP_FAILURE);
}

TEST(Logging, InfoDiskOfTheOpenFiles) {
    DataRoot root;
    inChild([&] {
        int total = -5, used = -5;
        // With no file open, both queries fail and leave nothing to compare.
        EXPECT_EQ(InfoDiskFull(&total, &used), KEP_FAILURE);
        EXPECT_EQ(InfoDiskMini(&total, &used), KEP_FAILURE);
        EventPair e = eventPair(1234, 1);
        ASSERT_EQ(logPair(e), 0);
        ASSERT_EQ(InfoDiskFull(&total, &used), 0);
        struct statvfs vfs {};
        ASSERT_EQ(::statvfs(root.root().c_str(), &vfs), 0);
        // Block size in MiB: with 4096-byte blocks, unit is 1/256, so 2^20 blocks give 4096.
        const double unit = static_cast<double>(vfs.f_frsize) / 1048576.0;
        // The total is capped at 9000000 and truncated to int; used is allowed 64 MiB of slack
        // because the disk can change between the two readings.
        EXPECT_EQ(total, static_cast<int>(std::min(9000000.0, static_cast<double>(vfs.f_blocks) * unit)));
        EXPECT_NEAR(used, (static_cast<double>(vfs.f_blocks) - static_cast<double>(vfs.f_bavail)) * unit, 64.0);
        int miniTotal = 0, miniUsed = 0;
        ASSERT_EQ(InfoDiskMini(&miniTotal, &miniUsed), 0);
        EXPECT_EQ(miniTotal, total);
    });
}

// ---------------------------------------------------------------------------
// Events refused whole: nothing of them anywhere, the next one where it would
// have been

namespace {

// A table "B" of one integer column, and B redefined with two columns.
Table tableB1(std::uint32_t v) { return intColumn("B", {v}); }
// B redefined as two integer columns with one row, so its definition clashes with tableB1's one
// column.
Table tableB2(std::uint32_t a, std::uint32_t b) { return Table{"B", "2I", 2, 1, {0, a, 0, b}}; }

struct EventSpec {
    std::vector<Table> fullExtra;
    std::vector<Table> miniExtra;
    // Runs on the finished pair, after both events are built, to corrupt bytes in place; by
    // default it changes nothing.
    std::function<void(EventPair&)> damage = [](EventPair&) {};
};

// Event `number` of run 1234: table A (and the extra tables) in the full
// event, M (and the extras) in the mini event.
EventPair pairOf(std::int32_t number, const EventSpec& spec) {
    // Only 4 values in A keep the event small and fix the offsets definitionAt works out.
    EventPair e = eventPair(1234, number, spec.fullExtra, 4);
    Event mini = loggedEvent(1234, number);
    mini.type = 1;
    mini.tables = {intColumn("M", {static_cast<std::uint32_t>(number)})};
    for (const Table& t : spec.miniExtra) mini.tables.push_back(t);
    // The mini event is rebuilt with the spec's extra tables, since eventPair's mini event holds
    // only M.
    e.mini = mini.bytes();
    spec.damage(e);
    return e;
}

// Byte offset of the definition object of table `index` of a full event
// made by pairOf (table A comes first).
std::uint32_t definitionAt(const std::vector<Table>& extra, std::size_t index) {
    // The first definition starts at byte 36; table A (definition plus data, 4 values) comes next,
    // then each extra before index. With index 0 the result is where the first extra's definition
    // begins.
    std::uint32_t at = 36 + definitionSize(intColumn("A", {0, 0, 0, 0})) + tableSize(intColumn("A", {0, 0, 0, 0}));
    for (std::size_t i = 0; i < index; ++i) at += definitionSize(extra[i]) + tableSize(extra[i]);
    return at;
}

struct RefusedCase {
    const char* what;
    EventSpec bad;
};

// Each case is logged as event 2, between kFirst and kThird, and must be refused whole whether the
// fault is a clash with event 1, a clash inside the event, a broken descriptor or a wrong end
// object.
std::vector<RefusedCase> refusedCases() {
    // Event 1 defines B as one column in both files.
    return {
        {"full event redefines B", {{tableB2(11, 12)}, {}}},
        {"mini event redefines B", {{tableB1(11)}, {tableB2(11, 12)}}},
        {"B defined twice, differently, in one event", {{tableB1(11), tableB2(11, 12)}, {}}},
        {"descriptor of B without its NUL",
         {{tableB1(11)}, {}, [](EventPair& e) { e.full[definitionAt({tableB1(0)}, 0) + 16 + 3] = 'X'; }}},
        {"first definition of C without its NUL",
         {{intColumn("C", {5})}, {}, [](EventPair& e) { e.full[definitionAt({tableB1(0)}, 0) + 16 + 3] = 'X'; }}},
        {"end object of another run",
         {{tableB1(11)}, {}, [](EventPair& e) { putBE(e.full, e.full.size() - 8, 77); }}},
    };
}

// Events 1 and 3 both define B with one column, so event 3 agrees with what event 1 filed.
const EventSpec kFirst{{tableB1(9)}, {tableB1(9)}};
const EventSpec kThird{{tableB1(13)}, {tableB1(13)}};

}  // namespace

TEST(LoggingRefused, NothingOfTheEventIsFiledAndTheNextGoesWhereItWouldHave) {
    // The files of events 1 and 3 alone.
    DataRoot reference;
    // Reference run: events 1 and 3 with nothing in between; every refusal case has to end with
    // the same tree.
    inChild([&] {
        EventPair e1 = pairOf(1, kFirst), e3 = pairOf(3, kThird);
        ASSERT_EQ(logPair(e1), 0) << ErrorFull();
        ASSERT_EQ(logPair(e3), 0) << ErrorFull();
    });
    const Snapshot want = snapshot(reference);
    for (const RefusedCase& c : refusedCases()) {
        DataRoot root;
        inChild([&] {
            EventPair e1 = pairOf(1, kFirst), e2 = pairOf(2, c.bad), e3 = pairOf(3, kThird);
            ASSERT_EQ(logPair(e1), 0) << ErrorFull();
            const Snapshot before = snapshot(root);
            EXPECT_EQ(logPair(e2), KEP_INVALID_DATA) << c.what;
            // The refused call must leave every file under the root exactly as it was, the index
            // included.
            EXPECT_TRUE(snapshot(root) == before) << c.what;
            ASSERT_EQ(logPair(e3), 0) << c.what << ": " << ErrorFull();
        });
        // Compared after the child has exited, so the whole tree, including what closes at exit,
        // matches the run that never saw event 2.
        EXPECT_TRUE(snapshot(root) == want) << c.what;
    }
    // What the file holds reads back with the definition it was packed by.
    std::vector<FileEvent> events;
    ASSERT_TRUE(parseFile(want.dst, &events));
    ASSERT_EQ(events.size(), 2u);
    // Event 3 holds A, B and the end object only; B's definition is not repeated because event 1
    // already filed it.
    EXPECT_EQ(events[1].objects.size(), 3u);  // A, B (definitions left out), end
}

TEST(LoggingRefused, SizeLimitCloseThatCannotNumberTheNextFileIsReported) {
    // Both logger variants must keep the same rule here.
    for (const LoggerVariant rules : {LoggerVariant::Acquisition, LoggerVariant::RichDisplay}) {
        DataRoot root;
        inChild([&] {
            kep::setLoggerVariant(rules);
            SetDstSizeLimit(1000);
            EventPair e1 = eventPair(1234, 1), e2 = eventPair(1234, 2), e3 = eventPair(1234, 3),
                      e4 = eventPair(1234, 4);
            ASSERT_EQ(logPair(e1), 0);
            // The root goes away just before the event that reaches the limit.
            // The event is filed and its file closed; the next file number is
            // owed, and the next call reports it before it touches anything.
            ::unsetenv("QV_ROOT_PATH");
            // The file is still closed and its 1180 bytes returned, even though the next number
            // cannot be reserved.
            EXPECT_EQ(logPair(e2), 1180);
            EXPECT_EQ(IsOpenDst(), 0);
            const std::string file1 = read_file(dstPath(root.real(), 1));
            EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 2u);
            // Without a file number nothing opens, and nothing existing is touched.
            EXPECT_EQ(logPair(e3), KEP_LOG_NO_FILE_NUMBER);
            EXPECT_EQ(IsOpenDst(), 0);
            EXPECT_EQ(read_file(dstPath(root.real(), 1)), file1);
            // Once it can be had, logging resumes in the next file.
            ::setenv("QV_ROOT_PATH", root.root().c_str(), 1);
            ASSERT_EQ(logPair(e4), 0) << ErrorFull();
            EXPECT_EQ(read_file(dstPath(root.real(), 1)), file1);
            EXPECT_EQ(eventCount(dstPath(root.real(), 2)), 1u);
            EXPECT_EQ(eventCount(miniPath(root.real(), 2)), 1u);
            // Numbering resumes at 2, so no number is skipped because of the failed attempt.
            EXPECT_EQ(lastFileNumber(root.real()), 2);
            const std::uint32_t miniSize = static_cast<std::uint32_t>(e1.mini.size());
            EXPECT_EQ(indexWords(read_file(indexPath(root))),
                      join({header(1), tag(1, 0, 0), tag(2, 600, miniSize), {0, fileItem(2)}, tag(4, 0, 0)}));
        });
    }
}

TEST(LoggingRefused, ALoggedFileIsNeverOpenedAgain) {
    for (const LoggerVariant rules : {LoggerVariant::Acquisition, LoggerVariant::RichDisplay}) {
        DataRoot root;
        inChild([&] {
            kep::setLoggerVariant(rules);
            EventPair e = eventPair(1234, 1);
            ASSERT_EQ(logPair(e), 0);
        });
        // The run's numbering is lost: a new process is given number 1 again.
        ASSERT_EQ(::unlink((runDir(root.real(), "dst") + "/LastFileNumber").c_str()), 0);
        const std::string dst = read_file(dstPath(root.real(), 1)), mini = read_file(miniPath(root.real(), 1));
        inChild([&] {
            kep::setLoggerVariant(rules);
            EventPair e = eventPair(1234, 2);
            // An existing file is refused rather than reopened or truncated, and neither data file
            // is left open.
            EXPECT_EQ(logPair(e), KEP_LOG_CANNOT_OPEN);
            EXPECT_EQ(IsOpenDst(), 0);
            EXPECT_EQ(IsOpenMini(), 0);
            EXPECT_NE(std::string(ErrorFull()).find("exists already and is kept"), std::string::npos) << ErrorFull();
        });
        // Checked after the child exits, so not even exit-time closing has changed either file.
        EXPECT_EQ(read_file(dstPath(root.real(), 1)), dst);
        EXPECT_EQ(read_file(miniPath(root.real(), 1)), mini);
    }
}

// ---------------------------------------------------------------------------
// Feeding an event-manager partition, read by a consumer process

namespace {

// Record i of a logged event stream.
Bytes recordOf(std::uint32_t i) { return rawRecord(i, 40u + i * 3u); }

std::vector<Bytes> recordsOf(const std::vector<std::uint32_t>& seqs) {
    std::vector<Bytes> records;
    // The consumer expects the records in exactly this order.
    for (std::uint32_t i : seqs) records.push_back(recordOf(i));
    return records;
}

bool partitionExists() {
    // shmget with size 0 and no flags only succeeds if a segment already exists under the key; the
    // test treats any of keys 32 to 39 as the partition.
    for (int key = 32; key <= 39; ++key)
        if (::shmget(key, 0, 0) >= 0) return true;
    return false;
}

}  // namespace

TEST(LoggingEmg, DevtRecordsReachAConsumerProcess) {
    DataRoot root;
    inChild(
        [&] {
            constexpr int kEvents = 40;
            std::vector<std::uint32_t> seqs;
            for (std::uint32_t i = 1; i <= kEvents; ++i) seqs.push_back(i);
            // The partition is opened before the consumer registers, so no record is sent before
            // someone is reading.
            ASSERT_NO_FATAL_FAILURE(openLoggerPartition("DAQLOG"));
            RecordConsumer consumer("DAQLOG", recordsOf(seqs));
            ASSERT_TRUE(consumer.registered());
            // The partition is already open, so OpenEMGpart has nothing to do and returns 0.
            EXPECT_EQ(OpenEMGpart(), 0);  // already open: nothing to do
            for (int i = 1; i <= kEvents; ++i) {
                // Each event carries record i in a devt table next to A; the consumer checks
                // records 1 to 40 arrive in order.
                EventPair e = eventPair(1234, i, {devtTable(recordOf(static_cast<std::uint32_t>(i)))}, 4);
                ASSERT_EQ(logPair(e), 0) << ErrorFull();
            }
            // finish returns 0 only if the consumer saw exactly the expected records.
            EXPECT_EQ(consumer.finish(), 0);
            EXPECT_EQ(eventCount(dstPath(root.real(), 1)), static_cast<std::size_t>(kEvents));
        },
        60, true);
}

TEST(LoggingEmg, ARefusedEventReachesNoConsumer) {
    for (const RefusedCase& c : refusedCases()) {
        DataRoot root;
        inChild(
            [&] {
                ASSERT_NO_FATAL_FAILURE(openLoggerPartition("DAQLOG"));
                // Only records 1 and 3 are expected, so a record from the refused event 2 would
                // make finish fail.
                RecordConsumer consumer("DAQLOG", recordsOf({1, 3}));
                ASSERT_TRUE(consumer.registered());
                // The devt table is put before every other extra, so in event 2 the record comes
                // ahead of the fault.
                auto withRecord = [](EventSpec spec, std::uint32_t seq) {
                    spec.fullExtra.insert(spec.fullExtra.begin(), devtTable(recordOf(seq)));
                    return spec;
                };
                // The record comes first in the full event, before the fault.
                EventSpec bad = withRecord(c.bad, 2);
                // For the NUL cases the corrupted definition is now the second extra, behind the
                // devt table, so the damage offset is computed again with index 1.
                if (std::string(c.what).find("NUL") != std::string::npos) {
                    bad.damage = [](EventPair& e) {
                        e.full[definitionAt({devtTable(recordOf(2)), tableB1(0)}, 1) + 16 + 3] = 'X';
                    };
                }
                EventPair e1 = pairOf(1, withRecord(kFirst, 1)), e2 = pairOf(2, bad),
                          e3 = pairOf(3, withRecord(kThird, 3));
                ASSERT_EQ(logPair(e1), 0) << ErrorFull();
                EXPECT_EQ(logPair(e2), KEP_INVALID_DATA) << c.what;
                ASSERT_EQ(logPair(e3), 0) << ErrorFull();
                EXPECT_EQ(consumer.finish(), 0) << c.what;
            },
            60, true);
    }
}

TEST(LoggingEmg, PartitionThatCannotBeAttachedIsMinus3) {
    DataRoot root;
    inChild(
        [&] {
            // A partition of the name with short segments exists already.
            int v = 512;
            // Sets a control value of 512 and then attaches DAQLOG, so a partition of that name
            // already exists with parameters the logger cannot use.
            emg_ctrl(1, &v);
            ASSERT_EQ(emg_attach("DAQLOG", 0), 0);
            const auto r = kep::test::run_in_child([] {
                // The grandchild starts its own event-manager state; exit codes 1 to 3 show which
                // step went wrong.
                emg_init();
                SetEmgPartition("DAQLOG");
                EventPair e = eventPair(1234, 1);
                if (logPair(e) != KEP_LOG_CANNOT_OPEN) return 1;
                // The attach error comes back as -100 minus EMG_INCOMPATIBLE.
                if (OpenEMGpart() != -100 - EMG_INCOMPATIBLE) return 2;
                // Turning the partition feed off lets file logging go on without it.
                SetEmgFlag(0);
                EventPair next = eventPair(1234, 2);
                return logPair(next) == 0 ? 0 : 3;
            });
            EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
            // The partition made here is released before the child ends.
            emg_release("DAQLOG", 0);
        },
        60, true);
}

TEST(LoggingEmg, ExitClosesFilesAndReleasesThePartition) {
    DataRoot root;
    inChild(
        [&] {
            const auto r = kep::test::run_in_child([] {
                SetEmgPartition("DAQLOG");
                EventPair e = eventPair(1234, 1, {devtTable(rawRecord(1, 64))});
                if (logPair(e) != 0) return 1;
                if (!partitionExists()) return 2;
                // std::exit runs the destructors of static objects; the parent's checks show that
                // this closes both files and removes the partition.
                std::exit(0);  // the process-wide objects are destroyed here
            });
            EXPECT_TRUE(r.exited && r.exit_code == 0) << r.exit_code;
            // Every probed key is gone, so exit released the partition's memory.
            EXPECT_FALSE(partitionExists());
            EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 1u);
            EXPECT_EQ(eventCount(miniPath(root.real(), 1)), 1u);
        },
        60, true);
}

// ---------------------------------------------------------------------------
// The RICH display package's logging rules (each child selects them).

TEST(LoggingRichRules, HeadersThatDifferAreInvalidData) {
    DataRoot root;
    inChild([&] {
        kep::setLoggerVariant(LoggerVariant::RichDisplay);
        EventPair a = eventPair(1234, 1), b = eventPair(1234, 2);
        // Full event 1 with the mini event of event 2: under these rules, mismatched headers are
        // reported as KEP_INVALID_DATA, and nothing is created.
        EXPECT_EQ(WriteFullMiniKepir(a.full.data(), b.mini.data()), KEP_INVALID_DATA);
        EXPECT_FALSE(exists(root.real() + "/99"));
    });
}

TEST(LoggingRichRules, ANoWriteSwitchKeepsTheEventDirectoryAlone) {
    DataRoot root;
    inChild([&] {
        kep::setLoggerVariant(LoggerVariant::RichDisplay);
        EventPair e1 = eventPair(1234, 1), e2 = eventPair(1234, 2), e3 = eventPair(1234, 3);
        const std::uint32_t miniSize = static_cast<std::uint32_t>(e1.mini.size());
        ASSERT_EQ(logPair(e1), 0) << ErrorFull();
        const std::vector<std::uint32_t> afterFirst = join({header(1), tag(1, 0, 0)});
        EXPECT_EQ(indexWords(read_file(indexPath(root))), afterFirst);

        // With the mini file switched off the open directory is neither
        // tagged, flushed nor closed, and reads as open without a message;
        // the open mini file is no longer written.
        SetMiniNoWrite(1);
        ASSERT_EQ(logPair(e2), 0) << ErrorFull();
        EXPECT_EQ(IsOpenKepir(), 1);
        EXPECT_EQ(ErrorKepir(), nullptr);
        // CloseKepir does nothing and returns 0 while the mini switch is off, yet the index still
        // reads as open.
        EXPECT_EQ(CloseKepir(), 0);
        EXPECT_EQ(indexWords(read_file(indexPath(root))), afterFirst);
        // The DST file still takes event 2, even though its tag is never written.
        EXPECT_EQ(eventCount(dstPath(root.real(), 1)), 2u);

        // Switched on again, the same directory takes the next tag.
        SetMiniNoWrite(0);
        ASSERT_EQ(logPair(e3), 0) << ErrorFull();
        // Tag 3 puts the event after two DST events (byte 1180), but only after one mini event,
        // because event 2 never reached the mini file.
        EXPECT_EQ(indexWords(read_file(indexPath(root))), join({header(1), tag(1, 0, 0), tag(3, 1180, miniSize)}));
        EXPECT_EQ(eventCount(miniPath(root.real(), 1)), 2u);
    });
}

TEST(LoggingRichRules, DstSwitchedOffItsCopierStillCountsAndIsClosedAtARunChange) {
    DataRoot root;
    inChild([&] {
        kep::setLoggerVariant(LoggerVariant::RichDisplay);
        SetDstNoWrite(1);
        // The index reads as open under these rules even before any event.
        EXPECT_EQ(IsOpenKepir(), 1);
        EventPair a = eventPair(1234, 1), b = eventPair(1234, 2), c = eventPair(1235, 1);
        ASSERT_EQ(logPair(a), 0) << ErrorMini();
        ASSERT_EQ(logPair(b), 0) << ErrorMini();
        EXPECT_EQ(eventCount(miniPath(root.real(), 0)), 2u);
        EXPECT_FALSE(exists(root.real() + "/99/exp05/dst"));
        // The bytes the DST file would have held are the run's result.
        EXPECT_EQ(logPair(c), 600 + 580);
        EXPECT_EQ(eventCount(miniPath(root.real(), 0, 1235)), 1u);
    });
}

TEST(LoggingRichRules, AFailingMiniCopyDoesNotStopTheEvent) {
    struct Case {
        LoggerVariant rules;
        int rc;
        int dstBytes;
        std::vector<std::uint32_t> index;
    };
    // Size of a mini event that is first in its file, computed outside the children.
    const std::uint32_t miniSize = static_cast<std::uint32_t>(eventPair(1234, 1).mini.size());
    const Case cases[] = {
        // The event is refused whole: nothing of it in either file or the index.
        {LoggerVariant::Acquisition, KEP_INVALID_DATA, 600, join({header(1), tag(1, 0, 0)})},
        // The full event is filed; its tag says the mini file does not hold it.
        {LoggerVariant::RichDisplay, 0, 1180, join({header(1), tag(1, 0, 0), tag(2, 600, 0xffffffffu)})},
    };
    for (const Case& c : cases) {
        DataRoot root;
        inChild([&] {
            kep::setLoggerVariant(c.rules);
            EventPair e1 = eventPair(1234, 1), e2 = eventPair(1234, 2);
            ASSERT_EQ(logPair(e1), 0);
            putBE(e2.mini, e2.mini.size() - 8, 77);  // the mini event's tail names run 77
            EXPECT_EQ(logPair(e2), c.rc);
            EXPECT_EQ(CloseFullMini(), c.dstBytes);
            // 600 bytes means only event 1 was filed; 1180 means event 2 went in too.
            EXPECT_EQ(eventCount(dstPath(root.real(), 1)), c.dstBytes == 600 ? 1u : 2u);
            // In both cases the mini file holds only event 1.
            EXPECT_EQ(read_file(miniPath(root.real(), 1)).size(), miniSize);
        });
        // Read after the child exits, so the index reflects whatever exit-time closing wrote;
        // under the RichDisplay rules, 0xffffffff in the mini offset marks an event missing from
        // the mini file.
        EXPECT_EQ(indexWords(read_file(indexPath(root))), c.index);
    }
}
