// Evaluation of compiled selections over the six variables.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "test_selection_support.h"

namespace kep::test {
namespace {

constexpr int kError = -1;

struct Case {
    const char* text;
    Event event;
    int expected;  // 1, 0, or kError
    const char* message = "";  // the interpreter's text after the prefix, for kError
};

Event Class(int c) {
    Event e;
    e.klass = c;
    return e;
}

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

TEST(SelectionEvaluate, DatesAndTimes) {
    Event e;
    e.date = 19990315;
    e.time = 43200.0;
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
    Check({"Time = 24:00", late, 1});
}

TEST(SelectionEvaluate, NewObjectAndEmptySelectionSelectEverything) {
    SixVars vars(Class(5));
    char* msg = nullptr;
    KepirSql fresh;
    EXPECT_EQ(fresh.Evaluate(vars.size(), vars.data(), &msg), 1);
    EXPECT_EQ(fresh.Evaluate(0, nullptr, &msg), 1);
    EXPECT_EQ(Walk(fresh, 3), (std::vector<int>{1, 2, 3}));

    KepirSql empty;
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
    for (int i = 0; i < 6; ++i) {
        const char* lower[] = {"class", "DATE", "tImE", "exp", "RUN", "event"};
        std::strcpy(other[i].name, lower[i]);
    }
    EXPECT_EQ(sql.Evaluate(other.size(), other.data(), &msg), 1);  // names in another case

    SixVars swapped(Class(1));
    std::swap(swapped[3], swapped[4]);
    EXPECT_EQ(sql.Evaluate(swapped.size(), swapped.data(), &msg), -1);
    EXPECT_EQ(msg, wrong);

    SixVars kind(Class(1));
    kind[0].kind = ValueKind::Double;
    EXPECT_EQ(sql.Evaluate(kind.size(), kind.data(), &msg), -1);
    EXPECT_EQ(msg, wrong);

    SixVars longer(Class(1));
    std::strcpy(longer[5].name, "Events");
    EXPECT_EQ(sql.Evaluate(longer.size(), longer.data(), &msg), -1);

    SixVars fine(Class(1));
    EXPECT_EQ(sql.Evaluate(5, fine.data(), &msg), -1);
    EXPECT_EQ(msg, wrong);

    // The object stays compiled and usable after each of these errors.
    EXPECT_EQ(sql.Evaluate(fine.size(), fine.data(), &msg), 1);
    fine.Fill(Class(2));
    EXPECT_EQ(sql.Evaluate(fine.size(), fine.data(), &msg), 0);
}

TEST(SelectionEvaluate, VariablesDifferingOnlyInCaseCannotBeEvaluated) {
    SixVars vars(Class(1));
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
    SixVars vars(e);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), -1);
        EXPECT_STREQ(msg, "KepirSql interpreter error: division by zero");
    }
    e.run = 3;
    vars.Fill(e);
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
