// System V objects made by a test, removed when the guard goes out of scope
// (even when the test fails), so that nothing of ours stays in `ipcs`.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

namespace kep::test {

// A key no other test uses: ftok() of a fresh file in a private temp dir.
class UniqueIpcKey {
public:
    UniqueIpcKey();
    ~UniqueIpcKey();
    UniqueIpcKey(const UniqueIpcKey&) = delete;
    UniqueIpcKey& operator=(const UniqueIpcKey&) = delete;
    key_t key() const { return key_; }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
    key_t key_ = -1;
};

// Removes every shared-memory segment and semaphore set that has one of the
// registered keys at destruction.
class IpcGuard {
public:
    IpcGuard() = default;
    explicit IpcGuard(key_t key) { add(key); }
    ~IpcGuard();
    IpcGuard(const IpcGuard&) = delete;
    IpcGuard& operator=(const IpcGuard&) = delete;
    void add(key_t key) { keys_.push_back(key); }
    void remove_now();

private:
    std::vector<key_t> keys_;
};

}  // namespace kep::test
