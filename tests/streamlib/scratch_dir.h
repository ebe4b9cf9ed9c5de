// A private directory for tests that write and rewrite many small files: on
// the memory file system /dev/shm where there is one, else under $TMPDIR (or
// /tmp) like TempDir. On a disk file system each file emptied or removed
// again may cost a flush or a discard of its blocks, which turns thousands of
// short sessions into minutes. Removed with everything in it at the end.
#pragma once

#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace streamtest {

class ScratchDir {
public:
    ScratchDir() {
        std::string base = "/dev/shm";
        struct statfs fs {};
        if (::statfs(base.c_str(), &fs) != 0 || fs.f_type != TMPFS_MAGIC || ::access(base.c_str(), W_OK) != 0) {
            const char* tmp = std::getenv("TMPDIR");
            base = tmp && *tmp ? tmp : "/tmp";
        }
        std::string pattern = base + "/kep-test-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
        path_ = buf.data();
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace streamtest
