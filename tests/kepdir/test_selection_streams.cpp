// Nested selections through the directory streams and the handle interface:
// the events a stream hands out are exactly those the selection holds for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "eventdir_fixtures.h"
#include "gpack_cxx.h"
#include "temp_dir.h"

namespace {

using eventdir_fixture::Catalogue;
using eventdir_fixture::Index;
using eventdir_fixture::Tree;

constexpr int kYear = 2001, kExp = 2, kRun = 5;

struct Tag {
    int event, evclass;
};
// One run (Exp 2, Run 5) of five tags.
const Tag kTags[] = {{5, 2}, {6, 3}, {7, 2}, {8, 2}, {9, 3}};

std::string RunIndex() {
    Index index;
    index.block(kYear, kExp, kRun, 1);
    for (const Tag& t : kTags) index.record(t.event, 1000000000 + t.event, t.evclass, 0, 0);
    return index.str();
}

struct Case {
    const char* text;
    std::vector<int> events;
};

// Inner AND/OR operands that decide early, under an operator of the same kind.
const Case kCases[] = {
    {"Event / 2 = 3 OR (Class = 2 OR Run = 1 AND Exp = 2)", {5, 6, 7, 8}},
    {"1 = 0 OR (Class = 2 OR Run = 1 AND Run = 2)", {5, 7, 8}},
    {"Exp = Run OR (Class = 2 OR Run = 1 AND Exp = 2)", {5, 7, 8}},
    {"Exp + 3 = Run AND ((Class = 3 AND Exp + 3 = Run) AND (Run = 5 AND Exp = 1))", {}},
    {"Exp + 3 = Run AND ((Class = 3 AND Exp + 3 = Run) AND (Run = 5 AND Exp = 2))", {6, 9}},
    {"NOT (Class = 3 AND (Event > 5 AND Event < 9)) AND (Exp = 1 OR (Run = 5 OR Exp = Event AND Class = 1))",
     {5, 7, 8, 9}},
};

// Every stream slot free before and after each test.
class SelectionThroughHandles : public ::testing::Test {
protected:
    void SetUp() override { FreeAll(); }
    void TearDown() override {
        FreeAll();
        ::unsetenv("QV_ROOT_PATH");
    }
    static void FreeAll() {
        for (int h = 0; h < GP_MAX_STREAMS; ++h) gp_delstream(h);
    }

    // The events of the tags read through handle h after selecting text.
    static std::vector<int> Selected(int h, const char* text, bool selectBeforeOpen) {
        std::vector<int> events;
        EXPECT_EQ(gp_setevtype(h, TagEvent), 0);
        if (selectBeforeOpen) {
            EXPECT_EQ(gp_select(h, text), 0) << gp_errmsg(h);
            EXPECT_EQ(gp_open(h), 0) << gp_errmsg(h);
        } else {
            EXPECT_EQ(gp_open(h), 0) << gp_errmsg(h);
            EXPECT_EQ(gp_select(h, text), 0) << gp_errmsg(h);
        }
        EventHdr hdr{};
        int rc;
        while ((rc = gp_getevt(h, &hdr)) == 0) events.push_back(hdr.event);
        EXPECT_EQ(rc, KEP_END_OF_DATA) << gp_errmsg(h);
        EXPECT_GE(gp_close(h), 0);
        return events;
    }
};

TEST_F(SelectionThroughHandles, RunIndexThroughKepstream) {
    kep::test::TempDir dir;
    const std::string index = dir.file("run00005.idx");
    kep::test::write_file(index, RunIndex());
    for (const Case& c : kCases) {
        const int h = gp_setstream(GP_KEPSTREAM);
        ASSERT_GE(h, 0);
        ASSERT_EQ(gp_setname(h, index.c_str(), ReadMode), 0);
        EXPECT_EQ(Selected(h, c.text, false), c.events) << c.text;
        EXPECT_EQ(gp_delstream(h), 0);
    }
}

TEST_F(SelectionThroughHandles, CatalogueWalkThroughPublicED) {
    kep::test::TempDir root;
    const Tree tree{root.path()};
    Tree::put(tree.index(1, kExp, kRun, "mini"), RunIndex());
    Tree::put(tree.real() + "/.RunCatalog", Catalogue().add(kRun, 1, kExp).str());
    ASSERT_EQ(::setenv("QV_ROOT_PATH", root.path().c_str(), 1), 0);
    for (const Case& c : kCases) {
        const int h = gp_setstream(GP_PUBLICED);
        ASSERT_GE(h, 0);
        EXPECT_EQ(Selected(h, c.text, true), c.events) << c.text;
        EXPECT_EQ(gp_delstream(h), 0);
    }
}

// The filter alone, one tag at a time, as a client calls it.
TEST_F(SelectionThroughHandles, FilterOfEachTag) {
    for (const Case& c : kCases) {
        const int h = gp_setstream(GP_KEPSTREAM);
        ASSERT_GE(h, 0);
        ASSERT_EQ(gp_select(h, c.text), 0) << gp_errmsg(h);
        std::vector<int> events;
        for (const Tag& t : kTags) {
            const EventProp prop{kYear, kExp, kRun, t.event, 1000000000 + t.event, t.evclass};
            const int rc = gp_filter(h, &prop);
            ASSERT_GE(rc, 0) << gp_errmsg(h);
            if (rc == 1) events.push_back(t.event);
        }
        EXPECT_EQ(events, c.events) << c.text;
        EXPECT_EQ(gp_delstream(h), 0);
    }
}

}  // namespace
