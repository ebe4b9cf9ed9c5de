// Run-range tables of pass 2: each table is a list of ranges {from, to} in
// ascending order without overlaps. The tables in TbRun behave as a stack:
// an operation leaves its result in the lower of its operands' entries.
#include <algorithm>
#include <climits>
#include <iterator>
#include <vector>

#include "KepCompiler.h"

namespace {

constexpr long long kLastRun = 99999999;

using Range = KepirSqlCompiler::RunRange;

std::vector<Range> RangesOf(const KepirSqlTable& table) {
    std::vector<Range> ranges;
    ranges.reserve(static_cast<std::size_t>(table.Nused()));
    for (int i = 0; i < table.Nused(); ++i) ranges.push_back(*static_cast<const Range*>(table.Get(i)));
    return ranges;
}

}  // namespace

int KepirSqlCompiler::RunOperation(OperationKind op, int a, int b) {
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    if (op != OperationKind::Not && op != OperationKind::Add && op != OperationKind::And &&
        op != OperationKind::Or)
        ErrorS(7, "TypeOfOperation");

    auto* t1 = static_cast<KepirSqlTable*>(TableGet(TranTablesKind::TbRun, lo));
    const std::vector<Range> first = RangesOf(*t1);
    std::vector<Range> second;
    if (op == OperationKind::And || op == OperationKind::Or)
        second = RangesOf(*static_cast<const KepirSqlTable*>(TableGet(TranTablesKind::TbRun, hi)));

    item.runTab.Drop();
    TableInit(TranTablesKind::TbRunTab);
    auto add = [this](long long from, long long to) {
        item.run = {static_cast<int>(from), static_cast<int>(to)};
        TableAdd(TranTablesKind::TbRunTab);
    };

    switch (op) {
    case OperationKind::Not: {  // complement within 1 .. 99999999
        long long from = 1;
        for (const Range& r : first) {
            const long long to = static_cast<long long>(r.from) - 1;
            if (from <= to) add(from, to);
            from = static_cast<long long>(r.to) + 1;
        }
        if (from <= kLastRun) add(from, kLastRun);
        break;
    }
    case OperationKind::Add:  // merge touching ranges
        if (first.size() < 2) {
            TableInit(TranTablesKind::TbRunTab);
            return lo;
        }
        {
            Range cur = first[0];
            for (std::size_t i = 1; i < first.size(); ++i) {
                if (static_cast<long long>(first[i].from) != static_cast<long long>(cur.to) + 1) {
                    add(cur.from, cur.to);
                    cur.from = first[i].from;
                }
                cur.to = first[i].to;
            }
            add(cur.from, cur.to);
        }
        break;
    case OperationKind::And: {  // intersection
        std::size_t i = 0, j = 0;
        while (i < first.size() && j < second.size()) {
            if (first[i].to < second[j].from) {
                ++i;
            } else if (second[j].to < first[i].from) {
                ++j;
            } else {
                add(std::max(first[i].from, second[j].from), std::min(first[i].to, second[j].to));
                if (second[j].to < first[i].to)
                    ++j;
                else
                    ++i;
            }
        }
        break;
    }
    case OperationKind::Or: {  // union: ranges sharing a run become one, touching ones stay apart
        std::vector<Range> all;
        all.reserve(first.size() + second.size());
        std::merge(first.begin(), first.end(), second.begin(), second.end(), std::back_inserter(all),
                   [](const Range& x, const Range& y) { return x.from < y.from; });
        if (!all.empty()) {
            Range cur = all[0];
            for (std::size_t k = 1; k < all.size(); ++k) {
                if (all[k].from <= cur.to) {
                    cur.to = std::max(cur.to, all[k].to);
                } else {
                    add(cur.from, cur.to);
                    cur = all[k];
                }
            }
            add(cur.from, cur.to);
        }
        break;
    }
    default: break;
    }

    t1->Drop();
    TbRun.Replace(&item.runTab, lo);
    TableInit(TranTablesKind::TbRunTab);  // its entries now belong to TbRun[lo]
    if ((op == OperationKind::And || op == OperationKind::Or) && hi != lo && hi == TbRun.Nused() - 1) {
        static_cast<KepirSqlTable*>(TbRun.Get(hi))->Drop();
        TbRun.Pop();
    }
    return lo;
}

void KepirSqlCompiler::RunTabAppend(long long from, long long to) {
    if (from > to) return;  // an empty range selects no run
    from = std::clamp<long long>(from, INT_MIN, INT_MAX);
    to = std::clamp<long long>(to, INT_MIN, INT_MAX);
    item.run = {static_cast<int>(from), static_cast<int>(to)};
    TableAdd(TranTablesKind::TbRunTab);
}

int KepirSqlCompiler::RunTabFinish() {
    // Lists are written in any order and comparisons may overlap: sort the
    // term's ranges and join those that overlap or touch, so that the
    // run-range operations see ascending ranges without overlaps.
    std::vector<Range> ranges = RangesOf(item.runTab);
    std::sort(ranges.begin(), ranges.end(), [](const Range& x, const Range& y) { return x.from < y.from; });
    int kept = 0;
    for (const Range& r : ranges) {
        auto* last = kept > 0 ? static_cast<Range*>(item.runTab.Get(kept - 1)) : nullptr;
        if (last != nullptr && static_cast<long long>(r.from) <= static_cast<long long>(last->to) + 1) {
            last->to = std::max(last->to, r.to);
        } else {
            item.runTab.Replace(&r, kept++);
        }
    }
    item.runTab.used = kept;
    return TableAdd(TranTablesKind::TbRun);
}
