// Handle slots, the answers for free and out-of-range handles, which operation
// each stream kind offers, and the texts of gp_rcmsg and gp_errmsg.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gpack_test_util.h"
#include "ipc_cleanup.h"
#include "temp_dir.h"

using gpack_test::HandleTest;

namespace {

// A marker value, not a return code: a cell holding it accepts any answer except
// KEP_NOT_IMPLEMENTED, the code gp_rcmsg names at -19.
constexpr int kAny = 1000;  // the kind offers the operation: any result but -19

// One row of the dispatch table: a name for failure messages, a call that needs only the handle,
// and the answer expected from each kind.
struct Row {
    const char* op;
    std::function<int(int)> call;
    // Indexed by kind - 1, which is also the handle each kind gets when the five are created in
    // order on an empty table.
    int expected[5];  // for kinds 1 file, 2 ring, 3 public directory, 4 directory, 5 memory
};

// Every function that takes a handle, called with harmless arguments.
std::vector<std::pair<const char*, std::function<int(int)>>> everyHandleFunction() {
    // The arguments are static so the captureless lambdas below can use them and the pointers they
    // pass outlive this function.
    static EventHdr hdr{};
    static char name[GP_NAME_SIZE];
    static char format[GP_FORMAT_SIZE];
    static int words[16];
    static int ncols, nrows, type;
    static EventProp prop{};
    static KepInfo info{};
    static void* addr;
    // Twenty-four functions; gp_delstream and gp_errmsg are left out because their answers on bad
    // handles differ and are checked on their own.
    return {
        {"gp_settarget", [](int h) { return gp_settarget(h, BigEndianIEEE); }},
        {"gp_setname", [](int h) { return gp_setname(h, "/tmp/none", ReadMode); }},
        {"gp_setkey", [](int h) { return gp_setkey(h, 1); }},
        {"gp_setbuf", [](int h) { return gp_setbuf(h, 4096); }},
        {"gp_create_ring", [](int h) { return gp_create_ring(h); }},
        {"gp_destroy_ring", [](int h) { return gp_destroy_ring(h); }},
        {"gp_open", [](int h) { return gp_open(h); }},
        {"gp_close", [](int h) { return gp_close(h); }},
        {"gp_getevt", [](int h) { return gp_getevt(h, &hdr); }},
        {"gp_putevt", [](int h) { return gp_putevt(h, &hdr); }},
        {"gp_gettabinfo", [](int h) { return gp_gettabinfo(h, name, &ncols, &nrows); }},
        {"gp_skiptab", [](int h) { return gp_skiptab(h); }},
        {"gp_gettab", [](int h) { return gp_gettab(h, "T", 1, 1, format, words); }},
        {"gp_puttab", [](int h) { return gp_puttab(h, "T", 1, 1, "I", words); }},
        {"gp_flush", [](int h) { return gp_flush(h); }},
        {"gp_setevtype", [](int h) { return gp_setevtype(h, 1); }},
        {"gp_getevtype", [](int h) { return gp_getevtype(h, &type); }},
        {"gp_getevtpos", [](int h) { return gp_getevtpos(h); }},
        {"gp_select", [](int h) { return gp_select(h, "Run = 1"); }},
        {"gp_filter", [](int h) { return gp_filter(h, &prop); }},
        {"gp_getkepinfo", [](int h) { return gp_getkepinfo(h, &info); }},
        {"gp_putkepinfo", [](int h) { return gp_putkepinfo(h, &info); }},
        {"gp_geteventaddr", [](int h) { return gp_geteventaddr(h, &addr); }},
        {"gp_seteventaddr", [](int h) { return gp_seteventaddr(h, nullptr, 0); }},
    };
}

}  // namespace

// Each new stream takes the lowest free slot: freeing 0 makes 0 the next handle, and freeing 1
// among 0..2 makes 1 the next, so 3 comes only after that.
TEST_F(HandleTest, SlotsAreTakenLowestFirstAndReusedAtOnce) {
    EXPECT_EQ(gp_setstream(GP_FILESTREAM), 0);
    EXPECT_EQ(gp_delstream(0), 0);
    EXPECT_EQ(gp_setstream(GP_RAMSTREAM), 0);
    EXPECT_EQ(gp_setstream(GP_FILESTREAM), 1);
    EXPECT_EQ(gp_setstream(GP_KEPSTREAM), 2);
    EXPECT_EQ(gp_delstream(1), 0);
    EXPECT_EQ(gp_setstream(GP_SHMSTREAM), 1);
    EXPECT_EQ(gp_setstream(GP_PUBLICED), 3);
    // The reused slot holds the new kind: a ring offers a key, a file does not.
    EXPECT_EQ(gp_setkey(1, 5), 0);
}

// Only kinds 1 to 5 are valid; the refused values leave slot 0 free, so the next valid kind still
// gets handle 0.
TEST_F(HandleTest, UnknownKindIsRefusedAndTakesNoSlot) {
    for (int kind : {0, 6, -1, 9, INT_MIN}) EXPECT_EQ(gp_setstream(kind), KEP_INVALID_DATA) << kind;
    EXPECT_EQ(gp_setstream(GP_FILESTREAM), 0);
}

// With every slot taken, even the invalid kind 9 gets KEP_BUFFER_OVERFLOW, so the free-slot search
// comes before the kind check; freeing slot 57 makes exactly 57 the next handle.
TEST_F(HandleTest, AllSlotsTakenGivesBufferOverflowBeforeLookingAtTheKind) {
    for (int i = 0; i < GP_MAX_STREAMS; ++i) ASSERT_EQ(gp_setstream(GP_RAMSTREAM), i);
    EXPECT_EQ(gp_setstream(9), KEP_BUFFER_OVERFLOW);
    EXPECT_EQ(gp_setstream(GP_FILESTREAM), KEP_BUFFER_OVERFLOW);
    EXPECT_EQ(gp_delstream(57), 0);
    EXPECT_EQ(gp_setstream(GP_FILESTREAM), 57);
}

// Handles 0, 1 and 99 are in range but free: every handle function refuses them, yet deleting one
// is not an error.
TEST_F(HandleTest, FreeSlotAnswersInvalidDataDeleteAnswersZero) {
    ASSERT_EQ(gp_setstream(GP_FILESTREAM), 0);
    ASSERT_EQ(gp_delstream(0), 0);  // slot 0 free again, its kind entry still says file
    for (int h : {0, 1, 99}) {
        for (auto& [op, call] : everyHandleFunction()) EXPECT_EQ(call(h), KEP_INVALID_DATA) << op << " on " << h;
        EXPECT_EQ(gp_delstream(h), 0) << h;
        EXPECT_STREQ(gp_errmsg(h), "Stream is not initialized") << h;
    }
}

// Out-of-range handles at both ends and at the int limits are refused by every function,
// gp_delstream included, unlike free in-range slots.
TEST_F(HandleTest, HandlesOutOfRangeAreRefusedWithoutTouchingTheTable) {
    for (int i = 0; i < GP_MAX_STREAMS; ++i) ASSERT_EQ(gp_setstream(GP_RAMSTREAM), i);
    for (int h : {-1, 100, 101, INT_MIN, INT_MAX}) {
        for (auto& [op, call] : everyHandleFunction()) EXPECT_EQ(call(h), KEP_INVALID_DATA) << op << " on " << h;
        EXPECT_EQ(gp_delstream(h), KEP_INVALID_DATA) << h;
        // The message spells out the valid range, 0 : 99.
        EXPECT_STREQ(gp_errmsg(h), "Stream number is out of range (0 : 99)") << h;
    }
    // Still all taken: nothing was freed by the refused calls.
    EXPECT_EQ(gp_setstream(GP_RAMSTREAM), KEP_BUFFER_OVERFLOW);
}

// The dispatch table, on fresh streams that are not open: -19 exactly where the
// kind does not offer the operation, and the operation's own answer elsewhere.
TEST_F(HandleTest, EachKindOffersExactlyItsOperations) {
    // The empty index file gives the file and directory kinds a name that exists, and the ring
    // gets a key of its own that the guard is bound to.
    kep::test::TempDir dir;
    kep::test::write_file(dir.file("index"), "");
    const std::string idx = dir.file("index");
    kep::test::UniqueIpcKey key;
    kep::test::IpcGuard guard(key.key());
    ::setenv("QV_ROOT_PATH", dir.path().c_str(), 1);  // no run catalogue below it

    // Static for the same reason as in everyHandleFunction; type and addr are also read after the
    // loop.
    static EventHdr hdr{};
    static char name[GP_NAME_SIZE];
    static char format[GP_FORMAT_SIZE];
    static int words[16];
    static int ncols, nrows, type;
    static EventProp prop{};
    static KepInfo info{};
    static void* addr;
    // The ring's row captures this key by reference, and the setname row captures the index path;
    // the other rows capture nothing.
    const int k = key.key();
    // Short names keep the table's columns readable.
    const int NI = KEP_NOT_IMPLEMENTED;
    // Aliases for the return codes, so each row's five expected answers fit on one line.
    const int FAIL = KEP_FAILURE;
    const int SHUT = KEP_NOT_OPEN;
    const int BAD = KEP_INVALID_DATA;
    // In calling order: the ring gets its name, key and size before it is
    // created, is opened and closed at the end and removed last.
    const std::vector<Row> rows = {
        {"gp_setname", [&](int h) { return gp_setname(h, h == 1 ? "" : idx.c_str(), ReadMode); }, {0, 0, NI, 0, NI}},
        {"gp_setkey", [&](int h) { return gp_setkey(h, k); }, {NI, 0, NI, NI, NI}},
        {"gp_setbuf", [](int h) { return gp_setbuf(h, 4096); }, {0, 0, 0, 0, 0}},
        {"gp_settarget", [](int h) { return gp_settarget(h, LittleEndianIEEE); }, {0, 0, NI, NI, NI}},
        {"gp_create_ring", [](int h) { return gp_create_ring(h); }, {NI, 0, NI, NI, NI}},
        {"gp_getevt", [](int h) { return gp_getevt(h, &hdr); }, {FAIL, FAIL, kAny, kAny, FAIL}},
        {"gp_putevt", [](int h) { return gp_putevt(h, &hdr); }, {SHUT, SHUT, NI, NI, SHUT}},
        {"gp_gettabinfo", [](int h) { return gp_gettabinfo(h, name, &ncols, &nrows); }, {FAIL, FAIL, kAny, kAny, FAIL}},
        {"gp_skiptab", [](int h) { return gp_skiptab(h); }, {0, 0, kAny, kAny, 0}},
        {"gp_gettab", [](int h) { return gp_gettab(h, "T", 1, 1, format, words); }, {FAIL, FAIL, kAny, kAny, FAIL}},
        {"gp_puttab", [](int h) { return gp_puttab(h, "T", 1, 1, "I", words); }, {SHUT, SHUT, NI, NI, SHUT}},
        {"gp_flush", [](int h) { return gp_flush(h); }, {BAD, BAD, NI, NI, BAD}},
        {"gp_setevtype", [](int h) { return gp_setevtype(h, MiniEvent); }, {0, 0, 0, 0, 0}},
        {"gp_getevtype", [](int h) { return type = -7, gp_getevtype(h, &type); }, {0, 0, 0, 0, 0}},
        {"gp_getevtpos", [](int h) { return gp_getevtpos(h); }, {0, 0, BAD, BAD, 0}},
        {"gp_select", [](int h) { return gp_select(h, "Run = 1"); }, {NI, NI, 0, 0, NI}},
        {"gp_filter", [](int h) { return gp_filter(h, &prop); }, {NI, NI, 0, 0, NI}},
        {"gp_getkepinfo", [](int h) { return gp_getkepinfo(h, &info); }, {NI, NI, 0, 0, NI}},
        {"gp_putkepinfo", [](int h) { return gp_putkepinfo(h, &info); }, {NI, NI, NI, kAny, NI}},
        {"gp_geteventaddr", [](int h) { return addr = &addr, gp_geteventaddr(h, &addr); }, {NI, NI, NI, NI, 0}},
        {"gp_seteventaddr", [](int h) { return gp_seteventaddr(h, nullptr, 0); }, {NI, NI, NI, NI, 0}},
        {"gp_open", [](int h) { return gp_open(h); }, {0, 0, kAny, 0, 0}},
        {"gp_close", [](int h) { return gp_close(h); }, {0, 0, kAny, 0, 0}},
        {"gp_destroy_ring", [](int h) { return gp_destroy_ring(h); }, {NI, 0, NI, NI, NI}},
    };

    // Creating kinds 1 to 5 on the empty table gives handles 0 to 4, matching the expected
    // indices.
    for (int kind = GP_FILESTREAM; kind <= GP_RAMSTREAM; ++kind) ASSERT_EQ(gp_setstream(kind), kind - 1);
    // All five streams live through every row, so the name, key and size set by early rows carry
    // into gp_create_ring, gp_open and the rest.
    for (const Row& row : rows) {
        for (int kind = GP_FILESTREAM; kind <= GP_RAMSTREAM; ++kind) {
            const int h = kind - 1;
            const int want = row.expected[kind - 1];
            // The ring is handle 1, so the setname row gives it an empty name and the other kinds
            // the index path.
            const int got = row.call(h);
            // A kAny cell checks only that the kind offers the operation.
            if (want == kAny)
                EXPECT_NE(got, KEP_NOT_IMPLEMENTED) << row.op << " on kind " << kind;
            else
                EXPECT_EQ(got, want) << row.op << " on kind " << kind << ": " << gp_errmsg(h);
        }
        // The lambda sets type to -7 before each call, so MiniEvent here can only come from
        // gp_getevtype returning what the gp_setevtype row stored.
        if (std::string(row.op) == "gp_getevtype") {
            EXPECT_EQ(type, MiniEvent);  // set by the row before
        }
        // The lambda sets addr to a non-null value before every call, and the memory stream's call
        // runs last, so nullptr shows that an unopened memory stream publishes no event.
        if (std::string(row.op) == "gp_geteventaddr") {
            EXPECT_EQ(addr, nullptr);
        }
    }
    ::unsetenv("QV_ROOT_PATH");
}

TEST_F(HandleTest, RcmsgNamesEveryCode) {
    // The names are indexed by the negated code, e.g. names[3] is "NOT_OPEN" for -3.
    const char* names[] = {"SUCCESS",         "FAILURE",        "END_OF_DATA",     "NOT_OPEN",
                           "BUFFER_OVERFLOW", "BUFFER_UNDERFLOW", "WRONG_DATA_SIZE", "NOT_EXIST",
                           "DISK_OVERFLOW",   "RESOURCE_BUSY",  "TOO_MANY_LOCKS",  "INTERRUPTED",
                           "DEADLOCK",        "TIMEOUT",        "INTERNAL_ERROR",  "OUT_OF_MEMORY",
                           "INVALID_DATA",    "INVALID_FORMAT", "UNEXPECTED_EOF",  "NOT_IMPLEMENTED",
                           "UNKNOWN_TARGET",  "EMPTY_STRUCTURE", "EMPTY_DATA_FORM"};
    // Codes 0 down to -22 each have a name.
    for (int i = 0; i <= 22; ++i) EXPECT_STREQ(gp_rcmsg(-i), names[i]) << -i;

    const struct {
        int code;
        const char* text;
    } others[] = {
        {-23, "UNKNOWN ERROR"},       {-100, "UNKNOWN ERROR"}, {INT_MIN, "UNKNOWN ERROR"},
        {1, "LENGTH = 1"},            {512, "LENGTH = 512"},   {INT_MAX, "LENGTH = 2147483647"},
    };
    // Codes below -22 give "UNKNOWN ERROR", and positive values are printed as a length, e.g. 512
    // gives "LENGTH = 512", with INT_MAX printed in full.
    for (const auto& c : others) EXPECT_STREQ(gp_rcmsg(c.code), c.text) << c.code;
}

// Both calls return the same pointer, so the first text now reads "SUCCESS"; a caller must copy a
// text before calling again.
TEST_F(HandleTest, RcmsgAnswersInOneBufferThatTheNextCallOverwrites) {
    const char* first = gp_rcmsg(KEP_END_OF_DATA);
    const char* second = gp_rcmsg(0);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "SUCCESS");
}

// Zero, negative and very large sizes all give 0 on a memory stream, but the target setting is not
// offered there.
TEST_F(HandleTest, MemoryBlockStreamIgnoresTheBufferSize) {
    const int h = gp_setstream(GP_RAMSTREAM);
    for (int size : {0, -5, 1, 1 << 30}) EXPECT_EQ(gp_setbuf(h, size), 0) << size;
    EXPECT_EQ(gp_settarget(h, BigEndianIEEE), KEP_NOT_IMPLEMENTED);
}

// Sizes 0 and -1 give KEP_FAILURE rather than 0.
TEST_F(HandleTest, FileBufferSizeBelowOneIsRefusedNotReportedAsSet) {
    kep::test::TempDir dir;
    const int h = gp_setstream(GP_FILESTREAM);
    EXPECT_EQ(gp_setbuf(h, 0), KEP_FAILURE);
    EXPECT_EQ(gp_setbuf(h, -1), KEP_FAILURE);
    // The stream kept a usable size: it still opens and writes.
    ASSERT_EQ(gp_setname(h, dir.file("f").c_str(), WriteMode), 0);
    ASSERT_EQ(gp_open(h), 0) << gp_errmsg(h);
    EventHdr hdr = gpack_test::header(1, 1);
    int word = 5;
    EXPECT_EQ(gp_putevt(h, &hdr), 0);
    EXPECT_EQ(gp_puttab(h, "T", 1, 1, "I", &word), 0);
    EXPECT_EQ(gp_flush(h), 0);
    EXPECT_GT(gp_close(h), 0);
}

// Only targets 1, 2 and 3 are accepted; 0, 4, negatives and larger values give KEP_UNKNOWN_TARGET.
TEST_F(HandleTest, TargetOutsideTheThreeCodesIsUnknown) {
    const int h = gp_setstream(GP_FILESTREAM);
    for (int t : {0, 4, -1, 100}) EXPECT_EQ(gp_settarget(h, t), KEP_UNKNOWN_TARGET) << t;
    for (int t : {1, 2, 3}) EXPECT_EQ(gp_settarget(h, t), 0) << t;
}

// The streams are not open, yet each null out-pointer or null header gives KEP_INVALID_DATA, where
// the dispatch table shows an unopened file's gp_getevt failing with KEP_FAILURE, so the null
// check comes first.
TEST_F(HandleTest, NullPlacesForResultsAreRefused) {
    const int file = gp_setstream(GP_FILESTREAM);
    const int dirs = gp_setstream(GP_KEPSTREAM);
    const int mem = gp_setstream(GP_RAMSTREAM);
    int n = 0;
    EXPECT_EQ(gp_getevt(file, nullptr), KEP_INVALID_DATA);
    EXPECT_EQ(gp_getevt(dirs, nullptr), KEP_INVALID_DATA);
    EXPECT_EQ(gp_putevt(mem, nullptr), KEP_INVALID_DATA);
    // Both calls pass a null name along with one null count.
    EXPECT_EQ(gp_gettabinfo(file, nullptr, nullptr, &n), KEP_INVALID_DATA);
    EXPECT_EQ(gp_gettabinfo(file, nullptr, &n, nullptr), KEP_INVALID_DATA);
    EXPECT_EQ(gp_getevtype(file, nullptr), KEP_INVALID_DATA);
    EXPECT_EQ(gp_filter(dirs, nullptr), KEP_INVALID_DATA);
    EXPECT_EQ(gp_getkepinfo(dirs, nullptr), KEP_INVALID_DATA);
    EXPECT_EQ(gp_putkepinfo(dirs, nullptr), KEP_INVALID_DATA);
    EXPECT_EQ(gp_geteventaddr(mem, nullptr), KEP_INVALID_DATA);
    // The kind's refusal comes first: a file stream offers no event address at all.
    EXPECT_EQ(gp_geteventaddr(file, nullptr), KEP_NOT_IMPLEMENTED);
}

// gp_errmsg gives the text of the last failure on that stream, worded by its kind.
TEST_F(HandleTest, ErrmsgGivesEachKindsOwnMessage) {
    kep::test::TempDir dir;
    // File stream: the file stream's own message.
    const int file = gp_setstream(GP_FILESTREAM);
    ASSERT_EQ(gp_setname(file, dir.file("missing").c_str(), ReadMode), 0);
    EXPECT_EQ(gp_open(file), KEP_FAILURE);
    // rfind with position 0 is a prefix test: the text must start with "open: ".
    EXPECT_EQ(std::string(gp_errmsg(file)).rfind("open: ", 0), 0u) << gp_errmsg(file);

    // Memory block: the stream's message (the event format's).
    const int mem = gp_setstream(GP_RAMSTREAM);
    ASSERT_EQ(gp_open(mem), 0);
    EXPECT_EQ(gp_flush(mem), KEP_INVALID_DATA);
    EXPECT_STREQ(gp_errmsg(mem), "flushevt:'putevt' | 'puttab' call is missing.");

    // Directory: its own message, then the index file's in brackets.
    const int ks = gp_setstream(GP_KEPSTREAM);
    // The malformed selection fails and leaves a message before any index file is named.
    EXPECT_LT(gp_select(ks, "Class = = 3"), 0);
    const std::string selectMsg = gp_errmsg(ks);
    EXPECT_FALSE(selectMsg.empty());
    ASSERT_EQ(gp_setname(ks, dir.file("missing.idx").c_str(), ReadMode), 0);
    EXPECT_LT(gp_open(ks), 0);
    // The directory's open failure carries the file stream's message after " [ ".
    EXPECT_NE(std::string(gp_errmsg(ks)).find(" [ filestream::open: "), std::string::npos) << gp_errmsg(ks);

    // The text lives in the stream: it stays the same until its next failure.
    const char* again = gp_errmsg(file);
    // The same pointer twice, so the text is kept in the stream rather than built anew on each
    // call.
    EXPECT_EQ(again, gp_errmsg(file));
}
