// Seeds of fuzz_pmtqa: QA setups with tubes whose analysis succeeds (known_tube),
// measured at dates that choose the different analysis paths, with their tube
// table, HV settings and HV distribution.
#include "fuzz_pmtqa_input.h"
#include "fuzz_seeds.h"
#include "qa_tube.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace pmtqa_test;

struct Setup {
    std::vector<RecordImage> m16, m4;
    std::string norm, pm, monitor, hvdis;
};

std::string records(const std::vector<RecordImage>& list) {
    std::string all;
    for (const RecordImage& r : list) all += r.bytes();
    return all;
}

std::string norm_text(float first) {
    std::string text;
    for (int c = 0; c < 16; ++c) text += std::to_string(first + 0.01f * static_cast<float>(c)) + (c % 4 == 3 ? "\n" : " ");
    return text;
}

std::string input_of(const Setup& s) {
    const std::string parts[] = {records(s.m16), records(s.m4), s.norm, s.pm, s.monitor, s.hvdis};
    std::string input;
    for (const std::string& part : parts) {
        if (part.find(pmtqa_fuzz::kPartEnd) != std::string::npos) throw std::logic_error("a part holds the separator");
        input += part + std::string(pmtqa_fuzz::kPartEnd);
    }
    return input;
}

}  // namespace

std::vector<kep::test::FuzzSeed> kep::test::fuzz_seeds() {
    // An M16 tube of August 1997 (anodes reordered) and an M4 tube of 1999.
    Setup late;
    late.m16 = {known_tube(16, 8, 1997, 1, "AB1234")};
    late.m4 = {known_tube(4, 5, 1999, 3, "CD5678")};
    late.norm = norm_text(1.0f);
    late.pm = pm_text("AB1234", 16, 3, 7, 5) + pm_text("CD5678", 4, 12, 31, 11);
    late.monitor = "ri/hv/sm3/57 1450\nri/hv/sm12/61 1320\n";
    late.hvdis = "R first section\n7\t0\t0\t0\t0\t0\t57\nR second section\n31\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t61\n";

    // An M16 tube of early 1997 at position 2 next to an unnamed one, and two M4 tubes.
    Setup early;
    RecordImage unnamed(16);
    unnamed.pos(1).date(1, 1, 2000);
    early.m16 = {known_tube(16, 2, 1997, 2, "EF0001"), unnamed};
    early.m4 = {known_tube(4, 11, 1998, 4, "GH0002"), known_tube(4, 1, 2001, 0, "GH0003")};
    early.norm = norm_text(0.5f);
    early.pm = pm_text("EF0001", 16, 1, 0, 0) + pm_text("GH0002", 4, 13, 2, 3) + "#comment\n";
    early.monitor = "ri/hv/sm1/11 1450\nC ri/hv/sm1/12 999\nri/hv/sm1/160 1000\n";
    early.hvdis = "R\n0\t11\n2\t0\t0\t0\t12\n";

    return {{"late", input_of(late)}, {"early", input_of(early)}};
}
