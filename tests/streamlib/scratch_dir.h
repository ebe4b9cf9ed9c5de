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
#include <string>

#include "temp_dir.h"

namespace streamtest {

inline std::string scratchBase() {
    const std::string shm = "/dev/shm";
    struct statfs fs {};
    if (::statfs(shm.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC && ::access(shm.c_str(), W_OK) == 0) return shm;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

class ScratchDir : public kep::test::TempDir {
public:
    ScratchDir() : TempDir(scratchBase()) {}
};

}  // namespace streamtest
