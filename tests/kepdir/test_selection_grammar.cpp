// Pass 1: the grammar, its precedence, the literal checks and whole messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_selection_support.h"

namespace kep::test {
namespace {

// Operation kinds of the postfix items.
enum : int {
    // These numbers must equal the first entry of each decoded item, since Ops compares them
    // directly.
    UMi = 0, UPl = 1, Not = 2, Bit = 3, Add = 4, Sub = 5, Mul = 6, Div = 7, Lt = 8, Le = 9, Gt = 10, Ge = 11,
    Eq = 12, Ne = 13, And = 14, Or = 15, Btw = 16, NBtw = 17, In = 18, NIn = 19, P = 20
};

std::vector<int> Ops(const std::string& text) {
    KepirSql sql;
    const std::string message = CompileMessage(sql, text);
    EXPECT_EQ(message, "") << text;
    std::vector<int> ops;
    // An empty or blank text leaves Tcode null. The result is then an empty list, which the last
    // two cases expect.
    if (sql.Tcode() == nullptr) return ops;
    for (const auto& item : Decode(sql.Tcode()).items) ops.push_back(item[0]);
    return ops;
}

TEST(SelectionGrammar, PostfixOrderFollowsPrecedence) {
    struct Case {
        const char* text;
        std::vector<int> ops;
    };
    // AND binds tighter than OR, since And comes before Or in the second case. Minus and plus are
    // left-associative, since Sub comes before Add. "#Exp + 1" puts Add before Bit, so # covers
    // the whole sum.
    const Case cases[] = {
        {"Class = 1", {P, P, Eq}},
        {"Class = 1 OR Class = 2 AND Exp = 3", {P, P, Eq, P, P, Eq, P, P, Eq, And, Or}},
        {"(Class = 1 OR Class = 2) AND Exp = 3", {P, P, Eq, P, P, Eq, Or, P, P, Eq, And}},
        {"Class = 1 AND Exp = 2 AND Run = 3", {P, P, Eq, P, P, Eq, And, P, P, Eq, And}},
        {"Class - Exp + Event = 0", {P, P, Sub, P, Add, P, Eq}},
        {"Class / Exp * Event = 0", {P, P, Div, P, Mul, P, Eq}},
        {"Class + Exp * Event = 0", {P, P, P, Mul, Add, P, Eq}},
        {"-Class * Exp = 0", {P, UMi, P, Mul, P, Eq}},
        {"+Class < -(Exp - 1)", {P, UPl, P, P, Sub, UMi, Lt}},
        {"Class = #Exp + 1", {P, P, P, Add, Bit, Eq}},
        {"Class = #3", {P, P, Bit, Eq}},
        {"NOT Class = 1 AND Exp = 2", {P, P, Eq, Not, P, P, Eq, And}},
        {"NOT (Class = 1 AND Exp = 2)", {P, P, Eq, P, P, Eq, And, Not}},
        {"((Class)) >= ((1))", {P, P, Ge}},
        {"Class BETWEEN 1 AND 2", {P, P, P, Btw}},
        {"Class NOT BETWEEN #1 AND #2 AND Exp != 1", {P, P, Bit, P, Bit, NBtw, P, P, Ne, And}},
        {"Class IN (1, 2, 3)", {P, P, P, P, In}},
        {"Class NOT IN (#1, #2)", {P, P, Bit, P, Bit, NIn}},
        {"Class <= 1 OR Class > 2 OR Class < 0", {P, P, Le, P, P, Gt, Or, P, P, Lt, Or}},
        {"", {}},
        {"  \n  ", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ops(c.text), c.ops) << c.text;
}

TEST(SelectionGrammar, ItemsCarryTypesAndListLengths) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "Class / 2 IN (1.5, Exp * 0.5, 3.) AND Time BETWEEN 10:00 AND 11:00"), "");
    const DecodedTcode t = Decode(sql.Tcode());
    // For the P items the second entry counts 0 to 8 in the order the operands appear. In carries
    // 3, its list length; the other operators carry -1.
    const std::vector<std::vector<int>> items = {
        {P, 0, 0},   {P, 1, 0},  {Div, -1, 1}, {P, 2, 1},  {P, 3, 0},  {P, 4, 1},  {Mul, -1, 1}, {P, 5, 1},
        {In, 3, 4},  {P, 6, 2},  {P, 7, 2},    {P, 8, 2},  {Btw, -1, 4}, {And, -1, 4}};
    EXPECT_EQ(t.items, items);
}

TEST(SelectionGrammar, FieldNamesAnyCaseOrUniquePrefix) {
    // A field name can be written in any case, or cut to any prefix that matches one field only,
    // such as "eV" for Event.
    for (const char* text : {"Class = 1", "class = 1", "CLASS = 1", "CL = 1", "c = 1", "eV = 1", "R = 1"}) {
        EXPECT_EQ(CompileMessage(text), "") << text;
    }
    // "E" matches both Exp and Event, so it is rejected. The caret falls one past the name.
    EXPECT_EQ(CompileMessage("E = 1"), Head("E = 1", 1) + "wrong field name: E");
    // The name is echoed in upper case. "classy" spans 12 to 17, so the caret is at 18.
    EXPECT_EQ(CompileMessage("Exp = 1 AND classy = 2"),
                Head("Exp = 1 AND classy = 2", 18) + "wrong field name: CLASSY");
}

TEST(SelectionGrammar, DateLiterals) {
    struct Case {
        const char* date;
        bool accepted;
    };
    // Leap days follow the year: 1996 has 29-FEB and 1997 does not. Years 1995 to 2050 are
    // accepted, and two-digit years are rejected.
    const Case cases[] = {
        {"29-FEB-1996", true},  {"1-jan-1995", true},   {"31-Dec-2050", true},   {"30-APR-1999", true},
        {"28-FEB-1997", true},  {"29-FEB-1997", false}, {"30-FEB-1996", false},  {"31-APR-1999", false},
        {"31-JUN-1999", false}, {"31-SEP-1999", false}, {"31-NOV-1999", false},  {"1-JAN-1994", false},
        {"1-JAN-99", false},    {"0-JAN-1999", false},  {"32-JAN-1999", false},  {"1-JAN-2051", false},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("Date = \"") + c.date + "\"";
        // A rejected date puts the caret on the closing quote, the last character of the text.
        const std::string expected = c.accepted ? std::string()
                                                : Head(text, static_cast<int>(text.size()) - 1) +
                                                      "wrong DATE format, must be 'dd-MON-yyyy'";
        EXPECT_EQ(CompileMessage(text), expected) << text;
    }
    // Blanks may stand between the parts of the literal.
    EXPECT_EQ(CompileMessage("Date = \" 1 - MAR - 1999 \""), "");
}

TEST(SelectionGrammar, TimeLiterals) {
    struct Case {
        const char* text;
        int column;  // of the message, or -1 when accepted
    };
    // 24:00 and 24:00:00 are accepted as the end of the day. Anything past them, even 24:00:00.5,
    // is rejected, as is 60 in the minutes or seconds.
    const Case cases[] = {
        {"Time = 24:00", -1},      {"Time = 24:00:00", -1},   {"Time = 23:59:59.99", -1}, {"Time = 0:0:0", -1},
        // Checked when the seconds are read: the caret under their last digit.
        {"Time = 24:01", 0},       {"Time = 25:00", 0},       {"Time = 12:60", 0},        {"Time = 24:00:01", 15},
        {"Time = 12:30:60", 15},   {"Time = 12:30:60.0", 17}, {"Time = 24:00:00.5", 17},
    };
    for (const Case& c : cases) {
        // A column of -1 means the text must compile with an empty message.
        const std::string expected = c.column < 0 ? std::string() : Head(c.text, c.column) + "wrong TIME";
        EXPECT_EQ(CompileMessage(c.text), expected) << c.text;
    }
}

TEST(SelectionGrammar, TypeErrors) {
    struct Case {
        const char* text;
        int column;
        const char* message;
    };
    // Mixing int and real is rejected in an IN list but accepted in BETWEEN (see below). A bit
    // number needs an int on its other side.
    const Case cases[] = {
        {"Date + 1 = 2", 9, "wrong type of operand: Date"},
        {"Date = 12:00", 0, "wrong type of operand for operation LT,LE,GT,GE,EQ,NE : Time"},
        {"Class + 0.5 = #3", 0, "bit number for value of type Double"},
        {"Time BETWEEN 10:00 AND 11", 0, "types for BETWEEN x AND y must be the same"},
        {"Exp + 0.5 IN (#1)", 16, "bit number for value of type Double"},
        {"Class IN (1, 2.5)", 16, "types in Expression List must be the same"},
        {"Class IN (Exp / 2, 1)", 20, "types in Expression List must be the same"},
        {"Class / 2 = #1", 0, "bit number for value of type Double"},
        {"NOT Class", 0, "unknown item or wrong construction"},
        {"-Date = 1", 5, "wrong type of operand for operation \"-\" : Date"},
        {"Class = #Time", 0, "wrong type of operand for operation \"#\" : Time"},
        {"Time IN (Date)", 13, "wrong type of operand for operation IN : Date"},
    };
    for (const Case& c : cases) EXPECT_EQ(CompileMessage(c.text), Head(c.text, c.column) + c.message) << c.text;

    // Every text here mixes or matches types in ways that must still compile.
    for (const char* text : {"Class + 1.5 = 2", "Class = #3", "Class BETWEEN 1 AND 2.5", "Class IN (#1, #2)",
                             "Class / 2 IN (0.5, 1.5)", "Time BETWEEN 10:00 AND 11:00:30.5",
                             "Date BETWEEN \"1-MAR-1999\" AND \"31-MAR-1999\"", "Class BETWEEN #1 AND #3"}) {
        EXPECT_EQ(CompileMessage(text), "") << text;
    }
}

TEST(SelectionGrammar, SyntaxErrors) {
    struct Case {
        const char* text;
        int column;
    };
    // Only the column differs between these cases. ".5" is rejected while "3." is accepted in
    // ItemsCarryTypesAndListLengths, and a # value cannot be added.
    const Case cases[] = {
        {"Class = 1 = 2", 10},  {"Class", 0},          {"Class = ", 0},       {"(", 0},
        {" )", 1},              {"Class = 1 OR", 0},   {"!", 0},              {"Class ! 1", 6},
        {"Class < = 1", 8},     {"Class = .5", 8},     {"Class = 1 2", 11},   {"Class = #1 + #2", 13},
        {"Class IN ()", 10},    {"Class IN (1, #2)", 13}, {"Class BETWEEN 1 AND #2", 20},
        {"RUN = 5.0 AND", 0},   {"Date = \"1-1-1999\"", 11},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompileMessage(c.text), Head(c.text, c.column) + "unknown item or wrong construction") << c.text;
}

TEST(SelectionMessages, WholeMessages) {
    // A name of 31 characters at index 8: the caret under its last character.
    const std::string name(31, 'N');
    // The name starts at index 8 and has 31 characters, so its last one is at 8 + 30 = 38. The
    // caret line adds the same two dashes that indent the echoed line.
    EXPECT_EQ(CompileMessage("Class = " + name),
              "KepirSql error at the following line:\n"
              "  Class = " + name + "\n"
              "--" + std::string(38, '-') + "^\n"
              "name is too long");
    // The caret is at index 1, under the closing parenthesis.
    EXPECT_EQ(CompileMessage(" ) "),
              "KepirSql error at the following line:\n"
              "   ) \n"
              "--^\n"
              "unknown item or wrong construction");
    EXPECT_EQ(CompileMessage("Date + 1"),
              "KepirSql error at the following line:\n"
              "  Date + 1\n"
              "--^\n"
              "wrong type of operand: Date");
    // The line echoed is the one holding the error; tabs read so far show as blanks.
    EXPECT_EQ(CompileMessage("Class = 1 AND\n\tExp = = 2\nOR Run = 1"),
              "KepirSql error at the following line:\n"
              "   Exp = = 2\n"
              "--------^\n"
              "unknown item or wrong construction");
}

TEST(SelectionMessages, MessageIsCutAtTheBuffer) {
    // A long line with the error near its end: the message would pass 2047 characters.
    const std::string text = "Class = 1 AND " + std::string(1000, ' ') + "Exp = = 1";
    // The text is exactly 14 + 1000 + 9 = 1023 characters, so the echoed line is the whole text,
    // and the second "=" is at 1020.
    const std::string line = text.substr(0, 1023);
    const std::string message = CompileMessage(text);
    // The echoed line and the caret line together pass 2047 characters, so the message stops at
    // that size. The fuzz target also requires this limit.
    EXPECT_EQ(message.size(), 2047u);
    EXPECT_EQ(message, (Head(line, 1020) + "unknown item or wrong construction").substr(0, 2047));
}

TEST(SelectionGrammar, DeepNestingFailsCleanly) {
    // The parser's stack holds 10000 entries at most; deeper texts are error 5,
    // never a crash, whatever their depth. With the start state and the start
    // token, the 9998th parenthesis fills the last entry: the error is raised
    // on it, in the tenth line of 1023 characters that the lexer reads.
    for (int depth : {9000, 10000, 1000000}) {
        const std::string text = std::string(static_cast<std::size_t>(depth), '(') + "Class = 1" +
                                 std::string(static_cast<std::size_t>(depth), ')');
        KepirSql sql;
        const std::string message = CompileMessage(sql, text);
        // Below the limit, the deep text compiles and evaluates like the bare comparison.
        if (depth < 10000) {
            EXPECT_EQ(message, "") << depth;
            SixVars vars(Event{1});
            char* msg = nullptr;
            EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 1);
        } else {
            // The error falls in the tenth line of 1023 characters, which starts at 9 × 1023 =
            // 9207. The caret is therefore at 9997 - 9207 = 790 in that line.
            const std::size_t lineStart = 9 * 1023;
            EXPECT_EQ(message, Head(text.substr(lineStart, 1023), 9997 - static_cast<int>(lineStart)) +
                                   "unknown item or wrong construction")
                << depth;
        }
    }
    // Unary operators nest the same way.
    const std::string minus = "Class = " + std::string(20000, '-') + "1";
    // Only the message text is checked here, not its column.
    EXPECT_NE(CompileMessage(minus).find("unknown item or wrong construction"), std::string::npos);
}

TEST(SelectionGrammar, ObjectStaysUsableAfterErrors) {
    KepirSql sql;
    SixVars vars(Event{3});
    char* msg = nullptr;
    EXPECT_EQ(sql.Compile("Class = = 1", vars.size(), vars.data(), &msg), -1);
    // This evaluation runs after the failed compilation, with nothing compiled.
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 1);  // nothing compiled: every event
    EXPECT_EQ(sql.Compile("Class = 3", vars.size(), vars.data(), &msg), 0);
    EXPECT_STREQ(msg, "");  // the message of a compilation never carries an earlier one
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 1);
    // A failed compilation drops the program held before.
    EXPECT_EQ(sql.Compile("Date + 1", vars.size(), vars.data(), &msg), -1);
    // The failed compilation leaves no compiled program, so Tcode is null.
    EXPECT_EQ(sql.Tcode(), nullptr);
    EXPECT_EQ(sql.Compile("Class = 4", vars.size(), vars.data(), &msg), 0);
    // The same event that matched "Class = 3" fails "Class = 4". This shows that the new program
    // replaced the old one.
    EXPECT_EQ(sql.Evaluate(vars.size(), vars.data(), &msg), 0);
}

}  // namespace
}  // namespace kep::test
