// The compiler's storage, run-range operations, type rules and printable names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_selection_support.h"

namespace kep::test {
namespace {

using Ranges = std::vector<std::pair<int, int>>;
using TK = TranTablesKind;
using Op = OperationKind;

// Init(sizeof(int), 0, 3) starts with no room and grows three slots at a time. Ten adds therefore
// take the capacity through 3, 6 and 9 to 12. Each Add returns the index of the new entry.
TEST(SelectionTable, GrowsByItsStepAndKeepsEntries) {
    KepirSqlTable table;
    ASSERT_EQ(table.Init(sizeof(int), 0, 3), 0);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(table.Add(&i), i);
    EXPECT_EQ(table.Nused(), 10);
    EXPECT_EQ(table.total, 12);
    EXPECT_EQ(table.max, 10);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(*static_cast<int*>(table.Get(i)), i);
    // Get outside 0..Nused-1 returns nullptr, both at the first free slot and below zero.
    EXPECT_EQ(table.Get(10), nullptr);
    EXPECT_EQ(table.Get(-1), nullptr);

    const int seven = 70;
    EXPECT_EQ(table.Replace(&seven, 7), 7);
    EXPECT_EQ(*static_cast<int*>(table.Get(7)), 70);
    // Replace only overwrites an existing entry. Index 10 equals Nused, so the call returns -1
    // instead of appending.
    EXPECT_EQ(table.Replace(&seven, 10), -1);
    // Pop returns the last entry (the 9 stored at index 9) and lowers the count to 9.
    EXPECT_EQ(*static_cast<int*>(table.Pop()), 9);
    EXPECT_EQ(table.Nused(), 9);
    // Empty resets only the count. The high-water mark in max is left as it was.
    table.Empty();
    EXPECT_EQ(table.Nused(), 0);
    EXPECT_EQ(table.Pop(), nullptr);
    EXPECT_EQ(table.max, 10);
    // Drop releases the storage, so total goes to 0 and adr to nullptr.
    table.Drop();
    EXPECT_EQ(table.total, 0);
    EXPECT_EQ(table.adr, nullptr);
}

// Init returns -1 for an element size of zero and for a negative start size or step.
TEST(SelectionTable, RejectsInvalidShapes) {
    KepirSqlTable table;
    EXPECT_EQ(table.Init(0, 0, 1), -1);
    EXPECT_EQ(table.Init(4, -1, 1), -1);
    EXPECT_EQ(table.Init(4, 0, -1), -1);
    // With a start size of 2 and a step of 0 the table never grows, so the third Add fails with
    // -1.
    ASSERT_EQ(table.Init(4, 2, 0), 0);  // no growth step: full after two
    const int x = 1;
    EXPECT_EQ(table.Add(&x), 0);
    EXPECT_EQ(table.Add(&x), 1);
    EXPECT_EQ(table.Add(&x), -1);
    table.Drop();
}

TEST(SelectionTables, VariablesAndNames) {
    CompilerFixture cc;
    EXPECT_EQ(cc.TableN(TK::TbName), 6);
    EXPECT_EQ(cc.TableN(TK::TbField), 6);
    EXPECT_STREQ(cc.TableName(TK::TbName, 2), "TIME");
    EXPECT_EQ(cc.GetIndByName(TK::TbField, "EVENT"), 5);
    EXPECT_EQ(cc.GetIndByName(TK::TbField, "NOPE"), -1);

    // Exact names, unique prefixes; ambiguous and unknown names give -1.
    struct Case {
        const char* name;
        int field;
    };
    // "E" starts both EXP and EVENT, so it gives -1, while "EX" and "EV" each pick one. "CLASSX"
    // is longer than every field and matches none.
    const Case cases[] = {{"CLASS", 0}, {"CL", 0}, {"C", 0}, {"D", 1}, {"T", 2}, {"EX", 3}, {"EV", 5},
                          {"RUN", 4},   {"R", 4},  {"E", -1}, {"CLASSX", -1}, {"X", -1}};
    for (const Case& c : cases) {
        // TableAdd pushes the name and returns its index. TableInd on TbField then resolves that
        // name entry to a field index.
        const int name = cc.TableAdd(TK::TbName, c.name);
        EXPECT_EQ(cc.TableInd(TK::TbField, name), c.field) << c.name;
    }
}

// Variable 3 is renamed "CLASS", which differs from variable 0 only in case. The six variables
// then yield five fields, so names are merged without regard to case.
TEST(SelectionTables, VariablesDifferingOnlyInCaseShareAField) {
    KepirSqlCompiler cc;
    SixVars vars;
    vars.Set(3, "CLASS", ValueKind::Int);
    cc.CommonInitialization(vars.size(), vars.data());
    EXPECT_EQ(cc.TableN(TK::TbField), 5);
}

// Each call passes a kind or index the routine does not handle. Each one must throw
// KepSqlCompilerExit with "internal error: " followed by the label. RunOperation given Eq reports
// under the TypeOfOperation label.
TEST(SelectionTables, InvalidKindsAreInternalErrors) {
    struct Case {
        void (*call)(KepirSqlCompiler&);
        const char* label;
    };
    const Case cases[] = {
        {[](KepirSqlCompiler& cc) { cc.TableAdd(TK::All); }, "CompilerTableAdd"},
        {[](KepirSqlCompiler& cc) { cc.TableFind(TK::TbExpr); }, "CompilerTableFind"},
        {[](KepirSqlCompiler& cc) { cc.TableInd(TK::TbNumber, 0); }, "CompilerTableInd"},
        {[](KepirSqlCompiler& cc) { cc.TableGet(TK::All, 0); }, "*CompilerTableGet"},
        {[](KepirSqlCompiler& cc) { cc.TableGet(TK::TbNumber, 99); }, "*CompilerTableGet"},
        {[](KepirSqlCompiler& cc) { cc.TableName(TK::TbField, 0); }, "*CompilerTableName"},
        {[](KepirSqlCompiler& cc) { cc.TableN(TK::All); }, "CompilerTableN"},
        {[](KepirSqlCompiler& cc) { cc.TypeOfOperation(Op::Between, 0, 0); }, "TypeOfOperation"},
        {[](KepirSqlCompiler& cc) { cc.RunOperation(Op::Eq, 0, 0); }, "TypeOfOperation"},
    };
    for (const Case& c : cases) {
        // A new fixture per case keeps one case's message from leaking into the next.
        CompilerFixture cc;
        EXPECT_THROW(c.call(cc), KepSqlCompilerExit);
        EXPECT_EQ(cc.Message(), Head("", 0) + "internal error: " + c.label);
    }
}

// Run tables entered as written (no sorting), as the operations expect them.
class RunTables : public CompilerFixture {
public:
    // Each pair is appended to TbRunTab, then TableAdd(TbRun) turns the collected ranges into one
    // TbRun entry and returns its index. This skips RunTabFinish, so nothing is sorted or merged.
    int Enter(const Ranges& ranges) {
        for (const auto& r : ranges) {
            item.run = {r.first, r.second};
            TableAdd(TK::TbRunTab);
        }
        return TableAdd(TK::TbRun);
    }
    // A TbRun entry is itself a KepirSqlTable of RunRange. Its ranges are copied out as pairs.
    Ranges Get(int i) {
        Ranges out;
        auto* table = static_cast<KepirSqlTable*>(TableGet(TK::TbRun, i));
        for (int k = 0; k < table->Nused(); ++k) {
            auto* r = static_cast<RunRange*>(table->Get(k));
            out.emplace_back(r->from, r->to);
        }
        return out;
    }
};

TEST(SelectionRuns, Complement) {
    struct Case {
        Ranges in, out;
    };
    // Complements are taken within 1..99999999. {5,5} leaves {1,4} and {6,99999999}. The empty
    // range {1,0} counts as nothing, so its complement is the whole span. When a range ends at the
    // largest int, only the gap before it is produced.
    const Case cases[] = {
        {{{5, 5}}, {{1, 4}, {6, 99999999}}},
        {{}, {{1, 99999999}}},
        {{{1, 99999999}}, {}},
        {{{1, 0}}, {{1, 99999999}}},
        {{{3, 4}, {10, 20}}, {{1, 2}, {5, 9}, {21, 99999999}}},
        {{{2147483647, 2147483647}}, {{1, 2147483646}}},  // no overflow past the last int
    };
    for (const Case& c : cases) {
        RunTables rt;
        const int t = rt.Enter(c.in);
        // Not is unary: both operands are t, and the result replaces t in place.
        EXPECT_EQ(rt.RunOperation(Op::Not, t, t), t);
        EXPECT_EQ(rt.Get(t), c.out);
    }
}

TEST(SelectionRuns, UnionIntersectionAndMerge) {
    struct Case {
        Op op;
        Ranges a, b, out;
    };
    // Or joins overlapping ranges ({1,5} with {5,9} gives {1,9}) but keeps merely adjacent ones
    // apart ({1,5} and {6,9} stay two). And keeps only the overlaps, piece by piece.
    const Case cases[] = {
        {Op::Or, {{1, 5}}, {{6, 9}}, {{1, 5}, {6, 9}}},
        {Op::Or, {{1, 5}}, {{5, 9}}, {{1, 9}}},
        {Op::Or, {{1, 5}, {7, 9}}, {{4, 8}}, {{1, 9}}},
        {Op::Or, {{1, 2}}, {}, {{1, 2}}},
        {Op::Or, {{20, 30}}, {{1, 2}, {40, 50}}, {{1, 2}, {20, 30}, {40, 50}}},
        {Op::And, {{1, 10}}, {{5, 20}}, {{5, 10}}},
        {Op::And, {{1, 4}}, {{5, 9}}, {}},
        {Op::And, {{1, 10}, {20, 30}}, {{5, 25}}, {{5, 10}, {20, 25}}},
        {Op::And, {{1, 99999999}}, {{7, 7}}, {{7, 7}}},
    };
    for (const Case& c : cases) {
        RunTables rt;
        const int a = rt.Enter(c.a);
        const int b = rt.Enter(c.b);
        // The result is written into the lower operand a.
        EXPECT_EQ(rt.RunOperation(c.op, a, b), a);
        EXPECT_EQ(rt.Get(a), c.out);
        EXPECT_EQ(rt.TableN(TK::TbRun), 1);  // the upper operand is taken off
    }

    RunTables rt;
    // Add of a table with itself joins adjacent single runs: 3, 4 and 5 become {3,5}, while 8
    // stays alone.
    const int t = rt.Enter({{3, 3}, {4, 4}, {5, 5}, {8, 8}});
    rt.RunOperation(Op::Add, t, t);
    EXPECT_EQ(rt.Get(t), (Ranges{{3, 5}, {8, 8}}));
}

TEST(SelectionRuns, TermsAreSortedMergedAndEmptyRangesDropped) {
    struct Case {
        std::vector<std::pair<long long, long long>> appended;
        Ranges out;
    };
    // RunTabFinish sorts the appended ranges and merges overlapping or adjacent ones. It drops
    // empty ranges (from > to) and ranges starting above the largest int. For RUN != 0, {1,-1} is
    // dropped and only {1,99999999} remains.
    const Case cases[] = {
        {{{5, 5}, {3, 3}, {4, 4}, {9, 9}}, {{3, 5}, {9, 9}}},  // an IN list in any order
        {{{7, 7}, {7, 7}}, {{7, 7}}},
        {{{1, 0}}, {}},                                      // RUN < 1
        {{{10, 5}}, {}},                                     // BETWEEN 10 AND 5
        {{{1, 9}, {6, 99999999}}, {{1, 99999999}}},          // NOT BETWEEN 10 AND 5
        {{{2147483648LL, 99999999}}, {}},                    // RUN > 2147483647
        {{{1, -1}, {1, 99999999}}, {{1, 99999999}}},         // RUN != 0
    };
    for (const Case& c : cases) {
        RunTables rt;
        // RunTabAppend takes long long bounds, so 2147483648 arrives intact before being
        // discarded.
        for (const auto& r : c.appended) rt.RunTabAppend(r.first, r.second);
        const int t = rt.RunTabFinish();
        EXPECT_EQ(rt.Get(t), c.out);
    }
}

TEST(SelectionTypes, RulesOfTheOperations) {
    const int Int = 0, Dbl = 1, Time = 2, Date = 3, Bool = 4, Bit = 5;
    struct Case {
        Op op;
        int t1, t2;
        int result;               // the ValueKind, or -1 for an error
        const char* message = "";  // the text after the head
    };
    // Unary operations pass the same kind as both operands. Int and Double mix freely in
    // arithmetic and comparisons, and a division is a Double even for two Ints. An Int compared
    // with a bit number is accepted, but a Double with a bit number is refused.
    const Case cases[] = {
        {Op::UMinus, Int, Int, Int},
        {Op::UMinus, Dbl, Dbl, Dbl},
        {Op::UMinus, Date, Date, -1, "wrong type of operand for operation \"-\" : Date"},
        {Op::UPlus, Time, Time, Time},
        {Op::Not, Bool, Bool, Bool},
        {Op::Not, Int, Int, -1, "wrong type of operand for operation NOT : Int"},
        {Op::BitNo, Dbl, Dbl, Bit},
        {Op::BitNo, Time, Time, -1, "wrong type of operand for operation \"#\" : Time"},
        {Op::Add, Int, Int, Int},
        {Op::Add, Int, Dbl, Dbl},
        {Op::Mul, Dbl, Int, Dbl},
        {Op::Sub, Int, Int, Int},
        {Op::Div, Int, Int, Dbl},  // a quotient is a Double
        {Op::Add, Date, Int, -1, "wrong type of operand: Date"},
        {Op::Add, Int, Bit, -1, "wrong type of operand: BitNumber"},
        {Op::Eq, Time, Time, Bool},
        {Op::Eq, Date, Date, Bool},
        {Op::Lt, Int, Dbl, Bool},
        {Op::Ge, Int, Bit, Bool},
        {Op::Eq, Dbl, Bit, -1, "bit number for value of type Double"},
        {Op::Eq, Date, Time, -1, "wrong type of operand for operation LT,LE,GT,GE,EQ,NE : Time"},
        {Op::Ne, Int, Date, -1, "wrong type of operand for operation LT,LE,GT,GE,EQ,NE : Date"},
        {Op::Le, Bool, Bool, -1, "wrong type of operand for operation LT,LE,GT,GE,EQ,NE : Bool"},
        {Op::In, Int, Bit, Bool},
        {Op::NotIn, Time, Int, -1, "wrong type of operand for operation IN : Int"},
        {Op::In, Dbl, Bit, -1, "bit number for value of type Double"},
        {Op::And, Bool, Bool, Bool},
        {Op::And, Int, Bool, -1, "wrong type of operand for operation AND : Int"},
        {Op::Or, Bool, Date, -1, "wrong type of operand for operation OR : Date"},
    };
    for (const Case& c : cases) {
        CompilerFixture cc;
        if (c.result >= 0) {
            EXPECT_EQ(static_cast<int>(cc.TypeOfOperation(c.op, c.t1, c.t2)), c.result)
                << static_cast<int>(c.op) << ' ' << c.t1 << ' ' << c.t2;
        } else {
            EXPECT_THROW(cc.TypeOfOperation(c.op, c.t1, c.t2), KepSqlCompilerExit);
            // Every message starts with the head that Head("", 0) builds, followed by the text for
            // the error.
            EXPECT_EQ(cc.Message(), Head("", 0) + c.message);
        }
    }
}

TEST(SelectionTypes, RulesOfBetween) {
    const int Int = 0, Dbl = 1, Time = 2, Date = 3, Bit = 5;
    struct Case {
        int x, lo, hi;
        const char* message;  // "" when accepted
    };
    // The bounds may mix Int and Double, and an Int may lie between two bit numbers. A bit bound
    // paired with an Int bound fails the same-type check. Double against bit bounds fails with the
    // bit-number message, and Date is refused here.
    const Case cases[] = {
        {Int, Int, Dbl, ""},
        {Time, Time, Time, ""},
        {Int, Bit, Bit, ""},
        {Time, Time, Int, "types for BETWEEN x AND y must be the same"},
        {Int, Bit, Int, "types for BETWEEN x AND y must be the same"},
        {Dbl, Bit, Bit, "bit number for value of type Double"},
        {Date, Time, Time, "wrong type of operand for operation BETWEEN : Time"},
        {Int, Date, Date, "wrong type of operand for operation BETWEEN : Date"},
    };
    for (const Case& c : cases) {
        CompilerFixture cc;
        if (*c.message == '\0') {
            EXPECT_EQ(cc.TypeOfOpBetw(c.x, c.lo, c.hi), ValueKind::Bool);
        } else {
            EXPECT_THROW(cc.TypeOfOpBetw(c.x, c.lo, c.hi), KepSqlCompilerExit);
            EXPECT_EQ(cc.Message(), Head("", 0) + c.message);
        }
    }
}

TEST(SelectionPrint, NamesOfKinds) {
    EXPECT_STREQ(KepirSqlPrint::NameOfValueKind(ValueKind::BitNumber), "BitNumber");
    // A kind past the known values prints as "Wrong". Operation names are padded to seven
    // characters ("Lt     "), and an unknown operation prints "OpUnknown".
    EXPECT_STREQ(KepirSqlPrint::NameOfValueKind(static_cast<ValueKind>(7)), "Wrong");
    EXPECT_STREQ(KepirSqlPrint::NameOfPrimaryKind(PrimaryKind::Field), "Field");
    EXPECT_STREQ(KepirSqlPrint::NameOfOperationKind(Op::Lt), "Lt     ");
    EXPECT_STREQ(KepirSqlPrint::NameOfOperationKind(Op::NotBetween), "NotBetween");
    EXPECT_STREQ(KepirSqlPrint::NameOfOperationKind(static_cast<Op>(21)), "OpUnknown");

    // A Time value counts seconds from midnight: 12*3600 + 30*60 + 15.5 = 45015.5, printed as
    // 12:30:15.500000. A Date prints as its stored integer.
    ValueT v{};
    v.kind = ValueKind::Time;
    v.value.d = 45015.5;
    EXPECT_STREQ(KepirSqlPrint::Value(&v), "Time 12:30:15.500000");
    v.kind = ValueKind::Double;
    v.value.d = 0.25;
    EXPECT_STREQ(KepirSqlPrint::Value(&v), "Double 0.25");
    v.kind = ValueKind::Date;
    v.value.i = 19990315;
    EXPECT_STREQ(KepirSqlPrint::Value(&v), "Date 19990315");
    // An unknown kind prints "Wrong" both for the kind and for the value.
    v.kind = static_cast<ValueKind>(9);
    EXPECT_STREQ(KepirSqlPrint::Value(&v), "Wrong Wrong");
}

// The debugging dumps: what a developer reads when a selection misbehaves.
TEST(SelectionPrint, TableDumps) {
    // Entries are staged in cc.item and copied in by TableAdd. The first number keeps kind 0 with
    // 42, and the second switches to kind 1 with 2.5.
    CompilerFixture cc;
    cc.item.number = {};
    cc.item.number.value.i = 42;
    cc.TableAdd(TK::TbNumber);
    cc.item.number.kind = 1;
    cc.item.number.value.d = 2.5;
    cc.TableAdd(TK::TbNumber);
    cc.item.date = {1, 3, 1999};
    cc.TableAdd(TK::TbDate);
    cc.item.time = {12, 30, 15.5};
    cc.TableAdd(TK::TbTime);
    cc.item.primary = {PrimaryKind::Field, 0};
    cc.TableAdd(TK::TbPrimary);
    cc.item.expr = {Op::Primary, 0, 0};
    cc.TableAdd(TK::TbExpr);
    cc.item.expr = {Op::Eq, -1, 4};
    cc.TableAdd(TK::TbExpr);
    // Each RunTabFinish turns the pending ranges into one TbRun entry. The final {7,7} is never
    // finished, so it is what TbRunTab still shows.
    cc.RunTabAppend(1, 4);
    cc.RunTabAppend(6, 9);
    cc.RunTabFinish();
    cc.RunTabAppend(3, 3);
    cc.RunTabFinish();
    cc.RunTabAppend(7, 7);

    // Every dump ends with a line of 56 '=' characters.
    const std::string closing = std::string(56, '=') + "\n";
    const struct {
        TK table;
        std::string text;
    } cases[] = {
        {TK::TbNumber, "=================== TbNumber:\t\t n = 2\n             42\n2.5\n"},
        {TK::TbName, "=================== TbName:\t\t n = 6\nCLASS\nDATE\nTIME\nEXP\nRUN\nEVENT\n"},
        {TK::TbPrimary, "=================== TbPrimary:\t\t n = 1\nField\t0\n"},
        {TK::TbExpr, "=================== TbExpr:\t\t n = 2\nPrimary\tField\tCLASS\nEq     \n"},
        {TK::TbDate, "=================== TbDate:\t\t n = 1\n 1 -  3 - 1999\n"},
        {TK::TbTime, "=================== TbTime:\t\t n = 1\n12 : 30 : 15.5\n"},
        {TK::TbField, "=================== TbField:\t\t n = 6\nCLASS\nDATE\nTIME\nEXP\nRUN\nEVENT\n"},
        {TK::TbRun, "=================== TbRun:\t\t n = 2\n         1          4\n         6          9\n"
                    "---------------------------\n         3          3\n"},
        {TK::TbRunTab, "=================== TbRunTab:\t\t n = 1\n         7          7\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        cc.TablePrint(c.table);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text + closing) << static_cast<int>(c.table);
    }

    KepirSqlTable table;
    ASSERT_EQ(table.Init(4, 0, 3), 0);
    const int one = 1;
    table.Add(&one);
    testing::internal::CaptureStdout();
    table.Print();
    const std::string line = testing::internal::GetCapturedStdout();
    // Only the prefix is compared, since the address at the end changes from run to run.
    EXPECT_EQ(line.rfind("Table: size=4 used=1 total=3 ext=3 max=1 adr=", 0), 0u) << line;
    table.Drop();

    KepirSql sql;
    SixVars vars;
    char* msg = nullptr;
    // A complete KepirSql compiles the condition. Print("fields") then lists each field with its
    // index.
    ASSERT_EQ(sql.Compile("Class = 1", vars.size(), vars.data(), &msg), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(sql.Print("fields"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "-----  fields  -----\nFIELD 0:   CLASS\nFIELD 1:   DATE\nFIELD 2:   TIME\nFIELD 3:   EXP\n"
              "FIELD 4:   RUN\nFIELD 5:   EVENT\n");
}

TEST(SelectionMessages, FormatsOfTheCodes) {
    // GetErrorMess returns printf-style formats. Any code without a text, including 0 and 18,
    // gives "unknown KepirSql compiler error: " plus the code.
    EXPECT_STREQ(KepirSqlCompiler::GetErrorMess(1), "not enought memory");
    EXPECT_STREQ(KepirSqlCompiler::GetErrorMess(4), "wrong character: ASCII code \\0%o");
    EXPECT_STREQ(KepirSqlCompiler::GetErrorMess(15), "wrong type of operand for operation %s : %s");
    EXPECT_STREQ(KepirSqlCompiler::GetErrorMess(18), "unknown KepirSql compiler error: 18");
    EXPECT_STREQ(KepirSqlCompiler::GetErrorMess(0), "unknown KepirSql compiler error: 0");

    CompilerFixture cc;
    // ErrorSS fills both %s of format 15 and then throws.
    EXPECT_THROW(cc.ErrorSS(15, "IN", "Time"), KepSqlCompilerExit);
    EXPECT_EQ(cc.Message(), Head("", 0) + "wrong type of operand for operation IN : Time");
}

}  // namespace
}  // namespace kep::test
