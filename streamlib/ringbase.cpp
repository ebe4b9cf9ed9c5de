#include "ringbase.h"

#include "held_sleep.h"
#include "retcodes.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

// The caller defines semun for semctl's optional argument.
union semun {
    int val;
    struct semid_ds* buf;
    unsigned short* array;
};

constexpr int kRingSignals[] = {SIGINT, SIGALRM, SIGTERM, SIGIO};

// Smallest useful data area: one record of one data byte.
constexpr int kMinRecord = 5;

// See held_sleep.h: bound when the program is loaded.
[[maybe_unused]] const bool kMaskCallsBound = kep::held::bind_mask_calls();

}  // namespace

int gp_semctl_val(int semid, int semnum, int cmd, int value) {
    semun arg;
    arg.val = value;
    return semctl(semid, semnum, cmd, arg);
}

int gp_semctl_buf(int semid, int semnum, int cmd, struct semid_ds* buf) {
    semun arg;
    arg.buf = buf;
    return semctl(semid, semnum, cmd, arg);
}

int gp_semctl_arr(int semid, int semnum, int cmd, unsigned short* values) {
    semun arg;
    arg.array = values;
    return semctl(semid, semnum, cmd, arg);
}

// The signals of one ring operation. Every signal is held from the first
// step of the call (RingCallHold), so none of the four's handlers runs in the
// middle of an update, and a signal that comes before the operation waits is
// still there for the wait to see. While the operation waits for data or
// space the four may end it, even those the caller blocks, and so may every
// other signal the caller lets through: one with a handler, arriving at
// whatever moment of the operation, ends the wait with -11 and its handler
// runs as the call returns. The mask the caller had comes back when the call
// ends. The sleeps hold every signal and look for one in slices
// (held_sleep.h).
class ringbase::SignalFrame {
public:
    SignalFrame() = default;
    SignalFrame(const SignalFrame&) = delete;
    SignalFrame& operator=(const SignalFrame&) = delete;

    // A signal with a handler that a plain wait for data or space would have
    // let in arrived while held: the wait ends, and its handler runs as the
    // call returns.
    bool interruptedWhileHeld() {
        const sigset_t plain = plainWaitMask(RingDataAvailable);
        if (!kep::held::handled_signal_pending(plain)) return false;
        RingCallHold::letInOnReturn(plain);
        return true;
    }

    // Lowers semaphore s of the set, sleeping with the signals held: 0, or -1
    // with errno (EINTR for a signal that came; its handler runs as the call
    // returns).
    int sleepOn(int semId, Semaphore s) {
        const sigset_t plain = plainWaitMask(s);
        const int rc = kep::held::sleep_held(semId, sembuf{static_cast<unsigned short>(s), -1, 0}, plain, true);
        if (rc != 0 && errno == EINTR) RingCallHold::letInOnReturn(plain);
        return rc;
    }

private:
    // The mask of a plain sleep on s: the caller's, with the four let through
    // a wait for data or space and held while the mutex is awaited (no
    // handler of theirs runs inside an operation that goes on).
    static sigset_t plainWaitMask(Semaphore s) {
        sigset_t mask = RingCallHold::callerMask();
        for (int sig : kRingSignals) {
            if (s == RingMutex)
                sigaddset(&mask, sig);
            else
                sigdelset(&mask, sig);
        }
        return mask;
    }
};

ringbase::ringbase() {
    sigemptyset(&signals_);
    for (int sig : kRingSignals) sigaddset(&signals_, sig);
}

void ringbase::message(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(msg_, sizeof msg_, fmt, ap);
    va_end(ap);
}

int ringbase::notAttached(const char* op) {
    message("%s: ring is not attached. ", op);
    return KEP_NOT_OPEN;
}

// The header is written by every process that shares the ring; offsets or a
// count outside the data area would make the copies run outside the segment.
bool ringbase::headerDamaged(const char* op) {
    const ringHdr h = *hdr();
    if (headerSane(h)) return false;
    message("%s: damaged ring header (count %d, read offset %d, write offset %d). ", op, h.count, h.rdoff, h.wroff);
    return true;
}

bool ringbase::headerSane(const ringHdr& h) const {
    // Every record is at least its 4-byte length word, so 1 to 3 bytes in use is damage too.
    return (h.count == 0 || (h.count >= 4 && h.count <= ringSize_)) && h.rdoff >= 0 && h.rdoff < ringSize_ &&
           h.wroff >= 0 && h.wroff < ringSize_ && (static_cast<std::int64_t>(h.rdoff) + h.count) % ringSize_ == h.wroff;
}

int ringbase::setname(const char* name, int overwrite) {
    overwrite_ = overwrite != 0;
    if (name == nullptr || *name == '\0') return 0;
    if (access(name, F_OK) != 0) {
        int fd = ::open(name, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    key_t key = ftok(name, kProjectId);
    if (key == -1) return KEP_NOT_OPEN;
    key_ = key;
    return 0;
}

int ringbase::create() {
    if (ringSize_ < kMinRecord || ringSize_ > INT_MAX - kHeaderSize) {
        message("create: invalid ring size %d ", ringSize_);
        return KEP_FAILURE;
    }
    if (addr_ != nullptr && close() < 0) return KEP_FAILURE;

    nSems_ = 3;
    semId_ = semget(key_, 3, IPC_CREAT | kPermissions);
    if (semId_ < 0) {
        message("create: semget failed. errno=%d : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    // The mutex stays taken while the segment is reset.
    unsigned short initial[3] = {0, 0, 1};
    if (gp_semctl_arr(semId_, 0, SETALL, initial) < 0) {
        message("create: semctl failed. errno=%d : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    // From here every failure gives the mutex back, or every later user of
    // the key would wait for it forever.
    auto failWithMutexFreed = [this](const char* what) {
        message("create: %s failed. errno=%d : %s ", what, errno, std::strerror(errno));
        freesem(RingMutex);
        return KEP_FAILURE;
    };
    shmId_ = shmget(key_, static_cast<size_t>(ringSize_) + kHeaderSize, IPC_CREAT | kPermissions);
    if (shmId_ < 0) return failWithMutexFreed("shmget");
    void* addr = shmat(shmId_, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) return failWithMutexFreed("shmat");
    *static_cast<ringHdr*>(addr) = ringHdr{0, 0, 0};

    int rc = freesem(RingMutex);
    if (shmdt(addr) < 0) {
        message("create: shmdt failed. errno=%d : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    return rc < 0 ? rc : 0;
}

int ringbase::open() {
    if (addr_ != nullptr && close() < 0) return KEP_FAILURE;

    int semId = semget(key_, 0, 0);
    if (semId < 0) {
        message("open: semget failed, errno = %d : %s ", errno, std::strerror(errno));
        return KEP_NOT_EXIST;
    }
    struct semid_ds semInfo {};
    if (gp_semctl_buf(semId, 0, IPC_STAT, &semInfo) < 0) {
        message("open: semctl failed, errno = %d : %s ", errno, std::strerror(errno));
        return KEP_NOT_EXIST;
    }
    const int nSems = static_cast<int>(semInfo.sem_nsems);
    if (nSems < 3) {
        message("open: Too few semaphores: %d (I need 3) ", nSems);
        return KEP_NOT_EXIST;
    }
    int shmId = shmget(key_, 0, 0);
    if (shmId < 0) {
        message("open: shmget failed, errno = %d : %s ", errno, std::strerror(errno));
        return KEP_NOT_EXIST;
    }
    struct shmid_ds shmInfo {};
    if (shmctl(shmId, IPC_STAT, &shmInfo) < 0) {
        message("open: shmctl failed, errno = %d : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    const long long segmentRing = static_cast<long long>(shmInfo.shm_segsz) - kHeaderSize;
    if (segmentRing < ringSize_) {
        message("open: Too small ring: %lld (I need %d) ", segmentRing, ringSize_);
        return KEP_FAILURE;
    }
    if (segmentRing < kMinRecord || segmentRing > INT_MAX - kHeaderSize) {
        message("open: invalid ring size %lld ", segmentRing);
        return KEP_FAILURE;
    }
    void* addr = shmat(shmId, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
        message("open: shmat failed, errno = %d : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    semId_ = semId;
    nSems_ = nSems;
    shmId_ = shmId;
    ringSize_ = static_cast<int>(segmentRing);
    addr_ = addr;
    return 0;
}

int ringbase::close() {
    if (addr_ == nullptr) return 0;
    if (shmdt(addr_) < 0) {
        message("close: shmdt failed, errno = %d : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    addr_ = nullptr;
    return 0;
}

int ringbase::destroy() {
    int rc = 0;
    if (shmctl(shmId_, IPC_RMID, nullptr) < 0) {
        message("destroy: shmctl failed. errno=%d : %s ", errno, std::strerror(errno));
        rc = KEP_FAILURE;
    } else {
        shmId_ = -1;
    }
    if (gp_semctl_val(semId_, 0, IPC_RMID, 0) < 0) {
        message("destroy: shmctl failed. errno=%d : %s ", errno, std::strerror(errno));
        rc = KEP_FAILURE;
    } else {
        semId_ = -1;
    }
    return rc;
}

int ringbase::is_open() const { return semId_ >= 0 && shmId_ >= 0 && addr_ != nullptr ? 1 : 0; }

// ---- semaphores ---------------------------------------------------------

int ringbase::locksem(Semaphore s) {
    sembuf op{static_cast<unsigned short>(s), -1, 0};
    if (semop(semId_, &op, 1) == 0) return 0;
    if (errno == EINTR) return KEP_INTERRUPTED;
    message("locksem: semop(%d,%d,1) failed (errno = %d) : %s ", semId_, static_cast<int>(s), errno,
            std::strerror(errno));
    return KEP_FAILURE;
}

int ringbase::freesem(Semaphore s) {
    sembuf op{static_cast<unsigned short>(s), 1, 0};
    for (;;) {
        if (semop(semId_, &op, 1) == 0) return 0;
        if (errno != EINTR) break;
    }
    message("freesem: semop(%d,%d,1) failed (errno = %d) : %s ", semId_, static_cast<int>(s), errno,
            std::strerror(errno));
    return KEP_FAILURE;
}

int ringbase::setsem(Semaphore s, int value) {
    if (gp_semctl_val(semId_, s, SETVAL, value) < 0) {
        message("setsem: semctl failed (errno = %d) : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    return 0;
}

int ringbase::getsem(Semaphore s, int& value) {
    int v = gp_semctl_val(semId_, s, GETVAL, 0);
    if (v < 0) {
        message("getsem: semctl failed (errno = %d) : %s ", errno, std::strerror(errno));
        return KEP_FAILURE;
    }
    value = v;
    return 0;
}

// ---- the flags and the waits ---------------------------------------------

namespace {

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Takes semaphore s if that happens within a few tens of microseconds, without
// sleeping. Used for the mutex only: its holder is inside a ring operation,
// running, and gives it back after the copy of one record, far sooner than a
// sleep and a wake-up on another core would take. The attempts back off, so
// that a long copy by the holder costs few system calls.
bool takeSoon(int semId, Semaphore s) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kSpinFor = std::chrono::microseconds(30);
    sembuf op{static_cast<unsigned short>(s), -1, IPC_NOWAIT};
    const auto start = Clock::now();
    for (int pauses = 16;; pauses = std::min(pauses * 2, 2048)) {
        if (semop(semId, &op, 1) == 0) return true;
        if (errno != EAGAIN || Clock::now() - start > kSpinFor) return false;
        for (int i = 0; i < pauses; ++i) cpuRelax();
    }
}

constexpr int kPausesPerLook = 16;

template <class T>
T loadShared(T& field) {
    return std::atomic_ref<T>(field).load(std::memory_order_acquire);
}

}  // namespace

// The mutex for a ring operation, with the signals held.
int ringbase::takeMutex(SignalFrame& frame) { return takeSoon(semId_, RingMutex) ? 0 : sleepOn(frame, RingMutex); }

// Lowers semaphore s, sleeping as long as it takes: 0, -11 when a signal ended
// the wait, or -1 with the message locksem gives.
int ringbase::sleepOn(SignalFrame& frame, Semaphore s) {
    if (frame.sleepOn(semId_, s) == 0) return 0;
    if (errno == EINTR) return KEP_INTERRUPTED;
    message("locksem: semop(%d,%d,1) failed (errno = %d) : %s ", semId_, static_cast<int>(s), errno,
            std::strerror(errno));
    return KEP_FAILURE;
}

// Gives the mutex back and sets data available and space available, all in
// one call: the mutex, 0 while it is held, becomes 1 as freesem would leave it.
int ringbase::releaseWith(bool data, bool space) {
    unsigned short values[3] = {1, static_cast<unsigned short>(data), static_cast<unsigned short>(space)};
    if (gp_semctl_arr(semId_, 0, SETALL, values) == 0) return 0;
    message("setsem: semctl failed (errno = %d) : %s ", errno, std::strerror(errno));
    freesem(RingMutex);
    return KEP_FAILURE;
}

// Ends an operation leaving both flags telling the truth about the ring: data
// available while a record is left, space available while a record still fits.
// With several readers or writers this wakes the next one whenever there is
// work for it, instead of leaving it asleep until the other side moves.
int ringbase::releaseAndPublish() {
    const ringHdr& h = *hdr();
    return releaseWith(h.count >= 4, ringSize_ - h.count >= kMinRecord);
}

// Whether the other side has done what a waiter needs, read from the header
// without the mutex and without a system call. Only a hint: the waiter checks
// the ring again under the mutex. A reader needs a whole record, which the
// count covers once the writer has copied all of it in; a writer needs room
// for `need` bytes, which the count leaves once a reader has copied a record out.
bool ringbase::looksReady(Wait kind, int need) const {
    ringHdr* h = hdr();
    const std::int32_t count = loadShared(h->count);
    if (kind == Wait::Space) return static_cast<std::int64_t>(count) + need <= ringSize_;
    if (count < 4) return false;
    const std::int32_t rdoff = loadShared(h->rdoff);
    if (rdoff < 0 || rdoff >= ringSize_) return true;  // damaged: the check under the mutex says so
    unsigned char word[4];
    for (int i = 0; i < 4; ++i) word[i] = static_cast<unsigned char>(loadShared(area()[(rdoff + i) % ringSize_]));
    std::int32_t length = 0;
    std::memcpy(&length, word, sizeof length);
    return count >= length;
}

// Whether a look at the header without the mutex leaves the ring worth
// locking. It is not when the header is that of a ring at rest (no update half
// done, no damage) and shows no byte to read, or no room for `need` bytes:
// the caller then waits at once instead of taking the mutex to find the same.
// Any byte in use sends a reader to the mutex, since only the check there
// tells a record from damage. No wake-up is lost by waiting at once: every
// operation ends by setting both flags to what the ring holds, under the
// mutex, so the flag a waiter sleeps on was set by the release whose header
// the look saw, or will be set by the release of the operation the look
// caught under way; and a waiter that takes a flag and finds nothing (another
// process got there first) leaves the flag as that process's release set it.
bool ringbase::worthTheMutex(Wait kind, int need) const {
    ringHdr* h = hdr();
    const ringHdr seen{loadShared(h->count), loadShared(h->rdoff), loadShared(h->wroff)};
    if (!headerSane(seen)) return true;
    if (kind == Wait::Data) return seen.count != 0;
    return static_cast<std::int64_t>(seen.count) + need <= ringSize_;
}

bool ringbase::spinUntilReady(Wait kind, int need) const {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    for (;;) {
        for (int i = 0; i < kPausesPerLook; ++i) cpuRelax();
        if (looksReady(kind, need)) return true;
        if (Clock::now() - start > ringWaitSpinWindow()) return false;
    }
}

// Waits, with the mutex released, until the ring looks ready for `need` more
// bytes (Space) or for a record (Data); 0 when the caller should look at the
// ring again. The signals have been held since the call's first step: one
// that arrived before the wait, or during its looks and its spin (when this
// process's recent waits made spinning pay), is still pending and ends the
// wait before the ring is looked at again, as it would have ended a sleep; so
// does one arriving during the sleep.
int ringbase::waitFor(SignalFrame& frame, Wait kind, int need) {
    RingSpinPolicy& policy = kind == Wait::Data ? dataSpin_ : spaceSpin_;
    bool ready = looksReady(kind, need);
    if (!ready && policy.spinNext()) {
        ready = spinUntilReady(kind, need);
        policy.spun(ready);
    }
    if (frame.interruptedWhileHeld()) return KEP_INTERRUPTED;
    if (ready) return 0;
    return sleepOn(frame, kind == Wait::Data ? RingDataAvailable : RingSpaceAvailable);
}

// ---- byte transfer ---------------------------------------------------------

void ringbase::WriteOnRing(const void* src, int n) {
    ringHdr* h = hdr();
    const char* in = static_cast<const char*>(src);
    const int first = std::min(n, ringSize_ - h->wroff);
    if (first > 0) std::memcpy(area() + h->wroff, in, static_cast<size_t>(first));
    if (n > first) std::memcpy(area(), in + first, static_cast<size_t>(n - first));
    h->wroff = static_cast<std::int32_t>((static_cast<std::int64_t>(h->wroff) + n) % ringSize_);
    h->count += n;
}

void ringbase::ReadOnRing(void* dst, int n) {
    ringHdr* h = hdr();
    char* out = static_cast<char*>(dst);
    const int first = std::min(n, ringSize_ - h->rdoff);
    if (first > 0) std::memcpy(out, area() + h->rdoff, static_cast<size_t>(first));
    if (n > first) std::memcpy(out + first, area(), static_cast<size_t>(n - first));
    SkipOnRing(n);
}

void ringbase::SkipOnRing(int n) {
    ringHdr* h = hdr();
    h->rdoff = static_cast<std::int32_t>((static_cast<std::int64_t>(h->rdoff) + n) % ringSize_);
    h->count -= n;
}

// Overwrite mode: drops the oldest records until the new one fits. A damaged
// ring (a stray byte count, or a length word that does not fit the bytes in
// use) is emptied, so that the count never passes the ring size and no unread
// byte is overwritten behind the readers' backs.
void ringbase::dropOldestFor(int recordLength) {
    ringHdr* h = hdr();
    while (static_cast<std::int64_t>(h->count) + recordLength > ringSize_) {
        std::int32_t word = 0;
        ReadOnRing(&word, 4);
        if (word < 4 || word - 4 > h->count) {
            *h = ringHdr{0, 0, 0};
            return;
        }
        SkipOnRing(word - 4);
    }
}

// ---- records ---------------------------------------------------------------

int ringbase::write(const char* data, int len) {
    RingCallHold hold;
    if (!is_open()) return notAttached("write");
    if (len < 1) {
        message("write: Invalid data length = %d ", len);
        return KEP_BUFFER_UNDERFLOW;
    }
    const long long recordLength = static_cast<long long>(len) + 4;
    if (recordLength > ringSize_) {
        message("write: Data length + 4: %lld > ringSize: %d ", recordLength, ringSize_);
        return KEP_BUFFER_OVERFLOW;
    }
    const int r = static_cast<int>(recordLength);

    SignalFrame frame;
    for (;;) {
        int rc = 0;
        if (!overwrite_ && !worthTheMutex(Wait::Space, r)) {
            if ((rc = waitFor(frame, Wait::Space, r)) < 0) return rc;
            continue;
        }
        if ((rc = takeMutex(frame)) < 0) return rc;
        if (headerDamaged("write")) {
            freesem(RingMutex);
            return KEP_WRONG_DATA_SIZE;
        }
        if (!overwrite_ && static_cast<std::int64_t>(hdr()->count) + r > ringSize_) {
            if ((rc = releaseWith(true, false)) < 0) return rc;
            if ((rc = waitFor(frame, Wait::Space, r)) < 0) return rc;
            continue;
        }
        if (overwrite_) dropOldestFor(r);
        const std::int32_t word = r;
        WriteOnRing(&word, 4);
        WriteOnRing(data, len);
        return releaseAndPublish();
    }
}

int ringbase::read(char* buf, int& len) {
    RingCallHold hold;
    return takeRecord("read", buf, &len);
}

int ringbase::skip() {
    RingCallHold hold;
    return takeRecord("skip", nullptr, nullptr);
}

// read (with a buffer) and skip (without): waits while the ring is empty, then
// takes the oldest record. Called with the signals held.
int ringbase::takeRecord(const char* op, char* buf, int* len) {
    if (!is_open()) return notAttached(op);

    SignalFrame frame;
    for (;;) {
        int rc = 0;
        if (!worthTheMutex(Wait::Data, 0)) {
            if ((rc = waitFor(frame, Wait::Data, 0)) < 0) return rc;
            continue;
        }
        if ((rc = takeMutex(frame)) < 0) return rc;
        if (headerDamaged(op)) {
            freesem(RingMutex);
            return KEP_WRONG_DATA_SIZE;
        }
        ringHdr* h = hdr();
        if (h->count < 4) {
            if ((rc = releaseWith(false, true)) < 0) return rc;
            if ((rc = waitFor(frame, Wait::Data, 0)) < 0) return rc;
            continue;
        }
        const std::int32_t savedOffset = h->rdoff;
        std::int32_t word = 0;
        ReadOnRing(&word, 4);
        int result = 0;
        // A length word below 4 (an empty record is exactly 4) or beyond the
        // bytes in use comes from a damaged ring: never copy by it.
        if (word < 4) {
            message("%s: invalid record length word %d. ", op, word);
            result = KEP_WRONG_DATA_SIZE;
        } else if (word - 4 > h->count) {
            message("%s: datalen (%d) > count (%d). ", op, word - 4, h->count);
            result = KEP_WRONG_DATA_SIZE;
        } else if (buf == nullptr && len == nullptr) {
            SkipOnRing(word - 4);
        } else if (word - 4 > *len) {
            // Leave the record where it is for a retry with a larger buffer.
            h->rdoff = savedOffset;
            h->count += 4;
            *len = word - 4;
            result = KEP_BUFFER_OVERFLOW;
        } else {
            ReadOnRing(buf, word - 4);
            *len = word - 4;
        }
        rc = releaseAndPublish();
        return rc < 0 ? rc : result;
    }
}

// ---- header ------------------------------------------------------------------

void ringbase::snaphdr(ringHdr* out, int locked) {
    if (out == nullptr) return;
    if (!is_open()) {
        *out = ringHdr{0, 0, 0};
        return;
    }
    if (!locked) {
        *out = *hdr();
        return;
    }
    RingCallHold hold;
    SignalFrame frame;
    const bool held = takeMutex(frame) == 0;
    *out = *hdr();
    if (held) freesem(RingMutex);
}

void ringbase::clearhdr(int locked) {
    if (!is_open()) return;
    if (!locked) {
        *hdr() = ringHdr{0, 0, 0};
        return;
    }
    RingCallHold hold;
    SignalFrame frame;
    const bool held = takeMutex(frame) == 0;
    *hdr() = ringHdr{0, 0, 0};
    if (held) releaseAndPublish();
}
