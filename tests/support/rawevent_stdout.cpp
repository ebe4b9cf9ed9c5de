#include "rawevent_stdout.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

#include "temp_dir.h"

namespace kep::test {

// Redirects descriptor 1 into a mkstemp file under TMPDIR, or /tmp, until finish restores the
// saved descriptor, reads the file back and unlinks it. The destructor calls finish, which does
// nothing once done_ is set.
StdoutCapture::StdoutCapture() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kep-stdout-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0) throw std::runtime_error("mkstemp failed");
    path_ = pattern;
    // Flushing first sends text that stdio already buffered to the old stdout rather than into the
    // capture.
    std::fflush(stdout);
    saved_fd_ = dup(STDOUT_FILENO);
    dup2(fd, STDOUT_FILENO);
    close(fd);
}

std::string StdoutCapture::finish() {
    if (done_) return {};
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    done_ = true;
    std::string text = read_file(path_);
    unlink(path_.c_str());
    return text;
}

StdoutCapture::~StdoutCapture() { finish(); }

}  // namespace kep::test
