// Result tables and the printed texts of the QA objects.
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <sstream>

#include "qa_build.h"
#include "qa_tube.h"

using namespace pmtqa_test;

namespace {

// Formats as std::cout does with default precision, so expected text matches whatever value
// mean_rqeat holds.
std::string cout_form(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}

// An M4 tube at position 0 (rqe factor 80) with three points at 800, 900 and
// 1000 V whose anode c responds 25 + c, 50 + c and 75 + c: the optima are
// 950 - 4c (mean 944) and the rqe at the points 0, 50 + c and 75 + c.
RecordImage three_point_m4() {
    RecordImage r = known_tube(4, 1, 2000, 0);
    r.npt(A0, 3);
    for (int i = 0; i < 3; ++i) {
        r.volt(A0, i, 800.0f + 100.0f * i).scale(A0, i, 1.0f);
        // Stored responses are multiplied by the position's factor 80, so dividing gives back 25
        // (i + 1) + c.
        for (int c = 0; c < 4; ++c) r.val(A0, i, c, 80.0f * (25.0f * (i + 1) + c));
    }
    return r;
}

class QaPrint : public ::testing::Test {
protected:
    WorkDir work;
    kep::test::TempDir qadir;
    // Writes flat normalisation factors of 1.0 and both databases, then keeps only the QA object
    // and drops its construction output.
    std::unique_ptr<Qa_pmt> open(const std::vector<RecordImage>& m4, const std::vector<RecordImage>& m16) {
        write_flat_norms(qadir.path());
        write_db(qadir.file("m4.db"), m4);
        write_db(qadir.file("m16.db"), m16);
        return build_qa(qadir.path()).qa;
    }
};

// Get prints the optimum voltage with the tube type, then the mean rqe at that voltage.
TEST_F(QaPrint, GetPrintsOptimumTypeAndMeanRqe) {
    auto qa = open({known_tube(4, 7, 1997)}, {known_tube(16, 6, 1998)});
    std::string out = printed([&] { qa->Get(0); });
    EXPECT_EQ(out, "opt:1023.5type16\n" + cout_form(qa->mean_rqeat) + "\n");
    // rqe at the mean optimum, factor 1 x 10 x 109, between the points at 1000 and 1050 V.
    const float k = 10.0f * 109.0f;
    // k = 1090; linear interpolation 23.5 V above the 1000-V point across a 50-V step whose
    // response rises by 500 / k.
    const float r_first = 161.0f / k + 23.5f * (500.0f / k) / 50.0f;
    const float r_second = 158.0f / k + 23.5f * (500.0f / k) / 50.0f;
    EXPECT_FLOAT_EQ(qa->mean_rqeat, (r_first + r_second) / 2.0f);

    out = printed([&] { qa->Get("AB1234"); });
    EXPECT_EQ(out, "16 indx:0sn/AB1234\nopt:1023.5type16\n" + cout_form(qa->mean_rqeat) + "\n");

    out = printed([&] { qa->Get(1); });
    // Entry 1 is the M4 tube, since M16 entries come first; its optimum is 100 V higher.
    EXPECT_EQ(out, "opt:1123.5type4\n" + cout_form(qa->mean_rqeat) + "\n");  // offset 100
}

TEST_F(QaPrint, ResultTableOfAnM4Tube) {
    auto qa = open({three_point_m4()}, {});
    printed([&] { qa->Get(0); });
    const rqe_m4& t = qa->table4;
    EXPECT_STREQ(t.name, "AB1234");
    const int stamp[7] = {15, 1, 2000, 10, 20, 30, 0};
    for (int k = 0; k < 7; ++k) EXPECT_EQ(t.stamp[k], stamp[k]) << k;
    // (950 + 946 + 942 + 938) / 4 = 944, the mean of 950 - 4c over the four anodes.
    EXPECT_EQ(t.hvmean, 944.0f);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(t.maker[k], 10.0f * k + 0.9f);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(t.anode[c], 0.5f + c);
    EXPECT_EQ(t.npt, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(t.volt[i], 800.0 + 100.0 * i);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(t.eff[c][0], 0.0);
        EXPECT_EQ(t.eff[c][1], 50.0 + c);
        EXPECT_EQ(t.eff[c][2], 75.0 + c);
    }
    // The table has six columns, but an M4 tube fills only the first four.
    for (int c = 4; c < 6; ++c)
        for (int i = 0; i < 25; ++i) EXPECT_EQ(t.eff[c][i], 0.0) << "rows of the further columns stay empty";

    // The heading shows hvmean and maker[4] = 40.9 as whole numbers; ebb prints 40.
    std::string out = printed([&] { qa->print_rqe(); });
    EXPECT_EQ(out,
              "\nsn AB1234 hv=  944 ebb=  40 \n  HV  # EFF[0-PMT]\n"
              "AB1234 800 #  0.00  0.00  0.00  0.00 \n"
              "AB1234 900 # 50.00 51.00 52.00 53.00 \n"
              "AB1234 1000 # 75.00 76.00 77.00 78.00 \n");
}

TEST_F(QaPrint, ResultTableHeadingOfAnM16Tube) {
    RecordImage r = known_tube(16, 6, 1998, 1, "CD5678");
    // 1234.99 prints as 1234, so the value is truncated, not rounded.
    r.maker(4, 1234.99f);
    auto qa = open({}, {r});
    printed([&] { qa->Get(0); });
    std::string out = printed([&] { qa->print_rqe(); });
    std::string head = "\nsn CD5678 hv= 1023 ebb=1234 \n  HV  # EFF[0-15]\n";
    ASSERT_EQ(out.substr(0, head.size()), head);
    std::string rows = out.substr(head.size());
    EXPECT_EQ(rows.substr(0, 14), "CD5678 1000 # ");
    // Two rows, one per measured point of the tube.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 2);
}

TEST_F(QaPrint, TruncatedSummaryValuesThatAreNotNumbers) {
    // The shown outcomes: NaN prints 0, 1e20 prints 2147483647 and -7.9 prints -7, toward zero.
    for (auto [v, text] : {std::pair{std::numeric_limits<float>::quiet_NaN(), "   0"},
                           std::pair{1e20f, "2147483647"}, std::pair{-7.9f, "  -7"}}) {
        RecordImage r = three_point_m4();
        r.maker(4, v);
        auto qa = open({r}, {});
        ::unlink(work.file("pmtid1.db").c_str());
        printed([&] { qa->Get(0); });
        std::string out = printed([&] { qa->print_rqe(); });
        std::string head = std::string("\nsn AB1234 hv=  944 ebb=") + text + " \n";
        EXPECT_EQ(out.substr(0, head.size()), head);
    }
}

TEST_F(QaPrint, TablesAreKeptPerType) {
    auto qa = open({three_point_m4()}, {known_tube(16, 6, 1998)});
    printed([&] { qa->Get(0); });
    rqe_m16 before = qa->table16;
    printed([&] { qa->Get(1); });
    // memcmp over the raw bytes shows that loading an M4 tube leaves every byte of table16 as it
    // was.
    EXPECT_EQ(std::memcmp(&before, &qa->table16, sizeof before), 0) << "an M4 tube leaves the M16 table alone";
    EXPECT_STREQ(qa->table4.name, "AB1234");
    EXPECT_EQ(qa->table4.npt, 3);
}

TEST_F(QaPrint, RecordAndReferenceScans) {
    RecordImage m16 = known_tube(16, 6, 1998);
    RecordImage m4 = known_tube(4, 6, 2000);
    m4.npt(B0, 1);
    auto qa = open({m4}, {m16});
    printed([&] { qa->Get(0); });
    std::string out = printed([&] { qa->Print(); });
    std::string expected = "SAB1234  15-06-1998     10:20:30\n";
    for (int i = 0; i < 2; ++i) {
        expected += i == 0 ? " 0 : 1000 " : " 1 : 1050 ";
        for (int c = 0; c < 16; ++c) {
            char cell[32];
            // Each row gives the point number and voltage, then one %8.1f cell per anode.
            std::snprintf(cell, sizeof cell, "%8.1f  ", (c < 8 ? 161.0 : 158.0) + 500.0 * i);
            expected += cell;
        }
        expected += "\n";
    }
    EXPECT_EQ(out, expected);

    printed([&] { qa->Get(1); });
    // PrintRef prints the reference scan B0, which this M4 record gives one point.
    out = printed([&] { qa->PrintRef(); });
    EXPECT_EQ(out, "SAB1234  15-06-2000     10:20:30\n"
                   " 0 : 900   4950.0    4950.0    4950.0    4950.0   19950.0   19950.0  \n");

    // A record without points prints its heading only.
    RecordImage bare(4);
    bare.sn("EMPTY1").date(2, 3, 1999, 4, 5, 6);
    memory_m4 rec{};
    // Copies the image's leading bytes into the raw record; with npt 0, print has no rows to show.
    std::memcpy(&rec, bare.bytes().data(), sizeof rec);
    out = printed([&] { qa->print(rec); });
    EXPECT_EQ(out, "EMPTY1  02-03-1999     04:05:06\n");
}

TEST_F(QaPrint, Normalisation) {
    auto qa = open({}, {});
    std::string out = printed([&] { qa->print_norm(); });
    std::string row16, row4;
    for (int c = 0; c < 18; ++c) row16 += "1.00 ";
    for (int c = 0; c < 6; ++c) row4 += "1.00 ";
    std::string expected = "norm16:\n";
    // Each row is followed by an empty line; flat files give 1.00 in every column.
    for (int r = 0; r < 4; ++r) expected += row16 + "\n\n";
    expected += "norm4:\n";
    for (int r = 0; r < 4; ++r) expected += row4 + "\n\n";
    EXPECT_EQ(out, expected);
}

}  // namespace
