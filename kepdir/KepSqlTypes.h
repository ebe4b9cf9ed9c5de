// Values exchanged between the event-directory streams and the selection
// language: the kinds of value, one value, and one named selection variable.
#pragma once

// The kind of a value. The numbers are part of the compiled program (T-code)
// and of every expression item's result type.
enum class ValueKind : int {
    Int = 0,
    Double = 1,
    Time = 2,       // seconds since midnight, a double
    Date = 3,       // the integer yyyymmdd
    Bool = 4,
    BitNumber = 5,
    Unknown = 6
};

// The 8-byte value: the int in its first four bytes for Int, Bool, BitNumber
// and Date; the double for Double and Time.
union KepSqlValue {
    int i;
    double d;
};

struct ValueT {
    ValueKind kind;
    KepSqlValue value;
};

// One selection variable. The directory streams fill kind and name once and
// store each tag's value before every evaluation.
struct NameAndValueT {
    ValueKind kind;
    KepSqlValue value;
    char name[32];  // NUL-terminated
};
