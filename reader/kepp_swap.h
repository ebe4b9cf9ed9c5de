// Byte swapping of whole blocks, field by field, on a little-endian host.
#pragma once
#include "kepp.h"

namespace kep::reader {

inline void swap_fields(logh_t& b) {
    swap_long(&b.bc);
    swap_long(&b.exp);
    swap_long(&b.run);
    swap_long(&b.evt);
    swap_long(&b.dtm);
}

inline void swap_fields(evh_t& b) {
    swap_long(&b.bc);
    swap_short(&b.recid);
    swap_short(&b.sp);
    swap_long(&b.slt);
    swap_long(&b.cm);
    swap_long(&b.em);
}

inline void swap_fields(slbh_t& b) {
    swap_long(&b.bc);
    swap_short(&b.recid);
    swap_short(&b.fltev);
    swap_short(&b.compid);
    swap_short(&b.slbn);
    swap_long(&b.dest);
}

inline void swap_fields(slbt_t& b) {
    swap_short(&b.recid);
    swap_short(&b.fltev);
}

inline void swap_fields(fedh_t& b) {
    swap_short(&b.bc);
    swap_short(&b.fedid);
    swap_short(&b.recid);
    swap_short(&b.bxn);
}

// The ten bytes at the end of the block stay in file order.
inline void swap_fields(kepata_t& b) {
    for (std::uint32_t* w : {&b.word0, &b.time, &b.word8, &b.flt_status, &b.word16, &b.word20, &b.word24,
                             &b.word28, &b.word32})
        swap_long(w);
    b.tcode = static_cast<std::int16_t>(kep::bswap16(static_cast<std::uint16_t>(b.tcode)));
    for (std::uint16_t* h : {&b.half36, &b.bx, &b.half42, &b.half44}) swap_short(h);
}

// A lone word: a record's length word, the event trailer.
inline void swap_fields(std::uint32_t& w) { swap_long(&w); }

// Swaps when the reader has found a little-endian host: from file order to
// host order, and (the same swap) back.
template <typename Block>
inline void to_host(Block& b) {
    if (isLE) swap_fields(b);
}
template <typename Block>
inline void to_file(Block& b) {
    to_host(b);
}

}  // namespace kep::reader
