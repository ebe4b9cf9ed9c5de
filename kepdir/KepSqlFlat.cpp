#include "KepSqlFlat.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "KepSqlBits.h"

namespace {

using Op = OperationKind;
using Test = KepSqlFlatTests::Test;

// Conditions nested deeper or more numerous than this stay with the plan;
// selections of that size are not the common shape.
constexpr std::size_t kMostNodes = 1024;

// Tests looked at together before a branch (see Build).
constexpr int kMostInBlock = 4;

constexpr double kInf = std::numeric_limits<double>::infinity();

// What the comparison operators compare a variable with.
enum class Family { Number, Date, Time, None };

Family FamilyOf(ValueKind kind) {
    switch (kind) {
    case ValueKind::Int:
    case ValueKind::Double: return Family::Number;
    case ValueKind::Date: return Family::Date;
    case ValueKind::Time: return Family::Time;
    default: return Family::None;
    }
}

// Read as an int variable's values are: Int, Date.
bool IntVariable(ValueKind kind) { return kind == ValueKind::Int || kind == ValueKind::Date; }

double NumberOf(const ValueT& v) { return v.kind == ValueKind::Int || v.kind == ValueKind::Date ? v.value.i : v.value.d; }

Op Mirrored(Op op) {  // literal op variable == variable Mirrored(op) literal
    switch (op) {
    case Op::Lt: return Op::Gt;
    case Op::Le: return Op::Ge;
    case Op::Gt: return Op::Lt;
    case Op::Ge: return Op::Le;
    default: return op;
    }
}

Test IntTest(int field, std::uint32_t mask, std::uint32_t lo, std::uint32_t span, std::uint64_t members) {
    Test t{};
    t.field = field;
    t.mask = mask;
    t.lo = lo;
    t.span = span;
    t.members = members;
    return t;
}

Test Never(int field) { return IntTest(field, 0, 1, 0, 0); }  // 0 - 1 is never <= 0

// The ints from lo to hi (the closed range, empty when lo > hi).
Test IntRange(int field, std::int64_t lo, std::int64_t hi) {
    if (lo > hi) return Never(field);
    return IntTest(field, 0xFFFFFFFFu, static_cast<std::uint32_t>(lo), static_cast<std::uint32_t>(hi - lo),
                   ~std::uint64_t{0});
}

// Any of the bits of mask set: (v & mask) - 1 is below 0xFFFFFFFF unless v & mask is 0.
Test AnyBit(int field, std::uint32_t mask) { return IntTest(field, mask, 1, 0xFFFFFFFEu, ~std::uint64_t{0}); }

Test RealRange(int field, double low, double high) {
    Test t{};
    t.field = field;
    t.real = 1;
    t.low = low;
    t.high = high;
    return t;
}

// The ints v (as 32-bit values) for which `(double)v op x` holds, as a closed
// range; Ne is the caller's business (Eq inverted).
struct Span {
    double lo, hi;
};
Span IntsWhere(Op op, double x) {
    Span s{static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)};
    switch (op) {
    case Op::Lt: s.hi = std::ceil(x) - 1; break;
    case Op::Le: s.hi = std::floor(x); break;
    case Op::Gt: s.lo = std::floor(x) + 1; break;
    case Op::Ge: s.lo = std::ceil(x); break;
    default:  // Eq
        s.lo = std::ceil(x);
        s.hi = std::floor(x);
        break;
    }
    return s;
}

Test IntSpan(int field, Span s) {
    const double lo = std::max(s.lo, static_cast<double>(INT32_MIN));
    const double hi = std::min(s.hi, static_cast<double>(INT32_MAX));
    if (!(lo <= hi)) return Never(field);
    return IntRange(field, static_cast<std::int64_t>(lo), static_cast<std::int64_t>(hi));
}

// The doubles v for which `v op x` holds, as a closed range (Ne: Eq inverted).
Test RealWhere(int field, Op op, double x) {
    switch (op) {
    case Op::Lt: return x == -kInf ? RealRange(field, kInf, -kInf) : RealRange(field, -kInf, std::nextafter(x, -kInf));
    case Op::Le: return RealRange(field, -kInf, x);
    case Op::Gt: return x == kInf ? RealRange(field, kInf, -kInf) : RealRange(field, std::nextafter(x, kInf), kInf);
    case Op::Ge: return RealRange(field, x, kInf);
    default: return RealRange(field, x, x);  // Eq
    }
}

}  // namespace

// Follows the evaluation stack through the postfix items, keeping literals and
// variables as they are and turning each condition into a node; then lays the
// nodes' tests out in the written order with their jumps.
class KepSqlFlatTests::Builder {
public:
    explicit Builder(const KepSqlPlan::Sources& src) : src_(src) {}

    bool Translate() {
        for (const auto& item : *src_.items)
            if (!AddItem(item) || nodes_.size() > kMostNodes) return false;
        return stack_.size() == 1 && stack_[0].what == What::Condition;
    }

    // The tests of the whole condition; false if a jump would not be forward
    // from a test to its next one (which the layout never makes).
    bool LayOut(std::vector<Test>& tests) {
        Emit(stack_[0].node, kTrue, kFalse, tests);
        const int count = static_cast<int>(tests.size());
        for (int k = 0; k < count; ++k) {
            Test& t = tests[static_cast<std::size_t>(k)];
            const int ifTrue = Resolve(targets_[static_cast<std::size_t>(k)].ifTrue, count);
            const int ifFalse = Resolve(targets_[static_cast<std::size_t>(k)].ifFalse, count);
            if (ifFalse == k + 1) {
                t.jumpOn = 1;
                t.jumpTo = ifTrue;
            } else if (ifTrue == k + 1) {
                t.jumpOn = 0;
                t.jumpTo = ifFalse;
            } else {
                return false;
            }
            if (t.jumpTo <= k) return false;
        }
        return true;
    }

private:
    enum class What { Literal, Variable, Bit, Condition };
    struct Operand {
        What what;
        ValueT literal;   // Literal; Bit: the bit number in literal.value.i
        int field;        // Variable
        ValueKind kind;   // Variable
        int node;         // Condition
    };
    enum class NodeKind { Leaf, And, Or, Not };
    struct Node {
        NodeKind kind = NodeKind::Leaf;
        int left = -1, right = -1;  // And, Or; Not: left
        std::vector<Test> anyOf;    // Leaf: holds when one of these does
        bool inverted = false;      // Leaf: ... or when none does
        int tests = 0;              // tests in the subtree
    };
    static constexpr int kTrue = -1;
    static constexpr int kFalse = -2;
    struct Targets {
        int ifTrue, ifFalse;
    };

    bool AddItem(const KepirSqlCompiler::ExprEntry& item) {
        switch (item.op) {
        case Op::Primary: return AddPrimary(item.a);
        case Op::UPlus: return !stack_.empty();
        case Op::UMinus: return AddMinus();
        case Op::BitNo: return AddBitNumber();
        case Op::Not: return AddNot();
        case Op::And:
        case Op::Or: return AddAndOr(item.op);
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge:
        case Op::Eq:
        case Op::Ne: return AddComparison(item.op);
        case Op::Between:
        case Op::NotBetween: return AddBetween(item.op == Op::NotBetween);
        case Op::In:
        case Op::NotIn: return AddIn(item.op == Op::NotIn, item.a);
        default: return false;
        }
    }

    bool AddPrimary(int primary) {
        const auto* entry = src_.primary(primary);
        if (entry == nullptr) return false;
        const auto& p = *entry;
        if (p.kind == PrimaryKind::Field) {
            if (p.index < 0 || p.index >= static_cast<int>(src_.fields->size())) return false;
            const ValueKind kind = (*src_.fields)[static_cast<std::size_t>(p.index)].kind;
            if (FamilyOf(kind) == Family::None) return false;
            stack_.push_back({What::Variable, {}, p.index, kind, -1});
            return true;
        }
        const ValueT* value = src_.valueOf(p);
        if (value == nullptr) return false;
        const ValueT& v = *value;
        if (FamilyOf(v.kind) == Family::None) return false;
        stack_.push_back({What::Literal, v, -1, v.kind, -1});
        return true;
    }

    bool AddMinus() {
        if (stack_.empty() || stack_.back().what != What::Literal) return false;
        ValueT& v = stack_.back().literal;
        if (v.kind == ValueKind::Int)
            v.value.i = static_cast<int>(0u - static_cast<unsigned>(v.value.i));
        else if (v.kind == ValueKind::Double)
            v.value.d = -v.value.d;
        else
            return false;
        return true;
    }

    bool AddBitNumber() {
        // A bit number outside 1 to 32 is an error at every evaluation.
        if (stack_.empty() || stack_.back().what != What::Literal) return false;
        ValueT& v = stack_.back().literal;
        if (v.kind != ValueKind::Int && v.kind != ValueKind::Double) return false;
        const double n = NumberOf(v);
        if (!(n >= 1.0 && n <= 32.0)) return false;
        stack_.back().what = What::Bit;
        v.kind = ValueKind::BitNumber;
        v.value.i = static_cast<int>(n);
        return true;
    }

    bool AddNot() {
        if (stack_.empty() || stack_.back().what != What::Condition) return false;
        Node n;
        n.kind = NodeKind::Not;
        n.left = stack_.back().node;
        n.tests = nodes_[static_cast<std::size_t>(n.left)].tests;
        stack_.back().node = Push(std::move(n));
        return true;
    }

    bool AddAndOr(Op op) {
        if (stack_.size() < 2) return false;
        const Operand r = stack_.back();
        const Operand l = stack_[stack_.size() - 2];
        if (l.what != What::Condition || r.what != What::Condition) return false;
        Node n;
        n.kind = op == Op::And ? NodeKind::And : NodeKind::Or;
        n.left = l.node;
        n.right = r.node;
        n.tests = nodes_[static_cast<std::size_t>(l.node)].tests + nodes_[static_cast<std::size_t>(r.node)].tests;
        stack_.pop_back();
        stack_.back().node = Push(std::move(n));
        return true;
    }

    bool AddComparison(Op op) {
        if (stack_.size() < 2) return false;
        Operand var = stack_[stack_.size() - 2];
        Operand other = stack_.back();
        if (var.what == What::Literal && other.what == What::Variable) {
            // Compared by the literal's kind, which here reads both alike.
            if (FamilyOf(var.literal.kind) != FamilyOf(other.kind)) return false;
            std::swap(var, other);
            op = Mirrored(op);
        }
        if (var.what != What::Variable) return false;
        Node leaf;
        if (other.what == What::Bit) {
            if (var.kind != ValueKind::Int) return false;
            leaf.anyOf.push_back(AnyBit(var.field, BitMaskOf(op, other.literal.value.i)));
            leaf.inverted = op == Op::Ne;
        } else if (other.what == What::Literal && FamilyOf(other.literal.kind) == FamilyOf(var.kind)) {
            const double x = NumberOf(other.literal);
            const Op shown = op == Op::Ne ? Op::Eq : op;
            leaf.anyOf.push_back(IntVariable(var.kind) ? IntSpan(var.field, IntsWhere(shown, x))
                                                        : RealWhere(var.field, shown, x));
            leaf.inverted = op == Op::Ne;
        } else {
            return false;
        }
        return ReplaceByLeaf(2, std::move(leaf));
    }

    bool AddBetween(bool inverted) {
        if (stack_.size() < 3) return false;
        const Operand& x = stack_[stack_.size() - 3];
        const Operand& lo = stack_[stack_.size() - 2];
        const Operand& hi = stack_.back();
        if (x.what != What::Variable) return false;
        Node leaf;
        leaf.inverted = inverted;
        if (lo.what == What::Bit && hi.what == What::Bit) {
            if (x.kind != ValueKind::Int) return false;
            leaf.anyOf.push_back(AnyBit(x.field, BitsBetween(lo.literal.value.i, hi.literal.value.i)));
        } else if (lo.what == What::Literal && hi.what == What::Literal &&
                   FamilyOf(lo.literal.kind) == FamilyOf(x.kind) && FamilyOf(hi.literal.kind) == FamilyOf(x.kind)) {
            const double low = NumberOf(lo.literal), high = NumberOf(hi.literal);
            if (IntVariable(x.kind)) {
                leaf.anyOf.push_back(IntSpan(x.field, {IntsWhere(Op::Ge, low).lo, IntsWhere(Op::Le, high).hi}));
            } else {
                leaf.anyOf.push_back(RealRange(x.field, low, high));
            }
        } else {
            return false;
        }
        return ReplaceByLeaf(3, std::move(leaf));
    }

    bool AddIn(bool inverted, int m) {
        if (m < 1 || static_cast<int>(stack_.size()) < m + 1) return false;
        const Operand x = stack_[stack_.size() - 1 - static_cast<std::size_t>(m)];
        if (x.what != What::Variable) return false;
        Node leaf;
        leaf.inverted = inverted;
        const std::size_t first = stack_.size() - static_cast<std::size_t>(m);
        if (stack_[first].what == What::Bit) {
            if (x.kind != ValueKind::Int) return false;
            std::uint32_t mask = 0;
            for (std::size_t k = first; k < stack_.size(); ++k) {
                if (stack_[k].what != What::Bit) return false;
                mask |= Bit(stack_[k].literal.value.i);
            }
            leaf.anyOf.push_back(AnyBit(x.field, mask));
            return ReplaceByLeaf(m + 1, std::move(leaf));
        }
        for (std::size_t k = first; k < stack_.size(); ++k)
            if (stack_[k].what != What::Literal || FamilyOf(stack_[k].literal.kind) != FamilyOf(x.kind)) return false;
        if (!IntVariable(x.kind)) {
            for (std::size_t k = first; k < stack_.size(); ++k) {
                const double v = NumberOf(stack_[k].literal);
                leaf.anyOf.push_back(RealRange(x.field, v, v));
            }
            return ReplaceByLeaf(m + 1, std::move(leaf));
        }
        // The ints of the list, in windows of 64 values: one test per window.
        std::vector<std::int64_t> members;
        for (std::size_t k = first; k < stack_.size(); ++k) {
            const Span s = IntsWhere(Op::Eq, NumberOf(stack_[k].literal));
            if (s.lo <= s.hi && s.lo >= INT32_MIN && s.lo <= INT32_MAX) members.push_back(static_cast<std::int64_t>(s.lo));
        }
        std::sort(members.begin(), members.end());
        if (members.empty()) leaf.anyOf.push_back(Never(x.field));
        for (std::size_t k = 0; k < members.size();) {
            const std::int64_t base = members[k];
            std::uint64_t bits = 0;
            std::int64_t last = base;
            for (; k < members.size() && members[k] - base < 64; ++k) {
                bits |= std::uint64_t{1} << (members[k] - base);
                last = members[k];
            }
            leaf.anyOf.push_back(IntTest(x.field, 0xFFFFFFFFu, static_cast<std::uint32_t>(base),
                                         static_cast<std::uint32_t>(last - base), bits));
        }
        return ReplaceByLeaf(m + 1, std::move(leaf));
    }

    bool ReplaceByLeaf(int operands, Node leaf) {
        leaf.tests = static_cast<int>(leaf.anyOf.size());
        stack_.resize(stack_.size() - static_cast<std::size_t>(operands) + 1);
        stack_.back() = {What::Condition, {}, -1, ValueKind::Bool, Push(std::move(leaf))};
        return true;
    }

    int Push(Node n) {
        nodes_.push_back(std::move(n));
        return static_cast<int>(nodes_.size()) - 1;
    }

    // Lays out node's tests, going to ifTrue or ifFalse when it is decided:
    // the usual short-circuit layout, so one of the two is always the next test.
    void Emit(int index, int ifTrue, int ifFalse, std::vector<Test>& tests) {
        Node& n = nodes_[static_cast<std::size_t>(index)];
        const int here = static_cast<int>(tests.size());
        switch (n.kind) {
        case NodeKind::Leaf: {
            if (n.inverted) std::swap(ifTrue, ifFalse);
            const int count = static_cast<int>(n.anyOf.size());
            for (int k = 0; k < count; ++k) {
                tests.push_back(n.anyOf[static_cast<std::size_t>(k)]);
                targets_.push_back({ifTrue, k + 1 < count ? here + k + 1 : ifFalse});
            }
            break;
        }
        case NodeKind::And: {
            const int right = here + nodes_[static_cast<std::size_t>(n.left)].tests;
            Emit(n.left, right, ifFalse, tests);
            Emit(n.right, ifTrue, ifFalse, tests);
            break;
        }
        case NodeKind::Or: {
            const int right = here + nodes_[static_cast<std::size_t>(n.left)].tests;
            Emit(n.left, ifTrue, right, tests);
            Emit(n.right, ifTrue, ifFalse, tests);
            break;
        }
        case NodeKind::Not: Emit(n.left, ifFalse, ifTrue, tests); break;
        }
    }

    static int Resolve(int target, int count) {
        return target == kTrue ? count : target == kFalse ? count + 1 : target;
    }

    const KepSqlPlan::Sources& src_;
    std::vector<Operand> stack_;
    std::vector<Node> nodes_;
    std::vector<Targets> targets_;  // per test laid out
};

void KepSqlFlatTests::Clear() { tests_.clear(); }

bool KepSqlFlatTests::Build(const KepSqlPlan::Sources& sources) {
    Clear();
    if (sources.items->empty()) return false;
    Builder builder(sources);
    std::vector<Test> tests;
    if (!builder.Translate() || !builder.LayOut(tests)) return false;
    tests_ = std::move(tests);
    // Tests that jump on the same outcome to the same place are looked at
    // together, without a branch between them: for a run of AND conditions
    // the one branch is then mostly taken the same way.
    const int count = static_cast<int>(tests_.size());
    for (int start = 0; start < count;) {
        const Test& first = tests_[static_cast<std::size_t>(start)];
        int end = start + 1;
        while (end < count && end - start < kMostInBlock && tests_[static_cast<std::size_t>(end)].jumpOn == first.jumpOn &&
               tests_[static_cast<std::size_t>(end)].jumpTo == first.jumpTo)
            ++end;
        // A block that jumps on a hit goes on with none; one that jumps on a
        // miss goes on when all hit. A jump may land inside a block, so each
        // test counts the hits from itself to the block's end.
        for (int k = start; k < end; ++k) {
            Test& t = tests_[static_cast<std::size_t>(k)];
            t.blockEnd = end;
            t.goOnHits = first.jumpOn != 0 ? 0u : static_cast<std::uint32_t>(end - k);
        }
        start = end;
    }
    return true;
}

void KepSqlFlatTests::Bind(const NameAndValueT* vars) {
    for (Test& t : tests_) t.var = &vars[t.field].value;
}
