// Paired runs of a system and its anchor whose results are too large to hand
// back by value (whole tables): each side leaves its result in place, and
// same() compares the two results after both are timed.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_report.h"

namespace kep::bench {

// Speed ratios anchor_time / system_time of `repetitions` alternate runs;
// aborts when a run's results differ.
template <class System, class Anchor, class Same>
std::vector<double> alternate_in_place(int repetitions, System&& system, Anchor&& anchor, Same&& same) {
    std::vector<double> ratios;
    for (int i = 0; i < std::max(repetitions, kMinRepetitions); ++i) {
        const double t_system = seconds_of(system);
        const double t_anchor = seconds_of(anchor);
        if (!same()) {
            std::fprintf(stderr, "benchmark: the system and its anchor got different results\n");
            std::abort();
        }
        ratios.push_back(t_anchor / t_system);
    }
    return ratios;
}

// The median, for a Google Benchmark counter.
inline double median_of(const std::vector<double>& ratios) { return spread_of(ratios).median; }

}  // namespace kep::bench
