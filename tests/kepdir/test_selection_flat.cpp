// Selections of the common shape (conditions on one variable each, under AND,
// OR and NOT) are evaluated as flat tests: they must give exactly what the
// item-by-item evaluation gives, at the edges of every range and set.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_selection_support.h"

namespace kep::test {
namespace {

// NaN is unordered against every value, so each comparison and its negation must treat it the same
// way in both evaluations. It is one of the 17 time values and is also drawn in random events.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The infinities lie beyond every finite time literal. They check that the open ends of ranges
// such as "Time > 00:00" hold at the extremes.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Values that sit on or next to the edges the selections below use.
const int kInts[] = {INT_MIN, INT_MIN + 1, -1000001, -1000000, -65, -64, -63, -6, -5, -4, -3, -2, -1, 0, 1, 2,
                     3, 4, 5, 6, 7, 8, 9, 10, 11, 31, 32, 33, 62, 63, 64, 65, 66, 99, 100, 101, 127, 128,
                     129, 1199, 1200, 1201, 1299, 1300, 1301, 999999, 1000000, 1000001, INT_MAX - 1, INT_MAX};
// These integers bracket the date literals of the texts below. INT_MIN and INT_MAX are the outer
// ends, and the other values sit on or one step off each bound.
const int kDates[] = {INT_MIN, 0, 19990228, 19990229, 19990301, 19990302, 19990315, 19990330, 19990331, 19990401,
                      20000101, INT_MAX};
// -0.0 next to 0.0 checks that a signed zero compares as zero in both ways. 1e-300 and the values
// a microsecond off 3600 sit next to an edge without touching it.
const double kTimes[] = {-kInf, -1.0, -0.0, 0.0, 1e-300, 3599.999999, 3600.0, 3600.000001, 28799.5, 28800.0,
                         43200.0, 73800.0, 73800.25, 86399.0, 1e300, kInf, kNaN};

// Compares the flat tests (through Evaluate) with the item-by-item
// evaluation for one event; returns the result.
int EvaluateBothWays(KepirSql& sql, const std::string& text, SixVars& vars) {
    char* msg = nullptr;
    // Evaluate is the path under test here. The caller has already asserted HasFlatTests, so this
    // call reaches the flat tests.
    const int flat = sql.Evaluate(vars.size(), vars.data(), &msg);
    char* itemMsg = nullptr;
    // Each call gets its own message pointer, so the two evaluations cannot overwrite each other's
    // message before they are compared.
    const int itemwise = KepirSqlTestAccess::EvaluateItemByItem(sql, vars.size(), vars.data(), &itemMsg);
    // On a mismatch, all six values are printed so the failing event can be replayed. Indexes 0 to
    // 5 hold Class, Date, Time, Exp, Run and Event.
    EXPECT_EQ(flat, itemwise) << text << "\nClass " << vars[0].value.i << " Date " << vars[1].value.i << " Time "
                              << vars[2].value.d << " Exp " << vars[3].value.i << " Run " << vars[4].value.i
                              << " Event " << vars[5].value.i;
    // Both callers ignore this result; the check is the EXPECT_EQ above.
    return flat;
}

// Every variable through its edge values (the others at a fixed event),
// then random events; true when both ways agreed on all of them.
void CompareOnEdgesAndRandomEvents(const std::string& text, std::mt19937& rng, int randomEvents) {
    KepirSql sql;
    // An ASSERT returns from this function only. A text that fails to compile ends its own checks,
    // and the caller's loop goes on with the next text.
    ASSERT_EQ(CompileMessage(sql, text), "") << text;
    // Without this check, a text that compiled to some other evaluation would pass while never
    // touching the flat tests.
    ASSERT_TRUE(KepirSqlTestAccess::HasFlatTests(sql)) << text;
    Event base;
    base.klass = 4;
    base.exp = 3;
    // The base event sits inside several ranges used below. For example, Run 1250 lies in "Run
    // BETWEEN 1200 AND 1300", Exp 3 in "Exp IN (2, 3, 5)" and Event 500 between 100 and 900000.
    base.run = 1250;
    base.event = 500;
    base.time = 43200.0;
    // This one object is reused by the random events; each edge check below starts from a fresh
    // copy of base.
    SixVars vars(base);
    for (int v : kInts) {
        // Each of the 50 int edges goes into Class, Exp, Run and Event in turn, giving 200
        // evaluations. One field changes at a time, so a condition on another field keeps its base
        // value.
        for (int field : {0, 3, 4, 5}) {
            // Starting again from base keeps the previous field's edge value from leaking into
            // this evaluation.
            SixVars one(base);
            one[field].value.i = v;
            EvaluateBothWays(sql, text, one);
        }
    }
    for (int d : kDates) {
        SixVars one(base);
        // Date values go only into index 1, which is read as an int.
        one[1].value.i = d;
        EvaluateBothWays(sql, text, one);
    }
    for (double t : kTimes) {
        SixVars one(base);
        // Time values go only into index 2, which is read as a double.
        one[2].value.d = t;
        EvaluateBothWays(sql, text, one);
    }
    // The distributions are inclusive at both ends, so the upper bound is the table size minus
    // one.
    std::uniform_int_distribution<int> pickInt(0, static_cast<int>(std::size(kInts)) - 1);
    std::uniform_int_distribution<int> pickDate(0, static_cast<int>(std::size(kDates)) - 1);
    std::uniform_int_distribution<int> pickTime(0, static_cast<int>(std::size(kTimes)) - 1);
    // Random events put edges in all six fields at once, so conditions joined by AND and OR meet
    // several edges in the same event.
    for (int k = 0; k < randomEvents; ++k) {
        vars[0].value.i = kInts[pickInt(rng)];
        vars[1].value.i = kDates[pickDate(rng)];
        vars[2].value.d = kTimes[pickTime(rng)];
        vars[3].value.i = kInts[pickInt(rng)];
        // One time in three, Run takes a raw 32-bit draw, which reaches values between the table
        // entries. Draws above INT_MAX come out negative under the modular conversion.
        vars[4].value.i = rng() % 3 == 0 ? static_cast<int>(rng()) : kInts[pickInt(rng)];
        vars[5].value.i = kInts[pickInt(rng)];
        // Every field is overwritten above, so nothing carries over from the previous random
        // event.
        EvaluateBothWays(sql, text, vars);
    }
}

// Every shape the flat tests take, with literals at the edges.
TEST(SelectionFlatTests, EachShapeAgreesWithItemByItemEvaluation) {
    // Each text is compiled on its own, then run through all the edges and 200 random events.
    const char* const texts[] = {
        // comparisons of an int with an int literal, either side
        "Event = 5", "Event != 5", "Event < 5", "Event <= 5", "Event > 5", "Event >= 5", "5 < Event", "5 >= Event",
        "Event = -5", "Event > -5", "-5 > Event", "Event < -2147483647", "Event <= 2147483647",
        "Event > 2147483647", "Event >= 2147483647", "Event < 0", "Event >= 0", "Event != 0",
        // an int with a real literal
        "Event < 5.5", "Event <= 5.5", "Event > 5.5", "Event >= 5.5", "Event = 5.5", "Event != 5.5", "Event = 5.0",
        "Event < -5.5", "Event > 3000000000.5", "Event < 3000000000.0", "Event > -3000000000.0", "5.5 < Event",
        "Event = 1.5E15", "Event < 0.0", "Event > 0.0",
        // BETWEEN with ints and reals, empty and full ranges
        "Run BETWEEN 1200 AND 1300", "Run NOT BETWEEN 1200 AND 1300", "Run BETWEEN 1300 AND 1200",
        "Run NOT BETWEEN 1300 AND 1200", "Run BETWEEN -5 AND 5", "Run BETWEEN 1199.5 AND 1300.5",
        "Run BETWEEN 1.5 AND 1.7", "Run BETWEEN -3000000000.0 AND 3000000000.0",
        "Run BETWEEN -2147483647 AND 2147483647", "Run BETWEEN 5 AND 5",
        // bit numbers
        "Class = #1", "Class = #3", "Class != #3", "Class < #1", "Class < #3", "Class <= #3", "Class > #3",
        "Class >= #3", "Class = #32", "Class > #32", "Class <= #32", "Class >= #32", "Class > #31", "Class = #1.9",
        "Class BETWEEN #2 AND #4", "Class NOT BETWEEN #2 AND #4", "Class BETWEEN #4 AND #2",
        "Class BETWEEN #1 AND #32", "Class IN (#1, #3)", "Class NOT IN (#1, #3)", "Class IN (#32)",
        // IN with ints: one window, several windows, negatives, reals among them
        "Exp IN (2, 3, 5)", "Exp NOT IN (2, 3, 5)", "Exp IN (5)", "Exp IN (0, 63)", "Exp IN (0, 64)",
        "Exp IN (-64, -1, 0, 63, 64, 127, 128)", "Exp IN (5, 5, 5)", "Exp IN (1000000, -1000000, 1)",
        "Exp IN (2147483647, -2147483647, 0)", "Exp IN (2.5, 3.0)", "Exp IN (2.5)", "Exp NOT IN (2.5)",
        "Exp IN (3000000000.0, 3.0)",
        // dates and times
        "Date >= \"01-MAR-1999\"", "Date < \"01-MAR-1999\"", "Date = \"15-MAR-1999\"", "Date != \"15-MAR-1999\"",
        "Date BETWEEN \"01-MAR-1999\" AND \"31-MAR-1999\"", "Date NOT BETWEEN \"01-MAR-1999\" AND \"31-MAR-1999\"",
        "Date IN (\"01-MAR-1999\", \"31-MAR-1999\")", "\"01-MAR-1999\" <= Date", "Time >= 08:00", "Time < 08:00",
        "Time > 08:00", "Time <= 08:00", "Time = 12:00", "Time != 12:00", "08:00 < Time",
        "Time BETWEEN 08:00 AND 20:30", "Time NOT BETWEEN 08:00 AND 20:30", "Time BETWEEN 20:30 AND 08:00",
        "Time IN (08:00, 12:00)", "Time NOT IN (08:00, 12:00)", "Time > 00:00", "Time < 00:00",
        // AND, OR, NOT and their nesting
        "Class = #3 AND Exp IN (2, 3, 5)", "Class = #3 OR Exp IN (2, 3, 5)", "NOT Class = #3",
        "NOT (Class = #3 AND Run > 1250)", "NOT (Class = #3 OR Run > 1250)", "NOT NOT Event > 5",
        "(Class = #3 OR Run > 1250) AND (Exp = 2 OR Event < 100)",
        "Class = #3 AND Run > 1250 OR Exp = 2 AND Event < 100",
        "Class = #3 OR (Run > 1250 AND (Exp = 2 OR NOT Event < 100)) OR Time > 12:00",
        "Exp IN (-64, 0, 64, 128) OR Exp NOT IN (1, 200) AND Class != #2",
        "NOT Exp IN (1, 100, 1000) AND Event NOT BETWEEN 0 AND 10",
        "RUN BETWEEN 1200 AND 1300 AND Class = #3 AND Class != #7 AND Exp IN (2, 3, 5) AND Date >= \"01-MAR-1999\" "
        "AND Date <= \"31-MAR-1999\" AND Time BETWEEN 08:00 AND 20:30 AND Event > 100 AND Event < 900000",
        "Run = 1 OR Run = 2 OR Run = 3 OR Run = 4 OR Run = 5 OR Run = 6 OR Run = 7 OR Run = 8 OR Run = 9",
        "+Event > +5", "(Event) > (-(5))",
    };
    // A fixed seed makes every run repeat the same events. The generator is shared, so each text
    // draws a different stretch of the sequence.
    std::mt19937 rng(20240601);
    for (const char* text : texts) CompareOnEdgesAndRandomEvents(text, rng, 200);
}

// Random selections built from the shapes above, nested to some depth.
class FlatSelectionMaker {
public:
    // The seed fixes the whole sequence of selections that Condition produces.
    explicit FlatSelectionMaker(unsigned seed) : rng_(seed) {}

    std::string Condition(int depth) {
        // At depth above 0, cases 6 to 8 (AND, OR and a parenthesised group) can nest. At depth 0
        // only the leaf cases 0 to 5 remain, so the recursion always stops. Condition(3) therefore
        // nests at most three levels.
        switch (Pick(depth > 0 ? 9 : 6)) {
        case 0: return IntVariable() + " " + Cmp() + " " + IntLiteral();
        case 1: return IntLiteral() + " " + Cmp() + " " + IntVariable();
        // Pick(32) plus one gives bit numbers 1 to 32. #0 and #33 appear in OtherShapesAreNotFlat
        // as shapes that are not flat.
        case 2: return "Class " + Cmp() + " #" + std::to_string(1 + Pick(32));
        // The two bounds are drawn independently. A lower bound above the upper one gives an empty
        // range, like "Run BETWEEN 1300 AND 1200" above.
        case 3: return IntVariable() + Not() + " BETWEEN " + IntLiteral() + " AND " + IntLiteral();
        case 4: return IntVariable() + Not() + " IN (" + IntList() + ")";
        case 5: return Pick(2) ? "Time " + Cmp() + " " + TimeLiteral() : "Date " + Cmp() + " " + DateLiteral();
        case 6: return Condition(depth - 1) + " AND " + Condition(depth - 1);
        case 7: return Condition(depth - 1) + " OR " + Condition(depth - 1);
        // The parentheses are always written. NOT binds tighter than AND (see
        // PostfixOrderFollowsPrecedence), so without them NOT would cover only the first
        // comparison of the subcondition.
        default: return (Pick(2) ? "NOT (" : "(") + Condition(depth - 1) + ")";
        }
    }

private:
    std::string IntVariable() {
        // Only the four int variables appear here; Date and Time are left to case 5, with their
        // own literals.
        static const char* const names[] = {"Class", "Exp", "Run", "Event"};
        return names[Pick(4)];
    }
    // Half of the literals are whole numbers and half are reals.
    std::string IntLiteral() { return Pick(2) ? WholeLiteral() : RealLiteral(); }
    std::string WholeLiteral() {
        static const char* const edges[] = {"0", "1", "63", "64", "100", "1300", "2147483647", "-2147483647"};
        // A third of the whole literals are edges. The rest lie in -70 to 69, because Pick(140)
        // yields 0 to 139.
        if (Pick(3) == 0) return edges[Pick(static_cast<int>(std::size(edges)))];
        const int v = Pick(140) - 70;
        return std::to_string(v);
    }
    std::string RealLiteral() {
        // The values ±3000000000.0 lie outside the int range, and 64.0 is a real with a whole
        // value.
        static const char* const edges[] = {"2.5", "-0.5", "0.0", "64.0", "3000000000.0", "-3000000000.0"};
        return edges[Pick(static_cast<int>(std::size(edges)))];
    }
    // The elements of a list are all of one kind.
    std::string IntList() {
        // Two thirds of the lists are whole numbers. A list never mixes kinds, because "Class IN
        // (1, 2.5)" is a type error in TypeErrors.
        const bool whole = Pick(3) != 0;
        std::string list = whole ? WholeLiteral() : RealLiteral();
        // Zero to four extra elements give lists of one to five. Repeats can occur, like "Exp IN
        // (5, 5, 5)".
        for (int n = Pick(5); n > 0; --n) list += ", " + (whole ? WholeLiteral() : RealLiteral());
        return list;
    }
    // Hours run 0 to 23 and minutes 0 to 59, so every literal is valid. Single digits such as
    // "7:5" are written without a leading zero, as "0:0:0" is accepted.
    std::string TimeLiteral() { return std::to_string(Pick(24)) + ":" + std::to_string(Pick(60)); }
    // Days 1 to 31 of MAR-1999 are all valid dates, so no generated date fails to compile.
    std::string DateLiteral() { return std::string("\"").append(std::to_string(1 + Pick(31))).append("-MAR-1999\""); }
    std::string Not() { return Pick(2) ? " NOT" : ""; }
    std::string Cmp() {
        static const char* const ops[] = {"=", "!=", "<", "<=", ">", ">="};
        return ops[Pick(6)];
    }
    // Returns a uniform value from 0 to n-1; n must be at least one.
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::mt19937 rng_;
};

TEST(SelectionFlatTests, RandomSelectionsAgreeWithItemByItemEvaluation) {
    // Selections and events come from separate generators, so the number of events checked does
    // not shift which selections are built.
    FlatSelectionMaker maker(8191);
    std::mt19937 rng(4242);
    // 400 selections of depth 3 are built, each with all the edge checks plus 40 random events.
    for (int n = 0; n < 400; ++n) CompareOnEdgesAndRandomEvents(maker.Condition(3), rng, 40);
}

// Shapes that can raise an error, or that compare anything but one variable
// with literals, stay with the other ways of evaluating.
TEST(SelectionFlatTests, OtherShapesAreNotFlat) {
    // These shapes either can raise an error at evaluation, such as a division, or compare
    // something other than one variable with literals. That includes bit numbers outside 1 to 32
    // and a constant comparison.
    const char* const texts[] = {
        "Class = #0",           "Class = #33",        "Class = #-1",         "Class IN (#1, #40)",
        "Exp / 0 > 1",          "Class = Exp",        "Class + 1 = 2",       "-Class = 2",
        "Class = #Exp",         "Class BETWEEN Exp AND 5",                   "Class IN (1, Exp)",
        "Exp = 1 AND Class = #0",                     "Exp = 1 OR Event / Run > 2", "1 = 1",
    };
    for (const char* text : texts) {
        KepirSql sql;
        // Texts that do not compile are skipped; only the compiled ones must have no flat tests.
        if (!CompileMessage(sql, text).empty()) continue;
        EXPECT_FALSE(KepirSqlTestAccess::HasFlatTests(sql)) << text;
    }
}

// Callers other than the directory streams may hand over other numbers and
// kinds of variables: a Double variable, and a count other than six.
TEST(SelectionFlatTests, OtherVariableSetsAgreeWithItemByItemEvaluation) {
    // Zero initialisation leaves every name filled with NULs after the strcpy, and every value at
    // zero.
    NameAndValueT vars[3] = {};
    vars[0].kind = ValueKind::Double;
    std::strcpy(vars[0].name, "Energy");
    vars[1].kind = ValueKind::Int;
    std::strcpy(vars[1].name, "Hits");
    vars[2].kind = ValueKind::Int;
    std::strcpy(vars[2].name, "DetectorMask");
    const char* const texts[] = {
        "Energy > 2.5 AND Hits BETWEEN 3 AND 9", "Energy <= 2 OR Hits IN (1, 2, 70)", "Energy = 3 AND DetectorMask = #9",
        "Energy IN (1.0, 2.5, 3.0) OR NOT DetectorMask BETWEEN #1 AND #4", "2 < Energy", "Energy != 2.5"};
    const double energies[] = {-kInf, -0.0, 0.0, 1.0, 2.0, 2.5, 3.0, 1e300, kInf, kNaN};
    const int ints[] = {INT_MIN, -1, 0, 1, 2, 3, 9, 70, 256, 511, INT_MAX};
    for (const char* text : texts) {
        KepirSql sql;
        char* msg = nullptr;
        // Compilation binds to these three names and kinds; Evaluate below checks them again.
        ASSERT_EQ(sql.Compile(text, 3, vars, &msg), 0) << text << ": " << msg;
        ASSERT_TRUE(KepirSqlTestAccess::HasFlatTests(sql)) << text;
        // That makes 10 energies × 11 × 11 ints, or 1210 evaluations per text, covering every
        // combination.
        for (double e : energies)
            for (int h : ints)
                for (int m : ints) {
                    vars[0].value.d = e;
                    vars[1].value.i = h;
                    vars[2].value.i = m;
                    const int flat = sql.Evaluate(3, vars, &msg);
                    char* itemMsg = nullptr;
                    // ASSERT stops at the first mismatch, so one wrong shape does not flood the
                    // output.
                    ASSERT_EQ(flat, KepirSqlTestAccess::EvaluateItemByItem(sql, 3, vars, &itemMsg))
                        << text << " Energy " << e << " Hits " << h << " DetectorMask " << m;
                }
        // A name changed in place after the check that let the flat tests run.
        std::strcpy(vars[2].name, "DetectorMasq");
        // The changed name makes Evaluate return -1 with this message.
        EXPECT_EQ(sql.Evaluate(3, vars, &msg), -1) << text;
        EXPECT_STREQ(msg, "KepirSql interpreter error: different field description for Compile and Evaluate");
        // Restoring the name lets the next text compile against the original variables.
        std::strcpy(vars[2].name, "DetectorMask");
    }
}

}  // namespace
}  // namespace kep::test
