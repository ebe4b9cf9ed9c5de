// A compiled selection: compile a selection text for a set of variables,
// evaluate it per event, and step through the runs it can select.
//
//   KepirSql sql;
//   char* msg;
//   if (sql.Compile("Class = #3 AND Run BETWEEN 1200 AND 1300", 6, vars, &msg) < 0) ...
//   int selected = sql.Evaluate(6, vars, &msg);   // 1, 0, or -1 with a message
//   for (int run = sql.NextRun(); run >= 0; run = sql.NextRun()) ...
//
// No exception leaves this class: every operation that can fail returns -1
// and points *msg at a message held by the object, which stays usable.
//
// A compiled program is evaluated in one of three ways, chosen once when it
// is unpacked, and all three give the same answers and errors:
//  - flat tests (KepSqlFlat.h), for the common shape: conditions that compare
//    one variable with literals, under AND, OR and NOT;
//  - prepared operations (KepSqlPlan.h), for any other program the compiler's
//    type rules produce: the items turned into steps on fixed places, with the
//    right operand of AND and OR skipped when the left one decides;
//  - the item-by-item interpretation of the postfix expression items, which
//    is the meaning of a selection and the reference the other two are tested
//    against, for a program neither of them takes.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "KepCompiler.h"
#include "KepSqlFlat.h"
#include "KepSqlPlan.h"
#include "KepSqlTypes.h"

class KepirSql : private KepirSqlCompiler {
public:
    KepirSql();
    ~KepirSql();
    KepirSql(const KepirSql&) = delete;
    KepirSql& operator=(const KepirSql&) = delete;

    // Compiles text (NUL-terminated, lines separated by newlines) for the n
    // variables: 0, or -1 with *msg at the message. A compiled program held
    // before is dropped first.
    int Compile(const char* text, int n, const NameAndValueT* vars, char** msg);
    // Releases the compiled program.
    void Drop();
    // 1 when the selection holds for the variables' values, 0 when not, -1 on
    // an error. The variables must be those of the compilation (number, order,
    // kinds, names ignoring case). *msg always points at the interpreter's
    // message buffer.
    int Evaluate(int n, const NameAndValueT* vars, char** msg);
    // The next run to visit, or -1 when the selection names no more runs.
    // Without a run restriction the walk is 1, 2, 3, ... up to 99999999.
    int NextRun();
    // Evaluation stack entry i read as kind (a debugging aid).
    double GetStkValue(ValueKind kind, int i);
    // Prints the title and the compiled fields on standard output; 0.
    int Print(const char* title);

    // The compiled program (T-code), for inspection; nullptr when none.
    const char* Tcode() const { return tcode.get(); }

private:
    friend class KepirSqlTestAccess;  // tests compare the three ways of evaluating

    struct FreeBlock {
        void operator()(char* p) const { std::free(p); }
    };

    // Unpacks the T-code into the arrays below.
    void GetTcode();
    // Raises interpreter error code; does not return.
    [[noreturn]] void Error(int code);
    void CheckVariables(int n, const NameAndValueT* vars);
    // True when vars are the variables accepted last time (their values then
    // copied to the fields when the plan does not read them in place).
    inline bool SameVariablesAsLastTime(int n, const NameAndValueT* vars);
    // Its rare parts, kept out of line.
    [[gnu::noinline]] bool SameLongNames(int n, const NameAndValueT* vars) const;
    [[gnu::noinline]] void CopyValues(int n, const NameAndValueT* vars);
    // GetStkValue inside an evaluation: raises interpreter error 3.
    double StackValue(ValueKind kind, int i);
    // Evaluates the expression items one by one.
    int Interpret();
    // Its steps, one per kind of item, each on the top of the stack.
    void Need(int entries);
    void PushPrimary(int primary);
    void Negate();
    void Invert();
    void ToBitNumber();
    void Arithmetic(OperationKind op);
    void Divide();
    void Comparison(OperationKind op);
    void Logical(OperationKind op);
    void Between(OperationKind op);
    void InList(OperationKind op, int m);

    std::unique_ptr<char, FreeBlock> tcode;  // the compiled program
    std::vector<const char*> names;          // point into tcode
    std::vector<ValueT> numbers;
    std::vector<ValueT> dates;
    std::vector<ValueT> times;
    std::vector<FieldEntry> fields;
    std::vector<ValueT> fieldValues;  // the variables of the current evaluation
    std::vector<PrimaryEntry> primaries;
    std::vector<ExprEntry> items;
    int compiled = 0;
    std::vector<RunRange> runs;
    int rangeIndex = -1;  // run walk: current range, -1 before the first NextRun
    int currentRun = 0;
    std::vector<ValueT> stack;  // one entry per expression item
    int top = -1;
    char interpreterMessage[500] = {};

    // The expression items as prepared operations (KepSqlPlan.h), when the
    // program allows it. It reads the variables in the array that was last
    // checked in full, which is why only that array takes the short check.
    KepSqlPlan plan;
    // The common shape (conditions on one variable each, under AND, OR and
    // NOT) as flat tests, preferred to the plan when the program has it.
    // Bound to the checked variables like the plan.
    KepSqlFlatTests flat;
    // The variables accepted by the last evaluation: when the caller hands
    // the same ones again (same array, kinds and names), their check is
    // answered from here. Only the name bytes up to the NUL matter.
    struct CheckedVariable {
        ValueKind kind;
        int compared;         // bytes of the name compared, its NUL included
        std::uint64_t head;   // its first 8 bytes, masked to `compared`
        std::uint64_t headMask;
        char name[32];
    };
    const NameAndValueT* checkedVars = nullptr;
    int checkedCount = -1;
    bool checkedLongNames = false;  // a name of more than 7 characters
    std::vector<CheckedVariable> checked;

    template <int N>
    static std::uint64_t Differences(const NameAndValueT* vars, const CheckedVariable* then);
    static std::uint64_t Differences(int n, const NameAndValueT* vars, const CheckedVariable* then);
};
