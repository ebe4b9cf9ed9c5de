// Speed of the selection language: compiling a selection of about ten
// conditions, and evaluating it over pre-generated event tags. Anchors in the
// same run: the same predicate written by hand in C++ (the floor) and SQLite
// running it over the same rows in an in-memory table.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#ifdef KEP_BENCH_SQLITE
#include <sqlite3.h>
#endif

#include "KepSql.h"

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

const char* const kSqlWhere =
    "run BETWEEN 1200 AND 1300 AND (class & 4) != 0 AND (class & 64) = 0 AND exp IN (2, 3, 5) "
    "AND date >= 19990301 AND date <= 19990331 AND time BETWEEN 28800.0 AND 73800.0 "
    "AND event > 100 AND event < 900000";

constexpr std::size_t kTags = 10'000'000;

// The six variables of every tag, column by column.
struct Tags {
    std::vector<int> klass, date, exp, run, event;
    std::vector<double> time;

    Tags() {
        klass.resize(kTags);
        date.resize(kTags);
        time.resize(kTags);
        exp.resize(kTags);
        run.resize(kTags);
        event.resize(kTags);
        std::mt19937 rng(12345);
        for (std::size_t i = 0; i < kTags; ++i) {
            const std::uint32_t a = rng(), b = rng();
            klass[i] = static_cast<int>(a & 0xFF);
            run[i] = 1150 + static_cast<int>((a >> 8) % 200);
            exp[i] = 1 + static_cast<int>((a >> 16) % 6);
            date[i] = 19990220 + static_cast<int>((b % 3)) * 100 + static_cast<int>((b >> 2) % 10);
            time[i] = static_cast<double>((b >> 8) % 86400);
            event[i] = static_cast<int>(rng() % 1000000);
        }
    }
};

const Tags& TheTags() {
    static const Tags tags;
    return tags;
}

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

std::size_t HandCount() {
    const Tags& t = TheTags();
    std::size_t selected = 0;
    for (std::size_t i = 0; i < kTags; ++i)
        selected += HandPredicate(t.klass[i], t.date[i], t.time[i], t.exp[i], t.run[i], t.event[i]) ? 1 : 0;
    return selected;
}

std::map<std::string, double> nsPerItem;  // filled by the benchmarks, read by main

void Record(benchmark::State& state, std::size_t itemsPerIteration) {
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * itemsPerIteration));
}

void BM_Compile(benchmark::State& state) {
    SixVars vars;
    char* msg = nullptr;
    for (auto _ : state) {
        KepirSql sql;
        if (sql.Compile(kSelection, 6, vars.v, &msg) != 0) {
            state.SkipWithError(msg);
            break;
        }
        benchmark::DoNotOptimize(sql.Tcode());
    }
    Record(state, 1);
}
BENCHMARK(BM_Compile)->Iterations(100000)->Unit(benchmark::kMicrosecond);

void BM_Evaluate(benchmark::State& state) {
    const Tags& t = TheTags();
    const std::size_t expected = HandCount();
    SixVars vars;
    KepirSql sql;
    char* msg = nullptr;
    if (sql.Compile(kSelection, 6, vars.v, &msg) != 0) {
        state.SkipWithError(msg);
        return;
    }
    for (auto _ : state) {
        std::size_t selected = 0;
        for (std::size_t i = 0; i < kTags; ++i) {
            // As a directory stream's filter does: store the tag, then evaluate.
            vars.v[0].value.i = t.klass[i];
            vars.v[1].value.i = t.date[i];
            vars.v[2].value.d = t.time[i];
            vars.v[3].value.i = t.exp[i];
            vars.v[4].value.i = t.run[i];
            vars.v[5].value.i = t.event[i];
            const int r = sql.Evaluate(6, vars.v, &msg);
            if (r < 0) {
                state.SkipWithError(msg);
                return;
            }
            selected += static_cast<std::size_t>(r);
        }
        if (selected != expected) {
            state.SkipWithError("the selection and the hand-written predicate disagree");
            return;
        }
        state.counters["selected"] = static_cast<double>(selected);
    }
    Record(state, kTags);
}
BENCHMARK(BM_Evaluate)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_HandPredicate(benchmark::State& state) {
    const Tags& t = TheTags();
    for (auto _ : state) {
        std::size_t selected = 0;
        for (std::size_t i = 0; i < kTags; ++i) {
            const bool r = HandPredicate(t.klass[i], t.date[i], t.time[i], t.exp[i], t.run[i], t.event[i]);
            benchmark::DoNotOptimize(r);
            selected += r ? 1 : 0;
        }
        state.counters["selected"] = static_cast<double>(selected);
    }
    Record(state, kTags);
}
BENCHMARK(BM_HandPredicate)->Iterations(3)->Unit(benchmark::kMillisecond);

#ifdef KEP_BENCH_SQLITE
struct SqliteTable {
    sqlite3* db = nullptr;
    SqliteTable() {
        const Tags& t = TheTags();
        sqlite3_open(":memory:", &db);
        sqlite3_exec(db, "CREATE TABLE tags(class INTEGER, date INTEGER, time REAL, exp INTEGER, run INTEGER, "
                         "event INTEGER)", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO tags VALUES (?, ?, ?, ?, ?, ?)", -1, &insert, nullptr);
        for (std::size_t i = 0; i < kTags; ++i) {
            sqlite3_bind_int(insert, 1, t.klass[i]);
            sqlite3_bind_int(insert, 2, t.date[i]);
            sqlite3_bind_double(insert, 3, t.time[i]);
            sqlite3_bind_int(insert, 4, t.exp[i]);
            sqlite3_bind_int(insert, 5, t.run[i]);
            sqlite3_bind_int(insert, 6, t.event[i]);
            sqlite3_step(insert);
            sqlite3_reset(insert);
        }
        sqlite3_finalize(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    ~SqliteTable() { sqlite3_close(db); }
};

void BM_SQLite(benchmark::State& state) {
    static SqliteTable table;
    const std::size_t expected = HandCount();
    const std::string query = std::string("SELECT count(*) FROM tags WHERE ") + kSqlWhere;
    sqlite3_stmt* select = nullptr;
    if (sqlite3_prepare_v2(table.db, query.c_str(), -1, &select, nullptr) != SQLITE_OK) {
        state.SkipWithError(sqlite3_errmsg(table.db));
        return;
    }
    for (auto _ : state) {
        sqlite3_step(select);
        const auto selected = static_cast<std::size_t>(sqlite3_column_int64(select, 0));
        sqlite3_reset(select);
        if (selected != expected) {
            state.SkipWithError("SQLite and the hand-written predicate disagree");
            break;
        }
        state.counters["selected"] = static_cast<double>(selected);
    }
    sqlite3_finalize(select);
    Record(state, kTags);
}
BENCHMARK(BM_SQLite)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

// Collects the time per item of each benchmark to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0) continue;
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto items = run.counters.find("items_per_second");
            double perIteration = 1;
            if (items != run.counters.end() && items->second.value > 0)
                perIteration = items->second.value * seconds;
            nsPerItem[run.benchmark_name()] = seconds * 1e9 / perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    auto get = [](const char* prefix) {
        for (const auto& [name, ns] : nsPerItem)
            if (name.rfind(prefix, 0) == 0) return ns;
        return 0.0;
    };
    const double compile = get("BM_Compile"), evaluate = get("BM_Evaluate"), hand = get("BM_HandPredicate"),
                 sqlite = get("BM_SQLite");
    std::printf("\nselection of about ten conditions:\n");
    if (compile > 0) std::printf("  compile                   %10.2f us per compilation\n", compile / 1000.0);
    if (evaluate > 0) std::printf("  Evaluate                  %10.1f ns per tag  %8.2f Mtags/s\n", evaluate, 1e3 / evaluate);
    if (hand > 0) std::printf("  hand-written predicate    %10.1f ns per tag  %8.2f Mtags/s\n", hand, 1e3 / hand);
    if (sqlite > 0) std::printf("  SQLite                    %10.1f ns per tag  %8.2f Mtags/s\n", sqlite, 1e3 / sqlite);
    if (evaluate > 0 && hand > 0) std::printf("  Evaluate / hand-written   %10.2f (aim: 20 or less)\n", evaluate / hand);
    if (evaluate > 0 && sqlite > 0) std::printf("  SQLite / Evaluate         %10.2f (aim: 1 or more, goal 5)\n", sqlite / evaluate);
    return 0;
}
