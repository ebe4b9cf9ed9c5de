/*
 * Gives a test a System V key of its own by running ftok on a file in a fresh mkdtemp directory.
 * The guard removes the shared-memory segment and semaphore set under each registered key, either
 * on remove_now or on destruction.
 */
#include "ipc_cleanup.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <vector>

namespace kep::test {

UniqueIpcKey::UniqueIpcKey() {
    std::string pattern = "/tmp/kep-ipc-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = buf.data();
    path_ = dir_ + "/key";
    std::ofstream(path_) << "ipc key file\n";
    key_ = ftok(path_.c_str(), 'K');
    if (key_ == -1) throw std::runtime_error("ftok failed");
}

UniqueIpcKey::~UniqueIpcKey() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void IpcGuard::remove_now() {
    for (key_t key : keys_) {
        // With size 0 and flags 0 the call only looks up an existing segment; a key with none
        // gives -1 and is skipped.
        int shm = shmget(key, 0, 0);
        if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
        int sem = semget(key, 0, 0);
        if (sem >= 0) semctl(sem, 0, IPC_RMID);
    }
    keys_.clear();
}

IpcGuard::~IpcGuard() { remove_now(); }

}  // namespace kep::test
