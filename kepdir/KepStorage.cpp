// The translation tables of the selection compiler: literals, names, the
// selection variables, primaries, the postfix expression and the run tables.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KepCompiler.h"

namespace {

// The entry size in bytes and the step that TableInit passes to the table's Init as its first and
// third arguments.
struct TableShape {
    int size;
    int step;
};

// TbName stores a char pointer per entry, and TbRun stores whole KepirSqlTable objects, each one a
// list of run ranges. Any other kind, All included, gets the shape {0, 0}.
TableShape ShapeOf(TranTablesKind t) {
    using C = KepirSqlCompiler;
    switch (t) {
    case TranTablesKind::TbNumber: return {sizeof(C::NumberEntry), 10};
    case TranTablesKind::TbName: return {sizeof(char*), 20};
    case TranTablesKind::TbPrimary: return {sizeof(C::PrimaryEntry), 30};
    case TranTablesKind::TbExpr: return {sizeof(C::ExprEntry), 30};
    case TranTablesKind::TbDate: return {sizeof(C::DateEntry), 10};
    case TranTablesKind::TbTime: return {sizeof(C::TimeEntry), 10};
    case TranTablesKind::TbField: return {sizeof(C::FieldEntry), 10};
    case TranTablesKind::TbRun: return {sizeof(KepirSqlTable), 10};
    case TranTablesKind::TbRunTab: return {sizeof(C::RunRange), 10};
    default: return {0, 0};
    }
}

// Only kinds 0 to 8 name a single table. Callers that handle All do so before this check;
// everywhere else anything outside that range is error 7.
bool IsTableKind(TranTablesKind t) {
    const int k = static_cast<int>(t);
    return k >= 0 && k <= 8;
}

}  // namespace

KepirSqlCompiler::~KepirSqlCompiler() { ReleaseAll(); }

KepirSqlTable& KepirSqlCompiler::Table(TranTablesKind t, const char* label) {
    switch (t) {
    case TranTablesKind::TbNumber: return TbNumber;
    case TranTablesKind::TbName: return TbName;
    case TranTablesKind::TbPrimary: return TbPrimary;
    case TranTablesKind::TbExpr: return TbExpr;
    case TranTablesKind::TbDate: return TbDate;
    case TranTablesKind::TbTime: return TbTime;
    case TranTablesKind::TbField: return TbField;
    case TranTablesKind::TbRun: return TbRun;
    case TranTablesKind::TbRunTab: return item.runTab;
    default: ErrorS(7, label);
    }
}

// TableDrop(All) stops before TbRunTab, so the run table being built is released here by itself.
void KepirSqlCompiler::ReleaseAll() {
    TableDrop(TranTablesKind::All);
    // A run table still being built when an error left the parser.
    item.runTab.Drop();
}

// Starts a compilation afresh and registers each caller variable as a name in TbName plus a
// FieldEntry holding that name index and its kind. Names are upper-cased. A null vars array
// registers none. A repeated name finds the existing field through TableFind, so the first
// occurrence's kind is kept.
void KepirSqlCompiler::CommonInitialization(int n, const NameAndValueT* vars) {
    errorMessage[0] = '\0';
    ReleaseAll();
    TableInit(TranTablesKind::All);
    if (vars == nullptr) n = 0;
    for (int v = 0; v < n; ++v) {
        char name[32];
        // The length is bounded by the 32-byte field, so an unterminated name is never read past
        // it. It is then cut to 31 characters to leave room for the NUL: a 32-character name keeps
        // 31.
        std::size_t length = strnlen(vars[v].name, sizeof vars[v].name);
        if (length > sizeof name - 1) length = sizeof name - 1;
        for (std::size_t c = 0; c < length; ++c)
            name[c] = static_cast<char>(std::toupper(static_cast<unsigned char>(vars[v].name[c])));
        name[length] = '\0';
        item.field.name = TableAdd(TranTablesKind::TbName, name);
        item.field.kind = vars[v].kind;
        TableAdd(TranTablesKind::TbField);
    }
}

// All re-initialises kinds 0 to 8, the run table being built included, and each table gets its
// shape from ShapeOf. Error 1 is raised when Init fails.
void KepirSqlCompiler::TableInit(TranTablesKind t) {
    if (t == TranTablesKind::All) {
        for (int k = 0; k <= 8; ++k) TableInit(static_cast<TranTablesKind>(k));
        return;
    }
    if (!IsTableKind(t)) ErrorS(7, "TableInit");
    // The entries of the run table being built belong to TbRun by now; every
    // other table is released before it starts afresh.
    if (t != TranTablesKind::TbRunTab) TableDrop(t);
    // item.name points into a string owned by TbName, which TableDrop has just freed.
    if (t == TranTablesKind::TbName) item.name = nullptr;
    const TableShape shape = ShapeOf(t);
    if (Table(t, "TableInit").Init(shape.size, 0, shape.step) < 0) Error(1);
}

// Numbers, dates, times and variables are de-duplicated against the staged item, so a literal
// written twice shares one index. Names are matched by IndName and stored as their own heap
// copies. Primaries, expression items and run ranges are always appended. Any negative index from
// Add is error 1.
int KepirSqlCompiler::TableAdd(TranTablesKind t, const char* name) {
    if (!IsTableKind(t)) ErrorS(7, "CompilerTableAdd");
    int index = -1;
    switch (t) {
    case TranTablesKind::TbNumber:
        if ((index = TableFind(t)) >= 0) return index;
        index = TbNumber.Add(&item.number);
        break;
    case TranTablesKind::TbDate:
        if ((index = TableFind(t)) >= 0) return index;
        index = TbDate.Add(&item.date);
        break;
    case TranTablesKind::TbTime:
        if ((index = TableFind(t)) >= 0) return index;
        index = TbTime.Add(&item.time);
        break;
    case TranTablesKind::TbField:
        if ((index = TableFind(t)) >= 0) return index;
        index = TbField.Add(&item.field);
        break;
    case TranTablesKind::TbName: {
        // A null name is stored and looked up as the empty string.
        if (name == nullptr) name = "";
        if ((index = IndName(name)) >= 0) return index;
        const std::size_t length = std::strlen(name);
        char* copy = static_cast<char*>(MyAlloc(static_cast<int>(length + 1)));
        std::memcpy(copy, name, length + 1);
        index = TbName.Add(&copy);
        // The copy is not yet owned by TbName, so it is freed here before the error is raised.
        if (index < 0) {
            std::free(copy);
            Error(1);
        }
        item.name = copy;
        return index;
    }
    case TranTablesKind::TbPrimary: index = TbPrimary.Add(&item.primary); break;
    case TranTablesKind::TbExpr: index = TbExpr.Add(&item.expr); break;
    case TranTablesKind::TbRunTab: index = item.runTab.Add(&item.run); break;
    case TranTablesKind::TbRun:
        index = TbRun.Add(&item.runTab);
        if (index >= 0) TableInit(TranTablesKind::TbRunTab);  // its entries now belong to TbRun
        break;
    default: break;
    }
    if (index < 0) Error(1);
    return index;
}

// Searches for an entry equal to the staged item and returns -1 when there is none. Numbers must
// match in kind too, so the int 2 and the double 2.0 are separate entries. A variable matches on
// its name index alone, since equal names share one TbName entry.
int KepirSqlCompiler::TableFind(TranTablesKind t) {
    switch (t) {
    case TranTablesKind::TbNumber:
        for (int i = 0; i < TbNumber.Nused(); ++i) {
            const auto* e = static_cast<const NumberEntry*>(TbNumber.Get(i));
            if (e->kind != item.number.kind) continue;
            if (e->kind == 0 ? e->value.i == item.number.value.i : e->value.d == item.number.value.d) return i;
        }
        return -1;
    case TranTablesKind::TbName: return IndName(item.name);
    case TranTablesKind::TbDate:
        for (int i = 0; i < TbDate.Nused(); ++i) {
            const auto* e = static_cast<const DateEntry*>(TbDate.Get(i));
            if (e->day == item.date.day && e->month == item.date.month && e->year == item.date.year) return i;
        }
        return -1;
    case TranTablesKind::TbTime:
        for (int i = 0; i < TbTime.Nused(); ++i) {
            const auto* e = static_cast<const TimeEntry*>(TbTime.Get(i));
            if (e->hour == item.time.hour && e->minute == item.time.minute && e->seconds == item.time.seconds)
                return i;
        }
        return -1;
    case TranTablesKind::TbField:
        for (int i = 0; i < TbField.Nused(); ++i) {
            if (static_cast<const FieldEntry*>(TbField.Get(i))->name == item.field.name) return i;
        }
        return -1;
    default: ErrorS(7, "CompilerTableFind");
    }
}

// For TbName the index is returned as it is. For TbField a name index is resolved to a variable:
// an exact name first, else a unique prefix. With variables RUN and RUNTYPE, "RUN" gives RUN,
// "RUNT" gives RUNTYPE, and "R" matches both and gives -1. The comparison is case-sensitive, and
// the variable names are stored upper-cased.
int KepirSqlCompiler::TableInd(TranTablesKind t, int i) {
    if (t == TranTablesKind::TbName) return i;
    if (t != TranTablesKind::TbField) ErrorS(7, "CompilerTableInd");

    // A name that is exactly a variable's name.
    for (int f = 0; f < TbField.Nused(); ++f) {
        if (static_cast<const FieldEntry*>(TbField.Get(f))->name == i) return f;
    }
    // Otherwise a unique abbreviation: the beginning of exactly one variable's name.
    const char* name = TableName(TranTablesKind::TbName, i);
    const std::size_t length = std::strlen(name);
    int found = -1;
    int matches = 0;
    for (int f = 0; f < TbField.Nused(); ++f) {
        const char* variable = TableName(TranTablesKind::TbName, static_cast<const FieldEntry*>(TbField.Get(f))->name);
        if (length <= std::strlen(variable) && std::strncmp(name, variable, length) == 0) {
            found = f;
            ++matches;
        }
    }
    return matches == 1 ? found : -1;
}

// Both a kind outside 0 to 8 and a null entry from the table's Get are reported as error 7.
void* KepirSqlCompiler::TableGet(TranTablesKind t, int i) {
    if (!IsTableKind(t)) ErrorS(7, "*CompilerTableGet");
    void* entry = Table(t, "*CompilerTableGet").Get(i);
    if (entry == nullptr) ErrorS(7, "*CompilerTableGet");
    return entry;
}

// The returned string stays owned by TbName and lives only until TbName is dropped.
char* KepirSqlCompiler::TableName(TranTablesKind t, int i) {
    if (t != TranTablesKind::TbName) ErrorS(7, "*CompilerTableName");
    return *static_cast<char**>(TableGet(t, i));
}

int KepirSqlCompiler::TableN(TranTablesKind t) {
    if (!IsTableKind(t)) ErrorS(7, "CompilerTableN");
    return Table(t, "CompilerTableN").Nused();
}

// All covers kinds 0 to 7, leaving TbRunTab out. TbName frees each stored string before its table,
// and TbRun drops each run table's storage before the outer table.
void KepirSqlCompiler::TableDrop(TranTablesKind t) {
    switch (t) {
    case TranTablesKind::All:
        for (int k = 0; k <= 7; ++k) TableDrop(static_cast<TranTablesKind>(k));
        return;
    case TranTablesKind::TbName:
        for (int i = 0; i < TbName.Nused(); ++i) std::free(*static_cast<char**>(TbName.Get(i)));
        TbName.Drop();
        item.name = nullptr;
        return;
    case TranTablesKind::TbRun:
        for (int i = 0; i < TbRun.Nused(); ++i) static_cast<KepirSqlTable*>(TbRun.Get(i))->Drop();
        TbRun.Drop();
        return;
    case TranTablesKind::TbRunTab: return;  // its entries are handed to TbRun
    case TranTablesKind::TbNumber: TbNumber.Drop(); return;
    case TranTablesKind::TbPrimary: TbPrimary.Drop(); return;
    case TranTablesKind::TbExpr: TbExpr.Drop(); return;
    case TranTablesKind::TbDate: TbDate.Drop(); return;
    case TranTablesKind::TbTime: TbTime.Drop(); return;
    case TranTablesKind::TbField: TbField.Drop(); return;
    }
}

// A linear, exact, case-sensitive search of TbName; a null name gives -1.
int KepirSqlCompiler::IndName(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < TbName.Nused(); ++i) {
        if (std::strcmp(*static_cast<char**>(TbName.Get(i)), name) == 0) return i;
    }
    return -1;
}

// The name must already be in TbName; its index is then resolved by TableInd.
int KepirSqlCompiler::GetIndByName(TranTablesKind t, const char* name) {
    const int i = IndName(name);
    return i < 0 ? -1 : TableInd(t, i);
}

// A size of zero or less still allocates one byte. An allocation failure is error 1.
void* KepirSqlCompiler::MyAlloc(int n) {
    void* p = std::malloc(n > 0 ? static_cast<std::size_t>(n) : 1);
    if (p == nullptr) Error(1);
    return p;
}

// A double literal is truncated toward zero: 2.9 gives 2 and -2.9 gives -2.
int KepirSqlCompiler::GetInt(int i) {
    const auto* e = static_cast<const NumberEntry*>(TableGet(TranTablesKind::TbNumber, i));
    return e->kind == 0 ? e->value.i : static_cast<int>(e->value.d);
}

double KepirSqlCompiler::GetDouble(int i) {
    const auto* e = static_cast<const NumberEntry*>(TableGet(TranTablesKind::TbNumber, i));
    return e->kind == 0 ? static_cast<double>(e->value.i) : e->value.d;
}

// The titles are indexed by kind 0 to 8, in the same order as ShapeOf. A kind outside that range
// prints nothing.
void KepirSqlCompiler::TablePrint(TranTablesKind t) {
    static const char* const titles[] = {"TbNumber", "TbName", "TbPrimary", "TbExpr",  "TbDate",
                                         "TbTime",   "TbField", "TbRun",    "TbRunTab"};
    if (!IsTableKind(t)) return;
    const int count = TableN(t);
    std::printf("=================== %s:\t\t n = %d\n", titles[static_cast<int>(t)], count);
    for (int i = 0; i < count; ++i) {
        void* entry = TableGet(t, i);
        switch (t) {
        case TranTablesKind::TbNumber: {
            const auto* e = static_cast<const NumberEntry*>(entry);
            if (e->kind == 0)
                std::printf("%15d\n", e->value.i);
            else
                std::printf("%g\n", e->value.d);
            break;
        }
        case TranTablesKind::TbName: std::printf("%s\n", *static_cast<char**>(entry)); break;
        case TranTablesKind::TbField:
            std::printf("%s\n", TableName(TranTablesKind::TbName, static_cast<const FieldEntry*>(entry)->name));
            break;
        case TranTablesKind::TbPrimary: {
            const auto* e = static_cast<const PrimaryEntry*>(entry);
            std::printf("%s\t%d\n", KepirSqlPrint::NameOfPrimaryKind(e->kind), e->index);
            break;
        }
        case TranTablesKind::TbExpr: {
            const auto* e = static_cast<const ExprEntry*>(entry);
            if (e->op != OperationKind::Primary) {
                std::printf("%s\n", KepirSqlPrint::NameOfOperationKind(e->op));
                break;
            }
            std::printf("%s", KepirSqlPrint::NameOfOperationKind(e->op));
            const auto* p = static_cast<const PrimaryEntry*>(TbPrimary.Get(e->a));
            // Get is called directly rather than TableGet, so a primary index with no entry prints
            // a bare line instead of raising error 7.
            if (p == nullptr) {
                std::printf("\n");
                break;
            }
            std::printf("\t%s\t", KepirSqlPrint::NameOfPrimaryKind(p->kind));
            if (p->kind == PrimaryKind::Field) {
                const auto* f = static_cast<const FieldEntry*>(TbField.Get(p->index));
                if (f != nullptr) std::printf("%s", TableName(TranTablesKind::TbName, f->name));
            }
            std::printf("\n");
            break;
        }
        case TranTablesKind::TbDate: {
            const auto* e = static_cast<const DateEntry*>(entry);
            std::printf("%2d - %2d - %4d\n", e->day, e->month, e->year);
            break;
        }
        case TranTablesKind::TbTime: {
            const auto* e = static_cast<const TimeEntry*>(entry);
            std::printf("%2d : %2d : %g\n", e->hour, e->minute, e->seconds);
            break;
        }
        case TranTablesKind::TbRun: {
            const auto* runTable = static_cast<const KepirSqlTable*>(entry);
            if (i > 0) std::printf("---------------------------\n");
            for (int r = 0; r < runTable->Nused(); ++r) {
                const auto* range = static_cast<const RunRange*>(runTable->Get(r));
                std::printf("%10d %10d\n", range->from, range->to);
            }
            break;
        }
        case TranTablesKind::TbRunTab: {
            const auto* range = static_cast<const RunRange*>(entry);
            std::printf("%10d %10d\n", range->from, range->to);
            break;
        }
        default: break;
        }
    }
    std::printf("========================================================\n");
}
