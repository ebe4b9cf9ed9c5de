// The stack evaluator of a compiled selection: one pass over the postfix
// expression items, without any allocation.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "KepSql.h"
#include "KepSqlBits.h"
#include "retcodes.h"

namespace {

// Any operation other than the first five compares with !=, which is how Ne is handled.
template <class T>
bool Compare(OperationKind op, T l, T r) {
    switch (op) {
    case OperationKind::Lt: return l < r;
    case OperationKind::Le: return l <= r;
    case OperationKind::Gt: return l > r;
    case OperationKind::Ge: return l >= r;
    case OperationKind::Eq: return l == r;
    default: return l != r;  // Ne
    }
}

ValueT Make(ValueKind kind, int i) {
    ValueT v;
    v.kind = kind;
    v.value.d = 0.0;
    v.value.i = i;
    return v;
}

ValueT MakeReal(ValueKind kind, double d) {
    ValueT v;
    v.kind = kind;
    v.value.d = d;
    return v;
}

// Letters are folded to upper case only in the ASCII range; b need not be NUL-terminated, but a
// must be exactly bLength characters long.
bool SameNameIgnoringCase(const char* a, const char* b, std::size_t bLength) {
    if (std::strlen(a) != bLength) return false;
    for (std::size_t i = 0; i < bLength; ++i) {
        char x = a[i], y = b[i];
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

int KepirSql::Evaluate(int n, const NameAndValueT* vars, char** msg) {
    *msg = interpreterMessage;
    // The common case first: flat tests (only ever made for a compiled,
    // non-empty program) and the variables accepted last time.
    if (flat.Ready() && SameVariablesAsLastTime(n, vars)) return flat.Run();
    // An empty program selects every event; this test comes before the compiled check, so a
    // dropped program also answers 1.
    if (items.empty()) return 1;
    try {
        if (compiled == 0) Error(4);
        // Another array, count, kind or name gets the full check, which also binds the plan and
        // the flat tests to this array.
        if (!SameVariablesAsLastTime(n, vars)) CheckVariables(n, vars);
        if (flat.Ready()) return flat.Run();
        // Without a plan, Interpret reads the values from fieldValues, which CheckVariables or
        // CopyValues has filled.
        if (!plan.Ready()) return Interpret();
        const int result = plan.Run();
        // The plan reports an interpreter error as its negated code: -6 raises error 6, "division
        // by zero".
        if (result < 0) Error(-result);
        return result;
    } catch (const KepSqlInterpreterExit&) {
        return KEP_FAILURE;
    }
}

// Nonzero when a variable's kind or the first 8 bytes of its name (up to
// its NUL) differ from those accepted.
template <int N>
std::uint64_t KepirSql::Differences(const NameAndValueT* vars, const CheckedVariable* then) {
    return Differences(N, vars, then);
}

// Differences are ORed together, without an early exit, so any nonzero bit means a mismatch;
// masking the head to the compared bytes ignores whatever follows a short name's NUL.
inline std::uint64_t KepirSql::Differences(int n, const NameAndValueT* vars, const CheckedVariable* then) {
    std::uint64_t differ = 0;
    std::uint32_t kinds = 0;
    for (int i = 0; i < n; ++i) {
        std::uint64_t head;
        std::memcpy(&head, vars[i].name, sizeof head);
        differ |= (head & then[i].headMask) ^ then[i].head;
        kinds |= static_cast<std::uint32_t>(vars[i].kind) ^ static_cast<std::uint32_t>(then[i].kind);
    }
    return differ | kinds;
}

bool KepirSql::SameVariablesAsLastTime(int n, const NameAndValueT* vars) {
    // The short check needs the very same array address and count that CheckVariables accepted
    // last.
    if (vars != checkedVars || n != checkedCount) return false;
    // The directory streams always hand over six variables: that count gets
    // the check unrolled.
    const std::uint64_t differ =
        n == 6 ? Differences<6>(vars, checked.data()) : Differences(n, vars, checked.data());
    if (differ != 0) return false;
    // Only names of 8 or more characters need their bytes from offset 8 on compared.
    if (checkedLongNames && !SameLongNames(n, vars)) return false;
    // The prepared forms read the values where the caller keeps them; item
    // by item they are read from the fields.
    if (!plan.Ready()) CopyValues(n, vars);
    return true;
}

bool KepirSql::SameLongNames(int n, const NameAndValueT* vars) const {
    const CheckedVariable* then = checked.data();
    for (int i = 0; i < n; ++i)
        if (then[i].compared > 8 &&
            std::memcmp(vars[i].name + 8, then[i].name + 8, static_cast<std::size_t>(then[i].compared - 8)) != 0)
            return false;
    return true;
}

void KepirSql::CopyValues(int n, const NameAndValueT* vars) {
    // Only the values are copied; the kinds stored by CheckVariables still hold, since Differences
    // has just confirmed them.
    for (int i = 0; i < n; ++i) fieldValues[static_cast<std::size_t>(i)].value = vars[i].value;
}

void KepirSql::CheckVariables(int n, const NameAndValueT* vars) {
    const std::size_t count = fields.size();
    // This is cleared before anything can fail, so an array that fails the check can never take
    // the short check later.
    checkedVars = nullptr;
    // The caller's count must equal the number of compiled fields, and a non-empty set needs an
    // array.
    if (n < 0 || static_cast<std::size_t>(n) != count || (count > 0 && vars == nullptr)) Error(2);
    for (std::size_t i = 0; i < count; ++i) {
        const NameAndValueT& var = vars[i];
        if (var.kind != fields[i].kind) Error(2);
        std::size_t length = strnlen(var.name, sizeof var.name);
        // A name that fills its whole array without a NUL is taken as its first size-1 characters.
        if (length > sizeof var.name - 1) length = sizeof var.name - 1;
        if (!SameNameIgnoringCase(names[static_cast<std::size_t>(fields[i].name)], var.name, length)) Error(2);
        fieldValues[i].kind = var.kind;
        fieldValues[i].value = var.value;
    }
    // Remember what was accepted (the storage was reserved when the program
    // was unpacked, so nothing is allocated here), and let the plan read this
    // array from now on.
    checked.clear();
    checkedLongNames = false;
    for (std::size_t i = 0; i < count; ++i) {
        CheckedVariable c{};
        c.kind = vars[i].kind;
        // The compared length counts the NUL and is capped at the array size: "Class" gives 6, so
        // the mask covers 6 of the 8 head bytes, while a 10-character name gives 11 and sets
        // checkedLongNames.
        c.compared = static_cast<int>(std::min(strnlen(vars[i].name, sizeof vars[i].name) + 1, sizeof vars[i].name));
        std::memcpy(c.name, vars[i].name, sizeof c.name);
        unsigned char mask[8] = {};
        // The mask is built byte by byte in memory order, so it covers the same bytes that the
        // memcpy of the name loads, whatever the byte order.
        std::memset(mask, 0xFF, static_cast<std::size_t>(std::min(c.compared, 8)));
        std::memcpy(&c.headMask, mask, sizeof mask);
        std::memcpy(&c.head, c.name, sizeof c.head);
        c.head &= c.headMask;
        checkedLongNames = checkedLongNames || c.compared > 8;
        checked.push_back(c);
    }
    checkedVars = vars;
    checkedCount = n;
    // From now on the plan and flat tests read the values straight from this array, so the caller
    // must keep it alive and refill it in place.
    plan.Bind(vars);
    flat.Bind(vars);
}

// Outside an evaluation an error does not propagate: the answer is 0 and interpreterMessage says
// why.
double KepirSql::GetStkValue(ValueKind kind, int i) {
    try {
        return StackValue(kind, i);
    } catch (const KepSqlInterpreterExit&) {
        return 0.0;  // the message tells why
    }
}

// Time and Date are read only from entries of the same kind; a request for Int or Double reads
// either numeric kind as a double; anything else, or an index outside 0 to top, raises error 3.
double KepirSql::StackValue(ValueKind kind, int i) {
    if (i < 0 || i > top) Error(3);
    const ValueT& v = stack[static_cast<std::size_t>(i)];
    switch (kind) {
    case ValueKind::Time:
        if (v.kind != ValueKind::Time) Error(3);
        return v.value.d;
    case ValueKind::Date:
        if (v.kind != ValueKind::Date) Error(3);
        return v.value.i;
    case ValueKind::Int:
    case ValueKind::Double:
        if (v.kind == ValueKind::Int) return v.value.i;
        if (v.kind == ValueKind::Double) return v.value.d;
        Error(3);
    default: Error(3);
    }
}

int KepirSql::Interpret() {
    // The stack keeps nothing between evaluations; every pass starts empty.
    top = -1;
    for (const ExprEntry& item : items) {
        switch (item.op) {
        case OperationKind::Primary: PushPrimary(item.a); break;
        case OperationKind::UMinus: Negate(); break;
        case OperationKind::UPlus: Need(1); break;
        case OperationKind::Not: Invert(); break;
        case OperationKind::BitNo: ToBitNumber(); break;
        case OperationKind::Add:
        case OperationKind::Sub:
        case OperationKind::Mul: Arithmetic(item.op); break;
        case OperationKind::Div: Divide(); break;
        case OperationKind::Lt:
        case OperationKind::Le:
        case OperationKind::Gt:
        case OperationKind::Ge:
        case OperationKind::Eq:
        case OperationKind::Ne: Comparison(item.op); break;
        case OperationKind::And:
        case OperationKind::Or: Logical(item.op); break;
        case OperationKind::Between:
        case OperationKind::NotBetween: Between(item.op); break;
        case OperationKind::In:
        case OperationKind::NotIn: InList(item.op, item.a); break;
        default: Error(3);
        }
    }
    // A well-formed program leaves exactly one entry, the Bool result, so the answer is 1 or 0.
    if (top != 0) Error(3);
    return stack[0].value.i;
}

void KepirSql::Need(int entries) {
    if (top + 1 < entries) Error(3);
}

void KepirSql::PushPrimary(int primary) {
    if (top + 1 >= static_cast<int>(stack.size())) Error(3);
    if (primary < 0 || primary >= static_cast<int>(primaries.size())) Error(3);
    const PrimaryEntry& p = primaries[static_cast<std::size_t>(primary)];
    const std::vector<ValueT>* from = nullptr;
    switch (p.kind) {
    case PrimaryKind::Number: from = &numbers; break;
    case PrimaryKind::Date: from = &dates; break;
    case PrimaryKind::Time: from = &times; break;
    // Field primaries read fieldValues, filled by CheckVariables or CopyValues before this pass.
    case PrimaryKind::Field: from = &fieldValues; break;
    default: Error(3);
    }
    if (p.index < 0 || p.index >= static_cast<int>(from->size())) Error(3);
    stack[static_cast<std::size_t>(++top)] = (*from)[static_cast<std::size_t>(p.index)];
}

void KepirSql::Negate() {
    Need(1);
    ValueT& v = stack[static_cast<std::size_t>(top)];
    if (v.kind == ValueKind::Int)
        v.value.i = static_cast<int>(0u - static_cast<unsigned>(v.value.i));
    else if (v.kind == ValueKind::Double)
        v.value.d = -v.value.d;
    else
        Error(3);
}

void KepirSql::Invert() {
    Need(1);
    ValueT& v = stack[static_cast<std::size_t>(top)];
    // Only the values 0 and 1 are accepted, whatever the entry's kind.
    if (v.value.i == 1)
        v.value.i = 0;
    else if (v.value.i == 0)
        v.value.i = 1;
    else
        Error(3);
}

void KepirSql::ToBitNumber() {
    Need(1);
    const double v = StackValue(ValueKind::Double, top);
    // A NaN fails this test too; values inside the range are truncated, so 3.7 becomes bit number
    // 3.
    if (!(v >= 1.0 && v <= 32.0)) Error(5);
    stack[static_cast<std::size_t>(top)] = Make(ValueKind::BitNumber, static_cast<int>(v));
}

void KepirSql::Arithmetic(OperationKind op) {
    Need(2);
    const double l = StackValue(ValueKind::Double, top - 1);
    const double r = StackValue(ValueKind::Double, top);
    const double result = op == OperationKind::Add ? l + r : op == OperationKind::Sub ? l - r : l * r;
    ValueT& lower = stack[static_cast<std::size_t>(top - 1)];
    // The result stays Int only when both operands are Int, converted through ToInt: 2000000000 +
    // 2000000000 = 4e9 is out of range and becomes INT32_MIN. A mixed pair gives a Double.
    if (lower.kind == ValueKind::Int && stack[static_cast<std::size_t>(top)].kind == ValueKind::Int)
        lower = Make(ValueKind::Int, ToInt(result));
    else
        lower = MakeReal(ValueKind::Double, result);
    --top;
}

void KepirSql::Divide() {
    Need(2);
    const double r = StackValue(ValueKind::Double, top);
    // The divisor is checked before the dividend is read; the quotient is always Double, so Int 7
    // / Int 2 gives 3.5.
    if (std::fabs(r) < 1e-20) Error(6);
    const double l = StackValue(ValueKind::Double, top - 1);
    stack[static_cast<std::size_t>(top - 1)] = MakeReal(ValueKind::Double, l / r);
    --top;
}

void KepirSql::Comparison(OperationKind op) {
    Need(2);
    const ValueT& l = stack[static_cast<std::size_t>(top - 1)];
    const ValueT& r = stack[static_cast<std::size_t>(top)];
    bool result;
    // An Int compared with a bit number tests bits: 5 has bits 1 and 3 set, so "= #3" holds, and
    // "> #1" holds because its mask covers bits 2 to 32.
    if (l.kind == ValueKind::Int && r.kind == ValueKind::BitNumber) {
        result = CompareBits(op, l.value.i, r.value.i);
    } else if (l.kind == ValueKind::Int && r.kind == ValueKind::Int) {
        result = Compare(op, l.value.i, r.value.i);
    } else {
        // Both entries are read as the left operand's kind, so a Date or Time must face the same
        // kind, and numbers are compared as doubles.
        result = Compare(op, StackValue(l.kind, top - 1), StackValue(l.kind, top));
    }
    stack[static_cast<std::size_t>(top - 1)] = Make(ValueKind::Bool, result ? 1 : 0);
    --top;
}

void KepirSql::Logical(OperationKind op) {
    Need(2);
    const ValueT& l = stack[static_cast<std::size_t>(top - 1)];
    const ValueT& r = stack[static_cast<std::size_t>(top)];
    // Both operands have already been evaluated here; nothing is skipped.
    if (l.kind != ValueKind::Bool || r.kind != ValueKind::Bool) Error(3);
    const bool result =
        op == OperationKind::And ? (l.value.i == 1 && r.value.i == 1) : (l.value.i == 1 || r.value.i == 1);
    stack[static_cast<std::size_t>(top - 1)] = Make(ValueKind::Bool, result ? 1 : 0);
    --top;
}

void KepirSql::Between(OperationKind op) {
    Need(3);
    const ValueT& x = stack[static_cast<std::size_t>(top - 2)];
    const ValueT& lo = stack[static_cast<std::size_t>(top - 1)];
    const ValueT& hi = stack[static_cast<std::size_t>(top)];
    bool result;
    if (x.kind == ValueKind::Int && lo.kind == ValueKind::BitNumber && hi.kind == ValueKind::BitNumber) {
        // With bit numbers the test is whether any bit from lo to hi is set: 4 has bit 3 set, so
        // "BETWEEN #2 AND #3" holds.
        result = (static_cast<std::uint32_t>(x.value.i) & BitsBetween(lo.value.i, hi.value.i)) != 0;
    } else {
        const double xv = StackValue(x.kind, top - 2);
        // Both bounds are inclusive, and both are read as x's kind.
        result = StackValue(x.kind, top - 1) <= xv && xv <= StackValue(x.kind, top);
    }
    if (op == OperationKind::NotBetween) result = !result;
    stack[static_cast<std::size_t>(top - 2)] = Make(ValueKind::Bool, result ? 1 : 0);
    top -= 2;
}

void KepirSql::InList(OperationKind op, int m) {
    // m is the number of list entries, taken from the item's a field; x lies just below them on
    // the stack.
    if (m < 1) Error(3);
    Need(m + 1);
    const int xi = top - m;
    const ValueT& x = stack[static_cast<std::size_t>(xi)];
    bool result = false;
    // The kind of the first list entry decides whether the list is read as bit numbers.
    if (x.kind == ValueKind::Int && stack[static_cast<std::size_t>(xi + 1)].kind == ValueKind::BitNumber) {
        std::uint32_t mask = 0;
        for (int k = xi + 1; k <= top; ++k) mask |= Bit(stack[static_cast<std::size_t>(k)].value.i);
        result = (static_cast<std::uint32_t>(x.value.i) & mask) != 0;
    } else {
        const double xv = StackValue(x.kind, xi);
        // The search stops at the first equal entry.
        for (int k = xi + 1; k <= top && !result; ++k) result = StackValue(x.kind, k) == xv;
    }
    if (op == OperationKind::NotIn) result = !result;
    stack[static_cast<std::size_t>(xi)] = Make(ValueKind::Bool, result ? 1 : 0);
    // The list entries are popped, and the result takes x's place.
    top = xi;
}
