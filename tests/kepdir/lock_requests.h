// What the kernel's table of file locks (/proc/locks) shows of one file: a
// lock a process holds on it, or a request of a process that waits for one.
// Tests of a lock wait take it as their handshake: the holder lets go only once
// the waiter's request is seen waiting, so the wait is certain to have happened.
#pragma once

#include <sched.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

namespace eventdir_fixture {

// Whether /proc/locks shows a lock of process `pid` on the file at `path`:
// one granted (waiting false), or a request blocked behind another (waiting true).
inline bool lockShown(pid_t pid, const std::string& path, bool waiting) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    // Lines read "<n>: POSIX  ADVISORY  WRITE <pid> <major>:<minor>:<inode> <start> <end>",
    // with "-> " before POSIX for a blocked request. The inode alone names the
    // file: the device numbers shown are the file system's, not always st_dev.
    const std::string inode = std::to_string(st.st_ino);
    const std::string owner = std::to_string(pid);
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string id, kind, advisory, access, who, file;
        fields >> id >> kind;
        const bool blocked = kind == "->";
        if (blocked) fields >> kind;
        fields >> advisory >> access >> who >> file;
        const std::size_t colon = file.rfind(':');
        if (blocked == waiting && who == owner && colon != std::string::npos && file.substr(colon + 1) == inode) {
            return true;
        }
    }
    return false;
}

// Waits until lockShown: false when it still is not after a minute, so that a
// test whose other process never gets there fails instead of hanging.
inline bool awaitLockShown(pid_t pid, const std::string& path, bool waiting) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!lockShown(pid, path, waiting)) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        sched_yield();
    }
    return true;
}

}  // namespace eventdir_fixture
