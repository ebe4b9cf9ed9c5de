// The driver of the two compiler passes and the writer of the T-code.
#include "KepCompiler.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "retcodes.h"

namespace {

// Writes the T-code field by field in host byte order; entries are not
// aligned, so every field is copied with memcpy.
class TcodeWriter {
public:
    // The block must hold every byte written; FillOutputData sizes it with the same per-entry
    // widths before the first write.
    explicit TcodeWriter(char* block) : cursor_(block) {}
    void Word(int value) { Bytes(&value, sizeof value); }
    void Real(double value) { Bytes(&value, sizeof value); }
    void Bytes(const void* data, std::size_t n) {
        std::memcpy(cursor_, data, n);
        cursor_ += n;
    }

private:
    char* cursor_;
};

}  // namespace

// The generated parser reaches the lexer and the error handler through the two free functions
// below, which forward to this compiler object.
int KepirSqlCompiler::yyparse() { return kepsql_parse(*this); }

int KepSqlNextToken(KepirSqlCompiler& cc, int* value) { return cc.yylex(value); }

void KepSqlParseError(KepirSqlCompiler& cc, const char* text) { cc.yyerror(text); }

// Pass 1 fills the translation tables from the condition, pass 2 rereads the same text to build
// the run tables, and only then is the T-code written. ReleaseAll runs on every return path,
// success included.
int KepirSqlCompiler::SelectCompiler(const char* text, int n, const NameAndValueT* vars, char** msg, char** tcode) {
    // A null text is compiled as an empty condition.
    if (text == nullptr) text = "";
    LexInit(LexCompile);
    // *msg points into errorMessage, so whatever text a failure appends there is what the caller
    // sees.
    lexInput = text;
    *msg = errorMessage;
    *tcode = nullptr;

    // Every error leaves the pass by an exception that lands in one of the
    // handlers below, after the message has been assembled.
    auto releaseParserStacks = [this] {
        // Swapping with an empty vector also releases the capacity, which clear would keep.
        std::vector<unsigned char>().swap(parserStates);
        std::vector<unsigned char>().swap(parserValues);
    };
    // An allocation failure arrives without a message, so one is built the way the Error functions
    // build theirs: the echoed line with its caret, then text 1.
    auto outOfMemory = [this] {
        TranError();
        AppendMessage(GetErrorMess(1));
    };

    // Pass 1: the condition.
    try {
        CommonInitialization(n, vars);
        // A parse that returns nonzero without throwing still ends in message 5, and the exception
        // it throws is caught just below.
        if (yyparse() != 0) Error(5);
    } catch (const KepSqlCompilerExit&) {
        ReleaseAll();
        releaseParserStacks();
        return KEP_FAILURE;
    } catch (const std::bad_alloc&) {
        outOfMemory();
        ReleaseAll();
        releaseParserStacks();
        return KEP_FAILURE;
    }

    // Pass 2: the run tables. A failure here only costs the run restriction.
    LexInit(LexFillRunTable);
    lexInput = text;
    *msg = errorMessage;
    try {
        if (yyparse() != 0) Error(5);
    } catch (...) {
        // catch (...) also takes bad_alloc. Both TbRun and the partly built table in item are
        // dropped, and the message is emptied so that a later success returns no stale text.
        TableDrop(TranTablesKind::TbRun);
        item.runTab.Drop();
        errorMessage[0] = '\0';
    }
    releaseParserStacks();

    try {
        // This throws only through Error(1), before malloc or when malloc fails, so no block is
        // left behind.
        FillOutputData(tcode);
    } catch (const KepSqlCompilerExit&) {
        ReleaseAll();
        return KEP_FAILURE;
    } catch (const std::bad_alloc&) {
        outOfMemory();
        ReleaseAll();
        return KEP_FAILURE;
    }
    ReleaseAll();
    return KEP_SUCCESS;
}

void KepirSqlCompiler::FillOutputData(char** tcode) {
    const int runTables = TbRun.Nused();
    // Only the first entry of TbRun is written; with none, the run section is just a zero count.
    const auto* runs = runTables > 0 ? static_cast<const KepirSqlTable*>(TbRun.Get(0)) : nullptr;
    const int nRuns = runs != nullptr ? runs->Nused() : 0;

    // 36 bytes of size and counts, then the entries.
    unsigned long long total = 36;
    for (int i = 0; i < TbName.Nused(); ++i) total += 4 + std::strlen(TableName(TranTablesKind::TbName, i)) + 1;
    total += 12ULL * static_cast<unsigned>(TbNumber.Nused());
    total += 12ULL * static_cast<unsigned>(TbDate.Nused());
    total += 16ULL * static_cast<unsigned>(TbTime.Nused());
    total += 8ULL * static_cast<unsigned>(TbField.Nused());
    total += 8ULL * static_cast<unsigned>(TbPrimary.Nused());
    total += 12ULL * static_cast<unsigned>(TbExpr.Nused());
    total += 8ULL * static_cast<unsigned>(nRuns);
    // The sum is kept in 64 bits so it cannot wrap before this check; after it, the total fits the
    // int written as the block's first word.
    if (total > INT_MAX) Error(1);

    char* block = static_cast<char*>(std::malloc(static_cast<std::size_t>(total)));
    if (block == nullptr) Error(1);
    TcodeWriter out(block);
    out.Word(static_cast<int>(total));

    out.Word(TbName.Nused());
    for (int i = 0; i < TbName.Nused(); ++i) {
        const char* name = TableName(TranTablesKind::TbName, i);
        const std::size_t length = std::strlen(name) + 1;
        out.Word(static_cast<int>(length));
        out.Bytes(name, length);
    }

    out.Word(TbNumber.Nused());
    for (int i = 0; i < TbNumber.Nused(); ++i) {
        const auto* e = static_cast<const NumberEntry*>(TbNumber.Get(i));
        out.Word(e->kind);
        // Every number entry must take the 12 bytes counted above, so an int is followed by a zero
        // word to the width of a double.
        if (e->kind == 0) {
            out.Word(e->value.i);
            out.Word(0);  // the unused half of the 8-byte value
        } else {
            out.Real(e->value.d);
        }
    }

    out.Word(TbDate.Nused());
    for (int i = 0; i < TbDate.Nused(); ++i) {
        const auto* e = static_cast<const DateEntry*>(TbDate.Get(i));
        out.Word(e->day);
        out.Word(e->month);
        out.Word(e->year);
    }

    out.Word(TbTime.Nused());
    for (int i = 0; i < TbTime.Nused(); ++i) {
        const auto* e = static_cast<const TimeEntry*>(TbTime.Get(i));
        out.Word(e->hour);
        out.Word(e->minute);
        out.Real(e->seconds);
    }

    out.Word(TbField.Nused());
    for (int i = 0; i < TbField.Nused(); ++i) {
        const auto* e = static_cast<const FieldEntry*>(TbField.Get(i));
        out.Word(e->name);
        out.Word(static_cast<int>(e->kind));
    }

    out.Word(TbPrimary.Nused());
    for (int i = 0; i < TbPrimary.Nused(); ++i) {
        const auto* e = static_cast<const PrimaryEntry*>(TbPrimary.Get(i));
        out.Word(static_cast<int>(e->kind));
        out.Word(e->index);
    }

    out.Word(TbExpr.Nused());
    for (int i = 0; i < TbExpr.Nused(); ++i) {
        const auto* e = static_cast<const ExprEntry*>(TbExpr.Get(i));
        out.Word(static_cast<int>(e->op));
        out.Word(e->a);
        out.Word(e->b);
    }

    out.Word(nRuns);
    for (int i = 0; i < nRuns; ++i) {
        const auto* r = static_cast<const RunRange*>(runs->Get(i));
        out.Word(r->from);
        out.Word(r->to);
    }
    *tcode = block;
}
