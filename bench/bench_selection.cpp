// Speed of the selection language: compiling a selection of about ten
// conditions, and evaluating it over pre-generated event tags as a directory
// stream's filter does. Anchors in the same run, on the same rows: SQLite
// running the same condition over an in-memory table, and the same predicate
// written by hand in C++ (the floor). Every side hands back the selected
// events, and the lists must be equal.
//
// Selections that are not flat (variables compared with variables,
// arithmetic, nested AND and OR) are evaluated by the prepared operations;
// they are timed against the item-by-item evaluation of the same programs,
// which is what such selections would get without them.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "KepSql.h"
#include "bench_report.h"

namespace {

const char* const kSelection =
    "RUN BETWEEN 1200 AND 1300 AND Class = #3 AND Class != #7\n"
    "AND Exp IN (2, 3, 5) AND Date >= \"01-MAR-1999\" AND Date <= \"31-MAR-1999\"\n"
    "AND Time BETWEEN 08:00 AND 20:30 AND Event > 100 AND Event < 900000";

// The same condition by hand: bit 3 is the value 4, bit 7 the value 64.
inline bool HandPredicate(int klass, int date, double time, int exp, int run, int event) {
    return run >= 1200 && run <= 1300 && (klass & 4) != 0 && (klass & 64) == 0 &&
           (exp == 2 || exp == 3 || exp == 5) && date >= 19990301 && date <= 19990331 && time >= 28800.0 &&
           time <= 73800.0 && event > 100 && event < 900000;
}

const char* const kSqlSelect =
    "SELECT rowid FROM tags WHERE "
    "run BETWEEN 1200 AND 1300 AND (class & 4) != 0 AND (class & 64) = 0 AND exp IN (2, 3, 5) "
    "AND date >= 19990301 AND date <= 19990331 AND time BETWEEN 28800.0 AND 73800.0 "
    "AND event > 100 AND event < 900000";

constexpr std::size_t kTags = 2'000'000;
constexpr int kRepetitions = 7;
constexpr int kCompilesPerRepetition = 2000;

// Not flat: evaluated by the prepared operations.
const char* const kNestedSelections[] = {
    "Class = #3 AND (Run BETWEEN 1200 AND 1300 OR Exp = Run - 1200) AND Event / 2 > 100",
    "(Class * 2 > Exp OR NOT Run = Event) AND Date >= \"01-MAR-1999\" AND Exp + Run < 1300",
    "Exp IN (Run - 1150, 3, 5) OR (Class = #1 OR Class = #2 AND Event > 500000) AND Time > 08:00",
    "Run = Exp OR (Class = 2 OR Run = 1 AND Exp = 2) OR Event - Run > 990000",
    "Exp < Run AND ((Class < 100 AND Exp != Run) AND (Run > 1200 AND Exp = 1)) OR Event < Run * 100",
};

// The selected events: tag indices in ascending order.
using Selected = std::vector<std::uint32_t>;

[[noreturn]] void Fail(const char* what, const char* why) {
    std::fprintf(stderr, "bench_selection: %s: %s\n", what, why);
    std::exit(1);
}

// The six variables of every tag, column by column.
struct Tags {
    std::vector<int> klass, date, exp, run, event;
    std::vector<double> time;

    Tags() {
        std::mt19937 rng(12345);
        for (std::size_t i = 0; i < kTags; ++i) {
            const std::uint32_t a = rng(), b = rng();
            klass.push_back(static_cast<int>(a & 0xFF));
            run.push_back(1150 + static_cast<int>((a >> 8) % 200));
            exp.push_back(1 + static_cast<int>((a >> 16) % 6));
            date.push_back(19990220 + static_cast<int>((b % 3)) * 100 + static_cast<int>((b >> 2) % 10));
            time.push_back(static_cast<double>((b >> 8) % 86400));
            event.push_back(static_cast<int>(rng() % 1000000));
        }
    }
};

const Tags& TheTags() {
    static const Tags tags;
    return tags;
}

// The variables as a directory stream hands them over.
struct SixVars {
    NameAndValueT v[6];
    SixVars() {
        const char* names[] = {"Class", "Date", "Time", "Exp", "Run", "Event"};
        const ValueKind kinds[] = {ValueKind::Int, ValueKind::Date, ValueKind::Time,
                                   ValueKind::Int, ValueKind::Int,  ValueKind::Int};
        for (int i = 0; i < 6; ++i) {
            std::memset(&v[i], 0, sizeof v[i]);
            v[i].kind = kinds[i];
            std::strcpy(v[i].name, names[i]);
        }
    }
};

// A compiled selection (kSelection unless told) with its variables.
struct CompiledSelection {
    SixVars vars;
    KepirSql sql;
    explicit CompiledSelection(const char* text = kSelection) {
        char* msg = nullptr;
        if (sql.Compile(text, 6, vars.v, &msg) != 0) Fail("compile", msg);
    }
};

Selected ByEvaluate(CompiledSelection& c) {
    const Tags& t = TheTags();
    Selected selected;
    char* msg = nullptr;
    for (std::size_t i = 0; i < kTags; ++i) {
        // As a directory stream's filter does: store the tag, then evaluate.
        c.vars.v[0].value.i = t.klass[i];
        c.vars.v[1].value.i = t.date[i];
        c.vars.v[2].value.d = t.time[i];
        c.vars.v[3].value.i = t.exp[i];
        c.vars.v[4].value.i = t.run[i];
        c.vars.v[5].value.i = t.event[i];
        const int r = c.sql.Evaluate(6, c.vars.v, &msg);
        if (r < 0) Fail("Evaluate", msg);
        if (r == 1) selected.push_back(static_cast<std::uint32_t>(i));
    }
    return selected;
}

Selected ByHand() {
    const Tags& t = TheTags();
    Selected selected;
    for (std::size_t i = 0; i < kTags; ++i)
        if (HandPredicate(t.klass[i], t.date[i], t.time[i], t.exp[i], t.run[i], t.event[i]))
            selected.push_back(static_cast<std::uint32_t>(i));
    return selected;
}

// The tags in an in-memory table, rowid = tag index + 1, and the prepared query.
class SqliteTags {
public:
    SqliteTags() {
        const Tags& t = TheTags();
        if (sqlite3_open(":memory:", &db_) != SQLITE_OK) Fail("sqlite3_open", sqlite3_errmsg(db_));
        Exec("CREATE TABLE tags(class INTEGER, date INTEGER, time REAL, exp INTEGER, run INTEGER, event INTEGER)");
        Exec("BEGIN");
        sqlite3_stmt* insert = Prepare("INSERT INTO tags VALUES (?, ?, ?, ?, ?, ?)");
        for (std::size_t i = 0; i < kTags; ++i) {
            sqlite3_bind_int(insert, 1, t.klass[i]);
            sqlite3_bind_int(insert, 2, t.date[i]);
            sqlite3_bind_double(insert, 3, t.time[i]);
            sqlite3_bind_int(insert, 4, t.exp[i]);
            sqlite3_bind_int(insert, 5, t.run[i]);
            sqlite3_bind_int(insert, 6, t.event[i]);
            if (sqlite3_step(insert) != SQLITE_DONE) Fail("insert", sqlite3_errmsg(db_));
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        Exec("COMMIT");
        select_ = Prepare(kSqlSelect);
    }
    ~SqliteTags() {
        sqlite3_finalize(select_);
        sqlite3_close(db_);
    }
    SqliteTags(const SqliteTags&) = delete;
    SqliteTags& operator=(const SqliteTags&) = delete;

    Selected Select() {
        Selected selected;
        int rc;
        while ((rc = sqlite3_step(select_)) == SQLITE_ROW)
            selected.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(select_, 0) - 1));
        if (rc != SQLITE_DONE) Fail("select", sqlite3_errmsg(db_));
        sqlite3_reset(select_);
        return selected;
    }

    sqlite3_stmt* Prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail("prepare", sqlite3_errmsg(db_));
        return stmt;
    }

private:
    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail(sql, sqlite3_errmsg(db_));
    }
    sqlite3* db_ = nullptr;
    sqlite3_stmt* select_ = nullptr;
};

SqliteTags& TheTable() {
    static SqliteTags table;
    return table;
}

const Selected& HandSelected() {
    static const Selected selected = ByHand();
    return selected;
}

void CheckAgainstHand(benchmark::State& state, const Selected& selected) {
    if (selected != HandSelected()) state.SkipWithError("the selected events differ from the hand-written predicate's");
    state.counters["selected"] = static_cast<double>(selected.size());
}

// Per-item figures of each side on its own.
void BM_Compile(benchmark::State& state) {
    SixVars vars;
    char* msg = nullptr;
    for (auto _ : state) {
        KepirSql sql;
        if (sql.Compile(kSelection, 6, vars.v, &msg) != 0) Fail("compile", msg);
        benchmark::DoNotOptimize(sql.Tcode());
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Compile)->Unit(benchmark::kMicrosecond);

void BM_Evaluate(benchmark::State& state) {
    CompiledSelection c;
    for (auto _ : state) CheckAgainstHand(state, ByEvaluate(c));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTags));
}
BENCHMARK(BM_Evaluate)->Iterations(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_HandPredicate(benchmark::State& state) {
    for (auto _ : state) CheckAgainstHand(state, ByHand());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTags));
}
BENCHMARK(BM_HandPredicate)->Iterations(kRepetitions)->Unit(benchmark::kMillisecond);

void BM_SQLite(benchmark::State& state) {
    SqliteTags& table = TheTable();
    for (auto _ : state) CheckAgainstHand(state, table.Select());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kTags));
}
BENCHMARK(BM_SQLite)->Iterations(kRepetitions)->Unit(benchmark::kMillisecond);

std::vector<double> Inverted(std::vector<double> ratios) {
    for (double& r : ratios) r = 1.0 / r;
    return ratios;
}

std::string Micros(const std::vector<double>& seconds) {
    const kep::bench::Spread s = kep::bench::spread_of(seconds);
    char text[128];
    std::snprintf(text, sizeof text, "compile %.3g us (%.3g to %.3g)", s.median * 1e6, s.min * 1e6, s.max * 1e6);
    return text;
}

// The same-run ratios: each side in turn, the selected events compared every time.
void ReportRatios() {
    CompiledSelection c;
    SqliteTags& table = TheTable();
    const auto vsSqlite =
        kep::bench::alternate(kRepetitions, [&] { return ByEvaluate(c); }, [&] { return table.Select(); });
    kep::bench::report("selection Evaluate, ten conditions", "SQLite, same condition and rows", vsSqlite,
                       "speed >= 5");
    const auto vsHand = kep::bench::alternate(kRepetitions, [&] { return ByEvaluate(c); }, [] { return ByHand(); });
    kep::bench::report("selection Evaluate, ten conditions", "hand-written C++ predicate", Inverted(vsHand),
                       "time <= 20");

    // Compiling against SQLite preparing the same condition; the aim is on the time itself.
    std::vector<double> compileSeconds;
    const auto vsPrepare = kep::bench::alternate(
        kRepetitions,
        [&] {
            int compiled = 0;
            const double s = kep::bench::seconds_of([&] {
                for (int k = 0; k < kCompilesPerRepetition; ++k) {
                    KepirSql sql;
                    char* msg = nullptr;
                    if (sql.Compile(kSelection, 6, c.vars.v, &msg) != 0) Fail("compile", msg);
                    compiled += sql.Tcode() != nullptr ? 1 : 0;
                }
            });
            compileSeconds.push_back(s / kCompilesPerRepetition);
            return compiled;
        },
        [&] {
            int prepared = 0;
            for (int k = 0; k < kCompilesPerRepetition; ++k) {
                sqlite3_stmt* stmt = table.Prepare(kSqlSelect);
                prepared += stmt != nullptr ? 1 : 0;
                sqlite3_finalize(stmt);
            }
            return prepared;
        });
    kep::bench::report("selection compile, ten conditions", "SQLite prepare, same condition", Inverted(vsPrepare),
                       "compile < 100 us", Micros(compileSeconds));
}

}  // namespace

// Reaches a compiled selection's item-by-item evaluation: without its prepared
// operations, Evaluate interprets the expression items one by one.
class KepirSqlTestAccess {
public:
    static bool HasPlan(const KepirSql& sql) { return sql.plan.Ready(); }
    static bool HasFlatTests(const KepirSql& sql) { return sql.flat.Ready(); }
    static void DropPlan(KepirSql& sql) { sql.plan.Clear(); }
};

namespace {

// A nested selection twice: with its prepared operations and without.
struct NestedPair {
    CompiledSelection planned, itemwise;
    explicit NestedPair(const char* text) : planned(text), itemwise(text) {
        if (KepirSqlTestAccess::HasFlatTests(planned.sql) || !KepirSqlTestAccess::HasPlan(planned.sql))
            Fail(text, "is not evaluated by the prepared operations");
        KepirSqlTestAccess::DropPlan(itemwise.sql);
    }
};

void ReportNested() {
    std::vector<std::unique_ptr<NestedPair>> pairs;
    for (const char* text : kNestedSelections) pairs.push_back(std::make_unique<NestedPair>(text));
    // Each selection on its own, then all of them in one pass each way.
    for (std::size_t k = 0; k < pairs.size(); ++k) {
        NestedPair& p = *pairs[k];
        const auto ratios = kep::bench::alternate(kRepetitions, [&] { return ByEvaluate(p.planned); },
                                                  [&] { return ByEvaluate(p.itemwise); });
        kep::bench::report("nested selection " + std::to_string(k + 1) + ", prepared operations",
                           "item-by-item evaluation, same program and rows", ratios, "speed >= 2");
    }
    auto all = [&](bool planned) {
        std::vector<Selected> selected;
        for (auto& p : pairs) selected.push_back(ByEvaluate(planned ? p->planned : p->itemwise));
        return selected;
    };
    const auto ratios = kep::bench::alternate(kRepetitions, [&] { return all(true); }, [&] { return all(false); });
    kep::bench::report("nested selections 1-5, prepared operations", "item-by-item evaluation, same programs and rows",
                       ratios, "speed >= 2");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    HandSelected();  // the tags and the reference list, made before any timing
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    ReportRatios();
    ReportNested();
    return 0;
}
