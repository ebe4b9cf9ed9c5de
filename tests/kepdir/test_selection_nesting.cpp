// Nested AND, OR and NOT: every way of evaluating a compiled selection (flat
// tests, prepared operations) must answer exactly as the item-by-item
// evaluation does. Sampling missed shapes before, so the trees are enumerated:
// every AND/OR/NOT tree up to five leaves, written with as few parentheses as
// the grammar needs and with every subtree in parentheses, each leaf drawn
// from atoms of every shape, each evaluated over values that make every leaf
// true, false and (where it can) an error.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_selection_support.h"

namespace kep::test {
namespace {

constexpr int kMostLeaves = 5;

// Each leaf k has variables of its own, so that the leaves take their values
// independently: A<k>, B<k> (Int), T<k> (Time), D<k> (Date).
constexpr int kVarsPerLeaf = 4;
constexpr int kVars = kVarsPerLeaf * kMostLeaves;

struct LeafValues {
    int a = 0, b = 0;
    double t = 0.0;
    int d = 19990315;
};

class LeafVariables {
public:
    LeafVariables() {
        for (int k = 0; k < kMostLeaves; ++k) {
            Set(k, 0, 'A', ValueKind::Int);
            Set(k, 1, 'B', ValueKind::Int);
            Set(k, 2, 'T', ValueKind::Time);
            Set(k, 3, 'D', ValueKind::Date);
        }
    }
    void Fill(int leaf, const LeafValues& v) {
        NameAndValueT* at = vars_ + kVarsPerLeaf * leaf;
        at[0].value.i = v.a;
        at[1].value.i = v.b;
        at[2].value.d = v.t;
        at[3].value.i = v.d;
    }
    NameAndValueT* data() { return vars_; }

private:
    void Set(int leaf, int which, char letter, ValueKind kind) {
        NameAndValueT& v = vars_[kVarsPerLeaf * leaf + which];
        std::memset(&v, 0, sizeof v);
        v.kind = kind;
        v.name[0] = letter;
        v.name[1] = static_cast<char>('0' + leaf);
    }
    NameAndValueT vars_[kVars];
};

// A leaf condition; '@' in its text stands for the leaf's number. Its value
// sets make it true, then false, then (for atoms that can fail) an error; a
// constant has one value set.
struct Atom {
    const char* text;
    bool flat;  // of the shape the flat tests take
    std::vector<LeafValues> values;
    int firstResult = 1;
};

LeafValues A(int a, int b = 0) {
    LeafValues v;
    v.a = a;
    v.b = b;
    return v;
}
LeafValues T(double t) {
    LeafValues v;
    v.t = t;
    return v;
}
LeafValues D(int d) {
    LeafValues v;
    v.d = d;
    return v;
}

const std::vector<Atom>& Atoms() {
    static const std::vector<Atom> atoms = {
        // One variable against literals: the flat shapes.
        {"A@ = 3", true, {A(3), A(4)}},
        {"A@ IN (2, 3, 70)", true, {A(70), A(4)}},
        {"A@ BETWEEN 2 AND 4", true, {A(2), A(5)}},
        {"A@ = #2", true, {A(2), A(1)}},
        {"T@ >= 12:00", true, {T(43200.0), T(43199.5)}},
        {"D@ < \"15-MAR-1999\"", true, {D(19990314), D(19990315)}},
        {"NOT A@ > 5", true, {A(5), A(6)}},
        {"5 > A@", true, {A(4), A(5)}},
        {"A@ NOT BETWEEN 1 AND 2.5", true, {A(3), A(2)}},
        // Conditions that take several flat tests: IN lists of reals, and of
        // ints more than 64 apart.
        {"T@ IN (08:00, 12:00)", true, {T(43200.0), T(0.0)}},
        {"A@ NOT IN (1, 100)", true, {A(2), A(100)}},
        // Constants, variable against variable, arithmetic, IN and BETWEEN
        // with variables.
        {"1 = 1", false, {A(0)}},
        {"1 = 0", false, {A(0)}, 0},
        {"A@ = B@", false, {A(1, 1), A(1, 2)}},
        {"A@ + B@ * 2 > 5", false, {A(2, 2), A(1, 2)}},
        {"A@ / 2 = 1.5", false, {A(3), A(4)}},
        {"A@ IN (B@, 7)", false, {A(7, 0), A(1, 2)}},
        {"A@ BETWEEN B@ AND 5", false, {A(3, 2), A(6, 2)}},
        {"NOT A@ = B@", false, {A(1, 2), A(1, 1)}},
        // Atoms that raise an error for some values: division by zero, a bit
        // number out of range.
        {"A@ / B@ > 1", false, {A(4, 2), A(1, 2), A(1, 0)}},
        {"A@ = #B@", false, {A(2, 2), A(1, 2), A(1, 40)}},
    };
    return atoms;
}

std::string AtomText(int atom, int leaf) {
    std::string s = Atoms()[static_cast<std::size_t>(atom)].text;
    for (char& c : s)
        if (c == '@') c = static_cast<char>('0' + leaf);
    return s;
}

// An AND/OR/NOT tree; leaves are numbered left to right when written.
struct Tree {
    enum Kind { Leaf, And, Or } kind = Leaf;
    bool negated = false;
    std::shared_ptr<const Tree> left, right;
    int leaves = 1;
};
using TreePtr = std::shared_ptr<const Tree>;

// Every tree of n leaves; NOT is placed on any inner node and, with
// notOnLeaves, on leaves too.
std::vector<TreePtr> AllTrees(int n, bool notOnLeaves) {
    std::vector<TreePtr> out;
    if (n == 1) {
        for (bool negated : {false, true}) {
            if (negated && !notOnLeaves) continue;
            auto t = std::make_shared<Tree>();
            t->negated = negated;
            out.push_back(t);
        }
        return out;
    }
    for (int l = 1; l < n; ++l) {
        const std::vector<TreePtr> lefts = AllTrees(l, notOnLeaves);
        const std::vector<TreePtr> rights = AllTrees(n - l, notOnLeaves);
        for (const TreePtr& left : lefts)
            for (const TreePtr& right : rights)
                for (Tree::Kind kind : {Tree::And, Tree::Or})
                    for (bool negated : {false, true}) {
                        auto t = std::make_shared<Tree>();
                        t->kind = kind;
                        t->negated = negated;
                        t->left = left;
                        t->right = right;
                        t->leaves = n;
                        out.push_back(t);
                    }
    }
    return out;
}

// Writes the tree with the atoms of `atoms` (one per leaf). Minimal: only the
// parentheses the grammar needs (OR below AND, a right operand of the same
// operator, anything under NOT but a leaf); full: every subtree in parentheses.
class Writer {
public:
    Writer(const std::vector<int>& atoms, bool full) : atoms_(atoms), full_(full) {}
    std::string Write(const Tree& t) {
        leaf_ = 0;
        const std::string s = Node(t);
        return full_ ? "(" + s + ")" : s;
    }

private:
    std::string Node(const Tree& t) {
        std::string s;
        if (t.kind == Tree::Leaf) {
            const int leaf = leaf_++;
            s = AtomText(atoms_[static_cast<std::size_t>(leaf)], leaf);
            if (full_) s = "(" + s + ")";
        } else {
            const char* op = t.kind == Tree::And ? " AND " : " OR ";
            s = Child(*t.left, t.kind, false);  // the left leaves are numbered first
            s += op + Child(*t.right, t.kind, true);
            if (t.negated) s = "(" + s + ")";
        }
        return t.negated ? "NOT " + s : s;
    }
    std::string Child(const Tree& c, Tree::Kind parent, bool right) {
        const std::string s = Node(c);
        if (full_ || c.kind == Tree::Leaf || c.negated) return full_ && c.kind != Tree::Leaf ? "(" + s + ")" : s;
        const bool needed = (parent == Tree::And && c.kind == Tree::Or) || (right && c.kind == parent);
        return needed ? "(" + s + ")" : s;
    }
    const std::vector<int>& atoms_;
    bool full_;
    int leaf_ = 0;
};

std::string TcodeBytes(const KepirSql& sql) {
    const char* block = sql.Tcode();
    int size = 0;
    std::memcpy(&size, block, sizeof size);
    return std::string(block, static_cast<std::size_t>(size));
}

// Compiles the tree with the given atoms both ways, checks that they make the
// same program, and compares Evaluate with the item-by-item evaluation over
// every combination of the leaves' value sets. Returns false after the first
// difference (reported).
bool CompareOneSelection(const Tree& tree, const std::vector<int>& atoms, LeafVariables& vars) {
    const std::string text = Writer(atoms, false).Write(tree);
    const std::string full = Writer(atoms, true).Write(tree);
    KepirSql sql, fullSql;
    char* msg = nullptr;
    if (sql.Compile(text.c_str(), kVars, vars.data(), &msg) != 0) {
        ADD_FAILURE() << text << "\n" << msg;
        return false;
    }
    if (fullSql.Compile(full.c_str(), kVars, vars.data(), &msg) != 0) {
        ADD_FAILURE() << full << "\n" << msg;
        return false;
    }
    if (TcodeBytes(sql) != TcodeBytes(fullSql)) {
        ADD_FAILURE() << "different programs:\n" << text << "\n" << full;
        return false;
    }
    bool allFlat = true;
    for (int a : atoms) allFlat = allFlat && Atoms()[static_cast<std::size_t>(a)].flat;
    if (allFlat != KepirSqlTestAccess::HasFlatTests(sql) || !KepirSqlTestAccess::HasPlan(sql)) {
        ADD_FAILURE() << text << ": flat tests " << KepirSqlTestAccess::HasFlatTests(sql) << ", plan "
                      << KepirSqlTestAccess::HasPlan(sql);
        return false;
    }
    const int n = tree.leaves;
    std::vector<std::size_t> state(static_cast<std::size_t>(n), 0);
    for (;;) {
        for (int k = 0; k < n; ++k)
            vars.Fill(k, Atoms()[static_cast<std::size_t>(atoms[static_cast<std::size_t>(k)])]
                             .values[state[static_cast<std::size_t>(k)]]);
        char* fastMsg = nullptr;
        const int fast = sql.Evaluate(kVars, vars.data(), &fastMsg);
        const std::string fastText = fastMsg;
        char* itemMsg = nullptr;
        const int itemwise = KepirSqlTestAccess::EvaluateItemByItem(sql, kVars, vars.data(), &itemMsg);
        if (fast != itemwise || (fast < 0 && fastText != itemMsg)) {
            std::string values;
            for (int k = 0; k < n; ++k) values += " " + std::to_string(state[static_cast<std::size_t>(k)]);
            ADD_FAILURE() << text << "\nvalue sets" << values << ": " << fast << " (" << fastText
                          << "), item by item " << itemwise << " (" << itemMsg << ")";
            return false;
        }
        int k = 0;
        for (; k < n; ++k) {
            const std::size_t count = Atoms()[static_cast<std::size_t>(atoms[static_cast<std::size_t>(k)])].values.size();
            if (++state[static_cast<std::size_t>(k)] < count) break;
            state[static_cast<std::size_t>(k)] = 0;
        }
        if (k == n) return true;
    }
}

// How the trees of n leaves are enumerated: NOT on leaves too or only on
// inner nodes (a NOT on a leaf is also an atom of its own), and how many
// assignments of atoms to leaves each tree gets, from all atoms and from the
// flat ones (0: every rotation, so every atom reaches every leaf of every
// tree). Fewer rotations move on from tree to tree, so that every atom still
// reaches every leaf of every shape.
struct Enumeration {
    bool notOnLeaves;
    int rotations;
    int flatRotations;
};

Enumeration EnumerationOf(int n) {
    if (n <= 3) return {true, 0, 0};
    if (n == 4) return {true, 3, 1};
    return {false, 4, 2};
}

std::vector<std::vector<int>> Assignments(int n, std::size_t treeIndex) {
    const Enumeration e = EnumerationOf(n);
    std::vector<int> all, flat;
    for (int a = 0; a < static_cast<int>(Atoms().size()); ++a) {
        all.push_back(a);
        if (Atoms()[static_cast<std::size_t>(a)].flat) flat.push_back(a);
    }
    std::vector<std::vector<int>> out;
    // Leaf k of assignment j gets atom (first + j + k * stride) of the list.
    const int stride = 1 + static_cast<int>(treeIndex % 7);
    auto rotate = [&](const std::vector<int>& from, int rotations) {
        const int count = static_cast<int>(from.size());
        const int first = rotations == 0 ? 0 : static_cast<int>(treeIndex % static_cast<std::size_t>(count));
        for (int j = 0; j < (rotations == 0 ? count : rotations); ++j) {
            std::vector<int> atoms;
            for (int k = 0; k < n; ++k) atoms.push_back(from[static_cast<std::size_t>((first + j + k * stride) % count)]);
            out.push_back(atoms);
        }
    };
    rotate(all, e.rotations);
    rotate(flat, e.flatRotations);
    return out;
}

void CompareTrees(int n, int shard, int shards) {
    const std::vector<TreePtr> trees = AllTrees(n, EnumerationOf(n).notOnLeaves);
    LeafVariables vars;
    for (std::size_t i = static_cast<std::size_t>(shard); i < trees.size(); i += static_cast<std::size_t>(shards))
        for (const std::vector<int>& atoms : Assignments(n, i))
            if (!CompareOneSelection(*trees[i], atoms, vars)) return;
}

// The value sets do what they claim: true, false, then an error.
TEST(SelectionNesting, EveryAtomTakesEachOfItsValues) {
    LeafVariables vars;
    for (int a = 0; a < static_cast<int>(Atoms().size()); ++a) {
        const Atom& atom = Atoms()[static_cast<std::size_t>(a)];
        KepirSql sql;
        char* msg = nullptr;
        ASSERT_EQ(sql.Compile(AtomText(a, 0).c_str(), kVars, vars.data(), &msg), 0) << atom.text << msg;
        const int expected[] = {atom.firstResult, 0, -1};
        for (std::size_t s = 0; s < atom.values.size(); ++s) {
            vars.Fill(0, atom.values[s]);
            EXPECT_EQ(KepirSqlTestAccess::EvaluateItemByItem(sql, kVars, vars.data(), &msg), expected[s])
                << atom.text << " value set " << s;
        }
    }
}

TEST(SelectionNesting, TreesOfOneAndTwoLeaves) {
    for (int n = 1; n <= 2; ++n) CompareTrees(n, 0, 1);
}

// The larger enumerations in shards, which ctest runs side by side.
class SelectionNestingShard : public ::testing::TestWithParam<int> {};
constexpr int kShards = 8;

TEST_P(SelectionNestingShard, TreesOfThreeLeaves) { CompareTrees(3, GetParam(), kShards); }
TEST_P(SelectionNestingShard, TreesOfFourLeaves) { CompareTrees(4, GetParam(), kShards); }
TEST_P(SelectionNestingShard, TreesOfFiveLeaves) { CompareTrees(5, GetParam(), kShards); }

INSTANTIATE_TEST_SUITE_P(Shards, SelectionNestingShard, ::testing::Range(0, kShards));

}  // namespace
}  // namespace kep::test
