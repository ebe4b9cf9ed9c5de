// Pass 2: the run ranges of a selection and the run walk of NextRun.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "test_selection_support.h"

namespace kep::test {
namespace {

std::vector<int> WalkOf(const std::string& text, int limit = 8) {
    KepirSql sql;
    EXPECT_EQ(CompileMessage(sql, text), "") << text;
    return Walk(sql, limit);
}

const std::vector<int> kEveryRun = {1, 2, 3, 4, 5, 6, 7, 8};

TEST(SelectionRunWalk, RunConditions) {
    struct Case {
        const char* text;
        std::vector<int> walk;
    };
    const Case cases[] = {
        {"RUN = 5", {5, -1}},
        {"run = 5", {5, -1}},
        {"RUN != 5", {1, 2, 3, 4, 6, 7, 8, 9}},
        {"RUN <= 3", {1, 2, 3, -1}},
        {"RUN < 3", {1, 2, -1}},
        {"RUN > 99999996", {99999997, 99999998, 99999999, -1}},
        {"RUN >= 99999998", {99999998, 99999999, -1}},
        {"RUN BETWEEN 10 AND 12", {10, 11, 12, -1}},
        {"RUN NOT BETWEEN 3 AND 99999998", {1, 2, 99999999, -1}},
        {"RUN BETWEEN 100 AND 102 AND Class = 2", {100, 101, 102, -1}},
        {"RUN IN (3, 4, 5)", {3, 4, 5, -1}},
        {"RUN NOT IN (3, 5)", {1, 2, 4, 6, 7, 8, 9, 10}},
        {"NOT (RUN = 1 OR RUN = 2)", {3, 4, 5, 6, 7, 8, 9, 10}},
        {"NOT RUN > 2", {1, 2, -1}},
        {"RUN = 0 OR RUN = 5", {0, 5, -1}},
        {"RUN = 3 OR RUN = 1", {1, 3, -1}},
        {"RUN >= 5 AND RUN <= 7 OR RUN = 10", {5, 6, 7, 10, -1}},
        {"RUN > 5 AND RUN < 8 AND Class = 1", {6, 7, -1}},
        {"(RUN = 1 OR RUN = 2) AND Class = 3", {1, 2, -1}},
        {"RUN = 1 AND (Class = 2 OR Exp = 3)", {1, -1}},
        {"RUN = 1 AND RUN + 1 = 2", {1, -1}},
        // No run restriction: the condition does not start with a run term,
        // or a run term is joined to the rest by OR.
        {"Class = 2 AND RUN = 5", kEveryRun},
        {"RUN = 5 OR Class = 2", kEveryRun},
        {"Run + 0 = 5", kEveryRun},
        {"R = 5", kEveryRun},
        {"", kEveryRun},
        // Texts that pass 2 cannot read: every run.
        {"RUN = 5.0", kEveryRun},
        {"RUN = 5 + 1", kEveryRun},
        {"RUN = 1 AND (RUN = 2 OR Class = 3)", kEveryRun},
        {"( RUN = 1 AND Class = 2 )", kEveryRun},
        {"RUN = 1 OR RUN = 2 OR Class = 3", kEveryRun},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WalkOf(c.text, static_cast<int>(c.walk.size())), c.walk) << c.text;
    }
}

TEST(SelectionRunWalk, RangesCoverEveryRunTheConditionCanSelect) {
    struct Case {
        const char* text;
        std::vector<int> walk;
    };
    const Case cases[] = {
        // The condition after the AND holds an OR outside parentheses: the text
        // is (RUN = 1 AND Class = 2) OR RUN = 3, which may select run 3.
        {"RUN = 1 AND Class = 2 OR RUN = 3", kEveryRun},
        {"RUN = 1 AND NOT Class = 2 OR Exp = 3", kEveryRun},
        {"RUN > 5 AND RUN < 8 AND Class = 1 OR Event = 2", kEveryRun},
        // IN lists in any order, sorted before the ranges are combined.
        {"RUN IN (9, 2, 5) AND RUN IN (2, 9)", {2, 9, -1}},
        {"RUN IN (5, 3, 4, 3)", {3, 4, 5, -1}},
        {"RUN NOT IN (7, 3)", {1, 2, 4, 5, 6, 8, 9, 10}},
        // Empty ranges select no run; overlapping ones are joined.
        {"RUN BETWEEN 10 AND 5 OR RUN = 7", {7, -1}},
        {"RUN NOT BETWEEN 10 AND 5", kEveryRun},
        {"RUN < 1 OR RUN = 4", {4, -1}},
        {"RUN > 2147483647 OR RUN = 6", {6, -1}},
        {"RUN != 0", kEveryRun},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WalkOf(c.text, static_cast<int>(c.walk.size())), c.walk) << c.text;
    }
}

TEST(SelectionRunWalk, PassTwoFailureLeavesNoMessage) {
    KepirSql sql;
    SixVars vars;
    char* msg = nullptr;
    ASSERT_EQ(sql.Compile("RUN = 5.0", vars.size(), vars.data(), &msg), 0);
    EXPECT_STREQ(msg, "");
    EXPECT_EQ(Decode(sql.Tcode()).runs.size(), 0u);
}

TEST(SelectionRunWalk, WithoutRangesTheWalkEndsAfterTheLastRun) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "Class = 1"), "");
    int last = 0;
    for (int r = sql.NextRun(); r > 0; r = sql.NextRun()) last = r;
    EXPECT_EQ(last, 99999999);
    EXPECT_EQ(sql.NextRun(), -1);
}

TEST(SelectionRunWalk, EachCompilationStartsAFreshWalk) {
    KepirSql sql;
    ASSERT_EQ(CompileMessage(sql, "RUN IN (4, 6)"), "");
    EXPECT_EQ(Walk(sql), (std::vector<int>{4, 6, -1}));
    EXPECT_EQ(sql.NextRun(), -1);  // and -1 ever after
    EXPECT_EQ(sql.NextRun(), -1);
    ASSERT_EQ(CompileMessage(sql, "RUN IN (4, 6)"), "");
    EXPECT_EQ(Walk(sql), (std::vector<int>{4, 6, -1}));
}

// Random texts mixing run terms and other conditions: every run in which an
// event can be selected must be visited by the walk.
class TextMaker {
public:
    explicit TextMaker(unsigned seed) : rng_(seed) {}

    std::string Condition(int depth) {
        const int choice = Pick(depth > 0 ? 9 : 6);
        switch (choice) {
        case 0: return "RUN " + Cmp() + " " + Run();
        case 1: return "RUN BETWEEN " + Run() + " AND " + Run();
        case 2: return "RUN NOT BETWEEN " + Run() + " AND " + Run();
        case 3: return "RUN IN (" + List() + ")";
        case 4: return "RUN NOT IN (" + List() + ")";
        case 5: return "Class " + Cmp() + " " + std::to_string(Pick(4));
        case 6: return Condition(depth - 1) + " AND " + Condition(depth - 1);
        case 7: return Condition(depth - 1) + " OR " + Condition(depth - 1);
        default: return Pick(2) == 0 ? "NOT " + Condition(depth - 1) : "(" + Condition(depth - 1) + ")";
        }
    }

private:
    int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
    std::string Run() { return std::to_string(Pick(14)); }
    std::string Cmp() {
        static const char* const ops[] = {"=", "!=", "<", "<=", ">", ">="};
        return ops[Pick(6)];
    }
    std::string List() {
        std::string list = Run();
        for (int n = Pick(3); n > 0; --n) list += ", " + Run();
        return list;
    }
    std::mt19937 rng_;
};

TEST(SelectionRunWalk, RandomTextsNeverHideASelectedRun) {
    TextMaker maker(20240607);
    int restricted = 0;
    for (int n = 0; n < 3000; ++n) {
        const std::string text = maker.Condition(3);
        KepirSql sql;
        ASSERT_EQ(CompileMessage(sql, text), "") << text;
        std::set<int> visited;
        bool everyRun = false;
        for (int r = sql.NextRun(), steps = 0; r >= 0 && r <= 16; r = sql.NextRun(), ++steps) {
            if (!visited.insert(r).second || steps > 100) break;
        }
        // A walk that visits 1 .. 16 in turn may be the unrestricted one.
        everyRun = visited.size() >= 16 && *visited.begin() == 1;
        if (!everyRun) ++restricted;
        for (int run = 1; run <= 15; ++run) {
            for (int klass = 0; klass < 4; ++klass) {
                Event e;
                e.run = run;
                e.klass = klass;
                SixVars vars(e);
                char* msg = nullptr;
                const int selected = sql.Evaluate(vars.size(), vars.data(), &msg);
                ASSERT_GE(selected, 0) << text << '\n' << msg;
                if (selected == 1) {
                    ASSERT_TRUE(visited.count(run) == 1) << text << "\nselects run " << run;
                }
            }
        }
    }
    EXPECT_GT(restricted, 300);  // the run restriction is still used where it can be
}

}  // namespace
}  // namespace kep::test
