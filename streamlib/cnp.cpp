/*
 * Packs tables of 32-bit words, laid out row by row with ncols words per row, into column blocks
 * in a target's byte order and float format, and unpacks them again. Each numeric column block
 * starts with a code word that names its layout: raw values, a bit string of offsets from the
 * column minimum, or runs of repeated values; text items are copied as they are or as trimmed rows
 * ended by NULs. packtab checks the definition and the size bound, then packChecked walks the
 * format's fields and items across the row, writing code words at once and handing raw columns to
 * a RawRun, which copies up to 64 columns per pass over 256-row tiles. unpacktab walks the same
 * items, reads each code word to pick the decoder, and checks each block against the words still
 * available. settarget sets the byte order and float format that toTarget, fromTarget and the
 * float conversions follow.
 */
#include "cnp.h"
#include "retcodes.h"
#include "write_path.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

namespace {

// Code words that open each numeric column block; IntDecode dispatches on them.
constexpr unsigned int kRawCode = 0;
constexpr unsigned int kBitStringCode = 1;
constexpr unsigned int kRepetitionCode = 2;
// Code of compact text blocks; it shares the value 1 with kBitStringCode, which is only read for
// numeric items, and a text block with any other code is read as plain text.
constexpr unsigned int kCompactTextCode = 1;

// Rows handled together by the fused raw-column coders: the rows of one tile of the
// caller's array stay in the first-level cache while each column of a run is done.
constexpr std::size_t kTileRows = 256;
// Columns collected into one fused run before it is written out.
constexpr std::size_t kMaxRunColumns = 64;

// The CnP order constant of this host, which the constructor also takes as the first target order.
int FindHostOrder() { return kep::kHostLittleEndian ? CnP::kLittleEndian : CnP::kBigEndian; }

// Turns an IEEE single into the GFloat layout: swapping the 16-bit halves moves the exponent to
// bits 7..14, and adding 0x100 raises it by two. For 1.0f, 0x3F800000 rotates to 0x00003F80 and
// becomes 0x00004080, exponent 129 instead of 127.
inline unsigned int IEEE2GFloat(unsigned int w) {
    unsigned int exponent = (w >> 23) & 0xFFu;
    // Exponents 254 and 255 would overflow the 8-bit field once raised by two, so they become a
    // word with every exponent and fraction bit set, keeping the sign at bit 15.
    if (exponent >= 254u) return 0xFFFF7FFFu | ((w >> 31) << 15);
    return std::rotl(w, 16) + 0x100u;
}

// The inverse of IEEE2GFloat: swaps the halves back and lowers the exponent by two, so 0x00004080
// becomes 0x3F800000.
inline unsigned int GFloat2IEEE(unsigned int w) {
    // Exponent fields 0 and 1 are below the IEEE range once shifted down by two;
    // they are GFloat zeros (and tiny values), read as a zero of the word's sign.
    if (((w >> 7) & 0xFFu) <= 1u) return (w & 0x8000u) << 16;
    // Adding 0xFF000000 subtracts 0x01000000 modulo 2^32, that is two from the exponent at bits
    // 23..30; the check above keeps the exponent at 2 or more, so nothing borrows from the sign.
    return std::rotl(w, 16) + 0xFF000000u;
}

// Bits needed to hold v; 0 for 0, which gives a bit string with no payload.
inline int BitLength(std::uint32_t v) { return static_cast<int>(std::bit_width(v)); }

// What one raw column of a fused run needs: where its values lie and how to convert them.
enum class Conversion { kNone, kIEEE2GFloat, kGFloat2IEEE };

// One column queued in a RawRun; the caller's side is stepped by the run's row stride, the block
// side is contiguous.
struct RawColumn {
    const unsigned int* in;  // pack: first element in the caller's array; unpack: first value of the block
    unsigned int* out;       // pack: first value of the block; unpack: first element in the caller's array
    Conversion conv;
};

// Host word to stored word: the float conversion works on host-order words, so it comes before the
// swap, and UnpackWord does the same steps in reverse order.
template <bool Swap, Conversion Conv>
inline unsigned int PackWord(unsigned int w) {
    if constexpr (Conv == Conversion::kIEEE2GFloat) w = IEEE2GFloat(w);
    if constexpr (Conv == Conversion::kGFloat2IEEE) w = GFloat2IEEE(w);
    if constexpr (Swap) w = kep::bswap32(w);
    return w;
}

template <bool Swap, Conversion Conv>
inline unsigned int UnpackWord(unsigned int w) {
    if constexpr (Swap) w = kep::bswap32(w);
    if constexpr (Conv == Conversion::kGFloat2IEEE) w = GFloat2IEEE(w);
    if constexpr (Conv == Conversion::kIEEE2GFloat) w = IEEE2GFloat(w);
    return w;
}

// A table of one column (stride 1) is one contiguous run: the compiler makes
// that loop wide, which it cannot do with a stride known only at run time.
template <bool Swap, Conversion Conv>
KEP_WRITE_PATH void PackRange(const unsigned int* in, std::size_t stride, unsigned int* out, std::size_t count) {
    if (stride == 1) {
        // With no swap and no conversion the words go over unchanged, so one memcpy moves them.
        if constexpr (!Swap && Conv == Conversion::kNone) {
            std::memcpy(out, in, count * sizeof *out);
        } else {
            for (std::size_t i = 0; i < count; ++i) out[i] = PackWord<Swap, Conv>(in[i]);
        }
        return;
    }
    // Otherwise one word per row, gathered from the row-major array at row i times the stride.
    for (std::size_t i = 0; i < count; ++i) out[i] = PackWord<Swap, Conv>(in[i * stride]);
}

template <bool Swap, Conversion Conv>
void UnpackRange(const unsigned int* in, unsigned int* out, std::size_t stride, std::size_t count) {
    if (stride == 1) {
        if constexpr (!Swap && Conv == Conversion::kNone) {
            std::memcpy(out, in, count * sizeof *out);
        } else {
            for (std::size_t i = 0; i < count; ++i) out[i] = UnpackWord<Swap, Conv>(in[i]);
        }
        return;
    }
    // Scatters the block's contiguous values back into one column of the row-major array.
    for (std::size_t i = 0; i < count; ++i) out[i * stride] = UnpackWord<Swap, Conv>(in[i]);
}

// Turns the run-time conversion into a template argument, so each of the three loops is compiled
// without a branch per word.
template <bool Swap>
KEP_WRITE_PATH void PackColumn(Conversion conv, const unsigned int* in, std::size_t stride, unsigned int* out, std::size_t count) {
    switch (conv) {
    case Conversion::kNone: PackRange<Swap, Conversion::kNone>(in, stride, out, count); break;
    case Conversion::kIEEE2GFloat: PackRange<Swap, Conversion::kIEEE2GFloat>(in, stride, out, count); break;
    case Conversion::kGFloat2IEEE: PackRange<Swap, Conversion::kGFloat2IEEE>(in, stride, out, count); break;
    }
}

template <bool Swap>
void UnpackColumn(Conversion conv, const unsigned int* in, unsigned int* out, std::size_t stride, std::size_t count) {
    switch (conv) {
    case Conversion::kNone: UnpackRange<Swap, Conversion::kNone>(in, out, stride, count); break;
    case Conversion::kIEEE2GFloat: UnpackRange<Swap, Conversion::kIEEE2GFloat>(in, out, stride, count); break;
    case Conversion::kGFloat2IEEE: UnpackRange<Swap, Conversion::kGFloat2IEEE>(in, out, stride, count); break;
    }
}

// Raw blocks of consecutive columns, written or read tile by tile so that the
// caller's rows are fetched from memory once for all the columns of the run.
class RawRun {
public:
    // nrows and stride hold for every queued column; the run starts empty.
    RawRun(bool swap, std::size_t nrows, std::size_t stride) : swap_(swap), nrows_(nrows), stride_(stride) {}
    // add writes past the array once 64 columns are queued, so callers pack or unpack when full()
    // before adding.
    bool full() const { return size_ == kMaxRunColumns; }
    void add(const RawColumn& column) { columns_[size_++] = column; }

    // For each 256-row tile, every queued column moves that tile's rows: row r of the column is at
    // col.in + r * stride, its value at col.out + r. With 600 rows the tiles start at 0, 256 and
    // 512, the last one holding 88 rows.
    void pack() {
        for (std::size_t r0 = 0; r0 < nrows_; r0 += kTileRows) {
            std::size_t count = std::min(kTileRows, nrows_ - r0);
            for (std::size_t c = 0; c < size_; ++c) {
                const RawColumn& col = columns_[c];
                if (swap_) PackColumn<true>(col.conv, col.in + r0 * stride_, stride_, col.out + r0, count);
                else PackColumn<false>(col.conv, col.in + r0 * stride_, stride_, col.out + r0, count);
            }
        }
        // Empties the run so the same object can collect the next columns.
        size_ = 0;
    }

    // The mirror of pack: reads block values and scatters them into the caller's rows, tile by
    // tile.
    void unpack() {
        for (std::size_t r0 = 0; r0 < nrows_; r0 += kTileRows) {
            std::size_t count = std::min(kTileRows, nrows_ - r0);
            for (std::size_t c = 0; c < size_; ++c) {
                const RawColumn& col = columns_[c];
                if (swap_) UnpackColumn<true>(col.conv, col.in + r0, col.out + r0 * stride_, stride_, count);
                else UnpackColumn<false>(col.conv, col.in + r0, col.out + r0 * stride_, stride_, count);
            }
        }
        size_ = 0;
    }

private:
    bool swap_;
    std::size_t nrows_;
    std::size_t stride_;
    std::size_t size_ = 0;
    RawColumn columns_[kMaxRunColumns];
};

}  // namespace

// The target order starts equal to the host order, and both float formats start as IEEE.
CnP::CnP() : hostOrder(FindHostOrder()), targetOrder(hostOrder), hostFloat(kIEEE), targetFloat(kIEEE) {}

// Target types 1 to 3 choose big-endian IEEE, little-endian IEEE and little-endian GFloat; any
// other value leaves the target as it was and returns KEP_UNKNOWN_TARGET.
int CnP::settarget(int targetType) {
    switch (targetType) {
    case 1: targetOrder = kBigEndian; targetFloat = kIEEE; return 0;
    case 2: targetOrder = kLittleEndian; targetFloat = kIEEE; return 0;
    case 3: targetOrder = kLittleEndian; targetFloat = kGFloat; return 0;
    default: return KEP_UNKNOWN_TARGET;
    }
}

// The inverse of settarget; any other combination of order and float format yields 0.
KEP_WRITE_PATH int CnP::gettarget() const {
    if (targetOrder == kBigEndian && targetFloat == kIEEE) return 1;
    if (targetOrder == kLittleEndian && targetFloat == kIEEE) return 2;
    if (targetOrder == kLittleEndian && targetFloat == kGFloat) return 3;
    return 0;
}

KEP_WRITE_PATH unsigned int CnP::toTarget(unsigned int w) const { return order().toTarget(w); }
unsigned int CnP::fromTarget(unsigned int w) const { return order().fromTarget(w); }

// Row length of the table's format, or a negative code when the definition or its format is
// missing; callers divide it by 4 to get the word columns of a row, and pass negative results on
// as errors.
KEP_WRITE_PATH int CnP::tabrowlen(TableDef* def) {
    if (!def) return KEP_FAILURE;
    if (!def->format) return KEP_EMPTY_DATA_FORM;
    return def->format->rowLength;
}

// Upper bound on the words packtab writes for nrows rows, or a negative code; packChecked writes
// into dst without a size check, so dst needs room for this many words.
int CnP::packedWordsBound(TableDef* def, int nrows) {
    int rowlen = tabrowlen(def);
    if (rowlen < 0) return rowlen;
    return packedWordsBound(def, nrows, rowlen);
}

KEP_WRITE_PATH int CnP::packedWordsBound(TableDef* def, int nrows, int rowlen) {
    if (nrows < 0) return KEP_INVALID_DATA;
    // Every column packs into at most nrows + 1 words; a text item of count 0 into one.
    const long long words = (static_cast<long long>(nrows) + 1) * (rowlen / 4) + def->format->emptyTextItems;
    // The bound must stay at or below INT_MAX / 4 so its size in bytes fits an int. With 10 rows
    // and a rowlen of 12, the three word columns give 11 * 3 = 33 words, plus one per empty text
    // item.
    if (words > INT_MAX / 4) return KEP_INVALID_DATA;
    // A table with no rows still takes its one word.
    return static_cast<int>(std::max(words, 1LL));
}

int CnP::packtab(TableDef* def, const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    // An empty table packs into its one word whatever the definition.
    if (nrows != 0) {
        const int rowlen = tabrowlen(def);
        if (rowlen < 0) return rowlen;
        const int bound = packedWordsBound(def, nrows, rowlen);
        if (bound < 0) return bound;
        // Every row must hold the format's word columns, since items are read at column offsets up
        // to rowlen / 4.
        if (ncols < rowlen / 4) return KEP_INVALID_DATA;
    }
    return packChecked(def, src, dst, nrows, ncols);
}

KEP_WRITE_PATH int CnP::packChecked(TableDef* def, const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    if (nrows == 0) {
        // The empty table is one zero word, which reads the same in either byte order.
        dst[0] = 0;
        return 1;
    }
    const std::size_t n = static_cast<std::size_t>(nrows);
    const std::size_t stride = static_cast<std::size_t>(ncols);
    // Picked once here and applied only to 'F' columns; unpacktab picks the opposite direction for
    // the same target.
    const Conversion floatConv = writesGFloat()            ? Conversion::kIEEE2GFloat
                                 : writesIEEEFromGFloat() ? Conversion::kGFloat2IEEE
                                                          : Conversion::kNone;
    if (const char type = def->format->singleRawColumn) {
        // A row of one raw column (a raw-data table, say): its code word and values,
        // without the tiling that keeps the rows of many columns in the cache.
        dst[0] = toTarget(kRawCode);
        const Conversion conv = type == 'F' ? floatConv : Conversion::kNone;
        if (swaps()) PackColumn<true>(conv, src, stride, dst + 1, n);
        else PackColumn<false>(conv, src, stride, dst + 1, n);
        // The same layout the general loop gives one raw column: the code word, then nrows values.
        return nrows + 1;
    }
    RawRun run(swaps(), n, stride);
    // column moves across a row, each item starting after the previous item's count words, while
    // out moves on by the length of each block written.
    const unsigned int* column = src;
    unsigned int* out = dst;
    for (const Field& field : def->format->fields) {
        for (const Item& item : field.items) {
            const bool number = item.type == 'I' || item.type == 'B' || item.type == 'F';
            // A numeric item with no columns is rejected before any of it is written.
            if (number && item.count == 0) return KEP_INVALID_DATA;
            // 'F' columns are always raw; 'I' and 'B' columns only when flag is 0, otherwise
            // IntEncode may pick a compressed layout.
            if (number && (item.type == 'F' || item.flag == 0)) {
                // Raw columns: code word now, values in the fused pass.
                for (int c = 0; c < item.count; ++c) {
                    if (run.full()) run.pack();
                    *out = toTarget(kRawCode);
                    run.add({column + c, out + 1, item.type == 'F' ? floatConv : Conversion::kNone});
                    // Each raw block is the code word plus nrows values, so 3 rows take 4 words.
                    out += n + 1;
                }
            } else {
                // The run's blocks lie before this item's; write them first.
                run.pack();
                // Here EncodeItem gets flagged 'I' or 'B' items, text, or any other type, which it
                // answers with 0, so the table is rejected.
                int written = EncodeItem(&item, column, out, nrows, ncols);
                if (written < 0) return written;
                if (written == 0) return KEP_INVALID_DATA;
                out += written;
            }
            column += item.count;
        }
    }
    // Writes the columns still queued after the last item.
    run.pack();
    // The packed length in words; for 3 rows of an 'I' item with count 2 and flag 0 followed by
    // one 'F' column, it is 3 * (1 + 3) = 12.
    return static_cast<int>(out - dst);
}

int CnP::unpacktab(TableDef* def, const unsigned int* src, unsigned int* dst, int nrows, int ncols,
                   int srcwords) {
    // An empty table needs its one word, but the word is not read: any content gives 1.
    if (nrows == 0) return srcwords >= 1 ? 1 : KEP_INVALID_FORMAT;
    int rowlen = tabrowlen(def);
    if (rowlen < 0) return rowlen;
    if (nrows < 0 || ncols < rowlen / 4) return KEP_INVALID_DATA;
    // A negative size counts as nothing available, so any block that needs a word fails.
    if (srcwords < 0) srcwords = 0;

    const std::size_t n = static_cast<std::size_t>(nrows);
    const std::size_t stride = static_cast<std::size_t>(ncols);
    const std::size_t avail = static_cast<std::size_t>(srcwords);
    // The reverse of the pack direction: GFloat to IEEE when the target's floats are GFloat, IEEE
    // to GFloat when IEEE is written from GFloat.
    const Conversion floatConv = readsGFloat()             ? Conversion::kGFloat2IEEE
                                 : writesIEEEFromGFloat() ? Conversion::kIEEE2GFloat
                                                          : Conversion::kNone;
    RawRun run(swaps(), n, stride);
    std::size_t pos = 0;
    unsigned int* column = dst;
    for (const Field& field : def->format->fields) {
        for (const Item& item : field.items) {
            const bool number = item.type == 'I' || item.type == 'B' || item.type == 'F';
            if (number) {
                for (int c = 0; c < item.count; ++c) {
                    // Every numeric column needs at least its code word.
                    if (pos >= avail) return KEP_INVALID_FORMAT;
                    const unsigned int code = fromTarget(src[pos]);
                    // Float columns are raw whatever their code; an integer column is raw unless
                    // its code names a bit string or runs, so any other code value reads as raw.
                    const bool raw = item.type == 'F' || (code != kBitStringCode && code != kRepetitionCode);
                    if (raw) {
                        // A raw block's code word and all nrows values must lie in the words left;
                        // the values are copied later by the run, so this is their only bounds
                        // check.
                        if (avail - pos < n + 1) return KEP_INVALID_FORMAT;
                        if (run.full()) run.unpack();
                        run.add({src + pos + 1, column + c, item.type == 'F' ? floatConv : Conversion::kNone});
                        pos += n + 1;
                    } else {
                        // Compressed columns are decoded at once; they fill other columns of dst
                        // than the queued raw ones, so the order of the two does not matter.
                        int used = IntDecode(src + pos, column + c, nrows, ncols, static_cast<int>(avail - pos));
                        if (used < 0) return used;
                        pos += static_cast<std::size_t>(used);
                    }
                }
            } else {
                // Text and other non-numeric items; DecodeItem returns 0 for a type it does not
                // know, and that consumes no words here.
                int used = DecodeItem(&item, src + pos, column, nrows, ncols, static_cast<int>(avail - pos));
                if (used < 0) return used;
                pos += static_cast<std::size_t>(used);
            }
            column += item.count;
        }
    }
    run.unpack();
    // Words consumed, which may be fewer than srcwords.
    return static_cast<int>(pos);
}

// Writes an item's columns one after another and returns their total words, or 0 for an unknown
// type; each 'I' or 'B' column gets its own IntEncode choice.
int CnP::EncodeItem(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    int total = 0;
    switch (item->type) {
    case 'I':
    case 'B':
        for (int c = 0; c < item->count; ++c) total += IntEncode(item, src + c, dst + total, nrows, ncols);
        return total;
    case 'F':
        for (int c = 0; c < item->count; ++c) total += FloatEncode(src + c, dst + total, nrows, ncols);
        return total;
    case 'H': return HollerithEncode(item, src, dst, nrows, ncols);
    default: return 0;
    }
}

// Decodes an item's columns in turn, each limited to the words not yet used, and stops at the
// first negative result.
int CnP::DecodeItem(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols,
                    int srcwords) {
    int total = 0;
    switch (item->type) {
    case 'I':
    case 'B':
    case 'F':
        for (int c = 0; c < item->count; ++c) {
            int used = item->type == 'F' ? FloatDecode(src + total, dst + c, nrows, ncols, srcwords - total)
                                         : IntDecode(src + total, dst + c, nrows, ncols, srcwords - total);
            if (used < 0) return used;
            total += used;
        }
        return total;
    case 'H': return HollerithDecode(item, src, dst, nrows, ncols, srcwords);
    default: return 0;
    }
}

// Picks the smallest of three layouts for one integer column. The minimum and maximum are taken as
// signed ints; a range beyond INT_MAX, which would need 32 bits, falls through to raw.
int CnP::IntEncode(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    const std::size_t n = nrows > 0 ? static_cast<std::size_t>(nrows) : 0;
    const std::size_t stride = static_cast<std::size_t>(ncols);
    if (item->flag != 0 && n > 0) {
        int lo = static_cast<int>(src[0]);
        int hi = lo;
        for (std::size_t r = 1; r < n; ++r) {
            int v = static_cast<int>(src[r * stride]);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        const long long range = static_cast<long long>(hi) - lo;
        if (range <= INT_MAX) {
            const int nbits = BitLength(static_cast<std::uint32_t>(range));
            // A bit string stores each value minus the minimum in nbits bits after a 4-word
            // header. For 100 rows in 0..7, nbits is 3 and it takes (300 + 31) / 32 + 4 = 14 words
            // against 101 raw.
            const long long bitStringWords = (static_cast<long long>(nbits) * nrows + 31) / 32 + 4;
            // Runs are tried only below the bit string's size: RepIntEncode returns 0 unless its
            // block is shorter than limit, and then the bit string is written.
            if (bitStringWords < static_cast<long long>(nrows) + 1) {
                const int limit = static_cast<int>(bitStringWords);
                int written = RepIntEncode(lo, limit, src, dst, nrows, ncols);
                if (written > 0) return written;
                // A constant column has range 0 and nbits 0, so the bit string is the header
                // alone; the run coder then has no room and gives way to it.
                return Int2BitStr(lo, nbits, src, dst, nrows, ncols);
            }
        }
    }
    // Unflagged columns, columns with no rows, and columns no compressed layout beats are stored
    // as the code word and the values as they are.
    dst[0] = toTarget(kRawCode);
    for (std::size_t r = 0; r < n; ++r) dst[1 + r] = toTarget(src[r * stride]);
    return static_cast<int>(n + 1);
}

// Dispatches on the block's code word; any code other than the bit-string and repetition codes is
// read as raw.
int CnP::IntDecode(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords) {
    if (srcwords < 1 || nrows < 0) return KEP_INVALID_FORMAT;
    const unsigned int code = fromTarget(src[0]);
    if (code == kBitStringCode) return BitStr2Int(src, dst, nrows, ncols, srcwords);
    if (code == kRepetitionCode) return RepIntDecode(src, dst, nrows, ncols, srcwords);
    const std::size_t n = static_cast<std::size_t>(nrows);
    // srcwords is at least 1 here, so srcwords - 1 cannot wrap; a raw block needs nrows words
    // after its code.
    if (static_cast<std::size_t>(srcwords) - 1 < n) return KEP_INVALID_FORMAT;
    const std::size_t stride = static_cast<std::size_t>(ncols);
    for (std::size_t r = 0; r < n; ++r) dst[r * stride] = fromTarget(src[1 + r]);
    return static_cast<int>(n + 1);
}

// Float columns are always raw: the code word, then each value converted for the target's float
// format and byte order.
int CnP::FloatEncode(const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    const std::size_t n = nrows > 0 ? static_cast<std::size_t>(nrows) : 0;
    const std::size_t stride = static_cast<std::size_t>(ncols);
    dst[0] = toTarget(kRawCode);
    for (std::size_t r = 0; r < n; ++r) {
        unsigned int w = src[r * stride];
        if (writesGFloat()) w = IEEE2GFloat(w);
        else if (writesIEEEFromGFloat()) w = GFloat2IEEE(w);
        dst[1 + r] = toTarget(w);
    }
    return static_cast<int>(n + 1);
}

// The code word is skipped unread; floats are converted in the direction opposite to FloatEncode.
int CnP::FloatDecode(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords) {
    if (srcwords < 1 || nrows < 0) return KEP_INVALID_FORMAT;
    const std::size_t n = static_cast<std::size_t>(nrows);
    if (static_cast<std::size_t>(srcwords) - 1 < n) return KEP_INVALID_FORMAT;
    const std::size_t stride = static_cast<std::size_t>(ncols);
    for (std::size_t r = 0; r < n; ++r) {
        unsigned int w = fromTarget(src[1 + r]);
        if (readsGFloat()) w = GFloat2IEEE(w);
        else if (writesIEEEFromGFloat()) w = IEEE2GFloat(w);
        dst[r * stride] = w;
    }
    return static_cast<int>(n + 1);
}

// Text items take count words per row; a negative count is taken as zero, which still writes the
// code word.
int CnP::HollerithEncode(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    const std::size_t n = nrows > 0 ? static_cast<std::size_t>(nrows) : 0;
    const std::size_t stride = static_cast<std::size_t>(ncols);
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(std::max(item->count, 0));
    if (item->flag == 1) {
        // Compact text: each row without its trailing blanks, then a NUL; given up
        // for plain text when it would not be shorter or a row holds a NUL.
        const std::size_t limit = rowBytes * n;
        // The compact text is built in place after the code word and never goes past limit, the
        // size of the plain payload; if it is given up, the plain copy below overwrites it.
        auto* bytes = reinterpret_cast<unsigned char*>(dst + 1);
        std::size_t written = 0;
        bool compact = true;
        for (std::size_t r = 0; r < n && compact; ++r) {
            const auto* row = reinterpret_cast<const unsigned char*>(src + r * stride);
            std::size_t kept = rowBytes;
            while (kept > 0 && row[kept - 1] == ' ') --kept;
            // A NUL inside the kept text would end the row early on decoding, so it forces plain
            // text, as does going over the plain size.
            if (written + kept + 1 > limit || std::memchr(row, 0, kept) != nullptr) {
                compact = false;
                break;
            }
            std::memcpy(bytes + written, row, kept);
            written += kept;
            bytes[written++] = 0;
        }
        if (compact) {
            // The bytes are padded with zeros to whole words: two rows of 3 bytes give 6 bytes, 2
            // words, and a result of 3 against 5 for plain text.
            const std::size_t words = (written + 3) / 4;
            std::memset(bytes + written, 0, words * 4 - written);
            dst[0] = toTarget(kCompactTextCode);
            return static_cast<int>(1 + words);
        }
    }
    // Plain text: each row's count words are copied one after another.
    dst[0] = toTarget(kRawCode);
    if (rowBytes > 0) {
        for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + 1 + r * (rowBytes / 4), src + r * stride, rowBytes);
    }
    return static_cast<int>(1 + n * (rowBytes / 4));
}

int CnP::HollerithDecode(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols,
                         int srcwords) {
    // Rejects negative rows, a negative count, or a block without its code word.
    if (srcwords < 1 || nrows < 0 || item->count < 0) return KEP_INVALID_FORMAT;
    const std::size_t n = static_cast<std::size_t>(nrows);
    const std::size_t stride = static_cast<std::size_t>(ncols);
    const std::size_t rowBytes = 4 * static_cast<std::size_t>(item->count);
    // Bytes after the code word; srcwords is at least 1 here.
    const std::size_t dataBytes = (static_cast<std::size_t>(srcwords) - 1) * 4;
    if (fromTarget(src[0]) == kCompactTextCode) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(src + 1);
        std::size_t pos = 0;
        for (std::size_t r = 0; r < n; ++r) {
            // A row's text must end with a NUL inside the packed data.
            const void* nul = std::memchr(bytes + pos, 0, dataBytes - pos);
            if (!nul) return KEP_INVALID_FORMAT;
            const std::size_t len = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - (bytes + pos));
            // Text longer than the row is cut to rowBytes; shorter text is padded with blanks up
            // to it.
            const std::size_t copy = std::min(len, rowBytes);
            if (rowBytes > 0) {
                auto* row = reinterpret_cast<unsigned char*>(dst + r * stride);
                std::memcpy(row, bytes + pos, copy);
                std::memset(row + copy, ' ', rowBytes - copy);
            }
            // pos moves past the NUL, so it never exceeds dataBytes, and a further search over an
            // empty range fails.
            pos += len + 1;
        }
        // Words consumed: the code word and the bytes up to the last NUL, rounded up to words.
        return static_cast<int>(1 + (pos + 3) / 4);
    }
    // Plain text must fit in the words after the code word; dividing keeps nrows * count from
    // overflowing.
    if (n > 0 && rowBytes / 4 > (static_cast<std::size_t>(srcwords) - 1) / n) return KEP_INVALID_FORMAT;
    if (rowBytes > 0) {
        for (std::size_t r = 0; r < n; ++r) std::memcpy(dst + r * stride, src + 1 + r * (rowBytes / 4), rowBytes);
    }
    return static_cast<int>(1 + n * (rowBytes / 4));
}

// Run layout: a 4-word header of code, nrows, base and total words, then for each run either the
// single value minus base, or the negated run length followed by the value minus base. Returns 0
// when it would not fit, and the caller then writes a bit string.
int CnP::RepIntEncode(int base, int limit, const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    if (nrows <= 0) return 0;
    const std::size_t n = static_cast<std::size_t>(nrows);
    const std::size_t stride = static_cast<std::size_t>(ncols);
    // A word may go to index i only while i < limit - 1 and i < nrows.
    const long long end = std::min(static_cast<long long>(limit) - 1, static_cast<long long>(nrows));
    // No room for even one payload word after the header.
    if (end <= 4) return 0;
    const auto stop = static_cast<std::size_t>(end);
    // Values minus base are at most the column's range, which is at most INT_MAX, so they read as
    // non-negative ints; run lengths are stored negated, and RepIntDecode tells the two apart by
    // sign.
    const auto ubase = static_cast<unsigned int>(base);
    std::size_t i = 4;
    unsigned int current = src[0];
    std::size_t runLength = 1;
    // Flushes the run held in current and runLength, refusing to write at or past stop.
    auto emit = [&]() -> bool {
        if (runLength == 1) {
            if (i >= stop) return false;
            dst[i++] = toTarget(current - ubase);
        } else {
            if (i + 1 >= stop) return false;
            dst[i++] = toTarget(static_cast<unsigned int>(-static_cast<long long>(runLength)));
            dst[i++] = toTarget(current - ubase);
        }
        return true;
    };
    // For 100 rows of 5 with a final 7 and base 5, the payload is -99 and 0 at words 4 and 5, then
    // 2 at word 6, so 7 words come back against a limit of 11.
    for (std::size_t r = 1; r < n; ++r) {
        const unsigned int v = src[r * stride];
        if (v == current) {
            ++runLength;
            continue;
        }
        if (!emit()) return 0;
        current = v;
        runLength = 1;
    }
    if (!emit()) return 0;
    // The header is written last, once the payload has fitted; on failure the payload words are
    // left for Int2BitStr to overwrite.
    dst[0] = toTarget(kRepetitionCode);
    dst[1] = toTarget(static_cast<unsigned int>(nrows));
    dst[2] = toTarget(ubase);
    dst[3] = toTarget(static_cast<unsigned int>(i));
    return static_cast<int>(i);
}

int CnP::RepIntDecode(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords) {
    if (srcwords < 4 || nrows < 0) return KEP_INVALID_FORMAT;
    const int count = static_cast<int>(fromTarget(src[1]));
    const unsigned int base = fromTarget(src[2]);
    const int total = static_cast<int>(fromTarget(src[3]));
    // total must lie between the header size and srcwords; the payload ends at total.
    if (total < 4 || total > srcwords) return KEP_INVALID_FORMAT;
    const std::size_t n = static_cast<std::size_t>(nrows);
    const std::size_t stride = static_cast<std::size_t>(ncols);
    const std::size_t end = static_cast<std::size_t>(total);
    std::size_t stored = 0;
    std::size_t i = 4;
    while (stored < n && i < end) {
        const unsigned int w = fromTarget(src[i]);
        // A non-negative word is one value; a negative one is a run length whose value follows.
        if (static_cast<int>(w) >= 0) {
            dst[stored++ * stride] = base + w;
            ++i;
            continue;
        }
        if (i + 1 >= end) return KEP_INVALID_FORMAT;  // a run without its value
        const unsigned int value = base + fromTarget(src[i + 1]);
        // 0u - w is the run length; a run longer than the rows left is cut to them.
        const std::size_t runLength = std::min<std::size_t>(0u - w, n - stored);
        for (std::size_t k = 0; k < runLength; ++k) dst[stored++ * stride] = value;
        i += 2;
    }
    // The rows written must match the header's row count, so a block that ends early or names
    // another count is rejected.
    if (count < 0 || stored != static_cast<std::size_t>(count)) return KEP_INVALID_FORMAT;
    // Returns total, the block's words with the header.
    return total;
}

// Bit-string layout: a header of code, row count, base and nbits, then each value minus base in
// nbits bits, packed from the top bit of each word down. With nbits 3 and 11 rows the 33 bits take
// two words, the second holding one bit at its top, 6 words in all.
int CnP::Int2BitStr(int base, int nbits, const unsigned int* src, unsigned int* dst, int nrows, int ncols) {
    if (nbits < 0 || nbits > 31) return KEP_INVALID_DATA;
    const std::size_t n = nrows > 0 ? static_cast<std::size_t>(nrows) : 0;
    const std::size_t stride = static_cast<std::size_t>(ncols);
    const auto ubase = static_cast<unsigned int>(base);
    dst[0] = toTarget(kBitStringCode);
    dst[1] = toTarget(static_cast<unsigned int>(n));
    dst[2] = toTarget(ubase);
    dst[3] = toTarget(static_cast<unsigned int>(nbits));
    std::size_t i = 4;
    // nbits 0, a constant column, writes only the header.
    if (nbits > 0) {
        const std::uint64_t mask = (std::uint64_t{1} << nbits) - 1;
        std::uint64_t acc = 0;
        int accBits = 0;
        for (std::size_t r = 0; r < n; ++r) {
            // acc holds fewer than 32 bits before each shift, so adding at most 31 more never goes
            // past 63 bits.
            acc = (acc << nbits) | ((src[r * stride] - ubase) & mask);
            accBits += nbits;
            if (accBits >= 32) {
                accBits -= 32;
                dst[i++] = toTarget(static_cast<unsigned int>(acc >> accBits));
                acc &= (std::uint64_t{1} << accBits) - 1;
            }
        }
        // Leftover bits move to the top of the last word, its low bits left zero.
        if (accBits > 0) dst[i++] = toTarget(static_cast<unsigned int>(acc << (32 - accBits)));
    }
    return static_cast<int>(i);
}

int CnP::BitStr2Int(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords) {
    if (srcwords < 4 || nrows < 0) return KEP_INVALID_FORMAT;
    // The count word is read as a signed int, so a value above INT_MAX turns negative and cannot
    // match nrows or total.
    const long long count = static_cast<int>(fromTarget(src[1]));
    const unsigned int base = fromTarget(src[2]);
    const int nbits = static_cast<int>(fromTarget(src[3]));
    if (nbits < 0 || nbits > 31) return KEP_INVALID_FORMAT;
    // The block's size for nrows rows, the same sum Int2BitStr produces.
    const long long total = 4 + (static_cast<long long>(nbits) * nrows + 31) / 32;
    // An old writer stored the block's word count where the row count belongs.
    if (count != nrows && count != total) return KEP_INVALID_FORMAT;
    const std::size_t n = static_cast<std::size_t>(nrows);
    const std::size_t stride = static_cast<std::size_t>(ncols);
    // With nbits 0 every row takes the base, and the block is the 4-word header, which srcwords
    // was already checked to hold.
    if (nbits == 0) {
        for (std::size_t r = 0; r < n; ++r) dst[r * stride] = base;
        return 4;
    }
    if (total > srcwords) return KEP_INVALID_FORMAT;
    const std::uint64_t mask = (std::uint64_t{1} << nbits) - 1;
    const unsigned int* words = src + 4;
    std::uint64_t acc = 0;
    int accBits = 0;
    for (std::size_t r = 0; r < n; ++r) {
        // Refills with a whole word whenever fewer than nbits bits are buffered; nbits is at most
        // 31, so one word always suffices.
        if (accBits < nbits) {
            acc = (acc << 32) | fromTarget(*words++);
            accBits += 32;
        }
        accBits -= nbits;
        dst[r * stride] = base + static_cast<unsigned int>((acc >> accBits) & mask);
        acc &= (std::uint64_t{1} << accBits) - 1;
    }
    return static_cast<int>(total);
}

// Converts count host-order words in place; a count of 0 or less changes nothing.
void CnP::ConvertIEEE2GFloat(unsigned int* words, int count) {
    for (int i = 0; i < count; ++i) words[i] = IEEE2GFloat(words[i]);
}

// The in-place inverse of ConvertIEEE2GFloat, with the same rule for count.
void CnP::ConvertGFloat2IEEE(unsigned int* words, int count) {
    for (int i = 0; i < count; ++i) words[i] = GFloat2IEEE(words[i]);
}
