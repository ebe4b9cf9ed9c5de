// Compiler messages: the head that echoes the current line with a caret under
// the error column, then the code's text; then the exit to the entry point.
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "KepCompiler.h"

namespace {

const char* const kFormats[] = {
    nullptr,
    "not enought memory",                                // 1
    "Compiler tables are broken?: call to %s",           // 2
    "number is too long",                                // 3
    "wrong character: ASCII code \\0%o",                 // 4
    "unknown item or wrong construction",                // 5
    "name is too long",                                  // 6
    "internal error: %s",                                // 7
    "wrong DATE format, must be 'dd-MON-yyyy'",          // 8
    "wrong TIME",                                        // 9
    "wrong format of number",                            // 10
    "%s",                                                // 11
    "wrong field name: %s",                              // 12
    "types in Expression List must be the same",         // 13
    "wrong type of operand: %s",                         // 14
    "wrong type of operand for operation %s : %s",       // 15
    "bit number for value of type %s",                   // 16
    "types for BETWEEN x AND y must be the same",        // 17
};
constexpr int kLastCode = 17;

}  // namespace

const char* KepirSqlCompiler::GetErrorMess(int code) {
    static thread_local char text[64];
    if (code >= 1 && code <= kLastCode) {
        std::snprintf(text, sizeof text, "%s", kFormats[code]);
    } else {
        // Filled here: the text holds no conversion and is used as it is.
        std::snprintf(text, sizeof text, "unknown KepirSql compiler error: %d", code);
    }
    return text;
}

void KepirSqlCompiler::AppendMessage(const char* text) {
    const std::size_t held = std::strlen(errorMessage);
    std::snprintf(errorMessage + held, sizeof errorMessage - held, "%s", text);
}

void KepirSqlCompiler::TranError() {
    AppendMessage("KepirSql error at the following line:\n");
    AppendMessage("  ");
    AppendMessage(lexLine);
    AppendMessage("\n");
    // "--" stands over the two blanks that start the echoed line, so the caret
    // lands under the character at index column - 1.
    AppendMessage("--");
    for (int i = 1; i < lexErrorColumn; ++i) AppendMessage("-");
    AppendMessage("^\n");
}

void KepirSqlCompiler::EmergencyExit() { throw KepSqlCompilerExit{}; }

namespace {

// One argument of a message: an int or a text.
struct MessageArg {
    bool isText;
    int i;
    const char* s;
};

// Fills the conversions of a fixed format (%s, %d, %o) with the arguments in
// order. Any argument fits any conversion, so a code used with the wrong form
// of Error still gives a sound text.
std::string Fill(const char* format, std::initializer_list<MessageArg> args) {
    std::string out;
    auto next = args.begin();
    for (const char* p = format; *p != '\0'; ++p) {
        if (*p != '%' || (p[1] != 's' && p[1] != 'd' && p[1] != 'o')) {
            out += *p;
            continue;
        }
        const char conversion = *++p;
        if (next == args.end()) continue;
        const MessageArg arg = *next++;
        char number[32];
        if (arg.isText) {
            out += arg.s != nullptr ? arg.s : "";
        } else if (conversion == 'o') {
            std::snprintf(number, sizeof number, "%o", static_cast<unsigned>(arg.i));
            out += number;
        } else {
            std::snprintf(number, sizeof number, "%d", arg.i);
            out += number;
        }
    }
    return out;
}

MessageArg Int(int i) { return {false, i, nullptr}; }
MessageArg Text(const char* s) { return {true, 0, s}; }

}  // namespace

void KepirSqlCompiler::Error(int code) {
    TranError();
    AppendMessage(Fill(GetErrorMess(code), {}).c_str());
    EmergencyExit();
}

void KepirSqlCompiler::ErrorI(int code, int i) {
    TranError();
    AppendMessage(Fill(GetErrorMess(code), {Int(i)}).c_str());
    EmergencyExit();
}

void KepirSqlCompiler::ErrorS(int code, const char* s) {
    TranError();
    AppendMessage(Fill(GetErrorMess(code), {Text(s)}).c_str());
    EmergencyExit();
}

void KepirSqlCompiler::ErrorIS(int code, int i, const char* s) {
    TranError();
    AppendMessage(Fill(GetErrorMess(code), {Int(i), Text(s)}).c_str());
    EmergencyExit();
}

void KepirSqlCompiler::ErrorSS(int code, const char* s1, const char* s2) {
    TranError();
    AppendMessage(Fill(GetErrorMess(code), {Text(s1), Text(s2)}).c_str());
    EmergencyExit();
}
