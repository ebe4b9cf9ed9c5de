// Bounded decoders: truncated and hostile packed data give -17 and never read or
// write outside the given words and the caller's array.
#include "test_cnp_support.h"

#include <climits>
#include <random>

namespace {

using namespace cnptest;

// Reinterprets a signed value as its 32-bit word, for run entries and negative counts.
std::uint32_t U(int v) { return static_cast<std::uint32_t>(v); }

// Selects the decoder a case calls. The last choice runs HollerithDecode on an H item of count
// 1000000 with only four words to read.
enum class Decoder { kInt, kFloat, kText, kTextOfCount1000000 };

struct HostileCase {
    const char* name;
    Decoder decoder;
    int nrows;
    Words words;  // exactly the words the decoder may read (target 2: host order here)
    // Expected return: the words consumed on success, else KEP_INVALID_FORMAT.
    int rc;
    Words values;  // when rc > 0: the decoded column (text: the row words)
};

// The reference to a 5-char array makes a literal of exactly four characters required at compile
// time. Its bytes go into one word in memory order, the same way text is stored without swapping.
std::uint32_t Chars(const char (&c)[5]) {
    std::uint32_t w;
    std::memcpy(&w, c, 4);
    return w;
}

std::vector<HostileCase> HostileCases() {
    // Bit string {1,5,10,2,0x1B000000} has base 10, width 2 and offsets 00 01 10 11, giving
    // 10..13. Its count 5 equals the block's five words and is accepted, while 6 matches neither
    // rows nor words. Repetition {2,4,1,6,0x80000000,9} has base 1, and its run of INT_MIN is
    // clipped to the four rows of 10. Compact {1,0} holds four NULs, enough for three empty rows
    // in 2 words.
    return {
        {"nothing to read", Decoder::kInt, 4, {}, KEP_INVALID_FORMAT, {}},
        {"raw one word short", Decoder::kInt, 4, {0, 1, 2, 3}, KEP_INVALID_FORMAT, {}},
        {"raw complete", Decoder::kInt, 4, {0, 1, 2, 3, 4}, 5, {1, 2, 3, 4}},
        {"unknown code reads raw", Decoder::kInt, 4, {7, 1, 2, 3, 4}, 5, {1, 2, 3, 4}},
        {"bit string header short", Decoder::kInt, 4, {1, 4, 0}, KEP_INVALID_FORMAT, {}},
        {"bit string of 32 bits", Decoder::kInt, 1, {1, 1, 0, 32, 0, 0}, KEP_INVALID_FORMAT, {}},
        {"bit string of negative size", Decoder::kInt, 1, {1, 1, 0, U(-1), 0}, KEP_INVALID_FORMAT, {}},
        {"bit string count differs", Decoder::kInt, 4, {1, 6, 0, 2, 0x1B000000u, 0}, KEP_INVALID_FORMAT, {}},
        {"bit string count holds the total", Decoder::kInt, 4, {1, 5, 10, 2, 0x1B000000u}, 5, {10, 11, 12, 13}},
        {"bit string words missing", Decoder::kInt, 4, {1, 4, 0, 31, 0, 0, 0}, KEP_INVALID_FORMAT, {}},
        {"bit string huge count", Decoder::kInt, 4, {1, 0x7FFFFFFFu, 0, 31}, KEP_INVALID_FORMAT, {}},
        {"bit string of 0 bits", Decoder::kInt, 4, {1, 4, 7, 0}, 4, {7, 7, 7, 7}},
        {"repetition total beyond the data", Decoder::kInt, 4, {2, 4, 0, 100, U(-4), 1}, KEP_INVALID_FORMAT, {}},
        {"repetition total below its header", Decoder::kInt, 4, {2, 4, 0, 3}, KEP_INVALID_FORMAT, {}},
        {"repetition total negative", Decoder::kInt, 4, {2, 4, 0, U(-6), U(-4), 1}, KEP_INVALID_FORMAT, {}},
        {"repetition expands to fewer rows", Decoder::kInt, 4, {2, 4, 0, 6, U(-2), 5}, KEP_INVALID_FORMAT, {}},
        {"repetition run longer than the table", Decoder::kInt, 4, {2, 4, 0, 6, U(-1000), 5}, 6, {5, 5, 5, 5}},
        {"repetition run of INT_MIN", Decoder::kInt, 4, {2, 4, 1, 6, 0x80000000u, 9}, 6, {10, 10, 10, 10}},
        {"repetition run without its value", Decoder::kInt, 4, {2, 4, 0, 7, 1, 1, U(-2)}, KEP_INVALID_FORMAT, {}},
        {"repetition count larger than the table", Decoder::kInt, 4, {2, 1000, 0, 6, U(-1000), 1}, KEP_INVALID_FORMAT, {}},
        {"repetition count negative", Decoder::kInt, 4, {2, U(-4), 0, 6, U(-4), 1}, KEP_INVALID_FORMAT, {}},
        {"repetition with single words", Decoder::kInt, 3, {2, 3, 100, 7, 0, 5, 0}, 7, {100, 105, 100}},
        {"float one word short", Decoder::kFloat, 2, {0, 0x3F800000u}, KEP_INVALID_FORMAT, {}},
        {"float code word not looked at", Decoder::kFloat, 1, {2, 0x3F800000u}, 2, {0x3F800000u}},
        {"compact text without NUL", Decoder::kText, 1, {1, Chars("ABCD")}, KEP_INVALID_FORMAT, {}},
        {"compact text second row missing", Decoder::kText, 2, {1, Chars("ABC\0")}, KEP_INVALID_FORMAT, {}},
        {"compact text second row empty", Decoder::kText, 2, {1, Chars("AB\0\0")}, 2, {Chars("AB  "), Chars("    ")}},
        {"compact text longer than the row", Decoder::kText, 1, {1, Chars("ABCD"), Chars("EFG\0")}, 3,
         {Chars("ABCD")}},
        {"compact text of empty rows", Decoder::kText, 3, {1, 0}, 2, {Chars("    "), Chars("    "), Chars("    ")}},
        {"plain text one word short", Decoder::kText, 2, {0, Chars("ABCD")}, KEP_INVALID_FORMAT, {}},
        {"plain text of a huge item", Decoder::kTextOfCount1000000, 1000, {0, 0, 0, 0}, KEP_INVALID_FORMAT, {}},
    };
}

TEST(HostileBlocks, DecodersStayInsideTheirData) {
    for (const HostileCase& c : HostileCases()) {
        SCOPED_TRACE(c.name);
        // Target 2 is little-endian, so on this host the words are read as written.
        CnP cnp = ContextFor(2);
        // Exactly sized heap copies so that a sanitizer build sees any overrun.
        auto src = std::make_unique<std::uint32_t[]>(c.words.size() + (c.words.empty() ? 1 : 0));
        std::copy(c.words.begin(), c.words.end(), src.get());
        const int srcwords = static_cast<int>(c.words.size());
        Item text;
        text.type = 'H';
        // Count 1 makes each text row one word wide, matching the single destination column.
        text.count = c.decoder == Decoder::kTextOfCount1000000 ? 1000000 : 1;
        const std::size_t rowWords = c.decoder == Decoder::kTextOfCount1000000 ? 0 : 1;
        // For the million-count item only one word per row is allocated, so a decoder that wrote a
        // row before refusing would overrun.
        auto dst = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(c.nrows) * std::max<std::size_t>(rowWords, 1));
        int rc = 0;
        switch (c.decoder) {
        case Decoder::kInt: rc = cnp.IntDecode(src.get(), dst.get(), c.nrows, 1, srcwords); break;
        case Decoder::kFloat: rc = cnp.FloatDecode(src.get(), dst.get(), c.nrows, 1, srcwords); break;
        case Decoder::kText:
        case Decoder::kTextOfCount1000000:
            rc = cnp.HollerithDecode(&text, src.get(), dst.get(), c.nrows, 1, srcwords);
            break;
        }
        EXPECT_EQ(rc, c.rc);
        if (rc > 0) {
            // Only the first nrows words are compared, and only on success.
            Words got(dst.get(), dst.get() + c.nrows);
            EXPECT_EQ(got, c.values);
        }
    }
}

TEST(HostileBlocks, BigEndianTargetHeadersAreConverted) {
    // The same hostile repetition block as stored on target 1.
    CnP cnp = ContextFor(1);
    // The header words are byte-swapped as stored on big-endian target 1. The total 100 exceeds
    // the four given words, and is only caught if the header is read in target order.
    const Words stored = {kep::bswap32(2), kep::bswap32(4), 0, kep::bswap32(100)};
    Words dst(4);
    EXPECT_EQ(cnp.IntDecode(stored.data(), dst.data(), 4, 1, 4), KEP_INVALID_FORMAT);
    // Swapped good block: base 3, total 6, then run -4 of offset 1, giving four rows of 4.
    const Words good = {kep::bswap32(2), kep::bswap32(4), kep::bswap32(3), kep::bswap32(6),
                        kep::bswap32(U(-4)), kep::bswap32(1)};
    EXPECT_EQ(cnp.IntDecode(good.data(), dst.data(), 4, 1, 6), 6);
    EXPECT_EQ(dst, (Words{4, 4, 4, 4}));
}

TEST(HostileBlocks, DecodeItemPassesBlockFailuresOn) {
    CnP cnp = ContextFor(2);
    Item two;
    two.type = 'I';
    two.count = 2;
    // The first column, raw {0,1,2}, takes three words, leaving {0,3}: a code and only one value
    // for two rows.
    const Words words = {0, 1, 2, 0, 3};  // second column one word short
    Words dst(4);
    EXPECT_EQ(cnp.DecodeItem(&two, words.data(), dst.data(), 2, 2, 5), KEP_INVALID_FORMAT);
    Item unknown;
    unknown.type = 'Q';
    unknown.count = 1;
    // An item of unknown type 'Q' decodes and encodes to 0 words rather than failing.
    EXPECT_EQ(cnp.DecodeItem(&unknown, words.data(), dst.data(), 2, 2, 5), 0);
    EXPECT_EQ(cnp.EncodeItem(&unknown, words.data(), dst.data(), 2, 2), 0);
}

// A table with every coding, cut short at every length: each prefix is refused.
TEST(TruncatedTables, EveryPrefixIsRefused) {
    // Columns: I1, F, B2, two words of 2H1, two of 2I, then H, which is the eight of ncols.
    auto def = MakeDef("a:{I1,F},b:B2,2H1,c:{2I,H}");
    const int nrows = 40;
    const int ncols = 8;
    Words table(static_cast<std::size_t>(nrows * ncols));
    for (int r = 0; r < nrows; ++r) {
        std::uint32_t* row = &table[static_cast<std::size_t>(r * ncols)];
        row[0] = r < 20 ? 5 : 900;                     // repetition
        row[1] = FloatBits(0.5f * static_cast<float>(r));  // float
        row[2] = static_cast<std::uint32_t>(r % 7);     // bit string
        std::memcpy(&row[3], r % 2 ? "ROW ODD " : "EVEN    ", 8);  // compact text
        row[5] = static_cast<std::uint32_t>(r * 1000003);
        row[6] = 0;
        std::memcpy(&row[7], "ABCD", 4);               // plain text
    }
    for (int target : {1, 2, 3}) {
        SCOPED_TRACE(target);
        CnP cnp = ContextFor(target);
        Words packed = Pack(cnp, def.get(), table, nrows, ncols);
        for (std::size_t k = 0; k < packed.size(); ++k) {
            // src always has k + 1 words, so even the empty prefix has storage, while srcwords k
            // caps what may be read.
            auto src = std::make_unique<std::uint32_t[]>(k + 1);
            std::copy(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(k), src.get());
            Words dst(table.size());
            EXPECT_EQ(cnp.unpacktab(def.get(), src.get(), dst.data(), nrows, ncols, static_cast<int>(k)), KEP_INVALID_FORMAT)
                << "prefix of " << k << " words";
        }
        // The complete buffer then decodes and consumes every word.
        Words dst(table.size());
        EXPECT_EQ(cnp.unpacktab(def.get(), packed.data(), dst.data(), nrows, ncols, static_cast<int>(packed.size())),
                  static_cast<int>(packed.size()));
    }
}

// Random words under a fixed format: any result is fine as long as nothing is read
// or written out of bounds and a success consumes no more than it was given.
TEST(TruncatedTables, RandomWordsNeverOverrun) {
    // I1, F, B3, three words of 3H1 and H make the seven columns.
    auto def = MakeDef("I1,F,B3,3H1,H");
    const int nrows = 9;
    const int ncols = 7;
    // The fixed seed makes the 20000 trials repeatable.
    std::mt19937 rng(7);
    for (int trial = 0; trial < 20000; ++trial) {
        const std::size_t nwords = rng() % 80;
        auto src = std::make_unique<std::uint32_t[]>(nwords + 1);
        for (std::size_t i = 0; i < nwords; ++i) {
            // Small values make the headers plausible often enough to reach the bodies.
            const std::uint32_t w = rng();
            // A word with its low two bits clear is kept whole. Otherwise odd words give 0..15
            // from the top four bits, and even words give 0 down to -31 from the top five.
            src[i] = (w & 3) == 0 ? w : (w & 1) ? (w >> 28) : static_cast<std::uint32_t>(-static_cast<int>(w >> 27));
        }
        auto dst = std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(nrows * ncols));
        // Trials cycle through targets 1, 2 and 3, so both byte swapping and GFloat conversion are
        // exercised.
        CnP cnp = ContextFor(1 + static_cast<int>(trial % 3));
        const int rc = cnp.unpacktab(def.get(), src.get(), dst.get(), nrows, ncols, static_cast<int>(nwords));
        // A success must consume at most the nwords it was given.
        ASSERT_TRUE(rc == KEP_INVALID_FORMAT || (rc > 0 && rc <= static_cast<int>(nwords))) << rc;
    }
}

}  // namespace
