// Captures what the code under test prints on standard output (file descriptor
// 1, so printf and child libraries alike) while the object lives.
#pragma once
#include <string>

namespace kep::test {

class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    // Everything printed since construction; ends the capture.
    std::string finish();

private:
    int saved_fd_ = -1;
    std::string path_;
    bool done_ = false;
};

}  // namespace kep::test
