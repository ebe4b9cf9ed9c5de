// A compiled selection: compilation, the unpacked T-code and the run walk.
#include "KepSql.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "retcodes.h"

namespace {

// The highest run number the walk without run ranges reaches; NextRun answers -1 once currentRun
// has got there.
constexpr int kLastRun = 99999999;

// Reads the T-code field by field; entries are not aligned. Reading past the
// block's end means the block is not what the writer made.
class TcodeReader {
public:
    TcodeReader(const char* block, int size) : cursor_(block), end_(block + size) {}
    // The remaining bytes are measured against end_, which comes from the size word the block
    // starts with.
    bool Fits(std::size_t n) const { return static_cast<std::size_t>(end_ - cursor_) >= n; }
    int Word() {
        int value;
        Take(&value, sizeof value);
        return value;
    }
    double Real() {
        double value;
        Take(&value, sizeof value);
        return value;
    }
    const char* Here() const { return cursor_; }
    void Skip(std::size_t n) { cursor_ += n; }
    bool ok = true;

private:
    // On a short read the output is zero-filled and ok turns false, so the caller keeps reading
    // zeros; the unpacking loops test ok and stop.
    void Take(void* out, std::size_t n) {
        if (!Fits(n)) {
            ok = false;
            std::memset(out, 0, n);
            return;
        }
        std::memcpy(out, cursor_, n);
        cursor_ += n;
    }
    const char* cursor_;
    const char* end_;
};

}  // namespace

KepirSql::KepirSql() = default;

KepirSql::~KepirSql() { Drop(); }

int KepirSql::Compile(const char* text, int n, const NameAndValueT* vars, char** msg) {
    // Dropping first leaves every array empty, because GetTcode only appends to them.
    if (compiled != 0 || tcode != nullptr) Drop();
    char* block = nullptr;
    if (SelectCompiler(text, n, vars, msg, &block) < 0) {
        compiled = 0;
        return KEP_FAILURE;
    }
    // From here the block belongs to tcode and is released with std::free; the strings in names
    // point into it and stay valid only as long as it does.
    tcode.reset(block);
    compiled = 1;
    // GetTcode reports a malformed block or a failed allocation through Error, which throws;
    // catching it here drops the half-unpacked program and hands the caller the message.
    try {
        GetTcode();
    } catch (const KepSqlInterpreterExit&) {
        Drop();
        *msg = interpreterMessage;
        return KEP_FAILURE;
    }
    return KEP_SUCCESS;
}

void KepirSql::Drop() {
    // With items emptied, Evaluate returns 1 before it looks at compiled.
    tcode.reset();
    names = {};
    numbers = {};
    dates = {};
    times = {};
    fields = {};
    fieldValues = {};
    primaries = {};
    items = {};
    runs = {};
    stack = {};
    plan.Clear();
    flat.Clear();
    checkedVars = nullptr;
    // checkedVars nullptr and checkedCount -1 make SameVariablesAsLastTime fail, so the next
    // evaluation does the full check.
    checkedCount = -1;
    checkedLongNames = false;
    checked = {};
    compiled = 0;
    rangeIndex = -1;
    currentRun = 0;
    top = -1;
}

void KepirSql::GetTcode() {
    try {
        const char* block = tcode.get();
        int size = 0;
        // The block's first word is its total size in bytes, which bounds the reader; the Word
        // call after it steps over that same word.
        std::memcpy(&size, block, sizeof size);
        TcodeReader in(block, size);
        in.Word();

        const int nNames = in.Word();
        for (int i = 0; i < nNames && in.ok; ++i) {
            const int length = in.Word();
            // Each name is a length word, its terminating NUL included, followed by the bytes; a
            // zero length, a name running past the block or a last byte other than NUL is
            // rejected, so every pointer kept in names is a complete C string.
            if (length < 1 || !in.Fits(static_cast<std::size_t>(length)) || in.Here()[length - 1] != '\0') {
                in.ok = false;
                break;
            }
            names.push_back(in.Here());
            in.Skip(static_cast<std::size_t>(length));
        }

        const int nNumbers = in.Word();
        for (int i = 0; i < nNumbers && in.ok; ++i) {
            ValueT v{};
            const int kind = in.Word();
            // Kind 0 is an int followed by an unused word, so both forms take the same eight bytes
            // after the kind word.
            if (kind == 0) {
                v.kind = ValueKind::Int;
                v.value.i = in.Word();
                in.Word();
            } else {
                v.kind = ValueKind::Double;
                v.value.d = in.Real();
            }
            numbers.push_back(v);
        }

        const int nDates = in.Word();
        for (int i = 0; i < nDates && in.ok; ++i) {
            const int day = in.Word();
            const int month = in.Word();
            const int year = in.Word();
            ValueT v{};
            v.kind = ValueKind::Date;
            // Dates are packed as yyyymmdd so that int comparison orders them: day 5, month 3,
            // year 1999 gives 19990305.
            v.value.i = year * 10000 + month * 100 + day;
            dates.push_back(v);
        }

        const int nTimes = in.Word();
        for (int i = 0; i < nTimes && in.ok; ++i) {
            const int hour = in.Word();
            const int minute = in.Word();
            const double seconds = in.Real();
            ValueT v{};
            v.kind = ValueKind::Time;
            // Times become seconds of the day: hour 1, minute 2, seconds 5.5 give 3725.5.
            v.value.d = hour * 3600.0 + minute * 60.0 + seconds;
            times.push_back(v);
        }

        const int nFields = in.Word();
        for (int i = 0; i < nFields && in.ok; ++i) {
            FieldEntry f{};
            f.name = in.Word();
            f.kind = static_cast<ValueKind>(in.Word());
            // The name index must address an unpacked name, because CheckVariables and Print look
            // the name up with it.
            if (f.name < 0 || f.name >= static_cast<int>(names.size())) in.ok = false;
            fields.push_back(f);
        }
        // One value slot per field; CheckVariables and CopyValues fill them and Field primaries
        // read them.
        fieldValues.assign(fields.size(), ValueT{});
        checked.reserve(fields.size());  // so that evaluating never allocates

        const int nPrimaries = in.Word();
        for (int i = 0; i < nPrimaries && in.ok; ++i) {
            PrimaryEntry p{};
            p.kind = static_cast<PrimaryKind>(in.Word());
            p.index = in.Word();
            primaries.push_back(p);
        }

        const int nItems = in.Word();
        for (int i = 0; i < nItems && in.ok; ++i) {
            ExprEntry e{};
            e.op = static_cast<OperationKind>(in.Word());
            e.a = in.Word();
            e.b = in.Word();
            items.push_back(e);
        }
        // Each item pushes at most one entry, so one stack entry per item is always enough;
        // PushPrimary still checks the bound.
        stack.assign(items.size(), ValueT{});

        const int nRuns = in.Word();
        for (int i = 0; i < nRuns && in.ok; ++i) {
            RunRange r{};
            r.from = in.Word();
            r.to = in.Word();
            runs.push_back(r);
        }
        // Any short read or bad name leaves ok false and raises error 3, which passes through the
        // bad_alloc handler below and reaches Compile.
        if (!in.ok) Error(3);
        const KepSqlPlan::Sources sources{&items, &primaries, &numbers, &dates, &times, &fieldValues, &fields};
        // Flat tests are built only when the plan could be built; Evaluate prefers flat tests,
        // then the plan, then Interpret.
        if (plan.Build(sources)) flat.Build(sources);
    } catch (const std::bad_alloc&) {
        Error(1);
    }
    // Resetting the walk makes the next NextRun start at the first range.
    rangeIndex = -1;
    currentRun = 0;
}

int KepirSql::NextRun() {
    const int count = static_cast<int>(runs.size());
    if (count == 0) {
        // No run restriction: every run in turn, up to the last run number.
        if (currentRun >= kLastRun) return -1;
        return ++currentRun;
    }
    // Worked example with ranges 5..6 and 9..9: the calls return 5, 6, then 9, and -1 from then
    // on, since rangeIndex stays at the count.
    if (rangeIndex >= count) return -1;
    if (rangeIndex < 0) {
        rangeIndex = 0;
        currentRun = runs[0].from;
        return currentRun;
    }
    if (currentRun >= runs[static_cast<std::size_t>(rangeIndex)].to) {
        if (++rangeIndex >= count) return -1;
        currentRun = runs[static_cast<std::size_t>(rangeIndex)].from;
        return currentRun;
    }
    return ++currentRun;
}

int KepirSql::Print(const char* title) {
    std::printf("-----  %s  -----\n", title != nullptr ? title : "");
    for (std::size_t i = 0; i < fields.size(); ++i)
        std::printf("FIELD %d:   %s\n", static_cast<int>(i), names[static_cast<std::size_t>(fields[i].name)]);
    return 0;
}

void KepirSql::Error(int code) {
    static const char* const texts[] = {
        nullptr,
        "not enought memory",
        "different field description for Compile and Evaluate",
        "(internal) wrong Expr table structure",
        "Evaluation without Compilation",
        "bit number must be between 1 and 32",
        "division by zero",
    };
    // Codes 1 to 6 index the texts; any other code is reported with its number, and either message
    // is left in interpreterMessage for the catching caller.
    if (code >= 1 && code <= 6)
        std::snprintf(interpreterMessage, sizeof interpreterMessage, "KepirSql interpreter error: %s", texts[code]);
    else
        std::snprintf(interpreterMessage, sizeof interpreterMessage,
                      "KepirSql interpreter error: unknown interpreter error: %d", code);
    // Compile, Evaluate and GetStkValue catch this, so it never leaves the class.
    throw KepSqlInterpreterExit{};
}
