// The compiler of the selection language: translation tables, lexer, the two
// parser passes, type rules, run-range operations and compiler messages.
// A KepirSql (KepSql.h) is built on it; client code uses KepirSql only.
#pragma once
#include <cstddef>
#include <vector>

#include "KepTable.h"
#include "KepSqlTypes.h"

enum class PrimaryKind : int { Number = 0, Date = 1, Time = 2, Field = 3, Unknown = 4 };

enum class OperationKind : int {
    UMinus = 0,
    UPlus = 1,
    Not = 2,
    BitNo = 3,  // #
    Add = 4,
    Sub = 5,
    Mul = 6,
    Div = 7,
    Lt = 8,
    Le = 9,
    Gt = 10,
    Ge = 11,
    Eq = 12,
    Ne = 13,
    And = 14,
    Or = 15,
    Between = 16,
    NotBetween = 17,
    In = 18,
    NotIn = 19,
    Primary = 20
};

enum class TranTablesKind : int {
    TbNumber = 0,
    TbName = 1,
    TbPrimary = 2,
    TbExpr = 3,
    TbDate = 4,
    TbTime = 5,
    TbField = 6,
    TbRun = 7,
    TbRunTab = 8,
    All = 9
};

// 0 for pass 1 (compile the condition), 1 for pass 2 (fill the run table).
enum LexStartKind : int { LexCompile = 0, LexFillRunTable = 1 };

// Thrown by EmergencyExit after a compiler message has been assembled; caught
// by the entry operation that started the pass.
struct KepSqlCompilerExit {};
// Thrown by KepirSql::Error after an interpreter message has been written;
// caught by Compile and Evaluate.
struct KepSqlInterpreterExit {};

class KepirSqlCompiler;
// The generated parser (KepLang.y) and its entries into the compiler.
int kepsql_parse(KepirSqlCompiler& cc);
int KepSqlNextToken(KepirSqlCompiler& cc, int* value);
[[noreturn]] void KepSqlParseError(KepirSqlCompiler& cc, const char* text);

// Printable names of the kinds. The text lives in a buffer that the next call
// of any of these overwrites.
class KepirSqlPrint {
public:
    static const char* NameOfValueKind(ValueKind kind);
    static const char* NameOfPrimaryKind(PrimaryKind kind);
    static const char* NameOfOperationKind(OperationKind kind);
    static const char* Value(const ValueT* value);
};

class KepirSqlCompiler {
public:
    // Entries of the translation tables.
    struct NumberEntry {
        int kind;  // 0 Int, 1 Double
        KepSqlValue value;
    };
    struct DateEntry {
        int day, month, year;
    };
    struct TimeEntry {
        int hour, minute;
        double seconds;
    };
    struct FieldEntry {
        int name;  // index in TbName
        ValueKind kind;
    };
    struct PrimaryEntry {
        PrimaryKind kind;
        int index;  // into TbNumber, TbDate, TbTime or TbField
    };
    struct ExprEntry {
        OperationKind op;
        int a;  // Primary: TbPrimary index; In, NotIn: list length; else -1
        int b;  // the result's ValueKind
    };
    struct RunRange {
        int from, to;
    };

    // What the lexer and the parser actions prepare before adding it to a table.
    struct TranItem {
        NumberEntry number{};
        char* name = nullptr;
        DateEntry date{};
        TimeEntry time{};
        FieldEntry field{};
        PrimaryEntry primary{};
        ExprEntry expr{};
        RunRange run{};
        KepirSqlTable runTab;  // the run table being built
    };

    KepirSqlCompiler() = default;
    ~KepirSqlCompiler();
    KepirSqlCompiler(const KepirSqlCompiler&) = delete;
    KepirSqlCompiler& operator=(const KepirSqlCompiler&) = delete;

    // --- the two passes -------------------------------------------------------
    // Compiles text for the n variables: 0 and the T-code (malloc'ed, owned by
    // the caller) in *tcode, or -1 with *msg at the message.
    int SelectCompiler(const char* text, int n, const NameAndValueT* vars, char** msg, char** tcode);
    // Writes the T-code of the current tables into a new block.
    void FillOutputData(char** tcode);
    // One parser pass over the text from the input pointer; 0 when accepted.
    int yyparse();

    // --- translation tables -------------------------------------------------
    void CommonInitialization(int n, const NameAndValueT* vars);
    void TableInit(TranTablesKind t);
    int TableAdd(TranTablesKind t, const char* name = nullptr);
    int TableFind(TranTablesKind t);
    int TableInd(TranTablesKind t, int i);
    void* TableGet(TranTablesKind t, int i);
    char* TableName(TranTablesKind t, int i);
    int TableN(TranTablesKind t);
    void TableDrop(TranTablesKind t);
    int IndName(const char* name);
    int GetIndByName(TranTablesKind t, const char* name);
    void* MyAlloc(int n);
    int GetInt(int i);
    double GetDouble(int i);
    void TablePrint(TranTablesKind t);

    // --- run ranges (pass 2) ------------------------------------------------
    int RunOperation(OperationKind op, int a, int b);
    // Appends the ranges {from, to} (64-bit so that n + 1 never overflows),
    // then sorts the run table being built, merges overlapping and touching
    // ranges and drops empty ones; enters it into TbRun and returns its index.
    void RunTabAppend(long long from, long long to);
    int RunTabFinish();

    // --- type rules (pass 1) ------------------------------------------------
    ValueKind TypeOfPrimary(int i);
    ValueKind TypeOfOperation(OperationKind op, int t1, int t2);
    ValueKind TypeOfOpBetw(int t1, int t2, int t3);

    // --- lexer --------------------------------------------------------------
    void LexInit(LexStartKind kind);
    int LexRead(char* dst, int max);
    void LexCheckCharSet();
    void LexSkipBlanks();
    int LexNext(int* value);
    int yylex(int* value) { return LexNext(value); }
    [[noreturn]] void yyerror(const char* text);
    static const char* NameOfToken(int code);

    // --- messages -----------------------------------------------------------
    [[noreturn]] void Error(int code);
    [[noreturn]] void ErrorI(int code, int i);
    [[noreturn]] void ErrorS(int code, const char* s);
    [[noreturn]] void ErrorIS(int code, int i, const char* s);
    [[noreturn]] void ErrorSS(int code, const char* s1, const char* s2);
    static const char* GetErrorMess(int code);
    void TranError();
    [[noreturn]] void EmergencyExit();
    const char* Message() const { return errorMessage; }

    // --- state --------------------------------------------------------------
    KepirSqlTable TbNumber, TbName, TbDate, TbTime, TbField, TbPrimary, TbExpr, TbRun;
    TranItem item;
    char errorMessage[2048] = {};

    // Lexer state.
    const char* lexInput = nullptr;  // the next unread character of the text
    char lexLine[1024] = {};         // the current line
    int lexLength = 0;               // characters in lexLine; -1 once the text is exhausted
    int lexPos = 0;                  // index of the next character to examine
    int lexErrorColumn = 0;          // the index that an error message marks
    int lexStarted = 0;              // 0 until the start token was delivered
    LexStartKind lexKind = LexCompile;
    int lexToken = 0;                // the code last delivered
    char lexName[32] = {};           // the last name read, upper-cased
    int lexInt = 0;                  // the value of the integer digits last read

    // Parser stacks beyond the first 200 entries (see KepLang.y); owned here
    // so that an error leaving the parser releases them.
    std::vector<unsigned char> parserStates, parserValues;

private:
    void AppendMessage(const char* text);
    KepirSqlTable& Table(TranTablesKind t, const char* label);
    void ReleaseAll();
};
