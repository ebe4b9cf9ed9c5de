// Seed corpora of the fuzz targets. Each target's seed writer defines
// fuzz_seeds(): well-formed inputs in the target's own input layout, built by
// code, from which the fuzzer starts deep inside the format instead of from an
// empty input.
#pragma once

#include <string>
#include <vector>

namespace kep::test {

struct FuzzSeed {
    std::string name;   // file name in the corpus directory
    std::string bytes;  // one input
};

std::vector<FuzzSeed> fuzz_seeds();

}  // namespace kep::test
