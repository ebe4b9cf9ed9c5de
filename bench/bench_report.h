// How every benchmark states where the system stands against its anchor.
//
// A benchmark measures the system and its anchor on the same work in the same
// run, several times, and hands the ratios to report(): it prints the median
// with its spread and, when KEP_BENCH_SUMMARY names a file, appends one row to
// it, so that `./build.sh bench` can end with one table for every path.
//
// A ratio is written the way its aim is written: "speed" rows are the
// system's throughput over the anchor's (above 1 is faster than the anchor),
// "time" rows are the system's time over the anchor's (below 1 is faster).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace kep::bench {

constexpr int kMinRepetitions = 5;

struct Spread {
    double median = 0;
    double min = 0;
    double max = 0;
};

inline Spread spread_of(std::vector<double> values) {
    Spread s;
    if (values.empty()) return s;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    s.median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    s.min = values.front();
    s.max = values.back();
    return s;
}

// Seconds taken by fn().
template <class Fn>
double seconds_of(Fn&& fn) {
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Prints "<path> vs <anchor>: median R (min to max) over N, aim A[; extra]"
// and appends "path\tanchor\tmedian\tmin\tmax\taim\textra" to $KEP_BENCH_SUMMARY.
inline void report(const std::string& path, const std::string& anchor, const std::vector<double>& ratios,
                   const std::string& aim, const std::string& extra = "") {
    const Spread s = spread_of(ratios);
    std::printf("%s vs %s: median %.3gx (%.3g to %.3g) over %zu, aim %s%s%s\n", path.c_str(), anchor.c_str(),
                s.median, s.min, s.max, ratios.size(), aim.c_str(), extra.empty() ? "" : "; ", extra.c_str());
    std::fflush(stdout);
    const char* summary = std::getenv("KEP_BENCH_SUMMARY");
    if (summary == nullptr || *summary == '\0') return;
    if (FILE* f = std::fopen(summary, "a")) {
        std::fprintf(f, "%s\t%s\t%.3g\t%.3g\t%.3g\t%s\t%s\n", path.c_str(), anchor.c_str(), s.median, s.min, s.max,
                     aim.c_str(), extra.c_str());
        std::fclose(f);
    }
}

// Runs the system and the anchor alternately `repetitions` times (each call
// does the same work and returns a digest of its result); aborts when the
// digests differ, since a ratio of unequal work means nothing. Returns the
// speed ratios anchor_time / system_time.
template <class System, class Anchor>
std::vector<double> alternate(int repetitions, System&& system, Anchor&& anchor) {
    std::vector<double> ratios;
    for (int i = 0; i < std::max(repetitions, kMinRepetitions); ++i) {
        decltype(system()) got{};
        decltype(anchor()) want{};
        const double t_system = seconds_of([&] { got = system(); });
        const double t_anchor = seconds_of([&] { want = anchor(); });
        if (!(got == want)) {
            std::fprintf(stderr, "benchmark: the system and its anchor got different results\n");
            std::abort();
        }
        ratios.push_back(t_anchor / t_system);
    }
    return ratios;
}

}  // namespace kep::bench
