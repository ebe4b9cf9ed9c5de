// The lexer of the selection language: reads the text line by line, checks
// the character set, enters literals and names into the translation tables
// and keeps the current line and the column that error messages mark.
#include "KepLex.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "KepCompiler.h"

namespace {

// Letters, digits and white space are taken in ASCII only.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// 1023 leaves room for the terminator in the 1024-byte lexLine. Eighteen digits keep the integer
// part below 10^18, well inside a long long.
constexpr int kMaxLine = 1023;
constexpr int kMaxIntegerDigits = 18;
constexpr int kMaxFractionDigits = 17;
constexpr int kMaxNameLength = 30;
constexpr int kMaxExponent = 15;

const char* const kMonths[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                               "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};

}  // namespace

// Resets the line so that the next LexNext delivers this pass's start token and then reads from
// lexInput, which the caller sets afterwards.
void KepirSqlCompiler::LexInit(LexStartKind kind) {
    lexLength = 0;
    lexPos = 0;
    lexErrorColumn = 0;
    lexStarted = 0;
    lexKind = kind;
    lexToken = kind == LexCompile ? KepToken::COMPILE : KepToken::FILL_RUN_TABLE;
    lexLine[0] = '\0';
}

// Copies the next line of lexInput, without its newline, into dst and moves past it. An empty line
// gives 0, and the end of text gives -1.
int KepirSqlCompiler::LexRead(char* dst, int max) {
    if (lexInput == nullptr || *lexInput == '\0') return -1;
    const char* newline = std::strchr(lexInput, '\n');
    const std::size_t length = newline != nullptr ? static_cast<std::size_t>(newline - lexInput) : std::strlen(lexInput);
    // With max 1023, a 1500-character line is read as 1023 characters and then 477.
    if (length > static_cast<std::size_t>(max)) {
        // The rest of an over-long line is read as the next line.
        std::memcpy(dst, lexInput, static_cast<std::size_t>(max));
        dst[max] = '\0';
        lexInput += max;
        return max;
    }
    std::memcpy(dst, lexInput, length);
    dst[length] = '\0';
    lexInput += length + (newline != nullptr ? 1 : 0);
    return static_cast<int>(length);
}

// Printable ASCII and the six white-space characters pass; the first other byte ends the pass with
// message 4.
void KepirSqlCompiler::LexCheckCharSet() {
    for (int i = 0; i < lexLength; ++i) {
        const unsigned char c = static_cast<unsigned char>(lexLine[i]);
        if ((c >= 33 && c <= 126) || IsSpace(static_cast<char>(c))) continue;
        // A control character, code 127, or a byte above 127 (which would
        // otherwise reach the parser as a negative code, i.e. the end of text).
        lexErrorColumn = i;
        // White space before the bad character becomes blanks so that the echoed line keeps the
        // caret under it.
        for (int k = 0; k < i; ++k) {
            if (IsSpace(lexLine[k])) lexLine[k] = ' ';
        }
        ErrorI(4, c);
    }
}

void KepirSqlCompiler::LexSkipBlanks() {
    for (;;) {
        // Reads lines until one has a non-blank character at or after lexPos, or sets lexLength to
        // -1 at the end of text. Each new line is checked before it is scanned.
        while (lexPos >= lexLength) {
            const int length = LexRead(lexLine, kMaxLine);
            lexPos = 0;
            lexErrorColumn = 0;
            if (length < 0) {
                lexLength = -1;
                return;
            }
            lexLength = length;
            LexCheckCharSet();
        }
        while (lexPos < lexLength && IsSpace(lexLine[lexPos])) lexLine[lexPos++] = ' ';
        if (lexPos < lexLength) break;
    }
    lexErrorColumn = lexPos;
}

int KepirSqlCompiler::LexNext(int* value) {
    // The first call of a pass returns the start token set by LexInit, which tells the grammar
    // which pass it is in.
    if (lexStarted == 0) {
        lexStarted = 1;
        return lexToken;
    }
    // Once the end has been seen, each later call returns TOKEN_EOF without reading.
    if (lexLength == -1) return lexToken = KepToken::TOKEN_EOF;
    LexSkipBlanks();
    if (lexLength == -1) return lexToken = KepToken::TOKEN_EOF;

    const char* line = lexLine;
    int p = lexPos;
    lexErrorColumn = p;
    const char c = line[p];

    if (IsDigit(c)) {
        // Integer part, in a wide accumulator so that it keeps its value.
        long long integer = 0;
        int digits = 0;
        for (; IsDigit(line[p]); ++p) {
            lexErrorColumn = p;
            // The 19th digit is refused, so the accumulator stays below 10^18.
            if (++digits > kMaxIntegerDigits) Error(3);
            integer = integer * 10 + (line[p] - '0');
        }
        lexErrorColumn = p;
        // lexInt saturates at INT_MAX for wider integer parts, since a decimal fraction may still
        // follow them.
        lexInt = integer <= INT_MAX ? static_cast<int>(integer) : INT_MAX;
        if (line[p] != '.') {
            if (integer > INT_MAX) Error(3);  // the caret stands under the last digit
            lexPos = p;
            item.number.kind = 0;
            item.number.value.d = 0.0;  // no stale bytes beside the int
            item.number.value.i = static_cast<int>(integer);
            *value = TableAdd(TranTablesKind::TbNumber);
            return lexToken = KepToken::INT;
        }
        ++p;  // the full stop
        // Each fraction digit is weighted by a factor divided by ten each time: 2.25 adds 0.2 and
        // then 0.05.
        double real = static_cast<double>(integer);
        double factor = 0.1;
        int fraction = 0;
        for (; IsDigit(line[p]); ++p) {
            lexErrorColumn = p;
            if (++fraction > kMaxFractionDigits) Error(3);
            real += (line[p] - '0') * factor;
            factor *= 0.1;
        }
        lexErrorColumn = p;
        if (line[p] == 'E' || line[p] == 'e') {
            ++p;
            lexErrorColumn = p;
            int sign = 1;
            // A blank right after E is taken like a plus sign, so "1.5E 3" reads as 1500.
            if (line[p] == ' ' || line[p] == '+') {
                ++p;
            } else if (line[p] == '-') {
                sign = -1;
                ++p;
            } else if (!IsDigit(line[p])) {
                Error(10);
            }
            lexErrorColumn = p;
            if (!IsDigit(line[p])) Error(10);
            int exponent = 0;
            int exponentDigits = 0;
            for (; IsDigit(line[p]); ++p) {
                lexErrorColumn = p;
                // The exponent has at most two digits and may be at most 15, so E16 is refused
                // while E-15 scales by 10^-15.
                if (++exponentDigits > 2) Error(10);
                exponent = exponent * 10 + (line[p] - '0');
            }
            lexErrorColumn = p;
            if (exponent > kMaxExponent) Error(10);
            real *= std::pow(10.0, sign * exponent);
        }
        lexPos = p;
        item.number.kind = 1;
        item.number.value.d = real;
        *value = TableAdd(TranTablesKind::TbNumber);
        return lexToken = KepToken::DOUBLE;
    }

    if (IsLetter(c)) {
        while (IsLetter(line[p]) || IsDigit(line[p]) || line[p] == '_') ++p;
        lexErrorColumn = p;
        const int length = p - lexPos;
        // A 31-character name is refused; 30 characters plus the terminator fit lexName.
        if (length > kMaxNameLength) Error(6);
        for (int k = 0; k < length; ++k) lexName[k] = Upper(line[lexPos + k]);
        lexName[length] = '\0';
        lexPos = p;
        // Months are matched first and after upper-casing, so "jan" is a MONTH token with value 1
        // and never a name.
        for (int m = 0; m < 12; ++m) {
            if (std::strcmp(lexName, kMonths[m]) == 0) {
                *value = m + 1;
                return lexToken = KepToken::MONTH;
            }
        }
        if (std::strcmp(lexName, "AND") == 0) return lexToken = KepToken::AND;
        if (std::strcmp(lexName, "BETWEEN") == 0) return lexToken = KepToken::BETWEEN;
        if (std::strcmp(lexName, "NOT") == 0) return lexToken = KepToken::NOT;
        if (std::strcmp(lexName, "IN") == 0) return lexToken = KepToken::IN;
        if (std::strcmp(lexName, "OR") == 0) return lexToken = KepToken::OR;
        // RUN is a keyword only in pass 2; in pass 1 it is entered as a name.
        if (lexKind == LexFillRunTable && std::strcmp(lexName, "RUN") == 0) return lexToken = KepToken::RUN;
        *value = TableAdd(TranTablesKind::TbName, lexName);
        return lexToken = KepToken::NAME;
    }

    // next may be the line's terminator, which matches none of the two-character forms.
    const char next = line[p + 1];
    switch (c) {
    case '<':
        lexPos += next == '=' ? 2 : 1;
        return lexToken = next == '=' ? KepToken::LE : KepToken::LT;
    case '>':
        lexPos += next == '=' ? 2 : 1;
        return lexToken = next == '=' ? KepToken::GE : KepToken::GT;
    case '=':
        lexPos += 1;
        return lexToken = KepToken::EQ;
    case '!':
        if (next == '=') {
            lexPos += 2;
            return lexToken = KepToken::NE;
        }
        return lexToken = '!';  // not moved on: the parser rejects it
    default:
        // Any other character is its own token code; the character check keeps it printable, so
        // the code is never negative.
        lexPos += 1;
        return lexToken = static_cast<unsigned char>(c);
    }
}

// Every parser error becomes message 5 with the caret at the current column; the parser's text is
// not used.
void KepirSqlCompiler::yyerror(const char* /*text*/) { Error(5); }

const char* KepirSqlCompiler::NameOfToken(int code) {
    static const char* const names[] = {"EQ",    "NE",  "LT",      "LE",      "GT",
                                        "GE",    "NAME", "INT",    "DOUBLE",  "MONTH",
                                        "RUN",   "COMPILE", "FILL_RUN_TABLE", "AND", "OR",
                                        "NOT",   "IN",  "BETWEEN"};
    static thread_local char text[32];
    if (code == KepToken::TOKEN_EOF) {
        std::snprintf(text, sizeof text, "TOKEN_EOF");
    } else if (code >= KepToken::EQ && code <= KepToken::BETWEEN && code != KepToken::DOUBLE) {
        std::snprintf(text, sizeof text, "%s", names[code - KepToken::EQ]);
    } else if (code < 256) {
        text[0] = static_cast<char>(code);
        text[1] = '\0';
    } else {
        std::snprintf(text, sizeof text, "Unknown");
    }
    return text;
}
