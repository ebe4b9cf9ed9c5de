#include "KepSqlPlan.h"

#include <cmath>

#include "KepSqlBits.h"

namespace {

using Op = OperationKind;
using Code = KepSqlPlan::Code;
using Step = KepSqlPlan::Step;

bool IsNumber(ValueKind k) { return k == ValueKind::Int || k == ValueKind::Double; }

// A comparison as a table of its results for the outcomes less (bit 0),
// equal (bit 1), greater (bit 2) and unordered (bit 3, a double that is not
// a number: only != holds).
std::uint8_t TruthOf(Op op) {
    switch (op) {
    case Op::Lt: return 0b0001;
    case Op::Le: return 0b0011;
    case Op::Gt: return 0b0100;
    case Op::Ge: return 0b0110;
    case Op::Eq: return 0b0010;
    default: return 0b1101;  // Ne
    }
}

template <class T>
int Outcome(T l, T r) {
    const int unordered = !(l < r) & !(l == r) & !(l > r);
    return static_cast<int>(l == r) + 2 * static_cast<int>(l > r) + 3 * unordered;
}

double Arith(Op op, double l, double r) { return op == Op::Add ? l + r : op == Op::Sub ? l - r : l * r; }

double NumberOf(const ValueT& v) { return v.kind == ValueKind::Int ? v.value.i : v.value.d; }

// What the plan knows of a stack entry while it is being built.
struct Entry {
    ValueKind kind;
    const KepSqlValue* where;  // where its value is read
    int slot;                  // its stack position
    int producerItem;          // the step that alone writes it (patchable), or -1
    int producerIndex;
    int firstItem;          // the first expression item of its subtree
    bool safe;              // its subtree cannot raise an error
    bool zeroOrOne;         // the result of a condition
    const ValueT* literal;  // a number literal, or nullptr
    bool bitLiteral = false;  // a bit number known in advance (its value in *where)
    // An AND or OR whose step is kept has a second writer of its result: its
    // short-circuit jump, which stores the deciding value and skips the step.
    // The AND/OR item of that jump, or -1.
    int jumpItem = -1;
};

}  // namespace

void KepSqlPlan::Clear() {
    variableOperands_.clear();
    steps_.clear();
    slots_.clear();
    constants_.clear();
    lists_.clear();
    result_ = nullptr;
}

// Turns the expression items, in postfix order, into steps on fixed places,
// following the evaluation stack as it would be at each item.
class KepSqlPlan::Builder {
public:
    Builder(KepSqlPlan& plan, const Sources& src)
        : plan_(plan),
          src_(src),
          itemSteps_(src.items->size()),
          jumpBefore_(src.items->size(), -1),
          jumps_(src.items->size()) {}

    // Every item in turn; false when the program must be evaluated item by item.
    bool Translate() {
        const auto& items = *src_.items;
        for (int i = 0; i < static_cast<int>(items.size()); ++i)
            if (!AddItem(i, items[static_cast<std::size_t>(i)])) return false;
        return stack_.size() == 1;
    }

    // Lays the steps out, with each jump in front of the right operand it may
    // skip, aimed just past its AND or OR.
    void LayOut() {
        std::vector<Step>& steps = plan_.steps_;
        const std::size_t nItems = itemSteps_.size();
        std::vector<int> jumpAt(nItems, -1);  // AND/OR item -> index of its jump step
        for (std::size_t i = 0; i < nItems; ++i) {
            const int andOr = jumpBefore_[i];
            if (andOr >= 0) {
                jumpAt[static_cast<std::size_t>(andOr)] = static_cast<int>(steps.size());
                steps.push_back(jumps_[static_cast<std::size_t>(andOr)]);
            }
            for (const Step& step : itemSteps_[i]) steps.push_back(step);
            if (jumpAt[i] >= 0) steps[static_cast<std::size_t>(jumpAt[i])].count = static_cast<int>(steps.size());
        }
        // A decided AND lands on the jump of the AND around it, which looks at
        // the same place and decides too: go on at once (and likewise for OR),
        // unless that jump stores its value elsewhere (a result moved to the
        // place of an enclosing operator's).
        for (Step& step : steps) {
            if (step.code != Code::JumpIfNotOne && step.code != Code::JumpIfOne) continue;
            while (step.count < static_cast<int>(steps.size())) {
                const Step& next = steps[static_cast<std::size_t>(step.count)];
                if (next.code != step.code || next.a != step.dst || next.dst != next.a) break;
                step.count = next.count;
            }
        }
    }

    // Where the result of the whole program is read.
    const KepSqlValue* Result() const { return stack_[0].where; }

private:
    bool AddItem(int i, const KepirSqlCompiler::ExprEntry& item) {
        switch (item.op) {
        case Op::Primary: return AddPrimary(i, item.a);
        case Op::UMinus: return AddMinus(i);
        case Op::UPlus: return Has(1);
        case Op::Not: return AddNot(i);
        case Op::BitNo: return AddBitNumber(i);
        case Op::Add:
        case Op::Sub:
        case Op::Mul:
        case Op::Div: return AddArithmetic(i, item.op);
        case Op::Lt:
        case Op::Le:
        case Op::Gt:
        case Op::Ge:
        case Op::Eq:
        case Op::Ne: return AddComparison(i, item.op);
        case Op::And:
        case Op::Or: return AddAndOr(i, item.op);
        case Op::Between:
        case Op::NotBetween: return AddBetween(i, item.op);
        case Op::In:
        case Op::NotIn: return AddIn(i, item.op, item.a);
        default: return false;
        }
    }

    bool AddPrimary(int i, int primary) {
        const auto* entry = src_.primary(primary);
        const ValueT* value = entry ? src_.valueOf(*entry) : nullptr;
        if (value == nullptr) return false;
        const auto& p = *entry;
        const ValueT& v = *value;
        // A variable's kind is checked against its field's before every run.
        const ValueKind kind =
            p.kind == PrimaryKind::Field ? (*src_.fields)[static_cast<std::size_t>(p.index)].kind : v.kind;
        stack_.push_back({kind, &v.value, static_cast<int>(stack_.size()), -1, -1, i, true, false,
                          p.kind == PrimaryKind::Number ? &v : nullptr});
        return true;
    }

    bool AddMinus(int i) {
        if (!Has(1) || !IsNumber(Top(0).kind)) return false;
        const Entry e = Top(0);
        const int index = Emit(i, {e.kind == ValueKind::Int ? Code::NegI : Code::NegD, Op::UMinus, Slot(e.slot),
                                   e.where, nullptr, nullptr, nullptr, 0});
        Replace(0, e.kind, i, index, e.safe, false);
        return true;
    }

    bool AddNot(int i) {
        if (!Has(1)) return false;
        const Entry e = Top(0);
        const int index = Emit(i, {Code::Not, Op::Not, Slot(e.slot), e.where, nullptr, nullptr, nullptr, 0});
        // Only a value other than 0 or 1 raises an error; the kind stays.
        Replace(0, e.kind, i, index, e.safe && e.zeroOrOne, true);
        return true;
    }

    bool AddBitNumber(int i) {
        if (!Has(1) || !IsNumber(Top(0).kind)) return false;
        Entry& e = Top(0);
        if (e.literal != nullptr && NumberOf(*e.literal) >= 1.0 && NumberOf(*e.literal) <= 32.0) {
            KepSqlValue bit;
            bit.d = 0.0;
            bit.i = static_cast<int>(NumberOf(*e.literal));
            e = {ValueKind::BitNumber, Constant(bit), e.slot, -1, -1, e.firstItem, e.safe, false, nullptr, true};
            return true;
        }
        const int index = Emit(i, {e.kind == ValueKind::Int ? Code::BitI : Code::BitD, Op::BitNo, Slot(e.slot),
                                   e.where, nullptr, nullptr, nullptr, 0});
        Replace(0, ValueKind::BitNumber, i, index, false, false);
        return true;
    }

    bool AddArithmetic(int i, Op op) {
        if (!Has(2) || !IsNumber(Top(1).kind) || !IsNumber(Top(0).kind)) return false;
        const Entry l = Top(1), r = Top(0);
        bool safe = l.safe && r.safe;
        if (op == Op::Div) safe = safe && r.literal != nullptr && std::fabs(NumberOf(*r.literal)) >= 1e-20;
        ValueKind kind = ValueKind::Double;
        int index;
        if (op != Op::Div && l.kind == ValueKind::Int && r.kind == ValueKind::Int) {
            kind = ValueKind::Int;
            index = Emit(i, {Code::ArithI, op, Slot(l.slot), l.where, r.where, nullptr, nullptr, 0});
        } else {
            const KepSqlValue* a = AsDouble(i, l);
            const KepSqlValue* b = AsDouble(i, r);
            index = Emit(i, {op == Op::Div ? Code::DivD : Code::ArithD, op, Slot(l.slot), a, b, nullptr, nullptr, 0});
        }
        Replace(1, kind, i, index, safe, false);
        return true;
    }

    bool AddComparison(int i, Op op) {
        if (!Has(2)) return false;
        const Entry l = Top(1), r = Top(0);
        Step step{Code::CmpI, op, Slot(l.slot), l.where, r.where, nullptr, nullptr, 0};
        step.truth = TruthOf(op);
        if (l.kind == ValueKind::Int && r.kind == ValueKind::BitNumber) {
            step.code = Code::CmpBits;
            if (r.bitLiteral) {
                step.code = Code::TestBits;
                step.mask = BitMaskOf(op, r.where->i);
                step.invert = op == Op::Ne;
            }
        } else if (IsNumber(l.kind) && IsNumber(r.kind)) {
            if (l.kind != ValueKind::Int || r.kind != ValueKind::Int) {
                step.code = Code::CmpD;
                step.a = AsDouble(i, l);
                step.b = AsDouble(i, r);
            }
        } else if (l.kind == ValueKind::Time && r.kind == ValueKind::Time) {
            step.code = Code::CmpD;
        } else if (!(l.kind == ValueKind::Date && r.kind == ValueKind::Date)) {
            return false;
        }
        Replace(1, ValueKind::Bool, i, Emit(i, step), l.safe && r.safe, true);
        return true;
    }

    bool AddAndOr(int i, Op op) {
        if (!Has(2) || Top(1).kind != ValueKind::Bool || Top(0).kind != ValueKind::Bool) return false;
        const Entry l = Top(1), r = Top(0);
        const bool isAnd = op == Op::And;
        if (r.safe) {
            // The left operand is looked at before the right one is
            // evaluated; when it decides, the right one is skipped.
            jumpBefore_[static_cast<std::size_t>(r.firstItem)] = i;
            jumps_[static_cast<std::size_t>(i)] = {isAnd ? Code::JumpIfNotOne : Code::JumpIfOne,
                                                   op, Slot(l.slot), l.where, nullptr, nullptr, nullptr, -1};
            if (r.zeroOrOne && r.producerItem >= 0) {
                // When it does not decide, the result is the right operand:
                // every step that stores it stores into the result's place
                // instead (the right operand's own AND/OR jump included, or
                // a right operand decided early would leave the place stale).
                itemSteps_[static_cast<std::size_t>(r.producerItem)][static_cast<std::size_t>(r.producerIndex)].dst =
                    Slot(l.slot);
                if (r.jumpItem >= 0) jumps_[static_cast<std::size_t>(r.jumpItem)].dst = Slot(l.slot);
                Replace(1, ValueKind::Bool, -1, -1, l.safe, true);
                return true;
            }
        }
        const int index =
            Emit(i, {isAnd ? Code::And : Code::Or, op, Slot(l.slot), l.where, r.where, nullptr, nullptr, 0});
        Replace(1, ValueKind::Bool, i, index, l.safe && r.safe, true);
        if (r.safe) Top(0).jumpItem = i;
        return true;
    }

    bool AddBetween(int i, Op op) {
        if (!Has(3)) return false;
        const Entry x = Top(2), lo = Top(1), hi = Top(0);
        Step step{Code::BetweenI, op, Slot(x.slot), x.where, lo.where, hi.where, nullptr, 0};
        if (x.kind == ValueKind::Int && lo.kind == ValueKind::BitNumber && hi.kind == ValueKind::BitNumber) {
            step.code = Code::BetweenBits;
            if (lo.bitLiteral && hi.bitLiteral) {
                step.code = Code::TestBits;
                step.mask = BitsBetween(lo.where->i, hi.where->i);
                step.invert = op == Op::NotBetween;
            }
        } else if (IsNumber(x.kind) && IsNumber(lo.kind) && IsNumber(hi.kind)) {
            if (x.kind != ValueKind::Int || lo.kind != ValueKind::Int || hi.kind != ValueKind::Int) {
                step.code = Code::BetweenD;
                step.a = AsDouble(i, x);
                step.b = AsDouble(i, lo);
                step.c = AsDouble(i, hi);
            }
        } else if (x.kind == ValueKind::Time && lo.kind == ValueKind::Time && hi.kind == ValueKind::Time) {
            step.code = Code::BetweenD;
        } else if (!(x.kind == ValueKind::Date && lo.kind == ValueKind::Date && hi.kind == ValueKind::Date)) {
            return false;
        }
        Replace(2, ValueKind::Bool, i, Emit(i, step), x.safe && lo.safe && hi.safe, true);
        return true;
    }

    bool AddIn(int i, Op op, int m) {
        if (m < 1 || !Has(m + 1)) return false;
        const Entry x = Top(m);
        bool safe = x.safe, allInt = x.kind == ValueKind::Int, allNumbers = IsNumber(x.kind);
        bool allSame = true;
        for (int k = 0; k < m; ++k) {
            safe = safe && Top(k).safe;
            allInt = allInt && Top(k).kind == ValueKind::Int;
            allNumbers = allNumbers && IsNumber(Top(k).kind);
            allSame = allSame && Top(k).kind == x.kind;
        }
        Step step{Code::InI, op, Slot(x.slot), x.where, nullptr, nullptr, nullptr, m};
        std::vector<const KepSqlValue*> elements;
        if (x.kind == ValueKind::Int && Top(m - 1).kind == ValueKind::BitNumber) {
            step.code = Code::InBits;
            bool literals = true;
            for (int k = m - 1; k >= 0; --k) {
                elements.push_back(Top(k).where);
                literals = literals && Top(k).bitLiteral;
                step.mask |= Bit(Top(k).where->i);
            }
            if (literals) {
                step.code = Code::TestBits;
                step.invert = op == Op::NotIn;
                Replace(m, ValueKind::Bool, i, Emit(i, step), safe, true);
                return true;
            }
        } else if (allNumbers && !allInt) {
            step.code = Code::InD;
            step.a = AsDouble(i, x);
            for (int k = m - 1; k >= 0; --k) elements.push_back(AsDouble(i, Top(k)));
        } else if (allInt || (allSame && (x.kind == ValueKind::Time || x.kind == ValueKind::Date))) {
            step.code = x.kind == ValueKind::Time ? Code::InD : Code::InI;
            for (int k = m - 1; k >= 0; --k) elements.push_back(Top(k).where);
        } else {
            return false;
        }
        plan_.lists_.push_back(std::move(elements));
        step.list = plan_.lists_.back().data();
        Replace(m, ValueKind::Bool, i, Emit(i, step), safe, true);
        return true;
    }

    KepSqlValue* Slot(int position) { return &plan_.slots_[static_cast<std::size_t>(position)]; }

    int Emit(int item, const Step& step) {
        std::vector<Step>& steps = itemSteps_[static_cast<std::size_t>(item)];
        steps.push_back(step);
        return static_cast<int>(steps.size()) - 1;
    }

    const KepSqlValue* Constant(KepSqlValue v) {
        plan_.constants_.push_back(v);
        return &plan_.constants_.back();
    }

    // The address of an entry's value as a double: ints are converted, a
    // literal once here, anything else by a step into the entry's own slot.
    const KepSqlValue* AsDouble(int item, const Entry& e) {
        if (e.kind != ValueKind::Int) return e.where;
        if (e.literal != nullptr) {
            KepSqlValue v;
            v.d = static_cast<double>(e.literal->value.i);
            return Constant(v);
        }
        Emit(item, {Code::ToDouble, Op::Primary, Slot(e.slot), e.where, nullptr, nullptr, nullptr, 0});
        return Slot(e.slot);
    }

    Entry& Top(int below) { return stack_[stack_.size() - 1 - static_cast<std::size_t>(below)]; }
    bool Has(int n) const { return static_cast<int>(stack_.size()) >= n; }

    // Replaces the operands from `lowest` up by a result computed into the lowest one's slot.
    void Replace(int lowest, ValueKind kind, int item, int index, bool safe, bool zeroOrOne) {
        const Entry base = Top(lowest);
        stack_.resize(stack_.size() - static_cast<std::size_t>(lowest));
        Top(0) = {kind, Slot(base.slot), base.slot, item, index, base.firstItem, safe, zeroOrOne, nullptr};
    }

    KepSqlPlan& plan_;
    const Sources& src_;
    std::vector<std::vector<Step>> itemSteps_;  // item -> the steps it emitted
    std::vector<int> jumpBefore_;               // first item of a right operand -> its AND/OR item
    std::vector<Step> jumps_;                   // AND/OR item -> its jump
    std::vector<Entry> stack_;
};

bool KepSqlPlan::Build(const Sources& src) {
    Clear();
    if (src.items->empty()) return false;
    slots_.assign(src.items->size(), KepSqlValue{});  // never resized again: steps hold slot addresses
    Builder builder(*this, src);
    if (!builder.Translate()) {
        Clear();
        return false;
    }
    builder.LayOut();
    FoldJumpsIntoConditions();
    result_ = builder.Result();
    FindVariableOperands(*src.fieldValues);
    return true;
}

namespace {

bool IsJump(Code code) { return code == Code::JumpIfNotOne || code == Code::JumpIfOne; }

// The steps that store a condition's result, always 0 or 1.
bool IsCondition(Code code) {
    switch (code) {
    case Code::Not:
    case Code::CmpI:
    case Code::CmpD:
    case Code::CmpBits:
    case Code::TestBits:
    case Code::And:
    case Code::Or:
    case Code::BetweenI:
    case Code::BetweenD:
    case Code::BetweenBits:
    case Code::InI:
    case Code::InD:
    case Code::InBits: return true;
    default: return false;
    }
}

}  // namespace

void KepSqlPlan::FoldJumpsIntoConditions() {
    const std::size_t n = steps_.size();
    std::vector<bool> landedOn(n + 1, false);
    for (const Step& step : steps_)
        if (IsJump(step.code)) landedOn[static_cast<std::size_t>(step.count)] = true;
    std::vector<int> newIndex(n + 1);
    std::vector<Step> folded;
    for (std::size_t k = 0; k < n; ++k) {
        newIndex[k] = static_cast<int>(folded.size());
        const Step& step = steps_[k];
        // The jump looks at the result that the step before it has just
        // stored: that step can decide and jump itself.
        if (IsJump(step.code) && !landedOn[k] && !folded.empty() && IsCondition(folded.back().code) &&
            folded.back().exitOn < 0 && folded.back().dst == step.a && step.dst == step.a) {
            folded.back().exitOn = step.code == Code::JumpIfOne ? 1 : 0;
            folded.back().exitTo = step.count;
            continue;
        }
        folded.push_back(step);
    }
    newIndex[n] = static_cast<int>(folded.size());
    for (Step& step : folded) {
        if (IsJump(step.code)) step.count = newIndex[static_cast<std::size_t>(step.count)];
        if (step.exitOn >= 0) step.exitTo = newIndex[static_cast<std::size_t>(step.exitTo)];
    }
    steps_ = std::move(folded);
}

void KepSqlPlan::FindVariableOperands(const std::vector<ValueT>& fieldValues) {
    auto note = [&](const KepSqlValue*& operand) {
        for (std::size_t f = 0; f < fieldValues.size(); ++f)
            if (operand == &fieldValues[f].value) variableOperands_.push_back({&operand, static_cast<int>(f)});
    };
    for (Step& step : steps_) {
        note(step.a);
        note(step.b);
        note(step.c);
    }
    for (auto& list : lists_)
        for (const KepSqlValue*& element : list) note(element);
    note(result_);
}

void KepSqlPlan::Bind(const NameAndValueT* vars) {
    for (const VariableOperand& use : variableOperands_) *use.where = &vars[use.field].value;
}

int KepSqlPlan::Run() {
    const Step* steps = steps_.data();
    const int n = static_cast<int>(steps_.size());
    for (int pc = 0; pc < n; ++pc) {
        const Step& s = steps[pc];
        int v;  // a condition's result, 0 or 1
        switch (s.code) {
        case Code::NegI: s.dst->i = static_cast<int>(0u - static_cast<unsigned>(s.a->i)); continue;
        case Code::NegD: s.dst->d = -s.a->d; continue;
        case Code::Not: {
            const int x = s.a->i;
            if (x != 0 && x != 1) return -3;
            v = 1 - x;
            break;
        }
        case Code::BitI:
        case Code::BitD: {
            const double x = s.code == Code::BitI ? static_cast<double>(s.a->i) : s.a->d;
            if (!(x >= 1.0 && x <= 32.0)) return -5;
            s.dst->i = static_cast<int>(x);
            continue;
        }
        case Code::ToDouble: s.dst->d = static_cast<double>(s.a->i); continue;
        case Code::ArithI:
            s.dst->i = ToInt(Arith(s.op, static_cast<double>(s.a->i), static_cast<double>(s.b->i)));
            continue;
        case Code::ArithD: s.dst->d = Arith(s.op, s.a->d, s.b->d); continue;
        case Code::DivD:
            if (std::fabs(s.b->d) < 1e-20) return -6;
            s.dst->d = s.a->d / s.b->d;
            continue;
        case Code::CmpI: v = (s.truth >> Outcome(s.a->i, s.b->i)) & 1; break;
        case Code::CmpD: v = (s.truth >> Outcome(s.a->d, s.b->d)) & 1; break;
        case Code::CmpBits: v = CompareBits(s.op, s.a->i, s.b->i) ? 1 : 0; break;
        case Code::TestBits: v = static_cast<int>(((static_cast<std::uint32_t>(s.a->i) & s.mask) != 0) != s.invert); break;
        case Code::And: v = s.a->i == 1 && s.b->i == 1 ? 1 : 0; break;
        case Code::Or: v = s.a->i == 1 || s.b->i == 1 ? 1 : 0; break;
        case Code::BetweenI:
        case Code::BetweenD:
        case Code::BetweenBits: {
            bool r;
            if (s.code == Code::BetweenI) {
                r = (s.b->i <= s.a->i) & (s.a->i <= s.c->i);
            } else if (s.code == Code::BetweenD) {
                r = (s.b->d <= s.a->d) & (s.a->d <= s.c->d);
            } else {
                r = (static_cast<std::uint32_t>(s.a->i) & BitsBetween(s.b->i, s.c->i)) != 0;
            }
            v = (s.op == Op::NotBetween ? !r : r) ? 1 : 0;
            break;
        }
        case Code::InI:
        case Code::InD:
        case Code::InBits: {
            bool r = false;
            if (s.code == Code::InI) {
                const int x = s.a->i;
                for (int k = 0; k < s.count && !r; ++k) r = s.list[k]->i == x;
            } else if (s.code == Code::InD) {
                const double x = s.a->d;
                for (int k = 0; k < s.count && !r; ++k) r = s.list[k]->d == x;
            } else {
                std::uint32_t mask = 0;
                for (int k = 0; k < s.count; ++k) mask |= Bit(s.list[k]->i);
                r = (static_cast<std::uint32_t>(s.a->i) & mask) != 0;
            }
            v = (s.op == Op::NotIn ? !r : r) ? 1 : 0;
            break;
        }
        case Code::JumpIfNotOne:
            if (s.a->i != 1) {
                s.dst->i = 0;
                pc = s.count - 1;
            }
            continue;
        case Code::JumpIfOne:
            if (s.a->i == 1) {
                s.dst->i = 1;
                pc = s.count - 1;
            }
            continue;
        default: continue;
        }
        s.dst->i = v;
        if (v == s.exitOn) pc = s.exitTo - 1;  // an AND or OR decided by this condition
    }
    return result_->i;
}
