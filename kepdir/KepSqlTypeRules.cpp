// The type rules that pass 1 applies to every primary and operation.
#include "KepCompiler.h"

namespace {

// Int and Double are the only numeric kinds; Time, Date, Bool and BitNumber fail this test even
// though their values are held as numbers.
bool IsNumeric(int t) { return t == static_cast<int>(ValueKind::Int) || t == static_cast<int>(ValueKind::Double); }

const char* NameOf(int t) { return KepirSqlPrint::NameOfValueKind(static_cast<ValueKind>(t)); }

// The kinds are kept as plain ints because the operand types reach the rules below as int, in the
// same numbering as an expression item's result type.
constexpr int kInt = static_cast<int>(ValueKind::Int);
constexpr int kDouble = static_cast<int>(ValueKind::Double);
constexpr int kTime = static_cast<int>(ValueKind::Time);
constexpr int kDate = static_cast<int>(ValueKind::Date);
constexpr int kBool = static_cast<int>(ValueKind::Bool);
constexpr int kBitNumber = static_cast<int>(ValueKind::BitNumber);

}  // namespace

// A number literal is typed by its NumberEntry kind: 0 gives Int and any other value gives Double.
// A variable takes the kind it was registered with, and any other primary kind gives Unknown.
ValueKind KepirSqlCompiler::TypeOfPrimary(int i) {
    const auto* p = static_cast<const PrimaryEntry*>(TableGet(TranTablesKind::TbPrimary, i));
    switch (p->kind) {
    case PrimaryKind::Number:
        return static_cast<const NumberEntry*>(TableGet(TranTablesKind::TbNumber, p->index))->kind == 0
                   ? ValueKind::Int
                   : ValueKind::Double;
    case PrimaryKind::Date: return ValueKind::Date;
    case PrimaryKind::Time: return ValueKind::Time;
    case PrimaryKind::Field: return static_cast<const FieldEntry*>(TableGet(TranTablesKind::TbField, p->index))->kind;
    default: return ValueKind::Unknown;
    }
}

// For unary operations t2 is not looked at. UPlus passes any type through unchecked, unlike
// UMinus, which needs a numeric operand.
ValueKind KepirSqlCompiler::TypeOfOperation(OperationKind op, int t1, int t2) {
    switch (op) {
    case OperationKind::UMinus:
        if (!IsNumeric(t1)) ErrorSS(15, "\"-\"", NameOf(t1));
        return static_cast<ValueKind>(t1);
    case OperationKind::UPlus: return static_cast<ValueKind>(t1);
    case OperationKind::Not:
        if (t1 != kBool) ErrorSS(15, "NOT", NameOf(t1));
        return ValueKind::Bool;
    case OperationKind::BitNo:
        if (!IsNumeric(t1)) ErrorSS(15, "\"#\"", NameOf(t1));
        return ValueKind::BitNumber;
    case OperationKind::Add:
    case OperationKind::Sub:
    case OperationKind::Mul:
    case OperationKind::Div:
        if (!IsNumeric(t1)) ErrorS(14, NameOf(t1));
        if (!IsNumeric(t2)) ErrorS(14, NameOf(t2));
        // A quotient is typed Double: the evaluator always divides in double
        // precision and yields a Double.
        if (op == OperationKind::Div) return ValueKind::Double;
        // For example, Int + Int gives Int, while Int * Double or Double - Int gives Double.
        return t1 == kInt && t2 == kInt ? ValueKind::Int : ValueKind::Double;
    case OperationKind::Lt:
    case OperationKind::Le:
    case OperationKind::Gt:
    case OperationKind::Ge:
    case OperationKind::Eq:
    case OperationKind::Ne:
    case OperationKind::In:
    case OperationKind::NotIn: {
        const char* label =
            op == OperationKind::In || op == OperationKind::NotIn ? "IN" : "LT,LE,GT,GE,EQ,NE";
        // Time and Date compare only with their own kind. A numeric left side accepts a number or
        // a bit number, except that Double against BitNumber is error 16. A Bool or BitNumber on
        // the left is always error 15.
        if (t1 == kTime || t1 == kDate) {
            if (t2 != t1) ErrorSS(15, label, NameOf(t2));
        } else if (IsNumeric(t1)) {
            if (t1 == kDouble && t2 == kBitNumber) ErrorS(16, NameOf(t1));
            if (!IsNumeric(t2) && t2 != kBitNumber) ErrorSS(15, label, NameOf(t2));
        } else {
            ErrorSS(15, label, NameOf(t1));
        }
        return ValueKind::Bool;
    }
    case OperationKind::And:
    case OperationKind::Or: {
        const char* label = op == OperationKind::And ? "AND" : "OR";
        if (t1 != kBool) ErrorSS(15, label, NameOf(t1));
        if (t2 != kBool) ErrorSS(15, label, NameOf(t2));
        return ValueKind::Bool;
    }
    default: ErrorS(7, "TypeOfOperation");
    }
}

ValueKind KepirSqlCompiler::TypeOfOpBetw(int t1, int t2, int t3) {
    // The two bounds must both be numeric or else be of one kind, so Int and Double bounds pass
    // while Date and Time bounds raise error 17. After that, the left operand is checked against
    // the lower bound only, by the same rules as a comparison.
    if (!(IsNumeric(t2) && IsNumeric(t3)) && t2 != t3) Error(17);
    if (t1 == kTime || t1 == kDate) {
        if (t2 != t1) ErrorSS(15, "BETWEEN", NameOf(t2));
    } else if (IsNumeric(t1)) {
        if (t1 == kDouble && t2 == kBitNumber) ErrorS(16, NameOf(t1));
        if (!IsNumeric(t2) && t2 != kBitNumber) ErrorSS(15, "BETWEEN", NameOf(t2));
    } else {
        ErrorSS(15, "BETWEEN", NameOf(t1));
    }
    return ValueKind::Bool;
}
