// Column codecs: packed words worked out by hand for every coding and target,
// the conversion context's settings, and the failures of packtab.
#include "test_cnp_support.h"

#include <bit>
#include <climits>
#include <cmath>

namespace {

using namespace cnptest;

// Reinterprets a signed value as the unsigned word that tables hold, so U(-50) is 0xFFFFFFCE, the
// word for a run entry of minus fifty.
std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }

// A fresh context takes the host's byte order for both host and target, and IEEE for both float
// formats, so swaps() is false until a target is set.
TEST(CnPContext, StartsWithHostOrderAndIEEE) {
    CnP cnp;
    const int host = std::endian::native == std::endian::little ? CnP::kLittleEndian : CnP::kBigEndian;
    EXPECT_EQ(cnp.hostOrder, host);
    EXPECT_EQ(cnp.targetOrder, host);
    EXPECT_EQ(cnp.hostFloat, CnP::kIEEE);
    EXPECT_EQ(cnp.targetFloat, CnP::kIEEE);
    EXPECT_FALSE(cnp.swaps());
}

TEST(CnPContext, TargetsSetOrderAndFloatFormat) {
    struct Case {
        int target, order, floatFormat;
    };
    // Target 1 is big-endian IEEE, 2 little-endian IEEE and 3 little-endian GFloat. Each code gets
    // a fresh context, so no earlier setting carries over.
    for (Case c : {Case{1, CnP::kBigEndian, CnP::kIEEE}, Case{2, CnP::kLittleEndian, CnP::kIEEE},
                   Case{3, CnP::kLittleEndian, CnP::kGFloat}}) {
        CnP cnp;
        ASSERT_EQ(cnp.settarget(c.target), 0);
        EXPECT_EQ(cnp.targetOrder, c.order);
        EXPECT_EQ(cnp.targetFloat, c.floatFormat);
        EXPECT_EQ(cnp.gettarget(), c.target);
    }
    CnP cnp;
    ASSERT_EQ(cnp.settarget(3), 0);
    // 4 and 0 lie just outside the accepted codes 1..3.
    EXPECT_EQ(cnp.settarget(4), KEP_UNKNOWN_TARGET);
    EXPECT_EQ(cnp.settarget(0), KEP_UNKNOWN_TARGET);
    EXPECT_EQ(cnp.gettarget(), 3);  // unchanged by a refused code
}

// Packed words of one table, worked out by hand; checked as stored bytes in each
// IEEE target and read back to the same table.
struct HandCase {
    const char* name;
    const char* descriptor;
    int nrows;
    // Row stride of the table in words. It may exceed the format's width, and the extra columns
    // must then be neither packed nor written back.
    int ncols;
    Words table;     // row-major
    Words expected;  // logical words of the packed data
};

// The layouts below put each column in one block that starts with a code word. Code 0 is raw: the
// values follow. Code 1 is a bit string: count, base, bit width, then each value minus base,
// packed high bit first. Code 2 is repetition: count, base, total words of the block, then
// entries, where a negative word is a run length followed by one offset and a non-negative word is
// a single offset.
std::vector<HandCase> HandCases() {
    std::vector<HandCase> cases;
    // 5..8 above base 5 span 0..3, so two bits each. The offsets 00 01 10 11 twice give 0x1B1B in
    // the top half of one word: a 5-word block against 9 raw words.
    cases.push_back({"bit string, repetition fails at its first entry", "I1", 8, 1, {5, 6, 7, 8, 5, 6, 7, 8},
                     {1, 8, 5, 2, 0x1B1B0000u}});
    {
        Words col(50, 7);
        col.insert(col.end(), 50, 1007);
        // The range 0..1000 needs 10 bits, so a bit string takes 1000 bits in 32 words plus its
        // 4-word header. The repetition block takes 8 words: base 7, total 8, run -50 of offset 0
        // and run -50 of offset 1000.
        cases.push_back({"repetition beats a 36-word bit string", "I1", 100, 1, col, {2, 100, 7, 8, U(-50), 0, U(-50), 1000}});
    }
    // Raw takes 4 words, and a 0-bit string {1,3,9,0} would too, so equal size keeps raw.
    cases.push_back({"three equal values stay raw", "I1", 3, 1, {9, 9, 9}, {0, 9, 9, 9}});
    // With one more row raw needs 5 words, so the 4-word bit string with base 9 and width 0 is
    // chosen.
    cases.push_back({"four equal values: bit string of 0 bits", "I1", 4, 1, {9, 9, 9, 9}, {1, 4, 9, 0}});
    // Without the trailing 1 the same column that compressed in the first case is written raw in 9
    // words.
    cases.push_back({"flag 0 is raw", "I", 8, 1, {5, 6, 7, 8, 5, 6, 7, 8}, {0, 5, 6, 7, 8, 5, 6, 7, 8}});
    cases.push_back({"B is coded as I", "B3", 4, 1, {0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u},
                     {1, 4, 0xFFFFFFF0u, 0}});
    // INT_MAX minus INT_MIN fits neither an int nor 31 bits, so no base and width exist and the
    // column stays raw.
    cases.push_back({"extreme values overflow the range: raw", "I1", 5, 1, {U(INT_MIN), U(INT_MAX), 0, 0, 0},
                     {0, U(INT_MIN), U(INT_MAX), 0, 0, 0}});
    // Ten-bit fields crossing word boundaries: 0,1023,1,2,3,4,5,6 above base 100.
    cases.push_back({"bit string across words", "I1", 8, 1, {100, 1123, 101, 102, 103, 104, 105, 106},
                     {1, 8, 100, 10, 0x003FF004u, 0x0200C040u, 0x14060000u}});
    {
        // Base -3 turns the odd value 999997 into the single non-negative entry 1000000. It sits
        // between run -10 of offset 0 and run -9 of offset 5 (2 minus -3), and the block is 9
        // words in all.
        Words col(10, U(-3));
        col.push_back(999997);
        col.insert(col.end(), 9, 2);
        cases.push_back({"repetition with single words and a negative base", "I1", 20, 1, col,
                         {2, 20, U(-3), 9, U(-10), 0, 1000000, U(-9), 5}});
    }
    // Four equal F1 floats stay raw in five words, where four equal I1 integers became a 4-word
    // bit string.
    cases.push_back({"flag does not compress floats", "F1", 4, 1, {0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u},
                     {0, 0x3F800000u, 0x3F800000u, 0x3F800000u, 0x3F800000u}});
    // Two columns of one item, then a second item; the row stride is wider than the format.
    cases.push_back({"columns in descriptor order with a wide stride", "a:{2I},b:F", 2, 5,
                     {1, 2, 0x40000000u, 77, 77, 3, 4, 0xC0000000u, 77, 77},
                     {0, 1, 3, 0, 2, 4, 0, 0x40000000u, 0xC0000000u}});
    return cases;
}

// Only the IEEE targets run here, since target 3 converts F words. The packed buffer's memory
// bytes must match the expected logical words as laid out for the target, which pins the byte
// order as well as the values.
TEST(PackedWords, HandComputedBlocksInEachIEEETarget) {
    for (const HandCase& c : HandCases()) {
        for (int target : {1, 2}) {
            SCOPED_TRACE(std::string(c.name) + ", target " + std::to_string(target));
            CnP cnp = ContextFor(target);
            auto def = MakeDef(c.descriptor);
            Words packed = Pack(cnp, def.get(), c.table, c.nrows, c.ncols);
            EXPECT_EQ(MemoryBytes(packed.data(), packed.size()), Stored(c.expected, target));

            // back starts all zero, so columns past the format's width, which unpacktab must not
            // write, read as 0.
            Words back(c.table.size(), 0);
            // A successful unpack returns the number of packed words it consumed, which here must
            // be the whole buffer.
            EXPECT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), c.nrows, c.ncols,
                                    static_cast<int>(packed.size())),
                      static_cast<int>(packed.size()));
            // tabrowlen counts bytes, and dividing by 4 gives the format's width in words; for
            // "a:{2I},b:F" that is 3 of the 5 columns.
            const int width = cnp.tabrowlen(def.get()) / 4;
            for (int r = 0; r < c.nrows; ++r) {
                for (int col = 0; col < c.ncols; ++col) {
                    const std::size_t i = static_cast<std::size_t>(r * c.ncols + col);
                    EXPECT_EQ(back[i], col < width ? c.table[i] : 0u) << "row " << r << " col " << col;
                }
            }
        }
    }
}

TEST(PackedWords, CodeWordBytesOnTheWire) {
    // A bit-string block's first word as bytes: big-endian on target 1, little on 2.
    auto def = MakeDef("I1");
    const Words table = {5, 6, 7, 8, 5, 6, 7, 8};
    for (int target : {1, 2}) {
        CnP cnp = ContextFor(target);
        Words packed = Pack(cnp, def.get(), table, 8, 1);
        const Bytes first = MemoryBytes(packed.data(), 1);
        // The code word 1 is stored as 00 00 00 01 on big-endian target 1 and as 01 00 00 00 on
        // little-endian target 2, whatever the host's order.
        EXPECT_EQ(first, target == 1 ? (Bytes{0, 0, 0, 1}) : (Bytes{1, 0, 0, 0}));
    }
}

TEST(PackedWords, GFloatTarget) {
    auto def = MakeDef("F");
    CnP cnp = ContextFor(3);
    const Words table = {FloatBits(1.0f), FloatBits(-2.5f), FloatBits(0.0f), FloatBits(INFINITY),
                         FloatBits(-INFINITY), FloatBits(3.0e38f)};
    // Six floats give a 7-word block: code word 0, then one converted word per value.
    Words packed = Pack(cnp, def.get(), table, 6, 1);
    // 1.0 is 0x00004080 (bytes 80 40 00 00); -2.5 (0xC0200000) is 0x0000C120; zero 0x00000100;
    // infinities and values with exponent 254 the largest GFloat of their sign.
    const Words expected = {0, 0x00004080u, 0x0000C120u, 0x00000100u, 0xFFFF7FFFu, 0xFFFFFFFFu, 0xFFFF7FFFu};
    EXPECT_EQ(MemoryBytes(packed.data(), packed.size()), Stored(expected, 3));
    EXPECT_EQ(MemoryBytes(packed.data() + 1, 1), (Bytes{0x80, 0x40, 0x00, 0x00}));

    Words back(6, 0);
    // Unpacking converts back to IEEE and reports all 7 words consumed.
    ASSERT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), 6, 1, 7), 7);
    EXPECT_EQ(BitsFloat(back[0]), 1.0f);
    EXPECT_EQ(BitsFloat(back[1]), -2.5f);
    EXPECT_EQ(back[2], FloatBits(0.0f));
    // Infinity does not come back. The clamped largest GFloat reads as 0x7EFFFFFF, the largest
    // IEEE value with exponent field 253, and 3.0e38 lands on the same word.
    EXPECT_EQ(BitsFloat(back[3]), 1.7014117e38f);
    EXPECT_EQ(back[3], 0x7EFFFFFFu);
    EXPECT_EQ(back[4], 0xFEFFFFFFu);
    EXPECT_EQ(back[5], 0x7EFFFFFFu);
}

TEST(PackedWords, IntegersAreNotConvertedOnTheGFloatTarget) {
    auto def = MakeDef("I,F");
    CnP cnp = ContextFor(3);
    const Words table = {0x3F800000u, 0x3F800000u};
    Words packed = Pack(cnp, def.get(), table, 1, 2);
    EXPECT_EQ(packed, (Words{0, 0x3F800000u, 0, 0x00004080u}));
}

TEST(PackedWords, TrueGFloatZeroReadsAsZero) {
    // Zeros written by other programs: exponent field 0 (and 1), either sign.
    auto def = MakeDef("F");
    CnP cnp = ContextFor(3);
    const Words stored = {0, 0x00000000u, 0x00008000u, 0x00000080u, 0x123480FFu, 0x00000100u};
    // back is filled with 0xAAAAAAAA, so a row left unwritten would show up.
    Words back(5, 0xAAAAAAAAu);
    ASSERT_EQ(cnp.unpacktab(def.get(), stored.data(), back.data(), 5, 1, 6), 6);
    EXPECT_EQ(back[0], 0x00000000u);
    EXPECT_EQ(back[1], 0x80000000u);  // negative zero
    EXPECT_EQ(back[2], 0x00000000u);  // exponent 1
    EXPECT_EQ(back[3], 0x80000000u);  // exponent 1, sign set
    EXPECT_EQ(back[4], 0x00000000u);  // exponent 2: the encoder's zero
}

TEST(GFloatConversion, RoundTripIsExactBelowExponent254) {
    std::vector<std::uint32_t> words = {0x00000000u, 0x80000000u, 0x00000001u, 0x807FFFFFu, 0x00800000u,
                                        0x3F800000u, 0xBF800000u, 0x7E7FFFFFu, 0xFEFFFFFFu, 0x7EFFFFFFu};
    std::uint32_t x = 12345;
    for (int i = 0; i < 100000; ++i) {
        // A linear congruential sequence from a fixed seed adds repeatable words. Those with IEEE
        // exponent field 254 or 255 are skipped, because those clamp instead of round-tripping.
        x = x * 1664525u + 1013904223u;
        if (((x >> 23) & 0xFF) < 254) words.push_back(x);
    }
    std::vector<std::uint32_t> converted = words;
    CnP::ConvertIEEE2GFloat(converted.data(), static_cast<int>(converted.size()));
    // Bits 7..14 hold the GFloat exponent. It is at least 2 after conversion, so even IEEE zeros
    // avoid exponents 0 and 1, which the previous test shows read back as zero.
    for (std::uint32_t g : converted) EXPECT_GE((g >> 7) & 0xFF, 2u);  // never exponent 0 or 1
    CnP::ConvertGFloat2IEEE(converted.data(), static_cast<int>(converted.size()));
    EXPECT_EQ(converted, words);
}

TEST(GFloatConversion, TooLargeValuesClampToLargestGFloat) {
    // The words are exponent 254, plus and minus infinity, a NaN, a NaN with the sign bit set, and
    // the largest finite float. Each clamps by its sign bit to 0xFFFF7FFF or 0xFFFFFFFF.
    std::uint32_t w[] = {0x7F000000u, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0xFFFFFFFFu, 0x7F7FFFFFu};
    CnP::ConvertIEEE2GFloat(w, 6);
    EXPECT_EQ(w[0], 0xFFFF7FFFu);
    EXPECT_EQ(w[1], 0xFFFF7FFFu);
    EXPECT_EQ(w[2], 0xFFFFFFFFu);
    EXPECT_EQ(w[3], 0xFFFF7FFFu);
    EXPECT_EQ(w[4], 0xFFFFFFFFu);
    EXPECT_EQ(w[5], 0xFFFF7FFFu);
}

TEST(Hollerith, CompactTextTwoRows) {
    auto def = MakeDef("2H1");
    // Rows "AB      " and "CDEFGHIJ" lose their trailing blanks and each ends in a NUL. That is 3
    // + 9 = 12 bytes, three words after code word 1, against four plain words.
    Words table = TextWords("AB      CDEFGHIJ");
    for (int target : {1, 2, 3}) {
        SCOPED_TRACE(target);
        CnP cnp = ContextFor(target);
        Words packed = Pack(cnp, def.get(), table, 2, 2);
        ASSERT_EQ(packed.size(), 4u);  // 1 + 3 words
        EXPECT_EQ(MemoryBytes(packed.data(), 1), Stored({1}, target));
        const Bytes text = {'A', 'B', 0, 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 0};
        EXPECT_EQ(MemoryBytes(packed.data() + 1, 3), text);  // text bytes are never swapped

        Words back(4, 0);
        ASSERT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), 2, 2, 4), 4);
        // Unpacking puts the dropped blanks back, so the table returns unchanged.
        EXPECT_EQ(back, table);
    }
}

TEST(Hollerith, CompactPadsWithZerosAndRefillsBlanks) {
    auto def = MakeDef("H1");
    CnP cnp = ContextFor(1);
    Words table = TextWords("X   YZ      ");  // rows "X   ", "YZ  ", "    "
    Words packed = Pack(cnp, def.get(), table, 3, 1);
    // "X\0YZ\0\0" padded to two words.
    ASSERT_EQ(packed.size(), 3u);
    EXPECT_EQ(MemoryBytes(packed.data() + 1, 2), (Bytes{'X', 0, 'Y', 'Z', 0, 0, 0, 0}));
    Words back(3, 0);
    // Consumed: 1 + ceil(6 / 4); the last row is empty text, its NUL is the pad byte.
    ASSERT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), 3, 1, 3), 3);
    EXPECT_EQ(back, table);
}

TEST(Hollerith, FallsBackToPlainText) {
    struct Case {
        const char* name;
        const char* descriptor;
        std::string text;
        int nrows;
    };
    // Each case must give code word 0 followed by the table's bytes unchanged. For "1H1" the rows
    // "ABCD" and "EFGH" would take 10 compact bytes, which is three words against two plain. A NUL
    // inside kept text would end its row early when read back.
    const Case cases[] = {
        {"flag 0 is plain", "2H", "AB      CDEFGHIJ", 2},
        {"flag 2 is plain", "2H2", "AB      CDEFGHIJ", 2},
        {"full rows are not shorter", "1H1", "ABCDEFGH", 2},
        {"a NUL inside the kept text", "2H1", std::string("AB\0C    ", 8) + "CDEFGHIJ", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto def = MakeDef(c.descriptor);
        CnP cnp = ContextFor(1);
        Words table = TextWords(c.text);
        // The stride is derived from the text: 16 bytes over 2 rows is 2 words per row, and 8
        // bytes is 1.
        Words packed = Pack(cnp, def.get(), table, c.nrows, static_cast<int>(table.size()) / c.nrows);
        ASSERT_EQ(packed.size(), table.size() + 1);
        EXPECT_EQ(MemoryBytes(packed.data(), 1), Stored({0}, 1));
        EXPECT_EQ(MemoryBytes(packed.data() + 1, table.size()), MemoryBytes(table.data(), table.size()));
    }
}

TEST(Hollerith, NulBeforeTrailingBlanksGivesPlainText) {
    // Only blanks are removed from the end of a row, so the NUL stays in the kept text.
    auto def = MakeDef("H1");
    CnP cnp = ContextFor(2);
    Words table = TextWords(std::string("A\0  BB  ", 8));
    Words packed = Pack(cnp, def.get(), table, 2, 1);
    // Code word plus the two plain text words, because the kept text "A\0" of the first row holds
    // a NUL.
    EXPECT_EQ(packed.size(), 3u);  // plain
}

TEST(Hollerith, CountZeroIsOneWord) {
    auto def = MakeDef("0H1,I");
    CnP cnp = ContextFor(2);
    Words table = {5, 6};
    EXPECT_EQ(cnp.packedWordsBound(def.get(), 2), 4);  // 3 for the I column, 1 for the empty text
    Words packed = Pack(cnp, def.get(), table, 2, 1);
    EXPECT_EQ(packed, (Words{0, 0, 5, 6}));
    Words back(2, 0);
    EXPECT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), 2, 1, 4), 4);
    EXPECT_EQ(back, table);
}

TEST(ZeroRows, OneWordWrittenAndConsumed) {
    // The format is 2 + 1 + 3 = 6 columns wide. With zero rows the whole table still packs to one
    // 0 word without reading the null source, and unpacking writes nothing to its null table.
    auto def = MakeDef("2I1,F,3H1");
    CnP cnp = ContextFor(1);
    unsigned int dst[1] = {0xFFFFFFFFu};
    EXPECT_EQ(cnp.packtab(def.get(), nullptr, dst, 0, 6), 1);
    EXPECT_EQ(dst[0], 0u);
    EXPECT_GE(cnp.packedWordsBound(def.get(), 0), 1);
    EXPECT_EQ(cnp.unpacktab(def.get(), dst, nullptr, 0, 6, 1), 1);
    EXPECT_EQ(cnp.unpacktab(def.get(), dst, nullptr, 0, 6, 0), KEP_INVALID_FORMAT);  // the word must be there
}

TEST(TableLevel, RowLengthAndDefinitionChecks) {
    CnP cnp;
    // A null definition gives KEP_FAILURE and one never parsed gives KEP_EMPTY_DATA_FORM. packtab
    // and unpacktab make the same checks below before using their arrays.
    EXPECT_EQ(cnp.tabrowlen(nullptr), KEP_FAILURE);
    TableDef unparsed;
    EXPECT_EQ(cnp.tabrowlen(&unparsed), KEP_EMPTY_DATA_FORM);
    auto def = MakeDef("a:{2I,F},4H1");
    // 2 + 1 + 4 words are 28 bytes.
    EXPECT_EQ(cnp.tabrowlen(def.get()), 28);

    unsigned int word[4] = {};
    EXPECT_EQ(cnp.packtab(nullptr, word, word, 1, 1), KEP_FAILURE);
    EXPECT_EQ(cnp.packtab(&unparsed, word, word, 1, 1), KEP_EMPTY_DATA_FORM);
    EXPECT_EQ(cnp.unpacktab(nullptr, word, word, 1, 1, 4), KEP_FAILURE);
    EXPECT_EQ(cnp.unpacktab(&unparsed, word, word, 1, 1, 4), KEP_EMPTY_DATA_FORM);
}

TEST(TableLevel, ItemOfCountZeroCannotBePacked) {
    auto def = MakeDef("I, F");
    CnP cnp;
    const Words table = {1, 2};
    // The destination is sized by packedWordsBound, so the refusal is not for lack of room.
    Words dst(static_cast<std::size_t>(cnp.packedWordsBound(def.get(), 2)));
    EXPECT_EQ(cnp.packtab(def.get(), table.data(), dst.data(), 2, 1), KEP_INVALID_DATA);
}

TEST(TableLevel, CallerArraysNarrowerThanTheRowAreRefused) {
    // "3I" needs three columns per row. A stride of 2 or a negative row count is refused in both
    // directions before any array is touched.
    auto def = MakeDef("3I");
    CnP cnp;
    Words table(6, 1);
    Words dst(16);
    EXPECT_EQ(cnp.packtab(def.get(), table.data(), dst.data(), 2, 2), KEP_INVALID_DATA);
    EXPECT_EQ(cnp.packtab(def.get(), table.data(), dst.data(), -1, 3), KEP_INVALID_DATA);
    EXPECT_EQ(cnp.unpacktab(def.get(), dst.data(), table.data(), 2, 2, 16), KEP_INVALID_DATA);
    EXPECT_EQ(cnp.unpacktab(def.get(), dst.data(), table.data(), -1, 3, 16), KEP_INVALID_DATA);
}

TEST(TableLevel, PackedSizeBoundRefusesOverflow) {
    CnP cnp;
    auto def = MakeDef("8I");
    // One word per row plus one for the code, for each of the 8 columns: (1000 + 1) × 8.
    EXPECT_EQ(cnp.packedWordsBound(def.get(), 1000), 1001 * 8);
    EXPECT_EQ(cnp.packedWordsBound(def.get(), -1), KEP_INVALID_DATA);
    // (nrows + 1) x 8 words x 4 bytes beyond INT_MAX.
    EXPECT_EQ(cnp.packedWordsBound(def.get(), INT_MAX / 32), KEP_INVALID_DATA);
    // One row fewer gives (INT_MAX / 32) × 32 bytes, 2^31 - 32, which fits.
    EXPECT_GT(cnp.packedWordsBound(def.get(), INT_MAX / 32 - 1), 0);
    // 536870911 words are 2147483644 bytes, so the row length fits an int, but the bound for one
    // row, about twice that, does not. packtab refuses before touching its null arrays.
    auto wide = MakeDef("536870911I");
    EXPECT_EQ(cnp.packedWordsBound(wide.get(), 1), KEP_INVALID_DATA);
    EXPECT_EQ(cnp.packtab(wide.get(), nullptr, nullptr, 1, 536870911), KEP_INVALID_DATA);
    // Two such items make a row of 4294967288 bytes, so tabrowlen itself overflows, and unpacktab
    // refuses too.
    auto tooWide = MakeDef("536870911I,536870911I");
    EXPECT_EQ(cnp.tabrowlen(tooWide.get()), KEP_INVALID_DATA);
    EXPECT_EQ(cnp.unpacktab(tooWide.get(), nullptr, nullptr, 1, INT_MAX, 1), KEP_INVALID_DATA);
}

TEST(BlockCoders, RepetitionGivesUpAtItsLimit) {
    CnP cnp = ContextFor(2);
    const Words col = {3, 3, 3, 4};
    Words dst(8, 0);
    // Entries -3,0 and 1 end at index 7: the block needs 7 words.
    EXPECT_EQ(cnp.RepIntEncode(3, 8, col.data(), dst.data(), 4, 1), 0);  // index 6 reaches nrows 4
    const Words longCol = {3, 3, 3, 3, 3, 3, 3, 4};
    // With eight rows the entries -7, 0 and 1 cover the column and the seven-word block is
    // returned. dst[7] keeps its 0, and a second argument of 7 instead of 8 gives 0.
    EXPECT_EQ(cnp.RepIntEncode(3, 8, longCol.data(), dst.data(), 8, 1), 7);
    EXPECT_EQ(dst, (Words{2, 8, 3, 7, U(-7), 0, 1, 0}));
    EXPECT_EQ(cnp.RepIntEncode(3, 7, longCol.data(), dst.data(), 8, 1), 0);  // a word at index 6
}

TEST(BlockCoders, BitStringOfThirtyOneBits) {
    CnP cnp = ContextFor(1);
    // Base -1 makes the offsets 0 and INT_MAX, which need 31 bits. Four values take 124 bits, four
    // words after the 4-word header: 8 in all.
    const Words col = {U(-1), U(INT_MAX - 1), U(-1), U(INT_MAX - 1)};
    Words dst(8, 0);
    ASSERT_EQ(cnp.Int2BitStr(-1, 31, col.data(), dst.data(), 4, 1), 8);
    Words back(4, 0);
    EXPECT_EQ(cnp.BitStr2Int(dst.data(), back.data(), 4, 1, 8), 8);
    EXPECT_EQ(back, col);
    // A width of 32 bits is refused with KEP_INVALID_DATA.
    EXPECT_EQ(cnp.Int2BitStr(0, 32, col.data(), dst.data(), 4, 1), KEP_INVALID_DATA);
}

}  // namespace
