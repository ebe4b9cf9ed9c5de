// Evaluation of compiled selections over the six variables.
#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>

#include "test_selection_support.h"

namespace kep::test {
namespace {

// Marks a case where Evaluate must return -1 and set a message.
constexpr int kError = -1;

struct Case {
    const char* text;
    Event event;
    int expected;  // 1, 0, or kError
    const char* message = "";  // the interpreter's text after the prefix, for kError
};

// Only klass is set; the other fields keep the Event defaults.
Event Class(int c) {
    Event e;
    e.klass = c;
    return e;
}

// Each case compiles, evaluates once against a fresh SixVars built from the event, and checks the
// result. msg must be set even on success. On an error the whole text, prefix included, is
// compared.
void Check(const Case& c) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, c.text), "") << c.text;
    SixVars vars(c.event);
    char* msg = nullptr;
    const int result = sql.Evaluate(vars.size(), vars.data(), &msg);
    EXPECT_EQ(result, c.expected) << c.text;
    ASSERT_NE(msg, nullptr);
    if (c.expected == kError) {
        EXPECT_EQ(std::string(msg), std::string("KepirSql interpreter error: ") + c.message) << c.text;
    }
}

TEST(SelectionEvaluate, BitComparisons) {
    // Bit numbers count from 1, so #3 is the bit of value 4. Class 4 holds only bit 3 and fails "<
    // #3", while Class 3 holds bits 1 and 2 and passes. Class 7 holds bits 1–3 and fails "> #3",
    // while Class 8 holds bit 4 and passes. Bit 32 is the sign bit, set only in INT_MIN here.
    // Reversed BETWEEN bounds select nothing. #1.9 is cut to bit 1 and #0.5 to 0. Out-of-range bit
    // numbers are found at evaluation, not compilation.
    const Case cases[] = {
        {"Class = #3", Class(4), 1},
        {"Class = #3", Class(3), 0},
        {"Class != #3", Class(3), 1},
        {"Class < #3", Class(3), 1},
        {"Class < #3", Class(4), 0},
        {"Class < #1", Class(-1), 0},
        {"Class <= #3", Class(4), 1},
        {"Class <= #3", Class(8), 0},
        {"Class >= #3", Class(4), 1},
        {"Class >= #3", Class(3), 0},
        {"Class > #3", Class(8), 1},
        {"Class > #3", Class(7), 0},
        {"Class > #32", Class(-1), 0},
        {"Class <= #32", Class(INT_MIN), 1},
        {"Class <= #32", Class(0), 0},
        {"Class = #32", Class(INT_MIN), 1},
        {"Class >= #32", Class(INT_MAX), 0},
        {"Class > #31", Class(INT_MIN), 1},
        {"Class = #1.9", Class(1), 1},
        {"Class = #(Exp + 1)", Class(2), 1},
        {"Class BETWEEN #2 AND #4", Class(8), 1},
        {"Class BETWEEN #2 AND #4", Class(1), 0},
        {"Class BETWEEN #4 AND #2", Class(-1), 0},
        {"Class BETWEEN #31 AND #32", Class(INT_MIN), 1},
        {"Class NOT BETWEEN #2 AND #4", Class(16), 1},
        {"Class IN (#1, #3)", Class(4), 1},
        {"Class IN (#1, #3)", Class(2), 0},
        {"Class NOT IN (#1, #32)", Class(INT_MIN), 0},
        {"Class = #0", Class(1), kError, "bit number must be between 1 and 32"},
        {"Class = #33", Class(1), kError, "bit number must be between 1 and 32"},
        {"Class = #40", Class(1), kError, "bit number must be between 1 and 32"},
        {"Class = #0.5", Class(1), kError, "bit number must be between 1 and 32"},
        {"Class = #-1", Class(1), kError, "bit number must be between 1 and 32"},
    };
    for (const Case& c : cases) Check(c);
}

TEST(SelectionEvaluate, Arithmetic) {
    Event e;
    e.klass = 8;
    e.exp = 4;
    e.event = 3;
    e.run = 5;
    // Event / 2 is the Double 1.5, which is why "= 1" fails. Class / Exp * 2 is 8/4*2 = 4, and
    // Class * Exp - Event * 2 is 32 - 6 = 26. 8 lies above 7.5, so the BETWEEN case fails. Three
    // divisions by 1.0E-15 succeed, yet a single divisor of 1.0E-35 is reported as a division by
    // zero.
    const Case cases[] = {
        {"Event / 2 = 1", e, 0},
        {"Event / 2 = 1.5", e, 1},
        {"7 / 2 = 3.5", e, 1},
        {"Class / Exp * 2 = 4", e, 1},
        {"Class - Exp + Event = 7", e, 1},
        {"-Class * Exp = -32", e, 1},
        {"Class * Exp - Event * 2 = 26", e, 1},
        {"Exp + 0.5 = 4.5", e, 1},
        {"Run IN (1, 5, 9)", e, 1},
        {"Run NOT IN (1, 2)", e, 1},
        {"Class IN (Exp * 2)", e, 1},
        {"Class BETWEEN 1 AND 7.5", e, 0},
        {"Exp / 0 = 1", e, kError, "division by zero"},
        {"Exp / (Run - Run) = 1", e, kError, "division by zero"},
        {"Exp / 1.0E-15 / 1.0E-15 / 1.0E-15 > 0", e, 1},
        {"Exp / (1.0E-15 * 1.0E-15 * 0.00001) > 0", e, kError, "division by zero"},
        // Int arithmetic beyond the 32-bit range stores 0x80000000, as the
        // original platform's conversion did; no undefined behaviour.
        {"Class * 1000000000 < 0", e, 1},
        {"-(Class * 1000000000) < 0", e, 1},
    };
    for (const Case& c : cases) Check(c);
}

TEST(SelectionEvaluate, LogicAndPrecedence) {
    Event e;
    e.klass = 1;
    e.exp = 0;
    // AND binds tighter than OR, and NOT tighter than AND. Thus "NOT Class = 1 AND Exp = 0" reads
    // as (NOT Class = 1) AND Exp = 0, which gives 0 when Class is 1.
    const Case cases[] = {
        {"Class = 1 OR Class = 2 AND Exp = 3", e, 1},
        {"(Class = 1 OR Class = 2) AND Exp = 3", e, 0},
        {"NOT Class = 1 AND Exp = 0", e, 0},
        {"NOT Class = 2 AND Exp = 0", e, 1},
        {"NOT (Class = 1 AND Exp = 1)", e, 1},
        {"NOT NOT Class = 1", e, 1},
        {"Class = 1 AND Exp = 0 AND Run = 1 AND Event = 1", e, 1},
        {"Class = 2 OR Exp = 2 OR Event = 2", e, 0},
    };
    for (const Case& c : cases) Check(c);
}

// An inner AND or OR decided by its left operand, under an operator of the same kind.
TEST(SelectionEvaluate, NestedOperatorsDecidedEarly) {
    Event run5;
    run5.klass = 2;
    run5.exp = 0;
    run5.run = 5;
    Event run0 = run5;
    run0.run = 0;
    // With run0, Exp = Run holds (0 = 0). In the third case the inner AND is settled false by
    // Class = 0. In the fourth every term holds, giving 1.
    const Case cases[] = {
        {"1 = 0 OR (Class = 2 OR Run = 1 AND Run = 2)", run5, 1},
        {"Exp = Run OR (Class = 2 OR Run = 1 AND Exp = 2)", run5, 1},
        {"Exp = Run AND ((Class = 0 AND Exp = Run) AND (Run = 0 AND Exp = 1))", run0, 0},
        {"Exp = Run AND ((Class = 2 AND Exp = Run) AND (Run = 0 AND Exp = 0))", run0, 1},
    };
    for (const Case& c : cases) Check(c);
}

TEST(SelectionEvaluate, DatesAndTimes) {
    Event e;
    e.date = 19990315;
    e.time = 43200.0;
    // 43200 seconds is 12:00:00, and the date is stored as 19990315. Month names are read in any
    // case, and days may lack a leading zero. A Time literal may omit seconds or carry fractions.
    const Case cases[] = {
        {"Date BETWEEN \"01-MAR-1999\" AND \"31-MAR-1999\"", e, 1},
        {"Date NOT BETWEEN \"01-MAR-1999\" AND \"31-MAR-1999\"", e, 0},
        {"Date = \"15-mar-1999\"", e, 1},
        {"Date > \"14-MAR-1999\" AND Date < \"16-MAR-1999\"", e, 1},
        {"Date IN (\"1-JAN-1999\", \"15-MAR-1999\")", e, 1},
        {"Time >= 12:00", e, 1},
        {"Time > 12:00", e, 0},
        {"Time = 12:00:00.0", e, 1},
        {"Time < 12:00:00.5", e, 1},
        {"Time BETWEEN 11:59:59 AND 12:00:01", e, 1},
        {"Time IN (12:00, 13:00)", e, 1},
    };
    for (const Case& c : cases) Check(c);

    Event late;
    late.time = 45015.5;
    Check({"Time = 12:30:15.5", late, 1});
    late.time = 86400.0;
    // 86400 seconds is 24:00, which the literal syntax accepts.
    Check({"Time = 24:00", late, 1});
}

TEST(SelectionEvaluate, NewObjectAndEmptySelectionSelectEverything) {
    SixVars vars(Class(5));
    char* msg = nullptr;
    KepirSql fresh;
    // An object never compiled selects everything, even when given no variables at all.
    EXPECT_EQ(fresh.Evaluate(vars.size(), vars.data(), &msg), 1);
    EXPECT_EQ(fresh.Evaluate(0, nullptr, &msg), 1);
    EXPECT_EQ(Walk(fresh, 3), (std::vector<int>{1, 2, 3}));

    KepirSql empty;
    // Compiling empty text succeeds and also selects everything.
    ASSERT_EQ(CompileMessage(empty, ""), "");
    EXPECT_EQ(empty.Evaluate(vars.size(), vars.data(), &msg), 1);
    EXPECT_EQ(Walk(empty, 3), (std::vector<int>{1, 2, 3}));
}

TEST(SelectionEvaluate, VariablesMustMatchTheCompilation) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "Class = 1"), "");
    char* msg = nullptr;
    const std::string wrong = "KepirSql interpreter error: different field description for Compile and Evaluate";

    SixVars other(Class(1));
    // Names matching the compiled ones apart from case pass.
    for (int i = 0; i < 6; ++i) {
        const char* lower[] = {"class", "DATE", "tImE", "exp", "RUN", "event"};
        std::strcpy(other[i].name, lower[i]);
    }
    EXPECT_EQ(sql.Evaluate(other.size(), other.data(), &msg), 1);  // names in another case

    SixVars swapped(Class(1));
    // Position matters: swapping EXP and RUN is refused.
    std::swap(swapped[3], swapped[4]);
    EXPECT_EQ(sql.Evaluate(swapped.size(), swapped.data(), &msg), -1);
    EXPECT_EQ(msg, wrong);

    SixVars kind(Class(1));
    kind[0].kind = ValueKind::Double;
    EXPECT_EQ(sql.Evaluate(kind.size(), kind.data(), &msg), -1);
    EXPECT_EQ(msg, wrong);

    SixVars longer(Class(1));
    // "Events" is refused against EVENT, so a name that only begins with the field name does not
    // match.
    std::strcpy(longer[5].name, "Events");
    EXPECT_EQ(sql.Evaluate(longer.size(), longer.data(), &msg), -1);

    SixVars fine(Class(1));
    // Passing one variable too few is refused.
    EXPECT_EQ(sql.Evaluate(5, fine.data(), &msg), -1);
    EXPECT_EQ(msg, wrong);

    // The object stays compiled and usable after each of these errors.
    EXPECT_EQ(sql.Evaluate(fine.size(), fine.data(), &msg), 1);
    fine.Fill(Class(2));
    EXPECT_EQ(sql.Evaluate(fine.size(), fine.data(), &msg), 0);
}

// Evaluations may hand over one array again and again or switch between
// arrays; names and kinds may change in place between two calls.
TEST(SelectionEvaluate, EachCallReadsTheArrayItIsGiven) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "Class = 1 AND Run BETWEEN 5 AND 6"), "");
    char* msg = nullptr;
    Event e1 = Class(1), e2 = Class(2);
    e1.run = e2.run = 5;
    SixVars a(e1), b(e2);
    // Nothing from an earlier call decides the next one. Alternating arrays gives each its own
    // result every round.
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(sql.Evaluate(a.size(), a.data(), &msg), 1);
        EXPECT_EQ(sql.Evaluate(b.size(), b.data(), &msg), 0);
        EXPECT_EQ(sql.Evaluate(b.size(), b.data(), &msg), 0);
    }
    // Run 7 lies outside 5..6, so the same array now fails. Values are read anew on each call.
    a[4].value.i = 7;  // the values of the same array change between calls
    EXPECT_EQ(sql.Evaluate(a.size(), a.data(), &msg), 0);
    a[4].value.i = 6;
    EXPECT_EQ(sql.Evaluate(a.size(), a.data(), &msg), 1);

    const std::string wrong = "KepirSql interpreter error: different field description for Compile and Evaluate";
    // Names and kinds are checked again on every call, so an edit in place is caught and undoing
    // it is accepted again.
    std::strcpy(a[3].name, "Exq");  // a name changed in place
    EXPECT_EQ(sql.Evaluate(a.size(), a.data(), &msg), -1);
    EXPECT_EQ(msg, wrong);
    std::strcpy(a[3].name, "EXP");
    EXPECT_EQ(sql.Evaluate(a.size(), a.data(), &msg), 1);
    a[2].kind = ValueKind::Double;  // a kind changed in place
    EXPECT_EQ(sql.Evaluate(a.size(), a.data(), &msg), -1);
    a[2].kind = ValueKind::Time;
    EXPECT_EQ(sql.Evaluate(a.size(), a.data(), &msg), 1);
}

TEST(SelectionEvaluate, LongVariableNamesAreComparedWhole) {
    SixVars vars(Class(3));
    std::strcpy(vars[0].name, "ClassOfTheEvent");
    KepirSql sql;
    char* msg = nullptr;
    ASSERT_EQ(sql.Compile("ClassOfTheEvent = 3", vars.size(), vars.data(), &msg), 0);
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 1);
    // Changing character 12 breaks the match, so the full name is compared.
    vars[0].name[12] = 'X';  // past the first eight characters
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), -1);
    vars[0].name[12] = 'e';
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 1);
}

TEST(SelectionEvaluate, VariablesDifferingOnlyInCaseCannotBeEvaluated) {
    SixVars vars(Class(1));
    // Compilation accepts two variables that differ only in case (they share one field, as the
    // compiler test shows), but Evaluate refuses them.
    vars.Set(3, "CLASS", ValueKind::Int);
    KepirSql sql;
    char* msg = nullptr;
    ASSERT_EQ(sql.Compile("Class = 1", vars.size(), vars.data(), &msg), 0);
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), -1);
    EXPECT_STREQ(msg, "KepirSql interpreter error: different field description for Compile and Evaluate");
}

TEST(SelectionEvaluate, ErrorsRepeatAtEveryEvaluationAndLeaveTheObjectUsable) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "Exp / (Run - 2) > 0"), "");
    char* msg = nullptr;
    Event e;
    e.run = 2;
    // Run 2 makes the divisor zero.
    SixVars vars(e);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), -1);
        EXPECT_STREQ(msg, "KepirSql interpreter error: division by zero");
    }
    e.run = 3;
    vars.Fill(e);
    // With Run 3 the divisor is 1 and the same compiled object succeeds.
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 1);
}

TEST(SelectionEvaluate, StackEntriesReadByKind) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "Class = 1"), "");
    SixVars vars(Class(1));
    char* msg = nullptr;
    ASSERT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 1);
    // Outside an evaluation the stack holds the last result only.
    EXPECT_EQ(sql.GetStkValue(ValueKind::Int, 1), 0.0);
    EXPECT_STREQ(msg, "KepirSql interpreter error: (internal) wrong Expr table structure");
}

}  // namespace
}  // namespace kep::test

namespace kep::test {
namespace {

// Random conditions with arithmetic, bits, lists, dates and times.
class ExpressionMaker {
public:
    // A fixed seed gives the same sequence of conditions on every run.
    explicit ExpressionMaker(unsigned seed) : rng_(seed) {}

    std::string Condition(int depth) {
        // At depth 0 only the simple forms 0–7 can be chosen. Above that, AND, OR, NOT and
        // parentheses recurse one level down. Hours run 0..24 and minutes 0..59. The end date runs
        // 1..28 March, so it never falls before the start.
        switch (Pick(depth > 0 ? 11 : 8)) {
        case 0: return Expr(2) + " " + Cmp() + " " + Expr(2);
        case 1: return Expr(2) + " " + Cmp() + " #" + Expr(1);
        case 2: return Expr(1) + (Pick(2) ? " NOT" : "") + " BETWEEN " + Expr(1) + " AND " + Expr(1);
        case 3: return Expr(1) + (Pick(2) ? " NOT" : "") + " BETWEEN #" + Expr(0) + " AND #" + Expr(0);
        case 4: return Expr(1) + (Pick(2) ? " NOT" : "") + " IN (" + IntList() + ")";
        case 5: return Expr(1) + (Pick(2) ? " NOT" : "") + " IN (#" + Expr(0) + ", #" + Expr(0) + ")";
        case 6: return "Time " + Cmp() + " " + std::to_string(Pick(25)) + ":" + std::to_string(Pick(60));
        case 7: return "Date BETWEEN \"1-MAR-1999\" AND \"" + std::to_string(1 + Pick(28)) + "-MAR-1999\"";
        case 8: return Condition(depth - 1) + " AND " + Condition(depth - 1);
        case 9: return Condition(depth - 1) + " OR " + Condition(depth - 1);
        default: return Pick(2) ? "NOT " + Condition(depth - 1) : "(" + Condition(depth - 1) + ")";
        }
    }

private:
    std::string Expr(int depth) {
        // At depth 0 only a field, an integer 0..5 or a decimal 0.0..3.9 is made. Deeper levels
        // also allow arithmetic that may divide by zero or give bit numbers outside 1..32.
        switch (Pick(depth > 0 ? 8 : 3)) {
        case 0: return Field();
        case 1: return std::to_string(Pick(6));
        case 2: return std::to_string(Pick(4)) + "." + std::to_string(Pick(10));
        case 3: return Expr(depth - 1) + " + " + Expr(depth - 1);
        case 4: return Expr(depth - 1) + " - " + Expr(depth - 1);
        case 5: return Expr(depth - 1) + " * " + Expr(depth - 1);
        case 6: return Expr(depth - 1) + " / " + Expr(depth - 1);
        default: return Pick(2) ? "-" + Expr(depth - 1) : "(" + Expr(depth - 1) + ")";
        }
    }
    std::string IntList() {
        std::string list = std::to_string(Pick(6));
        // Builds one to three integers in 0..5.
        for (int n = Pick(3); n > 0; --n) list += ", " + std::to_string(Pick(6));
        return list;
    }
    std::string Field() {
        static const char* const fields[] = {"Class", "Exp", "Run", "Event"};
        return fields[Pick(4)];
    }
    std::string Cmp() {
        static const char* const ops[] = {"=", "!=", "<", "<=", ">", ">="};
        return ops[Pick(6)];
    }
    // Returns a uniform value in 0..n-1, so n must be at least 1.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::mt19937 rng_;
};

TEST(SelectionEvaluate, PreparedOperationsAgreeWithItemByItemEvaluation) {
    ExpressionMaker maker(4711);
    int compiled = 0, errors = 0;
    for (int n = 0; n < 4000; ++n) {
        const std::string text = maker.Condition(2);
        KepirSql sql;
        // Conditions that fail to compile are skipped. Only compiled ones are compared.
        if (!CompileMessage(sql, text).empty()) continue;  // type errors are the compiler's business
        ++compiled;
        ASSERT_TRUE(KepirSqlTestAccess::HasPlan(sql)) << text;
        for (int k = 0; k < 12; ++k) {
            // Event k varies every field. The times are whole hours 0..24 (2k mod 25), and the
            // dates are 1..23 March 1999 (19990301 + 2k).
            Event e;
            e.klass = k % 6;
            e.exp = (k * 7) % 5;
            e.run = (k * 3) % 4;
            e.event = k - 3;
            e.time = 3600.0 * (k * 2 % 25);
            e.date = 19990300 + k * 2 + 1;
            SixVars vars(e);
            char* planMsg = nullptr;
            char* itemMsg = nullptr;
            const int planned = sql.Evaluate(vars.size(), vars.data(), &planMsg);
            // The text is copied before EvaluateItemByItem runs, because the object may rewrite
            // the buffer planMsg points to.
            const std::string planText = planMsg;
            const int itemwise = KepirSqlTestAccess::EvaluateItemByItem(sql, vars.size(), vars.data(), &itemMsg);
            ASSERT_EQ(planned, itemwise) << text << "\nevent " << k;
            if (planned < 0) {
                ++errors;
                ASSERT_EQ(planText, std::string(itemMsg)) << text;
            }
        }
    }
    // These floors keep the generator honest: enough conditions must compile, and enough
    // evaluations must reach the error paths.
    EXPECT_GT(compiled, 1000);
    EXPECT_GT(errors, 100);  // division by zero and bit numbers out of range were met
}

}  // namespace
}  // namespace kep::test
