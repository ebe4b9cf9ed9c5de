// A compiled selection's expression items turned, once, into operations on
// fixed places: every operand is settled in advance to the address of a
// variable, of a literal or of an evaluation-stack slot (the stack depth at
// each item is known), and so are the operand kinds. An evaluation then does
// no kind checks and no stack bookkeeping, and skips the right operand of AND
// and OR when the left one decides and the right one cannot raise an error.
//
// It gives exactly the results and errors of the item-by-item evaluation. A
// program for which that evaluation could meet a wrong stack entry (which the
// compiler's type rules never produce) gets no plan and is evaluated item by item.
#pragma once
#include <cstdint>
#include <deque>
#include <vector>

#include "KepCompiler.h"
#include "KepSqlTypes.h"

class KepSqlPlan {
public:
    struct Sources {
        const std::vector<KepirSqlCompiler::ExprEntry>* items;
        const std::vector<KepirSqlCompiler::PrimaryEntry>* primaries;
        const std::vector<ValueT>* numbers;
        const std::vector<ValueT>* dates;
        const std::vector<ValueT>* times;
        const std::vector<ValueT>* fieldValues;  // refilled before every run
        const std::vector<KepirSqlCompiler::FieldEntry>* fields;

        // The primary of an item, or null when the item names none.
        const KepirSqlCompiler::PrimaryEntry* primary(int index) const {
            if (index < 0 || index >= static_cast<int>(primaries->size())) return nullptr;
            return &(*primaries)[static_cast<std::size_t>(index)];
        }
        // The value a primary stands for (a variable's: as last copied), or
        // null when its kind or index is not one of the program's.
        const ValueT* valueOf(const KepirSqlCompiler::PrimaryEntry& p) const {
            const std::vector<ValueT>* from = nullptr;
            switch (p.kind) {
            case PrimaryKind::Number: from = numbers; break;
            case PrimaryKind::Date: from = dates; break;
            case PrimaryKind::Time: from = times; break;
            case PrimaryKind::Field: from = fieldValues; break;
            default: return nullptr;
            }
            if (p.index < 0 || p.index >= static_cast<int>(from->size())) return nullptr;
            return &(*from)[static_cast<std::size_t>(p.index)];
        }
    };

    KepSqlPlan() = default;
    KepSqlPlan(const KepSqlPlan&) = delete;  // holds addresses of its own storage
    KepSqlPlan& operator=(const KepSqlPlan&) = delete;

    // Builds the plan; false when the program must be evaluated item by item.
    // The variables are read from sources.fieldValues until Bind says otherwise.
    bool Build(const Sources& sources);
    void Clear();
    bool Ready() const { return result_ != nullptr; }
    // Reads the variables straight from the caller's array from now on.
    void Bind(const NameAndValueT* vars);

    // 1 or 0, or minus the interpreter error code (5 bit number, 6 division
    // by zero, 3 a boolean that is neither 0 nor 1).
    int Run();

    enum Code : std::uint8_t {
        NegI,
        NegD,
        Not,
        BitI,
        BitD,
        ToDouble,
        ArithI,  // + - * of two ints, computed in double precision
        ArithD,
        DivD,
        CmpI,
        CmpD,
        CmpBits,
        TestBits,  // a bit comparison, BETWEEN or IN whose bit numbers are literals
        And,
        Or,
        BetweenI,
        BetweenD,
        BetweenBits,
        InI,
        InD,
        InBits,
        JumpIfNotOne,  // AND: a left operand that is not 1 decides: 0
        JumpIfOne      // OR: a left operand of 1 decides: 1
    };

    struct Step {
        Code code;
        OperationKind op;  // which comparison or arithmetic; NotBetween, NotIn
        KepSqlValue* dst;
        const KepSqlValue* a;
        const KepSqlValue* b;
        const KepSqlValue* c;
        const KepSqlValue* const* list;  // In: the elements
        int count;                       // In: the list length; jumps: the next step
        std::uint32_t mask = 0;          // TestBits: the bits looked at
        bool invert = false;             // TestBits: true when none of them is set
        std::uint8_t truth = 0;          // Cmp: the result for less, equal, greater, unordered (bits 0-3)
        int exitOn = -1;                 // a condition: the result (0 or 1) on which it jumps to exitTo
        int exitTo = 0;
    };

private:
    class Builder;

    // Records every operand that reads a variable, for Bind.
    void FindVariableOperands(const std::vector<ValueT>& fieldValues);
    // Lets each condition followed by the jump of its AND or OR jump itself.
    void FoldJumpsIntoConditions();

    struct VariableOperand {
        const KepSqlValue** where;
        int field;
    };
    std::vector<VariableOperand> variableOperands_;
    std::vector<Step> steps_;
    std::vector<KepSqlValue> slots_;                      // the evaluation stack
    std::deque<KepSqlValue> constants_;                   // literals in the form an operation reads them
    std::deque<std::vector<const KepSqlValue*>> lists_;  // the elements of IN lists
    const KepSqlValue* result_ = nullptr;
};
