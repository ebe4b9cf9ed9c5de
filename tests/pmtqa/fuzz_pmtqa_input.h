// Input of fuzz_pmtqa, shared with its seed writer: the files of one QA and HV
// setup one after the other, each ended by kPartEnd, in the order of kParts.
// Missing parts are empty files; text after the last part is ignored.
#pragma once

#include <string_view>

namespace pmtqa_fuzz {

inline constexpr std::string_view kPartEnd = "\n~~\n";

// The normalisation part is written as all four "v<p>.m16".
inline constexpr const char* kParts[] = {"m16.db", "m4.db", "v.m16", "pm.dat", "monitor.db_all", "hv_dis.txt"};
inline constexpr int kNormalisationPart = 2;

}  // namespace pmtqa_fuzz
