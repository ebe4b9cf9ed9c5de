// Package state of the outer-tracker display: static, one copy per process.
#include <algorithm>
#include <iterator>

#include "otrs.h"

int curev = 0;
int ntdcs = 0;
std::uint16_t tdctoi[65536];
std::uint16_t itotdc[OTR_MAX_TDCS];
fedrec fedr[OTR_MAX_TDCS];
otr_histogram chtdc = {};

const char* const sccolor[17] = {"000000", "111111", "222222", "333333", "444444", "555555",
                                 "666666", "777777", "888888", "999999", "AAAAAA", "BBBBBB",
                                 "CCCCCC", "DDDDDD", "EEEEEE", "FFFFFF", "FF0000"};

namespace {
// No TDC id has an index before the first map is built.
const bool maps_empty_at_start = [] {
    std::fill(std::begin(tdctoi), std::end(tdctoi), OTR_NO_INDEX);
    std::fill(std::begin(itotdc), std::end(itotdc), OTR_NO_INDEX);
    return true;
}();
}  // namespace
