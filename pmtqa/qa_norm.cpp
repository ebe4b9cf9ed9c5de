// Normalisation of the four test-stand positions: "v<p>.m16" holds the relative
// response of the 16 anodes at position p; the M4 factors are means of anode sets.
#include <cstdio>
#include <iostream>
#include <memory>

#include "qapmt.h"

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The M16 anodes that make up each M4 anode.
constexpr int kAnodeSets[4][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}, {8, 9, 12, 13}, {10, 11, 14, 15}};

}  // namespace

void Qa_pmt::load_normalisation(const std::string& dir) {
    for (int p = 1; p <= 4; ++p) {
        float* row = norm16[p - 1];
        for (int c = 0; c < 18; ++c) row[c] = 1.0f;  // what a file does not give stays 1.0
        std::string path = dir + "/v" + std::to_string(p) + ".m16";
        std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "r"));
        if (!f) {
            std::cout << path << " not found\n";
            continue;
        }
        int got = 0;
        while (got < 16 && std::fscanf(f.get(), "%f", &row[got]) == 1) ++got;
        if (got < 16) {
            row[got] = 1.0f;  // a failed conversion may have left its target half-written
            std::cout << path << ": " << got << " of 16 numbers, the rest taken as 1.0\n";
        }
    }
    for (int r = 0; r < 4; ++r) {
        for (int q = 0; q < 4; ++q) {
            const int* set = kAnodeSets[q];
            float sum = norm16[r][set[0]] + norm16[r][set[1]] + norm16[r][set[2]] + norm16[r][set[3]];
            norm4[r][q] = sum / 4.0f;
        }
        norm4[r][4] = 1.0f;
        norm4[r][5] = 1.0f;
    }
}
