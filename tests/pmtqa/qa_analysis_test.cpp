// Analysis of a tube record: HV optimum, rqe, background, date corrections.
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

#include "qa_build.h"
#include "qa_tube.h"

using namespace pmtqa_test;

namespace {

class QaAnalysis : public ::testing::Test {
protected:
    WorkDir work;
    kep::test::TempDir qadir;

    // One database pair holding the given record (as entry 0), flat normalisation.
    std::unique_ptr<Qa_pmt> open_with(const RecordImage& rec, float norm = 1.0f) {
        write_flat_norms(qadir.path(), norm);
        std::vector<RecordImage> one{rec};
        write_db(qadir.file("m16.db"), rec.nch() == 16 ? one : std::vector<RecordImage>{});
        write_db(qadir.file("m4.db"), rec.nch() == 4 ? one : std::vector<RecordImage>{});
        ::unlink(work.file("pmtid1.db").c_str());
        return build_qa(qadir.path()).qa;
    }
    std::unique_ptr<Qa_pmt> analysed(const RecordImage& rec, float norm = 1.0f) {
        auto qa = open_with(rec, norm);
        printed([&] { EXPECT_EQ(qa->Get(0), 0); });
        return qa;
    }
};

TEST_F(QaAnalysis, FindZero) {
    auto qa = open_with(known_tube(16, 1, 2000));
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* what;
        std::vector<float> x, y;
        float expected;
    };
    const Case cases[] = {
        {"no points", {}, {}, 0.0f},
        {"one point", {5.0f}, {-1.0f}, 0.0f},
        {"first point reaches zero", {1.0f, 2.0f}, {0.0f, 3.0f}, 0.0f},
        {"flat, no crossing", {1.0f, 2.0f}, {-3.0f, -3.0f}, 0.0f},
        {"extrapolated from the last two", {1.0f, 2.0f}, {-10.0f, -5.0f}, 3.0f},
        {"interpolated", {100.0f, 200.0f}, {-2.0f, 2.0f}, 150.0f},
        {"third point", {10.0f, 20.0f, 30.0f}, {-3.0f, -1.0f, 1.0f}, 25.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qa->find_zero(c.x.data(), c.y.data(), static_cast<int>(c.x.size())), c.expected) << c.what;
    // A value that is not a number stops the search there.
    const float x[3] = {0.0f, 1.0f, 2.0f};
    const float y[3] = {-1.0f, nan, 5.0f};
    EXPECT_TRUE(std::isnan(qa->find_zero(x, y, 3)));
}

TEST(QaFunctions, SigmaAndSecondsFrom97) {
    const float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    EXPECT_EQ(sigma(v, 4), std::sqrt(5.0f));
    EXPECT_EQ(sigma(v, 1), 0.0f);
    EXPECT_EQ(sigma(v, 0), 0.0f);
    EXPECT_EQ(sec_from_97(1, 1, 1997, 0, 0, 0), 86400);
    EXPECT_EQ(sec_from_97(1, 2, 1997, 1, 2, 3), 32 * 86400 + 3723);
    EXPECT_EQ(sec_from_97(0, 1, 1998, 0, 0, 0), 365 * 86400);
    EXPECT_EQ(sec_from_97(1, 13, 1997, 0, 0, 0), 86400);  // no month 13 in the table
}

TEST_F(QaAnalysis, HVOptimumMeansAndSpreads) {
    auto qa = analysed(known_tube(16, 5, 1997));
    for (int c = 0; c < 8; ++c) EXPECT_EQ(qa->hvopt_ch[c], 1023.0f) << c;
    for (int c = 8; c < 16; ++c) EXPECT_EQ(qa->hvopt_ch[c], 1024.0f) << c;
    EXPECT_EQ(qa->hvopt_ch[16], 1010.0f);  // threshold 400 x 16
    EXPECT_EQ(qa->hvopt_ch[17], 1010.0f);
    for (int c = 0; c < 18; ++c) EXPECT_EQ(qa->refhvopt[c], 950.0f) << c;
    EXPECT_EQ(qa->mean_hvopt, 1023.5f);
    EXPECT_EQ(qa->mean_refhvopt, 950.0f);
    EXPECT_EQ(qa->sig_hvopt, 0.5f);  // sqrt(16 x 0.25) / 4
    EXPECT_EQ(qa->sig_refhvopt, 0.0f);
    EXPECT_EQ(qa->thr, 400);
    EXPECT_EQ(qa->npoints, 2);
    EXPECT_EQ(qa->table16.hvmean, 1023.5f);
}

TEST_F(QaAnalysis, M4UsesItsOwnThresholds) {
    auto qa = analysed(known_tube(4, 1, 2000));
    EXPECT_EQ(qa->type, 4);
    EXPECT_EQ(qa->thr, 5000);
    EXPECT_EQ(qa->hvopt_ch[0], 1023.0f);
    EXPECT_EQ(qa->hvopt_ch[1], 1023.0f);
    EXPECT_EQ(qa->hvopt_ch[2], 1024.0f);
    EXPECT_EQ(qa->hvopt_ch[3], 1024.0f);
    EXPECT_EQ(qa->hvopt_ch[4], 1010.0f);  // threshold 20000
    EXPECT_EQ(qa->hvopt_ch[5], 1010.0f);
    EXPECT_EQ(qa->mean_hvopt, 1023.5f);
}

// The HV offset by type and date, applied once to the optima and to the A0 and
// B0 points of the record in memory, never to the background scan.
TEST_F(QaAnalysis, DateDependentHVOffset) {
    struct Case {
        int nch, month, year;
        float delta;
    };
    const Case cases[] = {
        {16, 4, 1997, 20.0f}, {16, 5, 1997, 0.0f},  {16, 1, 1998, 0.0f}, {4, 7, 1997, 100.0f},
        {4, 8, 1997, 0.0f},   {4, 3, 1998, 85.0f},  {4, 6, 1999, 83.0f}, {4, 1, 2000, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "M" << c.nch << " " << c.month << "/" << c.year);
        auto qa = analysed(known_tube(c.nch, c.month, c.year));
        EXPECT_EQ(qa->hvopt_ch[0], 1023.0f + c.delta);
        EXPECT_EQ(qa->hvopt_ch[c.nch + 1], 1010.0f + c.delta);
        EXPECT_EQ(qa->refhvopt[0], 950.0f + c.delta);
        EXPECT_EQ(qa->mean_hvopt, 1023.5f + c.delta);
        const auto& a0 = c.nch == 16 ? qa->cur_m16.A0.volt : qa->cur_m4.A0.volt;
        const auto& b0 = c.nch == 16 ? qa->cur_m16.B0.volt : qa->cur_m4.B0.volt;
        const auto& a2 = c.nch == 16 ? qa->cur_m16.A2.volt : qa->cur_m4.A2.volt;
        EXPECT_EQ(a0[0], 1000.0f + c.delta);
        EXPECT_EQ(a0[1], 1050.0f + c.delta);
        EXPECT_EQ(a0[2], 0.0f) << "points past npt untouched";
        EXPECT_EQ(b0[1], 1000.0f + c.delta);
        EXPECT_EQ(a2[0], 1100.0f);
        const double table_volt = c.nch == 16 ? qa->table16.volt[1] : qa->table4.volt[1];
        EXPECT_EQ(table_volt, 1050.0 + c.delta);
        // Reading the record again applies the offset once more to the fresh copy only.
        printed([&] { qa->Get(0); });
        EXPECT_EQ(a0[0], 1000.0f + c.delta);
        EXPECT_EQ(qa->hvopt_ch[0], 1023.0f + c.delta);
    }
}

// With the HV rising along the scan, the rqe at a point's HV is that point's
// normalised response (0 at the first point); position 0 uses 20 (M16) or 80 (M4).
TEST_F(QaAnalysis, RqeAtThePointsIsTheNormalisedResponse) {
    for (int nch : {16, 4}) {
        SCOPED_TRACE(nch);
        const float k = nch == 16 ? 20.0f : 80.0f;
        RecordImage r = known_tube(nch, 1, 2000, 0);
        r.npt(A0, 4);
        for (int i = 0; i < 4; ++i) {
            r.volt(A0, i, 800.0f + 100.0f * i).scale(A0, i, 2.0f);
            for (int c = 0; c < nch + 2; ++c) r.val(A0, i, c, k * 2.0f * (i * 10 + c + 1));
        }
        auto qa = analysed(r);
        for (int c = 0; c < nch; ++c) {
            const double* eff = nch == 16 ? qa->table16.eff[c] : qa->table4.eff[c];
            EXPECT_EQ(eff[0], 0.0) << c;
            for (int i = 1; i < 4; ++i) EXPECT_EQ(eff[i], i * 10 + c + 1) << c << "," << i;
        }
        // The last further column is divided by the anode count, the one before it is not.
        EXPECT_EQ(qa->rqe(nch, 900.0f), 10.0f + nch + 1);
        EXPECT_EQ(qa->rqe(nch + 1, 900.0f), (10.0f + nch + 2) / nch);
        EXPECT_EQ(qa->rqe(nch + 2, 900.0f), 0.0f) << "no such channel";
        EXPECT_EQ(qa->rqe(-1, 900.0f), 0.0f) << "no such channel";
    }
}

// The rqe factor of an M16 record: normalisation x 177 x 109 before May 1997,
// normalisation x 10 x 109 after; M4: normalisation x 162 x 40.
TEST_F(QaAnalysis, RqeFactorsByTypeDateAndPosition) {
    struct Case {
        int nch, month, year, pos;
        float k;
    };
    const float n2 = 2.0f;
    const Case cases[] = {
        {16, 4, 1997, 2, n2 * 177.0f * 109.0f},
        {16, 5, 1997, 2, n2 * 10.0f * 109.0f},
        {4, 1, 2000, 3, n2 * 162.0f * 40.0f},
        {16, 1, 2000, 0, 20.0f},
        {4, 1, 2000, 0, 80.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "M" << c.nch << " " << c.month << "/" << c.year << " pos " << c.pos);
        auto qa = analysed(known_tube(c.nch, c.month, c.year, c.pos), n2);
        const float hv = qa->cur_m16.A0.volt[1] * (c.nch == 16) + qa->cur_m4.A0.volt[1] * (c.nch == 4);
        const float expected = (c.nch == 16 ? 400.0f : 5000.0f) - 239.0f + 500.0f;
        EXPECT_FLOAT_EQ(qa->rqe(0, hv), expected / c.k / 1.0f);
    }
}

// A position outside 1 to 4 reads no normalisation row: the factor is 1.0.
TEST_F(QaAnalysis, PositionOutsideTheStandIsUnnormalised) {
    for (int pos : {5, 7, -3}) {
        SCOPED_TRACE(pos);
        auto qa = analysed(known_tube(16, 1, 2000, pos), 2.0f);
        EXPECT_EQ(qa->hvopt_ch[0], 1023.0f);
        EXPECT_FLOAT_EQ(qa->rqe(0, 1050.0f), 661.0f / (1.0f * 10.0f * 109.0f));
    }
    // A position on the stand takes its row: with factor 2 the response halves.
    auto qa = analysed(known_tube(16, 1, 2000, 1), 2.0f);
    EXPECT_NE(qa->hvopt_ch[0], 1023.0f);
}

TEST_F(QaAnalysis, ReferenceAndBackground) {
    auto qa = analysed(known_tube(16, 4, 1997));  // f = 177, offset 20
    // Reference factor f x norm(position 4) / 10, on the shifted B0 points.
    EXPECT_FLOAT_EQ(qa->refrqe(0, 970.0f), 400.0f / (177.0f * 1.0f / 10.0f));
    // Background on A2 with factor 10 at 150 V above the mean optimum (1043.5 + 150).
    const float hv = 150.0f + 1043.5f;
    const float expected = 1.0f - (1100.0f - hv) * (3.0f - 1.0f) / 100.0f;
    EXPECT_FLOAT_EQ(qa->bgrate[0], expected);
    EXPECT_FLOAT_EQ(qa->bgrate[17], expected / 16.0f);
    EXPECT_FLOAT_EQ(qa->mean_bgrate, expected);
    EXPECT_NEAR(qa->sig_bgrate, 0.0f, 1e-5f);  // single-precision sums of equal values

    auto m4 = analysed(known_tube(4, 1, 2000));
    EXPECT_FLOAT_EQ(m4->refrqe(0, 950.0f), 5000.0f);  // factor norm4 of position 4 = 1
    EXPECT_FLOAT_EQ(m4->refrqe(5, 950.0f), 20000.0f / 4.0f);
}

TEST_F(QaAnalysis, ChannelPermutationOfAugustAndSeptember1997) {
    const Scan scans[6] = {A0, A1, A2, B0, B1, B2};
    auto with_values = [&](int nch, int month, int year) {
        RecordImage r = known_tube(nch, month, year);
        for (Scan s : scans) {
            r.npt(s, 2);
            for (int i = 0; i < 3; ++i)
                for (int c = 0; c < nch + 2; ++c) r.val(s, i, c, 1000.0f * static_cast<int>(s) + 100.0f * i + c);
        }
        return r;
    };
    const int perm[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};
    for (int month : {8, 9}) {
        auto qa = analysed(with_values(16, month, 1997));
        const qa_scan<16>* got[6] = {&qa->cur_m16.A0, &qa->cur_m16.A1, &qa->cur_m16.A2,
                                     &qa->cur_m16.B0, &qa->cur_m16.B1, &qa->cur_m16.B2};
        for (Scan s : scans) {
            for (int i = 0; i < 2; ++i) {
                for (int c = 0; c < 16; ++c) EXPECT_EQ(got[s]->val[i][c], 1000.0f * static_cast<int>(s) + 100.0f * i + perm[c]);
                EXPECT_EQ(got[s]->val[i][16], 1000.0f * static_cast<int>(s) + 100.0f * i + 16);
                EXPECT_EQ(got[s]->val[i][17], 1000.0f * static_cast<int>(s) + 100.0f * i + 17);
            }
            EXPECT_EQ(got[s]->val[2][0], 1000.0f * static_cast<int>(s) + 200.0f) << "points past npt stay";
        }
    }
    // Other months, and M4 records, keep their order.
    auto oct = analysed(with_values(16, 10, 1997));
    EXPECT_EQ(oct->cur_m16.A0.val[0][0], 0.0f);
    EXPECT_EQ(oct->cur_m16.B2.val[1][4], 5104.0f);
    auto aug98 = analysed(with_values(16, 8, 1998));
    EXPECT_EQ(aug98->cur_m16.A1.val[0][0], 1000.0f);
    auto m4 = analysed(with_values(4, 8, 1997));
    EXPECT_EQ(m4->cur_m4.A0.val[0][0], 0.0f);
    EXPECT_EQ(m4->cur_m4.B1.val[1][3], 4103.0f);
}

// Point counts beyond 25 are clamped; a scan without points yields zeros and
// reads no point at all.
TEST_F(QaAnalysis, PointCountsAreClamped) {
    RecordImage many = known_tube(16, 1, 2000);
    many.npt(A0, 30).npt(B0, 1000000).npt(A2, 26);
    auto qa = analysed(many);
    EXPECT_EQ(qa->npoints, 25);
    EXPECT_EQ(qa->cur_m16.B0.npt, 25);
    EXPECT_EQ(qa->table16.npt, 25);

    RecordImage none = known_tube(16, 1, 2000);
    none.npt(A0, 0).npt(B0, -4).npt(A2, -1);
    auto empty = analysed(none);
    EXPECT_EQ(empty->npoints, 0);
    EXPECT_EQ(empty->cur_m16.B0.npt, 0);
    EXPECT_EQ(empty->table16.npt, 0);
    for (int c = 0; c < 18; ++c) {
        EXPECT_EQ(empty->hvopt_ch[c], 0.0f);
        EXPECT_EQ(empty->rqeopt[c], 0.0f);
        EXPECT_EQ(empty->bgrate[c], 0.0f);
    }
}

// Values that are not numbers end as 0 where they are truncated to whole volts.
TEST_F(QaAnalysis, NonFiniteValuesTruncateToZero) {
    RecordImage r = known_tube(16, 1, 2000);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    r.val(A0, 1, 0, nan).volt(A0, 1, inf);
    r.val(B0, 1, 3, nan);
    auto qa = analysed(r);
    EXPECT_EQ(qa->hvopt_ch[0], 0.0f);
    EXPECT_EQ(qa->refhvopt[3], 0.0f);
    EXPECT_EQ(qa->refhvopt[2], 950.0f);
}

// A record that cannot be read leaves the current record and the tables as the
// last good read left them: no second HV offset, nothing published under its index.
TEST_F(QaAnalysis, UnreadableRecordChangesNothingButType) {
    write_flat_norms(qadir.path());
    write_db(qadir.file("m4.db"), {known_tube(4, 7, 1997, 1, "GOOD")});
    write_db(qadir.file("m16.db"), {});
    // A sound cache naming a second M4 record that the file does not hold.
    kep::test::write_file(work.file("pmtid1.db"), cache_image(2, 2, 0, {{"GOOD", 4}, {"GONE", 4}}));
    auto qa = build_qa(qadir.path()).qa;
    printed([&] { EXPECT_EQ(qa->Get(0), 0); });
    EXPECT_EQ(qa->cur_m4.A0.volt[0], 1100.0f);
    std::string out = printed([&] { EXPECT_EQ(qa->Get(1), -1); });
    EXPECT_EQ(out, "GONE not measured\n");
    EXPECT_EQ(qa->type, 0);
    EXPECT_EQ(qa->cur_m4.A0.volt[0], 1100.0f);
    EXPECT_STREQ(qa->table4.name, "GOOD");
    EXPECT_EQ(qa->table4.volt[0], 1100.0);
    for (int i : {-1, 2, 3000}) {
        out = printed([&] { EXPECT_EQ(qa->Get(i), -1); });
        EXPECT_EQ(out, std::to_string(i) + " not measured\n");
    }
    EXPECT_STREQ(qa->table4.name, "GOOD");
}

}  // namespace
