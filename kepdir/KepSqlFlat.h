// The common shape of a selection as a flat array of uniform tests: AND, OR
// and NOT over conditions that compare one variable with literals (=, !=, <,
// <=, >, >=, BETWEEN, IN, bit numbers). Every such condition becomes one or a
// few tests of one of two forms, prepared once:
//
//   an int variable v (Int, Date):  d = (v & mask) - lo, unsigned 32 bits;
//                                   holds when d <= span and bit d % 64 of members is set
//   a real variable v (Double, Time): holds when low <= v <= high
//
// The int form covers ranges (members all ones), bit tests (mask, lo 1: some
// bit set) and small sets (members a bitmap of a 64-wide window). A test that
// does not decide goes on with the next one; one that decides jumps forward,
// to another test or to the result, in the order the conditions are written.
// Neighbours that decide alike (the conditions of one AND) are looked at
// together and then branched on once: a branch per condition on random tags
// is mostly mispredicted, one per few conditions mostly not.
//
// None of these conditions can raise an error or depend on another, so
// skipping those that do not matter, or looking at a few together, gives
// exactly the results of evaluating every item. A program of any other shape
// gets no tests (Build returns false) and keeps the plan.
#pragma once
#include <cstdint>
#include <vector>

#include "KepSqlPlan.h"
#include "KepSqlTypes.h"

class KepSqlFlatTests {
public:
    struct Test {
        const KepSqlValue* var;  // the variable's value, where Bind put it
        std::uint64_t members;   // int: the offsets from lo that belong
        double low, high;        // real: the closed range
        std::uint32_t mask, lo, span;  // int
        int jumpTo;              // the next test, or count (true) or count + 1 (false)
        std::uint8_t real;       // 1: the variable is read as a double
        std::uint8_t jumpOn;     // the outcome (0 or 1) that jumps to jumpTo
        int field;               // which variable
        int blockEnd;            // tests from here to blockEnd share jumpOn and jumpTo
        std::uint32_t goOnHits;  // hits from here to blockEnd that go on there: 0 or their count
    };

    // One test a cache line.
    static_assert(sizeof(Test) <= 64);

    KepSqlFlatTests() = default;
    KepSqlFlatTests(const KepSqlFlatTests&) = delete;
    KepSqlFlatTests& operator=(const KepSqlFlatTests&) = delete;

    // Prepares the tests; false when the program has another shape.
    bool Build(const KepSqlPlan::Sources& sources);
    void Clear();
    bool Ready() const { return !tests_.empty(); }
    // Reads the variables from vars (in place) from now on.
    void Bind(const NameAndValueT* vars);

    // 1 when the selection holds, else 0.
    int Run() const {
        const Test* tests = tests_.data();
        const int count = static_cast<int>(tests_.size());
        int pc = 0;
        while (pc < count) {
            const Test* t = tests + pc;
            const Test* end = tests + t->blockEnd;
            unsigned hits = 0;
            for (const Test* u = t; u < end; ++u) hits += Hit(*u);
            pc = hits != t->goOnHits ? t->jumpTo : t->blockEnd;
        }
        return pc == count ? 1 : 0;
    }

    static unsigned Hit(const Test& t) {
        if (t.real != 0) {
            const double v = t.var->d;
            return static_cast<unsigned>(t.low <= v) & static_cast<unsigned>(v <= t.high);
        }
        const std::uint32_t d = (static_cast<std::uint32_t>(t.var->i) & t.mask) - t.lo;
        return static_cast<unsigned>(d <= t.span) & static_cast<unsigned>((t.members >> (d & 63)) & 1);
    }

private:
    class Builder;
    std::vector<Test> tests_;
};
