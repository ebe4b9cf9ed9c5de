// The lexer: tokens, literals, names, limits and the character check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "KepLex.h"
#include "test_selection_support.h"

namespace kep::test {
namespace {

using Token = CompilerFixture::Token;

// Keeps only the code of each token and drops its value, so that a whole token sequence can be
// checked with one comparison.
std::vector<int> Codes(const std::vector<Token>& tokens) {
    std::vector<int> codes;
    for (const Token& t : tokens) codes.push_back(t.code);
    return codes;
}

// Text made only of white space, including form feed and vertical tab, gives the start token of
// the chosen mode and then the end code -1.
TEST(SelectionLexer, EmptyTextGivesStartTokenThenEnd) {
    for (const char* text : {"", "   ", "\n\n  \t\n", " \r\n\f\v "}) {
        CompilerFixture cc;
        std::vector<Token> tokens;
        ASSERT_TRUE(cc.Tokens(text, LexCompile, tokens)) << cc.Message();
        EXPECT_EQ(Codes(tokens), (std::vector<int>{KepToken::COMPILE, -1})) << '"' << text << '"';
        // Every later call keeps returning the end.
        int value = 0;
        EXPECT_EQ(cc.LexNext(&value), -1);
    }
    CompilerFixture cc;
    std::vector<Token> tokens;
    // The start token depends on the mode passed to Tokens: LexFillRunTable opens with
    // FILL_RUN_TABLE where LexCompile opens with COMPILE.
    ASSERT_TRUE(cc.Tokens("", LexFillRunTable, tokens));
    EXPECT_EQ(Codes(tokens), (std::vector<int>{KepToken::FILL_RUN_TABLE, -1}));
}

TEST(SelectionLexer, OperatorsAndCharacterTokens) {
    using namespace KepToken;
    struct Case {
        const char* text;
        std::vector<int> codes;
    };
    // "a< =b" shows that two-character operators form only from adjacent characters. ".5" gives
    // '.' then INT and "1E5" gives INT then NAME, so a number starts with a digit and an exponent
    // is read only after a decimal point. Keywords match in any case.
    const Case cases[] = {
        {"a<=b", {COMPILE, NAME, LE, NAME, -1}},
        {"a< =b", {COMPILE, NAME, LT, EQ, NAME, -1}},
        {"a>=b a>b a<b a=b a!=b", {COMPILE, NAME, GE, NAME, NAME, GT, NAME, NAME, LT, NAME, NAME, EQ, NAME, NAME,
                                   NE, NAME, -1}},
        {"#(,)*+-/:\"", {COMPILE, '#', '(', ',', ')', '*', '+', '-', '/', ':', '"', -1}},
        {"and Or NOT in BeTwEeN", {COMPILE, AND, OR, NOT, IN, BETWEEN, -1}},
        {".5", {COMPILE, '.', INT, -1}},
        {"1E5", {COMPILE, INT, NAME, -1}},
    };
    for (const Case& c : cases) {
        CompilerFixture cc;
        std::vector<Token> tokens;
        ASSERT_TRUE(cc.Tokens(c.text, LexCompile, tokens)) << cc.Message();
        EXPECT_EQ(Codes(tokens), c.codes) << c.text;
    }
}

TEST(SelectionLexer, ExclamationMarkAloneIsNotConsumed) {
    CompilerFixture cc;
    // Drives the lexer by hand instead of through Tokens, so LexNext can be called again on the
    // same lone '!' to show it is handed back rather than skipped.
    cc.LexInit(LexCompile);
    cc.lexInput = "! x";
    int value = 0;
    EXPECT_EQ(cc.LexNext(&value), KepToken::COMPILE);
    EXPECT_EQ(cc.LexNext(&value), '!');
    EXPECT_EQ(cc.LexNext(&value), '!');  // still there: the parser must stop on it
}

TEST(SelectionLexer, NamesAreUpperCasedAndShared) {
    CompilerFixture cc;
    std::vector<Token> tokens;
    // The three spellings of CLASS give one name, so the lexer upper-cases names before looking
    // them up in the name table. The token value is the index of that entry.
    ASSERT_TRUE(cc.Tokens("class CLASS Class cl", LexCompile, tokens));
    ASSERT_EQ(tokens.size(), 6u);
    EXPECT_EQ(tokens[1].code, KepToken::NAME);
    EXPECT_EQ(tokens[1].value, tokens[2].value);
    EXPECT_EQ(tokens[1].value, tokens[3].value);
    EXPECT_STREQ(cc.TableName(TranTablesKind::TbName, tokens[1].value), "CLASS");
    // "cl" is a name of its own, stored as "CL", and not a shortened form of CLASS.
    EXPECT_STREQ(cc.TableName(TranTablesKind::TbName, tokens[4].value), "CL");
    EXPECT_EQ(tokens[1].value, 0);  // the variable Class was entered first
}

TEST(SelectionLexer, MonthsAndRunKeyword) {
    CompilerFixture cc;
    std::vector<Token> tokens;
    // Month names in any case become MONTH tokens valued 1 for JAN through 12 for DEC. In
    // LexCompile mode "run" is still a plain name.
    ASSERT_TRUE(cc.Tokens("jan FEB Dec run", LexCompile, tokens));
    EXPECT_EQ(tokens[1].code, KepToken::MONTH);
    EXPECT_EQ(tokens[1].value, 1);
    EXPECT_EQ(tokens[2].value, 2);
    EXPECT_EQ(tokens[3].value, 12);
    EXPECT_EQ(tokens[4].code, KepToken::NAME);  // pass 1: the variable Run

    tokens.clear();
    // In LexFillRunTable mode the exact word RUN becomes the RUN keyword, while the longer "RUNS"
    // stays a name.
    ASSERT_TRUE(cc.Tokens("jan run RUNS", LexFillRunTable, tokens));
    EXPECT_EQ(Codes(tokens),
              (std::vector<int>{KepToken::FILL_RUN_TABLE, KepToken::MONTH, KepToken::RUN, KepToken::NAME, -1}));
}

TEST(SelectionLexer, NumericLiterals) {
    struct Case {
        const char* text;
        int code;
        double value;
    };
    const Case cases[] = {
        {"42", KepToken::INT, 42},
        {"2147483647", KepToken::INT, 2147483647},
        {"000000000000000007", KepToken::INT, 7},  // 18 digits
        {"1.", KepToken::DOUBLE, 1.0},
        {"2.5E-3", KepToken::DOUBLE, 0.0025},
        {"2.5e 3", KepToken::DOUBLE, 2500.0},
        {"2.5E+3", KepToken::DOUBLE, 2500.0},
        {"2.5E12", KepToken::DOUBLE, 2.5e12},
        {"2.5E15", KepToken::DOUBLE, 2.5e15},
        {"5.E2", KepToken::DOUBLE, 500.0},
        {"0.12345678901234567", KepToken::DOUBLE, 0.12345678901234567},  // 17 fraction digits
        // The integer part keeps its value beyond the 32-bit range.
        {"123456789012.5", KepToken::DOUBLE, 123456789012.5},
        {"999999999999999999.0", KepToken::DOUBLE, 999999999999999999.0},
    };
    for (const Case& c : cases) {
        CompilerFixture cc;
        std::vector<Token> tokens;
        ASSERT_TRUE(cc.Tokens(c.text, LexCompile, tokens)) << c.text << '\n' << cc.Message();
        // Three tokens means start, one literal and end. "2.5e 3" is therefore read as one number,
        // with blanks allowed between the E and the exponent.
        ASSERT_EQ(tokens.size(), 3u) << c.text;
        EXPECT_EQ(tokens[1].code, c.code) << c.text;
        // The token value indexes the number table, and GetDouble reads INT entries as well as
        // DOUBLE ones. The tolerance is relative: 2.5e12 may differ by at most 2.5e-3.
        EXPECT_NEAR(cc.GetDouble(tokens[1].value), c.value, std::fabs(c.value) * 1e-15) << c.text;
    }
}

TEST(SelectionLexer, EqualLiteralsShareAnEntry) {
    CompilerFixture cc;
    std::vector<Token> tokens;
    ASSERT_TRUE(cc.Tokens("5 5.0 5 5.0 7", LexCompile, tokens));
    EXPECT_EQ(tokens[1].value, tokens[3].value);
    EXPECT_EQ(tokens[2].value, tokens[4].value);
    EXPECT_NE(tokens[1].value, tokens[2].value);  // Int and Double differ
    // 5 and 5.0 get separate entries because their kinds differ, so the five literals fill exactly
    // three entries: 5, 5.0 and 7.
    EXPECT_EQ(cc.TableN(TranTablesKind::TbNumber), 3);
}

TEST(SelectionLexer, LiteralAndNameErrors) {
    const std::string thirty(30, 'A');
    const std::string thirtyOne(31, 'A');
    struct Case {
        std::string text;
        int column;           // the error column
        const char* message;  // after the head
    };
    // Columns count from 0. The 19th digit sits at column 18. "2147483648" and "2.5E16" are
    // flagged at their end, column 10 and column 6. "2.5Ex" is flagged at the x, column 4. The
    // 31-character name ends at column 4 + 31 = 35.
    const Case cases[] = {
        {"1234567890123456789", 18, "number is too long"},       // the 19th digit
        {"2147483648", 10, "number is too long"},                // beyond the 32-bit range
        {"1.123456789012345678", 19, "number is too long"},      // the 18th fraction digit
        {"2.5E16", 6, "wrong format of number"},
        {"2.5E123", 6, "wrong format of number"},
        {"2.5Ex", 4, "wrong format of number"},
        {"2.5E-", 5, "wrong format of number"},
        {"2.5E", 4, "wrong format of number"},
        {"x = " + thirtyOne, 35, "name is too long"},
    };
    for (const Case& c : cases) {
        CompilerFixture cc;
        std::vector<Token> tokens;
        EXPECT_FALSE(cc.Tokens(c.text.c_str(), LexCompile, tokens)) << c.text;
        EXPECT_EQ(cc.Message(), Head(c.text, c.column) + c.message) << c.text;
    }
    CompilerFixture cc;
    std::vector<Token> tokens;
    // Thirty characters is the longest name the lexer accepts.
    EXPECT_TRUE(cc.Tokens(thirty.c_str(), LexCompile, tokens)) << cc.Message();
}

TEST(SelectionLexer, ControlCharacterIsRejectedWithItsOctalCode) {
    struct Case {
        std::string text;
        std::string echoed;  // white space before the character shown as blanks
        int column;
        const char* code;
    };
    // The code is shown in octal: 0x1f is 31, octal 37; 0x7f is 127, octal 177; 0xff is 255, octal
    // 377. A tab before the character is echoed as a blank. Its column counts the tab as one
    // character, so \x01 after "Class\t" is at column 6.
    const Case cases[] = {
        {"Class\t\x01", "Class \x01", 6, "1"},
        {"\t\x1f", " \x1f", 1, "37"},
        {"Class = 1\x7f", "Class = 1\x7f", 9, "177"},
        // Bytes above 127 are no characters of the language either.
        {"Class = \x80", "Class = \x80", 8, "200"},
        {"Exp\xe9 = 1", "Exp\xe9 = 1", 3, "351"},
        {"\xff", "\xff", 0, "377"},
    };
    for (const Case& c : cases) {
        CompilerFixture cc;
        std::vector<Token> tokens;
        EXPECT_FALSE(cc.Tokens(c.text.c_str(), LexCompile, tokens));
        EXPECT_EQ(cc.Message(), Head(c.echoed, c.column) + "wrong character: ASCII code \\0" + c.code);
    }
}

TEST(SelectionLexer, LongLineIsReadInTwoParts) {
    // 1500 characters: a line of 1023 and one of 477; the cut splits a name.
    std::string text(1499, ' ');
    // Indices 1020 to 1022 fall in the first 1023-character read and index 1023 starts the second
    // read, so the name "abcd" is cut after "abc".
    text[1020] = 'a';
    text[1021] = 'b';
    text[1022] = 'c';
    text[1023] = 'd';
    text[1499 - 1] = 'z';
    text += 'y';
    ASSERT_EQ(text.size(), 1500u);
    CompilerFixture cc;
    cc.LexInit(LexCompile);
    cc.lexInput = text.c_str();
    char line[1024];
    // LexRead returns at most the requested 1023 characters per call, then the 477 that remain,
    // then -1 when the input is used up.
    EXPECT_EQ(cc.LexRead(line, 1023), 1023);
    EXPECT_EQ(cc.LexRead(line, 1023), 477);
    EXPECT_EQ(cc.LexRead(line, 1023), -1);

    std::vector<Token> tokens;
    ASSERT_TRUE(cc.Tokens(text.c_str(), LexCompile, tokens));
    ASSERT_EQ(tokens.size(), 5u);
    // A token never spans two reads: the cut name comes back as two names, ABC and D, while "zy"
    // lies wholly in the second read.
    EXPECT_STREQ(cc.TableName(TranTablesKind::TbName, tokens[1].value), "ABC");
    EXPECT_STREQ(cc.TableName(TranTablesKind::TbName, tokens[2].value), "D");
    EXPECT_STREQ(cc.TableName(TranTablesKind::TbName, tokens[3].value), "ZY");
}

TEST(SelectionLexer, LinesAndColumnsFollowTheText) {
    CompilerFixture cc;
    cc.LexInit(LexCompile);
    cc.lexInput = "Class\n\n   = 5\n";
    int value = 0;
    cc.LexNext(&value);  // start token
    EXPECT_EQ(cc.LexNext(&value), KepToken::NAME);
    // The empty line is skipped. lexLine then holds the current line without its newline, and
    // lexErrorColumn is 3, the column of '=' after three blanks.
    EXPECT_EQ(cc.LexNext(&value), KepToken::EQ);
    EXPECT_STREQ(cc.lexLine, "   = 5");
    EXPECT_EQ(cc.lexErrorColumn, 3);
    EXPECT_EQ(cc.LexNext(&value), KepToken::INT);
    EXPECT_EQ(cc.LexNext(&value), -1);
    EXPECT_STREQ(cc.lexLine, "   = 5");  // the last line stays
}

TEST(SelectionLexer, NamesOfTokens) {
    // Single-character tokens are named by the character itself. DOUBLE and the unused code 300
    // both give "Unknown", so not every token code has a name.
    EXPECT_STREQ(KepirSqlCompiler::NameOfToken(-1), "TOKEN_EOF");
    EXPECT_STREQ(KepirSqlCompiler::NameOfToken(KepToken::EQ), "EQ");
    EXPECT_STREQ(KepirSqlCompiler::NameOfToken(KepToken::FILL_RUN_TABLE), "FILL_RUN_TABLE");
    EXPECT_STREQ(KepirSqlCompiler::NameOfToken(KepToken::BETWEEN), "BETWEEN");
    EXPECT_STREQ(KepirSqlCompiler::NameOfToken(KepToken::DOUBLE), "Unknown");
    EXPECT_STREQ(KepirSqlCompiler::NameOfToken('#'), "#");
    EXPECT_STREQ(KepirSqlCompiler::NameOfToken(300), "Unknown");
}

}  // namespace
}  // namespace kep::test
