// Construction of Qa_pmt objects over fixture directories, with their output.
#pragma once

#include <memory>
#include <string>

#include "qa_fixture.h"
#include "qapmt.h"

namespace pmtqa_test {

struct BuiltQa {
    std::unique_ptr<Qa_pmt> qa;
    std::string out;  // what the constructor printed
};

inline BuiltQa build_qa(const std::string& dir, int flag = 1) {
    CaptureStdout cap;
    auto qa = std::make_unique<Qa_pmt>((dir + "/m4.db").c_str(), (dir + "/m16.db").c_str(), dir.c_str(), flag);
    return {std::move(qa), cap.finish()};
}

// Calls f with standard output captured and returns what it printed.
template <typename F>
std::string printed(F&& f) {
    CaptureStdout cap;
    f();
    return cap.finish();
}

// A record with only its identification set.
inline RecordImage named(int nch, const std::string& name, const std::string& sn = "") {
    RecordImage r(nch);
    r.name(name).sn(sn.empty() ? name : sn).pos(1).date(1, 1, 2000);
    return r;
}

}  // namespace pmtqa_test
