// Analysis of the current QA record, all in single precision: HV optimum per
// channel (where the normalised response reaches the threshold), relative
// quantum efficiency (normalised response at a given HV) of tube and reference,
// and background rate.
#include <cmath>
#include <cstring>

#include "qa_numeric.h"
#include "qapmt.h"

namespace {

// Days before each month of a year without leap day, then the year length.
constexpr int kDays[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// New anode c of an M16 record of August/September 1997 is old anode kPermutation[c].
constexpr int kPermutation[16] = {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12};

// n must be positive: with 0 the float division gives NaN.
float mean_of(const float* v, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += v[i];
    return sum / static_cast<float>(n);
}

// sigma is the root of the summed squared deviations, so dividing by sqrt(n) gives the standard
// deviation: {1, 3} give sigma 1.414 and 1.0 here.
float spread_of(const float* v, int n) { return sigma(v, n) / std::sqrt(static_cast<float>(n)); }

// Normalised response of one point: value divided by the factor, then by the point's divisor.
template <int NCH>
float response(const qa_scan<NCH>& s, int i, int ch, float k) {
    // A value of 200 with factor 10 and divisor 2 gives 10.
    return s.val[i][ch] / k / s.scale[i];
}

template <int NCH>
void permute_anodes(qa_scan<NCH>& s) {
    for (int i = 0; i < s.npt && i < kQaMaxPoints; ++i) {
        float old[16];
        std::memcpy(old, s.val[i], sizeof old);
        // Reads from the copy because the new order overwrites values still needed: in each group
        // of four, new anode 0 takes old 3 and new 3 takes old 0; only the first 16 columns move.
        for (int c = 0; c < 16; ++c) s.val[i][c] = old[kPermutation[c]];
    }
}

// Clamps npt to 0..kQaMaxPoints so that no loop runs past the point arrays.
int points(int npt) { return npt < 0 ? 0 : (npt > kQaMaxPoints ? kQaMaxPoints : npt); }

}  // namespace

float sigma(const float* v, int n) {
    if (n <= 0) return 0.0f;
    float mean = mean_of(v, n);
    float sum = 0.0f;
    for (int i = 0; i < n; ++i) sum += (v[i] - mean) * (v[i] - mean);
    return std::sqrt(sum);
}

// Years have 365 days and no leap day; a month outside 1..12 adds no days and day is added as
// given: 2 January 1997 at midnight gives 2 * 86400 = 172800.
int sec_from_97(int day, int month, int year, int hour, int minute, int second) {
    long long before = month >= 1 && month <= 12 ? kDays[month - 1] : 0;
    long long d = (static_cast<long long>(year) - 1997) * kDays[12] + day + before;
    // Wraps like 32-bit arithmetic for dates far outside the QA era instead of overflowing.
    return static_cast<int>(static_cast<unsigned int>(((d * 24 + hour) * 60 + minute) * 60 + second));
}

// Finds the first point with y not below 0 and interpolates between it and the point before,
// extrapolating from the last two when none is found; a first point already at or above 0, fewer
// than two points or a flat step give 0. x {1000, 1100}, y {-2, 3} give 1000 + 2 * 100 / 5 = 1040.
float Qa_pmt::find_zero(const float* x, const float* y, int n) {
    if (n <= 0) return 0.0f;
    int i = 0;
    while (i < n && y[i] < 0.0f) ++i;  // a NaN stops the search as well
    if (i == n) i = n - 1;
    if (i == 0) return 0.0f;
    float d = y[i] - y[i - 1];
    if (d == 0.0f) return 0.0f;
    return x[i - 1] - y[i - 1] * (x[i] - x[i - 1]) / d;
}

float Qa_pmt::position_norm(int p, int ch) const {
    if (p < 1 || p > 4) return 1.0f;  // no test-stand position: unnormalised
    return type == 16 ? norm16[p - 1][ch] : norm4[p - 1][ch];
}

float Qa_pmt::date_factor() const { return month <= 4 && year == 1997 ? 177.0f : 10.0f; }

// The tests run in this order, so any M4 date of 1997 up to July takes 100, and in 1998 and 1999
// every month from 1 on passes its test.
float Qa_pmt::hv_offset() const {
    if (type == 16) return month <= 4 && year == 1997 ? 20.0f : 0.0f;
    if (month <= 7 && year == 1997) return 100.0f;
    if (month >= 1 && year == 1998) return 85.0f;
    if (month >= 1 && year == 1999) return 83.0f;
    return 0.0f;
}

// HV where the normalised response reaches threshold: x holds the voltages, y the response minus
// the threshold, and the crossing is truncated toward zero.
template <int NCH>
int Qa_pmt::scan_hv_optimum(const qa_scan<NCH>& scan, int ch, float norm, float threshold) {
    float x[kQaMaxPoints], y[kQaMaxPoints];
    int n = points(scan.npt);
    for (int i = 0; i < n; ++i) {
        x[i] = scan.volt[i];
        y[i] = response(scan, i, ch, norm) - threshold;
    }
    return trunc_to_int(find_zero(x, y, n));
}

// The axes are swapped: x holds the responses and y the voltages minus hv, so the root is the
// response at voltage hv; channel NCH + 1 is divided by NCH.
template <int NCH>
float Qa_pmt::scan_rqe(const qa_scan<NCH>& scan, int ch, float k, float hv) {
    float x[kQaMaxPoints], y[kQaMaxPoints];
    int n = points(scan.npt);
    for (int i = 0; i < n; ++i) {
        x[i] = response(scan, i, ch, k);
        y[i] = scan.volt[i] - hv;
    }
    float r = find_zero(x, y, n);
    return ch == NCH + 1 ? r / static_cast<float>(NCH) : r;
}

float Qa_pmt::HVoptimum(int ch, float threshold) {
    if (!channel_ok(ch)) return 0.0f;
    float norm = position_norm(pos, ch);
    int v = type == 16 ? scan_hv_optimum(cur_m16.A0, ch, norm, threshold)
                       : scan_hv_optimum(cur_m4.A0, ch, norm, threshold);
    return static_cast<float>(v);
}

// Reference scans always use the normalisation row of position 4.
int Qa_pmt::refHVoptimum(int ch, float threshold) {
    if (!channel_ok(ch)) return 0;
    return type == 16 ? scan_hv_optimum(cur_m16.B0, ch, norm16[3][ch], threshold)
                      : scan_hv_optimum(cur_m4.B0, ch, norm4[3][ch], threshold);
}

float Qa_pmt::rqe(int ch, float hv) {
    if (!channel_ok(ch)) return 0.0f;
    if (type == 16) {
        // Position 0 uses 20; any other position multiplies the position norm (1 outside 1..4) by
        // the date factor and 109.
        float k = pos != 0 ? position_norm(pos, ch) * date_factor() * 109.0f : 20.0f;
        return scan_rqe(cur_m16.A0, ch, k, hv);
    }
    float k = pos != 0 ? position_norm(pos, ch) * 162.0f * 40.0f : 80.0f;
    return scan_rqe(cur_m4.A0, ch, k, hv);
}

float Qa_pmt::refrqe(int ch, float hv) {
    if (!channel_ok(ch)) return 0.0f;
    if (type == 16) return scan_rqe(cur_m16.B0, ch, date_factor() * norm16[3][ch] / 10.0f, hv);
    return scan_rqe(cur_m4.B0, ch, norm4[3][ch], hv);
}

float Qa_pmt::background_rate(int ch, float hv) {
    if (!channel_ok(ch)) return 0.0f;
    // The background comes from scan A2 with the fixed factor 10.
    return type == 16 ? scan_rqe(cur_m16.A2, ch, 10.0f, hv) : scan_rqe(cur_m4.A2, ch, 10.0f, hv);
}

// Repeats the rqe factors times the first point's divisor: an M16 record of 1998 at position 0
// gives 10 * scale[0] * 109.
float Qa_pmt::Norm(int rtype, int p, int ch) {
    if (rtype == 16) {
        if (ch < 0 || ch >= 18) return 0.0f;
        float n = p >= 1 && p <= 4 ? norm16[p - 1][ch] : 1.0f;
        float f = month <= 4 && year == 1997 ? 177.0f : 10.0f;
        return n * f * cur_m16.A0.scale[0] * 109.0f;
    }
    if (ch < 0 || ch >= 6) return 0.0f;
    float n = p >= 1 && p <= 4 ? norm4[p - 1][ch] : 1.0f;
    float g = 1.0f;
    if (month <= 7 && year == 1997)
        g = 1.2727273f;
    else if (month >= 1 && year == 1998)
        g = 1.2272727f;
    return n * g * cur_m4.A0.scale[0] * 162.0f * 40.0f;
}

float Qa_pmt::HVoptimum() {
    const int n = nch();
    // The two channels past n are taken at thr * n: thr 5 with 16 anodes gives 80.
    thr = type == 16 ? thr16 : thr4;
    for (int ch = 0; ch < n + 2; ++ch) {
        float t = ch < n ? static_cast<float>(thr) : static_cast<float>(thr * n);
        hvopt_ch[ch] = HVoptimum(ch, t);
        refhvopt[ch] = static_cast<float>(refHVoptimum(ch, t));
    }
    const float delta = hv_offset();
    for (int ch = 0; ch < n + 2; ++ch) {
        hvopt_ch[ch] += delta;
        refhvopt[ch] += delta;
    }
    // Means and spreads cover only the n tube channels; the two extra channels are computed but
    // left out.
    mean_hvopt = mean_of(hvopt_ch, n);
    mean_refhvopt = mean_of(refhvopt, n);

    // Corrected HVs in the record in memory, so that the rqe below and the result
    // table see them; Get reads the record afresh, so this happens once per reading.
    auto shift = [delta](auto& scan) {
        for (int i = 0; i < points(scan.npt); ++i) scan.volt[i] += delta;
    };
    if (type == 16) {
        shift(cur_m16.B0);
        shift(cur_m16.A0);
    } else {
        shift(cur_m4.B0);
        shift(cur_m4.A0);
    }

    // The optima already include delta and the shifted voltages put the scans on the same scale,
    // so the efficiency is taken 150 above the mean optimum.
    const float at_opt = 150.0f + mean_hvopt;
    const float fixed = type == 16 ? 750.0f : 850.0f;
    const float ref_at_opt = 150.0f + mean_refhvopt;
    for (int ch = 0; ch < n + 2; ++ch) {
        rqeopt[ch] = rqe(ch, at_opt);
        rqefix[ch] = rqe(ch, fixed);
        bgrate[ch] = background_rate(ch, at_opt);
        refrqeopt[ch] = refrqe(ch, ref_at_opt);
    }
    mean_bgrate = mean_of(bgrate, n);
    mean_rqeopt = mean_of(rqeopt, n);
    mean_rqefix = mean_of(rqefix, n);
    mean_refrqeopt = mean_of(refrqeopt, n);

    sig_hvopt = spread_of(hvopt_ch, n);
    sig_refhvopt = spread_of(refhvopt, n);
    sig_rqeopt = spread_of(rqeopt, n);
    sig_refrqeopt = spread_of(refrqeopt, n);
    sig_bgrate = spread_of(bgrate, n);
    sig_rqefix = spread_of(rqefix, n);
    return mean_hvopt;
}

// The reference is always taken at 750, whatever hv is.
float Qa_pmt::rqe(float hv) {
    const int n = nch();
    for (int ch = 0; ch < n + 2; ++ch) {
        rqeat[ch] = rqe(ch, hv);
        refrqe750[ch] = refrqe(ch, 750.0f);
    }
    mean_rqeat = mean_of(rqeat, n);
    mean_refrqe750 = mean_of(refrqe750, n);
    return mean_rqeat;
}

int Qa_pmt::change_channels() {
    // Only M16 records of August and September 1997 are permuted; the permutation is its own
    // inverse, so a second call restores the first order.
    if (type != 16 || (month != 8 && month != 9) || year != 1997) return 0;
    for (qa_scan<16>* s : {&cur_m16.A0, &cur_m16.A1, &cur_m16.A2, &cur_m16.B0, &cur_m16.B1, &cur_m16.B2})
        permute_anodes(*s);
    return 0;
}
