// Printable names of the selection language's kinds, and of one value.
#include <cmath>
#include <cstdio>

#include "KepCompiler.h"

namespace {

// Each function here writes into this per-thread buffer and returns it, so the next call on the
// same thread overwrites the text it returned before; a caller that needs two results at once must
// copy the first, as Value does with the kind name.
thread_local char printBuffer[128];

const char* Put(const char* text) {
    std::snprintf(printBuffer, sizeof printBuffer, "%s", text);
    return printBuffer;
}

}  // namespace

const char* KepirSqlPrint::NameOfValueKind(ValueKind kind) {
    static const char* const names[] = {"Int", "Double", "Time", "Date", "Bool", "BitNumber", "Unknown"};
    const int k = static_cast<int>(kind);
    // Kinds 0 to 6 index the table; any other number, including a negative one, prints "Wrong".
    return Put(k >= 0 && k <= 6 ? names[k] : "Wrong");
}

const char* KepirSqlPrint::NameOfPrimaryKind(PrimaryKind kind) {
    static const char* const names[] = {"Number", "Date", "Time", "Field", "Unknown"};
    const int k = static_cast<int>(kind);
    return Put(k >= 0 && k <= 4 ? names[k] : "Unknown");
}

const char* KepirSqlPrint::NameOfOperationKind(OperationKind kind) {
    static const char* const names[] = {"U-     ", "U+     ", "Not    ", "#      ", "+      ", "-      ",
                                        "*      ", "/      ", "Lt     ", "Le     ", "Gt     ", "Ge     ",
                                        "Eq     ", "Ne     ", "And    ", "Or     ", "Between", "NotBetween",
                                        "In     ", "NotIn  ", "Primary"};
    const int k = static_cast<int>(kind);
    // Numbers 0 to 20 index the table, padded to a width of seven except NotBetween; anything else
    // prints "OpUnknown".
    return Put(k >= 0 && k <= 20 ? names[k] : "OpUnknown");
}

const char* KepirSqlPrint::Value(const ValueT* value) {
    char kind[16];
    // The name is copied out first because NameOfValueKind returns printBuffer, which the snprintf
    // calls below write into; the 16 bytes hold the longest name, "BitNumber".
    std::snprintf(kind, sizeof kind, "%s", NameOfValueKind(value->kind));
    switch (value->kind) {
    case ValueKind::Int:
    case ValueKind::Date:
    case ValueKind::Bool:
    case ValueKind::BitNumber:
        std::snprintf(printBuffer, sizeof printBuffer, "%s %d", kind, value->value.i);
        break;
    case ValueKind::Double:
        std::snprintf(printBuffer, sizeof printBuffer, "%s %g", kind, value->value.d);
        break;
    case ValueKind::Time: {
        // Whole hours and minutes taken off in double precision: any value prints.
        const double seconds = value->value.d;
        // Worked example: 3725.5 seconds gives hours 1, then minutes trunc(125.5 / 60) = 2, and
        // the rest 5.5, printed "Time 01:02:05.500000".
        const double hours = std::trunc(seconds / 3600.0);
        const double minutes = std::trunc((seconds - hours * 3600.0) / 60.0);
        std::snprintf(printBuffer, sizeof printBuffer, "%s %02.0f:%02.0f:%09.6f", kind, hours, minutes,
                      seconds - hours * 3600.0 - minutes * 60.0);
        break;
    }
    default:
        std::snprintf(printBuffer, sizeof printBuffer, "%s Wrong", kind);
        break;
    }
    return printBuffer;
}
