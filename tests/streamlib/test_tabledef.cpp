// Descriptor parsing: fields, items, row widths, codes and message texts.
#include "retcodes.h"
#include "tabledef.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Prefilled into every message buffer, so a test can tell whether the parser wrote a message or
// left the buffer alone.
constexpr const char* kUntouched = "previous message";

struct Parsed {
    int rc;
    Formats formats;
    std::string message;
};

// The vector has one byte more than `msgsize` to keep the prefilled text terminated. With
// `msgsize` 12 it holds "previous mes" and a NUL, and `TranslateDesc` is told the buffer is 12
// bytes.
Parsed Parse(const char* descriptor, std::size_t msgsize = 256) {
    Parsed p;
    std::vector<char> msg(msgsize + 1, '\0');
    std::string_view{kUntouched}.copy(msg.data(), msgsize);  // at most msgsize bytes, NUL after them
    p.rc = kep::TranslateDesc(descriptor, &p.formats, msg.data(), msgsize);
    p.message = msg.data();
    return p;
}

// Flattens the items of all fields, field by field, so single-item descriptors can be checked
// without knowing how many fields they made.
std::vector<Item> AllItems(const Formats& f) {
    std::vector<Item> items;
    for (const Field& field : f.fields) items.insert(items.end(), field.items.begin(), field.items.end());
    return items;
}

// A bare letter gives one unnamed field holding one 4-byte item of count 1, with flag and range
// all zero, so the row is 4 bytes.
TEST(Descriptor, SingleLetterGivesOneFieldWithOneItem) {
    Parsed p = Parse("I");
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.formats.fields.size(), 1u);
    const Field& f = p.formats.fields[0];
    EXPECT_TRUE(f.name.empty());
    ASSERT_EQ(f.items.size(), 1u);
    const Item& it = f.items[0];
    EXPECT_EQ(it.count, 1);
    EXPECT_EQ(it.size, 4);
    EXPECT_EQ(it.type, 'I');
    EXPECT_EQ(it.flag, 0);
    EXPECT_EQ(it.low, 0.0f);
    EXPECT_EQ(it.up, 0.0f);
    EXPECT_EQ(it.accuracy, 0.0f);
    EXPECT_EQ(kep::RowLength(p.formats), 4);
}

// One item per descriptor: count, type, flag and range as parsed.
TEST(Descriptor, ItemForms) {
    struct Case {
        const char* text;
        int count;
        char type;
        int flag;
        float low, up, accuracy;
    };
    // Traced cases: a leading minus or blank before the count is skipped ("-3I" gives 3),
    // lower-case letters become upper case, and trailing text after the range is ignored. The flag
    // keeps its low 16 bits: 65537 gives 1, and 40000 − 65536 gives −25536. A count text with no
    // leading digit gives count 0, and a flag text with no digits gives flag 0.
    const Case cases[] = {
        {"3I", 3, 'I', 0, 0, 0, 0},
        {"i", 1, 'I', 0, 0, 0, 0},
        {"f", 1, 'F', 0, 0, 0, 0},
        {"2b7", 2, 'B', 7, 0, 0, 0},
        {"h", 1, 'H', 0, 0, 0, 0},
        {"-3I", 3, 'I', 0, 0, 0, 0},
        {"  12F", 12, 'F', 0, 0, 0, 0},
        {"I5(0,100,1)", 1, 'I', 5, 0, 100, 1},
        {"2F(-1.5,2e3,0.25)", 2, 'F', 0, -1.5f, 2000.0f, 0.25f},
        {"I(5,5,0)", 1, 'I', 0, 5, 5, 0},
        {"I(,,)", 1, 'I', 0, 0, 0, 0},  // no digits read as 0
        {"I(0,1,2)junk", 1, 'I', 0, 0, 1, 2},
        {"I-5", 1, 'I', 5, 0, 0, 0},
        {"H65537", 1, 'H', 1, 0, 0, 0},   // low 16 bits
        {"I40000", 1, 'I', -25536, 0, 0, 0},  // low 16 bits as a signed number
        {"I32767", 1, 'I', 32767, 0, 0, 0},
        {"Ixyz", 1, 'I', 0, 0, 0, 0},
        {"x2I", 0, 'I', 0, 0, 0, 0},  // count text without digits
    };
    // Every case must parse with rc 0, give exactly one item in total and leave the prefilled
    // message unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = Parse(c.text);
        ASSERT_EQ(p.rc, 0);
        std::vector<Item> items = AllItems(p.formats);
        ASSERT_EQ(items.size(), 1u);
        EXPECT_EQ(items[0].count, c.count);
        EXPECT_EQ(items[0].type, c.type);
        EXPECT_EQ(items[0].flag, c.flag);
        EXPECT_EQ(items[0].low, c.low);
        EXPECT_EQ(items[0].up, c.up);
        EXPECT_EQ(items[0].accuracy, c.accuracy);
        EXPECT_EQ(p.message, kUntouched);
    }
}

TEST(Descriptor, NamedBraceFieldAndUnnamedField) {
    // Field `a` lists two items in braces, and the second field is unnamed. The row is 2 + 1 words
    // for `a` plus 4 for `4H1`, so 7 words × 4 = 28 bytes.
    Parsed p = Parse("a:{2I,F},4H1");
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.formats.fields.size(), 2u);
    const Field& a = p.formats.fields[0];
    EXPECT_EQ(a.name, "a");
    ASSERT_EQ(a.items.size(), 2u);
    EXPECT_EQ(a.items[0].count, 2);
    EXPECT_EQ(a.items[0].type, 'I');
    EXPECT_EQ(a.items[1].count, 1);
    EXPECT_EQ(a.items[1].type, 'F');
    const Field& b = p.formats.fields[1];
    EXPECT_TRUE(b.name.empty());
    ASSERT_EQ(b.items.size(), 1u);
    EXPECT_EQ(b.items[0].count, 4);
    EXPECT_EQ(b.items[0].type, 'H');
    EXPECT_EQ(b.items[0].flag, 1);
    EXPECT_EQ(kep::RowLength(p.formats), 28);  // row width 7
}

TEST(Descriptor, CommasInsideRangesAndBracesDoNotSplit) {
    // The row counts 1 + 2 words in `hits`, 1 in `t` and 3 in the unnamed field, so 7 words.
    Parsed p = Parse("hits:{I1(0,10,1),2F(1.5,2.5,0.1)},t:B,:3h");
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.formats.fields.size(), 3u);
    EXPECT_EQ(p.formats.fields[0].name, "hits");
    ASSERT_EQ(p.formats.fields[0].items.size(), 2u);
    EXPECT_EQ(p.formats.fields[0].items[0].up, 10.0f);
    EXPECT_EQ(p.formats.fields[0].items[1].low, 1.5f);
    EXPECT_EQ(p.formats.fields[1].name, "t");
    EXPECT_TRUE(p.formats.fields[2].name.empty());  // empty name: field without name
    EXPECT_EQ(p.formats.fields[2].items[0].count, 3);
    EXPECT_EQ(kep::RowLength(p.formats), 4 * 7);
}

TEST(Descriptor, TextAfterClosingBraceIsIgnored) {
    // Only the braced list counts, so "xyz" after `}` adds no field or item.
    Parsed p = Parse("{I,F}xyz");
    ASSERT_EQ(p.rc, 0);
    ASSERT_EQ(p.formats.fields.size(), 1u);
    EXPECT_EQ(p.formats.fields[0].items.size(), 2u);
}

TEST(Descriptor, BlankAfterCommaGivesItemOfCountZero) {
    // " F" has a blank where the count would be, so it reads as count 0 and adds nothing to the
    // 4-byte row.
    Parsed p = Parse("I, F");
    ASSERT_EQ(p.rc, 0);
    std::vector<Item> items = AllItems(p.formats);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].count, 1);
    EXPECT_EQ(items[1].count, 0);
    EXPECT_EQ(items[1].type, 'F');
    EXPECT_EQ(kep::RowLength(p.formats), 4);
}

// Failures: code and the exact message (or the previous message left alone).
TEST(Descriptor, Failures) {
    struct Case {
        const char* text;
        int rc;
        const char* message;
    };
    // Traces: "I)(0,1,2" and "x}:{I" balance overall, as ")(" does for `NumberOfElements`, so
    // splitting passes and `SetItem` or `SetField` then finds the closing sign missing. "I,X"
    // fails only at its second item, yet the first item is not kept either. Cases whose message is
    // `kUntouched` fail without writing to the buffer.
    const Case cases[] = {
        {"I(100,0,1)", KEP_INVALID_DATA, kUntouched},
        {"I(0,100)", KEP_INVALID_FORMAT, "SetItem: Field 'accuracy' is missing"},
        {"I(0)", KEP_INVALID_FORMAT, "SetItem: Fields 'up' and 'accuracy' are missing."},
        {"I(0,1,2,3)", KEP_INVALID_FORMAT, "SetItem: Extra delimiter in the range."},
        {"I(5,1,2,3)", KEP_INVALID_DATA, kUntouched},  // the range order is checked first
        {"X", KEP_INVALID_FORMAT, "SetItem: Unsupported descriptor found. Supported descriptors are 'I','F','B','H'"},
        {"a:", KEP_INVALID_FORMAT, "SetItem: Unsupported descriptor found. Supported descriptors are 'I','F','B','H'"},
        {"I,,F", KEP_INVALID_FORMAT, "SetItem: Unsupported descriptor found. Supported descriptors are 'I','F','B','H'"},
        {"", KEP_FAILURE, kUntouched},
        {"a:{}", KEP_END_OF_DATA, kUntouched},
        {"{I", KEP_EMPTY_DATA_FORM, kUntouched},
        {"I(0,1", KEP_EMPTY_DATA_FORM, kUntouched},
        {"I)", KEP_EMPTY_DATA_FORM, kUntouched},
        {"I)(0,1,2", KEP_INVALID_FORMAT, "SetItem: Right parenthesis is missing."},
        {"x}:{I", KEP_INVALID_FORMAT, "SetField: Right brace '}' is missing"},
        {"{I(,F})", KEP_INVALID_FORMAT, kUntouched},  // unbalanced parentheses inside the braces
        {"{I,{F}}", KEP_INVALID_FORMAT, kUntouched},  // braces inside the item list do not balance
        {"I,X", KEP_INVALID_FORMAT, "SetItem: Unsupported descriptor found. Supported descriptors are 'I','F','B','H'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Parsed p = Parse(c.text);
        // A message is compared only through the buffer, so each case also shows whether the
        // failing step writes one at all.
        EXPECT_EQ(p.rc, c.rc);
        EXPECT_EQ(p.message, c.message);
        EXPECT_TRUE(p.formats.fields.empty());  // nothing of a failed parse is kept
    }
}

TEST(Descriptor, NullArgumentsAreRefused) {
    Formats f;
    // A null descriptor or a null `Formats` gives `KEP_FAILURE` before any parsing.
    EXPECT_EQ(kep::TranslateDesc(nullptr, &f, nullptr, 0), KEP_FAILURE);
    EXPECT_EQ(kep::TranslateDesc("I", nullptr, nullptr, 0), KEP_FAILURE);
    // A null message buffer is allowed: the message is dropped.
    EXPECT_EQ(kep::TranslateDesc("X", &f, nullptr, 0), KEP_INVALID_FORMAT);
}

TEST(Descriptor, MessageIsCutToTheBuffer) {
    // With a 12-byte buffer the message is cut to its first 11 characters, "SetItem: Un", and the
    // last byte holds the NUL.
    Parsed p = Parse("X", 12);
    EXPECT_EQ(p.rc, KEP_INVALID_FORMAT);
    EXPECT_EQ(p.message, "SetItem: Un");
}

TEST(Descriptor, DescriptorTextIsNotChanged) {
    // The text is passed as a writable array, as `SetItem` and `SetField` get theirs, but
    // `TranslateDesc` must leave it unchanged.
    char text[] = "a:{2I1(0,5,1),F},b:4H1";
    const std::string before = text;
    Formats f;
    ASSERT_EQ(kep::TranslateDesc(text, &f, nullptr, 0), 0);
    EXPECT_EQ(before, text);
}

TEST(Descriptor, ReparsingReplacesEarlierFields) {
    Formats f;
    // Parsing into the same `Formats` again replaces its fields, so only `2I` remains and the row
    // is 8 bytes.
    ASSERT_EQ(kep::TranslateDesc("I,F,H", &f, nullptr, 0), 0);
    ASSERT_EQ(kep::TranslateDesc("2I", &f, nullptr, 0), 0);
    ASSERT_EQ(f.fields.size(), 1u);
    EXPECT_EQ(kep::RowLength(f), 8);
}

TEST(Descriptor, HugeCountsDoNotOverflowTheRowLength) {
    // A count too large for an `int` is clamped to `INT_MAX`. Its 4-byte items no longer fit in an
    // `int`, so `RowLength` returns `KEP_INVALID_DATA` instead of a number.
    Parsed p = Parse("99999999999999999999I");
    ASSERT_EQ(p.rc, 0);
    EXPECT_EQ(AllItems(p.formats)[0].count, INT_MAX);
    EXPECT_EQ(kep::RowLength(p.formats), KEP_INVALID_DATA);
    // Each item is 536870911 × 4 = 2147483644 bytes, just under `INT_MAX`, but the two together
    // exceed it.
    Parsed q = Parse("536870911I,536870911I");
    ASSERT_EQ(q.rc, 0);
    EXPECT_EQ(kep::RowLength(q.formats), KEP_INVALID_DATA);
    Parsed r = Parse("536870911I");
    EXPECT_EQ(kep::RowLength(r.formats), 536870911 * 4);
}

TEST(Descriptor, HugeRangeValuesBecomeInfinities) {
    // Range values outside float range become ±`HUGE_VALF`, and 1e-300 underflows to 0.
    Parsed p = Parse("F(-1e300,1e300,1e-300)");
    ASSERT_EQ(p.rc, 0);
    Item it = AllItems(p.formats)[0];
    EXPECT_EQ(it.low, -HUGE_VALF);
    EXPECT_EQ(it.up, HUGE_VALF);
    EXPECT_EQ(it.accuracy, 0.0f);
}

TEST(NumberOfElements, CutsAtTopLevelCommas) {
    struct Case {
        const char* text;
        int rc;
        std::vector<std::string> elements;
    };
    // `NumberOfElements` replaces each top-level comma with a NUL and returns the number of
    // pieces. "," gives two empty pieces, "" gives `KEP_END_OF_DATA`, and an unclosed or unopened
    // brace or parenthesis gives `KEP_INVALID_FORMAT`.
    const std::vector<Case> cases = {
        {"a,b,{c,d},(e,f)", 4, {"a", "b", "{c,d}", "(e,f)"}},
        {"I", 1, {"I"}},
        {",", 2, {"", ""}},
        {")(", 1, {")("}},  // depths balance at the end
        {"", KEP_END_OF_DATA, {}},
        {"{a,b", KEP_INVALID_FORMAT, {}},
        {"a(b", KEP_INVALID_FORMAT, {}},
        {"a}", KEP_INVALID_FORMAT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string buf = c.text;
        buf.push_back('\0');
        int rc = kep::NumberOfElements(buf.data());
        EXPECT_EQ(rc, c.rc);
        // The loop walks the pieces from one NUL-terminated string to the next.
        const char* p = buf.data();
        for (const std::string& e : c.elements) {
            EXPECT_EQ(std::string(p), e);
            p += std::strlen(p) + 1;
        }
    }
}

TEST(SetItem, CutsItsTextAndReportsMissingParenthesis) {
    // `SetItem` works on a writable text and reports the `(` that has no closing `)`.
    char text[] = "2I3(0,1";
    Item it;
    char msg[256] = "";
    EXPECT_EQ(kep::SetItem(text, &it, msg, sizeof msg), KEP_INVALID_FORMAT);
    EXPECT_STREQ(msg, "SetItem: Right parenthesis is missing.");
}

TEST(SetField, ReportsMissingBrace) {
    // `SetField` reports a brace list that is never closed.
    char text[] = "name:{I,F";
    Field f;
    char msg[256] = "";
    EXPECT_EQ(kep::SetField(text, &f, msg, sizeof msg), KEP_INVALID_FORMAT);
    EXPECT_STREQ(msg, "SetField: Right brace '}' is missing");
}

TEST(TableDefBlock, HoldsNameDescriptorAndPadding) {
    struct Case {
        const char* name;
        const char* descriptor;
        int blocklen;
    };
    // The block holds the name, a NUL, the descriptor and a NUL, padded with zeros to whole 4-byte
    // words. "T1" and "3I" take 6 bytes and pad to 8, "ABCD" and "IFBH" take 10 and pad to 12, and
    // "" with "I" takes 3 and pads to 4.
    const Case cases[] = {{"T1", "3I", 8}, {"ABC", "I", 8}, {"ABCD", "IFBH", 12}, {"", "I", 4}, {"DEVT", "I,H", 12}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TableDef::BlockLength(c.name, c.descriptor), c.blocklen);
        std::unique_ptr<TableDef> def;
        ASSERT_EQ(TableDef::FromStrings(c.name, c.descriptor, def), 0);
        EXPECT_EQ(def->blocklen, c.blocklen);
        EXPECT_EQ(def->defpos, 0u);
        EXPECT_STREQ(def->name, c.name);
        EXPECT_STREQ(def->descriptor, c.descriptor);
        // `name` points at the start of the block itself, and `format` stays null until `Parse` is
        // called.
        EXPECT_EQ(def->name, def->block.get());
        const std::size_t used = std::strlen(c.name) + std::strlen(c.descriptor) + 2;
        for (std::size_t i = used; i < static_cast<std::size_t>(c.blocklen); ++i) EXPECT_EQ(def->block[i], 0);
        EXPECT_EQ(def->format, nullptr);
    }
    std::unique_ptr<TableDef> def;
    EXPECT_EQ(TableDef::FromStrings(nullptr, "I", def), KEP_FAILURE);
    EXPECT_EQ(TableDef::FromStrings("T", nullptr, def), KEP_FAILURE);
}

TEST(TableDefBlock, BlockFromAStreamMustHoldBothStrings) {
    // Block layout: "T1", NUL, "3I", NUL, then two padding bytes.
    const char good[8] = {'T', '1', 0, '3', 'I', 0, 0, 0};
    std::unique_ptr<TableDef> def;
    ASSERT_EQ(TableDef::FromBlock(good, 8, def), 0);
    EXPECT_STREQ(def->name, "T1");
    EXPECT_STREQ(def->descriptor, "3I");
    EXPECT_NE(def->block.get(), good);  // owns a copy

    const char noSecondNul[8] = {'T', '1', 0, '3', 'I', 'I', 'I', 'I'};
    const char noNul[4] = {'T', 'T', 'T', 'T'};
    const char nameFillsBlock[4] = {'T', 'T', 'T', 0};
    // A refused block resets `def` to null. Both strings must end inside the length: in
    // `nameFillsBlock` the name's NUL is the last byte, which leaves no room for a descriptor.
    EXPECT_EQ(TableDef::FromBlock(noSecondNul, 8, def), KEP_INVALID_DATA);
    EXPECT_EQ(def, nullptr);
    EXPECT_EQ(TableDef::FromBlock(noNul, 4, def), KEP_INVALID_DATA);
    EXPECT_EQ(TableDef::FromBlock(nameFillsBlock, 4, def), KEP_INVALID_DATA);
    // The length must be a positive multiple of 4, and a null block is refused as well.
    EXPECT_EQ(TableDef::FromBlock(good, 6, def), KEP_INVALID_DATA);  // not whole words
    EXPECT_EQ(TableDef::FromBlock(good, 0, def), KEP_INVALID_DATA);
    EXPECT_EQ(TableDef::FromBlock(good, -8, def), KEP_INVALID_DATA);
    EXPECT_EQ(TableDef::FromBlock(nullptr, 8, def), KEP_INVALID_DATA);
}

TEST(TableDefBlock, ParseFillsOrLeavesFormatEmpty) {
    std::unique_ptr<TableDef> def;
    ASSERT_EQ(TableDef::FromStrings("T", "2I,F", def), 0);
    char msg[256] = "";
    // On success `format` holds the parsed fields, here `2I,F` for a 12-byte row.
    ASSERT_EQ(def->Parse(msg, sizeof msg), 0);
    ASSERT_NE(def->format, nullptr);
    EXPECT_EQ(kep::RowLength(*def->format), 12);

    ASSERT_EQ(TableDef::FromStrings("T", "2Q", def), 0);
    // A descriptor that fails to parse leaves `format` null and puts the parser's message in
    // `msg`.
    EXPECT_EQ(def->Parse(msg, sizeof msg), KEP_INVALID_FORMAT);
    EXPECT_EQ(def->format, nullptr);
    EXPECT_STREQ(msg, "SetItem: Unsupported descriptor found. Supported descriptors are 'I','F','B','H'");
}

TEST(TableDefBlock, LongListIsFreedWithoutDeepRecursion) {
    auto head = std::make_unique<TableDef>();
    TableDef* tail = head.get();
    // The nodes are chained through their owning `next` pointers, so resetting `head` has to free
    // 500000 nodes in one go.
    for (int i = 0; i < 500000; ++i) {
        tail->next = std::make_unique<TableDef>();
        tail = tail->next.get();
    }
    head.reset();  // would overflow the stack if each node freed the next recursively
    SUCCEED();
}

// What packing takes from a parsed descriptor without walking its fields: the
// row length, the text items of count 0 (one packed word each) and whether a
// row is one column coded raw.
TEST(DescriptorSummary, AgreesWithTheFields) {
    struct Case {
        const char* descriptor;
        char singleRawColumn;
    };
    const Case cases[] = {
        {"I", 'I'}, {"B", 'B'}, {"F", 'F'}, {"i", 'I'}, {"f", 'F'}, {"1I", 'I'}, {"x:I", 'I'},
        {"{I}", 'I'}, {"I0", 'I'}, {"I1", 0}, {"B1", 0}, {"F1", 'F'}, {"H", 0}, {"H1", 0},
        {"2I", 0}, {"I,I", 0}, {"{I,F}", 0}, {"0H", 0}, {"I,0H", 0}, {"0H,0H,3I", 0},
        {"I(0,10,1)", 'I'}, {"a:{2I,F},4H1", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.descriptor);
        Parsed p = Parse(c.descriptor);
        ASSERT_EQ(p.rc, 0);
        int emptyText = 0;
        // Counts the H items of count 0, which the summary must report as `emptyTextItems`. The
        // summary's `rowLength` must also match what `RowLength` computes by walking the fields.
        for (const Item& item : AllItems(p.formats)) emptyText += item.type == 'H' && item.count == 0;
        EXPECT_EQ(p.formats.rowLength, kep::RowLength(p.formats));
        EXPECT_EQ(p.formats.emptyTextItems, emptyText);
        EXPECT_EQ(p.formats.singleRawColumn, c.singleRawColumn);
    }
}

TEST(DescriptorSummary, FollowsEachParseOfTheSameFormats) {
    Formats f;
    // `0H` adds no bytes, so "0H,0H,3I" gives a 12-byte row with two empty text items.
    ASSERT_EQ(kep::TranslateDesc("0H,0H,3I", &f, nullptr, 0), 0);
    EXPECT_EQ(f.rowLength, 12);
    EXPECT_EQ(f.emptyTextItems, 2);
    // The second parse into the same `Formats` recomputes the whole summary.
    ASSERT_EQ(kep::TranslateDesc("F", &f, nullptr, 0), 0);
    EXPECT_EQ(f.rowLength, 4);
    EXPECT_EQ(f.emptyTextItems, 0);
    EXPECT_EQ(f.singleRawColumn, 'F');
    // A failed parse leaves no fields and a summary of none.
    EXPECT_NE(kep::TranslateDesc("I,{F", &f, nullptr, 0), 0);
    EXPECT_TRUE(f.fields.empty());
    EXPECT_EQ(f.rowLength, 0);
    EXPECT_EQ(f.emptyTextItems, 0);
    EXPECT_EQ(f.singleRawColumn, 0);
    // Two items of `INT_MAX / 4` ints together exceed `INT_MAX` bytes, so the stored `rowLength`
    // becomes `KEP_INVALID_DATA` just as `RowLength` does.
    const std::string wide = std::to_string(INT_MAX / 4) + "I," + std::to_string(INT_MAX / 4) + "I";
    ASSERT_EQ(kep::TranslateDesc(wide.c_str(), &f, nullptr, 0), 0);
    EXPECT_EQ(f.rowLength, KEP_INVALID_DATA);
}

}  // namespace
