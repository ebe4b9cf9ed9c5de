// Random tables of random formats in every target: what is packed reads back
// unchanged, and the table-level coders give the same words as the item coders
// applied one item after another.
#include "test_cnp_support.h"

#include <climits>
#include <random>

namespace {

using namespace cnptest;

struct RandomTable {
    std::string descriptor;
    int nrows = 0;
    int ncols = 0;
    Words table;
};

class Generator {
public:
    explicit Generator(unsigned seed) : rng_(seed) {}

    // Returns a value in [0, n) from the seeded generator, so n must be positive. Every random
    // choice in this file goes through rng_, so a fixed seed replays the same tables.
    int Below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    // Builds one to four comma-separated fields. About a third of them get a name "f<index>:". A
    // field holds one to three items and is wrapped in braces when it has more than one item, or
    // one time in four otherwise. For example, field 0 named, with two items "2I1" and "F", gives
    // "f0:{2I1,F}".
    std::string Descriptor() {
        std::string d;
        const int nfields = 1 + Below(4);
        for (int f = 0; f < nfields; ++f) {
            if (f) d += ',';
            if (Below(3) == 0) d.append("f").append(std::to_string(f)).append(":");
            const int nitems = Below(3) == 0 ? 1 + Below(3) : 1;
            const bool braces = nitems > 1 || Below(4) == 0;
            if (braces) d += '{';
            for (int i = 0; i < nitems; ++i) {
                if (i) d += ',';
                d += Item();
            }
            if (braces) d += '}';
        }
        return d;
    }

    // The row width comes from tabrowlen, which is in bytes, so dividing by 4 gives words. ncols
    // is that width plus zero to two spare columns.
    RandomTable Table(int target) {
        RandomTable t;
        t.descriptor = Descriptor();
        auto def = MakeDef(t.descriptor.c_str());
        const int width = CnP().tabrowlen(def.get()) / 4;
        const int sizes[] = {0, 1, 2, 3, 4, 5, 17, 31, 32, 33, 100, 257, 1000};
        // One table in four takes its row count from the edge sizes (zero rows, 31/32/33, 257).
        // The rest take 0 to 119 rows.
        t.nrows = Below(4) == 0 ? sizes[Below(13)] : Below(120);
        t.ncols = width + Below(3);
        // The table is row-major with nrows * ncols words, all zero before the columns are filled.
        t.table.assign(static_cast<std::size_t>(t.nrows) * static_cast<std::size_t>(t.ncols), 0);
        int column = 0;
        // column walks the items in descriptor order. An item of count n takes n adjacent columns,
        // the same order PackItemByItem uses.
        for (const Field& field : def->format->fields) {
            for (const ::Item& item : field.items) {
                // A text item fills all of its columns together, as 4 * count bytes per row. Every
                // other item fills each of its columns on its own.
                if (item.type == 'H') {
                    FillText(t, column, item.count);
                } else {
                    for (int c = 0; c < item.count; ++c) {
                        if (item.type == 'F') FillFloats(t, column + c, target);
                        else FillInts(t, column + c);
                    }
                }
                column += item.count;
            }
        }
        // Columns beyond the format hold values that must not leak into the packed data.
        for (int r = 0; r < t.nrows; ++r) {
            // Expected() turns this marker back into 0, because the reader writes zeros past the
            // format's width.
            for (int c = width; c < t.ncols; ++c) At(t, r, c) = 0xA5A5A5A5u;
        }
        return t;
    }

private:
    // "I" is listed twice, so integer items are twice as likely. Text counts run 0 to 3, which
    // includes empty text items, and numeric counts run 1 to 3. A count of 1 is written only half
    // the time, so "I" and "1I" both appear. A zero flag is likewise written half the time. One
    // item in five gets the three-number "(0,100,1)" suffix.
    std::string Item() {
        static const char* const letters[] = {"I", "I", "i", "B", "F", "f", "H", "h"};
        const std::string letter = letters[Below(8)];
        const bool text = letter == "H" || letter == "h";
        std::string item;
        const int count = text ? Below(4) : 1 + Below(3);
        if (count != 1 || Below(2)) item += std::to_string(count);
        item += letter;
        static const int flags[] = {0, 1, 1, 2, 7, 65537};
        const int flag = flags[Below(6)];
        if (flag || Below(2)) item += std::to_string(flag);
        if (Below(5) == 0) item += "(0,100,1)";
        return item;
    }

    // Row-major index r * ncols + c, computed in size_t so large tables do not overflow int.
    static std::uint32_t& At(RandomTable& t, int r, int c) {
        return t.table[static_cast<std::size_t>(r) * static_cast<std::size_t>(t.ncols) + static_cast<std::size_t>(c)];
    }

    // The pattern is chosen once per column, so each column keeps one character (constant, runs,
    // noise) across all its rows.
    void FillInts(RandomTable& t, int column) {
        const int pattern = Below(6);
        const std::uint32_t base = rng_();
        std::uint32_t current = base;
        for (int r = 0; r < t.nrows; ++r) {
            std::uint32_t v = 0;
            switch (pattern) {
            case 0: v = base; break;                                  // constant
            case 1: v = base + (rng_() % 13); break;                  // small range
            // -5 + Below(11) gives -5 to 5. Negative values wrap, so -5 becomes 0xFFFFFFFB.
            case 2: v = static_cast<std::uint32_t>(-5 + Below(11)); break;  // around zero
            case 3:                                                    // runs
                if (Below(20) == 0) current = base + (rng_() % 100000);
                v = current;
                break;
            case 4: v = rng_(); break;                                // anything
            default: v = Below(2) ? 0x80000000u : 0x7FFFFFFFu; break;  // extremes
            }
            At(t, r, column) = v;
        }
    }

    // Any bit pattern is allowed. One row in eight is forced to +0 or -0 bits.
    void FillFloats(RandomTable& t, int column, int target) {
        for (int r = 0; r < t.nrows; ++r) {
            std::uint32_t w = rng_();
            if (Below(8) == 0) w = Below(2) ? 0u : 0x80000000u;
            // GFloat cannot hold exponents 254 and 255; they are checked elsewhere.
            if (target == 3 && ((w >> 23) & 0xFF) >= 254) w &= ~(1u << 30);
            At(t, r, column) = w;
        }
    }

    // Each row gets a random number of letters (about one in fifty a blank), then blanks up to 4 *
    // count bytes. With count 2 and 3 letters kept, that gives "QXB" plus five blanks. One row in
    // forty gets a NUL at a random byte. The memcpy covers count adjacent words of the row.
    void FillText(RandomTable& t, int column, int count) {
        if (count == 0) return;
        const std::size_t rowBytes = 4 * static_cast<std::size_t>(count);
        for (int r = 0; r < t.nrows; ++r) {
            std::string text;
            const std::size_t kept = static_cast<std::size_t>(Below(static_cast<int>(rowBytes) + 1));
            for (std::size_t i = 0; i < kept; ++i) text += static_cast<char>(Below(50) == 0 ? ' ' : 'A' + Below(26));
            text.resize(rowBytes, ' ');
            if (Below(40) == 0) text[static_cast<std::size_t>(Below(static_cast<int>(rowBytes)))] = '\0';
            std::memcpy(&At(t, r, column), text.data(), rowBytes);
        }
    }

    std::mt19937 rng_;
};

// The item coders applied in descriptor order, as a reference for the table coders.
Words PackItemByItem(CnP& cnp, TableDef* def, const Words& table, int nrows, int ncols) {
    // The buffer is sized from packedWordsBound, like Pack(). A table with no rows is expected to
    // pack to the single word 0.
    Words out(static_cast<std::size_t>(cnp.packedWordsBound(def, nrows)));
    if (nrows == 0) return {0};
    std::size_t pos = 0;
    int column = 0;
    for (const Field& field : def->format->fields) {
        for (const Item& item : field.items) {
            // Each item reads its own columns, starting at column, with ncols as the row stride.
            // It appends its words at pos and returns how many it wrote, so the items' outputs lie
            // end to end in descriptor order.
            const int n = cnp.EncodeItem(&item, table.data() + column, out.data() + pos, nrows, ncols);
            EXPECT_GT(n, 0);
            pos += static_cast<std::size_t>(n);
            column += item.count;
        }
    }
    out.resize(pos);
    return out;
}

// Mirrors PackItemByItem. With no rows, no packed word is read and an all-zero table comes back.
Words UnpackItemByItem(CnP& cnp, TableDef* def, const Words& packed, int nrows, int ncols) {
    Words out(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols), 0);
    if (nrows == 0) return out;
    std::size_t pos = 0;
    int column = 0;
    for (const Field& field : def->format->fields) {
        for (const Item& item : field.items) {
            // Each item is told how many packed words remain. The final check then demands that
            // all items together consume exactly the packed length.
            const int n = cnp.DecodeItem(&item, packed.data() + pos, out.data() + column, nrows, ncols,
                                         static_cast<int>(packed.size() - pos));
            EXPECT_GE(n, 0);
            pos += static_cast<std::size_t>(n);
            column += item.count;
        }
    }
    EXPECT_EQ(pos, packed.size());
    return out;
}

// What reading gives back: the format's columns as written (text rows with a NUL
// before the blanks are stored plain, so also unchanged), the other columns 0.
Words Expected(const RandomTable& t, int width) {
    // Only columns at or past the format's width change. Text rows are compared unchanged, as the
    // existing comment says.
    Words e = t.table;
    for (int r = 0; r < t.nrows; ++r) {
        for (int c = width; c < t.ncols; ++c) e[static_cast<std::size_t>(r * t.ncols + c)] = 0;
    }
    return e;
}

// The fixed seed makes all 4000 tables reproducible, and target cycles 1, 2, 3. SCOPED_TRACE names
// the descriptor, row count and target of any failing table.
TEST(RoundTrip, RandomTablesInEveryTarget) {
    Generator gen(20240601);
    for (int trial = 0; trial < 4000; ++trial) {
        const int target = 1 + trial % 3;
        RandomTable t = gen.Table(target);
        SCOPED_TRACE("descriptor " + t.descriptor + ", rows " + std::to_string(t.nrows) + ", target " +
                     std::to_string(target));
        auto def = MakeDef(t.descriptor.c_str());
        CnP cnp = ContextFor(target);
        const int width = cnp.tabrowlen(def.get()) / 4;

        // The table coder must give word-for-word what the item coders give. unpacktab must report
        // exactly the packed length as consumed, and produce both the expected table and what the
        // item decoders produce.
        Words packed = Pack(cnp, def.get(), t.table, t.nrows, t.ncols);
        ASSERT_EQ(packed, PackItemByItem(cnp, def.get(), t.table, t.nrows, t.ncols));

        Words back(t.table.size(), 0);
        ASSERT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), t.nrows, t.ncols,
                                static_cast<int>(packed.size())),
                  static_cast<int>(packed.size()));
        ASSERT_EQ(back, Expected(t, width));
        ASSERT_EQ(back, UnpackItemByItem(cnp, def.get(), packed, t.nrows, t.ncols));
    }
}

// Target 2 only. Zero-row tables are skipped in the check, because they still pack to one word.
TEST(RoundTrip, CompressionNeverGrowsAColumn) {
    Generator gen(99);
    for (int trial = 0; trial < 300; ++trial) {
        RandomTable t = gen.Table(2);
        auto def = MakeDef(t.descriptor.c_str());
        CnP cnp = ContextFor(2);
        Words packed = Pack(cnp, def.get(), t.table, t.nrows, t.ncols);
        // Raw sizes: n + 1 per number column, n x count + 1 per text item.
        long long raw = 0;
        for (const Field& field : def->format->fields) {
            for (const Item& item : field.items) {
                // For example, "2I" over 10 rows counts 2 * 11 = 22 words, and "3H" counts 1 + 30
                // = 31 words.
                raw += item.type == 'H' ? 1LL + static_cast<long long>(t.nrows) * item.count
                                        : static_cast<long long>(item.count) * (t.nrows + 1);
            }
        }
        if (t.nrows > 0) {
            EXPECT_LE(static_cast<long long>(packed.size()), raw) << t.descriptor;
        }
    }
}

TEST(RoundTrip, BigEndianHostReadsBigEndianTargetWithoutSwapping) {
    // A context that believes its host is big-endian takes target-1 words as they lie
    // in memory; on this host those are the byte-reversed values.
    auto def = MakeDef("2I1,I");
    // A 4-row, 3-column table matching "2I1,I" exactly. Column 1 repeats 1000 and 2000, and column
    // 2 is constant.
    CnP writer = ContextFor(1);
    const Words table = {1, 1000, 7, 2, 1000, 7, 3, 1000, 7, 4, 2000, 7};
    Words packed = Pack(writer, def.get(), table, 4, 3);
    CnP reader = ContextFor(1);
    reader.hostOrder = CnP::kBigEndian;
    Words back(table.size());
    ASSERT_EQ(reader.unpacktab(def.get(), packed.data(), back.data(), 4, 3, static_cast<int>(packed.size())),
              static_cast<int>(packed.size()));
    // The check only applies on a little-endian host. There, 1000 (0x000003E8) reads back as
    // 0xE8030000.
    if (std::endian::native == std::endian::little) {
        for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(back[i], kep::bswap32(table[i]));
    }
}

// 70 + 1 + 70 + 1 + 3 = 145 columns, so ncols equals the width and the whole table must read back
// unchanged.
TEST(RoundTrip, ManyColumnsInOneRun) {
    // More raw columns than one fused run holds, with compressed columns between them.
    auto def = MakeDef("70I,I1,70F,H1,3I");
    const int nrows = 300;
    const int ncols = 145;
    Words table(static_cast<std::size_t>(nrows * ncols));
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = static_cast<std::uint32_t>(i * 2654435761u);
    for (int r = 0; r < nrows; ++r) {
        // Column 70 (the "I1" item) holds 0, 1, 2 in runs of 100 rows. Column 141 is the one-word
        // text "HI  ".
        table[static_cast<std::size_t>(r * ncols + 70)] = static_cast<std::uint32_t>(r / 100);
        std::memcpy(&table[static_cast<std::size_t>(r * ncols + 141)], "HI  ", 4);
        // Columns 71 to 140 are the 70 F columns. Clearing bit 30 keeps their exponents below 254,
        // so target 3 can hold them, as in FillFloats.
        for (int c = 71; c < 141; ++c) table[static_cast<std::size_t>(r * ncols + c)] &= 0xBFFFFFFFu;
    }
    for (int target : {1, 2, 3}) {
        CnP cnp = ContextFor(target);
        Words packed = Pack(cnp, def.get(), table, nrows, ncols);
        EXPECT_EQ(packed, PackItemByItem(cnp, def.get(), table, nrows, ncols));
        Words back(table.size());
        ASSERT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), nrows, ncols, static_cast<int>(packed.size())),
                  static_cast<int>(packed.size()));
        EXPECT_EQ(back, table);
    }
}

// A row of one raw column is packed straight, without the fused runs: every
// such descriptor, in every target, for row counts around the runs' tile of
// 256 rows and caller rows wider than the column, must give the words of the
// item coder and read back.
TEST(RoundTrip, OneRawColumnAsTheItemCoderGivesIt) {
    // Integers of every byte pattern and floats at the edges of both float formats:
    // zeros, the smallest and largest exponents, infinities and NaNs.
    const std::uint32_t values[] = {0u,          1u,          0x80000000u, 0xFFFFFFFFu, 0x01020304u, 0x00800000u,
                                    0x00000001u, 0x7F7FFFFFu, 0x7F800000u, 0xFF800000u, 0x7FC00000u, 0x3F800000u,
                                    0xBF800000u, 0x00FF00FFu, 0x40490FDBu, 0x0000FFFFu, 0x7F000000u, 0x00400000u};
    // Every descriptor here is asserted to be a single raw column. Each must pack to nrows + 1
    // words.
    const char* const descriptors[] = {"I", "B", "F", "i", "f", "1I", "x:I", "{F}", "I0", "F1"};
    const int rowCounts[] = {1, 2, 3, 4, 5, 7, 8, 17, 255, 256, 257, 511, 512, 513};
    for (const char* descriptor : descriptors) {
        auto def = MakeDef(descriptor);
        ASSERT_NE(def->format->singleRawColumn, 0) << descriptor;
        for (int target : {1, 2, 3}) {
            CnP cnp = ContextFor(target);
            for (int nrows : rowCounts) {
                for (int ncols : {1, 2, 3}) {
                    SCOPED_TRACE(std::string(descriptor) + ", target " + std::to_string(target) + ", rows " +
                                 std::to_string(nrows) + ", ncols " + std::to_string(ncols));
                    Words table(static_cast<std::size_t>(nrows) * static_cast<std::size_t>(ncols));
                    for (std::size_t i = 0; i < table.size(); ++i)
                        table[i] = values[i % std::size(values)] ^ static_cast<std::uint32_t>(i / std::size(values));
                    const Words packed = Pack(cnp, def.get(), table, nrows, ncols);
                    ASSERT_EQ(packed, PackItemByItem(cnp, def.get(), table, nrows, ncols));
                    ASSERT_EQ(packed.size(), static_cast<std::size_t>(nrows) + 1);
                    Words back(table.size(), 0);
                    ASSERT_EQ(cnp.unpacktab(def.get(), packed.data(), back.data(), nrows, ncols,
                                            static_cast<int>(packed.size())),
                              static_cast<int>(packed.size()));
                    ASSERT_EQ(back, UnpackItemByItem(cnp, def.get(), packed, nrows, ncols));
                }
            }
        }
    }
}

}  // namespace
