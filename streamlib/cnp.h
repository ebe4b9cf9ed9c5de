// Column codecs: the conversion context that turns a caller's table (nrows rows of
// ncols 32-bit words, row after row) into the packed data of a table object and back.
//
// Packed data are the blocks of the format's items in descriptor order: one block per
// column for I, B and F items, one block per H item. Every block starts with a code
// word; every word of a block is stored in the target byte order except the text
// bytes of H blocks, which are copied byte for byte.
//
//   raw int/float   0, v[0] .. v[n-1]                                   n + 1 words
//   bit string      1, n, base, nbits, fields of (v - base), MSB first   4 + ceil(n*nbits/32)
//   repetition      2, n, base, total, entries: w >= 0 one row base + w;
//                   pair -r, w  r rows of base + w                       total words
//   plain text      0, count words per row                               n*count + 1
//   compact text    1, per row: text without trailing blanks, NUL;
//                   zero bytes to the word boundary                      1 + ceil(bytes/4)
//
// Decoders are bounded: each takes `srcwords`, the number of packed words it may
// read from `src` on, and returns -17 rather than read past them (or write past the
// caller's nrows x ncols array) for truncated or hostile data.
//
// Every block operation takes the column's first element in the caller's array and
// the row stride `ncols` in words; `src` of a block decoder and `dst` of a block
// encoder point at the block's code word. Results: words written or consumed, or a
// negative code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_order.h"
#include "tabledef.h"

class CnP {
public:
    // Byte orders and float formats, as kept in the four ints below.
    enum { kNeitherOrder = 0, kLittleEndian = 1, kBigEndian = 2 };
    enum { kIEEE = 1, kGFloat = 2 };

    int hostOrder;    // found at run time
    int targetOrder;  // starts as hostOrder
    int hostFloat;    // always kIEEE
    int targetFloat;  // starts as kIEEE

    CnP();

    // Target representation by TargetType: 1 big-endian IEEE, 2 little-endian IEEE,
    // 3 little-endian GFloat. 0, or -20 for any other code (nothing changed).
    int settarget(int targetType);
    // The TargetType the context is set to: 1, 2, 3, or 0 for none of these.
    int gettarget() const;
    // True when words are byte-reversed between host and target.
    bool swaps() const { return hostOrder != targetOrder; }
    // Words of the target representation as seen from this host.
    kep::TargetOrder order() const { return kep::TargetOrder(swaps()); }

    // Row length in bytes; -1 without a TableDef, -22 when it has no parsed format,
    // -16 when the length does not fit an int.
    int tabrowlen(TableDef* def);

    // Upper bound, in words, of what packtab writes for `nrows` rows of this format
    // (at least 1). -1 / -22 as tabrowlen; -16 when nrows is negative or the bound
    // in bytes would exceed INT_MAX. Size scratch buffers with it.
    int packedWordsBound(TableDef* def, int nrows);

    // Packs nrows rows of ncols words (the format's columns are the first words of
    // each row) into dst, which must hold packedWordsBound(def, nrows) words.
    // Words written; -1 no TableDef; -22 no parsed format; -16 an I/B/F item of count
    // 0, nrows < 0, ncols below the row width, or sizes beyond INT_MAX.
    int packtab(TableDef* def, const unsigned int* src, unsigned int* dst, int nrows, int ncols);

    // The same two for a writer that has the row length already (tabrowlen of
    // def, not negative): packedWordsBound without measuring the row again, and
    // packtab once that bound was taken and ncols checked against the row width.
    int packedWordsBound(TableDef* def, int nrows, int rowlen);
    int packChecked(TableDef* def, const unsigned int* src, unsigned int* dst, int nrows, int ncols);

    // Unpacks packed data (srcwords words available at src) into nrows rows of ncols
    // words of dst. Only the format's columns of each row are written. src is not
    // modified. Words consumed; -1 / -22 as packtab; -16 nrows < 0 or ncols below the
    // row width; -17 undecodable or truncated data.
    int unpacktab(TableDef* def, const unsigned int* src, unsigned int* dst, int nrows, int ncols,
                  int srcwords);

    // One item: `count` blocks for I/B/F, one for H. 0 for an unknown type letter.
    int EncodeItem(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols);
    int DecodeItem(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols,
                   int srcwords);

    // One integer column: raw, or (item flag nonzero) the shorter of repetition and
    // bit string when one is shorter than raw.
    int IntEncode(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols);
    // Code 1 bit string, 2 repetition, anything else raw.
    int IntDecode(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords);

    // One float column, always raw, converted to/from GFloat when the target asks for it.
    int FloatEncode(const unsigned int* src, unsigned int* dst, int nrows, int ncols);
    int FloatDecode(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords);

    // One text item of item->count words per row; flag 1 asks for compact text.
    int HollerithEncode(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols);
    int HollerithDecode(const Item* item, const unsigned int* src, unsigned int* dst, int nrows, int ncols,
                        int srcwords);

    // Repetition coding with values stored as value - base. Gives up, returning 0,
    // as soon as a word would land at index `limit` - 1 or beyond, or at index nrows
    // or beyond; else the block's word count.
    int RepIntEncode(int base, int limit, const unsigned int* src, unsigned int* dst, int nrows, int ncols);
    int RepIntDecode(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords);

    // Bit-string coding of (value - base) in nbits (0..31) bits per row.
    int Int2BitStr(int base, int nbits, const unsigned int* src, unsigned int* dst, int nrows, int ncols);
    int BitStr2Int(const unsigned int* src, unsigned int* dst, int nrows, int ncols, int srcwords);

    // In-place conversion of host-order words between IEEE and GFloat. IEEE values
    // too large for GFloat (and infinities, NaNs) become the largest GFloat of the
    // same sign; GFloat exponent fields 0 and 1 read as a zero of the word's sign.
    static void ConvertIEEE2GFloat(unsigned int* words, int count);
    static void ConvertGFloat2IEEE(unsigned int* words, int count);

private:
    unsigned int toTarget(unsigned int w) const;
    unsigned int fromTarget(unsigned int w) const;
    bool writesGFloat() const { return hostFloat == kIEEE && targetFloat == kGFloat; }
    bool readsGFloat() const { return writesGFloat(); }
    bool writesIEEEFromGFloat() const { return hostFloat == kGFloat && targetFloat == kIEEE; }
};
