// Shared helpers of the selection language tests: the six variables of the
// event-directory streams, compiling and evaluating, and a token reader.
#pragma once
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "KepCompiler.h"
#include "KepSql.h"

// Reaches the item-by-item evaluation that the prepared operations stand in for.
class KepirSqlTestAccess {
public:
    static bool HasPlan(const KepirSql& sql) { return sql.plan.Ready(); }
    static bool HasFlatTests(const KepirSql& sql) { return sql.flat.Ready(); }
    static int EvaluateItemByItem(KepirSql& sql, int n, const NameAndValueT* vars, char** msg) {
        *msg = sql.interpreterMessage;
        if (sql.items.empty()) return 1;
        try {
            sql.CheckVariables(n, vars);
            return sql.Interpret();
        } catch (const KepSqlInterpreterExit&) {
            return -1;
        }
    }
};

namespace kep::test {

// One event's values of the six selection variables.
struct Event {
    int klass = 0;
    int date = 19990315;  // yyyymmdd
    double time = 0.0;    // seconds since midnight
    int exp = 1;
    int run = 1;
    int event = 1;
};

// The variables as the directory streams hand them over: Class, Date, Time,
// Exp, Run, Event, in this order and with these kinds.
class SixVars {
public:
    SixVars() {
        Set(0, "Class", ValueKind::Int);
        Set(1, "Date", ValueKind::Date);
        Set(2, "Time", ValueKind::Time);
        Set(3, "Exp", ValueKind::Int);
        Set(4, "Run", ValueKind::Int);
        Set(5, "Event", ValueKind::Int);
    }
    explicit SixVars(const Event& e) : SixVars() { Fill(e); }

    void Fill(const Event& e) {
        vars_[0].value.i = e.klass;
        vars_[1].value.i = e.date;
        vars_[2].value.d = e.time;
        vars_[3].value.i = e.exp;
        vars_[4].value.i = e.run;
        vars_[5].value.i = e.event;
    }
    void Set(int i, const char* name, ValueKind kind) {
        vars_[i].kind = kind;
        vars_[i].value.d = 0.0;
        std::memset(vars_[i].name, 0, sizeof vars_[i].name);
        std::strncpy(vars_[i].name, name, sizeof vars_[i].name - 1);
    }
    NameAndValueT* data() { return vars_; }
    NameAndValueT& operator[](int i) { return vars_[i]; }
    static constexpr int size() { return 6; }

private:
    NameAndValueT vars_[6];
};

// The message of a failed compilation, or "" when the text compiles.
inline std::string CompileMessage(KepirSql& sql, const std::string& text) {
    SixVars vars;
    char* msg = nullptr;
    if (sql.Compile(text.c_str(), vars.size(), vars.data(), &msg) == 0) return "";
    return msg != nullptr ? msg : "(no message)";
}

inline std::string CompileMessage(const std::string& text) {
    KepirSql sql;
    return CompileMessage(sql, text);
}

// The runs that NextRun walks, at most `limit` of them (a trailing -1 included).
inline std::vector<int> Walk(KepirSql& sql, int limit = 20) {
    std::vector<int> runs;
    for (int i = 0; i < limit; ++i) {
        const int r = sql.NextRun();
        runs.push_back(r);
        if (r < 0) break;
    }
    return runs;
}

// The head of a compiler message: the line echoed after two blanks and the
// caret line ("--", column - 1 dashes, "^").
inline std::string Head(const std::string& line, int column) {
    return "KepirSql error at the following line:\n  " + line + "\n--" +
           std::string(column > 1 ? static_cast<std::size_t>(column - 1) : 0, '-') + "^\n";
}

// A compiler with the six variables entered, for driving the lexer and the
// tables directly. Errors leave by KepSqlCompilerExit; Message() holds the text.
class CompilerFixture : public KepirSqlCompiler {
public:
    CompilerFixture() {
        SixVars vars;
        CommonInitialization(vars.size(), vars.data());
    }

    struct Token {
        int code;
        int value;
    };

    // All tokens of text in the given pass, the start token and -1 included.
    // Returns false (message in Message()) when the lexer raised an error.
    bool Tokens(const char* text, LexStartKind pass, std::vector<Token>& out) {
        LexInit(pass);
        lexInput = text;
        try {
            for (int guard = 0; guard < 10000; ++guard) {
                int value = -12345;
                const int code = LexNext(&value);
                out.push_back({code, value});
                if (code == -1) break;
            }
        } catch (const KepSqlCompilerExit&) {
            return false;
        }
        return true;
    }
};

// The T-code of a compiled selection read back field by field, independently
// of the compiler's own reader.
struct DecodedTcode {
    int size = 0;
    std::vector<std::string> names;
    struct Number {
        int kind;
        int i;
        double d;
    };
    std::vector<Number> numbers;
    std::vector<std::vector<int>> dates;  // {day, month, year}
    struct Time {
        int hour, minute;
        double seconds;
    };
    std::vector<Time> times;
    std::vector<std::pair<int, int>> fields;     // {name index, kind}
    std::vector<std::pair<int, int>> primaries;  // {kind, index}
    std::vector<std::vector<int>> items;         // {op, a, b}
    std::vector<std::pair<int, int>> runs;       // {from, to}
    std::size_t bytesRead = 0;
};

inline DecodedTcode Decode(const char* block) {
    DecodedTcode out;
    std::size_t at = 0;
    auto word = [&] {
        int v;
        std::memcpy(&v, block + at, 4);
        at += 4;
        return v;
    };
    auto real = [&] {
        double v;
        std::memcpy(&v, block + at, 8);
        at += 8;
        return v;
    };
    out.size = word();
    for (int n = word(); n > 0; --n) {
        const int length = word();
        out.names.emplace_back(block + at);
        at += static_cast<std::size_t>(length);
    }
    for (int n = word(); n > 0; --n) {
        DecodedTcode::Number number{};
        number.kind = word();
        if (number.kind == 0) {
            number.i = word();
            word();
        } else {
            number.d = real();
        }
        out.numbers.push_back(number);
    }
    for (int n = word(); n > 0; --n) {
        const int day = word(), month = word(), year = word();
        out.dates.push_back({day, month, year});
    }
    for (int n = word(); n > 0; --n) {
        const int hour = word(), minute = word();
        out.times.push_back({hour, minute, real()});
    }
    for (int n = word(); n > 0; --n) {
        const int name = word();
        out.fields.emplace_back(name, word());
    }
    for (int n = word(); n > 0; --n) {
        const int kind = word();
        out.primaries.emplace_back(kind, word());
    }
    for (int n = word(); n > 0; --n) {
        const int op = word(), a = word(), b = word();
        out.items.push_back({op, a, b});
    }
    for (int n = word(); n > 0; --n) {
        const int from = word();
        out.runs.emplace_back(from, word());
    }
    out.bytesRead = at;
    return out;
}

}  // namespace kep::test
