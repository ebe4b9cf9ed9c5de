// A ring of length-prefixed records in one System V shared-memory segment,
// shared by any number of writing and reading processes and guarded by a set
// of three System V semaphores (mutex, data available, space available).
//
// Segment layout (the contract between all processes that use a ring):
//   offset 0   ringHdr: bytes in use, read offset, write offset (host-order ints)
//   offset 12  data area of `ring size` bytes holding the records, wrapping at its end
// A record is a host-order length word (data length + 4) followed by the data;
// both may be split across the end of the data area.
#pragma once

#include "ringhold.h"
#include "ringspin.h"

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <sys/types.h>

struct semid_ds;

struct ringHdr {
    std::int32_t count;   // bytes in use in the data area
    std::int32_t rdoff;   // offset of the oldest unread byte
    std::int32_t wroff;   // offset where the next byte goes
};
static_assert(sizeof(ringHdr) == 12);
static_assert(offsetof(ringHdr, count) == 0 && offsetof(ringHdr, rdoff) == 4 && offsetof(ringHdr, wroff) == 8);

// The three semaphores of a ring's set.
enum Semaphore { RingMutex = 0, RingDataAvailable = 1, RingSpaceAvailable = 2 };

// Thin wrappers that pass their fourth argument as the semctl argument and
// return semctl's result; the ring calls semctl only through them.
int gp_semctl_val(int semid, int semnum, int cmd, int value);
int gp_semctl_buf(int semid, int semnum, int cmd, struct semid_ds* buf);
int gp_semctl_arr(int semid, int semnum, int cmd, unsigned short* values);

class ringbase {
public:
    static constexpr int kDefaultKey = 0x372cde2d;
    static constexpr int kDefaultSize = 0x100000;
    static constexpr int kHeaderSize = 12;
    static constexpr int kProjectId = 71;  // 'G', for ftok
    static constexpr int kPermissions = 0770;

    ringbase();
    // Releases nothing: the ring stays attached until close() and exists until destroy().
    ~ringbase() = default;
    ringbase(const ringbase&) = delete;
    ringbase& operator=(const ringbase&) = delete;

    // Overwrite flag := (overwrite != 0); a non-empty name (created empty when
    // missing) gives the key ftok(name, 71). 0, or -3 when ftok fails.
    int setname(const char* name, int overwrite);

    // Make (or reuse and reset) the segment and semaphores of the key; leaves the ring detached.
    int create();
    // Attach to the existing ring of the key; the ring size follows the segment.
    int open();
    // Detach.
    int close();
    // Remove the segment and the semaphore set this object got from create or open.
    int destroy();
    int is_open() const;

    // Append one record of len data bytes; waits for room unless overwriting.
    int write(const char* data, int len);
    // Take the oldest record into buf; on entry len is buf's capacity, on return
    // the record's data length (also on -4, when buf is too small).
    int read(char* buf, int& len);
    // Drop the oldest record, waiting for one like read.
    int skip();

    void snaphdr(ringHdr* out, int locked);
    void clearhdr(int locked);

    int locksem(Semaphore s);
    int freesem(Semaphore s);
    int setsem(Semaphore s, int value);
    int getsem(Semaphore s, int& value);

    const char* getErrorMsg() const { return msg_; }

    // Set by the owner before create or open.
    int getkey() const { return key_; }
    void setkey(int key) { key_ = key; }
    int getsize() const { return ringSize_; }
    void setsize(int size) { ringSize_ = size; }
    int getmode() const { return overwrite_; }
    void setmode(int overwrite) { overwrite_ = overwrite != 0; }
    int getsemid() const { return semId_; }
    int getshmid() const { return shmId_; }

private:
    class SignalFrame;
    enum class Wait { Data, Space };

    ringHdr* hdr() const { return static_cast<ringHdr*>(addr_); }
    char* area() const { return static_cast<char*>(addr_) + kHeaderSize; }

    void message(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int notAttached(const char* op);
    bool headerDamaged(const char* op);
    bool headerSane(const ringHdr& h) const;
    int takeMutex(SignalFrame& frame);
    int sleepOn(SignalFrame& frame, Semaphore s);
    bool looksReady(Wait kind, int need) const;
    bool worthTheMutex(Wait kind, int need) const;
    bool spinUntilReady(Wait kind, int need) const;
    int waitFor(SignalFrame& frame, Wait kind, int need);
    int releaseWith(bool data, bool space);
    int releaseAndPublish();
    int takeRecord(const char* op, char* buf, int* len);
    void dropOldestFor(int recordLength);

    void WriteOnRing(const void* src, int n);
    void ReadOnRing(void* dst, int n);
    void SkipOnRing(int n);

    int semId_ = -1;
    int nSems_ = 0;
    int shmId_ = -1;
    int overwrite_ = 0;
    void* addr_ = nullptr;
    sigset_t signals_;  // the four; the waits build the sets they use where they use them
    char msg_[256] = {};
    int ringSize_ = kDefaultSize;
    int key_ = kDefaultKey;
    // Whether this process's waits for data and for space spin before they sleep.
    RingSpinPolicy dataSpin_;
    RingSpinPolicy spaceSpin_;
};
