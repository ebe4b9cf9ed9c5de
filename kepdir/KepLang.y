/* Grammar of the selection language.
 *
 * One grammar serves both passes over a selection text. Pass 1 (start token
 * COMPILE) compiles the condition into postfix expression items with their
 * types; pass 2 (start token FILL_RUN_TABLE, where the name RUN is a keyword)
 * builds from the run conditions the tables of run ranges worth visiting.
 * Actions marked "pass 1" do nothing in pass 2, and the reverse.
 *
 * Semantic values are ints: table indices, or in pass 1 the ValueKind of an
 * expression or condition. In pass 2 a condition's value is 1 when it holds
 * an OR outside parentheses (see run_fill_opt).
 */

%code requires {
class KepirSqlCompiler;
}

%code {
#include <algorithm>
#include <cstring>
#include <vector>

#include "KepCompiler.h"
#include "KepLex.h"

namespace {

// The parser's stacks start with 200 entries and double when full, up to
// 10000 entries; a text that needs more is rejected with error 5. Parsing is
// iterative, so deep nesting never deepens the C++ stack.
constexpr long kMaxParserDepth = 10000;

// Stacks beyond the first 200 entries live in the compiler object, so that an
// error leaving the parser by exception releases them.
template <class State, class Value, class Size>
void GrowParserStacks(KepirSqlCompiler& cc, State** states, long stateBytes, Value** values, long valueBytes,
                      Size* size) {
    if (*size >= kMaxParserDepth) KepSqlParseError(cc, "parser stack overflow");
    const Size grown = std::min<Size>(*size * 2, kMaxParserDepth);
    std::vector<unsigned char> newStates(static_cast<std::size_t>(grown) * sizeof(State));
    std::vector<unsigned char> newValues(static_cast<std::size_t>(grown) * sizeof(Value));
    std::memcpy(newStates.data(), *states, static_cast<std::size_t>(stateBytes));
    std::memcpy(newValues.data(), *values, static_cast<std::size_t>(valueBytes));
    cc.parserStates.swap(newStates);
    cc.parserValues.swap(newValues);
    *states = reinterpret_cast<State*>(cc.parserStates.data());
    *values = reinterpret_cast<Value*>(cc.parserValues.data());
    *size = grown;
}

// Elements of the IN list being parsed (lists do not nest).
thread_local int nInList = 0;

}  // namespace

#define YYINITDEPTH 200
#define YYMAXDEPTH kMaxParserDepth
#define yyoverflow(Msg, Ss, SsBytes, Vs, VsBytes, Size) GrowParserStacks(cc, Ss, SsBytes, Vs, VsBytes, Size)

// The lexer and error entries of the compiler (reached through functions
// defined outside this file, where bison's renaming macros do not apply).
static int kepsql_lex(int* value, KepirSqlCompiler& cc) {
    *value = 0;  // tokens without a value
    return KepSqlNextToken(cc, value);
}

static void kepsql_error(KepirSqlCompiler& cc, const char* text) { KepSqlParseError(cc, text); }

// Pass 1 compiles the condition; pass 2 fills the run tables.
#define PASS1 (cc.lexKind == LexCompile)
#define PASS2 (cc.lexKind == LexFillRunTable)
#define TYPE(t) static_cast<int>(t)

namespace {

using TK = TranTablesKind;
using Op = OperationKind;

int AddPrimary(KepirSqlCompiler& cc, PrimaryKind kind, int index) {
    cc.item.primary = {kind, index};
    return cc.TableAdd(TK::TbPrimary);
}

int AddItem(KepirSqlCompiler& cc, Op op, int a, ValueKind type) {
    cc.item.expr = {op, a, static_cast<int>(type)};
    cc.TableAdd(TK::TbExpr);
    return static_cast<int>(type);
}

int Binary(KepirSqlCompiler& cc, Op op, int left, int right) {
    return AddItem(cc, op, -1, cc.TypeOfOperation(op, left, right));
}

int Unary(KepirSqlCompiler& cc, Op op, int operand) {
    return AddItem(cc, op, -1, cc.TypeOfOperation(op, operand, operand));
}

int Between(KepirSqlCompiler& cc, Op op, int x, int lo, int hi) {
    return AddItem(cc, op, -1, cc.TypeOfOpBetw(x, lo, hi));
}

int InList(KepirSqlCompiler& cc, Op op, int x, int elements) {
    return AddItem(cc, op, nInList, cc.TypeOfOperation(op, x, elements));
}

int DateLiteral(KepirSqlCompiler& cc, int dayIndex, int month, int yearIndex) {
    const int day = cc.GetInt(dayIndex);
    const int year = cc.GetInt(yearIndex);
    bool wrong = year < 1995 || year > 2050;
    wrong = wrong || day < 1 || day > 31;
    wrong = wrong || (month == 2 && (day > 29 || (day > 28 && year % 4 != 0)));
    wrong = wrong || ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30);
    if (wrong) cc.Error(8);
    cc.item.date = {day, month, year};
    return cc.TableAdd(TK::TbDate);
}

int TimeLiteral(KepirSqlCompiler& cc, int hourIndex, int minuteIndex, int secondsIndex) {
    const int hour = cc.GetInt(hourIndex);
    const int minute = cc.GetInt(minuteIndex);
    const double seconds = secondsIndex < 0 ? 0.0 : cc.GetDouble(secondsIndex);
    if (hour > 24 || minute > 59 || (hour == 24 && (minute != 0 || seconds != 0.0)) ||
        (secondsIndex >= 0 && seconds >= 60.0))
        cc.Error(9);
    cc.item.time = {hour, minute, seconds};
    return cc.TableAdd(TK::TbTime);
}

// A run term's ranges: appended to the run table being built, then entered
// into TbRun; the term's value is its index there.
int RunTerm(KepirSqlCompiler& cc, std::initializer_list<std::pair<long long, long long>> ranges) {
    for (const auto& r : ranges) cc.RunTabAppend(r.first, r.second);
    return cc.RunTabFinish();
}

constexpr long long kLastRun = 99999999;

// Every run: no run table at all.
void DropRunTables(KepirSqlCompiler& cc) { cc.TableInit(TK::TbRun); }

}  // namespace
}

%define api.pure full
%define api.prefix {kepsql_}
%define api.value.type {int}
%define api.token.prefix {KEPTOK_}
%parse-param {KepirSqlCompiler& cc}
%lex-param {KepirSqlCompiler& cc}

%token EQ 258 NE 259 LT 260 LE 261 GT 262 GE 263
%token NAME 264 INT 265 DOUBLE 266 MONTH 267 RUN 268
%token COMPILE 269 FILL_RUN_TABLE 270
%token AND 271 OR 272 NOT 273 IN 274 BETWEEN 275

%left OR
%left AND
%precedence NOT
%nonassoc LT LE GT GE EQ NE BETWEEN IN
%precedence '#'
%left '+' '-'
%left '*' '/'
%precedence UNARY

/* Where pass 2 may read RUN as a primary or as the start of a run term, the
   run term is continued (shift) when a comparison, BETWEEN, NOT or IN follows. */
%expect 11

%%

selection
    : COMPILE condition_opt                                  { }
    | FILL_RUN_TABLE run_fill_opt                            { }
    ;

condition_opt
    : %empty                                                 { }
    | condition                                              { }
    ;

run_fill_opt
    : %empty                                                 { }
    | run_condition                                          { cc.RunOperation(Op::Add, $1, $1); }
    | run_term AND condition
        {
            /* The run term restricts the selection only when everything after
               the AND is joined to it by AND; an OR outside parentheses makes
               the text (term AND ...) OR ..., which may select any run. */
            if ($3) DropRunTables(cc); else cc.RunOperation(Op::Add, $1, $1);
        }
    | run_term OR condition                                  { DropRunTables(cc); }
    | condition                                              { if (PASS2) DropRunTables(cc); }
    ;

primary
    : number            { if (PASS1) $$ = AddPrimary(cc, PrimaryKind::Number, $1); }
    | date_literal      { if (PASS1) $$ = AddPrimary(cc, PrimaryKind::Date, $1); }
    | time_literal      { if (PASS1) $$ = AddPrimary(cc, PrimaryKind::Time, $1); }
    | field             { if (PASS1) $$ = AddPrimary(cc, PrimaryKind::Field, $1); }
    | RUN               { }
    ;

date_literal
    : '"' INT '-' MONTH '-' INT '"'                          { if (PASS1) $$ = DateLiteral(cc, $2, $4, $6); }
    ;

time_literal
    : INT ':' INT                                            { if (PASS1) $$ = TimeLiteral(cc, $1, $3, -1); }
    | INT ':' INT ':' number                                 { if (PASS1) $$ = TimeLiteral(cc, $1, $3, $5); }
    ;

field
    : NAME
        {
            if (PASS1) {
                $$ = cc.TableInd(TK::TbField, $1);
                if ($$ < 0) cc.ErrorS(12, cc.TableName(TK::TbName, $1));
            }
        }
    ;

number
    : INT
    | DOUBLE
    ;

expression
    : primary                           { if (PASS1) $$ = AddItem(cc, Op::Primary, $1, cc.TypeOfPrimary($1)); }
    | '(' expression ')'                { $$ = $2; }
    | expression '+' expression         { if (PASS1) $$ = Binary(cc, Op::Add, $1, $3); }
    | expression '-' expression         { if (PASS1) $$ = Binary(cc, Op::Sub, $1, $3); }
    | expression '*' expression         { if (PASS1) $$ = Binary(cc, Op::Mul, $1, $3); }
    | expression '/' expression         { if (PASS1) $$ = Binary(cc, Op::Div, $1, $3); }
    | '-' expression %prec UNARY        { if (PASS1) $$ = Unary(cc, Op::UMinus, $2); }
    | '+' expression %prec UNARY        { if (PASS1) $$ = Unary(cc, Op::UPlus, $2); }
    ;

condition
    : '(' condition ')'                 { $$ = PASS1 ? $2 : 0; }
    | NOT condition                     { $$ = PASS1 ? Unary(cc, Op::Not, $2) : 0; }
    | expression LT comparand           { $$ = PASS1 ? Binary(cc, Op::Lt, $1, $3) : 0; }
    | expression LE comparand           { $$ = PASS1 ? Binary(cc, Op::Le, $1, $3) : 0; }
    | expression GT comparand           { $$ = PASS1 ? Binary(cc, Op::Gt, $1, $3) : 0; }
    | expression GE comparand           { $$ = PASS1 ? Binary(cc, Op::Ge, $1, $3) : 0; }
    | expression EQ comparand           { $$ = PASS1 ? Binary(cc, Op::Eq, $1, $3) : 0; }
    | expression NE comparand           { $$ = PASS1 ? Binary(cc, Op::Ne, $1, $3) : 0; }
    | condition AND condition           { $$ = PASS1 ? Binary(cc, Op::And, $1, $3) : ($1 | $3); }
    | condition OR condition            { $$ = PASS1 ? Binary(cc, Op::Or, $1, $3) : 1; }
    | expression BETWEEN expression AND expression
                                        { $$ = PASS1 ? Between(cc, Op::Between, $1, $3, $5) : 0; }
    | expression BETWEEN bit_number AND bit_number
                                        { $$ = PASS1 ? Between(cc, Op::Between, $1, $3, $5) : 0; }
    | expression NOT BETWEEN expression AND expression
                                        { $$ = PASS1 ? Between(cc, Op::NotBetween, $1, $4, $6) : 0; }
    | expression NOT BETWEEN bit_number AND bit_number
                                        { $$ = PASS1 ? Between(cc, Op::NotBetween, $1, $4, $6) : 0; }
    | expression IN '(' expression_list ')'
                                        { $$ = PASS1 ? InList(cc, Op::In, $1, $4) : 0; }
    | expression IN '(' bit_list ')'    { $$ = PASS1 ? InList(cc, Op::In, $1, $4) : 0; }
    | expression NOT IN '(' expression_list ')'
                                        { $$ = PASS1 ? InList(cc, Op::NotIn, $1, $5) : 0; }
    | expression NOT IN '(' bit_list ')'
                                        { $$ = PASS1 ? InList(cc, Op::NotIn, $1, $5) : 0; }
    ;

comparand
    : expression
    | bit_number
    ;

bit_number
    : '#' expression                    { if (PASS1) $$ = Unary(cc, Op::BitNo, $2); }
    ;

expression_list
    : expression_list ',' expression
        {
            ++nInList;
            if (PASS1 && $3 != $1) cc.Error(13);
            $$ = $3;
        }
    | expression                        { nInList = 1; }
    ;

bit_list
    : bit_list ',' bit_number           { ++nInList; }
    | bit_number                        { nInList = 1; }
    ;

run_term
    : '(' run_condition ')'             { $$ = $2; }
    | RUN LT INT                        { $$ = RunTerm(cc, {{1, cc.GetInt($3) - 1LL}}); }
    | RUN LE INT                        { $$ = RunTerm(cc, {{1, cc.GetInt($3)}}); }
    | RUN GT INT                        { $$ = RunTerm(cc, {{cc.GetInt($3) + 1LL, kLastRun}}); }
    | RUN GE INT                        { $$ = RunTerm(cc, {{cc.GetInt($3), kLastRun}}); }
    | RUN EQ INT                        { $$ = RunTerm(cc, {{cc.GetInt($3), cc.GetInt($3)}}); }
    | RUN NE INT                        { $$ = RunTerm(cc, {{1, cc.GetInt($3) - 1LL}, {cc.GetInt($3) + 1LL, kLastRun}}); }
    | NOT run_term                      { $$ = cc.RunOperation(Op::Not, $2, $2); }
    | run_term AND run_term             { $$ = cc.RunOperation(Op::And, $1, $3); }
    | RUN BETWEEN INT AND INT           { $$ = RunTerm(cc, {{cc.GetInt($3), cc.GetInt($5)}}); }
    | RUN NOT BETWEEN INT AND INT       { $$ = RunTerm(cc, {{1, cc.GetInt($4) - 1LL}, {cc.GetInt($6) + 1LL, kLastRun}}); }
    | RUN IN '(' run_list ')'           { $$ = cc.RunTabFinish(); }
    | RUN NOT IN '(' run_list ')'       { $$ = cc.RunTabFinish(); $$ = cc.RunOperation(Op::Not, $$, $$); }
    ;

run_condition
    : run_term
    | run_condition OR run_term         { $$ = cc.RunOperation(Op::Or, $1, $3); }
    | run_term OR run_condition         { $$ = cc.RunOperation(Op::Or, $1, $3); }
    ;

run_list
    : run_list ',' INT                  { cc.RunTabAppend(cc.GetInt($3), cc.GetInt($3)); }
    | INT                               { cc.RunTabAppend(cc.GetInt($1), cc.GetInt($1)); }
    ;

%%

#define SAME_TOKEN(name) (static_cast<int>(KEPTOK_##name) == KepToken::name)
static_assert(SAME_TOKEN(EQ) && SAME_TOKEN(NE) && SAME_TOKEN(LT) && SAME_TOKEN(LE) && SAME_TOKEN(GT) &&
                  SAME_TOKEN(GE) && SAME_TOKEN(NAME) && SAME_TOKEN(INT) && SAME_TOKEN(DOUBLE) && SAME_TOKEN(MONTH) &&
                  SAME_TOKEN(RUN) && SAME_TOKEN(COMPILE) && SAME_TOKEN(FILL_RUN_TABLE) && SAME_TOKEN(AND) &&
                  SAME_TOKEN(OR) && SAME_TOKEN(NOT) && SAME_TOKEN(IN) && SAME_TOKEN(BETWEEN),
              "the grammar's token numbers are the lexer's");
