// libFuzzer target: any text compiles or fails with a message, and whatever
// compiles evaluates (exactly as the item-by-item evaluation does) and walks
// its runs without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "test_selection_support.h"

namespace {

void SetVar(NameAndValueT& v, const char* name, ValueKind kind) {
    std::memset(&v, 0, sizeof v);
    v.kind = kind;
    std::strncpy(v.name, name, sizeof v.name - 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at the first NUL by Compile
    NameAndValueT vars[6];
    SetVar(vars[0], "Class", ValueKind::Int);
    SetVar(vars[1], "Date", ValueKind::Date);
    SetVar(vars[2], "Time", ValueKind::Time);
    SetVar(vars[3], "Exp", ValueKind::Int);
    SetVar(vars[4], "Run", ValueKind::Int);
    SetVar(vars[5], "Event", ValueKind::Int);

    KepirSql sql;
    char* msg = nullptr;
    const int rc = sql.Compile(text.c_str(), 6, vars, &msg);
    if (msg == nullptr || std::strlen(msg) > 2047) std::abort();
    if (rc != 0) {
        if (rc != -1 || *msg == '\0') std::abort();
        return 0;
    }
    const int samples[][6] = {{0, 19990315, 0, 1, 1, 1}, {-1, 20000101, 86400, 0, 5, 7}, {4, 0, 43200, -3, 0, 2}};
    for (const auto& s : samples) {
        vars[0].value.i = s[0];
        vars[1].value.i = s[1];
        vars[2].value.d = s[2];
        vars[3].value.i = s[3];
        vars[4].value.i = s[4];
        vars[5].value.i = s[5];
        const int result = sql.Evaluate(6, vars, &msg);
        if (result < -1 || result > 1 || msg == nullptr) std::abort();
        const std::string message = msg;
        char* itemMsg = nullptr;
        if (KepirSqlTestAccess::EvaluateItemByItem(sql, 6, vars, &itemMsg) != result) std::abort();
        if (result < 0 && message != itemMsg) std::abort();
    }
    int previous = -1;
    for (int i = 0; i < 64; ++i) {
        const int run = sql.NextRun();
        if (run < 0) break;
        if (run <= previous) std::abort();  // the walk only goes up
        previous = run;
    }
    return 0;
}
