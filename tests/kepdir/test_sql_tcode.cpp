// The T-code: the compiled program as one block, written field by field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "test_selection_support.h"

namespace kep::test {
namespace {

// Reads a 4-byte int at any offset through memcpy, because the entries follow each other without
// alignment and the checks below read words at offsets such as 62 and 66.
int WordAt(const char* block, std::size_t offset) {
    int v;
    std::memcpy(&v, block + offset, sizeof v);
    return v;
}

// 36 bytes of size and counts, then the entries with the sizes of the
// 32-bit layout (a number entry is 12 bytes).
int ExpectedSize(const DecodedTcode& t) {
    // 36 is the size word plus the eight count words, 9 x 4 bytes; each name costs its length
    // word, its characters and a terminating zero, so CLASS adds 4 + 5 + 1 = 10.
    int size = 36;
    for (const std::string& name : t.names) size += 4 + static_cast<int>(name.size()) + 1;
    size += 12 * static_cast<int>(t.numbers.size()) + 12 * static_cast<int>(t.dates.size()) +
            16 * static_cast<int>(t.times.size()) + 8 * static_cast<int>(t.fields.size()) +
            8 * static_cast<int>(t.primaries.size()) + 12 * static_cast<int>(t.items.size()) +
            8 * static_cast<int>(t.runs.size());
    return size;
}

TEST(SqlTcode, SimpleComparison) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "Class = 1"), "");
    const char* block = sql.Tcode();
    ASSERT_NE(block, nullptr);
    const DecodedTcode t = Decode(block);

    // The names come back upper-cased, in the order SixVars enters them.
    EXPECT_EQ(t.names, (std::vector<std::string>{"CLASS", "DATE", "TIME", "EXP", "RUN", "EVENT"}));
    ASSERT_EQ(t.numbers.size(), 1u);
    EXPECT_EQ(t.numbers[0].kind, 0);
    EXPECT_EQ(t.numbers[0].i, 1);
    EXPECT_TRUE(t.dates.empty());
    EXPECT_TRUE(t.times.empty());
    EXPECT_EQ(t.fields, (std::vector<std::pair<int, int>>{{0, 0}, {1, 3}, {2, 2}, {3, 0}, {4, 0}, {5, 0}}));
    EXPECT_EQ(t.primaries, (std::vector<std::pair<int, int>>{{3, 0}, {0, 0}}));  // Field Class, Number 1
    EXPECT_EQ(t.items, (std::vector<std::vector<int>>{{20, 0, 0}, {20, 1, 0}, {12, -1, 4}}));
    EXPECT_TRUE(t.runs.empty());

    // Worked total: 36 + 54 for the names + 12 for one number + 6 x 8 fields + 2 x 8 primaries + 3
    // x 12 items = 202.
    EXPECT_EQ(t.size, 202);
    EXPECT_EQ(t.size, ExpectedSize(t));
    // The decoder ends exactly at the size, so the size word counts the whole block, itself
    // included, and nothing follows the run list.
    EXPECT_EQ(t.bytesRead, static_cast<std::size_t>(t.size));

    // The names take 8 + 54 bytes; the number entry follows its count word
    // unaligned: kind, the int, then the unused half of the 8-byte value.
    EXPECT_EQ(WordAt(block, 62), 1);
    EXPECT_EQ(WordAt(block, 66), 0);
    EXPECT_EQ(WordAt(block, 70), 1);
    EXPECT_EQ(WordAt(block, 78), 0);  // no dates
}

TEST(SqlTcode, LiteralsAndRunRanges) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "RUN IN (4, 3) AND Date = \"1-JAN-1999\" AND Time < 12:30:15.5 AND Exp = 2.5"), "");
    const DecodedTcode t = Decode(sql.Tcode());
    ASSERT_EQ(t.numbers.size(), 8u);  // 4, 3, 1, 1999, 12, 30, 15.5, 2.5
    // The parts of the date and time literals are entered as numbers too, in the order they
    // appear, so 1999 is the fourth number and 15.5 the seventh, the one of kind 1.
    EXPECT_EQ(t.numbers[3].i, 1999);
    EXPECT_EQ(t.numbers[6].kind, 1);
    EXPECT_EQ(t.numbers[6].d, 15.5);
    EXPECT_EQ(t.dates, (std::vector<std::vector<int>>{{1, 1, 1999}}));
    ASSERT_EQ(t.times.size(), 1u);
    EXPECT_EQ(t.times[0].hour, 12);
    EXPECT_EQ(t.times[0].minute, 30);
    EXPECT_EQ(t.times[0].seconds, 15.5);
    // The list 4, 3 is kept as one range from 3 to 4, not as two entries in the written order.
    EXPECT_EQ(t.runs, (std::vector<std::pair<int, int>>{{3, 4}}));
    EXPECT_EQ(t.size, ExpectedSize(t));
    EXPECT_EQ(t.bytesRead, static_cast<std::size_t>(t.size));

    // The program unpacked from this block evaluates as written.
    Event e;
    e.run = 3;
    e.date = 19990101;
    // 12 x 3600 + 30 x 60 + 15 = 45015 seconds, which is 12:30:15, just below the 12:30:15.5
    // bound, so every condition but Exp holds.
    e.time = 45015.0;
    e.exp = 2;
    SixVars vars(e);
    char* msg = nullptr;
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 0);  // Exp is 2, not 2.5
    EXPECT_EQ(Walk(sql), (std::vector<int>{3, 4, -1}));
}

// Literals are shared only when equal in kind and value: 5 and 5.0 are two entries, month names
// match whatever their case, and 10:30 equals 10:30:0.
TEST(SqlTcode, EqualLiteralsAreStoredOnce) {
    struct Case {
        const char* text;
        std::size_t numbers, dates, times;
    };
    const Case cases[] = {
        {"Class = 5 OR Class = 5", 1, 0, 0},
        {"Class = 5 OR Class = 5.0", 2, 0, 0},
        {"Date = \"2-MAR-1999\" OR Date = \"2-mar-1999\"", 2, 1, 0},  // numbers 2 and 1999
        {"Time = 10:30 OR Time = 10:30:0", 3, 0, 1},                 // 10, 30 and 0
    };
    for (const Case& c : cases) {
        KepirSql sql;
        ASSERT_EQ(CompileMessage(sql, c.text), "") << c.text;
        const DecodedTcode t = Decode(sql.Tcode());
        EXPECT_EQ(t.numbers.size(), c.numbers) << c.text;
        EXPECT_EQ(t.dates.size(), c.dates) << c.text;
        EXPECT_EQ(t.times.size(), c.times) << c.text;
        EXPECT_EQ(t.size, ExpectedSize(t)) << c.text;
    }
}

// cl and ev resolve to Class and Event: the typed names are added as names 6 and 7 but no field is
// added, and the field primaries point at fields 0 and 5; primaries[1] is the number 1.
TEST(SqlTcode, PrefixNamesAreKeptBesideTheVariables) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "cl = 1 AND ev = 2"), "");
    const DecodedTcode t = Decode(sql.Tcode());
    EXPECT_EQ(t.names.size(), 8u);
    EXPECT_EQ(t.names[6], "CL");
    EXPECT_EQ(t.names[7], "EV");
    EXPECT_EQ(t.fields.size(), 6u);
    EXPECT_EQ(t.primaries[0], (std::pair<int, int>{3, 0}));
    EXPECT_EQ(t.primaries[2], (std::pair<int, int>{3, 5}));
}

}  // namespace
}  // namespace kep::test
