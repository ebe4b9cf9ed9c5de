// Bit numbers and int results as the selection evaluator reads them; shared
// by the item-by-item evaluation, the prepared operations (KepSqlPlan.h) and
// the flat tests (KepSqlFlat.h), which must all give the same results.
#pragma once
#include <cstdint>

#include "KepCompiler.h"

// Bits run from 1 to 32; bit 32 is the sign bit, so all masks are unsigned.
inline std::uint32_t BitsUpTo(int n) {  // bits 1 .. n
    if (n <= 0) return 0;
    if (n >= 32) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>((std::uint64_t{1} << n) - 1);
}

inline std::uint32_t Bit(int n) { return n >= 1 && n <= 32 ? std::uint32_t{1} << (n - 1) : 0; }

// The bits that comparing a value with bit number n looks at: the comparison
// holds when any of them is set (for Ne, when none is).
inline std::uint32_t BitMaskOf(OperationKind op, int n) {
    switch (op) {
    case OperationKind::Lt: return BitsUpTo(n - 1);
    case OperationKind::Le: return BitsUpTo(n);
    case OperationKind::Gt: return ~BitsUpTo(n);
    case OperationKind::Ge: return ~BitsUpTo(n - 1);
    default: return Bit(n);  // Eq, Ne
    }
}

inline bool CompareBits(OperationKind op, int value, int n) {
    const bool any = (static_cast<std::uint32_t>(value) & BitMaskOf(op, n)) != 0;
    return op == OperationKind::Ne ? !any : any;
}

// The bits lo to hi of BETWEEN with bit numbers; none when lo > hi.
inline std::uint32_t BitsBetween(int lo, int hi) { return lo > hi ? 0 : BitsUpTo(hi) & ~BitsUpTo(lo - 1); }

// A double result stored as an int, as the 32-bit x86 conversion does:
// truncated, and out of range (or not a number) the value 0x80000000.
inline int ToInt(double v) {
    if (v > -2147483649.0 && v < 2147483648.0) return static_cast<int>(v);
    return INT32_MIN;
}
