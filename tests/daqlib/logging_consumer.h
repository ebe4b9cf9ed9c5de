// Consumer processes of the logger's event-manager partition. Each is forked
// from the logging process once the partition is attached, registers for
// every record, and checks that it receives exactly the records it was given,
// in order, and, once the logger says that logging is over, nothing more.
// The partition lives at a fixed key: run these in a private IPC namespace.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "emg.h"
#include "l4alog.h"
#include "logging_fixtures.h"

namespace logfix {

constexpr int kConsumerSegmentLength = 4096;

// Switches the logger's feeding on, to a partition `name` of `segments`
// segments of kConsumerSegmentLength bytes, and attaches it.
inline void openLoggerPartition(const char* name, int segments = 4) {
    SetEmgSegNum(segments);
    SetEmgSegLen(kConsumerSegmentLength);
    ASSERT_EQ(SetEmgPartition(name), 0);
    ASSERT_EQ(OpenEMGpart(), 0);
}

class RecordConsumer {
public:
    // Forks a consumer of the logger's attached partition `name` that expects
    // `records`; returns once it is registered, so that no record passes it by.
    RecordConsumer(const char* name, std::vector<Bytes> records) : records_(std::move(records)) {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(done_) != 0) return;
        const std::string partition = name;
        child_ = std::make_unique<kep::test::Child>([&] {
            ::close(ready[0]);
            ::close(done_[1]);
            return consume(partition.c_str(), ready[1]);
        });
        ::close(ready[1]);  // a consumer that fails to register ends the read
        ::close(done_[0]);
        char c;
        registered_ = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    ~RecordConsumer() {
        if (done_[1] >= 0) ::close(done_[1]);
    }
    RecordConsumer(const RecordConsumer&) = delete;
    RecordConsumer& operator=(const RecordConsumer&) = delete;

    bool registered() const { return registered_; }

    // Logging is over: the consumer checks that nothing more comes. 0 when it
    // received exactly its records; otherwise its exit code (it tells why on
    // standard error).
    int finish(double timeout_s = 30.0) {
        if (!child_) return -1;
        (void)!::write(done_[1], "d", 1);
        const kep::test::ChildResult r = child_->wait(timeout_s);
        return r.exited ? r.exit_code : -2;
    }

private:
    // Runs in the child: it detaches what it inherited from the logger and
    // starts as a new program would.
    int consume(const char* partition, int readyFd) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (emg_root.partition) ::shmdt(emg_root.partition);
        emg_init();
        emgsc_conptr = nullptr;
        int smallest = 1;  // any partition of the name is large enough
        emg_ctrl(0, &smallest);
        emg_ctrl(1, &smallest);
        if (emg_attach(partition, EMG_ATTACH_ONLY) != 0) return 2;
        if (emg_consum(0xffffffffu, 0xffffffffu, 0, EMGSC_NOQUOTA) != 0) return 3;
        if (::write(readyFd, "r", 1) != 1) return 4;
        Bytes buf(2 * kConsumerSegmentLength);
        for (std::size_t i = 0; i < records_.size(); ++i) {
            int rc;
            while ((rc = emg_get_event(buf.data(), static_cast<int>(buf.size()), 0)) == EMG_INTERRUPTED) {
            }
            if (rc != 0) return 5;
            const Bytes& want = records_[i];
            if (getBE(buf.data()) != want.size() || std::memcmp(buf.data(), want.data(), want.size()) != 0) {
                std::fprintf(stderr, "consumer: record %zu of %zu is record %u of %u bytes, not record %u\n", i + 1,
                             records_.size(), getBE(buf.data() + 4), getBE(buf.data()), getBE(want.data() + 4));
                return 10;
            }
        }
        // Nothing is held while the logger finishes: it may need every segment.
        emg_rel_evseg();
        char c;
        if (::read(done_[0], &c, 1) != 1) return 6;
        if (const int rc = emg_get_event(buf.data(), static_cast<int>(buf.size()), EMG_NOWAIT); rc != EMG_NOTHING) {
            std::fprintf(stderr, "consumer: after its %zu records, %s (record %u)\n", records_.size(),
                         rc == 0 ? "one more" : "an error", rc == 0 ? getBE(buf.data() + 4) : 0u);
            return 7;
        }
        emg_rel_evseg();
        emg_relcon();
        emg_release(partition, 0);
        return 0;
    }

    std::vector<Bytes> records_;
    int done_[2] = {-1, -1};
    bool registered_ = false;
    std::unique_ptr<kep::test::Child> child_;
};

}  // namespace logfix
