// Seeds of fuzz_datastream: event streams written by the stream's own writer in
// each target (several events sharing definitions, compressed integer columns,
// floats, plain and compact text, empty and wide tables), taken as they are under
// small and large buffers, and the base sample unchanged and cut short.
#include "datastream_fuzz_input.h"
#include "fuzz_seeds.h"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using kep::test::MemoryWriter;

void check(int rc, const char* what) {
    if (rc < 0) throw std::runtime_error(std::string("cannot write ") + what);
}

std::uint32_t float_bits(float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Three events whose tables reuse their definitions, with every coding.
std::string events_of(int target) {
    MemoryWriter w;
    check(w.settarget(static_cast<TargetType>(target)), "target");
    std::vector<std::uint32_t> bits(60), runs(60), floats(8);
    for (std::size_t i = 0; i < bits.size(); ++i) {
        bits[i] = static_cast<std::uint32_t>(100 + (i * 37) % 50);
        runs[i] = i < 30 ? 7u : 1007u;
    }
    for (std::size_t i = 0; i < floats.size(); ++i) floats[i] = float_bits(0.5f * static_cast<float>(i) - 1.0f);
    const char text[] = "AB      CDEFGHIJKL      MNOPQRST";
    for (int e = 1; e <= 3; ++e) {
        EventHdr h{100, e, 7, 1000000000 + e, 1 << e, e % 3};
        check(w.putevt(h), "header");
        check(w.puttab("BITS", 2, 30, "2I1", bits.data()), "bit string");
        check(w.puttab("RUNS", 1, 60, "B3", runs.data()), "repetition");
        check(w.puttab("FLT", 2, 4, "x:F,y:F(0,10,1)", floats.data()), "floats");
        check(w.puttab("TXT", 4, 2, "{2H1,2H}", text), "text");
        if (e == 2) check(w.puttab("NONE", 3, 0, "3I", nullptr), "empty table");
        check(w.puttab("WIDE", 4, 1, "I", runs.data()), "wide rows");
        check(w.flushevt(), "end");
    }
    return w.bytes;
}

std::string seed(unsigned char first, const std::string& rest) { return std::string(1, static_cast<char>(first)) + rest; }

}  // namespace

std::vector<kep::test::FuzzSeed> kep::test::fuzz_seeds() {
    std::vector<FuzzSeed> seeds;
    // Buffer sizes 1, 8 and 64.
    const unsigned char buffers[] = {0, 7, 63};
    for (int target = 1; target <= 3; ++target) {
        const std::string events = events_of(target);
        for (unsigned char b : buffers)
            seeds.push_back({"events-t" + std::to_string(target) + "-buf" + std::to_string(b + 1),
                             seed(kRawEventBytes | b, events)});
    }
    seeds.push_back({"base-sample", seed(15, "")});
    seeds.push_back({"base-sample-cut", seed(3, std::string(1, '\x40'))});
    return seeds;
}
